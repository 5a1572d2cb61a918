// Pages of the manual as they stand on disk, built from their parts, for
// the tests to compare against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "manual/page_composer.h"
#include "streams/text_file.h"
#include "testing/test_files.h"

namespace test_pages {

// The page's shape, as the program defines it: every test, the fuzzer and
// the benchmark take it from here. PageLayoutTest alone holds it to the
// printed layout, column by column.
inline constexpr int page_lines = manual::page_lines;
inline constexpr int body_slots = manual::full_page_body_lines;
inline constexpr int header_lines = manual::header_lines;
inline constexpr int footer_lines = manual::footer_lines;
inline constexpr int title_line_index = manual::title_line_index;

// The title line of page `number`, without its line end.
inline std::string title_line(std::int64_t number) {
  return std::string(manual::title_and_label) + std::to_string(number);
}

// One page, with `body` the lines of its body as they print, without their
// line ends; the remaining slots are empty lines.
inline std::string page(std::int64_t number, const std::vector<std::string>& body,
                        int slots = body_slots) {
  std::string text = test_files::repeat("\r\n", title_line_index) + title_line(number) + "\r\n" +
                     test_files::repeat("\r\n", header_lines - title_line_index - 1);
  for (const auto& line : body) text += line + "\r\n";
  text += test_files::repeat("\r\n", slots - static_cast<int>(body.size()));
  return text + test_files::repeat("\r\n", footer_lines);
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

// A small model of the whole manual, written for obviousness rather than
// speed. First the raw text as lines: cut at the first Ctrl-Z, drop the
// CRs, split at the LFs.
inline std::vector<std::string> model_lines(std::string_view raw) {
  raw = raw.substr(0, raw.find('\x1a'));
  std::string text;
  for (const char c : raw) {
    if (c != '\r') text += c;
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// Then the lines as pages, `page_number` counting on from one call to the
// next.
inline std::string model_pages(const std::vector<std::string>& lines, int lines_per_page,
                               std::int64_t& page_number) {
  const auto is_break = [](const std::string& line) { return !line.empty() && line[0] == '\f'; };
  std::string doc;
  std::size_t next = 0;
  while (next < lines.size()) {
    std::vector<std::string> body;
    while (static_cast<int>(body.size()) < lines_per_page && next < lines.size() &&
           !is_break(lines[next])) {
      body.push_back(lines[next++]);
    }
    if (next < lines.size() && is_break(lines[next])) ++next;
    doc += page(page_number++, body, lines_per_page);
  }
  return doc;
}

// Raw text whose manual takes several of the program's output blocks, with
// page breaks and lines of many lengths.
inline std::string long_raw_text() {
  std::string raw;
  for (int i = 1; i <= 40000; ++i) {
    raw += i % 97 == 0 ? "\f\r\n" : std::to_string(i) + std::string(i % 61, '.') + "\r\n";
  }
  return raw;
}

// The manual the model gives for the two raw inputs.
inline std::string model_manual(std::string_view first, std::string_view second) {
  std::int64_t page_number = 1;
  std::string doc = model_pages(model_lines(first), body_slots, page_number);
  return doc + model_pages(model_lines(second), body_slots, page_number);
}

// What the real streams and composer make of some raw inputs: the manual,
// or the first step that did not work.
struct ComposedFiles {
  std::string doc;
  const char* failed = nullptr;
};

// Composes each of `raws` in turn into one output, as the driver does,
// through in.raw and out.doc in `dir`; `page_number` runs on from one input
// into the next, as the driver's does.
template <typename Raws>
ComposedFiles compose_files(const std::filesystem::path& dir, const Raws& raws,
                            std::size_t block_size, int lines_per_page, std::int64_t& page_number) {
  const std::filesystem::path in = dir / "in.raw";
  const std::filesystem::path out = dir / "out.doc";
  auto output = textfile::open_text_output(out.c_str(), block_size);
  if (!output) return {{}, "the output opens"};
  for (const auto& raw : raws) {
    test_files::write_file(in, raw);
    auto input = textfile::open_text_input(in.c_str(), block_size);
    if (!input) return {{}, "an input opens"};
    manual::compose_pages(*input, *output, lines_per_page, page_number);
    if (textfile::close_text_file(*input) != 0) return {{}, "an input closes"};
  }
  if (textfile::close_text_file(*output) != 0) return {{}, "the output closes"};
  return {test_files::read_file(out), nullptr};
}

}  // namespace test_pages
