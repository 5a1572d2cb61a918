// The platform calls on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>

#include "textfile/os_file.h"

namespace textfile {

namespace {

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int write_flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;

// The system itself gives up on a path after this many symbolic links.
constexpr int most_link_hops = 40;

// Opening a FIFO waits for its other end, and a signal can cut that short.
int open_retrying(const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = open(name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool same_file(const struct stat& file, const struct stat& other) {
  return file.st_dev == other.st_dev && file.st_ino == other.st_ino;
}

// Whether `name` leads to the file `status` describes. Looking a name up
// opens nothing, so the writer of a FIFO, say, never learns of it.
bool names_file(const char* name, const struct stat& status) {
  struct stat other {};
  return stat(name, &other) == 0 && same_file(status, other);
}

// Empties the regular file open as `fd`, described by `status`, and gives a
// descriptor to write it with. Where the system can reopen a descriptor by
// its /proc entry, the file is emptied by reopening it with O_TRUNC: writing
// it afterwards costs no more than after an ordinary truncating open, which
// measurably is not so after an ftruncate. /proc may be some other file
// system, as in a mount namespace, so the entry is used only when it leads to
// this very file, both before it is opened and after.
int empty_file(int fd, const struct stat& status) {
#ifdef __linux__
  char self[32] = "/proc/self/fd/";
  const std::size_t prefix = std::strlen(self);
  *std::to_chars(self + prefix, self + sizeof self - 1, fd).ptr = '\0';
  if (names_file(self, status)) {
    const int reopened = open_retrying(self, write_flags | O_TRUNC);
    struct stat reopened_status {};
    if (reopened >= 0 && fstat(reopened, &reopened_status) == 0 &&
        same_file(reopened_status, status)) {
      close(fd);
      return reopened;
    }
    if (reopened >= 0) close(reopened);
  }
#endif
  if (ftruncate(fd, 0) == 0) return fd;
  close(fd);
  return -1;
}

// Takes a file that was already there, open as `fd` and not yet emptied, so
// that a file we must refuse is closed again unchanged.
int take_existing(int fd, std::span<const char* const> keep) {
  struct stat status {};
  bool refused = fstat(fd, &status) != 0 || (status.st_mode & write_bits) == 0;
  for (const char* name : keep) refused = refused || names_file(name, status);
  if (refused) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return S_ISREG(status.st_mode) ? empty_file(fd, status) : fd;
}

// Replaces `path`, a symbolic link, with the path of its target. A relative
// target is taken from the link's own directory. Gives false when `path` is
// no link or the result does not fit.
bool follow_link(char (&path)[PATH_MAX]) {
  char target[PATH_MAX];
  const ssize_t size = readlink(path, target, sizeof target);
  if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) return false;
  std::size_t directory = 0;
  if (target[0] != '/') {
    const char* slash = std::strrchr(path, '/');
    directory = slash != nullptr ? slash - path + 1 : 0;
  }
  if (directory + static_cast<std::size_t>(size) >= sizeof path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(path + directory, target, static_cast<std::size_t>(size));
  path[directory + static_cast<std::size_t>(size)] = '\0';
  return true;
}

}  // namespace

void os_report_write_faults_as_errors() {
  signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
  signal(SIGXFSZ, SIG_IGN);
#endif
}

int os_open_read(const char* name) { return open_retrying(name, O_RDONLY | O_CLOEXEC); }

int os_open_write(const char* name, std::span<const char* const> keep) {
  char path[PATH_MAX];
  if (std::strlen(name) >= sizeof path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(path, name);
  for (int hop = 0; hop <= most_link_hops; ++hop) {
    // A file this call creates is ours to write whatever the umask left of
    // its mode; only a file that was already there is checked.
    const int created = open_retrying(path, write_flags | O_CREAT | O_EXCL, 0666);
    if (created >= 0 || errno != EEXIST) return created;
    const int existing = open_retrying(path, write_flags);
    if (existing >= 0) return take_existing(existing, keep);
    // O_EXCL never follows a symbolic link, so a name that is there but
    // leads nowhere is a dangling link: the file to create is its target.
    if (errno != ENOENT || !follow_link(path)) return -1;
  }
  errno = ELOOP;
  return -1;
}

bool os_same_file(int fd, int other_fd) {
  struct stat status {};
  struct stat other {};
  return fstat(fd, &status) == 0 && fstat(other_fd, &other) == 0 && same_file(status, other);
}

std::ptrdiff_t os_read(int fd, char* data, std::size_t size) {
  for (;;) {
    const std::ptrdiff_t count = read(fd, data, size);
    if (count >= 0 || errno != EINTR) return count;
  }
}

bool os_write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const std::ptrdiff_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A write that moves nothing would move nothing again.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool os_close(int fd) { return close(fd) == 0; }

}  // namespace textfile
