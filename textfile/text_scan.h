// Scans over buffered text that look at many bytes at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace textfile {

struct LineScan {
  std::size_t size = 0;  // bytes of the whole lines found, LFs included
  int lines = 0;
};

// Finds up to `count` whole lines at the start of `text`, which begins at
// the start of a line. Stops before a line whose first character is `mark`,
// and before a last line that has no LF within `text`.
LineScan scan_lines(std::string_view text, int count, char mark);

// Whether `text` can be written out unchanged as DOS text: no Ctrl-Z in it,
// every CR directly followed by an LF, and every LF directly preceded by a
// CR. Empty text qualifies.
bool is_disk_form(std::string_view text);

}  // namespace textfile
