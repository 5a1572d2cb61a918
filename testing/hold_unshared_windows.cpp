// A Windows program of the end-to-end tests: holds FILE open for reading,
// sharing it with no reader, as a program that keeps a file to itself does,
// while it runs PROGRAM, a program in its own directory, and gives
// PROGRAM's exit status.
//
//   hold_unshared FILE SHARING PROGRAM
//
// SHARING is what the hold lets others do: "nothing", or "write-delete"
// (write and delete, but not read). The handle is not inherited, so PROGRAM
// meets the hold as another process's. Its own failures give statuses that
// no run of the program gives.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

constexpr int wrong_command_line = 120;
constexpr int cannot_hold = 121;
// Another open for reading got through, so the run would try nothing.
constexpr int hold_keeps_no_reader_out = 122;
constexpr int cannot_start = 123;

constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// `name` in the directory this program was started from, or empty.
std::string beside_this_program(const char* name) {
  char path[MAX_PATH];
  const DWORD size = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (size == 0 || size == MAX_PATH) return {};
  const std::string self(path, size);
  const std::size_t slash = self.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : self.substr(0, slash + 1) + name;
}

// Runs `program`, and gives its exit status.
int run(const std::string& program) {
  std::string command_line = "\"" + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process) == 0) {
    return cannot_start;
  }
  CloseHandle(process.hThread);
  DWORD status = cannot_start;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(process.hProcess, &status) == 0) {
    status = cannot_start;
  }
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return wrong_command_line;
  const char* const file = argv[1];
  DWORD sharing = 0;
  if (std::strcmp(argv[2], "write-delete") == 0) {
    sharing = FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (std::strcmp(argv[2], "nothing") != 0) {
    return wrong_command_line;
  }
  const std::string program = beside_this_program(argv[3]);
  if (program.empty()) return cannot_start;
  const HANDLE held = CreateFileA(file, GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return cannot_hold;
  const HANDLE reader = CreateFileA(file, GENERIC_READ, share_everything, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reader != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) {
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    CloseHandle(held);
    return hold_keeps_no_reader_out;
  }
  const int status = run(program);
  CloseHandle(held);
  return status;
}
