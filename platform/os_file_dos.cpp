// The platform calls on MS-DOS, through int 21h. DOS does no line-end
// translation: the bytes are the streams' own. DOS itself has no links, and
// no file identity to compare, but an emulator that runs it on a host's
// directory passes the host's links through: two names can then be one
// file, which only its size, date, time and bytes can tell.
#include <cstddef>
#include <cstdint>

#include "platform/os_file.h"

// Set by the program's int 23h and 24h handlers (dos/dos_handlers.S): a
// Ctrl-Break or Ctrl-C came, after which every call counts as failed; a
// critical error was answered with Fail during the last call.
extern "C" {
extern volatile std::uint8_t dos_break_requested;
extern volatile std::uint8_t dos_critical_error;
}

namespace textfile {

namespace {

constexpr std::uint16_t read_only_attribute = 0x01;
constexpr std::uint16_t volume_label_attribute = 0x08;
constexpr std::uint16_t directory_attribute = 0x10;

// One call moves at most this much, as the count is a 16-bit register.
constexpr std::size_t largest_transfer = 0xFE00;

struct DosCall {
  std::uint32_t ax;
  std::uint32_t bx = 0;
  std::uint32_t cx = 0;
  std::uint32_t dx = 0;
};

struct DosResult {
  std::uint16_t ax;
  std::uint16_t cx;
  std::uint16_t dx;
  bool carry;   // DOS set the carry flag: AX holds its error code
  bool failed;  // carry, or a critical error or a break met during the call
};

// The low 16 bits of a pointer are its offset in the program's one segment.
std::uint32_t offset_of(const void* data) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data));
}

// Whether a break has come: nothing more is to be started.
bool break_requested() { return dos_break_requested != 0; }

DosResult int21(DosCall call) {
  dos_critical_error = 0;
  std::uint8_t carry = 0;
  asm volatile("int $0x21\n\tsetc %4"
               : "+a"(call.ax), "+b"(call.bx), "+c"(call.cx), "+d"(call.dx), "=qm"(carry)
               :
               : "memory", "cc");
  const bool faulted = dos_critical_error != 0 || break_requested();
  return {static_cast<std::uint16_t>(call.ax), static_cast<std::uint16_t>(call.cx),
          static_cast<std::uint16_t>(call.dx), carry != 0, carry != 0 || faulted};
}

constexpr std::uint16_t file_not_found = 2;
constexpr std::uint16_t path_not_found = 3;
constexpr std::uint16_t access_denied = 5;  // as for a directory
// Given for a call that DOS answered without an error code, though it met a
// critical error or a break.
constexpr std::uint16_t failed_without_code = 0xFFFF;

enum class Origin : std::uint8_t { start = 0, end = 2 };

// Moves the file's position to its start or its end, and gives it.
bool seek(int fd, Origin origin, std::uint32_t& position) {
  const DosResult result = int21(
      {.ax = 0x4200U | static_cast<std::uint8_t>(origin), .bx = static_cast<std::uint32_t>(fd)});
  position = (std::uint32_t{result.dx} << 16) | result.ax;
  return !result.failed;
}

// The length of a file, whose position is then at its start.
bool file_length(int fd, std::uint32_t& length) {
  std::uint32_t start = 0;
  return seek(fd, Origin::end, length) && seek(fd, Origin::start, start);
}

// The date and time DOS keeps for the file, as one number.
bool file_stamp(int fd, std::uint32_t& stamp) {
  const DosResult result = int21({.ax = 0x5700, .bx = static_cast<std::uint32_t>(fd)});
  stamp = (std::uint32_t{result.dx} << 16) | result.cx;
  return !result.failed;
}

// What is left to read of each open input, by handle, as its length told
// when it was opened. A read that ends short of that is a failure: DOS may
// end a read short, with no error, when it could not read a sector it
// needed. A file that grows is read to its new end.
constexpr int tracked_handles = 32;
std::uint32_t unread[tracked_handles];

void expect_to_read(int fd, std::uint32_t length) {
  if (fd >= 0 && fd < tracked_handles) unread[fd] = length;
}

// Whether a read of `count` bytes that gave `got` is what the file's length
// allows, keeping count of what is left.
bool read_as_expected(int fd, std::size_t count, std::size_t got) {
  if (fd < 0 || fd >= tracked_handles) return true;
  std::uint32_t& left = unread[fd];
  if (got < count && got < left) return false;
  left -= got < left ? static_cast<std::uint32_t>(got) : left;
  return true;
}

std::ptrdiff_t read_from(int fd, char* data, std::size_t count) {
  if (break_requested()) return -1;
  const DosResult result = int21({.ax = 0x3F00,
                                  .bx = static_cast<std::uint32_t>(fd),
                                  .cx = static_cast<std::uint32_t>(count),
                                  .dx = offset_of(data)});
  return result.failed ? -1 : result.ax;
}

// Whether the next `length` bytes of the two files are the same. A failed
// read answers yes, which refuses the file: the safe answer.
bool may_be_same_bytes(int fd, int other_fd, std::uint32_t length) {
  constexpr std::size_t piece = 256;
  char bytes[piece];
  char other_bytes[piece];
  while (length > 0) {
    const std::size_t count = length < piece ? length : piece;
    if (read_from(fd, bytes, count) != static_cast<std::ptrdiff_t>(count) ||
        read_from(other_fd, other_bytes, count) != static_cast<std::ptrdiff_t>(count)) {
      return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] != other_bytes[i]) return false;
    }
    length -= count;
  }
  return true;
}

enum class Access : std::uint8_t { read = 0, read_write = 2 };

// The handle a call that opens or creates a file gave, or -1 with its
// error. A handle that DOS gave from a failed call is closed again.
int handle_from(const DosResult& result, std::uint16_t& error) {
  if (!result.failed) {
    error = 0;
    return result.ax;
  }
  error = result.carry ? result.ax : failed_without_code;
  if (!result.carry) int21({.ax = 0x3E00, .bx = result.ax});
  return -1;
}

int open_file(const char* name, Access access, std::uint16_t& error) {
  if (break_requested()) {
    error = failed_without_code;
    return -1;
  }
  return handle_from(
      int21({.ax = 0x3D00U | static_cast<std::uint8_t>(access), .dx = offset_of(name)}), error);
}

// Whether the file `name` and `fd` look like one file: the same length,
// date and time, and bytes. A copy of a file looks the same too, so this is
// only asked of a file about to be emptied; an empty file has nothing to
// lose, and is never taken for another. A name that leads to no file, or to
// a directory, is not `fd`'s file, which is open; any other failure to tell
// answers yes.
bool may_be_same_file(int fd, const char* name) {
  std::uint16_t error = 0;
  const int other_fd = open_file(name, Access::read, error);
  if (other_fd < 0) {
    return error != file_not_found && error != path_not_found && error != access_denied;
  }
  std::uint32_t length = 0;
  std::uint32_t other_length = 0;
  std::uint32_t stamp = 0;
  std::uint32_t other_stamp = 0;
  // Told apart only when every call works. `file_length` puts `fd` back at
  // its start for the next name.
  const bool told = file_length(fd, length) && file_length(other_fd, other_length) &&
                    file_stamp(fd, stamp) && file_stamp(other_fd, other_stamp);
  const bool same = !told || (length > 0 && length == other_length && stamp == other_stamp &&
                              may_be_same_bytes(fd, other_fd, length));
  // Only read, so its close loses nothing.
  static_cast<void>(os_close(other_fd));
  return same;
}

// A byte of memory outside the program's segment, where DOS keeps its
// tables. The 386 addresses it through FS, which the compiler leaves alone.
[[gnu::noinline]] std::uint8_t far_byte(std::uint32_t address) {
  std::uint8_t value = 0;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(address >> 4), "r"(address & 0xFU)
               : "memory");
  return value;
}

[[gnu::noinline]] std::uint16_t far_word(std::uint32_t address) {
  return static_cast<std::uint16_t>(far_byte(address) | (far_byte(address + 1) << 8));
}

// The linear address a far pointer at `address` holds.
[[gnu::noinline]] std::uint32_t far_pointer(std::uint32_t address) {
  return (std::uint32_t{far_word(address + 2)} << 4) + far_word(address);
}

// The linear address of DOS's list of lists, or 0 when a break kept the call
// from being made.
std::uint32_t list_of_lists() {
  std::uint32_t ax = 0x5200;
  std::uint32_t bx = 0;
  std::uint32_t es = 0;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w2\n\tpopw %%es"
               : "+a"(ax), "+b"(bx), "=r"(es)
               :
               : "memory", "cc");
  return break_requested() ? 0 : (es << 4) + (bx & 0xFFFFU);
}

// The linear address of entry `index` of DOS's system file tables, each
// entry `size` bytes, or 0 when the tables end before it. They are blocks
// chained from the list of lists, each with its count of entries.
std::uint32_t file_table_entry(std::uint16_t index, std::uint16_t size) {
  const std::uint32_t lists = list_of_lists();
  if (lists == 0) return 0;
  std::uint32_t block = far_pointer(lists + 4);
  for (int blocks = 0; blocks < 64 && far_word(block) != 0xFFFF; ++blocks) {
    const std::uint16_t count = far_word(block + 4);
    if (index < count) return block + 6 + std::uint32_t{index} * size;
    index = static_cast<std::uint16_t>(index - count);
    block = far_pointer(block);
  }
  return 0;
}

// The size of an entry of the system file tables in this DOS: 38h in DOS
// 3.0, 35h in DOS 3.1 to 3.3, 3Bh from DOS 4.0 on, FreeDOS's too.
std::uint16_t file_table_entry_size() {
  const DosResult version = int21({.ax = 0x3000});
  const auto major = static_cast<std::uint8_t>(version.ax);
  const auto minor = static_cast<std::uint8_t>(version.ax >> 8);
  if (major >= 4) return 0x3B;
  return minor == 0 ? 0x38 : 0x35;
}

// Whether DOS's tables name the file at `entry` `name`, a plain name of at
// most 8 letters, a dot and 3: they hold it in capitals, each part padded
// with spaces.
[[gnu::noinline]] bool table_names(std::uint32_t entry, const char* name) {
  for (std::uint32_t at = 0; at < 11; ++at) {
    char c = ' ';
    if (*name == '.' && at >= 8) ++name;
    if (*name != '\0' && *name != '.') c = *name++;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (far_byte(entry + 0x20 + at) != static_cast<std::uint8_t>(c)) return false;
  }
  return true;
}

// Whether a handle this program holds but `fd`, as one it inherited, is
// open on a file named `name` on the drive `fd`'s file lies on. A shell that
// runs KZFMAN >KZF.DOC, or a parent that keeps KZF.DOC open, holds the old
// kzf.doc so while the program deletes it and makes it again; FreeDOS and
// MS-DOS then write that handle's stale entry, of an empty file, over the
// new manual's when the handle is closed, and the manual is lost to a run
// that ended 0. Each handle's entry in DOS's system file tables names its
// file and drive; the drive is the one beneath a SUBST drive, as it is for
// `fd` too. A handle whose entry cannot be found answers yes.
[[gnu::noinline]] bool held_by_another_handle(int fd, const char* name) {
  const DosResult information = int21({.ax = 0x4400, .bx = static_cast<std::uint32_t>(fd)});
  if (information.failed) return true;
  constexpr std::uint16_t is_device = 0x80;
  constexpr std::uint16_t drive_bits = 0x3F;
  const std::uint16_t size = file_table_entry_size();
  // The program's handles, in its PSP, which starts its one segment: their
  // count at 32h, and where they are at 34h.
  std::uint32_t segment = 0;
  asm("movw %%ds, %w0" : "=r"(segment));
  const std::uint32_t psp = segment << 4;
  const std::uint32_t handle_table = far_pointer(psp + 0x34);
  for (std::uint16_t handle = far_word(psp + 0x32); handle-- > 0;) {
    const std::uint8_t index = far_byte(handle_table + handle);
    if (index == 0xFF || handle == fd) continue;
    const std::uint32_t entry = file_table_entry(index, size);
    if (entry == 0) return true;
    const std::uint16_t flags = far_word(entry + 5);
    if ((flags & is_device) == 0 && ((flags ^ information.dx) & drive_bits) == 0 &&
        table_names(entry, name)) {
      return true;
    }
  }
  return false;
}

// Whether the existing file `name` may be emptied: not when another handle
// holds it, nor when it looks like one of `keep`, nor when it cannot be
// opened for writing, as a host's file that its permissions keep this user
// from writing, on an emulator's mounted folder that shows no read-only
// attribute.
bool may_empty(const char* name, const KeptFiles& keep) {
  std::uint16_t error = 0;
  const int fd = open_file(name, Access::read_write, error);
  if (fd < 0) return false;
  bool may = !held_by_another_handle(fd, name);
  for (const char* kept : keep.names) may = may && !may_be_same_file(fd, kept);
  return os_close(fd) && may;
}

}  // namespace

// The entry point, start.S, puts both handlers in place before the
// program's first DOS call: a call made to install them could itself be the
// one at which DOS notices a break, and hand it to the shell's handler.
void os_report_faults_as_errors() {}

int os_open_read(const char* name) {
  std::uint16_t error = 0;
  const int fd = open_file(name, Access::read, error);
  std::uint32_t length = 0;
  if (fd < 0 || !file_length(fd, length)) {
    if (fd >= 0) static_cast<void>(os_close(fd));
    return -1;
  }
  expect_to_read(fd, length);
  return fd;
}

// DOS opens wait for nothing, so every file opens in its turn alike, and
// DOS has no file identity to hold the open to.
int os_open_file_read(const char* name, const InputLookUp& /*found*/) { return os_open_read(name); }

// DOS has no read permission: every file may be read.
InputLookUp os_look_up_input(const char* name) {
  if (break_requested()) return {};
  const DosResult attributes = int21({.ax = 0x4300, .dx = offset_of(name)});
  const bool usable =
      !attributes.failed && (attributes.cx & (volume_label_attribute | directory_attribute)) == 0;
  return {usable ? InputKind::file : InputKind::unusable};
}

int os_open_write(const char* name, const KeptFiles& keep) {
  if (break_requested()) return -1;
  const DosResult attributes = int21({.ax = 0x4300, .dx = offset_of(name)});
  const bool missing = attributes.carry && attributes.ax == file_not_found;
  if (attributes.failed && !missing) return -1;
  const bool exists = !missing;
  const std::uint16_t existing = exists ? attributes.cx : 0;
  // Refused before anything is emptied, whatever DOS itself would allow.
  if ((existing & (read_only_attribute | volume_label_attribute | directory_attribute)) != 0) {
    return -1;
  }
  if (exists) {
    if (!may_empty(name, keep)) return -1;
    // Deleted and made again rather than emptied: some emulated DOSes never
    // free the clusters of a file that function 3Ch empties. A host's link
    // named so is replaced, not written through.
    if (break_requested() || int21({.ax = 0x4100, .dx = offset_of(name)}).failed) return -1;
  }
  if (break_requested()) return -1;
  // Function 3Ch makes the file with the attributes asked for: those it had.
  std::uint16_t error = 0;
  return handle_from(int21({.ax = 0x3C00, .cx = existing, .dx = offset_of(name)}), error);
}

// An input that is the output under another name can only be a host's link
// that led nowhere before the run: one that led to a file was refused with
// the output. An emulator that looks up names in its own listing of the
// host's directory does not open such a link.
bool os_same_file(int /*fd*/, int /*other_fd*/) { return false; }

std::ptrdiff_t os_read(int fd, char* data, std::size_t size) {
  const std::size_t count = size < largest_transfer ? size : largest_transfer;
  const std::ptrdiff_t got = read_from(fd, data, count);
  return got >= 0 && read_as_expected(fd, count, static_cast<std::size_t>(got)) ? got : -1;
}

bool os_write_all(int fd, const char* data, std::size_t size) {
  // Never a write of no bytes: DOS would take it as cutting the file.
  while (size > 0) {
    if (break_requested()) return false;
    const std::size_t count = size < largest_transfer ? size : largest_transfer;
    const DosResult result = int21({.ax = 0x4000,
                                    .bx = static_cast<std::uint32_t>(fd),
                                    .cx = static_cast<std::uint32_t>(count),
                                    .dx = offset_of(data)});
    // A short write is how DOS reports a full disk.
    if (result.failed || result.ax != count) return false;
    data += count;
    size -= count;
  }
  return true;
}

// DOS lays out a file's clusters with each write and has no call to do it
// sooner; a file's size is not needed.
std::int64_t os_file_size(int /*fd*/) { return -1; }

bool os_reserve(int /*fd*/, std::uint64_t /*size*/) { return false; }

void os_release_reserved(int /*fd*/) {}

bool os_close(int fd) {
  expect_to_read(fd, 0);
  return !int21({.ax = 0x3E00, .bx = static_cast<std::uint32_t>(fd)}).failed;
}

}  // namespace textfile
