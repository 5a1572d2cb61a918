// The environment a suite is started in names the program under test, and
// what that program offers decides which tests run: a description that
// offered too little would skip whole groups of tests in silence.
#include "testing/program_under_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"

namespace run_kzfmanual {
namespace {

using test_files::TempDir;

// The variables that choose the program under test, cleared for a test and
// put back as they were after it.
class ChosenProgram {
 public:
  // Clearing every name means a suite that was itself started with, say, KZFMANUAL_WINE set still
  // gives each case only the variables it sets for itself.
  ChosenProgram() {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      // The value is copied into a string before unsetenv, because the pointer getenv gives need
      // not stay valid once the environment changes.
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  // Runs as well when an ASSERT or GTEST_SKIP returns early from the test, so later tests in this
  // process see the environment they were started with.
  ~ChosenProgram() {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (saved_[i]) {
        setenv(names[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(names[i]);
      }
    }
  }
  // A copy would put the variables back a second time, when it was destroyed itself.
  ChosenProgram(const ChosenProgram&) = delete;
  ChosenProgram& operator=(const ChosenProgram&) = delete;

 private:
  // A variable that a case sets must be listed here, or its value would outlive the test; that
  // includes KZFMANUAL_DOS_IMAGE, which the test body sets.
  static constexpr const char* names[] = {"KZFMANUAL_WINE",      "KZFMANUAL_QEMU",
                                          "KZFMANUAL_DOS_IMAGE", "KZFMANUAL_DOSBOX",
                                          "KZFMANUAL_COMMAND",   "KZFMANUAL_VALGRIND"};
  // One entry for each of `names`, in the same order; nullopt marks a variable that was unset, as
  // distinct from one set to nothing.
  std::vector<std::optional<std::string>> saved_;
};

// The boot diskettes the QEMU runner is given: MS-DOS's holds IO.SYS,
// FreeDOS's does not.
enum class Diskette { none, freedos, ms_dos };

struct EnvironmentCase {
  const char* name;
  // Each line needs an =; an empty string sets nothing.
  const char* settings;  // NAME=value pairs, one a line
  // Other than none, the test makes an image and points KZFMANUAL_DOS_IMAGE at it, a path known
  // only at run time and so not in `settings`.
  Diskette diskette;
  Platform platform;
  DosMachine machine;
  std::vector<Need> offered;
  // A need in neither list goes unchecked.
  std::vector<Need> not_offered;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

// The two QEMU cases have the same settings and differ only in their diskette, so the machine
// expected can come only from the files on the image.
const EnvironmentCase environment_cases[] = {
    {"NothingSet",
     "",
     Diskette::none,
     Platform::posix,
     DosMachine::none,
     {Need::links, Need::special_files, Need::fifos, Need::sockets, Need::change_times,
      Need::signals, Need::own_processor_time},
     {Need::drives, Need::dos, Need::dosbox, Need::dos_kernel}},
    {"Valgrind",
     "KZFMANUAL_VALGRIND=1",
     Diskette::none,
     Platform::posix,
     DosMachine::none,
     {Need::links, Need::fifos},
     {Need::own_processor_time, Need::built_binary, Need::fault_injection, Need::views}},
    {"Command",
     "KZFMANUAL_COMMAND=/usr/bin/kzfmanual",
     Diskette::none,
     Platform::posix,
     DosMachine::none,
     {Need::links, Need::fifos, Need::sockets, Need::own_processor_time},
     {Need::built_binary, Need::fault_injection, Need::views, Need::drives}},
    {"Wine",
     "KZFMANUAL_WINE=kzfmanual.exe",
     Diskette::none,
     Platform::windows,
     DosMachine::none,
     {Need::links, Need::special_files, Need::permission_bits, Need::file_size_limits,
      Need::changes_during_run, Need::views, Need::drives},
     {Need::fifos, Need::sockets, Need::change_times, Need::built_binary, Need::opens_through_proc,
      Need::dos}},
    {"DosBox",
     "KZFMANUAL_DOSBOX=KZFMAN.COM",
     Diskette::none,
     Platform::dos,
     DosMachine::dosbox,
     {Need::dos, Need::dosbox},
     {Need::dos_kernel, Need::links, Need::views, Need::file_size_limits, Need::drives}},
    {"FreeDosInQemu",
     "KZFMANUAL_QEMU=KZFMAN.COM",
     Diskette::freedos,
     Platform::dos,
     DosMachine::freedos,
     {Need::dos, Need::dos_kernel},
     {Need::dosbox, Need::links, Need::views, Need::changes_during_run}},
    {"MsDosInQemu",
     "KZFMANUAL_QEMU=KZFMAN.COM",
     Diskette::ms_dos,
     Platform::dos,
     DosMachine::ms_dos,
     {Need::dos, Need::dos_kernel},
     {Need::dosbox, Need::links, Need::views, Need::changes_during_run}},
};

class EnvironmentDescribes : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(EnvironmentDescribes, TheProgramAndWhatItOffers) {
  const EnvironmentCase& c = GetParam();
  TempDir dir;
  // Made before the first setenv below, so that it saves the outer values, and after `dir`, so
  // that the variables are put back before `dir` is destroyed.
  const ChosenProgram chosen;
  if (c.diskette != Diskette::none) {
    if (std::system("mformat --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs mtools";
    const std::string boot_files =
        c.diskette == Diskette::ms_dos ? "IO.SYS MSDOS.SYS" : "KERNEL.SYS";
    // Each file holds just its own name: the image is there to be looked at, not booted.
    ASSERT_EQ(run_in(dir, "for f in " + boot_files +
                              " COMMAND.COM; do echo $f >$f; done && "
                              "MTOOLS_SKIP_CHECK=1 mformat -C -f 1440 -i boot.img :: && "
                              "MTOOLS_SKIP_CHECK=1 mcopy -i boot.img " +
                              boot_files + " COMMAND.COM ::"),
              0);
    // An absolute path, since run_in changes directory only in its child shell.
    setenv("KZFMANUAL_DOS_IMAGE", (dir / "boot.img").c_str(), 1);
  }
  for (std::string rest = c.settings; !rest.empty();) {
    const std::string line = rest.substr(0, rest.find('\n'));
    // The one extra character is the newline; on the last line erase stops at the end.
    // KZFMANUAL_WINE=kzfmanual.exe has 28 characters, so 29 are asked for, 28 go and the loop
    // ends.
    rest.erase(0, line.size() + 1);
    const std::size_t equals = line.find('=');
    setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
  }
  // Made afresh, because program_under_test() keeps the description from its first use and would
  // not follow the cases.
  const ProgramUnderTest program = program_from_environment();
  EXPECT_EQ(program.platform, c.platform);
  EXPECT_EQ(program.dos_machine, c.machine);
  for (const Need need : c.offered) {
    // Asks what the program offers of itself, so the result does not hang on what this host
    // allows. The number printed counts from 0 in Need: 2 is fifos.
    EXPECT_TRUE(program.offers_of_itself(need)) << "need " << static_cast<int>(need);
  }
  for (const Need need : c.not_offered) {
    EXPECT_FALSE(program.offers_of_itself(need)) << "need " << static_cast<int>(need);
    // KZF_NEEDS takes an empty reason as leave to run the test, so a missing need must give some
    // text.
    EXPECT_NE(program.why_not({need}), "") << "need " << static_cast<int>(need);
  }
}

// The case's name ends the test's name, as in TheProgramAndWhatItOffers/Wine, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Environments, EnvironmentDescribes, ::testing::ValuesIn(environment_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace run_kzfmanual
