// paps's PostScript read back. paps draws every glyph as an outline of its
// own, so no text can be read from its pages: what can be read is which
// glyph it draws where, on which page and in which line, and the outline
// that each glyph fills.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace printcheck {

// A size in points, as a %%BoundingBox or a PPD gives it.
struct PageSize {
  double width = 0;
  double height = 0;
};

// A glyph the drawing defines: the outline it fills, as paps writes its
// path, empty where it draws nothing, and how far it moves the pen on, in
// thousandths of a point.
struct GlyphShape {
  std::string outline;
  double advance = 0;
};

// A glyph drawn with its left end at `x`, its baseline at `y`, in
// thousandths of a point.
struct DrawnGlyph {
  double x = 0;
  double y = 0;
  std::string name;
};

// Every line paps draws, the empty ones too, in the order it draws them.
using DrawnLine = std::vector<DrawnGlyph>;
using DrawnPage = std::vector<DrawnLine>;

struct PapsDrawing {
  std::map<std::string, GlyphShape, std::less<>> glyphs;
  // Where column 1 starts, in thousandths of a point.
  double left_margin = 0;
  PageSize page;
  std::vector<DrawnPage> pages;
};

// The page size that the PostScript `text` gives in its first
// %%BoundingBox; false where it gives none.
bool read_page_size(std::string_view text, PageSize& size);

// Reads paps's PostScript `text` into `drawing`; false, with `error` saying
// what, where it is not as paps writes it.
bool read_paps_drawing(std::string_view text, PapsDrawing& drawing, std::string& error);

}  // namespace printcheck
