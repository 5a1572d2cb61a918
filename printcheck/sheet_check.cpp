#include "printcheck/sheet_check.h"

#include <algorithm>
#include <cmath>

#include "printcheck/reading.h"

namespace printcheck {

namespace {

// How far a sheet may be from its paper's size, and its ink from where the
// page has it, in points: ghostscript measures the ink on a grid of a
// tenth of a point, well inside this.
constexpr double sheet_tolerance = 0.5;
// How far a PostScript printer lets the page size it is asked for be from
// its paper's, in points: the usual tolerance of that match.
constexpr double page_size_tolerance = 5;

bool off(double a, double b, double tolerance) { return std::abs(a - b) > tolerance; }

std::string size_text(const PageSize& size) {
  return decimal(size.width) + " x " + decimal(size.height);
}

// The value of the PPD's `keyword` for the option `option`, as in
// `*ImageableArea A4/A4: "18 36 577 806"`: the words between its quotes.
bool ppd_value(std::string_view ppd, std::string_view keyword, std::string_view option,
               std::vector<double>& numbers) {
  for (std::string_view line : lines_of(ppd)) {
    if (!line.starts_with(keyword) || line.size() <= keyword.size() ||
        line[keyword.size()] != ' ') {
      continue;
    }
    line.remove_prefix(keyword.size() + 1);
    const std::size_t name_end = line.find_first_of("/:");
    if (name_end == std::string_view::npos || line.substr(0, name_end) != option) continue;
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    if (open == std::string_view::npos || close == open) return false;
    numbers.clear();
    for (const std::string_view word : words_of(line.substr(open + 1, close - open - 1))) {
      double number = 0;
      if (!to_number(word, number)) return false;
      numbers.push_back(number);
    }
    return true;
  }
  return false;
}

}  // namespace

bool read_ink_boxes(std::string_view measured, std::vector<Box>& boxes, std::string& error) {
  boxes.clear();
  for (const std::string_view line : lines_of(measured)) {
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty() || words[0] != "%%HiResBoundingBox:") continue;
    Box box;
    if (words.size() != 5 || !to_number(words[1], box.x0) || !to_number(words[2], box.y0) ||
        !to_number(words[3], box.x1) || !to_number(words[4], box.y1)) {
      error = "a box it cannot read: " + std::string(line);
      return false;
    }
    boxes.push_back(box);
  }
  return true;
}

bool read_sheet_sizes(std::string_view listed, std::vector<PageSize>& sizes, std::string& error) {
  sizes.clear();
  for (const std::string_view line : lines_of(listed)) {
    const std::vector<std::string_view> words = words_of(line);
    if (words.size() < 3 || words[0] != "Page" || words[2] != "size:") continue;
    std::int64_t number = 0;
    PageSize size;
    if (words.size() < 7 || !to_count(words[1], number) || !to_number(words[3], size.width) ||
        words[4] != "x" || !to_number(words[5], size.height) || words[6] != "pts") {
      error = "a size it cannot read: " + std::string(line);
      return false;
    }
    if (number != static_cast<std::int64_t>(sizes.size()) + 1) {
      error = "page " + std::to_string(number) + " after " + std::to_string(sizes.size());
      return false;
    }
    sizes.push_back(size);
  }
  return true;
}

bool read_ppd_paper(std::string_view ppd, std::string_view paper, Paper& found,
                    std::string& error) {
  std::vector<double> size;
  std::vector<double> area;
  if (!ppd_value(ppd, "*PaperDimension", paper, size) || size.size() != 2 ||
      !ppd_value(ppd, "*ImageableArea", paper, area) || area.size() != 4) {
    error = "no *PaperDimension and *ImageableArea for " + std::string(paper);
    return false;
  }
  found.size = {size[0], size[1]};
  found.printable = {area[0], area[1], area[2], area[3]};
  return true;
}

void check_sheets(const SheetJob& job, std::vector<std::string>& findings) {
  const auto count = [](const auto& list) { return static_cast<std::int64_t>(list.size()); };
  if (count(job.sheet_ink) != job.pages) {
    findings.push_back(job.name + ": " + std::to_string(job.sheet_ink.size()) + " sheets for " +
                       std::to_string(job.pages) + " pages");
    return;
  }
  if (count(job.page_ink) != job.pages || count(job.sheet_sizes) != job.pages) {
    findings.push_back(job.name + ": the ink of " + std::to_string(job.page_ink.size()) +
                       " pages and the sizes of " + std::to_string(job.sheet_sizes.size()) +
                       " sheets for " + std::to_string(job.pages) + " pages");
    return;
  }
  // A PostScript printer is asked for the page size paps asks for, which
  // it matches to its paper.
  PageSize sheet = job.paper;
  if (job.postscript_printer) {
    if (off(job.page.width, job.paper.width, page_size_tolerance) ||
        off(job.page.height, job.paper.height, page_size_tolerance)) {
      findings.push_back(job.name + ": the page is " + size_text(job.page) + ", not " +
                         size_text(job.paper));
    }
    sheet = job.page;
  }
  // Where the page is shorter than the sheet, as paps makes A4 a point
  // shorter, it may stand up to half that lower.
  const double ink_tolerance = sheet_tolerance + (sheet.height - job.page.height) / 2;
  for (std::size_t s = 0; s < job.sheet_ink.size(); ++s) {
    const auto fail = [&](const std::string& message) {
      findings.push_back(job.name + ", sheet " + std::to_string(s + 1) + ": " + message);
    };
    const PageSize& size = job.sheet_sizes[s];
    if (off(size.width, sheet.width, sheet_tolerance) ||
        off(size.height, sheet.height, sheet_tolerance)) {
      fail("the sheet is " + size_text(size));
      continue;
    }
    const Box& ink = job.sheet_ink[s];
    const Box& page = job.page_ink[s];
    const struct {
      const char* edge;
      double sheet;
      double page;
    } edges[] = {{"left", ink.x0, page.x0},
                 {"bottom", ink.y0, page.y0},
                 {"right", ink.x1, page.x1},
                 {"top", ink.y1, page.y1}};
    for (const auto& edge : edges) {
      if (off(edge.sheet, edge.page, ink_tolerance)) {
        fail("the ink is not where the page has it: its " + std::string(edge.edge) +
             " edge is at " + decimal(edge.sheet) + ", the page's at " + decimal(edge.page));
        break;
      }
    }
    if (ink.x0 < job.printable.x0 || ink.y0 < job.printable.y0 || ink.x1 > job.printable.x1 ||
        ink.y1 > job.printable.y1) {
      fail("the ink leaves the printable area");
    }
  }
}

}  // namespace printcheck
