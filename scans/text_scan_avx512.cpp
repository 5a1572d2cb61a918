// The scans of text_scan.h for processors with AVX-512 and its byte
// compress and expand (VBMI2). This file alone is compiled with those
// instruction sets and BMI2; text_scan.cpp calls it only when the processor
// has them all. One compare gives a chunk's 64-bit mask, and the two text
// changes have no branch that depends on where the bytes fall: the LF
// expansion spreads each 32 bytes over the places an expand instruction
// leaves between them for the CRs, and the CR removal packs each chunk's
// other bytes together with a compress.
#include <immintrin.h>

#include "scans/text_scan_kernels.h"
#include "scans/text_scan_variants.h"

namespace textfile {

namespace {

std::uint64_t chunk_mask(__m512i bytes, char c) {
  return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(c));
}

struct Avx512Chunk {
  static std::uint64_t equal_mask(const char* p, char c) {
    return chunk_mask(_mm512_loadu_si512(p), c);
  }

  static bool breaks_disk_form(const char* p) {
    const __m512i bytes = _mm512_loadu_si512(p);
    const std::uint64_t lf_after = chunk_mask(_mm512_loadu_si512(p + 1), line_feed);
    return ((chunk_mask(bytes, carriage_return) ^ lf_after) |
            chunk_mask(bytes, end_of_file_mark)) != 0;
  }

  static int count_bits(std::uint64_t mask) { return set_bits(mask); }
};

// Each 32 bytes read become 32 plus one for each LF among them: byte i has
// two places, 2i for a CR, there only when byte i is an LF, and 2i + 1 for
// itself. Packing the places that are there gives, bit by bit, which of the
// 64 bytes stored are the input's and which are CRs.
std::size_t expand_line_feeds_by_expand(std::string_view text, char* out) {
  const char* const in = text.data();
  char* const out_start = out;
  constexpr std::uint64_t cr_places = 0x5555555555555555U;
  constexpr std::uint64_t byte_places = ~cr_places;
  const __m256i lf = _mm256_set1_epi8(line_feed);
  const __m512i crs = _mm512_set1_epi8(carriage_return);
  // Each 64-byte store reaches at most 32 bytes past the share of `out` of
  // the 32 bytes read, inside its room for twice `text`. The last bytes
  // short of 32 go line by line.
  std::size_t pos = 0;
  for (; pos + 32 <= text.size(); pos += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + pos));
    const auto lfs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, lf)));
    const std::uint64_t places = _pdep_u64(lfs, cr_places) | byte_places;
    const std::uint64_t input_bytes = _pext_u64(byte_places, places);
    _mm512_storeu_si512(out,
                        _mm512_mask_expand_epi8(crs, input_bytes, _mm512_castsi256_si512(bytes)));
    out += 32 + set_bits(lfs);
  }
  return static_cast<std::size_t>(expand_each_line(in + pos, in + text.size(), out) - out_start);
}

// The chunk loop's way, with each chunk's kept bytes packed by one
// compress: the store of a whole chunk at `out`, which never passes the
// chunk being read, writes only over bytes already taken in. The last
// bytes short of a chunk are loaded and stored under a mask.
KeptText remove_carriage_returns_by_compress(char* text, std::size_t size) {
  std::size_t pos = chunks_with_nothing_to_drop<Avx512Chunk>(text, size);
  char* out = text + pos;
  for (; pos < size; pos += chunk_size) {
    const std::size_t left = size - pos;
    const std::uint64_t inside =
        left >= chunk_size ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
    const __m512i bytes = _mm512_maskz_loadu_epi8(inside, text + pos);
    // Bytes past the end load as NUL, so no Ctrl-Z is found there.
    const std::uint64_t marks = chunk_mask(bytes, end_of_file_mark);
    const std::uint64_t before_mark = marks != 0 ? (marks & -marks) - 1 : inside;
    const std::uint64_t keep = ~chunk_mask(bytes, carriage_return) & before_mark;
    const int kept = set_bits(keep);
    _mm512_mask_storeu_epi8(out, (kept == 64 ? 0 : std::uint64_t{1} << kept) - 1,
                            _mm512_maskz_compress_epi8(keep, bytes));
    out += kept;
    if (marks != 0) return {static_cast<std::size_t>(out - text), true};
  }
  return {static_cast<std::size_t>(out - text), false};
}

}  // namespace

const ScanVariant avx512_scan{"avx512", scan_lines_with<Avx512Chunk>,
                              is_disk_form_with<Avx512Chunk>, expand_line_feeds_by_expand,
                              remove_carriage_returns_by_compress};

}  // namespace textfile
