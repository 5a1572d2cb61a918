/*
 * Runs one_begins_the_other over pairs of in-memory strings, each served in pieces by a
 * TextReader, and compares the answer with the one each row of a table expects. The rows cover
 * equal, shorter, differing, empty and blank-line texts, lengths on both sides of the 4096-byte
 * piece, and a failed read.
 */
#include "platform/same_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace textfile {
namespace {

// Reads `text` from its start as read_piece does: whole pieces, fewer bytes
// only at the end; or fails at once when `fails`.
struct TextReader {
  // Not owned: the string must outlive the reader.
  const std::string* text;
  bool fails = false;
  std::size_t at = 0;

  long long operator()(char* data, std::size_t size) {
    if (fails) return -1;
    // `at` grows only by what was copied, so it never passes the size and the subtraction cannot
    // wrap; at the end the count is 0.
    const std::size_t count = std::min(size, text->size() - at);
    text->copy(data, count, at);
    at += count;
    return static_cast<long long>(count);
  }
};

TEST(SameStartTest, OneFileBeginsAsAllOfTheOther) {
  // 5004 bytes: the first read gives 4096 and the second 908, so "tail" is compared only in the
  // second round.
  const std::string long_text = std::string(5000, 'x') + "tail";
  const struct {
    const char* name;
    std::string one;
    std::string other;
    // Makes only the second reader fail; its row has differing bytes, so a yes there can come only
    // from the failure.
    bool other_fails;
    bool taken_for_one;
  } cases[] = {
      {"the same bytes", "A\r\n", "A\r\n", false, true},
      {"the one a stale start of the other", "A\r\n", "A\r\nC\r\n", false, true},
      {"the other a stale start of the one", "A\r\nC\r\n", "A\r\n", false, true},
      {"different bytes", "A\r\n", "B\r\n", false, false},
      {"both empty", "", "", false, false},
      {"one empty", "", "A\r\n", false, false},
      {"blank lines alone, as a manual begins", "\r\n", "\r\n\r\nVOQ KZF Manual", false, false},
      {"the same past the first piece", long_text, long_text, false, true},
      {"different past the first piece", long_text, std::string(5000, 'x') + "other", false, false},
      {"a start that ends past the first piece", std::string(4500, 'x'), long_text, false, true},
      {"the same whole pieces", std::string(8192, 'x'), std::string(8192, 'x'), false, true},
      {"different only in the last byte", "A\r\nB", "A\r\nC", false, false},
      {"different only in the last byte of a piece", std::string(4095, 'x') + "a",
       std::string(4095, 'x') + "b", false, false},
      {"a failed read", "A\r\n", "B\r\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh readers for each row, since a reader keeps its position.
    EXPECT_EQ(one_begins_the_other(TextReader{&c.one}, TextReader{&c.other, c.other_fails}),
              c.taken_for_one);
  }
}

}  // namespace
}  // namespace textfile
