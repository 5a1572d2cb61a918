#include "scans/text_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/plain_chunk_scan.h"

namespace textfile {
namespace {

// The rules, one byte at a time.
LineScan reference_scan(std::string_view text, int count, char mark) {
  LineScan found;
  std::size_t line = 0;
  while (found.lines < count && line < text.size() && text[line] != mark) {
    const std::size_t lf = text.find('\n', line);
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
    const bool cr_before = i > 0 && text[i - 1] == '\r';
    const bool lf_after = i + 1 < text.size() && text[i + 1] == '\n';
    if (text[i] == '\x1a' || (cr && !lf_after) || (text[i] == '\n' && !cr_before)) return false;
  }
  return true;
}

std::string reference_expansion(std::string_view text) {
  std::string expanded;
  for (const char c : text)
    expanded += c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
  return expanded;
}

// Expands `text` with `variant` from memory that holds the text alone, into
// memory of exactly the room promised, so that a sanitizer build sees any
// byte read or written past either.
std::string expanded_by(const ScanVariant& variant, std::string_view text) {
  const std::vector<char> in(text.begin(), text.end());
  std::vector<char> out(2 * text.size());
  const std::size_t size = variant.expand_line_feeds({in.data(), in.size()}, out.data());
  EXPECT_LE(size, out.size());
  return {out.data(), std::min(size, out.size())};
}

// Drops the CRs of `text` with `variant`, in memory that holds the text
// alone; what is left, and "^Z" after it when a Ctrl-Z cut it.
std::string without_crs_by(const ScanVariant& variant, std::string_view text) {
  std::vector<char> bytes(text.begin(), text.end());
  const KeptText kept = variant.remove_carriage_returns(bytes.data(), bytes.size());
  EXPECT_LE(kept.size, bytes.size());
  return std::string(bytes.data(), std::min(kept.size, bytes.size())) + (kept.cut ? "^Z" : "");
}

std::string reference_without_crs(std::string text) {
  const std::size_t mark = text.find('\x1a');
  if (mark != std::string::npos) text.resize(mark);
  std::erase(text, '\r');
  return mark != std::string::npos ? text + "^Z" : text;
}

// The builds the program ships, and the plain chunk loops, which ship with
// none of them but share the vector builds' loops.
std::vector<ScanVariant> every_variant() {
  std::vector<ScanVariant> variants{plain_chunk_scan};
  for (const ScanVariant& variant : scan_variants()) variants.push_back(variant);
  return variants;
}

// Text that is mostly clean CR LF lines, with LF, CR, FF, Ctrl-Z and NUL
// bytes sprinkled in, so that every kind of byte lands on every place of a
// 64-byte chunk.
std::string random_text(std::mt19937_64& random, std::size_t size) {
  static constexpr char rare[] = {'\n', '\r', '\f', '\x1a', '\0'};
  std::string text;
  while (text.size() < size) {
    const auto roll = random() % 100;
    if (roll < 6) {
      text += "\r\n";
    } else if (roll < 9) {
      text += "\r\n\f";
    } else if (roll < 11) {
      text += rare[random() % sizeof rare];
    } else {
      text += static_cast<char>('a' + random() % 26);
    }
  }
  text.resize(size);
  return text;
}

TEST(TextScanTest, EveryVariantMatchesTheRules) {
  std::mt19937_64 random(20261222);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t size = round % 10 == 0 ? random() % 2000 : random() % 300;
    const std::string text = random_text(random, size);
    const int count = static_cast<int>(random() % 70);
    const LineScan expected = reference_scan(text, count, '\f');
    const bool disk_form = reference_disk_form(text);
    for (const ScanVariant& variant : every_variant()) {
      SCOPED_TRACE(variant.name);
      const LineScan found = variant.scan_lines(text, count, '\f');
      ASSERT_EQ(found.size, expected.size) << "round " << round << " count " << count;
      ASSERT_EQ(found.lines, expected.lines) << "round " << round;
      ASSERT_EQ(variant.is_disk_form(text), disk_form) << "round " << round;
      ASSERT_EQ(expanded_by(variant, text), reference_expansion(text)) << "round " << round;
      ASSERT_EQ(without_crs_by(variant, text), reference_without_crs(text)) << "round " << round;
    }
  }
}

TEST(TextScanTest, CasesAtChunkEdges) {
  const std::string x63(63, 'x');
  struct Case {
    std::string text;
    int count;
  };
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
      EXPECT_EQ(found.size, expected.size);
      EXPECT_EQ(found.lines, expected.lines);
      EXPECT_EQ(variant.is_disk_form(c.text), reference_disk_form(c.text));
    }
  }
}

// Where the line ends fall against the chunks, the 16 and 8 bytes that the
// shuffle build takes at a time, the 32 of the expand build, and the end of
// the text: none at all,
// every byte, the first or last byte of a chunk or group, runs of them
// across an edge, and each of those in the last bytes, which go line by
// line.
TEST(TextScanTest, LineFeedsExpandWhereverTheyFall) {
  std::vector<std::string> texts = {"", "\n", "a", std::string(300, '\n'), std::string(300, 'x')};
  for (const std::size_t size :
       {15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 191, 192, 193, 256, 320}) {
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{15}, std::size_t{31},
          std::size_t{32}, std::size_t{63}, std::size_t{64}, size - 65, size - 64, size - 33,
          size - 32, size - 17, size - 16, size - 9, size - 1}) {
      if (at >= size) continue;
      std::string text(size, 'x');
      text[at] = '\n';
      texts.push_back(text);
      for (std::size_t i = at; i < std::min(size, at + 3); ++i) text[i] = '\n';
      texts.push_back(text);
    }
  }
  for (const std::string& text : texts) {
    for (const ScanVariant& variant : every_variant()) {
      SCOPED_TRACE(std::string(variant.name) + " on " + std::to_string(text.size()) + " bytes");
      EXPECT_EQ(expanded_by(variant, text), reference_expansion(text));
    }
  }
}

// Letters, with a run of `run` CRs from `at` on.
std::string text_with_cr_run(std::size_t size, std::size_t at, std::size_t run) {
  std::string text(size, 'x');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  for (std::size_t i = at; i < std::min(size, at + run); ++i) text[i] = '\r';
  return text;
}

// Runs of CRs that fill chunks, end them, begin them and cross from one to
// the next; CRs alone; a CR as the first or last byte; and each of those
// with a Ctrl-Z before, inside or after the run, which ends the text there.
TEST(TextScanTest, CarriageReturnsGoWhereverTheyFall) {
  std::vector<std::string> texts = {"", "\r", "\r\r", "a\r", "\ra", std::string(300, '\r')};
  for (const std::size_t size : {63, 64, 65, 128, 129, 200}) {
    for (const std::size_t at : {0, 1, 62, 63, 64, 65, 127, 128}) {
      for (const std::size_t run : {1, 2, 63, 64, 65, 130}) {
        if (at >= size) continue;
        const std::string text = text_with_cr_run(size, at, run);
        texts.push_back(text);
        for (const std::size_t mark : {std::size_t{0}, at / 2, at + run / 2, at + run, size - 1}) {
          texts.push_back(text);
          texts.back()[std::min(mark, size - 1)] = '\x1a';
        }
      }
    }
  }
  for (const std::string& text : texts) {
    for (const ScanVariant& variant : every_variant()) {
      SCOPED_TRACE(std::string(variant.name) + " on " + std::to_string(text.size()) + " bytes");
      EXPECT_EQ(without_crs_by(variant, text), reference_without_crs(text));
    }
  }
}

// Every processor feature that some vector build needs.
constexpr ProcessorFeatures every_feature{.avx2 = true,
                                          .popcnt = true,
                                          .bmi2 = true,
                                          .avx512f = true,
                                          .avx512bw = true,
                                          .avx512vbmi2 = true};

ProcessorFeatures every_feature_but(bool ProcessorFeatures::*missing) {
  ProcessorFeatures features = every_feature;
  features.*missing = false;
  return features;
}

// The build chosen for processors of every kind: each vector build only
// where the processor has every feature it is compiled for. A processor
// without one of them would die of an illegal instruction in the first scan.
TEST(ScanChoiceTest, EachBuildIsChosenOnlyWhereTheProcessorRunsIt) {
  // Where this program has no build that needs any feature, the plainest
  // vector build, or the search, is chosen on every processor.
  const char* const plain = scan_variants_for({}).all().back().name;
#if defined(KZF_HAVE_AVX512_SCAN)
  const char* const avx2 = "avx2";
  const char* const avx512 = "avx512";
#else
  const char* const avx2 = plain;
  const char* const avx512 = plain;
#endif
  const struct {
    const char* name;
    ProcessorFeatures features;
    const char* chosen;
  } cases[] = {
      {"no features, as any x86-64 before AVX2", {}, plain},
      {"AVX2 and POPCNT, as Haswell", {.avx2 = true, .popcnt = true, .bmi2 = true}, avx2},
      {"AVX2 without POPCNT", {.avx2 = true}, plain},
      {"POPCNT without AVX2", {.popcnt = true}, plain},
      {"every feature, as Ice Lake or Zen 4", every_feature, avx512},
      {"AVX-512 without VBMI2, as Skylake-SP and Cascade Lake",
       every_feature_but(&ProcessorFeatures::avx512vbmi2), avx2},
      {"AVX-512 without BW, as Knights Landing", every_feature_but(&ProcessorFeatures::avx512bw),
       avx2},
      {"AVX-512 without its foundation", every_feature_but(&ProcessorFeatures::avx512f), avx2},
      {"AVX-512 without BMI2", every_feature_but(&ProcessorFeatures::bmi2), avx2},
      {"AVX-512 without POPCNT", every_feature_but(&ProcessorFeatures::popcnt), plain},
      {"AVX-512 without AVX2", every_feature_but(&ProcessorFeatures::avx2), plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanVariantList chosen = scan_variants_for(c.features);
    ASSERT_GT(chosen.count, 0U);
    EXPECT_STREQ(chosen.all().front().name, "search");
    EXPECT_STREQ(chosen.all().back().name, c.chosen);
  }
}

// The scans the streams call are the best build this processor runs.
TEST(ScanChoiceTest, TheScansUseTheBestBuildThisProcessorRuns) {
  EXPECT_STREQ(chosen_scan().name, scan_variants().back().name);
  EXPECT_EQ(chosen_scan().is_disk_form, scan_variants().back().is_disk_form);
}

// The features the program reads from the processor are the ones the
// system lists for it.
TEST(ScanChoiceTest, FeaturesAreTheOnesTheSystemLists) {
#if defined(__linux__) && (defined(KZF_HAVE_AVX2_SCAN) || defined(KZF_HAVE_AVX512_SCAN))
#if defined(KZFMANUAL_EMULATOR)
  // The emulated processor is not the one /proc/cpuinfo lists; the one
  // without AVX that the tests may ask for runs the SSE2 build.
  const char* cpu = std::getenv("QEMU_CPU");
  if (cpu == nullptr || std::string(cpu) != "Nehalem") GTEST_SKIP() << "an emulated processor";
  EXPECT_FALSE(processor_features().avx2);
  EXPECT_STREQ(scan_variants().back().name, "sse2");
  return;
#endif
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.rfind("flags", 0) != 0) GTEST_SKIP() << "/proc/cpuinfo lists no flags";
  std::istringstream words(line.substr(line.find(':') + 1));
  std::vector<std::string> flags;
  for (std::string flag; words >> flag;) flags.push_back(flag);
  const auto listed = [&](const char* flag) { return std::ranges::count(flags, flag) > 0; };
  const ProcessorFeatures features = processor_features();
  EXPECT_EQ(features.avx2, listed("avx2"));
  EXPECT_EQ(features.popcnt, listed("popcnt"));
  EXPECT_EQ(features.bmi2, listed("bmi2"));
  EXPECT_EQ(features.avx512f, listed("avx512f"));
  EXPECT_EQ(features.avx512bw, listed("avx512bw"));
  EXPECT_EQ(features.avx512vbmi2, listed("avx512_vbmi2"));
  const ScanVariantList chosen = scan_variants_for(features);
  EXPECT_STREQ(scan_variants().back().name, chosen.all().back().name);
#else
  GTEST_SKIP() << "no build of this program needs a processor feature";
#endif
}

}  // namespace
}  // namespace textfile
