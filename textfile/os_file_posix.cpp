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

bool read_only(const struct stat& status) { return (status.st_mode & write_bits) == 0; }

bool same_file(const struct stat& file, const struct stat& other) {
  return file.st_dev == other.st_dev && file.st_ino == other.st_ino;
}

// Whether `name` leads to the file `status` describes. Looking a name up
// opens nothing, so the writer of a FIFO, say, never learns of it.
bool names_file(const char* name, const struct stat& status) {
  struct stat other {};
  return stat(name, &other) == 0 && same_file(status, other);
}

// Hands the cost of emptying a file to a descriptor that writes nothing.
// On ext4 a file truncated to nothing is flushed to disk when the next of
// its open files is closed, which for a rewritten kzf.doc would be the final
// close: 40-60 ms for a large manual. Closing another open file of it while
// it is still empty spends that flush on nothing. Where the system lists
// descriptors in /proc, the file open as `fd`, described by `status`, is
// opened once more through its entry, read-only and without waiting, and
// closed. /proc may be some other file system, as in a mount namespace, and
// its entry may lead elsewhere by the time it is opened; whatever is opened
// through it is only closed again, so nothing can be written through it.
void settle_emptied_file(int fd, const struct stat& status) {
#ifdef __linux__
  char self[32] = "/proc/self/fd/";
  const std::size_t prefix = std::strlen(self);
  *std::to_chars(self + prefix, self + sizeof self - 1, fd).ptr = '\0';
  if (!names_file(self, status)) return;
  const int other = open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (other >= 0) close(other);
#else
  (void)fd;
  (void)status;
#endif
}

// Empties the regular file open as `fd`, described by `status`. The file is
// emptied only through the descriptor that was checked.
int empty_file(int fd, const struct stat& status) {
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  settle_emptied_file(fd, status);
  return fd;
}

// Takes a file that was already there, open as `fd` and not yet emptied, so
// that a file we must refuse is closed again unchanged.
int take_existing(int fd, std::span<const char* const> keep) {
  struct stat status {};
  bool refused = fstat(fd, &status) != 0 || read_only(status);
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
    // A read-only file is refused before it is opened as well as after:
    // root's open would pass the permission check, and the open of a FIFO
    // would wait for, and then wake, its reader.
    struct stat named {};
    if (stat(path, &named) == 0 && read_only(named)) {
      errno = EACCES;
      return -1;
    }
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
