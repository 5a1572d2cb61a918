// Pages of the manual as they stand on disk, built from their parts, for
// the tests to compare against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "textfile/test_files.h"

namespace test_pages {

inline constexpr int body_slots = 56;

// One page, with `body` the lines of its body as they print, without their
// line ends; the remaining slots are empty lines.
inline std::string page(std::int64_t number, const std::vector<std::string>& body,
                        int slots = body_slots) {
  std::string text = "\r\n\r\nVOQ KZF Manual" + std::string(57, ' ') + " Page " +
                     std::to_string(number) + "\r\n\r\n\r\n";
  for (const auto& line : body) text += line + "\r\n";
  text += test_files::repeat("\r\n", slots - static_cast<int>(body.size()));
  return text + test_files::repeat("\r\n", 5);
}

// "1", "2", ... "count".
inline std::vector<std::string> numbered_lines(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back(std::to_string(i));
  return lines;
}

// The lines as raw text, each closed by `line_end`.
inline std::string raw_lines(const std::vector<std::string>& lines,
                             const std::string& line_end = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + line_end;
  return text;
}

}  // namespace test_pages
