/*
 * Runs the shared scan loops over a chunk type that looks at one byte at a time, and gathers the
 * results in one variant.
 */
#include "testing/plain_chunk_scan.h"

#include "scans/text_scan_kernels.h"

namespace textfile {

namespace {

struct PlainChunk {
  static std::uint64_t equal_mask(const char* p, char c) {
    std::uint64_t mask = 0;
    // The one is 64 bits wide before the shift, so that bits above 31 are reached too.
    for (std::size_t i = 0; i < chunk_size; ++i) mask |= (p[i] == c ? std::uint64_t{1} : 0) << i;
    return mask;
  }
  static bool breaks_disk_form(const char* p) {
    bool broken = false;
    for (std::size_t i = 0; i < chunk_size; ++i) broken |= pair_breaks_disk_form(p, i);
    return broken;
  }
  static int count_bits(std::uint64_t mask) { return set_bits(mask); }
};

}  // namespace

const ScanVariant plain_chunk_scan{
    "plain", scan_lines_with<PlainChunk>, is_disk_form_with<PlainChunk>,
    expand_line_feeds_with<PlainChunk>, remove_carriage_returns_with<PlainChunk>};

}  // namespace textfile
