// sheet_check: the judge of the printing check (.ci/printing), which
// reads what paps drew and what CUPS made of it and says whether each page
// came out as the manual has it. It prints the faults it finds, the first
// 20 of them, and exits 0 where it finds none, 1 where it finds some, and 2
// where it cannot check: a wrong argument, or a file it cannot read.
//
//   sheet_check shape
//     The page's shape, for the scripts that build manuals to print:
//     "LINES BODY TITLE", the lines of a page, the slots of a full body,
//     and the title's line, counted from 1.
//   sheet_check manual EXPECTED
//     The manual's lines as the commands must print them (page_check.h):
//     "PAGES FIRST", how many pages it has and the number of its first.
//   sheet_check pages --name NAME --width COLUMNS --key KEY --key-drawing PS
//                     --expected EXPECTED --drawing PS
//     Whether paps's drawing PS of the manual EXPECTED, its lines cut at
//     COLUMNS, is that manual, glyph by glyph, the glyphs known by the
//     drawing KEY-DRAWING of the characters in KEY.
//   sheet_check sheets --name NAME --pages COUNT --paper PAPER --drawing PS
//                      --page-ink GS --sheet-sizes PDFINFO --sheet-ink GS
//                      [--postscript-printer] --ppd PPD...
//     Whether the sheets a printer made of paps's PS of COUNT pages are
//     PAPER, the size the first PPD gives, each holding its page's ink
//     (GS, ghostscript's bbox device's measures) where the page has it and
//     inside the printable area every PPD gives. A PostScript printer is
//     asked for paps's own page size instead.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "printcheck/page_check.h"
#include "printcheck/paps_drawing.h"
#include "printcheck/reading.h"
#include "printcheck/sheet_check.h"
#include "testing/test_pages.h"

namespace {

using namespace printcheck;

constexpr int passed = 0;
constexpr int found_faults = 1;
constexpr int cannot_check = 2;

// The options of a command: "--NAME VALUE" pairs, a flag, and the PPDs.
struct Options {
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> ppds;
  bool postscript_printer = false;
};

int cannot(const std::string& why) {
  std::fprintf(stderr, "sheet_check: %s\n", why.c_str());
  return cannot_check;
}

int usage() {
  return cannot(
      "usage: sheet_check shape | manual EXPECTED | pages OPTIONS | sheets OPTIONS "
      "(printcheck/main.cpp)");
}

// Reads the options after the command: each of `names` once, with its
// value, and for the sheets the PPDs and the flag.
bool read_options(int argc, char** argv, const std::vector<std::string_view>& names,
                  bool for_sheets, Options& options) {
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (for_sheets && option == "--postscript-printer") {
      options.postscript_printer = true;
      continue;
    }
    if (!option.starts_with("--") || i + 1 == argc) return false;
    const std::string_view name = option.substr(2);
    const char* value = argv[++i];
    if (for_sheets && name == "ppd") {
      options.ppds.emplace_back(value);
    } else if (std::find(names.begin(), names.end(), name) == names.end() ||
               !options.values.emplace(std::string(name), value).second) {
      return false;
    }
  }
  return std::all_of(names.begin(), names.end(),
                     [&](std::string_view name) { return options.values.contains(name); });
}

bool read(const std::string& path, std::string& text) { return read_file(path.c_str(), text); }

// Prints the first of the findings, enough to say what went wrong: a fault
// early in a long manual puts every later page off.
int report(const std::vector<std::string>& findings) {
  constexpr std::size_t shown = 20;
  for (std::size_t i = 0; i < findings.size() && i < shown; ++i) {
    std::printf("%s\n", findings[i].c_str());
  }
  if (findings.size() > shown) std::printf("and %zu more\n", findings.size() - shown);
  return findings.empty() ? passed : found_faults;
}

// Reads the manual's lines as the commands must print them: passed, or
// found_faults, saying why, where they are not a manual's.
int read_manual(const std::string& path, ExpectedManual& manual) {
  std::string text;
  if (!read(path, text)) return cannot("cannot read " + path);
  std::string error;
  if (read_expected_manual(text, manual, error)) return passed;
  std::printf("%s: %s\n", path.c_str(), error.c_str());
  return found_faults;
}

int read_drawing(const std::string& path, PapsDrawing& drawing) {
  std::string text;
  if (!read(path, text)) return cannot("cannot read " + path);
  std::string error;
  if (!read_paps_drawing(text, drawing, error)) {
    std::printf("%s is not paps's drawing: %s\n", path.c_str(), error.c_str());
    return found_faults;
  }
  return passed;
}

int shape() {
  std::printf("%d %d %d\n", test_pages::page_lines, test_pages::body_slots,
              test_pages::title_line_index + 1);
  return passed;
}

int manual_command(const std::string& path) {
  ExpectedManual manual;
  if (const int status = read_manual(path, manual); status != passed) return status;
  std::printf("%lld %lld\n", static_cast<long long>(manual.pages()),
              static_cast<long long>(manual.first_page));
  return passed;
}

int pages_command(const Options& options) {
  const auto& value = options.values;
  std::int64_t width = 0;
  if (!to_count(value.at("width"), width) || width < 1) return usage();
  std::string characters;
  if (!read(value.at("key"), characters)) return cannot("cannot read " + value.at("key"));
  // The manual and the key are the check's own, made before anything was
  // printed: without them there is nothing to check against.
  ExpectedManual manual;
  if (read_manual(value.at("expected"), manual) != passed) return cannot_check;
  PapsDrawing key_drawing;
  if (read_drawing(value.at("key-drawing"), key_drawing) != passed) return cannot_check;
  PapsDrawing drawing;
  if (const int status = read_drawing(value.at("drawing"), drawing); status != passed) {
    return status;
  }
  std::vector<std::string> findings;
  const Key key = learn_key(characters, key_drawing, findings);
  check_pages(value.at("name"), key, manual, drawing, static_cast<std::size_t>(width), findings);
  return report(findings);
}

int sheets_command(const Options& options) {
  const auto& value = options.values;
  SheetJob job;
  job.name = value.at("name");
  job.postscript_printer = options.postscript_printer;
  if (!to_count(value.at("pages"), job.pages) || job.pages < 1 || options.ppds.empty()) {
    return usage();
  }
  std::string text;
  std::string error;
  const auto unreadable = [&](const std::string& path) {
    return cannot(path + ": " + (error.empty() ? "cannot read it" : error));
  };
  if (!read(value.at("drawing"), text) || !read_page_size(text, job.page)) {
    error = "no %%BoundingBox";
    return unreadable(value.at("drawing"));
  }
  if (!read(value.at("page-ink"), text) || !read_ink_boxes(text, job.page_ink, error)) {
    return unreadable(value.at("page-ink"));
  }
  if (!read(value.at("sheet-ink"), text) || !read_ink_boxes(text, job.sheet_ink, error)) {
    return unreadable(value.at("sheet-ink"));
  }
  if (!read(value.at("sheet-sizes"), text) || !read_sheet_sizes(text, job.sheet_sizes, error)) {
    return unreadable(value.at("sheet-sizes"));
  }
  // The paper's size as the first PPD gives it, and the printable area
  // that all of them share.
  for (std::size_t i = 0; i < options.ppds.size(); ++i) {
    Paper paper;
    if (!read(options.ppds[i], text) || !read_ppd_paper(text, value.at("paper"), paper, error)) {
      return unreadable(options.ppds[i]);
    }
    if (i == 0) {
      job.paper = paper.size;
      job.printable = paper.printable;
    }
    job.printable.x0 = std::max(job.printable.x0, paper.printable.x0);
    job.printable.y0 = std::max(job.printable.y0, paper.printable.y0);
    job.printable.x1 = std::min(job.printable.x1, paper.printable.x1);
    job.printable.y1 = std::min(job.printable.y1, paper.printable.y1);
  }
  std::vector<std::string> findings;
  check_sheets(job, findings);
  return report(findings);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  Options options;
  if (command == "shape" && argc == 2) return shape();
  if (command == "manual" && argc == 3) return manual_command(argv[2]);
  if (command == "pages" &&
      read_options(argc, argv, {"name", "width", "key", "key-drawing", "expected", "drawing"},
                   false, options)) {
    return pages_command(options);
  }
  if (command == "sheets" &&
      read_options(argc, argv,
                   {"name", "pages", "paper", "drawing", "page-ink", "sheet-sizes", "sheet-ink"},
                   true, options)) {
    return sheets_command(options);
  }
  return usage();
}
