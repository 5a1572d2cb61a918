// The platform calls on Windows. Files are opened in binary mode throughout:
// the streams do their own line-end translation, so the bytes on disk are the
// same on every platform.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/os_file.h"
#include "platform/same_start.h"
#include "platform/write_all.h"

namespace textfile {

namespace {

// One call moves at most this much, as the count is an int.
constexpr std::size_t largest_transfer = 1U << 30;

constexpr int write_flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT;

// The C runtime hands the handle over as an integer.
HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
}

bool same_time(const FILETIME& time, const FILETIME& other) {
  return time.dwHighDateTime == other.dwHighDateTime && time.dwLowDateTime == other.dwLowDateTime;
}

// The file index a handle's file has, as one number.
std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

bool same_size_and_times(const BY_HANDLE_FILE_INFORMATION& file,
                         const BY_HANDLE_FILE_INFORMATION& other) {
  return file.nFileSizeHigh == other.nFileSizeHigh && file.nFileSizeLow == other.nFileSizeLow &&
         same_time(file.ftCreationTime, other.ftCreationTime) &&
         same_time(file.ftLastWriteTime, other.ftLastWriteTime);
}

// Whether two descriptions are taken for one file: the same file index on
// any volume, or the same size, time of creation and time of last write
// anywhere. A volume's serial number does not tell a volume: Wine finds a
// handle's volume through the name it was opened by, so one file shows a
// different serial number through each drive that leads to it, and 0 once
// that name leads nowhere or through some views, while a drive such as Z:
// gives one serial number to the files of every host file system under it.
// The file index is the host's inode number, which many views of a host
// file show as their own, while they keep its size, times and bytes as they
// last read them; but an overlay file system can change it, and then the
// size and times tell. Another file that shares the index, or the size and
// both times, is refused for nothing, which loses nothing; an input taken
// for another file would be emptied.
bool taken_for_one_file(const BY_HANDLE_FILE_INFORMATION& file,
                        const BY_HANDLE_FILE_INFORMATION& other) {
  return file_index(file) == file_index(other) || same_size_and_times(file, other);
}

// Opens `name` for its attributes only, which reads nothing and, sharing
// everything, stands in nobody's way.
HANDLE open_for_attributes(const char* name) {
  return CreateFileA(name, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether `name` leads to the file `info` describes.
bool names_file(const char* name, const BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE handle = open_for_attributes(name);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION other{};
  const bool same =
      GetFileInformationByHandle(handle, &other) != 0 && taken_for_one_file(info, other);
  CloseHandle(handle);
  return same;
}

// Opens `name` for reading, sharing everything, or gives
// INVALID_HANDLE_VALUE.
HANDLE open_for_reading(const char* name) {
  return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads until `data` is full or the file ends. Gives the count, or -1.
long read_piece(HANDLE handle, char* data, DWORD size) {
  DWORD got = 0;
  while (got < size) {
    DWORD count = 0;
    if (ReadFile(handle, data + got, size - got, &count, nullptr) == 0) return -1;
    if (count == 0) break;
    got += count;
  }
  return static_cast<long>(got);
}

// read_piece on `handle`, as one_begins_the_other reads.
auto reader_of(HANDLE handle) {
  return [handle](char* data, std::size_t size) {
    return read_piece(handle, data, static_cast<DWORD>(size));
  };
}

// Whether the disk file `info` describes, which `name` led to, may be one of
// `keep` by its bytes. A view of a host's file through another host file
// system can report a size, times and file index of its own, as an overlay
// that has copied the file up for its metadata alone or a file system in
// user space that keeps attributes for a while does; its bytes are still the
// file's, or the first of them, so two files whose bytes begin as all of the
// other's are taken for one. Another file that does is refused for nothing,
// which loses nothing. Either file that cannot be read to tell is taken for
// one; an input that is no disk file, as a device, holds no bytes to tell.
bool shares_bytes(const char* name, const BY_HANDLE_FILE_INFORMATION& info, const KeptFiles& keep) {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool shares = false;
  for (const char* kept : keep.names) {
    if (shares) break;
    const HANDLE other = open_for_reading(kept);
    if (other == INVALID_HANDLE_VALUE) {
      shares = true;
      break;
    }
    if (GetFileType(other) != FILE_TYPE_DISK) {
      CloseHandle(other);
      continue;
    }
    if (file == INVALID_HANDLE_VALUE) file = open_for_reading(name);
    BY_HANDLE_FILE_INFORMATION reached{};
    LARGE_INTEGER start{};
    shares = file == INVALID_HANDLE_VALUE || GetFileInformationByHandle(file, &reached) == 0 ||
             reached.nFileIndexHigh != info.nFileIndexHigh ||
             reached.nFileIndexLow != info.nFileIndexLow ||
             SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0 ||
             one_begins_the_other(reader_of(file), reader_of(other));
    CloseHandle(other);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return shares;
}

// Whether the disk file open as `fd`, which `name` led to, not yet emptied,
// may be emptied: not when it is marked read-only (refused even where the
// process could write it anyway) or is one of `keep`.
bool may_empty(int fd, const char* name, const KeptFiles& keep) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle_of(fd), &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false;
  }
  const auto holds = [&](int kept_fd) {
    BY_HANDLE_FILE_INFORMATION other{};
    return kept_fd >= 0 && GetFileInformationByHandle(handle_of(kept_fd), &other) != 0 &&
           taken_for_one_file(info, other);
  };
  return std::none_of(keep.names.begin(), keep.names.end(),
                      [&](const char* kept) { return names_file(kept, info); }) &&
         std::none_of(keep.descriptors.begin(), keep.descriptors.end(), holds) &&
         !shares_bytes(name, info, keep);
}

// Checks a file that was already there, open as `fd` by `name` and not yet
// emptied: gives `fd`, emptied when it is a disk file, or closes a file we
// must refuse again unchanged and gives -1. Devices and pipes have no
// read-only mark and are not emptied.
int check_and_empty(int fd, const char* name, const KeptFiles& keep) {
  if (GetFileType(handle_of(fd)) != FILE_TYPE_DISK) return fd;
  if (!may_empty(fd, name, keep) || _chsize_s(fd, 0) != 0) {
    _close(fd);
    return -1;
  }
  return fd;
}

// Whether the file open as `fd` holds anything, or cannot tell.
bool holds_data(int fd) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(handle_of(fd), &size) == 0 || size.QuadPart != 0;
}

}  // namespace

// Windows raises no signal for a failed write.
void os_report_faults_as_errors() {}

int os_open_read(const char* name) { return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

// The file is held to the index the look-up found; not to the volume's
// serial number, which Wine gives by the name a file is opened by.
int os_open_file_read(const char* name, const InputLookUp& found) {
  const int fd = os_open_read(name);
  BY_HANDLE_FILE_INFORMATION info{};
  if (fd >= 0 &&
      (GetFileType(handle_of(fd)) != FILE_TYPE_DISK ||
       GetFileInformationByHandle(handle_of(fd), &info) == 0 || file_index(info) != found.file)) {
    _close(fd);
    return -1;
  }
  return fd;
}

// Whether a file may be read is for its access list to say, which only an
// open for reading asks; a directory is told by its attributes.
InputLookUp os_look_up_input(const char* name) {
  const HANDLE handle = open_for_attributes(name);
  if (handle == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool told = GetFileInformationByHandle(handle, &info) != 0;
  const bool disk_file = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  if (told && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  if (!disk_file) return {InputKind::stream};
  // A disk file whose index cannot be told cannot be held to it.
  if (!told) return {};
  return {InputKind::file, 0, file_index(info)};
}

int os_open_write(const char* name, const KeptFiles& keep) {
  // A file this call creates is ours to write whatever attributes it got.
  const int created = _open(name, write_flags | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
  if (created >= 0 || errno != EEXIST) return created;
  // Opened without emptying, so that a file we must refuse is closed again
  // unchanged.
  const int fd = _open(name, write_flags);
  if (fd >= 0) return check_and_empty(fd, name, keep);
  if (errno != ENOENT) return -1;
  // The name is there but leads nowhere, as a dangling symbolic link does:
  // what it leads to is created. A file may appear there in the meantime,
  // and the system does not say reliably whether this open created it, so
  // it is checked like any other; but one that holds nothing is ours
  // whatever other names lead to it, as emptying it loses nothing.
  const int target = _open(name, write_flags | _O_CREAT, _S_IREAD | _S_IWRITE);
  if (target < 0) return -1;
  return check_and_empty(target, name, holds_data(target) ? keep : KeptFiles{});
}

// Two open handles are one file when volume and file index agree, and so do
// the size and times that both handles, being one file, show at once. Under
// Wine every host file system under Z: shares one serial number and the
// index is the host's inode number, which two fresh file systems give from
// the same small values; the size and times tell those apart, but for two
// empty files made within one clock tick.
bool os_same_file(int fd, int other_fd) {
  BY_HANDLE_FILE_INFORMATION info{};
  BY_HANDLE_FILE_INFORMATION other{};
  return GetFileInformationByHandle(handle_of(fd), &info) != 0 &&
         GetFileInformationByHandle(handle_of(other_fd), &other) != 0 &&
         info.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         file_index(info) == file_index(other) && same_size_and_times(info, other);
}

std::ptrdiff_t os_read(int fd, char* data, std::size_t size) {
  return _read(fd, data, static_cast<unsigned>(std::min(size, largest_transfer)));
}

bool os_write_all(int fd, const char* data, std::size_t size) {
  return write_all(data, size, [fd](const char* part, std::size_t count) {
    return _write(fd, part, static_cast<unsigned>(std::min(count, largest_transfer)));
  });
}

std::int64_t os_file_size(int fd) {
  LARGE_INTEGER size{};
  if (GetFileType(handle_of(fd)) != FILE_TYPE_DISK || GetFileSizeEx(handle_of(fd), &size) == 0) {
    return -1;
  }
  return size.QuadPart;
}

// Windows lays out a file's blocks as its writes come well enough.
bool os_reserve(int /*fd*/, std::uint64_t /*size*/) { return false; }

void os_release_reserved(int /*fd*/) {}

bool os_close(int fd) { return _close(fd) == 0; }

}  // namespace textfile
