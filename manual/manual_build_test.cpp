// End-to-end tests: the real kzfmanual binary on real files in a temporary
// directory.
#include <fcntl.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "streams/text_file.h"
#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace {

namespace fs = std::filesystem;
using run_kzfmanual::built_binary;
using run_kzfmanual::in_mount_namespace;
using run_kzfmanual::make_inputs_that_must_not_be_opened;
using run_kzfmanual::mark_read_only;
using run_kzfmanual::Need;
using run_kzfmanual::Platform;
using run_kzfmanual::program_under_test;
using run_kzfmanual::run_in;
using run_kzfmanual::run_kzfmanual;
using test_files::read_file;
using test_files::repeat;
using test_files::TempDir;
using test_files::write_file;
using test_pages::long_raw_text;
using test_pages::model_manual;
using test_pages::numbered_lines;
using test_pages::page;
using test_pages::raw_lines;

struct RunCase {
  const char* name;
  std::optional<std::string> kzfdoc;  // nothing: the file is missing
  std::optional<std::string> kzfman;
  std::optional<std::string> doc;  // nothing: no kzf.doc is made
  int status;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

const auto full_body = numbered_lines(test_pages::body_slots);

const RunCase run_cases[] = {
    {"BothEmpty", "", "", "", 0},
    {"FirstEmpty", "", "B\r\n", page(1, {"B"}), 0},
    {"SecondEmpty", "A\r\n", "", page(1, {"A"}), 0},
    {"NumberingRunsOn", raw_lines(numbered_lines(test_pages::body_slots + 1), "\r\n"),
     "B\r\n\f\r\nC\r\n",
     page(1, full_body) + page(2, {std::to_string(test_pages::body_slots + 1)}) + page(3, {"B"}) +
         page(4, {"C"}),
     0},
    {"CtrlZEndsEachInput",
     "A\r\n\x1A"
     "after\r\n",
     "B\r\n\x1A", page(1, {"A"}) + page(2, {"B"}), 0},
    {"LastLinesWithoutLf", "A", "B", page(1, {"A"}) + page(2, {"B"}), 0},
    // A run that cannot find an input makes no kzf.doc at all.
    {"FirstMissing", std::nullopt, "B\r\n", std::nullopt, 255},
    {"SecondMissing", "A\r\n", std::nullopt, std::nullopt, 255},
    {"BothMissing", std::nullopt, std::nullopt, std::nullopt, 255},
};

class Run : public ::testing::TestWithParam<RunCase> {};

// A second run replaces the first one's kzf.doc with the same manual.
TEST_P(Run, WritesManualAndStatus) {
  const RunCase& c = GetParam();
  TempDir dir;
  if (c.kzfdoc) write_file(dir / "kzfdoc.raw", *c.kzfdoc);
  if (c.kzfman) write_file(dir / "kzfman.raw", *c.kzfman);
  for (const char* run : {"first run", "rerun"}) {
    SCOPED_TRACE(run);
    EXPECT_EQ(run_kzfmanual(dir), c.status);
    if (c.doc) {
      EXPECT_EQ(read_file(dir / "kzf.doc"), *c.doc);
    } else {
      EXPECT_FALSE(fs::exists(dir / "kzf.doc"));
    }
    if (c.kzfdoc) {
      EXPECT_EQ(read_file(dir / "kzfdoc.raw"), *c.kzfdoc);
    }
    if (c.kzfman) {
      EXPECT_EQ(read_file(dir / "kzfman.raw"), *c.kzfman);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Run, ::testing::ValuesIn(run_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunTest, EmptiesExistingOutput) {
  TempDir dir;
  write_file(dir / "kzf.doc", repeat("old manual\r\n", 1000));
  write_file(dir / "kzfdoc.raw", "");
  write_file(dir / "kzfman.raw", "");
  EXPECT_EQ(run_kzfmanual(dir), 0);
  EXPECT_EQ(read_file(dir / "kzf.doc"), "");
}

TEST(RunTest, IgnoresArgumentsAndPrintsNothing) {
  TempDir dir;
  write_file(dir / "kzfdoc.raw", "A\r\n");
  write_file(dir / "kzfman.raw", "B\r\n");
  EXPECT_EQ(run_kzfmanual(dir, "", "--help -o other.doc kzfdoc.raw"), 0);
  EXPECT_EQ(read_file(dir / "kzf.doc"), page(1, {"A"}) + page(2, {"B"}));
  EXPECT_FALSE(fs::exists(dir / "other.doc"));
  EXPECT_EQ(read_file(dir / ".stdout"), "");
  EXPECT_EQ(read_file(dir / ".stderr"), "");

  write_file(dir / "kzfman.raw", "");
  fs::remove(dir / "kzfdoc.raw");
  EXPECT_EQ(run_kzfmanual(dir), 255);
  EXPECT_EQ(read_file(dir / ".stdout"), "");
  EXPECT_EQ(read_file(dir / ".stderr"), "");
}

// A run that cannot find or read an input, whatever it is asked on its
// command line, leaves a finished manual exactly as it was.
TEST(RunTest, MissingOrUnreadableInputLeavesAnOldManualAlone) {
  const struct {
    const char* name;
    const char* setup;  // makes the raw files; shell commands, each closed by &&
    std::optional<Need> needs;
  } cases[] = {
      {"no raw files", "", std::nullopt},
      {"no first input", "printf 'B\\r\\n' >kzfman.raw &&", std::nullopt},
      {"no second input", "printf 'A\\r\\n' >kzfdoc.raw &&", std::nullopt},
      {"a dangling link for an input",
       "printf 'A\\r\\n' >kzfdoc.raw && ln -s gone.raw kzfman.raw &&", Need::links},
      {"both inputs directories", "mkdir kzfdoc.raw kzfman.raw &&", std::nullopt},
      {"a directory for the first input", "mkdir kzfdoc.raw && printf 'B\\r\\n' >kzfman.raw &&",
       std::nullopt},
      {"a link to a directory for the second input",
       "printf 'A\\r\\n' >kzfdoc.raw && ln -s . kzfman.raw &&", Need::links},
      {"a socket for the first input",
       "perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => \"kzfdoc.raw\", Listen => 1) "
       "or exit 1' && printf 'B\\r\\n' >kzfman.raw &&",
       Need::sockets},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs && !program_under_test().offers(*c.needs)) continue;
    TempDir dir;
    const std::string old = page(1, {"the old manual"});
    write_file(dir / "kzf.doc", old);
    const auto written = fs::last_write_time(dir / "kzf.doc");
    EXPECT_EQ(run_kzfmanual(dir, c.setup, "--version"), 255);
    EXPECT_EQ(read_file(dir / "kzf.doc"), old);
    // A DOS run copies its files back from the disk it ran on.
    if (program_under_test().platform != Platform::dos) {
      EXPECT_EQ(fs::last_write_time(dir / "kzf.doc"), written);
    }
    // Without an old manual, none is made.
    TempDir bare;
    EXPECT_EQ(run_kzfmanual(bare, c.setup), 255);
    EXPECT_FALSE(fs::exists(bare / "kzf.doc")) << "a kzf.doc was made";
  }
}

// Inputs its user may not read, as after a copy made by another user: the
// run fails before kzf.doc, which that user may write, is touched. A
// program run by root reads them all the same, so root runs it as nobody,
// from a copy in the test's directory: nobody may not reach the build's
// own, which may lie in a home directory only root may enter.
TEST(RunTest, InputThatItsUserMayNotReadLeavesAnOldManualAlone) {
  KZF_NEEDS(Need::built_binary);
  const struct {
    const char* name;
    const char* unreadable;
  } cases[] = {
      {"neither input", "kzfdoc.raw kzfman.raw"},
      {"the first input", "kzfdoc.raw"},
      {"the second input", "kzfman.raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string old = page(1, {"the old manual"});
    write_file(dir / "kzf.doc", old);
    write_file(dir / "kzfdoc.raw", "A\r\n");
    write_file(dir / "kzfman.raw", "B\r\n");
    ASSERT_EQ(
        run_in(dir, "chmod 777 . && chmod 666 kzf.doc && chmod 000 " + std::string(c.unreadable)),
        0);
    const bool as_root = geteuid() == 0;
    std::string program = built_binary();
    if (as_root) {
      ASSERT_EQ(run_in(dir, "cp " + program + " .program && chmod 755 .program"), 0);
      program = run_kzfmanual::quoted((dir / ".program").string());
    }
    std::string command = as_root ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    command.append("timeout 60 ").append(program).append(" </dev/null >/dev/null 2>&1");
    const int status = run_in(dir, command);
    EXPECT_EQ(status, 255);
    EXPECT_EQ(read_file(dir / "kzf.doc"), old);
  }
}

// An input, or kzf.doc, that stands for the controlling terminal of a run
// that has none, as under cron, cannot be opened: the run fails at once, and
// before kzf.doc is touched when it is an input, with procfs at /proc to say
// whether the run has a terminal or without (an empty file system there, in
// a mount namespace of the test's own).
TEST(RunTest, TerminalTheRunHasNotGotFailsTheRunAtOnce) {
#ifdef __linux__
  KZF_NEEDS(Need::built_binary);
  const std::string old = page(1, {"the old manual"});
  const struct {
    const char* name;
    const char* setup;  // shell commands, each closed by &&
    int status;
    const char* checked;  // a file, and what it holds after the run
    std::string content;
    bool without_procfs = false;
  } cases[] = {
      {"kzfdoc.raw leads to /dev/tty", "ln -s /dev/tty kzfdoc.raw &&", 255, "kzf.doc", old},
      {"kzfdoc.raw leads to a file", "ln -s kzfman.raw kzfdoc.raw &&", 0, "kzf.doc",
       page(1, {"B"}) + page(2, {"B"})},
      {"kzf.doc leads to /dev/tty", "ln -s kzfman.raw kzfdoc.raw && ln -sf /dev/tty kzf.doc &&",
       255, "kzfman.raw", "B\r\n"},
      {"kzfdoc.raw leads to /dev/tty, without procfs", "ln -s /dev/tty kzfdoc.raw &&", 255,
       "kzf.doc", old, true},
      {"kzfdoc.raw leads to a file, without procfs", "ln -s kzfman.raw kzfdoc.raw &&", 0, "kzf.doc",
       page(1, {"B"}) + page(2, {"B"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' run time cannot start without procfs.
    if (c.without_procfs) continue;
#endif
    if (c.without_procfs && !program_under_test().offers(Need::mount_namespace)) continue;
    TempDir dir;
    write_file(dir / "kzf.doc", old);
    write_file(dir / "kzfman.raw", "B\r\n");
    // A session of its own has no controlling terminal; without procfs, an
    // empty file system stands over /proc in a mount namespace of its own.
    const std::string run =
        "setsid -w timeout 60 " + built_binary() + " </dev/null >/dev/null 2>&1";
    const int status = run_in(
        dir, c.setup + (c.without_procfs
                            ? in_mount_namespace("mount -t tmpfs none /proc || exit 3\n" + run)
                            : run));
    if (status == 3) GTEST_SKIP() << "cannot mount over /proc here";
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(read_file(dir / c.checked), c.content);
  }
#else
  GTEST_SKIP() << "the controlling terminal is told on Linux only";
#endif
}

TEST(RunTest, ReadOnlyOutputIsRefusedAndLeftUntouched) {
  TempDir dir;
  const std::string old = repeat("old manual\r\n", 100);
  write_file(dir / "kzf.doc", old);
  mark_read_only(dir, "kzf.doc");
  const auto written = fs::last_write_time(dir / "kzf.doc");
  make_inputs_that_must_not_be_opened(dir);
  EXPECT_EQ(run_kzfmanual(dir), 255);
  EXPECT_EQ(read_file(dir / "kzf.doc"), old);
  EXPECT_EQ(fs::last_write_time(dir / "kzf.doc"), written);
}

// A kzf.doc with any write bit is not read-only, whoever's bit it is, and is
// rewritten; with none at all it is refused even where the process could
// write it anyway. Root can open each of these for writing, so the
// program's own decision is what shows.
TEST(RunTest, OnlyAFileWithNoWriteBitAtAllIsReadOnly) {
  KZF_NEEDS(Need::permission_bits);
  if (geteuid() != 0) GTEST_SKIP() << "only root may write a file whose owner bits forbid it";
  const struct {
    fs::perms mode;
    int status;
  } cases[] = {
      {fs::perms(0444), 255},  // none: read-only
      {fs::perms(0464), 0},    // the group's bit alone
      {fs::perms(0446), 0},    // others' bit alone
      {fs::perms(0644), 0},    // the owner's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.mode)));
    TempDir dir;
    const std::string old = "an old manual\r\n";
    write_file(dir / "kzf.doc", old);
    fs::permissions(dir / "kzf.doc", c.mode);
    write_file(dir / "kzfdoc.raw", "A\r\n");
    write_file(dir / "kzfman.raw", "B\r\n");
    EXPECT_EQ(run_kzfmanual(dir), c.status);
    EXPECT_EQ(read_file(dir / "kzf.doc"), c.status == 0 ? page(1, {"A"}) + page(2, {"B"}) : old);
    EXPECT_EQ(fs::status(dir / "kzf.doc").permissions(), c.mode);
  }
}

TEST(RunTest, DirectoryNamedLikeTheOutputIsLeftAlone) {
  TempDir dir;
  fs::create_directory(dir / "kzf.doc");
  write_file(dir / "kzf.doc" / "inside", "x");
  make_inputs_that_must_not_be_opened(dir);
  EXPECT_EQ(run_kzfmanual(dir), 255);
  EXPECT_TRUE(fs::is_directory(dir / "kzf.doc"));
  EXPECT_EQ(read_file(dir / "kzf.doc" / "inside"), "x");
}

TEST(RunTest, OutputDeviceFull) {
  KZF_NEEDS(Need::special_files);
  TempDir dir;
  fs::create_symlink("/dev/full", dir / "kzf.doc");
  write_file(dir / "kzfdoc.raw", "A\r\n");
  write_file(dir / "kzfman.raw", "B\r\n");
  EXPECT_EQ(run_kzfmanual(dir), 255);
  EXPECT_TRUE(fs::is_symlink(dir / "kzf.doc"));
  EXPECT_EQ(read_file(dir / "kzfdoc.raw"), "A\r\n");
  EXPECT_EQ(read_file(dir / "kzfman.raw"), "B\r\n");
}

TEST(RunTest, ManualOfManyOutputBlocks) {
  TempDir dir;
  const std::string first = long_raw_text();
  const std::string second = "B\r\n" + first;
  write_file(dir / "kzfdoc.raw", first);
  write_file(dir / "kzfman.raw", second);
  EXPECT_EQ(run_kzfmanual(dir), 0);
  const std::string doc = read_file(dir / "kzf.doc");
  ASSERT_GT(doc.size(), std::size_t{2} << 20);
  EXPECT_TRUE(doc == model_manual(first, second)) << "kzf.doc differs from the model";
}

// Each raw line is followed by a page break, so a few bytes of raw text make
// a whole page: the raw files fit on a diskette, and their manual does not.
TEST(RunTest, FullDisketteLeavesAnExactPrefix) {
  KZF_NEEDS(Need::dos);
  TempDir dir;
  const std::string first = repeat("A\r\n\f\r\n", 8000);
  const std::string second = "B\r\n";
  write_file(dir / "kzfdoc.raw", first);
  write_file(dir / "kzfman.raw", second);
  EXPECT_EQ(run_kzfmanual(dir, "export KZFMANUAL_DOS_DISK=360 &&"), 255);
  const std::string whole = model_manual(first, second);
  const std::string prefix = read_file(dir / "kzf.doc");
  ASSERT_GT(whole.size(), std::size_t{360} * 1024);
  EXPECT_GT(prefix.size(), std::size_t{200} * 1024);
  EXPECT_LT(prefix.size(), whole.size());
  EXPECT_TRUE(prefix == whole.substr(0, prefix.size())) << "kzf.doc is not a prefix of the manual";
  EXPECT_EQ(read_file(dir / "kzfdoc.raw"), first);
  EXPECT_EQ(read_file(dir / "kzfman.raw"), second);
}

TEST(RunTest, FileSizeLimitMidRunLeavesAPrefix) {
  KZF_NEEDS(Need::file_size_limits);
  TempDir dir;
  const std::string first = long_raw_text();
  write_file(dir / "kzfdoc.raw", first);
  write_file(dir / "kzfman.raw", "B\r\n");
  ASSERT_EQ(run_kzfmanual(dir), 0);
  const std::string whole = read_file(dir / "kzf.doc");

  // ulimit -f counts blocks of 512 bytes. The limit falls inside a later
  // output block, after whole ones have been written, and well before the
  // last. The program must fail the write, not die of SIGXFSZ, whether or not
  // the signal was ignored before it started.
  constexpr std::size_t limit_blocks = 2000;
  static_assert(limit_blocks * 512 > textfile::default_output_block_size);
  ASSERT_GT(whole.size(), limit_blocks * 512 + textfile::default_output_block_size);
  for (const std::string signal_setup : {"", "trap '' XFSZ &&"}) {
    // Where the program runs inside another process, such as Wine, the
    // signal ends that process before the program can see a failed write.
    if (signal_setup.empty() && !program_under_test().offers(Need::signals)) continue;
    SCOPED_TRACE(signal_setup);
    EXPECT_EQ(
        run_kzfmanual(dir, "ulimit -f " + std::to_string(limit_blocks) + " && " + signal_setup),
        255);
    const std::string prefix = read_file(dir / "kzf.doc");
    EXPECT_EQ(prefix.size(), limit_blocks * 512);
    EXPECT_EQ(prefix, whole.substr(0, prefix.size()));
    EXPECT_EQ(read_file(dir / "kzfdoc.raw"), first);
    EXPECT_EQ(read_file(dir / "kzfman.raw"), "B\r\n");
  }
}

#ifdef __linux__
// Whether the file system under `dir` sets room aside past a file's end,
// and is one the program asks to: not one in memory.
bool sets_room_aside(const TempDir& dir) {
  struct statfs system {};
  if (statfs(dir.path().c_str(), &system) != 0 || system.f_type == TMPFS_MAGIC ||
      system.f_type == RAMFS_MAGIC) {
    return false;
  }
  const std::string probe = (dir / ".probe").string();
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  const bool set_aside = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
  close(fd);
  fs::remove(probe);
  return set_aside;
}

// The bytes the file system holds for a file, its room past the end included.
std::uintmax_t bytes_held(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(stat(file.c_str(), &status), 0);
  return static_cast<std::uintmax_t>(status.st_blocks) * 512;
}

// Checks that the room kzf.doc holds covers a manual of `whole` bytes, and
// not much more: a quarter and 64 KiB over at most.
void expect_room_for(const TempDir& dir, std::size_t whole) {
  const std::uintmax_t held = bytes_held(dir / "kzf.doc");
  EXPECT_GE(held, whole);
  EXPECT_LE(held, whole + whole / 4 + (std::size_t{64} << 10));
}
#endif

#ifdef __linux__
// The shell command that runs the built binary in the current directory and
// kills it once the first input is done (testing/kill_after_first_input.sh).
std::string killed_after_first_input() {
  return "timeout 60 sh " + run_kzfmanual::quoted(KZFMANUAL_KILL_AFTER_FIRST_INPUT) + " " +
         built_binary();
}

// Runs the program on `first` as kzfdoc.raw and kills it once that input is
// done.
void kill_after_first_input(const TempDir& dir, const std::string& first) {
  write_file(dir / "kzfdoc.raw", first);
  ASSERT_EQ(run_in(dir, killed_after_first_input()), 0);
  fs::remove(dir / "kzfman.raw");
}
#endif

// The program sets room aside on disk for what each input will add. The
// room must never show as data: a run killed in the middle leaves exactly
// what it wrote, and a finished one gives the room it did not use back.
TEST(RunTest, RoomSetAsideOnDiskNeverShowsInTheManual) {
#ifdef __linux__
  KZF_NEEDS(Need::built_binary);
  TempDir dir;
  if (!sets_room_aside(dir)) GTEST_SKIP() << "this file system sets no room aside";
  const std::string first = repeat(long_raw_text(), 4);
  kill_after_first_input(dir, first);
  if (HasFatalFailure()) return;
  const std::string whole = model_manual(first, "");
  const std::string prefix = read_file(dir / "kzf.doc");
  ASSERT_GT(prefix.size(), whole.size() / 2);
  EXPECT_TRUE(prefix == whole.substr(0, prefix.size())) << "kzf.doc is not a prefix of the manual";
  // The room is there, past the end.
  EXPECT_GT(bytes_held(dir / "kzf.doc"), prefix.size() + (std::size_t{256} << 10));

  write_file(dir / "kzfman.raw", "B\r\n");
  ASSERT_EQ(run_kzfmanual(dir), 0);
  const std::string doc = read_file(dir / "kzf.doc");
  EXPECT_TRUE(doc == model_manual(first, "B\r\n")) << "kzf.doc differs from the model";
  EXPECT_LT(bytes_held(dir / "kzf.doc"), doc.size() + (std::size_t{64} << 10));
#else
  GTEST_SKIP() << "room is set aside on Linux only";
#endif
}

// The room set aside is what the input's text will make of it, whatever
// that is to the input's size: all of the manual, and not much more.
TEST(RunTest, RoomSetAsideIsWhatTheInputWillGive) {
#ifdef __linux__
  KZF_NEEDS(Need::built_binary);
  const std::string text = repeat(long_raw_text(), 2);
  std::string bare_lf = text;
  std::erase(bare_lf, '\r');
  const struct {
    const char* name;
    std::string raw;
  } cases[] = {
      {"CR LF text", text},
      {"bare LFs", bare_lf},
      {"empty lines, a manual twice the input", repeat("\r\n", 1'000'000)},
      {"page breaks, a manual 70 times the input", repeat("\f\r\n", 100'000)},
      {"nothing but CRs, an empty manual", std::string(2'000'000, '\r')},
      // A third of what is read is kept: the room is judged from what the
      // file gives, not from what is left once the CRs are dropped.
      {"empty lines ended by CR CR LF, a manual two thirds of the input",
       repeat("\r\r\n", 700'000)},
      {"CR CR LF line ends", repeat(std::string(24, 'x') + "\r\r\n", 80'000)},
      // The first block yields a little less for each byte than the rest:
      // the sixteenth more covers what changes further in.
      {"a stray CR in each line of the first block only, a few hundredths less judged from it",
       repeat(std::string(24, 'x') + "\r\r\n", 2'500) +
           repeat(std::string(24, 'x') + "\r\n", 80'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!sets_room_aside(dir)) GTEST_SKIP() << "this file system sets no room aside";
    kill_after_first_input(dir, c.raw);
    if (HasFatalFailure()) return;
    expect_room_for(dir, model_manual(c.raw, "").size());
  }
#else
  GTEST_SKIP() << "room is set aside on Linux only";
#endif
}

// The room set aside as the second input is opened covers what is still
// buffered of the first input's pages too, as that goes to the file after
// its end as it stands. The first input's manual fits in the output buffer,
// so nothing is on disk yet; the run is stopped by a signal at the second
// read of the second input, after its room has been set aside and before
// anything more is written.
TEST(RunTest, RoomSetAsideCoversWhatIsStillBuffered) {
#ifdef __linux__
  KZF_NEEDS(Need::fault_injection);
  TempDir dir;
  if (!sets_room_aside(dir)) GTEST_SKIP() << "this file system sets no room aside";
  const std::string first = repeat("a line of the first input\r\n", 15'000);
  const std::string second =
      repeat("a longer line of the second input, with more text\r\n", 40'000);
  const std::size_t first_pages = model_manual(first, "").size();
  ASSERT_LT(first_pages, textfile::default_output_block_size);
  write_file(dir / "kzfdoc.raw", first);
  write_file(dir / "kzfman.raw", second);
  const std::string input = run_kzfmanual::quoted((dir / "kzfman.raw").string());
  ASSERT_EQ(run_kzfmanual::run_with_faults(
                dir, "-e trace=read -e inject=read:signal=SIGKILL:when=2 -P " + input),
            128 + SIGKILL);
  const std::size_t whole = model_manual(first, second).size();
  // What is still buffered is more than twice the sixteenth that the
  // second input's room adds, so a room that leaves it out falls short.
  ASSERT_GT(first_pages, (whole - first_pages) / 8);
  expect_room_for(dir, whole);
#else
  GTEST_SKIP() << "room is set aside on Linux only";
#endif
}

// On a file system in memory no room is set aside: there it would only take
// pages before they are written. A run killed with the first input done
// holds no more than it wrote.
TEST(RunTest, NoRoomIsSetAsideInMemory) {
#ifdef __linux__
  KZF_NEEDS(Need::mount_namespace);
  TempDir dir;
  const std::string first = repeat(long_raw_text(), 4);
  write_file(dir / "kzfdoc.raw", first);
  // As in the test above, the run is killed once the first input is done;
  // kzf.doc's size and blocks are read in the namespace, whose tmpfs goes
  // with it.
  const std::string run =
      "mount -t tmpfs none small || exit 3\ncd small && cp ../kzfdoc.raw . && " +
      killed_after_first_input() + " && stat -c '%s %b %B' kzf.doc >../.held";
  ASSERT_EQ(run_in(dir, "mkdir small && " + in_mount_namespace(run)), 0);
  std::uintmax_t size = 0;
  std::uintmax_t blocks = 0;
  std::uintmax_t block_size = 0;
  std::istringstream(read_file(dir / ".held")) >> size >> blocks >> block_size;
  ASSERT_GT(size, model_manual(first, "").size() / 2);
  EXPECT_LT(blocks * block_size, size + (std::size_t{64} << 10)) << "room was set aside";
#else
  GTEST_SKIP() << "room is set aside on Linux only";
#endif
}

}  // namespace
