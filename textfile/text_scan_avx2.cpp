// The scans of text_scan.h for processors with AVX2. This file alone is
// compiled with -mavx2 -mpopcnt; text_scan.cpp calls it only when the
// processor has both.
#include <immintrin.h>

#include "textfile/text_scan_kernels.h"
#include "textfile/text_scan_variants.h"

namespace textfile {

namespace {

// Gives the shared scan loops 64 bytes at a time, taken as two 32-byte halves. The loads are
// unaligned, so p needs no alignment.
struct Avx2Chunk {
  static std::uint64_t equal_mask(const char* p, char c) {
    const __m256i wanted = _mm256_set1_epi8(c);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // Bit i of the result stands for p[i]. A match in byte 31 makes the movemask result negative,
    // so without the unsigned cast widening it would set the upper 32 bits too.
    const auto low_bits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
    const auto high_bits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
    return (std::uint64_t{high_bits} << 32) | low_bits;
  }

  static bool breaks_disk_form(const char* p) {
    const __m256i cr = _mm256_set1_epi8(carriage_return);
    const __m256i lf = _mm256_set1_epi8(line_feed);
    const __m256i mark = _mm256_set1_epi8(end_of_file_mark);
    __m256i found = _mm256_setzero_si256();
    for (std::size_t part = 0; part < 2; ++part) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * part));
      // In the second half this load reaches p[64], so 65 bytes must be readable.
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * part + 1));
      // CR here and LF one place later must agree: "\r\n" xors to zero, "\rx" and "x\n" do not. An
      // LF at p[0] goes unchecked, since its pair starts at p[-1].
      const __m256i pairs =
          _mm256_xor_si256(_mm256_cmpeq_epi8(bytes, cr), _mm256_cmpeq_epi8(next, lf));
      found = _mm256_or_si256(found, _mm256_or_si256(pairs, _mm256_cmpeq_epi8(bytes, mark)));
    }
    return _mm256_movemask_epi8(found) != 0;
  }

  static int count_bits(std::uint64_t mask) { return std::popcount(mask); }
};

}  // namespace

const ScanVariant avx2_scan{"avx2", scan_lines_with<Avx2Chunk>, is_disk_form_with<Avx2Chunk>,
                            expand_line_feeds_with<Avx2Chunk>,
                            remove_carriage_returns_with<Avx2Chunk>};

}  // namespace textfile
