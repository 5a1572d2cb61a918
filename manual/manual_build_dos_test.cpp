// End-to-end tests of what only a DOS machine does to the program: drive
// errors, Ctrl-Break and Ctrl-C pressed during a run, and too little memory.
// The drive and key tests need a real DOS kernel, FreeDOS or MS-DOS in
// QEMU, whose machine they change; the memory test runs on either.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace {

namespace fs = std::filesystem;
using run_kzfmanual::DosMachine;
using run_kzfmanual::Need;
using run_kzfmanual::program_under_test;
using run_kzfmanual::quoted;
using run_kzfmanual::run_in;
using run_kzfmanual::run_kzfmanual;
using test_files::read_file;
using test_files::repeat;
using test_files::TempDir;
using test_files::write_file;
using test_pages::long_raw_text;
using test_pages::model_manual;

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

// The command that assembles one of the tests' DOS loaders, which include
// what they share from beside them (testing/run_program.inc).
std::string nasm() {
  return "nasm -f bin -I " +
         quoted(fs::path(KZFMANUAL_BREAK_RUNNER_SOURCE).parent_path().string() + "/") + " ";
}

// What the machine wrote to its serial port: "started" just before the
// program runs, "ended" once the shell has gone on after it.
std::string serial_log(const TempDir& dir) {
  return fs::exists(dir / ".serial") ? read_file(dir / ".serial") : std::string();
}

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

// A file's bytes as read back after a run, or nothing when it is missing.
std::optional<std::string> file_after_run(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return read_file(path);
}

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
  KZF_NEEDS(Need::dos);
  if (std::system("nasm -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs nasm";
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
    const std::string loader = (loaders.path() / "BREAK.COM").string();
    ASSERT_EQ(run_in(loaders, nasm() + "-DFUNCTION=" + function + " -o " + quoted(loader) + " " +
                                  quoted(KZFMANUAL_BREAK_RUNNER_SOURCE)),
              0);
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

// The loader `source`, assembled into `loaders` as `name` with the given
// definitions, or an empty name when nasm fails.
std::string assembled_loader(const TempDir& loaders, const char* source, const char* name,
                             const std::string& definitions) {
  const std::string loader = (loaders.path() / name).string();
  const int status =
      run_in(loaders, nasm() + definitions + " -o " + quoted(loader) + " " + quoted(source));
  return status == 0 ? loader : std::string();
}

// The loader of testing/break_at_call.asm, as assembled_loader gives it.
std::string break_loader(const TempDir& loaders, const std::string& definitions) {
  return assembled_loader(loaders, KZFMANUAL_BREAK_RUNNER_SOURCE, "BREAK.COM", definitions);
}

// With BREAK ON, DOS looks for Ctrl-Break and Ctrl-C at the start of every
// call, the program's first (the version check, 30h) too. A key typed as the
// program starts, still waiting then, must reach the program's own handler
// and fail the run, not the shell's, which ends it with a status of 0 on
// MS-DOS and 3 on FreeDOS, with nothing built. The loader makes the key
// pending at that call as the keyboard would; DOS itself notices it.
TEST(DosTest, KeyPendingAsTheProgramStartsFailsTheRun) {
  KZF_NEEDS(Need::dos_kernel);
  if (std::system("nasm -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs nasm";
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

// The program relies on a critical-error handler's Fail, which DOS 3.0 was
// the first to give: an older DOS is refused before anything is touched.
// The loader answers the version check itself.
TEST(DosTest, DosOlderThanThreeIsRefused) {
  KZF_NEEDS(Need::dos);
  if (std::system("nasm -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs nasm";
  const struct {
    const char* name;
    const char* version;  // AX as function 30h gives it: minor version, major
    bool refused;
  } versions[] = {
      {"DOS 1, which has no function 30h", "0x0000", true},
      {"DOS 2.11", "0x0B02", true},
      {"DOS 3.30", "0x1E03", false},
  };
  const std::string old_manual = "An older manual\r\n";
  TempDir loaders;
  for (const auto& version : versions) {
    SCOPED_TRACE(version.name);
    const std::string loader =
        break_loader(loaders, "-DFUNCTION=0x30 -DVERSION=" + std::string(version.version));
    ASSERT_FALSE(loader.empty());
    TempDir dir;
    write_inputs(dir, first_raw, second_raw);
    write_file(dir / "kzf.doc", old_manual);
    const int status = run_kzfmanual(dir, "export KZFMANUAL_DOS_RUNNER=" + quoted(loader) + " &&");
    expect_inputs(dir, first_raw, second_raw);
    if (version.refused) {
      EXPECT_EQ(status, 255) << read_file(dir / ".stderr");
      EXPECT_EQ(read_file(dir / "kzf.doc"), old_manual);
    } else {
      EXPECT_EQ(status, 0) << read_file(dir / ".stderr");
      EXPECT_TRUE(run_kzfmanual::manual_after_run(dir) == model_manual(first_raw, second_raw));
    }
  }
}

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

// The shell that runs KZFMAN >KZF.DOC holds KZF.DOC open as the program's
// standard output; FreeDOS writes that handle's entry back when the shell
// closes it, over the manual the program made, which is lost with status 0
// and its clusters with it. A handle that DOS's file tables show open on
// KZF.DOC is refused, when there is an old kzf.doc, before anything is
// touched. What the shell itself did to kzf.doc before the run (">" empties
// it) stays; the disk stays clean. Another file, a device, or no old
// kzf.doc, is not refused.
TEST(DosTest, StandardOutputOnKzfDocsDriveIsRefused) {
  KZF_NEEDS(Need::dos_kernel);
  if (std::system("PATH=$PATH:/usr/sbin:/sbin command -v fsck.fat >/dev/null") != 0) {
    GTEST_SKIP() << "needs fsck.fat";
  }
  const std::string old_manual = "An older manual\r\n";
  const struct {
    const char* output;  // the redirection the shell runs the program with
    bool old_kzf_doc;
    int status;
    const char* left;  // in kzf.doc after the run, or nullptr for the new manual
  } cases[] = {
      {">KZF.DOC", true, 255, ""},      {">>KZF.DOC", true, 255, "An older manual\r\n"},
      {">OTHER.TXT", true, 0, nullptr}, {">OTHER.TXT", false, 0, nullptr},
      {">NUL", true, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + (c.old_kzf_doc ? " with an old kzf.doc" : ""));
    TempDir dir;
    write_inputs(dir, first_raw, second_raw);
    if (c.old_kzf_doc) write_file(dir / "kzf.doc", old_manual);
    const int status = run_kzfmanual(dir,
                                     "export KZFMANUAL_DOS_DISK=1440 KZFMANUAL_DOS_CHECK=.check "
                                     "KZFMANUAL_DOS_TIMEOUT=40 KZFMANUAL_DOS_OUTPUT=" +
                                         quoted(c.output) + " &&");
    EXPECT_EQ(status, c.status) << read_file(dir / ".stderr");
    const std::string doc = run_kzfmanual::manual_after_run(dir);
    EXPECT_TRUE(doc ==
                (c.left != nullptr ? std::string(c.left) : model_manual(first_raw, second_raw)))
        << "kzf.doc holds " << doc.size() << " bytes";
    expect_inputs(dir, first_raw, second_raw);
    const std::string check = read_file(dir / ".check");
    EXPECT_NE(check.find("status 0"), std::string::npos) << check;
  }
}

// A parent that made KZF.DOC anew and holds it open while the program runs,
// as the program's standard output or as a handle the program inherits,
// writes its entry of an empty file back over the new manual when it closes
// it, on both kernels: the run is refused, status 255, whichever handle
// holds it and through whichever drive, and the disk stays clean.
TEST(DosTest, KzfDocHeldOpenByTheParentIsRefused) {
  KZF_NEEDS(Need::dos_kernel);
  if (std::system("nasm -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs nasm";
  if (std::system("PATH=$PATH:/usr/sbin:/sbin command -v fsck.fat >/dev/null") != 0) {
    GTEST_SKIP() << "needs fsck.fat";
  }
  const struct {
    const char* name;
    const char* definitions;  // the loader's
  } cases[] = {
      {"held as an inherited handle", ""},
      {"held as the standard output", "-DAS_HANDLE=1"},
      {"held as the standard error", "-DAS_HANDLE=2"},
      {"held as the standard output on a SUBST drive", "-DAS_HANDLE=1 -DSUBST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir loaders;
    const std::string loader =
        assembled_loader(loaders, KZFMANUAL_HOLD_RUNNER_SOURCE, "HOLD.COM", c.definitions);
    ASSERT_FALSE(loader.empty()) << "nasm failed";
    TempDir dir;
    write_inputs(dir, first_raw, second_raw);
    write_file(dir / "kzf.doc", "An older manual\r\n");
    const int status = run_kzfmanual(dir,
                                     "export KZFMANUAL_DOS_DISK=1440 KZFMANUAL_DOS_CHECK=.check "
                                     "KZFMANUAL_DOS_TIMEOUT=40 KZFMANUAL_DOS_RUNNER=" +
                                         quoted(loader) + " &&");
    EXPECT_EQ(status, 255) << read_file(dir / ".stderr");
    EXPECT_EQ(run_kzfmanual::manual_after_run(dir), "");
    expect_inputs(dir, first_raw, second_raw);
    const std::string check = read_file(dir / ".check");
    EXPECT_NE(check.find("status 0"), std::string::npos) << check;
  }
}

// A read that fails while kzf.doc is compared with an input it looks like
// (the same length, date and time) cannot tell them apart, and refuses
// kzf.doc, which may be that input under another name: status 255, and
// kzf.doc as it was. Taken for different, the old kzf.doc would be replaced.
TEST(DosTest, FailedReadInTheCompareRefusesKzfDoc) {
  KZF_NEEDS(Need::dos_kernel);
  const std::string first = long_raw_text().substr(0, 6000);
  for (const char* bad : {"kzfdoc.raw@3000", "kzf.doc@3000"}) {
    SCOPED_TRACE(std::string("a sector that fails every read: ") + bad);
    TempDir dir;
    write_inputs(dir, first, second_raw);
    write_file(dir / "kzf.doc", first);
    fs::last_write_time(dir / "kzf.doc", fs::last_write_time(dir / "kzfdoc.raw"));
    const int status =
        run_kzfmanual(dir, "export KZFMANUAL_DOS_BAD_SECTORS=" + quoted(bad) +
                               " KZFMANUAL_DOS_TIMEOUT=40 KZFMANUAL_DOS_LOG=.serial &&");
    EXPECT_EQ(status, 255) << read_file(dir / ".stderr");
    EXPECT_TRUE(file_after_run(dir / "kzf.doc") == first) << "the old kzf.doc was replaced";
    expect_inputs(dir, first, second_raw);
    EXPECT_NE(serial_log(dir).find("ended"), std::string::npos) << serial_log(dir);
  }
}

// An old manual in capitals on the host, as DOS names files, is replaced
// under the name it had: no stale twin in lower case beside it.
TEST(DosTest, OldManualInCapitalsIsReplacedUnderItsName) {
  KZF_NEEDS(Need::dos);
  TempDir dir;
  write_inputs(dir, first_raw, second_raw);
  write_file(dir / "KZF.DOC", "An older manual\r\n");
  EXPECT_EQ(run_kzfmanual(dir), 0) << read_file(dir / ".stderr");
  std::string names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name[0] != '.') names += name + " ";
  }
  EXPECT_EQ(names.find("kzf.doc"), std::string::npos) << names;
  EXPECT_TRUE(file_after_run(dir / "KZF.DOC") == model_manual(first_raw, second_raw)) << names;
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
  KZF_NEEDS(Need::dos_kernel);
  if (std::system("PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat >/dev/null") != 0) {
    GTEST_SKIP() << "needs mkfs.fat";
  }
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

// On a DOSBox folder mount the host's links reach the program, and DOS has no
// file identity to compare: kzf.doc that is an input under another name, or
// an input that is kzf.doc, must still be refused before anything is
// emptied. The first input takes several output blocks, so that a manual
// read back into itself would grow.
TEST(DosTest, HostLinksOnAFolderMountAreRefused) {
  KZF_NEEDS(Need::dosbox);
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
  KZF_NEEDS(Need::dosbox);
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
  // The program and the runner come into the user's own directory, as the
  // user may not reach the checkout (root's home, say, is mode 0700).
  const std::string program = (home.path() / "KZFMAN.COM").string();
  fs::copy_file(program_under_test().dos_program, program);
  const fs::path runner = fs::path(KZFMANUAL_DOSBOX_RUNNER);
  for (const fs::path& script : {runner, runner.parent_path() / "fat_disk.sh"}) {
    fs::copy_file(script, home.path() / script.filename());
  }
  for (const char* name : {"KZFMAN.COM", "run_in_dosbox.sh", "fat_disk.sh"}) {
    fs::permissions(home.path() / name,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  const std::string as_user = "runuser -u nobody -- env HOME=" + quoted(home.path().string()) +
                              " TMPDIR=" + quoted(home.path().string()) +
                              " KZFMANUAL_DOS_DISK=folder timeout 60 sh " +
                              quoted((home.path() / "run_in_dosbox.sh").string()) + " " +
                              quoted(program) + " >.stdout 2>.stderr";
  EXPECT_EQ(run_in(dir, as_user), 255) << read_file(dir / ".stderr");
  EXPECT_EQ(read_file(dir / "kzf.doc"), old_manual);
  expect_inputs(dir, first_raw, second_raw);
}

// A rerun replaces the old manual, on a FAT diskette, and must leave the
// disk as clean as a first run: no clusters lost, whatever the DOS does with
// a file it empties.
TEST(DosTest, RerunLeavesTheDiskClean) {
  KZF_NEEDS(Need::dos);
  if (std::system("PATH=$PATH:/usr/sbin:/sbin command -v fsck.fat >/dev/null") != 0) {
    GTEST_SKIP() << "needs fsck.fat";
  }
  TempDir dir;
  const std::string first = long_raw_text().substr(0, 50000);
  write_inputs(dir, first, second_raw);
  const std::string whole = model_manual(first, second_raw);
  write_file(dir / "kzf.doc", repeat("An older and longer manual\r\n", 20000));
  EXPECT_EQ(run_kzfmanual(dir, "export KZFMANUAL_DOS_DISK=1440 KZFMANUAL_DOS_CHECK=.check &&"), 0);
  EXPECT_TRUE(run_kzfmanual::manual_after_run(dir) == whole);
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
    const std::string assemble = nasm() + "-DPARAGRAPHS=" + std::to_string(paragraphs) + " -o " +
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
// its buffers. The build's figure, which the documents quote, rounds it up
// a little for the kernels it was measured on; it must be no less than it
// is.
TEST(DosTest, TooLittleMemoryFailsBeforeWritingAnything) {
  KZF_NEEDS(Need::dos_kernel);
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
  EXPECT_TRUE(run_kzfmanual::manual_after_run(dir) == whole);
  expect_refused(enough - 1);
  EXPECT_GE(KZF_DOS_MEMORY_PARAGRAPHS, enough);
  EXPECT_LE(KZF_DOS_MEMORY_PARAGRAPHS, enough + 64)
      << "the figure is far above what the program needs";
}

// The documents quote the build's bound on the program's size.
TEST(DosTest, ProgramIsNoLargerThanItsDocumentsSay) {
  KZF_NEEDS(Need::dos);
  EXPECT_LT(fs::file_size(program_under_test().dos_program), std::uintmax_t{KZF_DOS_PROGRAM_BOUND});
}

// Given less than 64 KiB, the program keeps its stack inside its memory
// from its first instruction, on the way to a failure too. DOSBox itself
// writes a few bytes at the top of the 64 KiB segment when it starts a .COM
// there, before the program's first instruction; so the memory past the
// program must be changed no more than it is by a program that only moves
// its stack down and ends.
TEST(DosTest, StackStaysInsideTheProgramsMemory) {
  KZF_NEEDS(Need::dos);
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
      EXPECT_TRUE(run_kzfmanual::manual_after_run(dir) == model_manual(first_raw, second_raw));
    }
  }
}

}  // namespace
