// Scans of buffered text, and a copy that gives its line ends their disk
// form, that look at many bytes at a time.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace textfile {

struct LineScan {
  std::size_t size = 0;  // bytes of the whole lines found, LFs included
  int lines = 0;
};

// Finds up to `count` whole lines at the start of `text`, which begins at
// the start of a line. Stops before a line whose first character is `mark`,
// and before a last line that has no LF within `text`.
LineScan scan_lines(std::string_view text, int count, char mark);

// Whether `text` can be written out unchanged as DOS text: no Ctrl-Z in it,
// every CR directly followed by an LF, and every LF directly preceded by a
// CR. Empty text qualifies.
bool is_disk_form(std::string_view text);

// Copies `text` to `out` with each LF as CR LF, the form of a line end on
// disk, and gives the number of bytes put at `out`, which has room for
// twice `text.size()`.
std::size_t expand_line_feeds(std::string_view text, char* out);

// What is left of some text once its CRs are dropped and it is cut at its
// first Ctrl-Z.
struct KeptText {
  std::size_t size = 0;
  bool cut = false;  // a Ctrl-Z was met
};

// Drops every CR from `text`, `size` bytes, in place, as far as its first
// Ctrl-Z, where the text ends: both are found in one pass.
KeptText remove_carriage_returns(char* text, std::size_t size);

// One build of the scans above for one instruction set. The functions above
// use the last of `scan_variants()`; the tests hold them all against each
// other.
struct ScanVariant {
  const char* name;
  LineScan (*scan_lines)(std::string_view text, int count, char mark);
  bool (*is_disk_form)(std::string_view text);
  std::size_t (*expand_line_feeds)(std::string_view text, char* out);
  KeptText (*remove_carriage_returns)(char* text, std::size_t size);
};

// What a processor offers that the vector builds of x86-64 need, the
// operating system's support for their registers included: a build that
// uses one of these on a processor without it dies of an illegal
// instruction.
struct ProcessorFeatures {
  bool avx2 = false;
  bool popcnt = false;
  bool bmi2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vbmi2 = false;
};

// What this processor offers, as it tells; nothing where no build of this
// program needs any of it.
ProcessorFeatures processor_features();

// How many builds of the scans this program has: the search, and each vector
// build compiled in.
inline constexpr std::size_t scan_builds = 1
#if defined(KZF_HAVE_SSE2_SCAN)
                                           + 1
#endif
#if defined(KZF_HAVE_NEON_SCAN)
                                           + 1
#endif
#if defined(KZF_HAVE_AVX2_SCAN)
                                           + 1
#endif
#if defined(KZF_HAVE_AVX512_SCAN)
                                           + 1
#endif
    ;

// Some builds of the scans, held in place, so that finding them allocates
// nothing. It has room for every build there is, each added once.
struct ScanVariantList {
  std::array<ScanVariant, scan_builds> variants{};
  std::size_t count = 0;
  void add(const ScanVariant& variant) {
    if (count < variants.size()) variants[count++] = variant;
  }
  [[nodiscard]] std::span<const ScanVariant> all() const { return {variants.data(), count}; }
};

// The builds this program has that a processor with `features` can run,
// plainest first: the search, then any vector builds.
ScanVariantList scan_variants_for(const ProcessorFeatures& features);

// The builds this program has that this processor can run, plainest first.
std::span<const ScanVariant> scan_variants();

// The build the scans above use: the last of `scan_variants()`, the best this
// processor runs.
const ScanVariant& chosen_scan();

}  // namespace textfile
