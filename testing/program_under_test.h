// The program the end-to-end tests run, and what it offers them: one
// description, made once from the environment of the test binary. A test
// states what it needs of it in one line, KZF_NEEDS(Need::fifos), which
// skips the test with the reason where the program does not offer that; a
// test whose expectation differs by platform reads the description.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace run_kzfmanual {

// What a test may need of the program under test beyond a run in a
// directory of ordinary files.
enum class Need {
  links,               // the host's symbolic and hard links reach it
  special_files,       // the host's devices (/dev/null, /dev/full) and FIFOs reach it
  fifos,               // a FIFO is one to it: its open waits for the other end
  sockets,             // a Unix socket is one to it
  permission_bits,     // write permission bits, not a read-only attribute alone
  change_times,        // a change time, which no copy of a file shares with it
  file_size_limits,    // ulimit -f falls on the process that writes kzf.doc
  changes_during_run,  // another process's changes to the files reach it as it runs
  signals,             // a signal such a limit raises falls on the program itself
  own_processor_time,  // a run's processor time is the program's, not a checker's
  built_binary,        // the binary just built, run as it is, so that a test can
                       // start it its own way: as another user, under a limit
  fault_injection,     // the built binary under strace, here
  mount_namespace,     // the built binary in a mount namespace of a test's own
  views,               // the program in a mount namespace with a view of its own
  opens_through_proc,  // it opens kzf.doc through procfs's list of its descriptors
  drives,              // Wine's drives, C: and Z:, onto one host tree
  dos,                 // the DOS build, on a FAT disk image
  dosbox,              // the DOS build in DOSBox, whose folder mounts show host files
  dos_kernel,          // the DOS build on a real DOS kernel in QEMU
  dos_loaders,         // the DOS build, and nasm here to assemble the tests' loaders for it
  fat_tools,           // the DOS build, and mkfs.fat and fsck.fat here for its disk images
  windows_helpers,     // the Windows build's test programs beside it
};

enum class Platform { posix, windows, dos };

// Where the DOS build runs.
enum class DosMachine { none, dosbox, freedos, ms_dos };

struct ProgramUnderTest {
  // What it is, for the reasons tests give when they skip.
  std::string name;
  // The shell command that starts it, with no arguments; valgrind, when it
  // is to check every run, is put in front of it by run_kzfmanual.
  std::string command;
  Platform platform = Platform::posix;
  DosMachine dos_machine = DosMachine::none;
  // The DOS build, KZFMAN.COM, or empty.
  std::string dos_program;
  // The shell command that runs a DOS program on its machine, given the
  // program's path quoted, or empty.
  std::string dos_runner;
  // The Windows build, run under Wine, or empty.
  std::string windows_program;
  // Wine's drive C:, where the Windows build runs.
  std::filesystem::path wine_drive_c;
  // The Windows build's test programs, where they lie beside it as its
  // build leaves them, or empty: the program with a close of kzf.doc that
  // fails (testing/failing_close_windows.cpp), and a holder of a file that
  // lets no one else read it while it runs the program
  // (testing/hold_unshared_windows.cpp).
  std::string windows_failing_close;
  std::string windows_holder;
  bool under_valgrind = false;
  // The built binary runs under the emulator of a cross build.
  bool emulated = false;
  // The binary just built is the program, with nothing around it.
  bool built_binary = false;
  // It opens an existing kzf.doc by its name only, as on POSIX systems
  // without a path-only open and procfs's list of descriptors (a build with
  // KZF_OPEN_BY_NAME_ONLY): then it never looks at /proc, and a FIFO that a
  // swap puts in the name's place between its look-up and its open is
  // opened, which wakes a reader that waits on it.
  bool opens_by_name_only = false;
  // Why it was not built from the sources these tests were, as a DOS or
  // Windows build left from another branch, or empty. Its runs would be
  // held to pages it was never built to make, so run_kzfmanual refuses to
  // run it and fails the test with this.
  std::string built_elsewhere;
  // Roughly what one start costs, in starts of the native binary.
  int start_cost = 1;

  [[nodiscard]] bool offers(Need need) const;
  // Whether it offers `need` of itself, whatever this system allows.
  [[nodiscard]] bool offers_of_itself(Need need) const;
  // Why it does not offer every one of `needs`; empty when it does.
  [[nodiscard]] std::string why_not(std::initializer_list<Need> needs) const;
  // How many runs a test of `natively` runs on the native binary makes of
  // this program: as many as take about the same time, and no fewer than
  // `fewest`.
  [[nodiscard]] int runs(int natively, int fewest) const;
};

// The one description, made from the environment on its first use:
// KZFMANUAL_WINE names a Windows build to run under Wine (in WINEPREFIX);
// KZFMANUAL_QEMU a DOS build to run on the DOS kernel of the boot diskette
// KZFMANUAL_DOS_IMAGE in QEMU, FreeDOS or MS-DOS; KZFMANUAL_DOSBOX a DOS
// build to run in DOSBox; KZFMANUAL_COMMAND a command, such as an installed
// copy; and otherwise it is the binary just built, under the emulator of a
// cross build. KZFMANUAL_VALGRIND set puts every run under valgrind.
const ProgramUnderTest& program_under_test();
// The description the environment gives now, made afresh.
ProgramUnderTest program_from_environment();

}  // namespace run_kzfmanual

// Skips the test, with the reason, unless the program under test offers
// every Need named.
#define KZF_NEEDS(...)                                                    \
  switch (0)                                                              \
  case 0:                                                                 \
  default:                                                                \
    if (const std::string kzf_missing =                                   \
            ::run_kzfmanual::program_under_test().why_not({__VA_ARGS__}); \
        kzf_missing.empty()) {                                            \
    } else                                                                \
      GTEST_SKIP() << kzf_missing
