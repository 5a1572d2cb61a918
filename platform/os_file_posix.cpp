// The platform calls on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/loop.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/os_file.h"
#include "platform/same_start.h"
#include "platform/write_all.h"

// On Linux the program decides on an existing file before it opens it (a
// path-only descriptor, then its entry in /proc/self/fd). A build with
// KZF_OPEN_BY_NAME_ONLY leaves that out and opens by name, as on the other
// POSIX systems, so that that path is built and tested here too.
#if defined(__linux__) && !defined(KZF_OPEN_BY_NAME_ONLY)
#define KZF_REOPEN_THROUGH_PROC
#endif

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

// What an open, or a look-up, of a file for writing came to. Each step of
// the open of kzf.doc gives one, and only `opened` holds a descriptor. The
// system's error code is read only where a call fails, by `failure`, and goes
// no further.
enum class Outcome : std::uint8_t {
  opened,
  refused,        // the file is there and must be left untouched
  exists,         // an exclusive create met a name that is there
  leads_nowhere,  // the name is there, as a link, but leads to no file
  no_reader,      // a FIFO opened without waiting has no reader yet
  failed,
};

struct Opening {
  Outcome outcome;
  int fd = -1;
};

// What the call that has just failed met.
Outcome failure() {
  switch (errno) {
    case EEXIST:
      return Outcome::exists;
    case ENOENT:
      return Outcome::leads_nowhere;
    case ENXIO:
      return Outcome::no_reader;
    default:
      return Outcome::failed;
  }
}

Opening opening(int fd) { return fd >= 0 ? Opening{Outcome::opened, fd} : Opening{failure()}; }

// Gives up a descriptor of a file that was found but is not to be written.
Opening close_as(int fd, Outcome outcome) {
  close(fd);
  return {outcome};
}

bool read_only(const struct stat& status) { return (status.st_mode & write_bits) == 0; }

// Whether two descriptions are of one inode, as the system itself names it:
// what a descriptor or a /proc entry reaches is compared so with what was
// checked, and two open descriptors with each other.
bool same_inode(const struct stat& file, const struct stat& other) {
  return file.st_dev == other.st_dev && file.st_ino == other.st_ino;
}

bool same_time(const struct timespec& time, const struct timespec& other) {
  return time.tv_sec == other.tv_sec && time.tv_nsec == other.tv_nsec;
}

// Whether the file system a file lies on may show another's files under a
// device, and times or sizes, of its own: an overlay, or a file system in
// user space, which is what a view of a file through a mount of its own is
// here. One that cannot be told may, as may any where the system gives no
// file system's type.
#ifdef __linux__
bool shows_other_files(const struct statfs& system) {
  const auto type = static_cast<unsigned long>(system.f_type);
  return type == OVERLAYFS_SUPER_MAGIC || type == FUSE_SUPER_MAGIC;
}

bool view_at(int fd) {
  struct statfs system {};
  return fstatfs(fd, &system) != 0 || shows_other_files(system);
}

bool view_named(const char* name) {
  struct statfs system {};
  return statfs(name, &system) != 0 || shows_other_files(system);
}
#else
bool view_at(int /*fd*/) { return true; }
bool view_named(const char* /*name*/) { return true; }
#endif

// A file that was already there, as a look-up or its descriptor described
// it, and whether it lies on a view.
struct Found {
  struct stat status;
  bool on_view;
  // A loop device shows the file `shown` describes, by its device and inode
  // number alone.
  bool shows_file = false;
  struct stat shown;
};

// Whether `other` is the file `file` describes, or the file it shows, by
// device and inode number.
bool is_or_shows(const Found& file, const struct stat& other) {
  return same_inode(other, file.status) || (file.shows_file && same_inode(other, file.shown));
}

// Whether two files are taken for one. On one device the inode number
// tells. Across devices it tells only where either file is seen through a
// view: elsewhere, as between two fresh file systems, which number their
// files from the same small values, numbers meet by chance. Many views show
// a file under the inode number of the file beneath, and keep its size,
// times and bytes as they last read them while the file is changed beneath
// or beside them, so through a view a file with an input's inode number is
// taken for it. A view can also show a file under another number: once the
// file has been changed through it, or where it puts bits of its own into
// inode numbers. Through a view a file is therefore taken for the same one
// as well when its size, modification time and change time agree to the
// nanosecond, whatever its number; that alone tells a view of an input that
// holds blank lines only, whose bytes tell nothing (`shares_bytes`). Another
// file that shares the number, or all three, is refused for nothing, which
// loses nothing; an input taken for another file would be emptied. A view
// can also report other times and sizes than the file has; what tells then
// is its bytes, which `shares_bytes` reads before a file is emptied.
bool taken_for_one_file(const Found& file, const struct stat& other, bool other_on_view) {
  const struct stat& status = file.status;
  if (status.st_dev == other.st_dev) return status.st_ino == other.st_ino;
  if (!file.on_view && !other_on_view) return false;
  return status.st_ino == other.st_ino ||
         (status.st_size == other.st_size && same_time(status.st_mtim, other.st_mtim) &&
          same_time(status.st_ctim, other.st_ctim));
}

// Opens `name` for reading without waiting, so that a FIFO found there
// cannot hold the run. A relative `name` is taken from `directory`.
int open_read_without_waiting(const char* name, int directory = AT_FDCWD) {
  return open_retrying(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0, directory);
}

// Makes reads and writes on `fd`, opened without waiting, wait as usual.
bool wait_from_now_on(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Whether the block device open as `fd` is a loop device that shows a file,
// and if so which, in `shown`: the file's device and inode number, whatever
// part of it the device shows, and whatever bytes it keeps from its last
// read while another process holds it open.
#ifdef __linux__
bool loop_backing(int fd, struct stat& shown) {
  struct loop_info64 info {};
  if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return false;
  shown.st_dev = static_cast<dev_t>(info.lo_device);
  shown.st_ino = static_cast<ino_t>(info.lo_inode);
  return true;
}
#else
bool loop_backing(int /*fd*/, struct stat& /*shown*/) { return false; }
#endif

// Whether the block device `name` leads to shows the file `file` describes,
// or the same file as `file` shows. It is opened, for reading without
// waiting, to be asked; one that cannot be is taken to show it.
bool shows_same_file(const char* name, const Found& file) {
  const int fd = open_read_without_waiting(name);
  if (fd < 0) return true;
  struct stat shown {};
  const bool loop = loop_backing(fd, shown);
  close(fd);
  return loop && is_or_shows(file, shown);
}

// Whether `name` leads to the file `file` describes. Looking a name up
// opens nothing, so the writer of a FIFO, say, never learns of it; only a
// block device is opened, to ask what file it shows.
bool names_file(const char* name, const Found& file) {
  struct stat other {};
  if (stat(name, &other) != 0) return false;
  return taken_for_one_file(file, other, view_named(name)) || is_or_shows(file, other) ||
         (S_ISBLK(other.st_mode) && shows_same_file(name, file));
}

// Empties the regular file open as `fd`. The file is emptied only through
// the descriptor that was checked.
Opening empty_file(int fd) {
  if (ftruncate(fd, 0) != 0) return close_as(fd, Outcome::failed);
  return {Outcome::opened, fd};
}

// Whether a file that was already there must be left untouched: it is
// read-only, or one of `keep`.
bool refused(const Found& file, const KeptFiles& keep) {
  return read_only(file.status) ||
         std::ranges::any_of(keep.names, [&](const char* name) { return names_file(name, file); });
}

// Whether one of the descriptors in `keep` is open on the file `file`
// describes, or on the file it shows.
bool holds_open(const Found& file, const KeptFiles& keep) {
  return std::ranges::any_of(keep.descriptors, [&](int fd) {
    struct stat open_file {};
    return fd >= 0 && fstat(fd, &open_file) == 0 && is_or_shows(file, open_file);
  });
}

// A file that was already there is opened without waiting, so that a FIFO
// that has taken its name's place can never hold the run: with no reader,
// the open fails at once. A FIFO that was checked and has no
// reader yet is opened once it has one, tried again at this interval, which
// is the wait a plain open would make.
constexpr long reader_poll_nanoseconds = 10'000'000;

Opening open_without_waiting(const char* name, int directory = AT_FDCWD) {
  return opening(open_retrying(name, write_flags | O_NONBLOCK, 0, directory));
}

// Whether an open that failed as `tried` met a FIFO, the file `status`
// describes, that has no reader yet; if so, lets the interval pass before the
// next try.
bool waiting_for_reader(const Opening& tried, const struct stat& status) {
  if (tried.outcome != Outcome::no_reader || !S_ISFIFO(status.st_mode)) return false;
  const timespec pause{0, reader_poll_nanoseconds};
  nanosleep(&pause, nullptr);
  return true;
}

// Reads until `data` is full or the file ends. Gives the count, or -1.
std::ptrdiff_t read_piece(int fd, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t count = read(fd, data + got, size - got);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return -1;
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  return static_cast<std::ptrdiff_t>(got);
}

// read_piece on `fd`, as one_begins_the_other reads.
auto reader_of(int fd) {
  return [fd](char* data, std::size_t size) { return read_piece(fd, data, size); };
}

// Whether a file of this type holds bytes that a view of it may show under
// another device: a regular file, or a block device, which may be a loop
// device over one.
bool holds_bytes(const struct stat& status) {
  return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
}

// Opens a file that holds bytes for reading without waiting, or gives -1.
int open_to_compare(const char* name, int directory = AT_FDCWD) {
  const int fd = open_read_without_waiting(name, directory);
  struct stat status {};
  if (fd >= 0 && (fstat(fd, &status) != 0 || !holds_bytes(status))) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the file `status` describes, a regular file or a block device,
// which `entry` of `directory` leads to, may be one of `keep` on another
// device by its bytes. A view of a file through another file system can
// report a size and times of its own: an overlay that has copied the file up
// for its metadata alone gives the copy's change time, and a file system in
// user space that keeps attributes for a while gives those it last read,
// under another inode number too. Its bytes are still the file's, or the
// first of them, so two files whose bytes begin as all of the other's are
// taken for one. Another file that does is refused for nothing, which loses
// nothing. Either file that cannot be read to tell is taken for one too.
bool shares_bytes(const struct stat& status, int directory, const char* entry,
                  const KeptFiles& keep) {
  int fd = -1;
  bool shares = false;
  for (const char* name : keep.names) {
    struct stat other {};
    if (shares || stat(name, &other) != 0 || other.st_dev == status.st_dev || !holds_bytes(other)) {
      continue;
    }
    const int other_fd = open_to_compare(name);
    if (fd < 0) fd = open_to_compare(entry, directory);
    struct stat reached {};
    shares = other_fd < 0 || fd < 0 || fstat(fd, &reached) != 0 || !same_inode(reached, status) ||
             lseek(fd, 0, SEEK_SET) != 0 ||
             one_begins_the_other(reader_of(fd), reader_of(other_fd));
    if (other_fd >= 0) close(other_fd);
  }
  if (fd >= 0) close(fd);
  return shares;
}

// Checks a file that was already there, open without waiting as `fd` and not
// yet emptied, and empties it: a file we must refuse is closed again
// unchanged. `entry` of `directory` led to it. Writes wait as usual from here
// on.
Opening check_and_empty(int fd, int directory, const char* entry, const KeptFiles& keep) {
  Found file{};
  if (fstat(fd, &file.status) != 0) return close_as(fd, Outcome::refused);
  file.on_view = view_at(fd);
  const struct stat& status = file.status;
  file.shows_file = S_ISBLK(status.st_mode) && loop_backing(fd, file.shown);
  if (refused(file, keep) || holds_open(file, keep) ||
      (holds_bytes(status) && shares_bytes(status, directory, entry, keep))) {
    return close_as(fd, Outcome::refused);
  }
  if (!wait_from_now_on(fd)) return close_as(fd, Outcome::failed);
  return S_ISREG(status.st_mode) ? empty_file(fd) : Opening{Outcome::opened, fd};
}

// What a look-up of `path` that failed tells: that the name leads nowhere,
// or nothing.
Outcome failed_look_up() {
  return failure() == Outcome::leads_nowhere ? Outcome::leads_nowhere : Outcome::failed;
}

// What an open that failed as `tried`, and is not tried again, gives.
Opening given_up(const Opening& tried) {
  return {tried.outcome == Outcome::leads_nowhere ? Outcome::leads_nowhere : Outcome::failed};
}

// Opens the existing file `path` leads to for writing by its name, unless
// it must be refused. The name is checked by a look-up before each open as
// well as the file after it: root's open would pass the permission check,
// and the open of a FIFO would wake its reader. Only a file that the name
// comes to lead to in between is opened unchecked, without waiting, and
// closed again unwritten when it must be refused.
Opening open_by_name(const char* path, const KeptFiles& keep) {
  for (;;) {
    Found named{};
    if (stat(path, &named.status) != 0) return {failed_look_up()};
    named.on_view = view_named(path);
    if (refused(named, keep)) return {Outcome::refused};
    const Opening tried = open_without_waiting(path);
    if (tried.outcome == Outcome::opened) return check_and_empty(tried.fd, AT_FDCWD, path, keep);
    if (!waiting_for_reader(tried, named.status)) return given_up(tried);
  }
}

#ifdef KZF_REOPEN_THROUGH_PROC
// Whether the entry `entry` of `directory` leads to the file `status`
// describes. Looking it up opens nothing.
bool lists(int directory, const char* entry, const struct stat& status) {
  struct stat listed {};
  return fstatat(directory, entry, &listed, 0) == 0 && same_inode(listed, status);
}

// The directory that lists this process's descriptors, or -1 where that
// cannot be shown: it must be procfs's, and its entry `entry`, the number of
// a descriptor open on the file `status` describes, must lead to that file.
// A mount namespace can put another file system there, or another process's
// list of descriptors.
int open_descriptor_directory(const char* entry, const struct stat& status) {
  const int directory = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  struct statfs system {};
  if (fstatfs(directory, &system) != 0 || system.f_type != PROC_SUPER_MAGIC ||
      !lists(directory, entry, status)) {
    close(directory);
    return -1;
  }
  return directory;
}

// Opens the file `status` describes for writing through `entry` in
// `directory`, which led to it when it was last looked at. What the open
// reaches is checked again, as the entry may lead elsewhere by then.
Opening open_through_entry(int directory, const char* entry, const struct stat& status,
                           const KeptFiles& keep) {
  for (;;) {
    const Opening tried = open_without_waiting(entry, directory);
    if (tried.outcome == Outcome::opened) {
      struct stat reached {};
      if (fstat(tried.fd, &reached) != 0 || !same_inode(reached, status)) {
        return close_as(tried.fd, Outcome::refused);
      }
      return check_and_empty(tried.fd, directory, entry, keep);
    }
    if (!waiting_for_reader(tried, status)) return given_up(tried);
    if (!lists(directory, entry, status)) return {Outcome::refused};
  }
}

// Opens the existing file `path` leads to for writing, having decided on it
// first: opened as a path only, the file is not opened at all, so no FIFO's
// reader wakes and no device stirs; it is checked through that descriptor
// and then opened through its entry in /proc/self/fd, which reaches the
// file that was checked, whatever the name has come to lead to meanwhile.
// Where that directory cannot be trusted, the name is opened instead.
Opening reopen_for_writing(const char* path, const KeptFiles& keep) {
  const int located = open(path, O_PATH | O_CLOEXEC);
  if (located < 0) return {failed_look_up()};
  Found file{};
  if (fstat(located, &file.status) != 0) return close_as(located, Outcome::refused);
  file.on_view = view_at(located);
  if (refused(file, keep)) return close_as(located, Outcome::refused);
  const struct stat& status = file.status;
  char entry[16];
  *std::to_chars(entry, entry + sizeof entry - 1, located).ptr = '\0';
  const int directory = open_descriptor_directory(entry, status);
  Opening opened{Outcome::failed};
  if (directory >= 0) {
    opened = open_through_entry(directory, entry, status, keep);
    close(directory);
  } else {
    opened = open_by_name(path, keep);
  }
  close(located);
  return opened;
}
#endif

// Opens the existing file `path` leads to for writing, unless it must be
// refused.
Opening open_existing(const char* path, const KeptFiles& keep) {
#ifdef KZF_REOPEN_THROUGH_PROC
  return reopen_for_writing(path, keep);
#else
  return open_by_name(path, keep);
#endif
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
  if (directory + static_cast<std::size_t>(size) >= sizeof path) return false;
  std::memcpy(path + directory, target, static_cast<std::size_t>(size));
  path[directory + static_cast<std::size_t>(size)] = '\0';
  return true;
}

#ifdef __linux__
// The device number of the process's controlling terminal, 0 for none, as
// the seventh field of /proc/self/stat names it; -1 where procfs cannot be
// read there.
long controlling_terminal() {
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct statfs system {};
  char text[1024];
  const bool procfs = fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
  const std::ptrdiff_t count = procfs ? read_piece(fd, text, sizeof text - 1) : -1;
  close(fd);
  if (count <= 0) return -1;
  text[count] = '\0';
  // The second field, the command's name, stands in parentheses and may
  // hold anything; the state, parent, group and session follow it.
  const char* field = std::strrchr(text, ')');
  for (int gap = 0; gap < 5 && field != nullptr; ++gap) field = std::strchr(field + 1, ' ');
  if (field == nullptr) return -1;
  long terminal = -1;
  std::from_chars(field + 1, text + count, terminal);
  return terminal;
}
#endif

// Whether `status` describes the device that stands for the process's
// controlling terminal while the process has none, so that an open of it
// can only fail. Where procfs cannot say, the device itself is asked: its
// open waits for nothing, takes no terminal with O_NOCTTY, and fails with
// ENXIO when there is none.
bool terminal_not_there(const struct stat& status) {
#ifdef __linux__
  if (!S_ISCHR(status.st_mode) || status.st_rdev != makedev(5, 0)) return false;
  const long terminal = controlling_terminal();
  if (terminal >= 0) return terminal == 0;
  const int fd = open("/dev/tty", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == ENXIO;
#else
  (void)status;
  return false;
#endif
}

}  // namespace

void os_report_faults_as_errors() {
  signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
  signal(SIGXFSZ, SIG_IGN);
#endif
}

int os_open_read(const char* name) { return open_retrying(name, O_RDONLY | O_CLOEXEC); }

int os_open_file_read(const char* name, const InputLookUp& found) {
  // A FIFO put in the file's place cannot hold the run; a regular file
  // reads the same either way.
  const int fd = open_read_without_waiting(name);
  if (fd < 0) return -1;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_dev) != found.device ||
      static_cast<std::uint64_t>(status.st_ino) != found.file || !wait_from_now_on(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

InputLookUp os_look_up_input(const char* name) {
  struct stat status {};
  if (stat(name, &status) != 0) return {};
  const bool readable_type = S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) ||
                             S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
  if (!readable_type || faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) != 0 ||
      terminal_not_there(status)) {
    return {};
  }
  return {S_ISREG(status.st_mode) ? InputKind::file : InputKind::stream,
          static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

int os_open_write(const char* name, const KeptFiles& keep) {
  char path[PATH_MAX];
  if (std::strlen(name) >= sizeof path) return -1;
  std::strcpy(path, name);
  for (int hop = 0; hop <= most_link_hops; ++hop) {
    // A file this call creates is ours to write whatever the umask left of
    // its mode; only a file that was already there is checked.
    const Opening created = opening(open_retrying(path, write_flags | O_CREAT | O_EXCL, 0666));
    if (created.outcome == Outcome::opened) return created.fd;
    if (created.outcome != Outcome::exists) return -1;
    const Opening existing = open_existing(path, keep);
    if (existing.outcome == Outcome::opened) return existing.fd;
    // O_EXCL never follows a symbolic link, so a name that is there but
    // leads nowhere is a dangling link: the file to create is its target.
    if (existing.outcome != Outcome::leads_nowhere || !follow_link(path)) return -1;
  }
  return -1;
}

bool os_same_file(int fd, int other_fd) {
  struct stat status {};
  struct stat other {};
  return fstat(fd, &status) == 0 && fstat(other_fd, &other) == 0 && same_inode(status, other);
}

std::ptrdiff_t os_read(int fd, char* data, std::size_t size) {
  for (;;) {
    const std::ptrdiff_t count = read(fd, data, size);
    if (count >= 0 || errno != EINTR) return count;
  }
}

bool os_write_all(int fd, const char* data, std::size_t size) {
  return write_all(data, size, [fd](const char* part, std::size_t count) {
    for (;;) {
      const ssize_t written = write(fd, part, count);
      if (written >= 0 || errno != EINTR) return written;
    }
  });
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
  // A file system in memory has no layout to gain: there the call only
  // takes pages before they are written, and the run is slower for it.
  if (disk.f_type == TMPFS_MAGIC || disk.f_type == RAMFS_MAGIC) return false;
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
