/*
 * Works out from the environment which build of the program the tests run, and tells a test
 * whether that build and this system give it what it needs. program_from_environment fills one
 * ProgramUnderTest, which program_under_test then keeps for the life of the process. A need passes
 * two checks: offered_by looks only at the fields of that object, and system_lacks tries the tools
 * of the machine. offers and why_not join the two, so a new Need has to be placed in needed and
 * offered_by, and in system_lacks too if it rests on a tool.
 */
#include "testing/program_under_test.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"

namespace run_kzfmanual {

namespace {

// Whether `command` succeeds, its output thrown away.
bool succeeds(const std::string& command) {
  // The status is 0 only when a shell ran and the command ended well in it, so a missing tool
  // counts the same as one that fails.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether this system lets a test make a mount namespace of its own.
bool namespace_here() {
  // Makes a real namespace and runs true in it, since an installed unshare may still be refused
  // one. The static keeps the answer, so the probe runs at most once in a process.
  static const bool made = succeeds("unshare --mount --fork true");
  return made;
}

bool strace_here() {
  // Traces a real process: strace may be installed where the system forbids tracing.
  static const bool traced = succeeds("strace -qq -o /dev/null true");
  return traced;
}

bool nasm_here() {
  static const bool found = succeeds("nasm -v");
  return found;
}

// Debian keeps them in /sbin, which a user's PATH may leave out.
bool fat_tools_here() {
  // An assignment before a command holds for that command alone, so each lookup sets the PATH
  // again.
  static const bool found = succeeds(
      "PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat && "
      "PATH=$PATH:/usr/sbin:/sbin command -v fsck.fat");
  return found;
}

// The boot diskette of the machine the runner starts in QEMU holds IO.SYS
// for MS-DOS; FreeDOS's holds no such file.
DosMachine kernel_on(const char* image) {
  // No image, or an mdir that fails for any reason, gives FreeDOS.
  if (image != nullptr &&
      succeeds("MTOOLS_SKIP_CHECK=1 mdir -a -i " + quoted(image) + " ::IO.SYS")) {
    return DosMachine::ms_dos;
  }
  return DosMachine::freedos;
}

// The stamp of the program's sources that its build leaves beside it, or
// empty where there is none, as beside an installed or unpacked program.
std::string sources_stamp_beside(const std::filesystem::path& program) {
  // With an error code passed in, a path that cannot be examined counts as no stamp instead of
  // throwing.
  std::error_code ignored;
  const std::filesystem::path stamp = program.parent_path() / "kzfmanual.sources";
  return std::filesystem::is_regular_file(stamp, ignored) ? test_files::read_file(stamp) : "";
}

// Why `built`, a program of another build, was not built from the sources
// these tests were, or empty: its stamp and the native build's differ.
std::string built_elsewhere(const std::string& built) {
  const std::string theirs = sources_stamp_beside(built);
  const std::string ours = sources_stamp_beside(KZFMANUAL_BINARY);
  // A stamp missing on either side proves nothing, so only two stamps that are both there and
  // differ give a message.
  if (theirs.empty() || ours.empty() || theirs == ours) return "";
  return built + " was built from other sources than these tests: build it again (its " +
         "kzfmanual.sources differs from that beside " KZFMANUAL_BINARY ")";
}

// WINEPREFIX is the prefix itself, while HOME gets /.wine added: HOME=/home/u gives
// /home/u/.wine/drive_c, and WINEPREFIX=/tmp/w gives /tmp/w/drive_c.
std::filesystem::path wine_drive_c() {
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  return std::filesystem::path(
             prefix != nullptr ? prefix : std::string(home != nullptr ? home : "") + "/.wine") /
         "drive_c";
}

}  // namespace

// The first variable found set decides, in the order Wine, QEMU, DOSBox, KZFMANUAL_COMMAND, and
// the ones after it are not looked at. With none of them set, the binary just built is run.
ProgramUnderTest program_from_environment() {
  ProgramUnderTest program;
  if (const char* exe = std::getenv("KZFMANUAL_WINE")) {
    program.name = "the Windows build under Wine";
    program.command = wine_command() + " " + quoted(exe);
    program.platform = Platform::windows;
    program.windows_program = exe;
    program.wine_drive_c = wine_drive_c();
    const std::filesystem::path beside = std::filesystem::path(exe).parent_path();
    // Gives an empty path for a helper that is not there, which offered_by reads as
    // Need::windows_helpers not being met.
    const auto test_program = [&](const char* name) {
      return std::filesystem::exists(beside / name) ? (beside / name).string() : std::string();
    };
    program.windows_failing_close = test_program("kzfmanual_failing_close.exe");
    program.windows_holder = test_program("hold_unshared.exe");
    // How dear a start is: runs() divides its number of runs by this.
    program.start_cost = 3;
  } else if (const char* com = std::getenv("KZFMANUAL_QEMU")) {
    program.dos_machine = kernel_on(std::getenv("KZFMANUAL_DOS_IMAGE"));
    program.name = program.dos_machine == DosMachine::ms_dos ? "the DOS build on MS-DOS in QEMU"
                                                             : "the DOS build on FreeDOS in QEMU";
    program.dos_runner = "sh " + quoted(KZFMANUAL_QEMU_RUNNER);
    program.command = program.dos_runner + " " + quoted(com);
    program.platform = Platform::dos;
    program.dos_program = com;
    program.start_cost = 100;
  } else if (const char* dosbox_com = std::getenv("KZFMANUAL_DOSBOX")) {
    program.name = "the DOS build in DOSBox";
    program.dos_runner = "sh " + quoted(KZFMANUAL_DOSBOX_RUNNER);
    program.command = program.dos_runner + " " + quoted(dosbox_com);
    program.platform = Platform::dos;
    program.dos_machine = DosMachine::dosbox;
    program.dos_program = dosbox_com;
    program.start_cost = 20;
  } else if (const char* command = std::getenv("KZFMANUAL_COMMAND")) {
    // Taken as it stands, not quoted as the paths above are, so it may hold a program together
    // with its arguments.
    program.name = std::string("KZFMANUAL_COMMAND, ") + command;
    program.command = command;
  } else {
    program.command = built_binary();
#if defined(KZFMANUAL_EMULATOR)
    program.name = "the binary just built, under " KZFMANUAL_EMULATOR;
    program.emulated = true;
    program.start_cost = 10;
#else
    program.name = "the binary just built";
    program.built_binary = true;
#endif
  }
  // Applies on top of whichever program was chosen above, so it has to come after the choice. The
  // cost multiplies: an emulated binary goes from 10 to 150. Clearing built_binary withdraws the
  // needs that start the binary directly, such as fault injection.
  if (std::getenv("KZFMANUAL_VALGRIND") != nullptr) {
    program.name += ", under valgrind";
    program.under_valgrind = true;
    program.built_binary = false;
    program.start_cost *= 15;
  }
  // At most one of the two paths is filled, as the branches above exclude each other. For other
  // programs both are empty, and no stamps are compared.
  const std::string& built =
      !program.windows_program.empty() ? program.windows_program : program.dos_program;
  if (!built.empty()) program.built_elsewhere = built_elsewhere(built);
#if defined(KZF_OPEN_BY_NAME_ONLY) || !defined(__linux__)
  // The macros tell how these tests were compiled, so they are applied only to a program of the
  // host's own platform, not to the Windows or DOS builds.
  program.opens_by_name_only = program.platform == Platform::posix;
#endif
  return program;
}

namespace {

// What a test that needs `need` needs, for the reason it skips.
const char* needed(Need need) {
  // Without a default label, a compiler can warn of a Need that has no case here. The return after
  // the switch only serves values outside the enum.
  switch (need) {
    case Need::links:
      return "the host's links";
    case Need::special_files:
      return "the host's devices and FIFOs";
    case Need::fifos:
      return "FIFOs whose opens wait for the other end";
    case Need::sockets:
      return "Unix sockets";
    case Need::permission_bits:
      return "the host file's write permission bits, not a disk's read-only attribute";
    case Need::change_times:
      return "change times, which tell a file of an input's size and times from it";
    case Need::file_size_limits:
      return "a file-size limit on the process that writes kzf.doc";
    case Need::changes_during_run:
      return "another process's changes to its files to reach it while it runs, not a disk "
             "image's copy";
    case Need::signals:
      return "the signal of a file-size limit to fall on the program itself";
    case Need::own_processor_time:
      return "a run's processor time to be the program's own";
    case Need::built_binary:
      return "the binary just built, to start it in a way of the test's own";
    case Need::fault_injection:
      return "the built binary under strace";
    case Need::mount_namespace:
      return "the built binary in a mount namespace of the test's own";
    case Need::views:
      return "the built binary, or the Windows build, in a mount namespace of the test's own";
    case Need::opens_through_proc:
      return "a build that opens kzf.doc through /proc";
    case Need::drives:
      return "Wine's drives";
    case Need::dos:
      return "the DOS build";
    case Need::dosbox:
      return "DOSBox, whose folder mounts pass the host's files and links through";
    case Need::dos_kernel:
      return "a real DOS in QEMU: KZFMANUAL_QEMU names the DOS build and KZFMANUAL_DOS_IMAGE "
             "the boot diskette of FreeDOS or MS-DOS";
    case Need::windows_helpers:
      return "the Windows build's test programs beside it, as its build directory holds them";
    case Need::dos_loaders:
      return "the DOS build, run through a loader of the test's own";
    case Need::fat_tools:
      return "the DOS build, on disk images the test makes or checks";
  }
  return "something unnamed";
}

// Why this system, not the program, keeps it from offering `need`, or
// nullptr.
const char* system_lacks(Need need) {
  // The need is compared first, so a probe starts a process only for a need that rests on it.
  if (need == Need::fault_injection && !strace_here()) return "there is no strace here";
  if (need == Need::dos_loaders && !nasm_here()) return "there is no nasm here";
  if (need == Need::fat_tools && !fat_tools_here()) return "there is no mkfs.fat or fsck.fat here";
  if ((need == Need::mount_namespace || need == Need::views) && !namespace_here()) {
    return "this system lets no test make a mount namespace";
  }
  return nullptr;
}

// Whether the program itself offers `need`, whatever this system allows.
bool offered_by(const ProgramUnderTest& program, Need need) {
  const bool posix = program.platform == Platform::posix;
  switch (need) {
    case Need::links:
    case Need::special_files:
    case Need::permission_bits:
    case Need::file_size_limits:
    case Need::changes_during_run:
      return program.platform != Platform::dos;
    case Need::fifos:
    case Need::sockets:
    case Need::change_times:
    case Need::signals:
      return posix;
    case Need::own_processor_time:
      // Under valgrind the processor time measured would include valgrind's own work.
      return !program.under_valgrind;
    case Need::built_binary:
    case Need::fault_injection:
    case Need::mount_namespace:
      return program.built_binary;
    case Need::views:
      return program.built_binary || program.platform == Platform::windows;
    case Need::opens_through_proc:
      // Needs both: a program of the host's platform, and a build not marked above as opening by
      // name only.
      return posix && !program.opens_by_name_only;
    case Need::drives:
      return program.platform == Platform::windows;
    case Need::dos:
    case Need::dos_loaders:
    case Need::fat_tools:
      return program.platform == Platform::dos;
    case Need::dosbox:
      return program.dos_machine == DosMachine::dosbox;
    case Need::dos_kernel:
      return program.dos_machine == DosMachine::freedos ||
             program.dos_machine == DosMachine::ms_dos;
    case Need::windows_helpers:
      // Both helpers must have been found; one alone does not meet the need.
      return !program.windows_failing_close.empty() && !program.windows_holder.empty();
  }
  return false;
}

}  // namespace

bool ProgramUnderTest::offers(Need need) const {
  // The program is asked first, so no tool is probed for a need it could not meet anyway.
  return offered_by(*this, need) && system_lacks(need) == nullptr;
}

// May be true where offers() is false: the built binary offers fault injection of itself even on a
// system without strace.
bool ProgramUnderTest::offers_of_itself(Need need) const { return offered_by(*this, need); }

std::string ProgramUnderTest::why_not(std::initializer_list<Need> needs) const {
  // The first need not met gives the reason, and later ones are not examined. The program's own
  // lack is named before the system's: a DOS build without nasm gives "needs the DOS build, run
  // through a loader of the test's own, but there is no nasm here". An empty result means that all
  // needs are met.
  for (const Need need : needs) {
    if (!offered_by(*this, need)) {
      return "needs " + std::string(needed(need)) + ": the program under test is " + name;
    }
    if (const char* system = system_lacks(need)) {
      return "needs " + std::string(needed(need)) + ", but " + system;
    }
  }
  return "";
}

int ProgramUnderTest::runs(int natively, int fewest) const {
  // The division drops the remainder, and fewest keeps a costly program from getting too few runs
  // or none. With a cost of 100, 1000 native runs become 10, and 50 would become 0 but for fewest.
  // The cost must not be 0.
  return std::max(fewest, natively / start_cost);
}

const ProgramUnderTest& program_under_test() {
  // Filled at the first call, so later changes to the environment have no effect, and every caller
  // shares one object.
  static const ProgramUnderTest program = program_from_environment();
  return program;
}

}  // namespace run_kzfmanual
