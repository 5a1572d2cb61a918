// The platform calls on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "textfile/os_file.h"

namespace textfile {

namespace {

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int write_flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;

// The system itself gives up on a path after this many symbolic links.
constexpr int most_link_hops = 40;

// Opening a FIFO waits for its other end, and a signal can cut that short.
// A relative `name` is taken from `directory`.
int open_retrying(const char* name, int flags, mode_t mode = 0, int directory = AT_FDCWD) {
  for (;;) {
    const int fd = openat(directory, name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Closes a descriptor that was only a means, keeping the errno of what
// failed before it.
void close_keeping_errno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

bool read_only(const struct stat& status) { return (status.st_mode & write_bits) == 0; }

// One file, as far as the system lets us tell. An overlay file system
// gives a file its upper layer's inode number but a device of its own, so
// the same inode number on another device is taken for the same file when
// the size and the modification time, to the nanosecond, agree as well.
// Another file that shares all three is refused for nothing, which loses
// nothing; an input taken for another file would be emptied.
bool describe_one_file(const struct stat& file, const struct stat& other) {
  if (file.st_ino != other.st_ino) return false;
  return file.st_dev == other.st_dev ||
         (file.st_size == other.st_size && file.st_mtim.tv_sec == other.st_mtim.tv_sec &&
          file.st_mtim.tv_nsec == other.st_mtim.tv_nsec);
}

// Whether `name` leads to the file `status` describes. Looking a name up
// opens nothing, so the writer of a FIFO, say, never learns of it.
bool names_file(const char* name, const struct stat& status) {
  struct stat other {};
  return stat(name, &other) == 0 && describe_one_file(status, other);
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

// Whether a file that was already there, described by `status`, must be
// left untouched: it is read-only, or one of `keep`.
bool refused(const struct stat& status, std::span<const char* const> keep) {
  return read_only(status) ||
         std::ranges::any_of(keep, [&](const char* name) { return names_file(name, status); });
}

int refuse() {
  errno = EACCES;
  return -1;
}

// Takes a file that was already there, open as `fd` and not yet emptied, so
// that a file we must refuse is closed again unchanged.
int take_existing(int fd, std::span<const char* const> keep) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || refused(status, keep)) {
    close(fd);
    return refuse();
  }
  return S_ISREG(status.st_mode) ? empty_file(fd, status) : fd;
}

#ifdef __linux__
// The directory that lists this process's descriptors, or -1 when it is not
// procfs's own, as in a mount namespace that put something else there. Each
// of its entries opens the very file its descriptor stands for.
int open_descriptor_directory() {
  const int directory = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  struct statfs system {};
  if (fstatfs(directory, &system) != 0 || system.f_type != PROC_SUPER_MAGIC) {
    close(directory);
    return -1;
  }
  return directory;
}

// Opens the existing file `path` leads to for writing, having decided on it
// first: opened as a path only, the file is not opened at all, so no FIFO's
// reader wakes and no device stirs; it is checked through that descriptor
// and then opened through its entry in `directory`, which reaches the file
// that was checked, whatever the name has come to lead to meanwhile.
int reopen_for_writing(int directory, const char* path, std::span<const char* const> keep) {
  const int located = open(path, O_PATH | O_CLOEXEC);
  if (located < 0) return -1;
  struct stat status {};
  if (fstat(located, &status) != 0 || refused(status, keep)) {
    close(located);
    return refuse();
  }
  char entry[16];
  *std::to_chars(entry, entry + sizeof entry - 1, located).ptr = '\0';
  const int fd = open_retrying(entry, write_flags, 0, directory);
  close_keeping_errno(located);
  if (fd < 0) return -1;
  struct stat reached {};
  if (fstat(fd, &reached) != 0 || reached.st_dev != status.st_dev ||
      reached.st_ino != status.st_ino) {
    close(fd);
    return refuse();
  }
  return take_existing(fd, keep);
}
#endif

// Opens the existing file `path` leads to for writing, unless it must be
// refused; -1 with ENOENT when the name is there but leads nowhere.
int open_existing(const char* path, std::span<const char* const> keep) {
#ifdef __linux__
  const int directory = open_descriptor_directory();
  if (directory >= 0) {
    const int fd = reopen_for_writing(directory, path, keep);
    close_keeping_errno(directory);
    return fd;
  }
#endif
  // Without that, the file is refused by its name before it is opened, as
  // well as after: root's open would pass the permission check, and the
  // open of a FIFO would wait for, and then wake, its reader. Only a file
  // that the name comes to lead to in between can still be opened.
  struct stat named {};
  if (stat(path, &named) == 0 && refused(named, keep)) return refuse();
  const int existing = open_retrying(path, write_flags);
  return existing >= 0 ? take_existing(existing, keep) : -1;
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

void os_report_faults_as_errors() {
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
    const int existing = open_existing(path, keep);
    if (existing >= 0) return existing;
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
  return fstat(fd, &status) == 0 && fstat(other_fd, &other) == 0 &&
         describe_one_file(status, other);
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

std::int64_t os_file_size(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return status.st_size;
}

bool os_reserve(int fd, std::uint64_t size) {
#ifdef __linux__
  // Never the plain mode, which would move the file's end ahead of what is
  // written: a run cut short must leave exactly what it wrote.
  const std::int64_t end = os_file_size(fd);
  if (end < 0 || size == 0 || size > static_cast<std::uint64_t>(INT64_MAX - end)) return false;
  // Only what the disk has free: a reservation larger than that would take
  // all of it, from every other program too, for as long as the run lasts.
  struct statfs disk {};
  if (fstatfs(fd, &disk) != 0 || size / static_cast<std::uint64_t>(disk.f_bsize) >=
                                     static_cast<std::uint64_t>(disk.f_bavail)) {
    return false;
  }
  return fallocate(fd, FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(size)) == 0;
#else
  (void)fd;
  (void)size;
  return false;
#endif
}

void os_release_reserved(int fd) {
  // Cutting a file to the size it has keeps every byte, and frees the
  // blocks set aside past its end.
  const std::int64_t end = os_file_size(fd);
  if (end < 0) return;
  [[maybe_unused]] const int cut = ftruncate(fd, end);
}

bool os_close(int fd) { return close(fd) == 0; }

}  // namespace textfile
