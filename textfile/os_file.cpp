#include "textfile/os_file.h"

#include <algorithm>
#include <cerrno>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace textfile {

#ifdef _WIN32

// Binary mode throughout: the streams do their own line-end translation, so
// the bytes on disk are the same on every platform.

namespace {

// One call moves at most this much, as the count is an int.
constexpr std::size_t largest_transfer = 1u << 30;

std::ptrdiff_t read_some(int fd, char* data, std::size_t size) {
  return _read(fd, data, static_cast<unsigned>(std::min(size, largest_transfer)));
}

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min(size, largest_transfer)));
}

// A disk file marked read-only is refused even where the process could
// write it anyway; devices and pipes have no such mark.
bool may_empty(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 && _chsize_s(fd, 0) == 0;
}

}  // namespace

int os_open_read(const char* name) { return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

int os_open_write(const char* name) {
  // Opened without emptying, so that a file we must refuse is closed again
  // unchanged.
  const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return -1;
  if (!may_empty(fd)) {
    _close(fd);
    return -1;
  }
  return fd;
}

bool os_close(int fd) { return _close(fd) == 0; }

#else

namespace {

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;

std::ptrdiff_t read_some(int fd, char* data, std::size_t size) { return read(fd, data, size); }

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) {
  return write(fd, data, size);
}

// Opening a FIFO waits for its other end, and a signal can cut that short.
int open_retrying(const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = open(name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Empties the regular file open as `fd` and gives a descriptor to write it
// with. Where the system can reopen a descriptor by its /proc entry, the
// file is emptied by reopening it with O_TRUNC: the same file whatever has
// happened to its name since, and writing it afterwards costs no more than
// after an ordinary truncating open, which measurably is not so after an
// ftruncate.
int empty_file(int fd) {
#ifdef __linux__
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int reopened = open_retrying(self.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (reopened >= 0) {
    close(fd);
    return reopened;
  }
#endif
  if (ftruncate(fd, 0) == 0) return fd;
  close(fd);
  return -1;
}

// Opens a file that was already there without emptying it, so that a file
// we must refuse is closed again unchanged. O_CREAT lets a symbolic link
// whose target is missing get its file, as an ordinary truncating open would.
int open_existing_for_writing(const char* name) {
  const int fd = open_retrying(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return -1;
  struct stat status {};
  if (fstat(fd, &status) != 0 || (status.st_mode & write_bits) == 0) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return S_ISREG(status.st_mode) ? empty_file(fd) : fd;
}

}  // namespace

int os_open_read(const char* name) { return open_retrying(name, O_RDONLY | O_CLOEXEC); }

int os_open_write(const char* name) {
  // A file this call creates is ours to write whatever the umask left of its
  // mode; only a file that was already there is checked for write bits.
  const int created = open_retrying(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (created >= 0 || errno != EEXIST) return created;
  return open_existing_for_writing(name);
}

bool os_close(int fd) { return close(fd) == 0; }

#endif

std::ptrdiff_t os_read(int fd, char* data, std::size_t size) {
  for (;;) {
    const std::ptrdiff_t count = read_some(fd, data, size);
    if (count >= 0 || errno != EINTR) return count;
  }
}

bool os_write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const std::ptrdiff_t written = write_some(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace textfile
