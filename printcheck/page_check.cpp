#include "printcheck/page_check.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "manual/page_composer.h"
#include "printcheck/reading.h"
#include "testing/test_pages.h"

namespace printcheck {

namespace {

using test_pages::page_lines;
using test_pages::title_line_index;
// The first line of the body.
constexpr int first_body_line = test_pages::header_lines;

// How far a glyph may lie from its column, in columns: paps places glyphs
// on a grid of thousandths of a point, so one in its column is off by a
// few thousandths of a column at most.
constexpr double column_tolerance = 0.01;
// How far a line may lie from its place, in thousandths of a point: paps
// puts each line on a grid of 0.072 points, so a line may lie up to a
// tenth of a point off.
constexpr double line_tolerance = 100;

// Line numbers as the messages give them, counted from 1.
std::string line_number(int line) { return std::to_string(line + 1); }

// A drawn line read back: the character in each column, and the baseline.
struct ReadLine {
  std::map<std::int64_t, std::string> columns;
  std::optional<double> y;

  // Its text: a space in each column left empty, up to its last glyph.
  [[nodiscard]] std::string text() const {
    std::string text;
    std::int64_t next = 0;
    for (const auto& [column, character] : columns) {
      text.append(static_cast<std::size_t>(column - next), ' ');
      text += character;
      next = column + 1;
    }
    return text;
  }
};

// The advance that every glyph of `drawing` shares, which is the width of
// a column; 0, with a finding, where they differ or there are none.
double column_width(const PapsDrawing& drawing, std::vector<std::string>& findings,
                    std::string_view name) {
  if (drawing.glyphs.empty()) {
    findings.push_back(std::string(name) + ": the drawing defines no glyph");
    return 0;
  }
  const double width = drawing.glyphs.begin()->second.advance;
  for (const auto& [glyph, shape] : drawing.glyphs) {
    if (shape.advance != width || width <= 0) {
      findings.push_back(std::string(name) + ": the glyphs are not all one width, " +
                         decimal(width) + " and " + decimal(shape.advance) + " (" + glyph + ")");
      return 0;
    }
  }
  return width;
}

// What `shape` draws, as the key has it: a space where it draws nothing.
std::string character_drawn(const Key& key, const std::string& glyph, const GlyphShape& shape) {
  if (shape.outline.empty()) return " ";
  const auto known = key.character_of_outline.find(shape.outline);
  if (known == key.character_of_outline.end()) {
    return "(glyph " + glyph + ", drawn for no character of the key)";
  }
  return known->second;
}

// A finding on page `page` of the drawing, counted from 0.
using PageFault = std::function<void(std::size_t page, const std::string& message)>;

// The drawing read back: for each page and line, which character stands in
// which column, and on which baseline. A glyph off its column, on
// another's, or off the line's baseline is a finding.
class ReadBack {
 public:
  ReadBack(const Key& key, const PapsDrawing& drawing, double column, const PageFault& fail)
      : drawing_(drawing), column_(column), fail_(fail) {
    for (const auto& [glyph, shape] : drawing.glyphs) {
      drawn_[glyph] = character_drawn(key, glyph, shape);
    }
    for (std::size_t p = 0; p < drawing.pages.size(); ++p) {
      std::vector<ReadLine>& lines = pages.emplace_back();
      for (std::size_t r = 0; r < drawing.pages[p].size(); ++r) {
        lines.push_back(read_line(drawing.pages[p][r], p, line_number(static_cast<int>(r))));
      }
    }
  }

  std::vector<std::vector<ReadLine>> pages;

 private:
  [[nodiscard]] ReadLine read_line(const DrawnLine& glyphs, std::size_t page,
                                   const std::string& line) const {
    ReadLine read;
    for (const DrawnGlyph& glyph : glyphs) {
      const double at = (glyph.x - drawing_.left_margin) / column_;
      const double c = std::round(at);
      if (std::abs(at - c) > column_tolerance || c < 0) {
        fail_(page, "line " + line + " has a glyph between columns, or left of the first, at " +
                        decimal(glyph.x));
      } else if (!read.columns.emplace(static_cast<std::int64_t>(c), drawn_.at(glyph.name))
                      .second) {
        fail_(page, "line " + line + " has two glyphs in column " + decimal(c));
      } else if (!read.y) {
        read.y = glyph.y;
      } else if (glyph.y != *read.y) {
        fail_(page, "line " + line + " is not straight");
      }
    }
    return read;
  }

  const PapsDrawing& drawing_;
  double column_;
  const PageFault& fail_;
  std::map<std::string, std::string, std::less<>> drawn_;
};

// Where each line of a page must stand: the title of the first page and its
// last line of text give the pitch.
struct LineGrid {
  double top = 0;
  double pitch = 0;

  [[nodiscard]] bool in_place(int line, double y) const {
    return std::abs(y - (top - (line - title_line_index) * pitch)) <= line_tolerance;
  }
};

std::optional<LineGrid> grid_of(const std::vector<ReadLine>& first) {
  if (static_cast<int>(first.size()) <= first_body_line || !first[title_line_index].y ||
      !first[first_body_line].y) {
    return std::nullopt;
  }
  int last = static_cast<int>(std::min<std::size_t>(first.size(), page_lines)) - 1;
  while (!first[static_cast<std::size_t>(last)].y) --last;
  const double top = *first[title_line_index].y;
  return LineGrid{top,
                  (top - *first[static_cast<std::size_t>(last)].y) / (last - title_line_index)};
}

// The line the command must print for line `line` of the manual: a body
// line wider than the command cuts up to its cut, the title never cut.
std::string_view printed_line(std::string_view line, int index, std::size_t width) {
  if (index == title_line_index || characters_in(line) <= width) return line;
  return without_trailing_spaces(first_characters(line, width));
}

// Checks page `p` of the drawing, read back, against the manual's.
void check_page(const std::vector<ReadLine>& page, std::size_t p, const ExpectedManual& manual,
                std::size_t width, const LineGrid& grid, const PageFault& fail) {
  if (page.size() != page_lines) {
    fail(p, std::to_string(page.size()) + " lines, not " + std::to_string(page_lines));
    return;
  }
  for (int r = 0; r < page_lines; ++r) {
    const ReadLine& read = page[static_cast<std::size_t>(r)];
    const std::string got = read.text();
    const std::string_view want =
        printed_line(manual.line(static_cast<std::int64_t>(p), r), r, width);
    if (got != want) {
      fail(p,
           "line " + line_number(r) + " reads \"" + got + "\", not \"" + std::string(want) + "\"");
      break;
    }
    if (read.y && !grid.in_place(r, *read.y)) {
      fail(p, "line " + line_number(r) + " is not in its place");
      break;
    }
  }
  const std::int64_t number = manual.first_page + static_cast<std::int64_t>(p);
  if (page[title_line_index].text() != test_pages::title_line(number)) {
    fail(p, "the title drawn is not the page's own");
  }
}

}  // namespace

std::int64_t ExpectedManual::pages() const {
  return static_cast<std::int64_t>(lines.size()) / page_lines;
}

const std::string& ExpectedManual::line(std::int64_t page, int line) const {
  return lines[static_cast<std::size_t>(page * page_lines + line)];
}

bool read_expected_manual(std::string_view text, ExpectedManual& manual, std::string& error) {
  manual = {};
  for (const std::string_view line : lines_of(text)) {
    manual.lines.emplace_back(without_trailing_spaces(line));
  }
  if (manual.lines.empty() || manual.lines.size() % page_lines != 0) {
    error = std::to_string(manual.lines.size()) + " lines, not whole pages of " +
            std::to_string(page_lines);
    return false;
  }
  const std::string& title = manual.lines[title_line_index];
  const std::string_view label = manual::title_and_label;
  std::int64_t number = 0;
  if (!title.starts_with(label) ||
      !to_count(std::string_view(title).substr(label.size()), number) || number < 1 ||
      title != test_pages::title_line(number)) {
    error = "no title on line " + line_number(title_line_index) + " of its first page";
    return false;
  }
  manual.first_page = number;
  return true;
}

Key learn_key(std::string_view characters, const PapsDrawing& drawing,
              std::vector<std::string>& findings) {
  Key key;
  const std::vector<std::string_view> key_lines = lines_of(characters);
  std::size_t k = 0;
  for (const DrawnPage& page : drawing.pages) {
    for (const DrawnLine& line : page) {
      const std::size_t this_line = k++;
      if (line.empty() || this_line >= key_lines.size()) continue;
      const std::string& outline = drawing.glyphs.find(line.front().name)->second.outline;
      if (outline.empty()) continue;
      const std::string character(key_lines[this_line]);
      const auto [known, added] = key.character_of_outline.emplace(outline, character);
      if (!added && known->second != character) {
        findings.push_back("the font draws " + known->second + " and " + character + " alike");
      }
    }
  }
  return key;
}

void check_pages(std::string_view name, const Key& key, const ExpectedManual& manual,
                 const PapsDrawing& drawing, std::size_t width,
                 std::vector<std::string>& findings) {
  const PageFault fail = [&](std::size_t page, const std::string& message) {
    findings.push_back(std::string(name) + ", page " +
                       std::to_string(manual.first_page + static_cast<std::int64_t>(page)) + ": " +
                       message);
  };
  const double column = column_width(drawing, findings, name);
  if (column == 0) return;
  const ReadBack read(key, drawing, column, fail);
  if (static_cast<std::int64_t>(read.pages.size()) != manual.pages()) {
    findings.push_back(std::string(name) + ": " + std::to_string(read.pages.size()) +
                       " pages for the manual's " + std::to_string(manual.pages()));
    return;
  }
  const std::optional<LineGrid> grid = grid_of(read.pages.front());
  if (!grid) {
    fail(0, "no title on line " + line_number(title_line_index) + " and no body on line " +
                line_number(first_body_line));
    return;
  }
  for (std::size_t p = 0; p < read.pages.size(); ++p) {
    check_page(read.pages[p], p, manual, width, *grid, fail);
  }
}

}  // namespace printcheck
