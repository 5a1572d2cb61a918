// End-to-end tests of what only a DOS machine does to the program: drive
// errors, Ctrl-Break and Ctrl-C pressed during a run, and too little memory.
// The drive and key tests need a real DOS kernel, FreeDOS in QEMU, whose
// machine they change; the memory test runs on either DOS the tests run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace {

namespace fs = std::filesystem;
using run_kzfmanual::dos_build;
using run_kzfmanual::on_freedos;
using run_kzfmanual::quoted;
using run_kzfmanual::run_in;
using run_kzfmanual::run_kzfmanual;
using test_files::read_file;
using test_files::repeat;
using test_files::TempDir;
using test_files::write_file;
using test_pages::long_raw_text;
using test_pages::model_manual;

#define SKIP_UNLESS_FREEDOS()                                                         \
  if (!on_freedos())                                                                  \
  GTEST_SKIP() << "needs FreeDOS in QEMU: KZFMANUAL_FREEDOS names the DOS build and " \
                  "KZFMANUAL_FREEDOS_IMAGE the FreeDOS boot diskette"

constexpr const char* first_raw = "A line of the first input\r\n\f\r\nand one more\r\n";
constexpr const char* second_raw = "The second input\r\n";

void write_inputs(const TempDir& dir, const std::string& first, const std::string& second) {
  write_file(dir / "kzfdoc.raw", first);
  write_file(dir / "kzfman.raw", second);
}

void expect_inputs(const TempDir& dir, const std::string& first, const std::string& second) {
  EXPECT_EQ(read_file(dir / "kzfdoc.raw"), first);
  EXPECT_EQ(read_file(dir / "kzfman.raw"), second);
}

// What the machine wrote to its serial port: "started" just before the
// program runs, "ended" once the shell has gone on after it.
std::string serial_log(const TempDir& dir) {
  return fs::exists(dir / ".serial") ? read_file(dir / ".serial") : std::string();
}

// A drive error must fail the call at once. A prompt would wait for a key
// until the machine is stopped, and the shell would never go on.
TEST(DosTest, DriveErrorsFailTheRunWithoutAPrompt) {
  SKIP_UNLESS_FREEDOS();
  struct Case {
    const char* name;
    const char* machine;
    bool old_kzf_doc;  // an old manual is on the diskette, to be replaced
  };
  const Case cases[] = {
      {"write-protected diskette", "export KZFMANUAL_DOS_READ_ONLY=1 &&", false},
      {"write-protected diskette with an old kzf.doc", "export KZFMANUAL_DOS_READ_ONLY=1 &&", true},
      {"no diskette in the drive",
       "export KZFMANUAL_DOS_MONITOR='eject -f floppy1; sendkey ret' &&", false},
  };
  const std::string old_manual = "An older manual\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_inputs(dir, first_raw, second_raw);
    if (c.old_kzf_doc) write_file(dir / "kzf.doc", old_manual);
    const std::string setup =
        "export KZFMANUAL_DOS_DISK=1440 KZFMANUAL_DOS_TIMEOUT=40 "
        "KZFMANUAL_DOS_LOG=.serial && " +
        std::string(c.machine);
    EXPECT_EQ(run_kzfmanual(dir, setup), 255);
    if (c.old_kzf_doc) {
      EXPECT_EQ(read_file(dir / "kzf.doc"), old_manual);
    } else {
      EXPECT_FALSE(fs::exists(dir / "kzf.doc"));
    }
    expect_inputs(dir, first_raw, second_raw);
    EXPECT_NE(serial_log(dir).find("ended"), std::string::npos) << serial_log(dir);
  }
}

// The control for the test above: DOS's own answer to a write on a
// write-protected diskette, with no handler of a program's, is the prompt
// the program must never leave the user at.
TEST(DosTest, DosItselfPromptsOnAWriteProtectedDiskette) {
  SKIP_UNLESS_FREEDOS();
  TempDir dir;
  write_inputs(dir, first_raw, second_raw);
  run_kzfmanual(dir,
                "export KZFMANUAL_DOS_DISK=1440 KZFMANUAL_DOS_READ_ONLY=1 KZFMANUAL_DOS_TIMEOUT=20 "
                "KZFMANUAL_DOS_LOG=.serial KZFMANUAL_DOS_AFTER='COPY KZFDOC.RAW KZFDOC.BAK' &&");
  const std::string log = serial_log(dir);
  EXPECT_NE(log.find("ended"), std::string::npos) << log;
  EXPECT_NE(log.find("(A)bort"), std::string::npos) << log;
  EXPECT_NE(log.find("(F)ail?"), std::string::npos) << log;
}

// A long run, so that the key comes while it writes: with BREAK ON, DOS
// looks for Ctrl-Break and Ctrl-C at every call, and the program must stop
// as a failure, with what it wrote an exact prefix of the manual, and leave
// the shell working. With BREAK OFF, DOS does not look during disk calls,
// and the run finishes.
TEST(DosTest, CtrlBreakAndCtrlCDuringALongRun) {
  SKIP_UNLESS_FREEDOS();
  const std::string first = repeat(long_raw_text(), 8);
  const std::string second = "B\r\n";
  const std::string whole = model_manual(first, second);
  ASSERT_GT(first.size(), std::size_t{10} << 20);
  struct Case {
    const char* key;
    const char* qemu_key;
  };
  const Case keys[] = {{"Ctrl-Break", "ctrl-pause"}, {"Ctrl-C", "ctrl-c"}};
  for (const Case& key : keys) {
    for (const bool break_on : {true, false}) {
      SCOPED_TRACE(std::string(key.key) + (break_on ? " with BREAK ON" : " with BREAK OFF"));
      TempDir dir;
      write_inputs(dir, first, second);
      // The shell that stops after a Ctrl-C with BREAK OFF (see below) never
      // powers the machine off, and only the timeout ends it.
      const bool shell_stops = !break_on && std::string(key.key) == "Ctrl-C";
      const std::string setup = "export KZFMANUAL_DOS_LOG=.serial KZFMANUAL_DOS_TIMEOUT=" +
                                std::string(shell_stops ? "25 " : "40 ") +
                                std::string(break_on ? "" : "KZFMANUAL_DOS_BREAK=OFF ") +
                                "KZFMANUAL_DOS_MONITOR='sendkey ret; sleep 2; sendkey " +
                                key.qemu_key + "' &&";
      const int status = run_kzfmanual(dir, setup);
      expect_inputs(dir, first, second);
      const std::string doc = read_file(dir / "kzf.doc");
      if (break_on) {
        EXPECT_EQ(status, 255);
        EXPECT_GT(doc.size(), std::size_t{0});
        EXPECT_LT(doc.size(), whole.size());
        EXPECT_TRUE(doc == whole.substr(0, doc.size())) << "kzf.doc is not a prefix of the manual";
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(doc == whole) << "kzf.doc is not the whole manual";
      }
      // After a Ctrl-C that DOS left for later, FreeDOS's shell stops on its
      // own, as it does after a COPY: "Cannot terminate permanent FreeCOM
      // instance", then "System halted".
      if (!shell_stops) {
        EXPECT_NE(serial_log(dir).find("ended"), std::string::npos) << serial_log(dir);
      }
    }
  }
}

// A sector of an input that the disk cannot read fails the run, however DOS
// passes the fault on: FreeDOS calls the program's critical-error handler,
// and may then end the read short with no error, as if the file ended
// there. The input ends at the fault, and the other input is still done.
TEST(DosTest, UnreadableSectorsOfAnInputFailTheRun) {
  SKIP_UNLESS_FREEDOS();
  struct Case {
    const char* name;
    std::size_t size;    // of the first input
    const char* places;  // see KZFMANUAL_DOS_BAD_SECTORS in the runner
  };
  const Case cases[] = {
      {"both copies of the FAT sector of its clusters", 60000, "kzfdoc.raw@fat1 kzfdoc.raw@fat2"},
      {"the first FAT's sector of its clusters", 60000, "kzfdoc.raw@fat1"},
      {"its last sector, partly used", 1050, "kzfdoc.raw@1049"},
      {"its last sector, whole", 200000, "kzfdoc.raw@199999"},
      {"a sector in its middle", 200000, "kzfdoc.raw@100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string first = long_raw_text().substr(0, c.size);
    write_inputs(dir, first, second_raw);
    const std::string setup = "export KZFMANUAL_DOS_BAD_SECTORS=" + quoted(c.places) +
                              " KZFMANUAL_DOS_TIMEOUT=60 KZFMANUAL_DOS_LOG=.serial &&";
    EXPECT_EQ(run_kzfmanual(dir, setup), 255);
    expect_inputs(dir, first, second_raw);
    const std::string doc = read_file(dir / "kzf.doc");
    EXPECT_LT(doc.size(), model_manual(first, second_raw).size());
    EXPECT_NE(doc.find("The second input"), std::string::npos) << "the second input was not done";
    EXPECT_NE(serial_log(dir).find("ended"), std::string::npos) << serial_log(dir);
  }
}

// A Ctrl-Break that DOS notices at any moment of the run, up to the final
// close and the exit, fails it. The disk is slowed down so that the run
// takes seconds, most of them in three calls: comparing an old kzf.doc with
// the first input, which it looks like but for its last byte; reading the
// inputs; and writing the manual, smaller than one output block, at the
// final close. A break in the compare leaves the old manual as it was;
// later, kzf.doc is an exact prefix of the manual. With BREAK OFF, DOS
// looks for the key only at console calls, and the run finishes.
TEST(DosTest, CtrlBreakAtAnyMomentUpToTheEndFailsTheRun) {
  SKIP_UNLESS_FREEDOS();
  TempDir dir;
  const std::string first = long_raw_text().substr(0, 6000);
  const std::string whole = model_manual(first, second_raw);
  const std::string old_manual = first.substr(0, first.size() - 1) + "!";
  write_inputs(dir, first, second_raw);
  const auto run_with_key = [&](const std::string& keys, bool break_on) {
    write_file(dir / "kzf.doc", old_manual);
    fs::last_write_time(dir / "kzf.doc", fs::last_write_time(dir / "kzfdoc.raw"));
    // With BREAK OFF the shell meets the key after the program and stops,
    // and only the timeout ends the machine.
    const std::string setup =
        "export KZFMANUAL_DOS_DISK=1440 KZFMANUAL_DOS_THROTTLE=4096 KZFMANUAL_DOS_LOG=.serial "
        "KZFMANUAL_DOS_TIMING=.timing KZFMANUAL_DOS_BREAK=" +
        std::string(break_on ? "ON KZFMANUAL_DOS_TIMEOUT=50" : "OFF KZFMANUAL_DOS_TIMEOUT=25") +
        " KZFMANUAL_DOS_MONITOR=" + quoted(keys) + " &&";
    return run_kzfmanual(dir, setup);
  };

  // The run's length, from the key that starts it to the shell's going on.
  ASSERT_EQ(run_with_key("sendkey ret", true), 0);
  ASSERT_TRUE(read_file(dir / "kzf.doc") == whole);
  const double length = std::stod(read_file(dir / ".timing"));
  ASSERT_GT(length, 3.0) << "the disk was not slowed down";
  RecordProperty("seconds", std::to_string(length));

  // The shell takes a few tenths of a second after the program; a key that
  // comes then is the shell's.
  struct Moment {
    double part;  // of the run's length
    bool break_on;
  };
  const Moment moments[] = {{0.1, true},  {0.35, true},  {0.6, true},  {0.75, true},
                            {0.85, true}, {0.35, false}, {0.85, false}};
  for (const Moment& moment : moments) {
    char at[16];
    std::snprintf(at, sizeof at, "%.2f", moment.part * length);
    SCOPED_TRACE(std::string("Ctrl-Break at ") + at + " s of " + std::to_string(length) +
                 (moment.break_on ? " with BREAK ON" : " with BREAK OFF"));
    const int status = run_with_key(
        "sendkey ret; sleep " + std::string(at) + "; sendkey ctrl-pause", moment.break_on);
    expect_inputs(dir, first, second_raw);
    const std::string doc = read_file(dir / "kzf.doc");
    EXPECT_NE(serial_log(dir).find("ended"), std::string::npos) << serial_log(dir);
    if (!moment.break_on) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(doc == whole) << "kzf.doc is not the whole manual";
    } else if (moment.part < 0.2) {
      EXPECT_EQ(status, 255);
      EXPECT_TRUE(doc == old_manual) << "the old kzf.doc was not left as it was";
    } else {
      EXPECT_EQ(status, 255);
      EXPECT_TRUE(doc == old_manual || doc == whole.substr(0, doc.size()))
          << "kzf.doc is neither the old manual nor a prefix of the new one";
    }
  }
}

// The FreeDOS runner stops the machine it started, whether the machine
// never boots or the runner itself is stopped, and leaves no QEMU behind to
// hold the images' locks. A blank diskette never boots.
TEST(DosTest, FreeDosRunnerLeavesNoMachineBehind) {
  SKIP_UNLESS_FREEDOS();
  if (std::system("PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat >/dev/null") != 0) {
    GTEST_SKIP() << "needs mkfs.fat";
  }
  TempDir dir;
  TempDir tmp;  // the runner's work, named on QEMU's command line
  write_inputs(dir, first_raw, second_raw);
  const std::string t = quoted(tmp.path().string());
  ASSERT_EQ(
      run_in(dir, "PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C " + t + "/blank.img 1440 >/dev/null"), 0);
  const std::string runner = "TMPDIR=" + t + " KZFMANUAL_FREEDOS_IMAGE=" + t + "/blank.img " +
                             run_kzfmanual::dos_command(dos_build());
  const std::string no_machine =
      "! pgrep -f " + quoted("[q]emu-system-i386 .*" + tmp.path().string());

  EXPECT_EQ(run_in(dir, "KZFMANUAL_DOS_BOOT_WAIT=2 " + runner + " >.stdout 2>.stderr"), 125)
      << read_file(dir / ".stderr");
  EXPECT_EQ(run_in(dir, no_machine), 0) << "a machine was left running";

  const std::string stopped = "{ KZFMANUAL_DOS_BOOT_WAIT=60 " + runner +
                              " >.stdout 2>.stderr & } && runner=$! && i=0 && "
                              "until pgrep -f " +
                              quoted("[q]emu-system-i386 .*" + tmp.path().string()) +
                              " >/dev/null; do i=$((i + 1)); [ $i -lt 300 ] || exit 3; sleep 0.1; "
                              "done && kill -TERM $runner && wait $runner; echo $? >.status";
  ASSERT_EQ(run_in(dir, stopped), 0);
  EXPECT_EQ(read_file(dir / ".status"), "125\n");
  EXPECT_EQ(run_in(dir, no_machine), 0) << "a machine was left running";
}

// On a DOSBox folder mount the host's links reach the program, and DOS has no
// file identity to compare: kzf.doc that is an input under another name, or
// an input that is kzf.doc, must still be refused before anything is
// emptied. The first input takes several output blocks, so that a manual
// read back into itself would grow.
TEST(DosTest, HostLinksOnAFolderMountAreRefused) {
  if (dos_build() == nullptr || on_freedos()) {
    GTEST_SKIP() << "needs DOSBox, whose folder mounts pass the host's links through";
  }
  const std::string first = long_raw_text().substr(0, 100000);
  const std::string old_manual = model_manual("An older manual\r\n", "");
  struct Case {
    const char* links;
    bool old_kzf_doc;  // kzf.doc, or the link's target, holds an old manual
  };
  const Case cases[] = {
      {"ln -s kzfdoc.raw kzf.doc", false},
      {"ln kzfman.raw kzf.doc", false},
      {"rm kzfman.raw && ln -s kzf.doc kzfman.raw", true},
      {"rm kzfman.raw && ln -s kzf.doc kzfman.raw", false},
      {"rm kzfdoc.raw && ln -s kzf.doc kzfdoc.raw", true},
      // The first input has kzf.doc's length, date and time but not its
      // bytes: kzf.doc must still be compared whole with the second.
      {"truncate -s $(stat -c %s kzf.doc) kzfdoc.raw && touch -r kzf.doc kzfdoc.raw && "
       "rm kzfman.raw && ln -s kzf.doc kzfman.raw",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.links) + (c.old_kzf_doc ? ", with an old kzf.doc" : ""));
    TempDir dir;
    write_inputs(dir, first, second_raw);
    if (c.old_kzf_doc) write_file(dir / "kzf.doc", old_manual);
    ASSERT_EQ(run_in(dir, c.links), 0);
    // What each input name reads before the run; a dangling link reads as
    // missing.
    const auto contents = [&dir](const char* name) {
      return fs::exists(dir / name) ? read_file(dir / name) : std::string("(none)");
    };
    const std::string first_before = contents("kzfdoc.raw");
    const std::string second_before = contents("kzfman.raw");
    EXPECT_EQ(run_kzfmanual(dir, "export KZFMANUAL_DOS_DISK=folder &&"), 255);
    EXPECT_TRUE(contents("kzfdoc.raw") == first_before) << "kzfdoc.raw changed";
    if (second_before != "(none)") {
      EXPECT_TRUE(contents("kzfman.raw") == second_before) << "kzfman.raw changed";
    }
    if (first_before == "(none)" || second_before == "(none)") {
      // A link that leads nowhere is a missing input: nothing is made.
      EXPECT_FALSE(fs::exists(dir / "kzf.doc"));
    } else {
      EXPECT_LE(fs::file_size(dir / "kzf.doc"), model_manual(first, "").size());
    }
  }
}

// On a folder mount DOS sees no read-only attribute on a host file that its
// permission bits keep the user from writing; that user's run must still
// leave it untouched, not replace it. (Root may write any file, and does.)
TEST(DosTest, HostFileTheUserMayNotWriteIsLeftUntouched) {
  if (dos_build() == nullptr || on_freedos()) {
    GTEST_SKIP() << "needs DOSBox, whose folder mounts show the host's files";
  }
  if (getuid() != 0 || std::system("command -v runuser >/dev/null") != 0) {
    GTEST_SKIP() << "needs root, to run DOSBox as another user";
  }
  TempDir dir;
  TempDir home;
  write_inputs(dir, first_raw, second_raw);
  const std::string old_manual = "An older manual\r\n";
  write_file(dir / "kzf.doc", old_manual);
  const std::string user_owns = "chown -R nobody " + quoted(dir.path().string()) + " " +
                                quoted(home.path().string()) + " && chmod 444 kzf.doc";
  ASSERT_EQ(run_in(dir, user_owns), 0);
  const std::string program = (home.path() / "KZFMAN.COM").string();
  fs::copy_file(dos_build(), program);
  fs::permissions(program, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string as_user = "runuser -u nobody -- env HOME=" + quoted(home.path().string()) +
                              " TMPDIR=" + quoted(home.path().string()) +
                              " KZFMANUAL_DOS_DISK=folder timeout 60 " +
                              run_kzfmanual::dos_command(program) + " >.stdout 2>.stderr";
  EXPECT_EQ(run_in(dir, as_user), 255) << read_file(dir / ".stderr");
  EXPECT_EQ(read_file(dir / "kzf.doc"), old_manual);
  expect_inputs(dir, first_raw, second_raw);
}

// A rerun replaces the old manual, on a FAT diskette, and must leave the
// disk as clean as a first run: no clusters lost, whatever the DOS does with
// a file it empties.
TEST(DosTest, RerunLeavesTheDiskClean) {
  if (dos_build() == nullptr) GTEST_SKIP() << "needs the DOS build";
  if (std::system("PATH=$PATH:/usr/sbin:/sbin command -v fsck.fat >/dev/null") != 0) {
    GTEST_SKIP() << "needs fsck.fat";
  }
  TempDir dir;
  const std::string first = long_raw_text().substr(0, 50000);
  write_inputs(dir, first, second_raw);
  const std::string whole = model_manual(first, second_raw);
  write_file(dir / "kzf.doc", repeat("An older and longer manual\r\n", 20000));
  EXPECT_EQ(run_kzfmanual(dir, "export KZFMANUAL_DOS_DISK=1440 KZFMANUAL_DOS_CHECK=.check &&"), 0);
  EXPECT_TRUE(read_file(dir / "kzf.doc") == whole);
  const std::string check = read_file(dir / ".check");
  EXPECT_NE(check.find("status 0"), std::string::npos) << check;
}

// Runs DOS programs through a loader that gives each exactly the memory it
// is asked for, and checks the memory past it (testing/run_in_memory.asm).
class MemoryRun {
 public:
  explicit MemoryRun(const TempDir& dir) : dir_(dir) {}

  // The program's status, and in `report` what the loader wrote: "changed
  // at N" when it found the memory past the block changed.
  int run(int paragraphs, std::string* report = nullptr, const std::string& program = "") {
    const std::string runner = (loader_.path() / "RUNNER.COM").string();
    const std::string assemble = "nasm -f bin -DPARAGRAPHS=" + std::to_string(paragraphs) + " -o " +
                                 quoted(runner) + " " + quoted(KZFMANUAL_MEMORY_RUNNER_SOURCE);
    if (run_in(loader_, assemble) != 0) return -1;
    fs::remove(dir_ / "kzf.doc");
    const std::string setup = "export KZFMANUAL_DOS_RUNNER=" + quoted(runner) + " &&";
    const int status = program.empty()
                           ? run_kzfmanual(dir_, setup)
                           : run_in(dir_, setup + " " + run_kzfmanual::dos_command(program) +
                                              " >.stdout 2>.stderr </dev/null");
    if (report != nullptr) *report = read_file(dir_ / ".stdout");
    return status;
  }

 private:
  const TempDir& dir_;
  TempDir loader_;
};

// Just enough memory gives the manual; any less gives 255 before anything
// is written, and never a write past the program's memory (the loader's
// 100), nor int 23h or 24h left pointing into it (102). The threshold is
// found by bisection, from a block that holds the program's image but not
// its buffers.
TEST(DosTest, TooLittleMemoryFailsBeforeWritingAnything) {
  SKIP_UNLESS_FREEDOS();
  if (std::system("nasm -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs nasm";
  TempDir dir;
  write_inputs(dir, first_raw, second_raw);
  const std::string whole = model_manual(first_raw, second_raw);
  MemoryRun memory(dir);

  const auto expect_refused = [&](int paragraphs) {
    SCOPED_TRACE(std::to_string(paragraphs) + " paragraphs");
    EXPECT_EQ(memory.run(paragraphs), 255);
    EXPECT_FALSE(fs::exists(dir / "kzf.doc"));
    expect_inputs(dir, first_raw, second_raw);
  };
  int too_few = 1024;
  int enough = 4096;
  ASSERT_EQ(memory.run(enough), 0);
  expect_refused(too_few);
  while (enough - too_few > 1) {
    const int middle = (too_few + enough) / 2;
    const int status = memory.run(middle);
    ASSERT_TRUE(status == 0 || status == 255) << middle << " paragraphs gave " << status;
    (status == 0 ? enough : too_few) = middle;
  }
  ASSERT_EQ(memory.run(enough), 0) << enough << " paragraphs";
  RecordProperty("paragraphs", enough);
  EXPECT_TRUE(read_file(dir / "kzf.doc") == whole);
  expect_refused(enough - 1);
}

// Given less than 64 KiB, the program keeps its stack inside its memory
// from its first instruction, on the way to a failure too. DOSBox itself
// writes a few bytes at the top of the 64 KiB segment when it starts a .COM
// there, before the program's first instruction; so the memory past the
// program must be changed no more than it is by a program that only moves
// its stack down and ends.
TEST(DosTest, StackStaysInsideTheProgramsMemory) {
  if (dos_build() == nullptr) GTEST_SKIP() << "needs the DOS build";
  if (std::system("nasm -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs nasm";
  TempDir dir;
  write_inputs(dir, first_raw, second_raw);
  TempDir programs;
  // mov sp, 200h; mov ax, 4C00h; int 21h
  const std::string least = (programs.path() / "LEAST.COM").string();
  write_file(least, std::string("\xBC\x00\x02\xB8\x00\x4C\xCD\x21", 8));
  MemoryRun memory(dir);
  // Too little for the program's buffers, and enough.
  for (const int paragraphs : {3000, 4000}) {
    SCOPED_TRACE(std::to_string(paragraphs) + " paragraphs");
    std::string expected;
    const int least_status = memory.run(paragraphs, &expected, least);
    ASSERT_TRUE(least_status == 0 || least_status == 1) << least_status;
    std::string report;
    const int status = memory.run(paragraphs, &report);
    EXPECT_EQ(report, expected);
    expect_inputs(dir, first_raw, second_raw);
    if (paragraphs == 3000) {
      EXPECT_EQ(status, least_status == 0 ? 255 : 1);
      EXPECT_FALSE(fs::exists(dir / "kzf.doc"));
    } else {
      EXPECT_EQ(status, least_status);
      EXPECT_TRUE(read_file(dir / "kzf.doc") == model_manual(first_raw, second_raw));
    }
  }
}

}  // namespace
