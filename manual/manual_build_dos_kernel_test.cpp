// End-to-end tests of what only a real DOS kernel does to the program, on
// FreeDOS or MS-DOS in QEMU, whose machine they change: drive errors, and
// Ctrl-Break and Ctrl-C at every moment of a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/dos_runs.h"
#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace {

namespace fs = std::filesystem;
using dos_runs::break_loader;
using dos_runs::expect_inputs;
using dos_runs::file_after_run;
using dos_runs::first_raw;
using dos_runs::second_raw;
using dos_runs::serial_log;
using dos_runs::write_inputs;
using run_kzfmanual::DosMachine;
using run_kzfmanual::Need;
using run_kzfmanual::program_under_test;
using run_kzfmanual::quoted;
using run_kzfmanual::run_kzfmanual;
using test_files::read_file;
using test_files::repeat;
using test_files::TempDir;
using test_files::write_file;
using test_pages::long_raw_text;
using test_pages::model_manual;

// A drive error must fail the call at once. A prompt would wait for a key
// until the machine is stopped, and the shell would never go on.
TEST(DosTest, DriveErrorsFailTheRunWithoutAPrompt) {
  KZF_NEEDS(Need::dos_kernel);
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
      EXPECT_EQ(run_kzfmanual::manual_after_run(dir), old_manual);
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
  KZF_NEEDS(Need::dos_kernel);
  TempDir dir;
  write_inputs(dir, first_raw, second_raw);
  // The machine is ended at the question's end, which both kernels share
  // ("(F)ail?", "Fail?"): nothing answers it.
  run_kzfmanual(dir,
                "export KZFMANUAL_DOS_DISK=1440 KZFMANUAL_DOS_READ_ONLY=1 KZFMANUAL_DOS_TIMEOUT=20 "
                "KZFMANUAL_DOS_LOG=.serial KZFMANUAL_DOS_AFTER='COPY KZFDOC.RAW KZFDOC.BAK' "
                "KZFMANUAL_DOS_UNTIL='ail?' &&");
  const std::string log = serial_log(dir);
  EXPECT_NE(log.find("ended"), std::string::npos) << log;
  // FreeDOS asks "(A)bort, (R)etry, (I)gnore, (F)ail?", MS-DOS "Abort, Retry,
  // Fail?".
  const bool asks =
      (log.find("(A)bort") != std::string::npos && log.find("(F)ail?") != std::string::npos) ||
      log.find("Abort, Retry, Fail?") != std::string::npos;
  EXPECT_TRUE(asks) << log;
}

// A long run, so that the key comes while it writes: with BREAK ON, DOS
// looks for Ctrl-Break and Ctrl-C at every call, and the program must stop
// as a failure, with what it wrote an exact prefix of the manual, and leave
// the shell working. With BREAK OFF, DOS does not look during disk calls,
// and the run finishes. Each key and setting is a test of its own, so that
// the runs, of a 10 MB input each, can go side by side.
struct LongRunCase {
  const char* name;
  const char* qemu_key;
  bool break_on;
};

void PrintTo(const LongRunCase& c, std::ostream* os) { *os << c.name; }

const LongRunCase long_run_cases[] = {
    {"CtrlBreakWithBreakOn", "ctrl-pause", true},
    {"CtrlBreakWithBreakOff", "ctrl-pause", false},
    {"CtrlCWithBreakOn", "ctrl-c", true},
    {"CtrlCWithBreakOff", "ctrl-c", false},
};

class DosKeyDuringALongRun : public ::testing::TestWithParam<LongRunCase> {};

TEST_P(DosKeyDuringALongRun, FailsTheRunOnlyWithBreakOn) {
  KZF_NEEDS(Need::dos_kernel);
  const LongRunCase& c = GetParam();
  const std::string first = repeat(long_raw_text(), 8);
  const std::string second = "B\r\n";
  const std::string whole = model_manual(first, second);
  ASSERT_GT(first.size(), std::size_t{10} << 20);
  TempDir dir;
  write_inputs(dir, first, second);
  const std::string setup = "export KZFMANUAL_DOS_LOG=.serial KZFMANUAL_DOS_TIMEOUT=40 " +
                            std::string(c.break_on ? "" : "KZFMANUAL_DOS_BREAK=OFF ") +
                            "KZFMANUAL_DOS_MONITOR='sendkey ret; sleep 2; sendkey " + c.qemu_key +
                            "' &&";
  const int status = run_kzfmanual(dir, setup);
  expect_inputs(dir, first, second);
  const std::string doc = run_kzfmanual::manual_after_run(dir);
  if (c.break_on) {
    EXPECT_EQ(status, 255);
    EXPECT_GT(doc.size(), std::size_t{0});
    EXPECT_LT(doc.size(), whole.size());
    EXPECT_TRUE(doc == whole.substr(0, doc.size())) << "kzf.doc is not a prefix of the manual";
  } else {
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(doc == whole) << "kzf.doc is not the whole manual";
  }
  EXPECT_NE(serial_log(dir).find("ended"), std::string::npos) << serial_log(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosKeyDuringALongRun, ::testing::ValuesIn(long_run_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An input that cannot be read whole fails the run, however DOS passes the
// fault on: a sector that fails every read, which DOS reports through the
// program's critical-error handler and may then end the read short with no
// error, as if the file ended there, or, as MS-DOS does for a sector of the
// first FAT, read from the second FAT with no error at all; or a chain of
// clusters shorter than the file's size, which DOS ends short with no error.
// The input ends where the read that failed began: the manual is whole
// pages, those of the input's blocks read before it, and the other input is
// still done.
TEST(DosTest, InputsThatCannotBeReadWholeFailTheRun) {
  KZF_NEEDS(Need::dos_kernel);
  constexpr std::size_t block = KZF_DOS_INPUT_BLOCK_SIZE;
  // What MS-DOS 4.00 makes of a case where FreeDOS fails the read: with no
  // FAT sector for the input's clusters it cannot make kzf.doc either; with
  // the second FAT it reads the input whole, and writes the manual, but
  // leaves the first FAT without kzf.doc's clusters, so that the disk can no
  // longer be read back by the runner, which says so.
  enum class OnMsDos : std::uint8_t { as_on_freedos, no_manual, disk_left_unreadable };
  struct Case {
    const char* name;
    std::size_t size;     // of the first input
    std::string machine;  // the runner's settings
    std::size_t cut;      // where the read that fails begins
    OnMsDos on_ms_dos = OnMsDos::as_on_freedos;
  };
  const auto bad = [](const char* places) { return "KZFMANUAL_DOS_BAD_SECTORS=" + quoted(places); };
  const Case cases[] = {
      {"both copies of the FAT sector of its clusters", 60000,
       bad("kzfdoc.raw@fat1 kzfdoc.raw@fat2"), 0, OnMsDos::no_manual},
      {"the first FAT's sector of its clusters", 60000, bad("kzfdoc.raw@fat1"), 0,
       OnMsDos::disk_left_unreadable},
      {"its last sector, partly used", 1050, bad("kzfdoc.raw@1049"), 0},
      {"its last sector, whole", 200000, bad("kzfdoc.raw@199999"), 199999 / block * block},
      {"a sector in its middle", 200000, bad("kzfdoc.raw@100000"), 100000 / block * block},
      {"a chain of clusters that ends in its third block", 200000,
       "KZFMANUAL_DOS_SHORT_CHAIN=kzfdoc.raw@70000", 2 * block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string first = long_raw_text().substr(0, c.size);
    write_inputs(dir, first, second_raw);
    const std::string setup =
        "export " + c.machine + " KZFMANUAL_DOS_TIMEOUT=60 KZFMANUAL_DOS_LOG=.serial &&";
    const int status = run_kzfmanual(dir, setup);
    const std::string printed = read_file(dir / ".stderr");
    expect_inputs(dir, first, second_raw);
    const auto doc = file_after_run(dir / "kzf.doc");
    const OnMsDos kind = program_under_test().dos_machine == DosMachine::ms_dos
                             ? c.on_ms_dos
                             : OnMsDos::as_on_freedos;
    if (kind == OnMsDos::disk_left_unreadable) {
      EXPECT_EQ(status, 125);
      EXPECT_NE(printed.find("the program's status was 255"), std::string::npos) << printed;
      continue;
    }
    EXPECT_EQ(status, 255) << printed;
    if (kind == OnMsDos::no_manual) {
      EXPECT_FALSE(doc) << "kzf.doc was made";
      continue;
    }
    ASSERT_LT(c.cut, first.size());
    EXPECT_TRUE(doc == model_manual(first.substr(0, c.cut), second_raw))
        << "kzf.doc is not the manual of the input's first " << c.cut
        << " bytes: " << (doc ? std::to_string(doc->size()) + " bytes" : "none");
    EXPECT_NE(serial_log(dir).find("ended"), std::string::npos) << serial_log(dir);
  }
}

// A FAT that cannot be written when kzf.doc's clusters are recorded at its
// close fails the run: FreeDOS calls the critical-error handler and then
// reports the close as a success, with kzf.doc's clusters in no FAT on the
// disk. MS-DOS 4.00 fails the call, and leaves the disk so that the runner
// cannot read it back, which it says.
TEST(DosTest, FatThatCannotBeWrittenFailsTheRun) {
  KZF_NEEDS(Need::dos_kernel);
  TempDir dir;
  write_inputs(dir, first_raw, second_raw);
  const int status = run_kzfmanual(
      dir,
      "export KZFMANUAL_DOS_BAD_WRITES='kzfdoc.raw@fat1 kzfdoc.raw@fat2' KZFMANUAL_DOS_TIMEOUT=60 "
      "KZFMANUAL_DOS_LOG=.serial &&");
  const std::string printed = read_file(dir / ".stderr");
  expect_inputs(dir, first_raw, second_raw);
  if (program_under_test().dos_machine == DosMachine::ms_dos) {
    EXPECT_EQ(status, 125);
    EXPECT_NE(printed.find("the program's status was 255"), std::string::npos) << printed;
  } else {
    EXPECT_EQ(status, 255) << printed;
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
// looks for the key only at console calls, and the run finishes. Each
// moment is a test of its own, so that they can go side by side, and each
// measures the run's length first, on the machine as loaded as its own run.
struct Moment {
  const char* name;
  double part;  // of the run's length
  bool break_on;
};

void PrintTo(const Moment& moment, std::ostream* os) { *os << moment.name; }

// The shell takes a few tenths of a second after the program; a key that
// comes then is the shell's.
const Moment moments[] = {
    {"At10PercentWithBreakOn", 0.1, true},    {"At35PercentWithBreakOn", 0.35, true},
    {"At60PercentWithBreakOn", 0.6, true},    {"At75PercentWithBreakOn", 0.75, true},
    {"At85PercentWithBreakOn", 0.85, true},   {"At35PercentWithBreakOff", 0.35, false},
    {"At85PercentWithBreakOff", 0.85, false},
};

class DosCtrlBreakAtAMoment : public ::testing::TestWithParam<Moment> {};

TEST_P(DosCtrlBreakAtAMoment, UpToTheEndFailsTheRun) {
  KZF_NEEDS(Need::dos_kernel);
  const Moment& moment = GetParam();
  TempDir dir;
  const std::string first = long_raw_text().substr(0, 6000);
  const std::string whole = model_manual(first, second_raw);
  const std::string old_manual = first.substr(0, first.size() - 1) + "!";
  write_inputs(dir, first, second_raw);
  const auto run_with_key = [&](const std::string& keys, bool break_on) {
    write_file(dir / "kzf.doc", old_manual);
    fs::last_write_time(dir / "kzf.doc", fs::last_write_time(dir / "kzfdoc.raw"));
    const std::string setup =
        "export KZFMANUAL_DOS_DISK=1440 KZFMANUAL_DOS_THROTTLE=4096 KZFMANUAL_DOS_LOG=.serial "
        "KZFMANUAL_DOS_TIMING=.timing KZFMANUAL_DOS_TIMEOUT=50 KZFMANUAL_DOS_BREAK=" +
        std::string(break_on ? "ON" : "OFF") + " KZFMANUAL_DOS_MONITOR=" + quoted(keys) + " &&";
    return run_kzfmanual(dir, setup);
  };

  // The run's length, from the key that starts it to the shell's going on.
  ASSERT_EQ(run_with_key("sendkey ret", true), 0);
  ASSERT_TRUE(run_kzfmanual::manual_after_run(dir) == whole);
  const double length = std::stod(read_file(dir / ".timing"));
  ASSERT_GT(length, 3.0) << "the disk was not slowed down";
  RecordProperty("seconds", std::to_string(length));

  char at[16];
  std::snprintf(at, sizeof at, "%.2f", moment.part * length);
  SCOPED_TRACE(std::string("Ctrl-Break at ") + at + " s of " + std::to_string(length) +
               (moment.break_on ? " with BREAK ON" : " with BREAK OFF"));
  const int status = run_with_key("sendkey ret; sleep " + std::string(at) + "; sendkey ctrl-pause",
                                  moment.break_on);
  expect_inputs(dir, first, second_raw);
  const std::string doc = run_kzfmanual::manual_after_run(dir);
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

INSTANTIATE_TEST_SUITE_P(Moments, DosCtrlBreakAtAMoment, ::testing::ValuesIn(moments),
                         [](const auto& info) { return std::string(info.param.name); });

// DOS runs int 23h when it notices Ctrl-Break at the start of a call, and
// then still makes that call. A loader (testing/break_at_call.asm) does what
// DOS does with a key noticed at the first call of one function, at the
// very moment no real key can be timed to. Whichever call it is, the run
// fails, and that call destroys nothing: an old kzf.doc is left as it was
// until it has been deleted, and what is written after is an exact prefix
// of the manual.
TEST(DosTest, BreakNoticedAtTheStartOfACallLetsItDestroyNothing) {
  KZF_NEEDS(Need::dos, Need::dos_loaders);
  enum class Left : std::uint8_t { old_manual, prefix, whole_manual };
  const struct {
    int function;
    const char* name;
    Left left;
  } cases[] = {
      {0x43, "the look-up of an input", Left::old_manual},
      {0x3E, "the first close, of a file compared with kzf.doc", Left::old_manual},
      {0x41, "the delete of the old kzf.doc", Left::old_manual},
      {0x3C, "the create of the new kzf.doc", Left::prefix},
      {0x40, "the first write", Left::prefix},
      {0x4C, "the exit", Left::whole_manual},
  };
  const std::string old_manual = "An older manual\r\n";
  const std::string whole = model_manual(first_raw, second_raw);
  TempDir loaders;
  for (const auto& c : cases) {
    char function[8];
    std::snprintf(function, sizeof function, "0x%02X", c.function);
    SCOPED_TRACE(std::string("a break at ") + c.name + ", function " + function);
    const std::string loader = break_loader(loaders, std::string("-DFUNCTION=") + function);
    ASSERT_FALSE(loader.empty());
    TempDir dir;
    write_inputs(dir, first_raw, second_raw);
    write_file(dir / "kzf.doc", old_manual);
    // The loader's own 103 says that no such call came.
    EXPECT_EQ(run_kzfmanual(dir, "export KZFMANUAL_DOS_RUNNER=" + quoted(loader) + " &&"), 255)
        << read_file(dir / ".stderr");
    expect_inputs(dir, first_raw, second_raw);
    const std::string doc = file_after_run(dir / "kzf.doc").value_or("");
    switch (c.left) {
      case Left::old_manual:
        EXPECT_EQ(doc, old_manual);
        break;
      case Left::prefix:
        EXPECT_LT(doc.size(), whole.size());
        EXPECT_EQ(doc, whole.substr(0, doc.size()));
        break;
      case Left::whole_manual:
        EXPECT_EQ(doc, whole);
        break;
    }
  }
}

// With BREAK ON, DOS looks for Ctrl-Break and Ctrl-C at the start of every
// call, the program's first (the version check, 30h) too. A key typed as the
// program starts, still waiting then, must reach the program's own handler
// and fail the run, not the shell's, which ends it with a status of 0 on
// MS-DOS and 3 on FreeDOS, with nothing built. The loader makes the key
// pending at that call as the keyboard would; DOS itself notices it.
TEST(DosTest, KeyPendingAsTheProgramStartsFailsTheRun) {
  KZF_NEEDS(Need::dos_kernel, Need::dos_loaders);
  const struct {
    const char* name;
    const char* key;  // for the loader: scan code and character, or 0 for Ctrl-Break
  } keys[] = {{"Ctrl-C in the keyboard buffer", "0x2E03"}, {"Ctrl-Break", "0"}};
  const std::string old_manual = "An older manual\r\n";
  TempDir loaders;
  for (const auto& key : keys) {
    SCOPED_TRACE(key.name);
    const std::string loader =
        break_loader(loaders, "-DFUNCTION=0x30 -DKEY=" + std::string(key.key));
    ASSERT_FALSE(loader.empty());
    TempDir dir;
    write_inputs(dir, first_raw, second_raw);
    write_file(dir / "kzf.doc", old_manual);
    EXPECT_EQ(run_kzfmanual(dir, "export KZFMANUAL_DOS_RUNNER=" + quoted(loader) +
                                     " KZFMANUAL_DOS_TIMEOUT=30 KZFMANUAL_DOS_LOG=.serial &&"),
              255)
        << read_file(dir / ".stderr");
    EXPECT_EQ(file_after_run(dir / "kzf.doc").value_or("(none)"), old_manual);
    expect_inputs(dir, first_raw, second_raw);
    EXPECT_NE(serial_log(dir).find("ended"), std::string::npos) << serial_log(dir);
  }
}

}  // namespace
