// The check of the pages paps drew: page N must be the manual's page N,
// every line where the page's shape puts it, in the manual's characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "printcheck/paps_drawing.h"

namespace printcheck {

// The manual as the commands must print it: each line in Unicode, without
// the spaces that end it, and the number of its first page.
struct ExpectedManual {
  std::vector<std::string> lines;
  std::int64_t first_page = 0;

  [[nodiscard]] std::int64_t pages() const;
  // Line `line` of page `page`, both counted from 0.
  [[nodiscard]] const std::string& line(std::int64_t page, int line) const;
};

// Reads the manual's lines, UTF-8 and one a line, as the commands print
// them (tabs expanded, form feeds and NULs dropped, other control bytes
// blank); false, with `error` saying why, where they are not whole pages
// with a title on the first.
bool read_expected_manual(std::string_view text, ExpectedManual& manual, std::string& error);

// What each glyph's outline draws, learnt from a key: characters, one a
// line, drawn by the same paps options as the pages.
struct Key {
  std::map<std::string, std::string, std::less<>> character_of_outline;
};

// Learns the key from its characters and paps's drawing of them. Adds a
// finding where the font draws two characters alike, which the check
// could not tell apart.
Key learn_key(std::string_view characters, const PapsDrawing& drawing,
              std::vector<std::string>& findings);

// Checks the drawing of `manual`, made by a command that cuts its lines at
// `width` columns, and adds what is wrong with it to `findings`, each
// starting with `name`.
void check_pages(std::string_view name, const Key& key, const ExpectedManual& manual,
                 const PapsDrawing& drawing, std::size_t width, std::vector<std::string>& findings);

}  // namespace printcheck
