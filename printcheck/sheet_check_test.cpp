// The printing check's judge, run as .ci/printing runs it, on small
// drawings, measures and PPDs that each test writes in paps's, ghostscript's
// and pdfinfo's own formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace {

using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;
using test_pages::page_lines;
using test_pages::title_line_index;

constexpr int found_faults = 1;
constexpr int cannot_check = 2;

// Runs sheet_check in `dir` with `arguments`, what it prints going to
// .stdout and .stderr there, and gives its exit status.
int run_sheet_check(const TempDir& dir, const std::string& arguments) {
  return run_kzfmanual::run_in(dir, "timeout 60 " +
                                        run_kzfmanual::built_program(KZF_SHEET_CHECK_BINARY) + " " +
                                        arguments + " >.stdout 2>.stderr </dev/null");
}

// Holds what the run in `dir` gave to what a case expects: `expected` as
// its status, and nothing printed when that is 0, or else `finding` among
// what it printed.
void expect_verdict(const TempDir& dir, int status, int expected, const std::string& finding) {
  const std::string printed = read_file(dir / ".stdout");
  EXPECT_EQ(status, expected) << printed << read_file(dir / ".stderr");
  if (expected == 0) {
    EXPECT_EQ(printed, "");
  } else {
    EXPECT_NE(printed.find(finding), std::string::npos) << printed;
  }
}

// The pages of a manual, each its lines without their line ends.
using PageTexts = std::vector<std::vector<std::string>>;

// The characters of the UTF-8 `text`, each as its bytes.
std::vector<std::string> characters_of(const std::string& text) {
  std::vector<std::string> characters;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0U) == 0x80U && !characters.empty()) {
      characters.back() += c;
    } else {
      characters.emplace_back(1, c);
    }
  }
  return characters;
}

// The manual the page checks print: three pages from 99,999 on, whose
// titles are wider than the cut; the second empty, as a page break leaves
// one; the first with code page 437 characters as Unicode, a line wider
// than the cut and one that only its indent makes wider; the third with
// lines in its first and last slots.
constexpr std::size_t cut_width = 80;
constexpr std::int64_t first_page = 99999;
const std::string wide_line = "A line wider than the cut: " + std::string(90, 'W');
const std::string indented_line = std::string(70, ' ') + "indented, and on";

PageTexts manual_pages() {
  std::vector<std::string> last_body(test_pages::body_slots);
  last_body.front() = "First slot of the last page";
  last_body.back() = "Last slot, at the foot";
  const std::vector<std::vector<std::string>> bodies = {
      {"Operating range 0 to 40\u00b0C, \u00b12\u00b0C", "",
       "\u2554\u2550\u2550\u2557 Stra\u00dfe, caf\u00e9, \u03b1\u0393", wide_line, "",
       indented_line, "an and na"},
      {},
      last_body};
  PageTexts pages;
  std::int64_t number = first_page;
  for (const auto& body : bodies) {
    std::string text = test_pages::page(number++, body);
    std::erase(text, '\r');
    pages.emplace_back();
    for (std::size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      pages.back().push_back(text.substr(start, end - start));
    }
  }
  return pages;
}

// The manual as the command draws it: its body lines cut at the cut, its
// titles whole.
PageTexts as_cut(PageTexts pages) {
  for (auto& page : pages) {
    for (std::size_t line = 0; line < page.size(); ++line) {
      if (static_cast<int>(line) == title_line_index) continue;
      std::vector<std::string> characters = characters_of(page[line]);
      if (characters.size() <= cut_width) continue;
      characters.resize(cut_width);
      std::string cut;
      for (const auto& character : characters) cut += character;
      page[line] = cut.substr(0, cut.find_last_not_of(' ') + 1);
    }
  }
  return pages;
}

std::string text_of(const PageTexts& pages) {
  std::string text;
  for (const auto& page : pages) {
    for (const auto& line : page) text += line + "\n";
  }
  return text;
}

// A glyph as paps places it, in thousandths of a point.
struct Mark {
  long long x = 0;
  long long y = 0;
  std::string character;
};
using MarkedPage = std::vector<std::vector<Mark>>;

// paps's grid: the left margin, the first line's baseline, the line pitch
// and the advance of every glyph, in thousandths of a point.
constexpr long long left_margin = 36000;
constexpr long long top_line = 738000;
constexpr long long line_pitch = 10286;
constexpr long long advance = 5328;

// Each glyph of the pages in its column and line, spaces left empty.
std::vector<MarkedPage> lay_out(const PageTexts& pages) {
  std::vector<MarkedPage> marked;
  for (const auto& page : pages) {
    MarkedPage& lines = marked.emplace_back();
    for (std::size_t line = 0; line < page.size(); ++line) {
      auto& marks = lines.emplace_back();
      const std::vector<std::string> characters = characters_of(page[line]);
      for (std::size_t column = 0; column < characters.size(); ++column) {
        if (characters[column] == " ") continue;
        marks.push_back({left_margin + static_cast<long long>(column) * advance,
                         top_line - static_cast<long long>(line) * line_pitch, characters[column]});
      }
    }
  }
  return marked;
}

// The outline each character's glyph fills, a path of its own for each.
using Font = std::map<std::string, std::string>;

std::string outline_of(const Font& font, const std::string& character) {
  const auto set = font.find(character);
  if (set != font.end()) return set->second;
  std::string outline = "0 0 m\n";
  for (const char c : character) {
    outline += std::to_string(static_cast<unsigned char>(c)) + " 6408 l\n";
  }
  return outline;
}

// The pages drawn as paps writes them. Each glyph is named in the order the
// drawing first draws it, so the key's drawing and the manual's name the
// same glyph apart, as paps does. The pen stays where a line leaves it: a
// line on the baseline the pen is on starts with "*", one column on is
// ">" and one back "-".
std::string paps_drawing(const std::vector<MarkedPage>& pages, const Font& font = {},
                         const std::string& page_size = "612 792") {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::map<std::string, std::string> name_of;
  std::string glyphs;
  std::string drawn;
  long long pen_x = 0;
  long long pen_y = 0;
  char field[32];
  for (std::size_t p = 0; p < pages.size(); ++p) {
    drawn += "%%Page: " + std::to_string(p + 1) + " " + std::to_string(p + 1) + "\npaps_bop\n";
    for (const auto& line : pages[p]) {
      drawn += "(";
      for (const Mark& mark : line) {
        auto [name, added] = name_of.emplace(mark.character, "");
        if (added) {
          const std::size_t i = name_of.size() - 1;
          name->second = {alphabet[i % alphabet.size()], alphabet[i / alphabet.size()], 'A'};
          glyphs += "/" + name->second + " { start_ol\n" + outline_of(font, mark.character) +
                    std::to_string(advance) + " fwd_x\nend_ol\n } def\n";
        }
        if (mark.y != pen_y) {
          std::snprintf(field, sizeof field, "+%8lld%8lld", mark.x, mark.y);
        } else if (mark.x == pen_x + advance) {
          std::snprintf(field, sizeof field, ">%4lld", advance / 2);
        } else if (mark.x == pen_x - advance) {
          std::snprintf(field, sizeof field, "-%4lld", advance / 2);
        } else if (mark.x != pen_x) {
          std::snprintf(field, sizeof field, "*%8lld", mark.x);
        } else {
          field[0] = '\0';
        }
        drawn += field + name->second;
        pen_x = mark.x + advance;
        pen_y = mark.y;
      }
      drawn += ")paps_exec\n";
    }
    drawn += "paps_eop\nshowpage\n";
  }
  return "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 " + page_size +
         "\n%%BeginProlog\n/lmarg 36 def\npapsdict begin fontdict begin\n" + glyphs +
         "end end\n%%EndPrologue\n" + drawn + "%%Trailer\n%%EOF\n";
}

// The key: every character the manual prints but the space, one a line,
// and paps's drawing of it.
std::vector<std::string> key_of(const PageTexts& pages) {
  std::set<std::string> characters;
  for (const auto& page : pages) {
    for (const auto& line : page) {
      for (const auto& character : characters_of(line)) characters.insert(character);
    }
  }
  characters.erase(" ");
  return {characters.begin(), characters.end()};
}

// What each case draws, and with which key; each plant changes one part.
struct PageFixture {
  PageTexts expected = manual_pages();
  PageTexts drawn_text = as_cut(expected);
  std::vector<MarkedPage> drawn;
  std::vector<std::string> key = key_of(expected);
  Font key_font;
  // What is drawn where the drawing is not paps's.
  std::string not_paps;
};

struct PageCase {
  const char* name;
  void (*plant_text)(PageFixture&) = nullptr;
  void (*plant_marks)(PageFixture&) = nullptr;
  int status = found_faults;
  // What it must print, in part.
  std::string finding;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// The title line and the first body line of a page, counted from 0.
constexpr std::size_t title = title_line_index;
constexpr std::size_t first_body = test_pages::header_lines;
constexpr std::size_t last_body = first_body + test_pages::body_slots - 1;

const PageCase page_cases[] = {
    {.name = "AsTheManualHasIt", .status = 0, .finding = ""},
    {.name = "TitleOnTheNextLine",
     .plant_text =
         [](PageFixture& f) { std::swap(f.drawn_text[2][title], f.drawn_text[2][title + 1]); },
     .finding = R"(page 100001: line 3 reads "", not "VOQ KZF Manual)"},
    // The first page's lines give the pitch of every other's.
    {.name = "TitleOnTheNextLineOfTheFirst",
     .plant_text =
         [](PageFixture& f) { std::swap(f.drawn_text[0][title], f.drawn_text[0][title + 1]); },
     .finding = "page 99999: no title on line 3"},
    {.name = "TitleCutAtTheCut",
     .plant_text = [](PageFixture& f) { f.drawn_text[1][title].resize(cut_width); },
     .finding = "page 100000: line 3 reads"},
    {.name = "TwoLettersSwapped",
     .plant_text =
         [](PageFixture& f) {
           for (auto& page : f.drawn_text) {
             for (auto& line : page) {
               for (char& c : line) c = c == 'a' ? 'n' : c == 'n' ? 'a' : c;
             }
           }
         },
     .finding = "reads \"VOQ KZF Mnaunl"},
    {.name = "PagesOnEachOthersSheets",
     .plant_text = [](PageFixture& f) { std::swap(f.drawn_text[1], f.drawn_text[2]); },
     .finding = "page 100000: line 3 reads \"VOQ KZF Manual"},
    {.name = "ALineLostAndTheRestCarriedOn",
     .plant_text =
         [](PageFixture& f) {
           std::vector<std::string> lines;
           for (const auto& page : f.drawn_text)
             lines.insert(lines.end(), page.begin(), page.end());
           lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first_body + 1));
           for (auto& page : f.drawn_text) {
             const std::size_t take = std::min(page.size(), lines.size());
             page.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(take));
             lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(take));
           }
         },
     .finding = std::to_string(page_lines - 1) + " lines, not " + std::to_string(page_lines)},
    {.name = "AWideLineWrappedOntoTheNext",
     .plant_text =
         [](PageFixture& f) {
           f.drawn_text[0][first_body + 4] = wide_line.substr(cut_width);
           f.drawn_text[0][first_body + 3] = wide_line.substr(0, cut_width);
         },
     .finding = "line 10 reads \"WWW"},
    {.name = "AWideLineNotCut",
     .plant_text = [](PageFixture& f) { f.drawn_text[0][first_body + 3] = wide_line; },
     .finding = "line 9 reads \"" + wide_line + "\""},
    {.name = "AnIndentedLineNotCut",
     .plant_text = [](PageFixture& f) { f.drawn_text[0][first_body + 5] = indented_line; },
     .finding = "line 11 reads"},
    {.name = "BlankSheets",
     .plant_text =
         [](PageFixture& f) {
           for (auto& page : f.drawn_text) page.assign(page.size(), "");
         },
     .finding = "the drawing defines no glyph"},
    {.name = "AnExtraSheet",
     .plant_text = [](PageFixture& f) { f.drawn_text.push_back(f.drawn_text.back()); },
     .finding = "4 pages for the manual's 3"},
    {.name = "ASheetShort",
     .plant_text = [](PageFixture& f) { f.drawn_text.pop_back(); },
     .finding = "2 pages for the manual's 3"},
    {.name = "AGlyphBetweenColumns",
     .plant_marks = [](PageFixture& f) { f.drawn[0][title][4].x += advance / 2; },
     .finding = "page 99999: line 3 has a glyph between columns"},
    {.name = "TwoGlyphsInOneColumn",
     .plant_marks =
         [](PageFixture& f) { f.drawn[0][first_body][1].x = f.drawn[0][first_body][0].x; },
     .finding = "line 6 has two glyphs in column 0"},
    {.name = "ALineNotStraight",
     .plant_marks = [](PageFixture& f) { f.drawn[2][first_body][3].y -= 1000; },
     .finding = "page 100001: line 6 is not straight"},
    {.name = "ALineHalfAPointLow",
     .plant_marks =
         [](PageFixture& f) {
           for (Mark& mark : f.drawn[2][last_body]) mark.y -= 500;
         },
     .finding = "line 61 is not in its place"},
    {.name = "ALineWithinATenthOfAPoint",
     .plant_marks =
         [](PageFixture& f) {
           for (Mark& mark : f.drawn[2][last_body]) mark.y -= 90;
         },
     .status = 0,
     .finding = ""},
    {.name = "ACharacterTheKeyLacks",
     .plant_text = [](PageFixture& f) { std::erase(f.key, "\u00e9"); },
     .finding = "drawn for no character of the key"},
    {.name = "TheFontDrawsTwoAlike",
     .plant_text = [](PageFixture& f) { f.key_font["\u03b1"] = outline_of({}, "a"); },
     .finding = "the font draws"},
    {.name = "NotPapsPostScript",
     .plant_marks = [](PageFixture& f) { f.not_paps = "%!PS-Adobe-3.0\n%%Pages: 1\n"; },
     .finding = "is not paps's drawing"},
};

class PageCheck : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageCheck, JudgesTheDrawing) {
  const PageCase& c = GetParam();
  PageFixture f;
  if (c.plant_text != nullptr) c.plant_text(f);
  f.drawn = lay_out(f.drawn_text);
  if (c.plant_marks != nullptr) c.plant_marks(f);
  TempDir dir;
  write_file(dir / "expected", text_of(f.expected));
  std::string key;
  for (const auto& character : f.key) key += character + "\n";
  write_file(dir / "key.txt", key);
  // The key drawn a character a line, on pages of the page's length.
  std::vector<MarkedPage> key_pages;
  for (std::size_t i = 0; i < f.key.size(); ++i) {
    if (i % page_lines == 0) key_pages.emplace_back();
    key_pages.back().push_back(
        {{left_margin, top_line - static_cast<long long>(i % page_lines) * line_pitch, f.key[i]}});
  }
  write_file(dir / "key.ps", paps_drawing(key_pages, f.key_font));
  write_file(dir / "drawn.ps", f.not_paps.empty() ? paps_drawing(f.drawn) : f.not_paps);
  const int status = run_sheet_check(
      dir, "pages --name Letter --width " + std::to_string(cut_width) +
               " --key key.txt --key-drawing key.ps --expected expected --drawing drawn.ps");
  expect_verdict(dir, status, c.status, c.finding);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageCheck, ::testing::ValuesIn(page_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The manual's lines as the check reads them before anything is printed.
struct ManualCase {
  const char* name;
  std::string text;
  int status;
  std::string printed;
};

void PrintTo(const ManualCase& c, std::ostream* os) { *os << c.name; }

std::string manual_text() { return text_of(manual_pages()); }

const ManualCase manual_cases[] = {
    {"WholePages", manual_text(), 0, "3 99999\n"},
    // The first line, which is empty.
    {"ALineLost", manual_text().substr(1), found_faults, "not whole pages"},
    {"NoTitleOnTheFirstPage",
     [] {
       PageTexts pages = manual_pages();
       pages[0][title] = "";
       return text_of(pages);
     }(),
     found_faults, "no title on line 3"},
    {"ATitleNumberedFromZero",
     [] {
       PageTexts pages = manual_pages();
       pages[0][title] = test_pages::title_line(0);
       return text_of(pages);
     }(),
     found_faults, "no title on line 3"},
    {"Empty", "", found_faults, "not whole pages"},
};

class ManualCheck : public ::testing::TestWithParam<ManualCase> {};

TEST_P(ManualCheck, GivesItsPagesAndFirstNumber) {
  const ManualCase& c = GetParam();
  TempDir dir;
  write_file(dir / "expected", c.text);
  EXPECT_EQ(run_sheet_check(dir, "manual expected"), c.status) << read_file(dir / ".stderr");
  const std::string printed = read_file(dir / ".stdout");
  if (c.status == 0) {
    EXPECT_EQ(printed, c.printed);
  } else {
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ManualCheck, ::testing::ValuesIn(manual_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SheetCheckShape, IsTheProgramsPage) {
  TempDir dir;
  ASSERT_EQ(run_sheet_check(dir, "shape"), 0);
  EXPECT_EQ(read_file(dir / ".stdout"), std::to_string(page_lines) + " " +
                                            std::to_string(test_pages::body_slots) + " " +
                                            std::to_string(title_line_index + 1) + "\n");
}

// The sheets of a job, as ghostscript and pdfinfo measure them.
struct Box {
  double x0, y0, x1, y1;
};
struct Size {
  double width, height;
};

// Three pages of ink, each its own box, on Letter.
struct SheetFixture {
  std::string paper = "Letter";
  std::string page_size = "612 792";
  std::vector<Box> page_ink = {
      {36.2, 108.8, 451.0, 713.9}, {35.97, 108.4, 547.5, 713.9}, {36.2, 400.0, 300.0, 713.9}};
  std::vector<Box> sheet_ink = page_ink;
  std::vector<Size> sheet_sizes = {{612, 792}, {612, 792}, {612, 792}};
  std::string flags;
};

// The printers' PPDs, as the check's three give the two papers: the first,
// whose size is the paper's, can print on the whole sheet, so that only the
// others' areas hold the ink in.
const char* const ppds[] = {
    "*ImageableArea A4/A4: \"0 0 595 842\"\n*ImageableArea Letter/US Letter: \"0 0 612 792\"\n"
    "*PaperDimension A4/A4: \"595 842\"\n*PaperDimension Letter/US Letter: \"612 792\"\n",
    "*PPD-Adobe: \"4.3\"\n*PaperDimension Letter/Letter: \"612 792\"\n"
    "*ImageableArea Letter/Letter: \"18 36 594 756\"\n*PaperDimension A4/A4: \"595 842\"\n"
    "*ImageableArea A4/A4: \"18 36 577 806\"\n",
    "*PaperDimension Letter/US Letter:\t\"612 792\"\n*ImageableArea Letter/US Letter:\t\"12 12 600 "
    "780\"\n*PaperDimension A4/A4:\t\t\t\"595 842\"\n*ImageableArea A4/A4:\t\t\t\"12 12 583 "
    "830\"\n",
};

std::string ink_measures(const std::vector<Box>& boxes) {
  std::string text = "   **** Warning: File has some garbage before %PDF- .\n";
  char line[160];
  for (const Box& box : boxes) {
    std::snprintf(line, sizeof line,
                  "%%%%BoundingBox: %d %d %d %d\n%%%%HiResBoundingBox: %f %f %f %f\n",
                  static_cast<int>(box.x0), static_cast<int>(box.y0), static_cast<int>(box.x1) + 1,
                  static_cast<int>(box.y1) + 1, box.x0, box.y0, box.x1, box.y1);
    text += line;
  }
  return text;
}

std::string pdfinfo_listing(const std::vector<Size>& sizes) {
  std::string text =
      "Title:           stdin\nPages:           " + std::to_string(sizes.size()) + "\n";
  char line[160];
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::snprintf(line, sizeof line, "Page %4zu size:  %g x %g pts\nPage %4zu rot:   0\n", i + 1,
                  sizes[i].width, sizes[i].height, i + 1);
    text += line;
  }
  return text + "File size:       82878 bytes\n";
}

struct SheetCase {
  const char* name;
  void (*plant)(SheetFixture&);
  int status;
  std::string finding;
};

void PrintTo(const SheetCase& c, std::ostream* os) { *os << c.name; }

// A4 as paps draws it, a point shorter than the paper.
void on_a4(SheetFixture& f) {
  f.paper = "A4";
  f.page_size = "595 841";
  f.sheet_sizes.assign(3, {595, 842});
}

const SheetCase sheet_cases[] = {
    {"EachPageOnItsSheet", [](SheetFixture&) {}, 0, ""},
    {"ClippedAtTheLeft", [](SheetFixture& f) { f.sheet_ink.back().x0 += 2; }, found_faults,
     "sheet 3: the ink is not where the page has it: its left edge"},
    {"ClippedAtTheBottom", [](SheetFixture& f) { f.sheet_ink.back().y0 += 2; }, found_faults,
     "sheet 3: the ink is not where the page has it: its bottom edge"},
    {"ClippedAtTheRight", [](SheetFixture& f) { f.sheet_ink.back().x1 -= 2; }, found_faults,
     "sheet 3: the ink is not where the page has it: its right edge"},
    {"ClippedAtTheTop", [](SheetFixture& f) { f.sheet_ink.back().y1 -= 2; }, found_faults,
     "sheet 3: the ink is not where the page has it: its top edge"},
    {"WithinHalfAPoint",
     [](SheetFixture& f) {
       for (Box& box : f.sheet_ink) box = {box.x0 + 0.4, box.y0 - 0.4, box.x1 + 0.4, box.y1 - 0.4};
     },
     0, ""},
    {"PagesOnEachOthersSheets", [](SheetFixture& f) { std::swap(f.sheet_ink[1], f.sheet_ink[2]); },
     found_faults, "sheet 2: the ink is not where the page has it"},
    {"APageOverTwoSheets",
     [](SheetFixture& f) {
       f.sheet_ink.push_back(f.sheet_ink.back());
       f.sheet_sizes.push_back(f.sheet_sizes.back());
     },
     found_faults, "Letter, generic-pdf: 4 sheets for 3 pages"},
    {"ASheetMissing", [](SheetFixture& f) { f.sheet_ink.pop_back(); }, found_faults,
     "2 sheets for 3 pages"},
    {"TheWrongPaper",
     [](SheetFixture& f) {
       f.sheet_sizes[1] = {595, 842};
     },
     found_faults, "sheet 2: the sheet is 595 x 842"},
    {"InkWhereAPrinterCannotPrint",
     [](SheetFixture& f) {
       f.page_ink[0].x0 = 15;
       f.sheet_ink[0].x0 = 15;
     },
     found_faults, "sheet 1: the ink leaves the printable area"},
    {"APointShortAndHalfAPointLow",
     [](SheetFixture& f) {
       on_a4(f);
       for (Box& box : f.sheet_ink) box = {box.x0, box.y0 - 0.9, box.x1, box.y1 - 0.9};
     },
     0, ""},
    {"APointShortAndLower",
     [](SheetFixture& f) {
       on_a4(f);
       for (Box& box : f.sheet_ink) box = {box.x0, box.y0 - 1.1, box.x1, box.y1 - 1.1};
     },
     found_faults, "its bottom edge"},
    {"APostScriptPrinterOnPapsPage",
     [](SheetFixture& f) {
       on_a4(f);
       f.sheet_sizes.assign(3, {595, 841});
       f.flags = "--postscript-printer";
     },
     0, ""},
    {"APostScriptPrinterOnThePaperOnly",
     [](SheetFixture& f) {
       on_a4(f);
       f.flags = "--postscript-printer";
     },
     found_faults, "sheet 1: the sheet is 595 x 842"},
    {"APostScriptPrinterAskedForTheWrongPaper",
     [](SheetFixture& f) {
       on_a4(f);
       f.page_size = "612 792";
       f.sheet_sizes.assign(3, {612, 792});
       f.flags = "--postscript-printer";
     },
     found_faults, "the page is 612 x 792, not 595 x 842"},
    {"APaperNoPPDGives", [](SheetFixture& f) { f.paper = "Legal"; }, cannot_check, ""},
};

class SheetCheck : public ::testing::TestWithParam<SheetCase> {};

TEST_P(SheetCheck, JudgesTheSheets) {
  const SheetCase& c = GetParam();
  SheetFixture f;
  c.plant(f);
  TempDir dir;
  write_file(dir / "drawn.ps", "%!PS-Adobe-3.0\n%%Title: stdin\n%%BoundingBox: 0 0 " + f.page_size +
                                   "\n%%BeginProlog\n");
  write_file(dir / "page-ink", ink_measures(f.page_ink));
  write_file(dir / "sheet-ink", ink_measures(f.sheet_ink));
  write_file(dir / "sizes", pdfinfo_listing(f.sheet_sizes));
  std::string ppd_options;
  for (std::size_t i = 0; i < std::size(ppds); ++i) {
    write_file(dir / ("printer" + std::to_string(i) + ".ppd"), ppds[i]);
    ppd_options += " --ppd printer" + std::to_string(i) + ".ppd";
  }
  const int status = run_sheet_check(
      dir,
      "sheets --name 'Letter, generic-pdf' --pages 3 --paper " + f.paper +
          " --drawing drawn.ps --page-ink page-ink --sheet-sizes sizes --sheet-ink sheet-ink " +
          f.flags + ppd_options);
  expect_verdict(dir, status, c.status, c.finding);
}

INSTANTIATE_TEST_SUITE_P(Cases, SheetCheck, ::testing::ValuesIn(sheet_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What cannot be checked is told apart from a fault found, so that a
// planted fault cannot pass for found when the check never ran.
TEST(SheetCheckArguments, ThatCannotBeCheckedSaySo) {
  TempDir dir;
  write_file(dir / "expected", manual_text());
  for (const std::string arguments :
       {"", "check", "shape extra", "manual", "manual missing",
        "pages --name x --width 80 --key missing --key-drawing missing --expected expected "
        "--drawing missing",
        "pages --name x --width 80 --expected expected", "pages --name x --name y",
        "sheets --name x --pages 3 --paper A4 --drawing missing --page-ink missing "
        "--sheet-sizes missing --sheet-ink missing --ppd missing"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(run_sheet_check(dir, arguments), cannot_check);
  }
}

}  // namespace
