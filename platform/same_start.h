// The comparison that tells whether two names may show one file through
// views of different ages, shared by the platform files that read both.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace textfile {

// Whether bytes other than line ends stand in `text`: blank lines alone,
// such as a manual begins with, tell no file from another.
inline bool tells(const char* text, std::size_t size) {
  return std::any_of(text, text + size, [](char c) { return c != '\r' && c != '\n'; });
}

// Whether the bytes of the one of two files begin as all those of the
// other, and those hold more than blank lines, as they do when both are one
// file seen through views of different ages. `read_one(data, size)` and
// `read_other` each read the next `size` bytes of their file, fewer only at
// its end, and give the count, or a negative one on failure. A failed read
// answers yes.
template <typename ReadOne, typename ReadOther>
bool one_begins_the_other(ReadOne read_one, ReadOther read_other) {
  constexpr std::size_t piece = 4096;
  char bytes[piece];
  char other_bytes[piece];
  bool told = false;
  for (;;) {
    const auto count = read_one(bytes, piece);
    const auto other_count = read_other(other_bytes, piece);
    if (count < 0 || other_count < 0) return true;
    const auto common = static_cast<std::size_t>(std::min<long long>(count, other_count));
    if (std::memcmp(bytes, other_bytes, common) != 0) return false;
    told = told || tells(bytes, common);
    if (common < piece) return told;
  }
}

}  // namespace textfile
