// The few operating-system file calls the text streams are built on. Every
// platform call of the program lives behind these functions.
#pragma once

#include <cstddef>

namespace textfile {

// Opens an existing file for reading. Gives a descriptor, or -1.
int os_open_read(const char* name);

// Opens a file for writing and empties it, creating it when it is missing.
// Gives -1, and leaves the file untouched, when it is a directory or is
// marked read-only (on POSIX: no write permission bit is set), even where
// the process could write it anyway.
int os_open_write(const char* name);

// Reads up to `size` bytes. Gives the count read, 0 at the end of the file,
// or -1 on failure. Interrupted calls are retried.
std::ptrdiff_t os_read(int fd, char* data, std::size_t size);

// Writes all `size` bytes, retrying short and interrupted writes until the
// whole block is written or a real error is met. Gives false on that error.
bool os_write_all(int fd, const char* data, std::size_t size);

// Closes the descriptor. Gives false when the close fails.
bool os_close(int fd);

}  // namespace textfile
