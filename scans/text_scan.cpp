#include "scans/text_scan.h"

#include "scans/text_scan_variants.h"

namespace textfile {

// Out of line, so that the choice is made in one place rather than copied
// into each of the functions below.
[[gnu::noinline]] const ScanVariant& chosen_scan() {
  static const ScanVariant best = scan_variants().back();
  return best;
}

ProcessorFeatures processor_features() {
  ProcessorFeatures features;
#if defined(KZF_HAVE_AVX2_SCAN) || defined(KZF_HAVE_AVX512_SCAN)
  features.avx2 = __builtin_cpu_supports("avx2");
  features.popcnt = __builtin_cpu_supports("popcnt");
  features.bmi2 = __builtin_cpu_supports("bmi2");
  features.avx512f = __builtin_cpu_supports("avx512f");
  features.avx512bw = __builtin_cpu_supports("avx512bw");
  features.avx512vbmi2 = __builtin_cpu_supports("avx512vbmi2");
#endif
  return features;
}

ScanVariantList scan_variants_for([[maybe_unused]] const ProcessorFeatures& features) {
  ScanVariantList supported;
  // Without vector compares the searches are the faster: they stand on
  // memchr, which C libraries tune for their machines, or in the DOS build
  // on the 386's string search, while the chunk loops over a plain chunk
  // look at one byte at a time (doc/performance.md has the figures). So the
  // chunk loops ship only in vector builds.
  supported.add(search_scan);
#if defined(KZF_HAVE_SSE2_SCAN)
  supported.add(sse2_scan);
#endif
#if defined(KZF_HAVE_NEON_SCAN)
  supported.add(neon_scan);
#endif
  // Each build needs every instruction set it is compiled for; the AVX-512
  // one's options imply AVX2 to the compiler too.
#if defined(KZF_HAVE_AVX2_SCAN)
  if (features.avx2 && features.popcnt) supported.add(avx2_scan);
#endif
#if defined(KZF_HAVE_AVX512_SCAN)
  if (features.avx2 && features.avx512f && features.avx512bw && features.avx512vbmi2 &&
      features.bmi2 && features.popcnt) {
    supported.add(avx512_scan);
  }
#endif
  return supported;
}

std::span<const ScanVariant> scan_variants() {
  static const ScanVariantList supported = scan_variants_for(processor_features());
  return supported.all();
}

LineScan scan_lines(std::string_view text, int count, char mark) {
  return chosen_scan().scan_lines(text, count, mark);
}

bool is_disk_form(std::string_view text) { return chosen_scan().is_disk_form(text); }

std::size_t expand_line_feeds(std::string_view text, char* out) {
  return chosen_scan().expand_line_feeds(text, out);
}

KeptText remove_carriage_returns(char* text, std::size_t size) {
  return chosen_scan().remove_carriage_returns(text, size);
}

}  // namespace textfile
