#include "textfile/text_scan.h"

#include <array>
#include <cstdint>

#include "textfile/text_scan_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textfile {

namespace {

#if defined(__SSE2__)

// Set bits in `mask`, without the population-count instruction that the
// baseline instruction set lacks.
int count_set_bits(std::uint64_t mask) {
  mask -= (mask >> 1) & 0x5555555555555555U;
  mask = (mask & 0x3333333333333333U) + ((mask >> 2) & 0x3333333333333333U);
  mask = (mask + (mask >> 4)) & 0x0f0f0f0f0f0f0f0fU;
  return static_cast<int>((mask * 0x0101010101010101U) >> 56);
}

struct Sse2Chunk {
  static std::uint64_t equal_mask(const char* p, char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t mask = 0;
    for (std::size_t part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
      const auto bits =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
      mask |= std::uint64_t{bits} << (16 * part);
    }
    return mask;
  }

  static bool breaks_disk_form(const char* p) {
    const __m128i cr = _mm_set1_epi8(carriage_return);
    const __m128i lf = _mm_set1_epi8(line_feed);
    const __m128i mark = _mm_set1_epi8(end_of_file_mark);
    __m128i found = _mm_setzero_si128();
    for (std::size_t part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part + 1));
      const __m128i pairs = _mm_xor_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(next, lf));
      found = _mm_or_si128(found, _mm_or_si128(pairs, _mm_cmpeq_epi8(bytes, mark)));
    }
    return _mm_movemask_epi8(found) != 0;
  }

  static int count_bits(std::uint64_t mask) { return count_set_bits(mask); }
};

#endif

}  // namespace

#if defined(KZF_HAVE_AVX2_SCAN)
extern const ScanVariant avx2_scan;  // in text_scan_avx2.cpp
#endif
#if defined(KZF_HAVE_NEON_SCAN)
extern const ScanVariant neon_scan;  // in text_scan_neon.cpp
#endif

namespace {

constexpr ScanVariant portable_scan{"portable", scan_lines_with<PortableChunk>,
                                    is_disk_form_with<PortableChunk>};
constexpr ScanVariant search_scan{"search", scan_lines_by_search, is_disk_form_by_search};
#if defined(__SSE2__)
constexpr ScanVariant sse2_scan{"sse2", scan_lines_with<Sse2Chunk>, is_disk_form_with<Sse2Chunk>};
#endif

// Held in place, so that finding them allocates nothing.
struct SupportedVariants {
  std::array<ScanVariant, 4> variants{};
  std::size_t count = 0;
};

SupportedVariants supported_variants() {
  SupportedVariants supported;
  // Without vector compares the searches are the faster: they stand on
  // memchr, which C libraries tune for their machines, or in the DOS build
  // on the 386's string search, while the chunk loops look at one byte at a
  // time. On x86-64, with the vector builds left out, they found lines at
  // 7.3 GB/s against 0.77 and checked the disk form at 3.6 against 0.97
  // (throughput_benchmark).
  supported.variants[supported.count++] = portable_scan;
  supported.variants[supported.count++] = search_scan;
#if defined(__SSE2__)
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
  return supported;
}

const ScanVariant& best_variant() {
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

}  // namespace textfile
