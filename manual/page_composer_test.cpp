/*
 * Feeds raw text to the page composer and compares the resulting bytes, and the page number it
 * arrives at, with pages assembled from their parts by test_pages. Both compose helpers run the
 * inputs in a temporary directory and hand back a Composed, so a test sees only strings and
 * numbers. A table of cases is crossed with several input block sizes, while the layout tests
 * write their figures out, because an error shared by the composer and by the page builder would
 * otherwise go unnoticed. One further test holds the users' documents to the program's own
 * constants.
 */
#include "manual/page_composer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace manual {
namespace {

using namespace std::string_literals;
using test_files::repeat;
using test_files::TempDir;

using test_pages::body_slots;
using test_pages::numbered_lines;
using test_pages::page;
using test_pages::raw_lines;

// `next_page` is the number the page after the last one would take, so a run that starts at 1 and
// makes two pages ends with 3.
struct Composed {
  std::string doc;
  std::int64_t next_page = 0;
};

// Runs the composer over each of `raws` in turn into one output, as the
// driver does.
Composed compose(const std::vector<std::string>& raws, std::int64_t first_page = 1,
                 std::size_t block_size = textfile::default_input_block_size,
                 int lines_per_page = body_slots) {
  TempDir dir;
  // The count starts at `first_page` and is advanced in place by the call below, which is why only
  // `doc` is copied over afterwards.
  Composed result{{}, first_page};
  const test_pages::ComposedFiles composed =
      test_pages::compose_files(dir.path(), raws, block_size, lines_per_page, result.next_page);
  // `failed` is null on success and the message otherwise; it is streamed only when the check
  // fails. ASSERT_EQ cannot stand here, as it returns without a value.
  EXPECT_EQ(composed.failed, nullptr) << composed.failed;
  result.doc = composed.doc;
  return result;
}

Composed compose(const std::string& raw, std::int64_t first_page = 1,
                 std::size_t block_size = textfile::default_input_block_size) {
  // The vector is spelled out so that the overload for several inputs is chosen.
  return compose(std::vector<std::string>{raw}, first_page, block_size);
}

// `name` becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. `next_page` counts from a first page of 1.
struct PageCase {
  const char* name;
  std::string raw;
  std::string doc;
  std::int64_t next_page;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; the name alone
// keeps the long texts out of its messages.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// The bytes the text scans look at at once: a line end or form feed at the
// edge of one is where a scan goes wrong first.
constexpr std::size_t scan_chunk = 64;
// At the start of the input, 63 bytes put what follows at offset 63, the last place of the first
// chunk, and 64 bytes put it at offset 64, the first place of the second.
const std::string chunk_less_one(scan_chunk - 1, 'x');
const std::string chunk(scan_chunk, 'x');
const std::string x100000(100000, 'x');
// These strings are built at run time in order of definition, so they must stay above
// `page_cases`, which copies them.
const auto full_body = numbered_lines(body_slots);
const std::string line_after_full_body = std::to_string(body_slots + 1);

// A form feed breaks the page only as the first byte of a line, and the rest of that line is
// dropped. A break adds no empty page after a full page or at the end of the input, but two in a
// row do. Ctrl-Z ends the input, and CRs are dropped. The literals are split after \x1A because a
// hex escape would take the B or C that follows as another digit, and those with a NUL need the s
// suffix to keep their full length.
const PageCase page_cases[] = {
    {"EmptyInput", "", "", 1},
    {"CtrlZFirst", "\032text\r\n", "", 1},
    {"OnlyCrs", "\r\r\r", "", 1},
    {"OneLine", "A\r\n", page(1, {"A"}), 2},
    {"CrLfAndBareLfAlike", "A\r\nB\nC\r\n", page(1, {"A", "B", "C"}), 2},
    {"FullPage", raw_lines(full_body, "\r\n"), page(1, full_body), 2},
    {"OneLineMoreThanAPage", raw_lines(numbered_lines(body_slots + 1)),
     page(1, full_body) + page(2, {line_after_full_body}), 3},
    {"BreakInFirstSlot", "\f\r\nA\r\n", page(1, {}) + page(2, {"A"}), 3},
    {"BreakInFourthSlot", "1\n2\n3\n\fnot printed\nB\n", page(1, {"1", "2", "3"}) + page(2, {"B"}),
     3},
    {"BreakRightAfterFullPage", raw_lines(full_body) + "\f\nB\n",
     page(1, full_body) + page(2, {"B"}), 3},
    {"TwoBreaksInARow", "A\n\f\n\f\nB\n", page(1, {"A"}) + page(2, {}) + page(3, {"B"}), 4},
    {"BreakAsLastLine", "A\r\n\f\r\n", page(1, {"A"}), 2},
    {"BreakAsLastLineWithoutLf", "A\r\n\f", page(1, {"A"}), 2},
    {"FormFeedInsideLine", "a\fb\n", page(1, {"a\fb"}), 2},
    {"LfThatEndsAScanChunk", chunk_less_one + "\nnext\n", page(1, {chunk_less_one, "next"}), 2},
    {"LfThatBeginsAScanChunk", chunk + "\nnext\n", page(1, {chunk, "next"}), 2},
    {"CrLfAcrossTwoScanChunks", chunk_less_one + "\r\nnext\r\n", page(1, {chunk_less_one, "next"}),
     2},
    {"LineOf100000", x100000 + "\r\nnext\r\n", page(1, {x100000, "next"}), 2},
    {"LongBreakLineDiscardedWhole", "A\n\f" + x100000 + "\nB\n", page(1, {"A"}) + page(2, {"B"}),
     3},
    {"FormFeedThatBeginsAScanChunkInsideALineIsText", chunk + "\fyy\n", page(1, {chunk + "\fyy"}),
     2},
    {"Nul", "a\0b\r\n\0\r\n"s, page(1, {"a\0b"s, "\0"s}), 2},
    {"FinalLineWithoutLf", "A\nB", page(1, {"A", "B"}), 2},
    {"LongFinalLineWithoutLf", "A\n" + x100000, page(1, {"A", x100000}), 2},
    {"CtrlZWithTextAfter",
     "A\r\n\x1A"
     "B\r\n\f\r\nC\r\n",
     page(1, {"A"}), 2},
    {"CtrlZCutsALine",
     "A\r\nB\x1A"
     "C\r\n",
     page(1, {"A", "B"}), 2},
    {"CrOnlyLineEnds", "one\rtwo\r", page(1, {"onetwo"}), 2},
};

class ComposePages : public ::testing::TestWithParam<std::tuple<PageCase, std::size_t>> {};

TEST_P(ComposePages, LaysOutPages) {
  const auto& [c, block_size] = GetParam();
  const Composed composed = compose(c.raw, 1, block_size);
  EXPECT_EQ(composed.doc, c.doc);
  EXPECT_EQ(composed.next_page, c.next_page);
}

// Small blocks cut lines, CR LF pairs and page-break lines at every place.
INSTANTIATE_TEST_SUITE_P(Cases, ComposePages,
                         ::testing::Combine(::testing::ValuesIn(page_cases),
                                            ::testing::Values(2, 3, 7, 512,
                                                              textfile::default_input_block_size)),
                         [](const auto& info) {
                           // Gives names such as EmptyInput_Block2. The size must be in the name,
                           // as each case runs once for each block size and test names may not
                           // repeat.
                           return std::string(std::get<0>(info.param).name) + "_Block" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Gives the lines without their CR LF, an empty line as an empty string: "\r\n\r\nA\r\n" gives "",
// "" and "A". Text left after the last CR LF fails the test but is not among the lines.
std::vector<std::string> disk_lines(const std::string& doc) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = doc.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(doc.substr(start, end - start));
  }
  EXPECT_EQ(start, doc.size()) << "text after the last CR LF";
  return lines;
}

// The page tests' shape against the manual's printed layout, written out:
// 66 lines a page, 56 of them text, the title on the third, the number in
// column 78. Every other test takes the shape from test_pages.
TEST(PageLayoutTest, FullPageHoldsItsLinesTheTitleAndEmptyLinesAlone) {
  // The sum is 168 + 18 + 80 = 266 bytes. The empty lines are two above the title, two below it
  // and five at the foot.
  const Composed composed = compose(repeat("a\r\n", 56));
  // 56 lines of "a", 9 empty lines, and the title of 78 columns.
  EXPECT_EQ(composed.doc.size(), 56U * 3 + 9 * 2 + 80);
  EXPECT_EQ(composed.next_page, 2);
  // The check above would also pass if a page held more than 56 lines; the 57th line must open a
  // second page.
  EXPECT_EQ(compose(repeat("a\r\n", 57)).next_page, 3) << "a page holds more than 56 lines";
}

TEST(PageLayoutTest, TitleLineHoldsTitleLabelAndNumberInFixedColumns) {
  // The number starts after 14 + 57 + 6 = 77 characters and grows to the right, so each further
  // digit lengthens the line by one.
  for (const auto& [number, length] : {std::pair{1, 78}, std::pair{10, 79}, std::pair{100, 80}}) {
    const auto lines = disk_lines(compose("A\n", number).doc);
    ASSERT_EQ(lines.size(), 66U);
    const std::string& title = lines[2];
    EXPECT_EQ(title.size(), static_cast<std::size_t>(length));
    EXPECT_EQ(title.substr(0, 14), "VOQ KZF Manual");
    EXPECT_EQ(title.substr(14, 57), std::string(57, ' '));
    EXPECT_EQ(title.substr(71, 6), " Page ");
    EXPECT_EQ(title.substr(77), std::to_string(number));
  }
}

TEST(PageLayoutTest, EveryPageTakes66Lines) {
  // Makes seven pages: "a"; then 201 lines over four pages, as 3 * 56 = 168 leaves 33; an empty
  // page between the two breaks; and the last two lines.
  const std::string raw =
      "a\n\f\n" + x100000 + "\n" + raw_lines(numbered_lines(200)) + "\f\n\f\nb\r\nlast without lf";
  const Composed composed = compose(raw);
  const auto lines = disk_lines(composed.doc);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(66 * (composed.next_page - 1)));
  for (std::size_t i = 2; i < lines.size(); i += 66) {
    EXPECT_EQ(lines[i].substr(0, 14), "VOQ KZF Manual") << "line " << i;
  }
}

// A document's text with every run of white space, line ends included,
// taken as one space.
std::string flat_text(const char* document) {
  const std::string text = test_files::read_file(std::string(KZFMANUAL_SOURCE_DIR "/") + document);
  std::string flat;
  for (const char c : text) {
    // Lets a phrase match where a document wraps or indents it: "exactly 66", a line end and
    // "lines" read as "exactly 66 lines".
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!space) {
      flat += c;
    } else if (flat.empty() || flat.back() != ' ') {
      flat += ' ';
    }
  }
  return flat;
}

// The two figures of each "(N + A) / B" or "(NR + A) / B" in `text`, the
// documents' way to find the page that holds line N.
std::vector<std::pair<std::string, std::string>> page_finders(const std::string& text) {
  const auto digits_at = [&](std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return text.substr(at, end - at);
  };
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string start : {"(N + ", "(NR + "}) {
    for (std::size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + 1)) {
      // For "(N + 65) / 66" this takes "65", checks that ") / " follows, then takes "66". A
      // missing divisor is kept as an empty string, so that the caller's comparison fails on it.
      const std::string added = digits_at(at + start.size());
      const std::size_t divided_at = at + start.size() + added.size();
      if (added.empty() || text.compare(divided_at, 4, ") / ") != 0) continue;
      found.emplace_back(added, digits_at(divided_at + 4));
    }
  }
  return found;
}

// The users' documents state the page as the program makes it: its lines,
// its body and the title's number column, and the page that holds line N,
// (N + lines - 1) / lines, wherever they give it. A change to the page
// fails here until each document follows.
TEST(PageLayoutTest, DocumentsStateItAsTheProgramMakesIt) {
  const std::string lines = std::to_string(page_lines);
  // Columns count from 1: after 77 characters the number stands in column 78.
  const std::string column = std::to_string(title_and_label.size() + 1);
  const std::string body = std::to_string(full_page_body_lines);
  const struct {
    const char* document;
    std::vector<std::string> says;
  } documents[] = {
      {"README.md", {"exactly " + lines + " lines", "column " + column, body + " lines of text"}},
      {"doc/kzfmanual.1",
       {"exactly " + lines + " lines", "starts in column " + column,
        "the body: " + body + " slots"}},
      {"doc/kzfman-dos.txt",
       {"exactly " + lines + " lines", "in column " + column, body + " lines of text"}},
      {"doc/README-windows.txt", {"exactly " + lines + " lines"}},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.document);
    const std::string text = flat_text(d.document);
    for (const std::string& words : d.says) {
      EXPECT_NE(text.find(words), std::string::npos) << "does not say \"" << words << "\"";
    }
    for (const auto& [added, divided] : page_finders(text)) {
      EXPECT_EQ(added, std::to_string(page_lines - 1)) << "(N + " << added << ") / " << divided;
      EXPECT_EQ(divided, lines) << "(N + " << added << ") / " << divided;
    }
  }
}

TEST(PageNumberTest, RunsOnAcrossInputs) {
  // 56 * 6 + 1 = 337 lines fill six pages and put one line on the seventh. The empty input takes
  // no number, and "B" opens page 8 rather than joining page 7.
  const std::string seven_pages = raw_lines(numbered_lines(body_slots * 6 + 1));
  const Composed composed = compose(std::vector<std::string>{seven_pages, "", "B\n"});
  EXPECT_EQ(composed.next_page, 9);
  ASSERT_GE(composed.doc.size(), page(8, {"B"}).size());
  EXPECT_TRUE(composed.doc.ends_with(page(8, {"B"})));
}

// Each start crosses a limit between its two pages: four digits to five, then the largest signed
// 16-bit and the largest unsigned 32-bit number.
TEST(PageNumberTest, NeitherOverflowsNorWraps) {
  const std::string two_pages = raw_lines(numbered_lines(body_slots + 1));
  EXPECT_EQ(compose(two_pages, 9999).doc,
            page(9999, full_body) + page(10000, {line_after_full_body}));
  EXPECT_EQ(compose(two_pages, 32767).doc,
            page(32767, full_body) + page(32768, {line_after_full_body}));
  const Composed beyond = compose(two_pages, 4294967295);
  EXPECT_EQ(beyond.doc, page(4294967295, full_body) + page(4294967296, {line_after_full_body}));
  EXPECT_EQ(beyond.next_page, 4294967297);
}

TEST(LinesPerPageTest, SetsTheBodyLength) {
  // With three slots, "4" runs over to page 2, the break leaves that page's other two slots empty,
  // and "5" opens page 3.
  const Composed composed = compose(std::vector<std::string>{"1\n2\n3\n4\n\f\n5\n"}, 1,
                                    textfile::default_input_block_size, 3);
  EXPECT_EQ(composed.doc, page(1, {"1", "2", "3"}, 3) + page(2, {"4"}, 3) + page(3, {"5"}, 3));
}

}  // namespace
}  // namespace manual
