// End-to-end tests of what DOS does to the program's files and memory: the
// handles and links that may hold kzf.doc, the disk left behind, too little
// memory or too old a DOS, and the program's size and stack.
#include <gtest/gtest.h>
#include <unistd.h>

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
using dos_runs::assembled_loader;
using dos_runs::break_loader;
using dos_runs::expect_inputs;
using dos_runs::file_after_run;
using dos_runs::first_raw;
using dos_runs::second_raw;
using dos_runs::serial_log;
using dos_runs::write_inputs;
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

// The program relies on a critical-error handler's Fail, which DOS 3.0 was
// the first to give: an older DOS is refused before anything is touched.
// The loader answers the version check itself.
TEST(DosTest, DosOlderThanThreeIsRefused) {
  KZF_NEEDS(Need::dos, Need::dos_loaders);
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

// The shell that runs KZFMAN >KZF.DOC holds KZF.DOC open as the program's
// standard output; FreeDOS writes that handle's entry back when the shell
// closes it, over the manual the program made, which is lost with status 0
// and its clusters with it. A handle that DOS's file tables show open on
// KZF.DOC is refused, when there is an old kzf.doc, before anything is
// touched. What the shell itself did to kzf.doc before the run (">" empties
// it) stays; the disk stays clean. Another file, a device, or no old
// kzf.doc, is not refused.
TEST(DosTest, StandardOutputOnKzfDocsDriveIsRefused) {
  KZF_NEEDS(Need::dos_kernel, Need::fat_tools);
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
  KZF_NEEDS(Need::dos_kernel, Need::dos_loaders, Need::fat_tools);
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
  KZF_NEEDS(Need::dos, Need::fat_tools);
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
    const std::string runner =
        assembled_loader(loader_, KZFMANUAL_MEMORY_RUNNER_SOURCE, "RUNNER.COM",
                         "-DPARAGRAPHS=" + std::to_string(paragraphs));
    if (runner.empty()) return -1;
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
  KZF_NEEDS(Need::dos_kernel, Need::dos_loaders);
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
  KZF_NEEDS(Need::dos, Need::dos_loaders);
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
