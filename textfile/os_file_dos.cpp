// The platform calls on MS-DOS, through int 21h. DOS has no links, so a name
// is its file, and no line-end translation: the bytes are the streams' own.
#include <cstddef>
#include <cstdint>

#include "textfile/os_file.h"

// The handlers run inside DOS, with the interrupted program's registers.
// A critical error (a drive not ready, a write-protected diskette, a read
// fault) is answered with Fail (AL = 3), so the call fails and the program
// reports it, instead of DOS asking "Abort, Retry, Fail?" and waiting for a
// key. Ctrl-Break or Ctrl-C only notes that it came: the next read or write
// then fails, so the run ends like any other failed run, with its files
// closed and status 255, never with a status of 0 for a manual cut short.
asm(R"(
    .text
    .globl dos_fail_critical_error
dos_fail_critical_error:
    movb $3, %al
    iret
    .globl dos_note_break
dos_note_break:
    movb $1, %cs:dos_break_requested
    iret
)");

extern "C" {
volatile std::uint8_t dos_break_requested = 0;
void dos_fail_critical_error();
void dos_note_break();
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
  bool failed;  // DOS set the carry flag
};

// The low 16 bits of a pointer are its offset in the program's one segment.
std::uint32_t offset_of(const void* data) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data));
}

DosResult int21(DosCall call) {
  std::uint8_t carry = 0;
  asm volatile("int $0x21\n\tsetc %4"
               : "+a"(call.ax), "+b"(call.bx), "+c"(call.cx), "+d"(call.dx), "=qm"(carry)
               :
               : "memory", "cc");
  return {static_cast<std::uint16_t>(call.ax), static_cast<std::uint16_t>(call.cx), carry != 0};
}

void set_vector(std::uint8_t number, void (*handler)()) {
  int21({.ax = 0x2500U | number, .dx = offset_of(reinterpret_cast<const void*>(handler))});
}

}  // namespace

void os_report_write_faults_as_errors() {
  set_vector(0x24, dos_fail_critical_error);
  set_vector(0x23, dos_note_break);
}

int os_open_read(const char* name) {
  const DosResult result = int21({.ax = 0x3D00, .dx = offset_of(name)});
  return result.failed ? -1 : result.ax;
}

int os_open_write(const char* name, std::span<const char* const> /*keep: DOS has no links*/) {
  const DosResult attributes = int21({.ax = 0x4300, .dx = offset_of(name)});
  constexpr std::uint16_t file_not_found = 2;
  if (attributes.failed && attributes.ax != file_not_found) return -1;
  const std::uint16_t existing = attributes.failed ? 0 : attributes.cx;
  // Refused before anything is emptied, whatever DOS itself would allow.
  if ((existing & (read_only_attribute | volume_label_attribute | directory_attribute)) != 0) {
    return -1;
  }
  // Function 3Ch creates the file, or empties the one that is there, in one
  // call, and gives it the attributes asked for: those it had.
  const DosResult created = int21({.ax = 0x3C00, .cx = existing, .dx = offset_of(name)});
  return created.failed ? -1 : created.ax;
}

bool os_same_file(int /*fd*/, int /*other_fd*/) { return false; }

std::ptrdiff_t os_read(int fd, char* data, std::size_t size) {
  if (dos_break_requested != 0) return -1;
  const std::size_t count = size < largest_transfer ? size : largest_transfer;
  const DosResult result = int21({.ax = 0x3F00,
                                  .bx = static_cast<std::uint32_t>(fd),
                                  .cx = static_cast<std::uint32_t>(count),
                                  .dx = offset_of(data)});
  if (result.failed || dos_break_requested != 0) return -1;
  return result.ax;
}

bool os_write_all(int fd, const char* data, std::size_t size) {
  // Never a write of no bytes: DOS would take it as cutting the file.
  while (size > 0) {
    if (dos_break_requested != 0) return false;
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

bool os_close(int fd) {
  return !int21({.ax = 0x3E00, .bx = static_cast<std::uint32_t>(fd)}).failed;
}

}  // namespace textfile
