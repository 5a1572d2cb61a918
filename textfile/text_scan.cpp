#include "textfile/text_scan.h"

#include "textfile/text_scan_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textfile {

#if defined(KZF_HAVE_AVX2_SCAN)
// In text_scan_avx2.cpp, compiled for AVX2.
LineScan scan_lines_avx2(std::string_view text, int count, char mark);
bool is_disk_form_avx2(std::string_view text);
#endif

namespace {

#if defined(__SSE2__)

// Set bits in `mask`, without the population-count instruction that the
// baseline instruction set lacks.
int count_set_bits(std::uint64_t mask) {
  mask -= (mask >> 1) & 0x5555555555555555u;
  mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
  mask = (mask + (mask >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<int>((mask * 0x0101010101010101u) >> 56);
}

struct Sse2Chunk {
  static std::uint64_t equal_mask(const char* p, char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
      const auto bits =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
      mask |= std::uint64_t{bits} << (16 * part);
    }
    return mask;
  }

  static bool breaks_disk_form(const char* p) {
    const __m128i cr = _mm_set1_epi8(scan_carriage_return);
    const __m128i lf = _mm_set1_epi8(scan_line_feed);
    const __m128i mark = _mm_set1_epi8(scan_end_of_file_mark);
    __m128i found = _mm_setzero_si128();
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part + 1));
      const __m128i pairs = _mm_xor_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(next, lf));
      found = _mm_or_si128(found, _mm_or_si128(pairs, _mm_cmpeq_epi8(bytes, mark)));
    }
    return _mm_movemask_epi8(found) != 0;
  }

  static int count_bits(std::uint64_t mask) { return count_set_bits(mask); }
};

using BaseChunk = Sse2Chunk;

#else

using BaseChunk = PortableChunk;

#endif

#if defined(KZF_HAVE_AVX2_SCAN)
bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return has;
}
#endif

}  // namespace

LineScan scan_lines(std::string_view text, int count, char mark) {
#if defined(KZF_HAVE_AVX2_SCAN)
  if (cpu_has_avx2()) return scan_lines_avx2(text, count, mark);
#endif
  return scan_lines_with<BaseChunk>(text, count, mark);
}

bool is_disk_form(std::string_view text) {
#if defined(KZF_HAVE_AVX2_SCAN)
  if (cpu_has_avx2()) return is_disk_form_avx2(text);
#endif
  return is_disk_form_with<BaseChunk>(text);
}

}  // namespace textfile
