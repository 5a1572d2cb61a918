// The loop that writes a whole block through a call that may write only a
// leading part of it, shared by the platform files whose systems report a
// full disk as an error, not as a short write.
#pragma once

#include <cstddef>

namespace textfile {

// Writes all `size` bytes of `data`, each call of `write_some(data, size)`
// writing a leading part of what it is given and giving how much, or a
// negative count when it fails. Gives false on that failure, and on a call
// that moves nothing, which would move nothing again.
template <typename WriteSome>
[[nodiscard]] bool write_all(const char* data, std::size_t size, WriteSome write_some) {
  while (size > 0) {
    const auto written = write_some(data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace textfile
