// End-to-end tests of links between the program's files, names that change
// during a run, and pipes in their places.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "streams/text_file.h"
#include "testing/helper_processes.h"
#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace {

namespace fs = std::filesystem;
using helper_processes::Background;
using helper_processes::NameSwapper;
using helper_processes::PipeWaiter;
using run_kzfmanual::Need;
using run_kzfmanual::program_under_test;
using run_kzfmanual::run_in;
using run_kzfmanual::run_kzfmanual;
using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;
using test_pages::long_raw_text;
using test_pages::model_manual;
using test_pages::page;

// Reads a file back whatever the umask left of its mode.
std::string read_back(const TempDir& dir, const std::string& name) {
  std::error_code ignored;
  fs::permissions(dir / name, fs::perms::owner_read, fs::perm_options::add, ignored);
  return read_file(dir / name);
}

const std::string first_long = long_raw_text();
const std::string a = "A\r\n";
const std::string b = "B\r\n";
const std::string ab_manual = page(1, {"A"}) + page(2, {"B"});

struct LinkCase {
  const char* name;
  std::string kzfdoc;  // the raw files, written before `setup` runs
  std::string kzfman;
  const char* setup;  // shell commands, each closed by &&
  int status;
  // What each name reads as after the run, through any links; nothing for a
  // name that leads to no file.
  std::vector<std::pair<std::string, std::optional<std::string>>> files;
  // Without a change time, as on Windows, a file of an input's size and
  // times is taken for it, and refused for nothing.
  bool needs_change_times = false;
  // kzf.doc is a copy of the first input. The Windows build compares the
  // bytes of every old kzf.doc with the inputs', as Wine gives no volume to
  // tell a file by, so there the copy is refused, and kept, for nothing.
  bool copy_of_first_input = false;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

const LinkCase link_cases[] = {
    // A kzf.doc that is an input is refused before it is emptied, and
    // nothing is read.
    {"OutputIsSymbolicLinkToFirstInput",
     first_long,
     b,
     "ln -s kzfdoc.raw kzf.doc &&",
     255,
     {{"kzfdoc.raw", first_long}, {"kzfman.raw", b}}},
    {"OutputIsHardLinkOfSecondInput",
     a,
     b,
     "ln kzfman.raw kzf.doc &&",
     255,
     {{"kzfdoc.raw", a}, {"kzfman.raw", b}, {"kzf.doc", b}}},
    {"SecondInputIsSymbolicLinkToOutput",
     a,
     b,
     "printf old >kzf.doc && rm kzfman.raw && ln -s kzf.doc kzfman.raw &&",
     255,
     {{"kzfdoc.raw", a}, {"kzf.doc", "old"}}},
    // An input that leads nowhere before kzf.doc is made is missing: the
    // run makes nothing, where the manual would otherwise read itself back.
    {"SecondInputIsSymbolicLinkToNewOutput",
     first_long,
     b,
     "rm kzfman.raw && ln -s kzf.doc kzfman.raw &&",
     255,
     {{"kzfdoc.raw", first_long}, {"kzf.doc", std::nullopt}}},
    {"OutputIsDanglingLinkToFirstInput",
     a,
     b,
     "rm kzfdoc.raw && ln -s kzfdoc.raw kzf.doc &&",
     255,
     {{"kzfman.raw", b}, {"kzfdoc.raw", std::nullopt}}},
    // The file a dangling kzf.doc leads to is created, and as this run
    // created it, it is written whatever mode the umask gave it.
    {"DanglingOutputUnderUmask222",
     a,
     b,
     "ln -s out.doc kzf.doc && umask 222 &&",
     0,
     {{"out.doc", ab_manual}}},
    {"DanglingOutputUnderUmask777",
     a,
     b,
     "ln -s out.doc kzf.doc && umask 777 &&",
     0,
     {{"out.doc", ab_manual}}},
    {"DanglingChainOfRelativeLinks",
     a,
     b,
     "mkdir sub && ln -s ../x.doc sub/out.doc && ln -s sub/out.doc kzf.doc && umask 222 &&",
     0,
     {{"x.doc", ab_manual}}},
    {"NewOutputUnderUmask777", a, b, "umask 777 &&", 0, {{"kzf.doc", ab_manual}}},
    // A copy of an input on the same device is another file, and so is any
    // old kzf.doc beside an input that is a device.
    {"OutputIsACopyOfTheFirstInput",
     first_long,
     b,
     "cp kzfdoc.raw kzf.doc &&",
     0,
     {{"kzfdoc.raw", first_long}, {"kzf.doc", model_manual(first_long, b)}},
     false,
     true},
    {"SecondInputIsADeviceOfAnotherFileSystem",
     a,
     b,
     "printf 'old\\r\\n' >kzf.doc && rm kzfman.raw && ln -s /dev/null kzfman.raw &&",
     0,
     {{"kzf.doc", page(1, {"A"})}}},
    // Another file on the same device is another file, whatever size and
    // times it shares with an input.
    {"UnrelatedOutputOfTheSameSizeAndTimes",
     a,
     b,
     "printf 'X\\r\\n' >kzf.doc && touch -d @1700000000 kzfdoc.raw kzf.doc &&",
     0,
     {{"kzfdoc.raw", a}, {"kzf.doc", ab_manual}},
     true},
};

class RunLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RunLinks, NeverWritesAnInput) {
  KZF_NEEDS(Need::links);
  const LinkCase& c = GetParam();
  if (c.needs_change_times) {
    KZF_NEEDS(Need::change_times);
  }
  TempDir dir;
  write_file(dir / "kzfdoc.raw", c.kzfdoc);
  write_file(dir / "kzfman.raw", c.kzfman);
  if (c.copy_of_first_input && program_under_test().platform == run_kzfmanual::Platform::windows) {
    EXPECT_EQ(run_kzfmanual(dir, c.setup), 255);
    EXPECT_TRUE(read_file(dir / "kzf.doc") == c.kzfdoc) << "kzf.doc holds something else";
    return;
  }
  EXPECT_EQ(run_kzfmanual(dir, c.setup), c.status);
  for (const auto& [name, content] : c.files) {
    if (!content) {
      EXPECT_FALSE(fs::exists(dir / name)) << name << " leads to a file";
    } else {
      EXPECT_TRUE(read_back(dir, name) == *content) << name << " holds something else";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunLinks, ::testing::ValuesIn(link_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Wine shows one host file a different volume serial number through each
// drive that leads to it: C:, the prefix's own drive, and Z:, the host's
// whole tree, where the tests' directories are. kzf.doc through the one and
// an input through the other are still one file.
struct DriveCase {
  const char* name;
  const char* setup;  // links to "$C/doc.raw", a file on drive C:
};

void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

const DriveCase drive_cases[] = {
    {"InputLinkedSymbolicallyOutputHardLinked",
     R"(rm kzfdoc.raw && ln -s "$C/doc.raw" kzfdoc.raw && ln "$C/doc.raw" kzf.doc)"},
    {"InputHardLinkedOutputLinkedSymbolically",
     R"(rm kzfdoc.raw && ln "$C/doc.raw" kzfdoc.raw && ln -s "$C/doc.raw" kzf.doc)"},
};

class RunThroughTwoDrives : public ::testing::TestWithParam<DriveCase> {};

TEST_P(RunThroughTwoDrives, NeverWritesAnInput) {
  KZF_NEEDS(Need::drives);
  const fs::path& drive_c = program_under_test().wine_drive_c;
  if (!fs::is_directory(drive_c)) GTEST_SKIP() << "no drive C: at " << drive_c;
  TempDir dir;
  // A directory of the test's own on drive C:, removed with the test's.
  const fs::path on_c = drive_c / ("kzf-test-" + dir.path().filename().string());
  fs::create_directory(on_c);
  struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } const remove{on_c};
  write_file(on_c / "doc.raw", first_long);
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  if (run_in(dir, "ln " + run_kzfmanual::quoted((on_c / "doc.raw").string()) + " .probe") != 0) {
    GTEST_SKIP() << "drive C: is on another file system";
  }
  const std::string setup =
      "C=" + run_kzfmanual::quoted(on_c.string()) + " && " + GetParam().setup + " &&";
  EXPECT_EQ(run_kzfmanual(dir, setup), 255);
  EXPECT_TRUE(read_file(on_c / "doc.raw") == first_long) << "the input was written";
  EXPECT_EQ(read_file(dir / "kzfman.raw"), b);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunThroughTwoDrives, ::testing::ValuesIn(drive_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// kzf.doc is a link to a file that another process keeps making, as a hard
// link of the first input, and removing again. Whether the program finds the
// file there or creates it, it must never write the input.
TEST(RunTest, OutputLinkWhoseTargetComesAndGoesNeverWritesAnInput) {
  KZF_NEEDS(Need::links);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", first_long);
  write_file(dir / "kzfman.raw", b);
  fs::create_symlink("out.doc", dir / "kzf.doc");
  const Background flipper(dir, "ln kzfdoc.raw out.doc; rm -f out.doc");
  ASSERT_TRUE(flipper.started());
  // Enough runs to meet the race many times over; fewer where each run is
  // slow.
  const int runs = program_under_test().runs(300, 20);
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int status = run_kzfmanual(dir);
    EXPECT_TRUE(status == 0 || status == 255) << status << "\n" << read_file(dir / ".stderr");
    ASSERT_TRUE(read_file(dir / "kzfdoc.raw") == first_long) << "kzfdoc.raw was written";
    ASSERT_EQ(read_file(dir / "kzfman.raw"), b);
  }
}

// The second input becomes a link to kzf.doc only once kzf.doc has been
// made, while the run waits in the open of the first, a FIFO. An input that
// was a file when it was looked up has been opened already, and is read as
// it was found. One that was a FIFO is opened only now, and must not be read:
// the manual would read itself back, and might grow without end, which the
// file-size limit of every test's commands would cut short.
TEST(RunTest, InputThatBecomesTheOutputDuringTheRunIsNotRead) {
  KZF_NEEDS(Need::fifos);
  const struct {
    const char* name;
    const char* second;  // makes kzfman.raw; shell commands, each closed by &&
    int status;
    std::string manual;
  } cases[] = {
      {"a FIFO", "mkfifo kzfman.raw &&", 255, model_manual(first_long, "")},
      {"a file", "printf 'B\\r\\n' >kzfman.raw &&", 0, model_manual(first_long, b)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "first", first_long);
    const std::string feeder =
        "while [ ! -e kzf.doc ]; do sleep 0.01; done; rm kzfman.raw && ln -s kzf.doc kzfman.raw "
        "&& exec cat first >kzfdoc.raw";
    EXPECT_EQ(run_kzfmanual(
                  dir, std::string(c.second) + " mkfifo kzfdoc.raw && { timeout 60 sh -c " +
                           run_kzfmanual::quoted(feeder) + " </dev/null >/dev/null 2>&1 & } &&"),
              c.status);
    EXPECT_TRUE(read_file(dir / "kzf.doc") == c.manual)
        << "kzf.doc holds more or less than the manual of what was found";
  }
}

// Another process renames an input away and back, or puts a directory in
// its place for a moment, again and again while the program runs. Whatever
// the run meets, it reads the file it looked up or fails before kzf.doc is
// touched: an old manual is never lost to it.
TEST(RunTest, InputThatComesAndGoesLeavesAnOldManualOrGivesTheWholeOne) {
  KZF_NEEDS(Need::changes_during_run);
  const struct {
    const char* name;
    const char* loop;
  } cases[] = {
      {"renamed away and back", "mv kzfdoc.raw x.raw; mv x.raw kzfdoc.raw"},
      {"a directory in its place",
       "mv kzfdoc.raw x.raw; mkdir kzfdoc.raw; rmdir kzfdoc.raw; mv x.raw kzfdoc.raw"},
  };
  const std::string old = page(1, {"the old manual"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "kzfdoc.raw", a);
    write_file(dir / "kzfman.raw", b);
    int failed_runs = 0;
    {
      const Background swapper(dir, c.loop);
      ASSERT_TRUE(swapper.started());
      const int runs = program_under_test().runs(300, 20);
      for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        write_file(dir / "kzf.doc", old);
        const int status = run_kzfmanual(dir);
        ASSERT_TRUE(status == 0 || status == 255) << status;
        if (status == 255) ++failed_runs;
        ASSERT_TRUE(read_file(dir / "kzf.doc") == (status == 0 ? ab_manual : old))
            << "status " << status << " and kzf.doc holds neither the old manual nor the new";
      }
    }
    // The loop moves the input away first and back last.
    EXPECT_EQ(read_file(dir / (fs::exists(dir / "x.raw") ? "x.raw" : "kzfdoc.raw")), a);
    // Without a run that met the input away, nothing was tried.
    EXPECT_GT(failed_runs, 0) << "no run met the input away";
  }
}

TEST(RunTest, OutputPipeWhoseReaderLeavesFailsTheRun) {
  KZF_NEEDS(Need::fifos);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", first_long);
  write_file(dir / "kzfman.raw", b);
  // The reader holds none of the test's own output, and goes by itself.
  EXPECT_EQ(run_kzfmanual(dir,
                          "mkfifo kzf.doc && { timeout 60 head -c 1000 kzf.doc >.got "
                          "2>/dev/null </dev/null & } &&"),
            255);
  EXPECT_EQ(read_file(dir / ".got"), model_manual(first_long, b).substr(0, 1000));
  EXPECT_EQ(read_file(dir / "kzfdoc.raw"), first_long);
}

// What a reader that a test started in the background has written to
// `path`, once that holds `size` bytes or 10 s have passed: the reader
// writes out the last of what it got after the run has closed the FIFO.
std::string read_when_written(const fs::path& path, std::size_t size) {
  const auto written = [&] {
    std::error_code missing;
    const std::uintmax_t held = fs::file_size(path, missing);
    return missing ? 0 : held;
  };
  for (int tick = 0; tick < 100 && written() < size; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fs::exists(path) ? read_file(path) : std::string();
}

// A kzf.doc that is a device or a FIFO with a reader is written like any
// file, though it has no read-only mark to look at and cannot be emptied:
// the manual goes to it, and the run succeeds. The Windows build sees such
// host files under Wine as a device and a pipe.
TEST(RunTest, OutputThatIsADeviceOrAPipeWithAReaderGetsTheManual) {
  KZF_NEEDS(Need::special_files);
  const struct {
    const char* name;
    const char* setup;  // shell commands, each closed by &&
    bool read_back;     // .got holds what the reader got
  } cases[] = {
      {"/dev/null", "ln -s /dev/null kzf.doc &&", false},
      {"a FIFO whose reader waits",
       "mkfifo kzf.doc && { timeout 60 cat kzf.doc >.got "
       "2>/dev/null </dev/null & } &&",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "kzfdoc.raw", first_long);
    write_file(dir / "kzfman.raw", b);
    EXPECT_EQ(run_kzfmanual(dir, c.setup), 0);
    if (!c.read_back) continue;
    EXPECT_TRUE(read_when_written(dir / ".got", model_manual(first_long, b).size()) ==
                model_manual(first_long, b))
        << "the reader did not get the manual";
  }
}

// The processor time of the children this process has waited for so far.
std::chrono::microseconds processor_time_of_children() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto time = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return time(usage.ru_utime) + time(usage.ru_stime);
}

// kzf.doc is a FIFO whose reader comes 2 s after the run starts. The run
// waits for it, trying again at an interval, and so spends next to no
// processor time on the wait: a loop that tried again at once would spend
// the whole 2 s of it.
TEST(RunTest, WaitForALateReaderTakesNoProcessorTime) {
  KZF_NEEDS(Need::fifos, Need::own_processor_time);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", first_long);
  write_file(dir / "kzfman.raw", b);
  // What the same run costs with no wait: the wait may add little to it.
  // Polling the FIFO with too short a pause costs a quarter of a second of
  // the two the reader keeps it waiting; the run itself takes some 20 ms.
  const auto unhindered_start = processor_time_of_children();
  ASSERT_EQ(run_kzfmanual(dir), 0);
  const auto unhindered = processor_time_of_children() - unhindered_start;
  ASSERT_EQ(run_in(dir, "rm kzf.doc"), 0);
  const auto before = processor_time_of_children();
  const auto started = std::chrono::steady_clock::now();
  // The reader is no child of this process, so its time is not counted.
  EXPECT_EQ(run_kzfmanual(dir,
                          "mkfifo kzf.doc && { timeout 60 sh -c 'sleep 2; exec cat kzf.doc >.got' "
                          "</dev/null >/dev/null 2>&1 & } &&"),
            0);
  const auto waited = std::chrono::steady_clock::now() - started;
  const auto spent = processor_time_of_children() - before;
  EXPECT_GT(waited, std::chrono::milliseconds(1500)) << "the run did not wait for the reader";
  EXPECT_LT(spent, unhindered + std::chrono::milliseconds(100))
      << "the run spent " << spent.count() << " us of processor time waiting, against "
      << unhindered.count() << " us without the wait";
  EXPECT_TRUE(read_when_written(dir / ".got", model_manual(first_long, b).size()) ==
              model_manual(first_long, b))
      << "the reader did not get the manual";
}

// FIFOs that kzf.doc must never be opened on: one that is read-only, which
// root's open would pass, and one that is also an input. Either is refused
// at once, as an open would wait for a reader, or wake one that waits.
struct RefusedPipeCase {
  const char* name;
  const char* setup;  // makes the FIFO `pipe` and kzf.doc
};

void PrintTo(const RefusedPipeCase& c, std::ostream* os) { *os << c.name; }

const RefusedPipeCase refused_pipe_cases[] = {
    {"ReadOnlyOutputPipe", "mkfifo -m 444 pipe && ln -s pipe kzf.doc"},
    {"OutputPipeThatIsTheFirstInput",
     "mkfifo pipe && ln -s pipe kzf.doc && rm kzfdoc.raw && ln -s pipe kzfdoc.raw"},
    {"OutputPipeThatIsTheSecondInputUnderAHardLink",
     "mkfifo pipe && ln pipe kzf.doc && rm kzfman.raw && ln -s pipe kzfman.raw"},
};

class RunRefusedPipes : public ::testing::TestWithParam<RefusedPipeCase> {};

TEST_P(RunRefusedPipes, AreRefusedWithoutBeingOpened) {
  KZF_NEEDS(Need::fifos);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  ASSERT_EQ(run_in(dir, GetParam().setup), 0);
  EXPECT_EQ(run_kzfmanual(dir), 255);

  // A reader that waits on it goes on waiting: it never met a writer.
  const PipeWaiter reader(dir, "pipe", PipeWaiter::End::reader);
  ASSERT_TRUE(reader.started());
  EXPECT_EQ(run_kzfmanual(dir), 255);
  EXPECT_FALSE(reader.woken()) << "the reader was woken";
}

INSTANTIATE_TEST_SUITE_P(Cases, RunRefusedPipes, ::testing::ValuesIn(refused_pipe_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// kzf.doc trades places with a read-only FIFO while the program runs, so
// that a look-up of the name and an open of it can meet different files.
// Whichever it meets, it must never wait on the FIFO, nor write it, even as
// root; where it decides on the file before it opens it, it never wakes the
// FIFO's reader either.
TEST(RunTest, OutputSwappedWithAReadOnlyPipeIsNeverOpenedOnIt) {
  KZF_NEEDS(Need::fifos);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  write_file(dir / "kzf.doc", "old manual\r\n");
  // The FIFO keeps a name of its own, which the swaps leave alone.
  ASSERT_EQ(run_in(dir, "mkfifo -m 444 pipe && ln pipe .reader_end"), 0);
  const NameSwapper swapper(dir / "kzf.doc", dir / "pipe");
  if (!swapper.works()) GTEST_SKIP() << "this file system cannot swap two names";
  const int runs = program_under_test().runs(100, 20);
  // With no reader, an open of the FIFO would hang the run.
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " with no reader");
    const int status = run_kzfmanual(dir);
    ASSERT_TRUE(status == 0 || status == 255) << status;
  }
  const PipeWaiter reader(dir, ".reader_end", PipeWaiter::End::reader);
  ASSERT_TRUE(reader.started());
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " with a reader");
    const int status = run_kzfmanual(dir);
    ASSERT_TRUE(status == 0 || status == 255) << status;
  }
  if (program_under_test().offers(Need::opens_through_proc)) {
    EXPECT_FALSE(reader.woken()) << "the reader was woken";
  }
  EXPECT_EQ(read_file(dir / "kzfdoc.raw"), a);
  EXPECT_EQ(read_file(dir / "kzfman.raw"), b);
}

}  // namespace
