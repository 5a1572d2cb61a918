// The scans of text_scan.h for 64-bit Arm, whose every processor has NEON.
// The shape is that of the SSE2 build in text_scan_sse2.cpp: 16-byte compares,
// four to a 64-byte chunk. NEON has no instruction that gathers one bit of
// each byte, so the masks are built by pairwise adds instead: each compared
// byte, 0xFF or 0, keeps the one bit that stands for its place in its group
// of eight, and three rounds of adding neighbours fold the 64 bytes into
// the 8 bytes of the mask, byte i of the mask holding bits 8i to 8i + 7.
#include <arm_neon.h>

#include "scans/text_scan_kernels.h"
#include "scans/text_scan_variants.h"

namespace textfile {

namespace {

struct NeonChunk {
  static std::uint64_t equal_mask(const char* p, char c) {
    const uint8x16_t wanted = vdupq_n_u8(static_cast<std::uint8_t>(c));
    static constexpr std::uint8_t place[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                               1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vld1q_u8(place);
    uint8x16_t parts[4];
    for (std::size_t part = 0; part < 4; ++part) {
      const uint8x16_t bytes = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p + 16 * part));
      parts[part] = vandq_u8(vceqq_u8(bytes, wanted), bits);
    }
    const uint8x16_t pairs =
        vpaddq_u8(vpaddq_u8(parts[0], parts[1]), vpaddq_u8(parts[2], parts[3]));
    // Lanes count from the low end of the register, as the mask's bits do.
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(pairs, pairs)), 0);
  }

  static bool breaks_disk_form(const char* p) {
    const uint8x16_t cr = vdupq_n_u8(carriage_return);
    const uint8x16_t lf = vdupq_n_u8(line_feed);
    const uint8x16_t mark = vdupq_n_u8(end_of_file_mark);
    uint8x16_t found = vdupq_n_u8(0);
    for (std::size_t part = 0; part < 4; ++part) {
      const auto* at = reinterpret_cast<const std::uint8_t*>(p + 16 * part);
      const uint8x16_t bytes = vld1q_u8(at);
      const uint8x16_t next = vld1q_u8(at + 1);
      const uint8x16_t pairs = veorq_u8(vceqq_u8(bytes, cr), vceqq_u8(next, lf));
      found = vorrq_u8(found, vorrq_u8(pairs, vceqq_u8(bytes, mark)));
    }
    return vmaxvq_u8(found) != 0;
  }

  static int count_bits(std::uint64_t mask) { return set_bits(mask); }
};

}  // namespace

const ScanVariant neon_scan{"neon", scan_lines_with<NeonChunk>, is_disk_form_with<NeonChunk>,
                            expand_line_feeds_with<NeonChunk>,
                            remove_carriage_returns_with<NeonChunk>};

}  // namespace textfile
