#include "printcheck/paps_drawing.h"

#include <utility>

#include "printcheck/reading.h"

namespace printcheck {

namespace {

constexpr std::string_view glyph_start = " { start_ol";
constexpr std::string_view glyph_advance = " fwd_x";
constexpr std::string_view glyph_end = "end_ol";
constexpr std::string_view drawn_line_end = ")paps_exec";
constexpr std::string_view left_margin_start = "/lmarg ";
constexpr std::string_view left_margin_end = " def";

// The string of a paps_exec moves the pen and draws: "+" and 8 columns of
// x and 8 of y put it at a place; "*" and 8 columns at an x on the same
// baseline; ">" and "-" and 4 columns move it on or back by twice that;
// any other 3 columns name a glyph to draw, which moves it on by its
// advance.
constexpr std::size_t coordinate_columns = 8;
constexpr std::size_t move_columns = 4;
constexpr std::size_t glyph_name_columns = 3;

// Where the pen is. It stays where a line left it, on to the next line
// and the next page, as the PostScript keeps it: a line may start with "*",
// on the baseline of the last place given.
struct Pen {
  double x = 0;
  double y = 0;
};

// Takes the `count` columns after the code at the front of `moves` as a
// number; false where they are not one.
bool take_number(std::string_view& moves, std::size_t count, double& number) {
  if (moves.size() < 1 + count || !to_number(moves.substr(1, count), number)) return false;
  moves.remove_prefix(1 + count);
  return true;
}

// Reads the moves and glyphs of one paps_exec into `line`; false, with
// `error` saying what, where one cannot be read.
bool read_drawn_line(std::string_view moves, const PapsDrawing& drawing, Pen& pen, DrawnLine& line,
                     std::string& error) {
  while (!moves.empty()) {
    const char code = moves.front();
    double by = 0;
    bool read = true;
    if (code == '+') {
      read = moves.size() >= 1 + 2 * coordinate_columns &&
             take_number(moves, coordinate_columns, pen.x) &&
             to_number(moves.substr(0, coordinate_columns), pen.y);
      if (read) moves.remove_prefix(coordinate_columns);
    } else if (code == '*') {
      read = take_number(moves, coordinate_columns, pen.x);
    } else if (code == '>' || code == '-') {
      read = take_number(moves, move_columns, by);
      pen.x += code == '>' ? 2 * by : -2 * by;
    } else {
      const std::string_view name = moves.substr(0, glyph_name_columns);
      const auto glyph = drawing.glyphs.find(name);
      if (glyph == drawing.glyphs.end() || name.size() < glyph_name_columns) {
        error = "a glyph it does not define, \"" + std::string(name) + "\"";
        return false;
      }
      line.push_back({pen.x, pen.y, std::string(name)});
      pen.x += glyph->second.advance;
      moves.remove_prefix(glyph_name_columns);
    }
    if (!read) {
      error = std::string("a move it cannot read at \"") + code + "\"";
      return false;
    }
  }
  return true;
}

// Reads the glyph whose definition starts at lines[i], "/NAME { start_ol",
// up to its "end_ol", and leaves `i` there; false where it has no end or
// no advance.
bool read_glyph(const std::vector<std::string_view>& lines, std::size_t& i, PapsDrawing& drawing) {
  const std::string_view first = lines[i];
  const std::string name(first.substr(1, first.size() - 1 - glyph_start.size()));
  GlyphShape shape;
  bool has_advance = false;
  for (++i; i < lines.size() && lines[i] != glyph_end; ++i) {
    const std::string_view line = lines[i];
    if (line.ends_with(glyph_advance)) {
      has_advance = to_number(line.substr(0, line.size() - glyph_advance.size()), shape.advance);
    } else {
      shape.outline += std::string(line) + "\n";
    }
  }
  if (i == lines.size() || !has_advance) return false;
  drawing.glyphs.insert_or_assign(name, shape);
  return true;
}

bool starts_a_glyph(std::string_view line) {
  return line.size() > glyph_start.size() && line.front() == '/' && line.ends_with(glyph_start) &&
         line.find(' ') == line.size() - glyph_start.size();
}

// The left margin that "/lmarg POINTS def" gives, in thousandths of a
// point, as the places are.
bool read_left_margin(std::string_view line, PapsDrawing& drawing) {
  line.remove_prefix(left_margin_start.size());
  line.remove_suffix(left_margin_end.size());
  if (!to_number(line, drawing.left_margin)) return false;
  drawing.left_margin *= 1000;
  return true;
}

}  // namespace

bool read_page_size(std::string_view text, PageSize& size) {
  for (const std::string_view line : lines_of(text)) {
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty() || words[0] != "%%BoundingBox:") continue;
    return words.size() == 5 && to_number(words[3], size.width) && to_number(words[4], size.height);
  }
  return false;
}

bool read_paps_drawing(std::string_view text, PapsDrawing& drawing, std::string& error) {
  drawing = {};
  if (!read_page_size(text, drawing.page)) {
    error = "no %%BoundingBox";
    return false;
  }
  const std::vector<std::string_view> lines = lines_of(text);
  bool has_margin = false;
  Pen pen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string where = "line " + std::to_string(i + 1) + ": ";
    if (starts_a_glyph(line)) {
      if (!read_glyph(lines, i, drawing)) {
        error = where + "a glyph with no end or no advance";
        return false;
      }
    } else if (line.starts_with(left_margin_start) && line.ends_with(left_margin_end)) {
      has_margin = read_left_margin(line, drawing);
      if (!has_margin) {
        error = where + "a left margin it cannot read";
        return false;
      }
    } else if (line.starts_with("%%Page: ")) {
      drawing.pages.emplace_back();
    } else if (line.starts_with("(") && line.ends_with(drawn_line_end)) {
      std::string what = "a line drawn before the first page";
      if (drawing.pages.empty() ||
          !read_drawn_line(line.substr(1, line.size() - 1 - drawn_line_end.size()), drawing, pen,
                           drawing.pages.back().emplace_back(), what)) {
        error = where + what;
        return false;
      }
    }
  }
  if (!has_margin) {
    error = "no left margin (/lmarg)";
    return false;
  }
  return true;
}

}  // namespace printcheck
