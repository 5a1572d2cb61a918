// The runners that start the DOS build in DOSBox and in QEMU say what became
// of the program truly, and leave nothing behind: a runner that passed a
// failure on as a success, or hung, would make every DOS test worthless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/dos_runs.h"
#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace {

namespace fs = std::filesystem;
using dos_runs::expect_inputs;
using dos_runs::first_raw;
using dos_runs::second_raw;
using dos_runs::write_inputs;
using run_kzfmanual::Need;
using run_kzfmanual::program_under_test;
using run_kzfmanual::quoted;
using run_kzfmanual::run_in;
using run_kzfmanual::run_kzfmanual;
using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;
using test_pages::model_manual;

// Both runners pass on what a DOS program writes to its standard output, and
// its status: a DOS build that printed would otherwise go unseen.
TEST(DosTest, RunnersPassTheProgramsOutputAndStatusOn) {
  KZF_NEEDS(Need::dos);
  TempDir dir;
  TempDir programs;
  // mov ah, 9; mov dx, 10Ch; int 21h; mov ax, 4CFFh; int 21h; then the text.
  const std::string printer = (programs.path() / "PRINTER.COM").string();
  write_file(printer,
             std::string("\xB4\x09\xBA\x0C\x01\xCD\x21\xB8\xFF\x4C\xCD\x21", 12) + "printed\r\n$");
  EXPECT_EQ(run_in(dir, "timeout 300 " + run_kzfmanual::dos_command(printer) +
                            " >.stdout 2>.stderr </dev/null"),
            255)
      << read_file(dir / ".stderr");
  EXPECT_EQ(read_file(dir / ".stdout"), "printed\r\n");
}

// A program that never starts, as when the shell cannot make the file its
// output is sent to, leaves the status of the command before it: the
// runner must not report that as the program's 0.
TEST(DosTest, RunThatNeverStartedIsNotReportedAsPassed) {
  KZF_NEEDS(Need::dos_kernel);
  for (const char* output : {">A:\\NODIR\\OUT.TXT", ">"}) {
    SCOPED_TRACE(output);
    TempDir dir;
    write_inputs(dir, first_raw, second_raw);
    const int status = run_kzfmanual(
        dir, "export KZFMANUAL_DOS_TIMEOUT=40 KZFMANUAL_DOS_OUTPUT=" + quoted(output) + " &&");
    EXPECT_NE(status, 0) << read_file(dir / ".stderr");
    EXPECT_FALSE(fs::exists(dir / "kzf.doc")) << "the program ran";
  }
}

// Settings the QEMU runner cannot use are its own failure, 125, before any
// machine starts: never a wait without end, nor a setting taken for
// another.
TEST(DosTest, QemuRunnerRefusesSettingsItCannotUse) {
  KZF_NEEDS(Need::dos_kernel);
  for (const char* setting :
       {"KZFMANUAL_DOS_TIMEOUT=abc", "KZFMANUAL_DOS_TIMEOUT=0", "KZFMANUAL_DOS_BOOT_WAIT=1.2.3",
        "KZFMANUAL_DOS_MONITOR='sleep 0; sendkey ret'", "KZFMANUAL_DOS_MONITOR='sleep x'",
        "KZFMANUAL_DOS_BREAK=MAYBE", "KZFMANUAL_DOS_SHORT_CHAIN=kzfdoc.raw@x",
        "KZFMANUAL_DOS_SHORT_CHAIN=kzfdoc.raw"}) {
    SCOPED_TRACE(setting);
    TempDir dir;
    write_inputs(dir, first_raw, second_raw);
    EXPECT_EQ(run_kzfmanual(dir, std::string("export ") + setting + " &&"), 125);
    EXPECT_NE(read_file(dir / ".stderr").find("run_in_qemu.sh: KZFMANUAL_DOS_"), std::string::npos)
        << read_file(dir / ".stderr");
    EXPECT_FALSE(fs::exists(dir / "kzf.doc"));
  }
}

// A host file that changes while the program runs on its copy, and that
// the run left as it was, keeps its change: the runner copies back only
// what the run changed, as another runner's run in the same directory may
// change the host's files meanwhile. A time in tenths is taken as given.
TEST(DosTest, QemuRunnerKeepsAHostFileThatChangedDuringTheRun) {
  KZF_NEEDS(Need::dos_kernel);
  TempDir dir;
  write_inputs(dir, first_raw, second_raw);
  const int status = run_kzfmanual(dir,
                                   "{ { sleep 1; printf 'changed meanwhile' >kzfman.raw; } & } && "
                                   "export KZFMANUAL_DOS_TIMEOUT=60.5 "
                                   "KZFMANUAL_DOS_MONITOR='sleep 3; sendkey ret' &&");
  EXPECT_EQ(status, 0) << read_file(dir / ".stderr");
  EXPECT_EQ(read_file(dir / "kzfman.raw"), "changed meanwhile");
  EXPECT_TRUE(run_kzfmanual::manual_after_run(dir) == model_manual(first_raw, second_raw));
}

// How a run of the QEMU runner ends: on its own, or stopped by a signal
// once `stop_when` holds, while its machine boots or waits in a pause.
// However it ends, it leaves no QEMU behind to hold the images' locks, nor
// its watcher, nor its work directory, and it ends in a time that only a
// hang would outlast. Its own failures are 125, with a message (QEMU's own,
// for a setting QEMU refuses), never a program's status. In `setup`, the
// shell's `disks` names a directory that holds a blank diskette, which
// never boots, and a zeroed one; `machine` matches the machine's command
// line for pgrep.
struct RunnerEnd {
  const char* name;
  const char* setup;      // put before the runner: its settings, after a command and && if any
  const char* stop_when;  // a shell condition, or nullptr for a run left to end on its own
  const char* kill;       // kill's arguments before the runner's process id
  int status;             // the runner's, as the shell reports it
  const char* says;       // part of what it writes to its standard error
};

void PrintTo(const RunnerEnd& end, std::ostream* os) { *os << end.name; }

constexpr const char* never_booting =
    "KZFMANUAL_DOS_IMAGE=$disks/blank.img KZFMANUAL_DOS_BOOT_WAIT=60";
constexpr const char* machine_runs = "pgrep -f \"$machine\" >/dev/null";

// Each row's settings make a runner that lacks the row's guard take far
// longer than the test's bound: five boot waits of 20 s, one of 100 s, a
// pause of 100 s, the machine's ten minutes, or for a stopped runner a
// pause or a boot wait of a minute or more.
const RunnerEnd runner_ends[] = {
    {"DisketteThatNeverBoots", "KZFMANUAL_DOS_IMAGE=$disks/blank.img KZFMANUAL_DOS_BOOT_WAIT=1",
     nullptr, "", 125, "run_in_qemu.sh: FreeDOS did not boot"},
    // Found before any boot is tried: mcopy cannot put the runner's files
    // on it.
    {"ZeroedDiskette", "KZFMANUAL_DOS_IMAGE=$disks/zero.img KZFMANUAL_DOS_BOOT_WAIT=20", nullptr,
     "", 125, "run_in_qemu.sh: a command of its own failed with status 1"},
    // QEMU ends at once, which the boot wait notices.
    {"SettingQemuRefuses", "KZFMANUAL_DOS_THROTTLE=fast KZFMANUAL_DOS_BOOT_WAIT=100", nullptr, "",
     125,
     "run_in_qemu.sh: QEMU refused its settings (status 1; KZFMANUAL_DOS_THROTTLE is fast): "
     "qemu-system-i386: "},
    // mcopy's own status 1 is not the program's.
    {"ProgramItCannotCopyIn", "KZFMANUAL_DOS_RUNNER=$disks/MISSING.COM", nullptr, "", 125,
     "run_in_qemu.sh: a command of its own failed with status 1"},
    // A name DOS keeps for a device cannot be put on the disk.
    {"NameOfADevice", ": >nul &&", nullptr, "", 125,
     "run_in_qemu.sh: cannot put nul on the DOS disk"},
    // The pause ends with the machine, and the last key finds it gone.
    {"PauseThatOutlastsTheRun", "KZFMANUAL_DOS_MONITOR='sendkey ret; sleep 100; sendkey ret'",
     nullptr, "", 0, ""},
    // The machine powers itself off once the command after the program has
    // run, long before its own ten minutes run out.
    {"CommandAfterTheRun", "KZFMANUAL_DOS_AFTER='ECHO after'", nullptr, "", 0, ""},
    // DOS asks a question that nothing answers, and the machine is ended at
    // its end, long before its own ten minutes run out.
    {"QuestionThatEndsTheMachine",
     "KZFMANUAL_DOS_DISK=1440 KZFMANUAL_DOS_READ_ONLY=1 "
     "KZFMANUAL_DOS_AFTER='COPY KZFDOC.RAW KZFDOC.BAK' KZFMANUAL_DOS_UNTIL='ail?'",
     nullptr, "", 255, ""},
    {"TermDuringTheBoot", never_booting, machine_runs, "-TERM ", 125, ""},
    {"TermInAPause", "KZFMANUAL_DOS_MONITOR='sleep 120'", "grep -q started .serial", "-TERM ", 125,
     ""},
    // SIGKILL, which the runner cannot answer.
    {"KillDuringTheBoot", never_booting, machine_runs, "-KILL ", 137, ""},
    // Its whole process group, as a shell's job control or a test harness
    // kills it: the watcher, in a session of its own, is not in it.
    {"KillOfItsProcessGroupDuringTheBoot", never_booting, machine_runs, "-KILL -", 137, ""},
};

class QemuRunnerEnd : public ::testing::TestWithParam<RunnerEnd> {};

TEST_P(QemuRunnerEnd, LeavesNoMachineBehind) {
  KZF_NEEDS(Need::dos_kernel, Need::fat_tools);
  const RunnerEnd& end = GetParam();
  TempDir dir;
  TempDir disks;
  TempDir tmp;  // the runner's TMPDIR, which holds only its work directory
  write_inputs(dir, first_raw, second_raw);
  ASSERT_EQ(run_in(disks, "PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C blank.img 1440 >/dev/null"), 0);
  write_file(disks / "zero.img", std::string(std::size_t{1440} * 1024, '\0'));
  // The machine and the watcher name the work directory on their command
  // lines; the brackets keep a pattern from matching the shell that holds it.
  const std::string work = tmp.path().string() + "/";
  const std::string machine = quoted("[q]emu-system-i386 .*" + work);
  const std::string any_process = quoted("[" + work.substr(0, 1) + "]" + work.substr(1));
  // Should a runner fail the test by leaving a process, that goes with the
  // test.
  struct StopLeftProcesses {
    std::string pattern;
    ~StopLeftProcesses() {
      // None left is the usual answer: pkill's status says nothing here.
      [[maybe_unused]] const int ignored = std::system(("pkill -KILL -f " + pattern).c_str());
    }
  } const stop_left{any_process};

  const std::string runner = std::string(end.setup) +
                             " KZFMANUAL_DOS_LOG=.serial TMPDIR=" + quoted(tmp.path().string()) +
                             " ";
  const std::string program = run_kzfmanual::dos_command(program_under_test().dos_program) +
                              " >.stdout 2>.stderr </dev/null";
  std::string script = "disks=" + quoted(disks.path().string()) + " && machine=" + machine +
                       " && started=$(date +%s) && ";
  if (end.stop_when == nullptr) {
    script += runner + "timeout 120 " + program + "; echo $? >.status";
  } else {
    // In a process group of its own, which setsid gives it without a fork,
    // as the background job of a shell without job control is no group's
    // leader.
    script += "{ " + runner + "setsid " + program + " & } && runner=$! && i=0 && until " +
              end.stop_when +
              " 2>/dev/null; do i=$((i + 1)); [ $i -lt 300 ] || exit 3; sleep 0.1; done && "
              "sleep 1 && started=$(date +%s) && kill " +
              end.kill + "$runner && wait $runner 2>/dev/null; echo $? >.status";
  }
  script += "; echo $(($(date +%s) - started)) >.took";
  ASSERT_EQ(run_in(dir, script), 0);
  const std::string printed = read_file(dir / ".stderr");
  EXPECT_EQ(read_file(dir / ".status"), std::to_string(end.status) + "\n") << printed;
  EXPECT_NE(printed.find(end.says), std::string::npos) << printed;
  // From the start of a run left to end, which a loaded machine may take
  // several boots over; from the signal for one stopped.
  EXPECT_LT(std::stoi(read_file(dir / ".took")), end.stop_when == nullptr ? 45 : 10)
      << "the runner took its time to end";
  if (end.status == 0) {
    EXPECT_TRUE(run_kzfmanual::manual_after_run(dir) == model_manual(first_raw, second_raw));
  } else {
    EXPECT_FALSE(fs::exists(dir / "kzf.doc"));
  }
  expect_inputs(dir, first_raw, second_raw);

  // Gives the machine and the watcher up to 5 s to go, and the watcher as
  // long to remove the work directory.
  const std::string no_process = "i=0; while pgrep -f " + any_process +
                                 " >/dev/null; do i=$((i + 1)); [ $i -lt 50 ] || exit 1; "
                                 "sleep 0.1; done";
  const std::string no_work = "i=0; while [ -n \"$(ls -A " + quoted(tmp.path().string()) +
                              ")\" ]; do i=$((i + 1)); [ $i -lt 50 ] || exit 1; sleep 0.1; done";
  EXPECT_EQ(run_in(dir, no_process), 0) << "a process of the runner's was left running";
  EXPECT_EQ(run_in(dir, no_work), 0) << "the work directory was left";
}

INSTANTIATE_TEST_SUITE_P(Ends, QemuRunnerEnd, ::testing::ValuesIn(runner_ends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
