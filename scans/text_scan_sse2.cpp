// The scans of text_scan.h for x86-64, whose every processor has SSE2:
// 16-byte compares, four to a 64-byte chunk.
#include <emmintrin.h>

#include "scans/text_scan_kernels.h"
#include "scans/text_scan_variants.h"

namespace textfile {

namespace {

// Set bits in `mask`, without the population-count instruction that the
// baseline instruction set lacks.
int count_set_bits(std::uint64_t mask) {
  // Each pair of bits turns into its own count: a pair worth 2h + l less h leaves h + l, so 11
  // becomes 10, and no pair borrows from the next.
  mask -= (mask >> 1) & 0x5555555555555555U;
  mask = (mask & 0x3333333333333333U) + ((mask >> 2) & 0x3333333333333333U);
  // Two counts of at most 4 sum to at most 8, which fits four bits, so one masking after the
  // addition is enough.
  mask = (mask + (mask >> 4)) & 0x0f0f0f0f0f0f0f0fU;
  // The product's top byte sums all eight byte counts, at most 64.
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
      // Widened before the shift, since part 3 moves up by 48; byte 5 of part 2 lands on bit 37.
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
      // In the last part this load reaches p[64], which the caller must have.
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part + 1));
      // CR LF gives 0xFF ^ 0xFF = 0; either one without the other leaves 0xFF.
      const __m128i pairs = _mm_xor_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(next, lf));
      found = _mm_or_si128(found, _mm_or_si128(pairs, _mm_cmpeq_epi8(bytes, mark)));
    }
    return _mm_movemask_epi8(found) != 0;
  }

  static int count_bits(std::uint64_t mask) { return count_set_bits(mask); }
};

}  // namespace

const ScanVariant sse2_scan{"sse2", scan_lines_with<Sse2Chunk>, is_disk_form_with<Sse2Chunk>,
                            expand_line_feeds_with<Sse2Chunk>,
                            remove_carriage_returns_with<Sse2Chunk>};

}  // namespace textfile
