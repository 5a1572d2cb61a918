// The scans of text_scan.h for processors with AVX2. This file alone is
// compiled with -mavx2 -mpopcnt; text_scan.cpp calls it only when the
// processor has both. Its LF expansion is its own: the byte shuffle that
// comes with AVX2 puts in the CRs without a branch for each LF, which beat
// the chunk loop on the manual with bare LFs (see doc/performance.md).
#include <immintrin.h>

#include <array>

#include "scans/text_scan_kernels.h"
#include "scans/text_scan_variants.h"

namespace textfile {

namespace {

struct Avx2Chunk {
  static std::uint64_t equal_mask(const char* p, char c) {
    const __m256i wanted = _mm256_set1_epi8(c);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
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
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * part + 1));
      const __m256i pairs =
          _mm256_xor_si256(_mm256_cmpeq_epi8(bytes, cr), _mm256_cmpeq_epi8(next, lf));
      found = _mm256_or_si256(found, _mm256_or_si256(pairs, _mm256_cmpeq_epi8(bytes, mark)));
    }
    return _mm256_movemask_epi8(found) != 0;
  }

  static int count_bits(std::uint64_t mask) { return set_bits(mask); }
};

// For each pattern of LFs in 8 bytes, the byte shuffle that puts a CR,
// taken from byte 8, before each LF: the 8 bytes become 8 more than there
// are LFs among them.
constexpr auto cr_before_lf = [] {
  std::array<std::array<std::int8_t, 16>, 256> shuffles{};
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      if ((mask >> i & 1) != 0) shuffles[mask][out++] = 8;
      shuffles[mask][out++] = static_cast<std::int8_t>(i);
    }
  }
  return shuffles;
}();

// Puts the 8 bytes in the low half of `bytes` at `out` with a CR before each
// LF, as 16 bytes of which the first 8 plus the LFs count. Gives how many.
inline std::size_t expand_eight(__m128i bytes, std::uint32_t lfs, char* out) {
  const auto* shuffle = reinterpret_cast<const __m128i*>(cr_before_lf[lfs].data());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(bytes, _mm_loadu_si128(shuffle)));
  return 8 + static_cast<std::size_t>(set_bits(lfs));
}

// Eight bytes at a time, with no branch that depends on where the LFs fall.
std::size_t expand_line_feeds_by_shuffle(std::string_view text, char* out) {
  const char* const in = text.data();
  char* const out_start = out;
  const __m128i lf = _mm_set1_epi8(line_feed);
  const __m128i cr = _mm_set1_epi8(carriage_return);
  // Each 16 bytes read give two stores of 16 bytes, which write past their
  // share of `out` by up to 8 bytes, inside its room for twice `text`. The
  // last bytes short of 16 go line by line.
  std::size_t pos = 0;
  for (; pos + 16 <= text.size(); pos += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + pos));
    const auto lfs = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    out += expand_eight(_mm_unpacklo_epi64(bytes, cr), lfs & 0xff, out);
    out += expand_eight(_mm_unpackhi_epi64(bytes, cr), lfs >> 8, out);
  }
  return static_cast<std::size_t>(expand_each_line(in + pos, in + text.size(), out) - out_start);
}

}  // namespace

const ScanVariant avx2_scan{"avx2", scan_lines_with<Avx2Chunk>, is_disk_form_with<Avx2Chunk>,
                            expand_line_feeds_by_shuffle, remove_carriage_returns_with<Avx2Chunk>};

}  // namespace textfile
