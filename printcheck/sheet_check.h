// The check of the sheets that CUPS made of paps's pages: each page on a
// sheet of its own, the paper named, its ink where the page has it and
// inside what every printer can print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "printcheck/paps_drawing.h"

namespace printcheck {

// A box in points, from its lower left corner to its upper right.
struct Box {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
};

// The box of the ink on each page, as ghostscript's bbox device measures
// it (its %%HiResBoundingBox lines); false, with `error`, where a line of
// it cannot be read.
bool read_ink_boxes(std::string_view measured, std::vector<Box>& boxes, std::string& error);

// The size of each page, as pdfinfo gives them ("Page N size: W x H pts"),
// from the first page on.
bool read_sheet_sizes(std::string_view listed, std::vector<PageSize>& sizes, std::string& error);

// What a PPD says of the paper `paper`: its size and its printable area.
struct Paper {
  PageSize size;
  Box printable;
};
bool read_ppd_paper(std::string_view ppd, std::string_view paper, Paper& found, std::string& error);

// A job's pages and sheets.
struct SheetJob {
  std::string name;
  std::int64_t pages = 0;
  // The page size paps drew on, and each page's ink.
  PageSize page;
  std::vector<Box> page_ink;
  // Each sheet's size and ink.
  std::vector<PageSize> sheet_sizes;
  std::vector<Box> sheet_ink;
  // The paper the command names, and where every printer can print on it.
  PageSize paper;
  Box printable;
  // Whether the printer is sent PostScript, and so asked for paps's own
  // page size rather than the paper's.
  bool postscript_printer = false;
};

// Checks the job's sheets and adds what is wrong with them to `findings`.
void check_sheets(const SheetJob& job, std::vector<std::string>& findings);

}  // namespace printcheck
