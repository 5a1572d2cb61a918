/*
 * Checks the scan variants against slow reference versions of the same rules. Each text, random or
 * hand-picked, goes through the references once and then through the variants from
 * every_variant(), which must give the same size, line count and disk-form answer. A variant added
 * to scan_variants() is therefore tested without changes here.
 */
#include "textfile/text_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/portable_scan.h"

namespace textfile {
namespace {

// The rules, one byte at a time.
LineScan reference_scan(std::string_view text, int count, char mark) {
  LineScan found;
  std::size_t line = 0;
  while (found.lines < count && line < text.size() && text[line] != mark) {
    const std::size_t lf = text.find('\n', line);
    // An unfinished last line leaves `line` at its start, so "a\nbc" gives size 2 and one line.
    if (lf == std::string_view::npos) break;
    line = lf + 1;
    ++found.lines;
  }
  found.size = line;
  return found;
}

bool reference_disk_form(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool cr = text[i] == '\r';
    // The bounds checks make an LF at the very start and a CR at the very end count as unpaired.
    const bool cr_before = i > 0 && text[i - 1] == '\r';
    const bool lf_after = i + 1 < text.size() && text[i + 1] == '\n';
    if (text[i] == '\x1a' || (cr && !lf_after) || (text[i] == '\n' && !cr_before)) return false;
  }
  return true;
}

// The builds the program ships, and the plain chunk loops, which ship with
// none of them but share the vector builds' loops.
std::vector<ScanVariant> every_variant() {
  std::vector<ScanVariant> variants{portable_scan};
  for (const ScanVariant& variant : scan_variants()) variants.push_back(variant);
  return variants;
}

// Text that is mostly clean CR LF lines, with LF, CR, FF, Ctrl-Z and NUL
// bytes sprinkled in, so that every kind of byte lands on every place of a
// 64-byte chunk.
std::string random_text(std::mt19937_64& random, std::size_t size) {
  // A char array without a terminator, so sizeof gives exactly the five choices.
  static constexpr char rare[] = {'\n', '\r', '\f', '\x1a', '\0'};
  std::string text;
  while (text.size() < size) {
    const auto roll = random() % 100;
    if (roll < 6) {
      text += "\r\n";
    } else if (roll < 9) {
      // Puts the mark at the start of a line, where scan_lines must stop; a stray one from `rare`
      // mostly falls inside a line and must not stop it.
      text += "\r\n\f";
    } else if (roll < 11) {
      text += rare[random() % sizeof rare];
    } else {
      text += static_cast<char>('a' + random() % 26);
    }
  }
  // The last piece may overshoot, and cutting it can leave a lone CR at the end.
  text.resize(size);
  return text;
}

TEST(TextScanTest, EveryVariantMatchesTheRules) {
  // The fixed seed gives the same texts on each run, so a reported round can be repeated.
  std::mt19937_64 random(20261222);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t size = round % 10 == 0 ? random() % 2000 : random() % 300;
    const std::string text = random_text(random, size);
    // Counts run from 0 to 69, past the 64 line feeds that one chunk can hold.
    const int count = static_cast<int>(random() % 70);
    const LineScan expected = reference_scan(text, count, '\f');
    const bool disk_form = reference_disk_form(text);
    for (const ScanVariant& variant : every_variant()) {
      SCOPED_TRACE(variant.name);
      const LineScan found = variant.scan_lines(text, count, '\f');
      ASSERT_EQ(found.size, expected.size) << "round " << round << " count " << count;
      ASSERT_EQ(found.lines, expected.lines) << "round " << round;
      ASSERT_EQ(variant.is_disk_form(text), disk_form) << "round " << round;
    }
  }
}

TEST(TextScanTest, CasesAtChunkEdges) {
  const std::string x63(63, 'x');
  struct Case {
    std::string text;
    int count;
  };
  // With 63 x's in front, the next byte is the last of the first chunk, so "\r\n" there is split
  // across two chunks. Of 130 line feeds, a count of 129 ends one byte into the third chunk.
  const Case cases[] = {
      {"", 5},
      {"\f\n", 5},
      {x63 + "\n", 1},
      {x63 + "\n\f\n", 5},
      {x63 + "\na\n" + x63 + "\n", 2},
      {x63 + "a\n", 5},
      {std::string(64, '\n'), 64},
      {std::string(130, '\n'), 129},
      {x63 + "\r\n", 5},
      {x63 + "\r", 5},
      {x63 + "\x1a", 5},
      {"\r\n" + x63 + "\r\r\n", 5},
      {std::string(200, 'x'), 5},
  };
  for (const Case& c : cases) {
    const LineScan expected = reference_scan(c.text, c.count, '\f');
    for (const ScanVariant& variant : every_variant()) {
      SCOPED_TRACE(std::string(variant.name) + " on " + std::to_string(c.text.size()) + " bytes");
      const LineScan found = variant.scan_lines(c.text, c.count, '\f');
      // EXPECT rather than ASSERT, so one mismatch does not hide those of later cases or variants.
      EXPECT_EQ(found.size, expected.size);
      EXPECT_EQ(found.lines, expected.lines);
      EXPECT_EQ(variant.is_disk_form(c.text), reference_disk_form(c.text));
    }
  }
}

}  // namespace
}  // namespace textfile
