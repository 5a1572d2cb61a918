// The few operating-system calls the text streams and the driver are built
// on. Every platform call of the program lives behind these functions, in
// one source file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace textfile {

// Makes the faults that the system would answer by ending the process, or
// by asking the user, fail as ordinary errors instead, so that they are
// reported like any other: on POSIX, a write to a pipe whose reader has gone
// or past a file-size limit, which would raise a signal; on DOS, a critical
// error, which would ask "Abort, Retry, Fail?", and Ctrl-Break or Ctrl-C,
// which would end the program with a status that hides the failure.
void os_report_faults_as_errors();

// Opens an existing file for reading. Gives a descriptor, or -1.
int os_open_read(const char* name);

// What a look-up of an input, which opens nothing, finds.
enum class InputKind : std::uint8_t {
  // Nothing this process may open for reading, as far as the look-up can
  // tell: a directory, a socket or a volume label, or a file that its
  // permissions keep it from reading. A dangling link leads nowhere, and a
  // look-up that fails for any reason finds nothing. On Linux the device
  // that stands for the controlling terminal is unusable when the process
  // has none; any other device that can only be told unusable by opening
  // it passes.
  unusable,
  // A regular file, whose open neither waits nor stirs anything.
  file,
  // A FIFO or a device, whose open may wait for the other end.
  stream,
};

// What a look-up of an input found: its kind and, for a file, what tells it
// from another, so that its open can be held to it: device and inode on
// POSIX, the file index alone on Windows, nothing on DOS.
struct InputLookUp {
  InputKind kind = InputKind::unusable;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
};
InputLookUp os_look_up_input(const char* name);

// Opens the regular file a look-up found for reading, without waiting:
// gives -1 when `name` leads to anything else by now, another file or a
// FIFO put in its place.
int os_open_file_read(const char* name, const InputLookUp& found);

// The files that must never be written through kzf.doc: the inputs, by
// their names, and by the descriptors of those already open (-1 for one
// that is not), which may no longer be where their names lead.
struct KeptFiles {
  std::span<const char* const> names;
  std::span<const int> descriptors;
};

// Opens a file for writing and empties it, creating it when it is missing.
// Gives -1, and leaves the file untouched, when it is a directory, when it is
// marked read-only (on POSIX: no write permission bit is set) even where the
// process could write it anyway, or when it is the same file as one of
// `keep`. A file this call creates is never refused. A file that was already
// there is never waited on, nor written, before it has been checked: a FIFO
// is opened only once it has a reader.
int os_open_write(const char* name, const KeptFiles& keep = {});

// Whether two descriptors are open on the same file, as the system names
// it: nothing but its own identity tells, as both are open by now and
// either may have just been emptied or made.
bool os_same_file(int fd, int other_fd);

// Reads up to `size` bytes. Gives the count read, 0 at the end of the file,
// or -1 on failure. Interrupted calls are retried.
std::ptrdiff_t os_read(int fd, char* data, std::size_t size);

// Writes all `size` bytes, retrying short and interrupted writes until the
// whole block is written or a real error is met. Gives false on that error.
// On DOS a short write is how a full disk is reported, so it is the error.
[[nodiscard]] bool os_write_all(int fd, const char* data, std::size_t size);

// The size of the regular file open as `fd`, or -1 where there is none to
// tell, as for a pipe or a device.
std::int64_t os_file_size(int fd);

// Sets aside room on disk for `size` more bytes past the end of the file
// open as `fd`, without changing its size, so that the file system lays out
// the blocks to come at once rather than with each write. A hint: gives
// whether room was set aside, which where the system has no such call, on a
// pipe or on a full disk, it is not.
bool os_reserve(int fd, std::uint64_t size);

// Whether this system has the call behind os_reserve at all; where it has
// not, what a run will write need not be reckoned for it. The build says.
#if defined(KZF_OS_CAN_RESERVE)
inline constexpr bool os_can_reserve = true;
#else
inline constexpr bool os_can_reserve = false;
#endif

// Gives back whatever room set aside past the end of the file is left
// unwritten. The file keeps its size and every byte written. A hint too: if
// it fails, the room stays taken until the file is next emptied.
void os_release_reserved(int fd);

// Closes the descriptor. Gives false when the close fails.
[[nodiscard]] bool os_close(int fd);

}  // namespace textfile
