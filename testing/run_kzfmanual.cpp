#include "testing/run_kzfmanual.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

namespace run_kzfmanual {

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::TempDir;

constexpr int valgrind_error_status = 99;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) {
    ++count;
  }
  return count;
}

// Every descriptor valgrind finds open at exit must have come from the
// parent: the program leaves none of its own.
void expect_clean_valgrind_log(const TempDir& dir) {
  const std::string log = read_file(dir / ".valgrind");
  EXPECT_EQ(occurrences(log, "Open file descriptor"), occurrences(log, "<inherited from parent>"))
      << log;
}

}  // namespace

std::string built_program(const std::string& path) {
#if defined(KZFMANUAL_EMULATOR)
  return quoted(KZFMANUAL_EMULATOR) + " " + quoted(path);
#else
  return quoted(path);
#endif
}

std::string built_binary() { return built_program(KZFMANUAL_BINARY); }

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

std::string dos_command(const std::string& program) {
  return program_under_test().dos_runner + " " + quoted(program);
}

// Debian's 64-bit Wine is a program at a fixed address with no preloader to
// keep the addresses it needs free, and the kernel may start its heap
// anywhere in the gigabyte above it. Now and then the heap covers the page
// that Wine must map at 0x7ffe0000, and Wine exits with status 1 before the
// program starts: about one start in 3,000 here. Without address-space
// randomisation the heap starts just above the loader, far below that page.
// Where the system does not let a process turn randomisation off, Wine is
// started as it is.
std::string wine_command() {
  static const bool fixed_layout = std::system("setarch -R true >/dev/null 2>&1") == 0;
  return fixed_layout ? "setarch -R wine" : "wine";
}

int run_in(const TempDir& dir, const std::string& command) {
  const std::string limit = "ulimit -f " + std::to_string(most_bytes_written / 512);
  const int status = std::system(
      ("cd " + quoted(dir.path().string()) + " && " + limit + " && " + command).c_str());
  if (status == -1) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

int run_kzfmanual(const TempDir& dir, const std::string& setup, const std::string& arguments) {
  const ProgramUnderTest& program = program_under_test();
  if (!program.built_elsewhere.empty()) {
    ADD_FAILURE() << program.built_elsewhere;
    return -1;
  }
  const std::string valgrind =
      program.under_valgrind
          ? "valgrind -q --error-exitcode=" + std::to_string(valgrind_error_status) +
                " --leak-check=full --track-fds=yes --log-file=.valgrind "
          : "";
  // On a real DOS the runner bounds each run itself: five boots of 10 s at
  // most and the machine's time, which the tests set to a minute or less.
  // The limit here is longer, so that the runner's own failure, with its
  // message, comes first, not an anonymous 124 that hides what the machine
  // did: a key lost before the program started, say.
  const bool on_real_dos = program.offers(Need::dos_kernel);
  const char* limit = on_real_dos ? "180" : "60";
  const int status =
      run_in(dir, setup + " exec timeout " + limit + " " + valgrind + program.command + " " +
                      arguments + " >.stdout 2>.stderr </dev/null");
  test_files::write_file(dir / ".status", std::to_string(status));
  if (program.under_valgrind) {
    expect_clean_valgrind_log(dir);
    EXPECT_NE(status, valgrind_error_status) << read_file(dir / ".valgrind");
  }
  std::error_code no_size;
  const std::uintmax_t written = fs::file_size(dir / "kzf.doc", no_size);
  EXPECT_TRUE(no_size || written < most_bytes_written)
      << "kzf.doc reached the " << most_bytes_written
      << " bytes the tests let a run write: the program wrote without end";
  return status;
}

std::string in_mount_namespace(const std::string& script) {
  return "unshare --mount --fork sh -c " + quoted(script);
}

std::string with_own_fd_list(const std::string& target, const std::string& command) {
  return "unshare --mount --fork sh " + quoted(KZFMANUAL_OWN_FD_LIST) + " " + quoted(target) + " " +
         command;
}

int run_with_faults(const TempDir& dir, const std::string& faults, const std::string& setup) {
  // In a group of its own, so that a job `setup` sends to the background
  // takes nothing else with it, the change to the test's directory above all.
  return run_in(dir, "{ " + setup +
                         " :; } && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                         "timeout 60 "
                         "strace -f -qq -o /dev/null " +
                         faults + " " + built_binary() + " </dev/null >/dev/null 2>&1");
}

namespace {

// Runs a Windows program under Wine in `dir`, with the bounds of a run of
// the program under test; what it prints goes to dir/.stdout and
// dir/.stderr.
int run_under_wine(const TempDir& dir, const std::string& program, const std::string& arguments) {
  return run_in(dir, "timeout 60 " + wine_command() + " " + quoted(program) + " " + arguments +
                         " >.stdout 2>.stderr </dev/null");
}

}  // namespace

int run_while_held_unshared(const TempDir& dir, const std::string& file,
                            const std::string& sharing) {
  const ProgramUnderTest& program = program_under_test();
  // The holder starts the program from its own directory, which is the
  // program's.
  return run_under_wine(dir, program.windows_holder,
                        quoted(file) + " " + quoted(sharing) + " " +
                            quoted(fs::path(program.windows_program).filename().string()));
}

int run_with_failing_close(const TempDir& dir) {
  return run_under_wine(dir, program_under_test().windows_failing_close, "");
}

std::string manual_after_run(const TempDir& dir) {
  if (fs::exists(dir / "kzf.doc")) return read_file(dir / "kzf.doc");
  const fs::path status = dir / ".status";
  ADD_FAILURE() << "the run, which ended with status "
                << (fs::exists(status) ? read_file(status) : std::string("unknown"))
                << ", left no kzf.doc; it printed:\n"
                << read_file(dir / ".stdout") << read_file(dir / ".stderr");
  return "";
}

void make_inputs_that_must_not_be_opened(const TempDir& dir) {
  for (const char* name : {"kzfdoc.raw", "kzfman.raw"}) {
    if (!program_under_test().offers(Need::special_files)) {
      test_files::write_file(dir / name, "never to be read\r\n");
    } else {
      ASSERT_EQ(run_in(dir, "mkfifo " + std::string(name)), 0);
    }
  }
}

void mark_read_only(const TempDir& dir, const char* name) {
  fs::permissions(dir / name,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace run_kzfmanual
