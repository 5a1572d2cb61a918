// The scans of text_scan.h by search alone, for every processor without a
// vector build.
#include "scans/text_scan_kernels.h"
#include "scans/text_scan_variants.h"

namespace textfile {

namespace {

// The scans by search alone: line by line, and byte value by byte value,
// with find_byte. They serve every processor without vector compares better
// than the chunk loops do, the 386 of the DOS build among them, which keeps
// 64-bit masks in pairs of registers but searches with a string
// instruction.
LineScan scan_lines_by_search(std::string_view text, int count, char mark) {
  if (text.empty() || count <= 0) return {};
  return scan_each_line(text, count, mark, LineScan{});
}

// No Ctrl-Z; every CR followed by an LF; and as many LFs as CRs, so that, as
// no two CRs share the LF after them, every LF follows a CR.
bool is_disk_form_by_search(std::string_view text) {
  const char* const start = text.data();
  const char* const stop = start + text.size();
  if (find_byte(start, stop, end_of_file_mark) != nullptr) return false;
  std::size_t carriage_returns = 0;
  for (const char* at = start;; at += 2, ++carriage_returns) {
    at = find_byte(at, stop, carriage_return);
    if (at == nullptr) break;
    if (at + 1 == stop || at[1] != line_feed) return false;
  }
  std::size_t line_feeds = 0;
  for (const char* at = start;; ++at, ++line_feeds) {
    at = find_byte(at, stop, line_feed);
    if (at == nullptr) break;
  }
  return line_feeds == carriage_returns;
}

std::size_t expand_line_feeds_by_search(std::string_view text, char* out) {
  const char* const stop = text.data() + text.size();
  return static_cast<std::size_t>(expand_each_line(text.data(), stop, out) - out);
}

}  // namespace

const ScanVariant search_scan{"search", scan_lines_by_search, is_disk_form_by_search,
                              expand_line_feeds_by_search, remove_carriage_return_runs};

}  // namespace textfile
