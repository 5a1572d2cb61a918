// Holds the real streams and page composer against a small model of the
// rules, on many generated inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "manual/page_composer.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace manual {
namespace {

using test_files::TempDir;

// A letter, and now and then a CR, FF, NUL or, more rarely, a Ctrl-Z.
char random_char(std::mt19937_64& random) {
  switch (random() % 400) {
    case 0:
      return '\r';
    case 1:
      return '\f';
    case 2:
      return '\0';
    case 3:
      if (random() % 20 == 0) return '\x1a';
      break;
    default:
      break;
  }
  return static_cast<char>('a' + random() % 26);
}

// Lines of every length around the 64-byte scan chunk and the block sizes
// the test reads with, and twice those, with CR, LF, FF, Ctrl-Z and NUL in
// them and between them.
std::string random_raw(std::mt19937_64& random) {
  static constexpr std::size_t lengths[] = {0,   1,   2,   62,  63,  64,  65,   127,  128,
                                            129, 507, 508, 509, 510, 511, 1021, 1022, 3000};
  static constexpr const char* line_ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r\r\n", "\r"};
  std::string raw;
  const int lines = static_cast<int>(random() % 150);
  for (int i = 0; i < lines; ++i) {
    const auto shape = random() % 100;
    if (shape < 8) raw += '\f';
    const std::size_t length = shape < 20 ? lengths[random() % std::size(lengths)] : random() % 60;
    for (std::size_t j = 0; j < length; ++j) raw += random_char(random);
    raw += line_ends[random() % std::size(line_ends)];
  }
  if (random() % 4 == 0) raw += "tail without a line end";
  return raw;
}

TEST(DifferentialTest, StreamsAndComposerMatchTheModel) {
  static constexpr std::size_t block_sizes[] = {2,   3,   5,   7,   13,  63,   64,   65,
                                                127, 128, 509, 510, 511, 4096, 65536};
  std::mt19937_64 random(1026);
  TempDir dir;
  for (int round = 0; round < 2000; ++round) {
    const std::string raws[] = {random_raw(random), random_raw(random)};
    const std::size_t block_size = block_sizes[random() % std::size(block_sizes)];
    const int lines_per_page =
        random() % 3 == 0 ? 1 + static_cast<int>(random() % 5) : test_pages::body_slots;

    std::int64_t model_page = 1;
    std::string expected;
    for (const std::string& raw : raws) {
      expected += test_pages::model_pages(test_pages::model_lines(raw), lines_per_page, model_page);
    }

    std::int64_t page = 1;
    const test_pages::ComposedFiles composed =
        test_pages::compose_files(dir.path(), raws, block_size, lines_per_page, page);
    ASSERT_EQ(composed.failed, nullptr) << composed.failed;
    ASSERT_EQ(page, model_page) << "round " << round;
    ASSERT_EQ(composed.doc, expected) << "round " << round << ", block size " << block_size << ", "
                                      << lines_per_page << " lines a page";
  }
}

}  // namespace
}  // namespace manual
