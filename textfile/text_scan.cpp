#include "textfile/text_scan.h"

#include <array>

#include "textfile/text_scan_variants.h"

namespace textfile {

namespace {

// Held in place, so that finding them allocates nothing.
struct SupportedVariants {
  std::array<ScanVariant, 4> variants{};
  std::size_t count = 0;
};

SupportedVariants supported_variants() {
  SupportedVariants supported;
  // Without vector compares the searches are the faster: they stand on
  // memchr, which C libraries tune for their machines, or in the DOS build
  // on the 386's string search, while the chunk loops over a plain chunk
  // look at one byte at a time (the README's performance section has the
  // figures). So the chunk loops ship only in vector builds.
  supported.variants[supported.count++] = search_scan;
#if defined(KZF_HAVE_SSE2_SCAN)
  supported.variants[supported.count++] = sse2_scan;
#endif
#if defined(KZF_HAVE_NEON_SCAN)
  supported.variants[supported.count++] = neon_scan;
#endif
#if defined(KZF_HAVE_AVX2_SCAN)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    supported.variants[supported.count++] = avx2_scan;
  }
#endif
#if defined(KZF_HAVE_AVX512_SCAN)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
      __builtin_cpu_supports("popcnt")) {
    supported.variants[supported.count++] = avx512_scan;
  }
#endif
  return supported;
}

// Out of line, so that the choice is made in one place rather than copied
// into each of the functions below.
[[gnu::noinline]] const ScanVariant& best_variant() {
  static const ScanVariant best = scan_variants().back();
  return best;
}

}  // namespace

std::span<const ScanVariant> scan_variants() {
  static const SupportedVariants supported = supported_variants();
  return {supported.variants.data(), supported.count};
}

LineScan scan_lines(std::string_view text, int count, char mark) {
  return best_variant().scan_lines(text, count, mark);
}

bool is_disk_form(std::string_view text) { return best_variant().is_disk_form(text); }

std::size_t expand_line_feeds(std::string_view text, char* out) {
  return best_variant().expand_line_feeds(text, out);
}

KeptText remove_carriage_returns(char* text, std::size_t size) {
  return best_variant().remove_carriage_returns(text, size);
}

}  // namespace textfile
