// The Windows program again, for the end-to-end tests, with a close of
// kzf.doc that fails: every call of the C runtime's _close comes here, which
// closes the descriptor as ever and then reports a failure for kzf.doc, as
// a write the system held back may fail only at the close. Under Wine no
// real close fails: Wine drops what the host's close says.
//
// The calls go through the import table's entry for _close, which the link
// replaces with this file's (-Wl,--wrap=__imp__close); the entry it moved
// is the runtime's own _close.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// Whether the descriptor is open on a file named kzf.doc, in any case.
bool on_kzf_doc(int fd) {
  auto* const handle =
      reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
  char path[MAX_PATH + 16];
  const DWORD size = GetFinalPathNameByHandleA(handle, path, sizeof path, FILE_NAME_NORMALIZED);
  constexpr char name[] = "\\kzf.doc";
  constexpr std::size_t length = sizeof name - 1;
  return size >= length && size < sizeof path && _stricmp(path + size - length, name) == 0;
}

}  // namespace

// The names are the linker's, and so reserved ones.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
extern int (*__real___imp__close)(int);
}

namespace {

int close_that_fails_on_kzf_doc(int fd) {
  const bool fails = on_kzf_doc(fd);
  const int closed = __real___imp__close(fd);
  if (closed != 0 || !fails) return closed;
  errno = EIO;
  return -1;
}

}  // namespace

extern "C" {
int (*__wrap___imp__close)(int) = close_that_fails_on_kzf_doc;
}
// NOLINTEND(bugprone-reserved-identifier)
