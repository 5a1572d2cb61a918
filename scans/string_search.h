// The 386's string search, for the DOS build's scans and its runtime's
// memchr: one copy, inlined where it is called, as there a call costs about
// as much as searching a short line.
#pragma once

#include <cstddef>

namespace textfile {

// The first `c` in [at, at + size), or nullptr.
inline const char* find_byte_by_scasb(const char* at, std::size_t size, char c) {
  if (size == 0) return nullptr;
  bool found = false;
  // The memory clobber: the search reads the whole range. It stops just past
  // the byte that matched.
  asm("repne scasb" : "+D"(at), "+c"(size), "=@ccz"(found) : "a"(c) : "memory");
  return found ? at - 1 : nullptr;
}

}  // namespace textfile
