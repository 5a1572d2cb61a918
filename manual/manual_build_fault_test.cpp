// End-to-end tests of the faults a hostile user can set up around the
// program: links between its files, pipes, limits and a strange /proc.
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

#include "testing/helper_processes.h"
#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"
#include "textfile/text_file.h"

namespace {

namespace fs = std::filesystem;
using helper_processes::Background;
using helper_processes::DescriptorHolder;
using helper_processes::NameSwapper;
using helper_processes::PipeWaiter;
using run_kzfmanual::built_binary;
using run_kzfmanual::in_mount_namespace;
using run_kzfmanual::Need;
using run_kzfmanual::program_under_test;
using run_kzfmanual::run_in;
using run_kzfmanual::run_kzfmanual;
using run_kzfmanual::run_with_faults;
using run_kzfmanual::with_own_fd_list;
using test_files::read_file;
using test_files::repeat;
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
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

const std::string first_long = long_raw_text();
const std::string a = "A\r\n";
const std::string b = "B\r\n";
const std::string ab_manual = page(1, {"A"}) + page(2, {"B"});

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
// made, while the run waits in the open of the first, a FIFO. It must not be
// read: the manual would read itself back, and might grow without end, which
// the file-size limit of every test's commands would cut short.
TEST(RunTest, InputThatBecomesTheOutputDuringTheRunIsNotRead) {
  KZF_NEEDS(Need::fifos);
  TempDir dir;
  write_file(dir / "first", first_long);
  write_file(dir / "kzfman.raw", b);
  const std::string feeder =
      "while [ ! -e kzf.doc ]; do sleep 0.01; done; rm kzfman.raw && ln -s kzf.doc kzfman.raw && "
      "exec cat first >kzfdoc.raw";
  EXPECT_EQ(
      run_kzfmanual(dir, "mkfifo kzfdoc.raw && { timeout 60 sh -c " +
                             run_kzfmanual::quoted(feeder) + " </dev/null >/dev/null 2>&1 & } &&"),
      255);
  EXPECT_TRUE(read_file(dir / "kzf.doc") == model_manual(first_long, ""))
      << "kzf.doc holds more or less than the first input's manual";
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
  EXPECT_LT(spent, std::chrono::milliseconds(500))
      << "the run spent " << spent.count() << " us of processor time waiting";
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

// The shell command that starts the program under test in a mount namespace
// of the test's own, and gives its status: the binary just built, or the
// Windows build under a Wine server of the namespace's own, which alone sees
// the namespace's mounts, and which is stopped again at the end.
std::string program_in_namespace(const TempDir& dir) {
  if (const std::string& exe = program_under_test().windows_program; !exe.empty()) {
    const std::string server = run_kzfmanual::quoted((dir / ".wine-server").string());
    return "mkdir -p " + server + " && (export TMPDIR=" + server + "; timeout 60 " +
           run_kzfmanual::wine_command() + " " + run_kzfmanual::quoted(exe) +
           " </dev/null >/dev/null 2>&1; status=$?; wineserver -k; exit $status)";
  }
  return "timeout 60 " + built_binary() + " </dev/null >/dev/null 2>&1";
}

// Files of a test's layers or views, by their paths from the test's
// directory, each with what it must hold after the run.
using LayerFiles = std::vector<std::pair<std::string, std::string>>;

// Shell commands, run in the test's directory in the namespace, where each
// layer can be seen, that copy `files` out into "got".
std::string copy_out(const LayerFiles& files) {
  std::string commands = "mkdir -p got; ";
  for (std::size_t i = 0; i < files.size(); ++i) {
    commands += "cp " + files[i].first + " got/" + std::to_string(i) + "; ";
  }
  return commands;
}

// Checks what copy_out copied out.
void expect_copied_out(const TempDir& dir, const LayerFiles& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, content] = files[i];
    EXPECT_TRUE(read_file(dir / "got" / std::to_string(i)) == content)
        << name << " holds something else";
  }
}

// An overlay file system shows each file through itself with a device of its
// own, and often with another inode number than its layer shows: a file of
// the lower layer keeps its old number through the overlay once it has been
// copied up into the upper layer, which gives the copy a number of its own;
// and with the xino option, and the lower layer on another file system, the
// overlay puts bits of its own into the number. kzf.doc through the one and
// an input through the other are still one file.
struct OverlayCase {
  const char* name;
  const char* options;  // mount options beyond the layers
  // Run before the mount, with the layers made: the lower layer's files.
  const char* before;
  // Run in the overlay once kzfdoc.raw and kzfman.raw are written there,
  // which copies up any lower file of those names.
  const char* setup;
  int status;
  LayerFiles files;  // after the run
};

void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.name; }

const OverlayCase overlay_cases[] = {
    {"OutputIsFirstInputThroughTheUpperLayer",
     "",
     "",
     "printf 'precious\\r\\n' >kzf.doc && rm kzfdoc.raw && ln -s ../upper/kzf.doc kzfdoc.raw",
     255,
     {{"upper/kzf.doc", "precious\r\n"}}},
    {"OutputThroughTheUpperLayerIsSecondInput",
     "",
     "",
     "ln -s ../upper/kzfman.raw kzf.doc",
     255,
     {{"upper/kzfman.raw", b}}},
    // The inputs were lower files, copied up by the writes.
    {"OutputThroughTheUpperLayerIsACopiedUpInput",
     "",
     "printf 'old\\r\\n' >lower/kzfdoc.raw",
     "ln -s ../upper/kzfdoc.raw kzf.doc",
     255,
     {{"upper/kzfdoc.raw", a}}},
    {"InputThroughTheUpperLayerIsACopiedUpOutput",
     "",
     "printf 'old\\r\\n' >lower/doc.raw",
     "printf 'precious\\r\\n' >doc.raw && ln -s doc.raw kzf.doc && rm kzfdoc.raw && "
     "ln -s ../upper/doc.raw kzfdoc.raw",
     255,
     {{"upper/doc.raw", "precious\r\n"}}},
    {"OutputThroughTheLowerLayerIsSecondInput",
     "",
     "printf 'low\\r\\n' >lower/low.raw",
     "rm kzfman.raw && ln -s low.raw kzfman.raw && ln -s ../lower/low.raw kzf.doc",
     255,
     {{"lower/low.raw", "low\r\n"}}},
    {"OutputThroughALowerLayerOfAnotherFileSystemWithXino",
     ",xino=on",
     "mount -t tmpfs none lower && printf 'low\\r\\n' >lower/low.raw",
     "rm kzfman.raw && ln -s low.raw kzfman.raw && ln -s ../lower/low.raw kzf.doc",
     255,
     {{"lower/low.raw", "low\r\n"}}},
    // A lower file whose metadata alone was copied up: the overlay shows
    // the lower file's bytes with the upper copy's change time. A clock tick
    // must pass between the lower file's change and the copy-up.
    {"OutputThroughTheLowerLayerIsAMetadataCopiedUpInput",
     ",metacopy=on",
     "printf 'low\\r\\n' >lower/low.raw",
     "sleep 0.1 && chmod 600 low.raw && rm kzfman.raw && ln -s low.raw kzfman.raw && "
     "ln -s ../lower/low.raw kzf.doc",
     255,
     {{"lower/low.raw", "low\r\n"}}},
    {"OutputThroughTheLowerLayerIsARenamedInput",
     ",metacopy=on,redirect_dir=on",
     "printf 'low\\r\\n' >lower/low.raw",
     "sleep 0.1 && mv low.raw kzfman.raw && ln -s ../lower/low.raw kzf.doc",
     255,
     {{"lower/low.raw", "low\r\n"}}},
    {"OutputThroughALowerLayerOfAnotherFileSystemIsAMetadataCopiedUpInputWithXino",
     ",metacopy=on,xino=on",
     "mount -t tmpfs none lower && printf 'low\\r\\n' >lower/low.raw",
     "sleep 0.1 && chmod 600 low.raw && rm kzfman.raw && ln -s low.raw kzfman.raw && "
     "ln -s ../lower/low.raw kzf.doc",
     255,
     {{"lower/low.raw", "low\r\n"}}},
    {"OutputThroughALowerLayerOfAnotherFileSystemIsAMetadataCopiedUpInputWithoutXino",
     ",metacopy=on,xino=off",
     "mount -t tmpfs none lower && printf 'low\\r\\n' >lower/low.raw",
     "sleep 0.1 && chmod 600 low.raw && rm kzfman.raw && ln -s low.raw kzfman.raw && "
     "ln -s ../lower/low.raw kzf.doc",
     255,
     {{"lower/low.raw", "low\r\n"}}},
    // The lower layer is an overlay itself, whose own lower layer holds the
    // file.
    {"OutputThroughTheLowestOfNestedOverlaysIsAMetadataCopiedUpInput",
     ",metacopy=on",
     "mkdir lowest inner-upper inner-work && printf 'low\\r\\n' >lowest/low.raw && "
     "mount -t overlay overlay -o lowerdir=lowest,upperdir=inner-upper,workdir=inner-work,"
     "metacopy=on lower",
     "sleep 0.1 && chmod 600 low.raw && rm kzfman.raw && ln -s low.raw kzfman.raw && "
     "ln -s ../lowest/low.raw kzf.doc",
     255,
     {{"lowest/low.raw", "low\r\n"}}},
    // An old kzf.doc that is no input is rewritten as anywhere else.
    {"UnrelatedOldOutput",
     "",
     "",
     "printf 'old\\r\\n' >kzf.doc",
     0,
     {{"upper/kzf.doc", ab_manual}}},
};

class RunOverlay : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(RunOverlay, NeverWritesAnInput) {
  KZF_NEEDS(Need::views);
  TempDir dir;
  ASSERT_EQ(run_in(dir, "mkdir lower upper work merged"), 0);
  const OverlayCase& c = GetParam();
  const std::string run =
      std::string(c.before) + (*c.before != '\0' ? " || exit 3\n" : "") +
      "mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work" + c.options +
      " merged || exit 3\n"
      "cd merged && printf 'A\\r\\n' >kzfdoc.raw && printf 'B\\r\\n' >kzfman.raw && " +
      c.setup + " || exit 4\n" + program_in_namespace(dir) + "\nstatus=$?\ncd .. && " +
      copy_out(c.files) + "exit $status";
  const int status = run_in(dir, in_mount_namespace(run));
  if (status == 3) GTEST_SKIP() << "cannot mount that overlay file system here";
  EXPECT_EQ(status, c.status);
  expect_copied_out(dir, c.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunOverlay, ::testing::ValuesIn(overlay_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file system in user space shows each file through itself with a device
// of its own, and can keep the size and times it last read of a file while
// the file changes beneath it. kzf.doc through the one and an input through
// the other are still one file. Each view is served by a program that the
// scenario starts in the background and stops again, with its mount gone,
// however the scenario ends; `run DIR` runs the program under test in DIR.
struct FuseViewCase {
  const char* name;
  const char* before;  // makes the files the view is to show
  const char* serve;   // serves the view on "view", in the foreground
  const char* scenario;
  const char* statuses;             // what `run` gave, each status on a line
  LayerFiles files;                 // after the scenario
  bool needs_change_times = false;  // as LinkCase's
};

void PrintTo(const FuseViewCase& c, std::ostream* os) { *os << c.name; }

const FuseViewCase fuse_view_cases[] = {
    // The view has cached the input's attributes, kept for a minute here
    // so that the second run surely meets them stale, when the input grows.
    {"OutputThroughACachingViewIsAnInputThatGrew",
     "mkdir src && printf 'A\\r\\n' >src/kzfdoc.raw && printf 'B\\r\\n' >src/kzfman.raw && "
     "ln -s ../view/kzfdoc.raw src/kzf.doc",
     "bindfs -f -o attr_timeout=60,entry_timeout=60 src view",
     "run src; cat view/kzfdoc.raw >/dev/null && printf 'C\\r\\n' >>src/kzfdoc.raw && run src",
     "255\n255\n",
     {{"src/kzfdoc.raw", "A\r\nC\r\n"}}},
    // The view has copied the input up for its metadata and keeps the size
    // it had then; the upper copy has grown since.
    {"OutputThroughTheUpperLayerIsAnInputThatAStaleOverlayShows",
     "mkdir lower upper work && printf 'A\\r\\n' >lower/kzfdoc.raw",
     "fuse-overlayfs -f -o lowerdir=lower,upperdir=upper,workdir=work view",
     "printf 'B\\r\\n' >view/kzfman.raw && chmod 600 view/kzfdoc.raw && "
     "cat view/kzfdoc.raw >/dev/null && printf 'C\\r\\n' >>upper/kzfdoc.raw && "
     "ln -s ../upper/kzfdoc.raw view/kzf.doc && run view",
     "255\n",
     {{"upper/kzfdoc.raw", "A\r\nC\r\n"}}},
    // Another file through the view shares an input's size and
    // modification time, but not its change time, or its times only to the
    // second; its bytes are not the input's.
    {"UnrelatedOutputThroughAViewOfTheSameSizeAndModificationTime",
     "mkdir src && printf 'A\\r\\n' >src/kzfdoc.raw && printf 'B\\r\\n' >src/kzfman.raw && "
     "printf 'X\\r\\n' >src/x.doc && touch -d @1700000000 src/x.doc && sleep 0.05 && "
     "touch -d @1700000000 src/kzfdoc.raw && ln -s ../view/x.doc src/kzf.doc",
     "bindfs -f src view",
     "run src",
     "0\n",
     {{"src/x.doc", ab_manual}, {"src/kzfdoc.raw", "A\r\n"}},
     true},
    {"UnrelatedOutputThroughAViewOfTheSameSizeAndTimesToTheSecond",
     "mkdir src && printf 'A\\r\\n' >src/kzfdoc.raw && printf 'B\\r\\n' >src/kzfman.raw && "
     "printf 'X\\r\\n' >src/x.doc && touch -d @1700000000.25 src/x.doc && "
     "touch -d @1700000000.5 src/kzfdoc.raw && ln -s ../view/x.doc src/kzf.doc",
     "bindfs -f src view",
     "run src",
     "0\n",
     {{"src/x.doc", ab_manual}, {"src/kzfdoc.raw", "A\r\n"}}},
    // The view has cached the input as it was, empty, and shows no bytes to
    // tell it by; the input has been written since.
    {"OutputThroughACachingViewThatShowsAnInputEmpty",
     "mkdir src && printf 'A\\r\\n' >src/kzfdoc.raw && : >src/kzfman.raw",
     "bindfs -f -o attr_timeout=60,entry_timeout=60 src view",
     "cat view/kzfman.raw >/dev/null && printf 'B\\r\\n' >src/kzfman.raw && "
     "ln -s ../view/kzfman.raw src/kzf.doc && run src",
     "255\n",
     {{"src/kzfman.raw", "B\r\n"}}},
    // An input of blank lines alone begins as every manual does; an old
    // manual through a view is still no input.
    {"UnrelatedOldOutputThroughAViewWhenAnInputIsBlankLines",
     "mkdir src && printf '\\r\\n' >src/kzfdoc.raw && printf 'B\\r\\n' >src/kzfman.raw && "
     "printf '\\r\\n\\r\\nVOQ KZF Manual\\r\\n' >src/old.doc && ln -s ../view/old.doc src/kzf.doc",
     "bindfs -f src view",
     "run src",
     "0\n",
     {{"src/old.doc", page(1, {""}) + page(2, {"B"})}}},
    // An old kzf.doc on the other side of a view that is no input is
    // rewritten as anywhere else.
    {"UnrelatedOldOutputThroughACachingView",
     "mkdir src && printf 'A\\r\\n' >src/kzfdoc.raw && printf 'B\\r\\n' >src/kzfman.raw && "
     "printf 'old\\r\\n' >src/old.doc && ln -s ../view/old.doc src/kzf.doc",
     "bindfs -f src view",
     "run src",
     "0\n",
     {{"src/old.doc", ab_manual}}},
};

class RunFuseView : public ::testing::TestWithParam<FuseViewCase> {};

TEST_P(RunFuseView, NeverWritesAnInput) {
  KZF_NEEDS(Need::views);
  TempDir dir;
  const FuseViewCase& c = GetParam();
  if (c.needs_change_times) {
    KZF_NEEDS(Need::change_times);
  }
  const std::string run =
      "mkdir view && " + std::string(c.before) + " || exit 4\n" + c.serve +
      " 2>/dev/null & server=$!\n"
      "trap 'umount view 2>/dev/null; kill $server 2>/dev/null; wait $server' EXIT\n"
      "tries=0; until mountpoint -q view; do\n"
      "  tries=$((tries + 1)); [ $tries -le 100 ] && kill -0 $server 2>/dev/null || exit 3\n"
      "  sleep 0.1\n"
      "done\n"
      "run() { (cd \"$1\" && " +
      program_in_namespace(dir) + "); echo $? >>statuses; }\n" + c.scenario + " || exit 4\n" +
      copy_out(c.files);
  const int status = run_in(dir, in_mount_namespace(run));
  if (status == 3) GTEST_SKIP() << "cannot serve that view here: " << c.serve;
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_file(dir / "statuses"), c.statuses);
  expect_copied_out(dir, c.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunFuseView, ::testing::ValuesIn(fuse_view_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// kzf.doc is the first input through an overlay that copied it up for its
// metadata alone, and the runs have so few descriptors that one or another
// open fails on the way, the one that reads the input to compare it too:
// whatever fails, the input is never written.
TEST(RunTest, OutputThroughAViewOfAnInputIsRefusedWithFewDescriptors) {
  KZF_NEEDS(Need::mount_namespace);
  TempDir dir;
  ASSERT_EQ(run_in(dir, "mkdir lower upper work merged && printf 'A\\r\\n' >lower/kzfdoc.raw"), 0);
  const std::string run =
      "mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work,metacopy=on "
      "merged || exit 3\n"
      "sleep 0.1 && cd merged && chmod 600 kzfdoc.raw && printf 'B\\r\\n' >kzfman.raw && "
      "ln -s ../lower/kzfdoc.raw kzf.doc || exit 4\n"
      "for descriptors in 4 5 6 7 8 9 10 11 12; do\n"
      "  prlimit --nofile=$descriptors timeout 60 " +
      built_binary() +
      " </dev/null >/dev/null 2>&1\n"
      "  echo $? >>../statuses\n"
      "done\n"
      "cd .. && " +
      copy_out({{"lower/kzfdoc.raw", ""}});
  const int status = run_in(dir, in_mount_namespace(run));
  if (status == 3) GTEST_SKIP() << "cannot mount that overlay file system here";
  ASSERT_EQ(status, 0);
  // Every run is refused; with the fewest descriptors the tools that start
  // the program may not start at all (127).
  std::istringstream statuses(read_file(dir / "statuses"));
  int runs = 0;
  int refused = 0;
  for (std::string line; std::getline(statuses, line); ++runs) {
    EXPECT_TRUE(line == "255" || line == "127") << "a run ended " << line;
    refused += line == "255" ? 1 : 0;
  }
  EXPECT_EQ(runs, 9);
  EXPECT_GE(refused, 6);
  EXPECT_EQ(read_file(dir / "got" / "0"), "A\r\n");
}

// A loop device shows a file's bytes as a block device of its own: kzf.doc
// that is one over an input, or an input that is one over kzf.doc's file,
// is refused, and nothing is written through it.
TEST(RunTest, LoopDeviceOverAnInputOrTheOutputIsRefused) {
  KZF_NEEDS(Need::built_binary);
  const std::string lines = repeat("a line of the raw text\r\n", 200);
  const struct {
    const char* name;
    const char* setup;  // with $device the loop device over "backing"
    const char* backing;
  } cases[] = {
      {"kzf.doc over the second input", "ln -s $device kzf.doc", "kzfman.raw"},
      {"the first input over kzf.doc's file",
       "mv kzfdoc.raw real.raw && ln -s real.raw kzf.doc && ln -s $device kzfdoc.raw",
       "kzfdoc.raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run_dir;
    write_file(run_dir / "kzfdoc.raw", lines);
    write_file(run_dir / "kzfman.raw", lines);
    const std::string backing =
        std::string(c.backing) == "kzfdoc.raw" ? "real.raw" : std::string(c.backing);
    const std::string script = std::string("device=$(losetup -f --show ") + c.backing +
                               " 2>/dev/null) || exit 3\n"
                               "trap 'losetup -d \"$device\"' EXIT\n" +
                               c.setup +
                               " || exit 4\n"
                               "timeout 60 " +
                               built_binary() +
                               " </dev/null >/dev/null 2>&1\n"
                               "echo $? >statuses\n";
    const int status = run_in(run_dir, "sh -c " + run_kzfmanual::quoted(script));
    if (status == 3) GTEST_SKIP() << "no loop device here";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_file(run_dir / "statuses"), "255\n");
    EXPECT_EQ(read_file(run_dir / backing), lines) << backing << " was written";
  }
}

// A file system that fills up in the middle of the manual: the run fails,
// and kzf.doc keeps an exact prefix, however much room the program set
// aside for it beforehand. The inputs stand outside it, so that the manual
// alone fills it. The Windows build meets the full disk under Wine.
struct FullDiskCase {
  const char* name;
  const char* mount;  // mounts the small file system on "small", or exits with 3
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

const FullDiskCase full_disk_cases[] = {
    {"Tmpfs", "mount -t tmpfs -o size=2m none small || exit 3"},
    {"Ext4",
     "truncate -s 4M disk.img && mkfs.ext4 -q -O ^has_journal disk.img 2>/dev/null && "
     "mount -o loop disk.img small 2>/dev/null || exit 3"},
};

class RunFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(RunFullDisk, LeavesAnExactPrefix) {
  KZF_NEEDS(Need::views);
  TempDir dir;
  const std::string first = repeat(long_raw_text(), 3);
  write_file(dir / "kzfdoc.raw", first);
  write_file(dir / "kzfman.raw", b);
  ASSERT_EQ(run_in(dir, "mkdir small"), 0);
  const std::string run =
      std::string(GetParam().mount) + "\ncd small && ln -s ../kzfdoc.raw ../kzfman.raw . && " +
      program_in_namespace(dir) + "\nstatus=$?; cp kzf.doc ../kzf.doc; exit $status";
  const int status = run_in(dir, in_mount_namespace(run));
  if (status == 3) GTEST_SKIP() << "cannot mount that file system here";
  EXPECT_EQ(status, 255);
  const std::string whole = model_manual(first, b);
  const std::string prefix = read_file(dir / "kzf.doc");
  ASSERT_GT(whole.size(), std::size_t{4} << 20);
  EXPECT_GT(prefix.size(), std::size_t{1} << 20);
  EXPECT_LT(prefix.size(), whole.size());
  EXPECT_TRUE(prefix == whole.substr(0, prefix.size())) << "kzf.doc is not a prefix of the manual";
  EXPECT_EQ(read_file(dir / "kzfdoc.raw"), first);
  EXPECT_EQ(read_file(dir / "kzfman.raw"), b);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunFullDisk, ::testing::ValuesIn(full_disk_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first input never ends, and the second is a FIFO with no writer, which
// would hang the run if it were opened.
TEST(RunTest, EndlessInputStopsOnceTheOutputFails) {
  KZF_NEEDS(Need::special_files, Need::fifos);
  TempDir dir;
  ASSERT_EQ(run_in(dir, "ln -s /dev/zero kzfdoc.raw && mkfifo kzfman.raw"), 0);

  fs::create_symlink("/dev/full", dir / "kzf.doc");
  EXPECT_EQ(run_kzfmanual(dir), 255);

  // /dev/zero is one line that never ends, all NULs.
  fs::remove(dir / "kzf.doc");
  EXPECT_EQ(run_kzfmanual(dir, "ulimit -f 100 &&"), 255);
  const std::string header = page(1, {}).substr(0, page(1, {}).find("\r\n\r\n\r\n", 4) + 6);
  EXPECT_TRUE(read_file(dir / "kzf.doc") ==
              header + std::string(std::size_t{100} * 512 - header.size(), '\0'));
}

// Under an address-space limit just above what the loader needs, memory runs
// out somewhere in the program. Wherever that is, the run must end with 255
// and print nothing, never abort.
TEST(RunTest, OutOfMemoryIsAFailureNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs far more address space";
#endif
  KZF_NEEDS(Need::built_binary);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  const auto run_limited = [&](long kib) {
    std::error_code ignored;
    fs::remove(dir / "kzf.doc", ignored);
    return run_in(dir, "ulimit -v " + std::to_string(kib) + " && exec " + built_binary() +
                           " >.stdout 2>.stderr </dev/null");
  };

  // The smallest limit, to 1 KiB, under which the run succeeds.
  long fails = 1024;
  long works = 1 << 20;
  ASSERT_EQ(run_limited(works), 0);
  while (works - fails > 1) {
    const long middle = (works + fails) / 2;
    (run_limited(middle) == 0 ? works : fails) = middle;
  }

  int failed_runs = 0;
  for (long kib = works - 2048; kib <= works; kib += 8) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    const int status = run_limited(kib);
    const std::string printed = read_file(dir / ".stdout") + read_file(dir / ".stderr");
    // The dynamic loader's own status: it could not map or link the
    // program, which never started. The program itself never gives 127.
    if (status == 127) continue;
    EXPECT_TRUE(status == 0 || status == 255) << status << ": " << printed;
    EXPECT_EQ(printed, "");
    if (status == 255) {
      ++failed_runs;
      EXPECT_TRUE(!fs::exists(dir / "kzf.doc") || read_file(dir / "kzf.doc").empty());
    } else if (status == 0) {
      EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
    }
  }
  EXPECT_GT(failed_runs, 0) << "no limit made the program itself run out of memory";
}

// In a mount namespace any file system can stand in /proc. Links planted
// where the program's descriptors are listed must not lead the manual
// elsewhere.
TEST(RunTest, ProcThatLeadsElsewhereIsNotTrusted) {
  KZF_NEEDS(Need::mount_namespace);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  const std::string run =
      "timeout 60 " + with_own_fd_list((dir / "decoy").string(), built_binary());

  // A file that a stray write would change.
  write_file(dir / "kzf.doc", repeat("old manual\r\n", 100));
  write_file(dir / "decoy", "decoy");
  EXPECT_EQ(run_in(dir, run), 0);
  EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
  EXPECT_EQ(read_file(dir / "decoy"), "decoy");

  // A FIFO whose writer waits: any open of it for reading, even one that
  // reads nothing, would let the writer on.
  write_file(dir / "kzf.doc", repeat("old manual\r\n", 100));
  fs::remove(dir / "decoy");
  ASSERT_EQ(run_in(dir, "mkfifo decoy"), 0);
  const PipeWaiter writer(dir, "decoy", PipeWaiter::End::writer);
  ASSERT_TRUE(writer.started());
  EXPECT_EQ(run_in(dir, run), 0);
  EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
  EXPECT_FALSE(writer.woken()) << "the decoy was opened";
}

// A /proc whose descriptor entries another process keeps switching between
// kzf.doc and the first input, so that a look-up and the open after it can
// see different files. Whatever the program makes of such entries, it must
// empty and write kzf.doc only.
TEST(RunTest, ProcThatChangesUnderfootNeverEmptiesAnInput) {
  KZF_NEEDS(Need::mount_namespace);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", first_long);
  write_file(dir / "kzfman.raw", b);
  write_file(dir / "first", first_long);
  const std::string expected = model_manual(first_long, b);
  write_file(dir / "expected", expected);
  // Each run's descriptor entries are links through `now`, a link that
  // another process keeps switching between a directory whose entries all
  // name kzf.doc and one whose entries all name kzfdoc.raw. Only the
  // directory of the program's own descriptors is replaced, as the rest of
  // /proc may be needed to start it. Where strace is at hand, every open of
  // a descriptor entry is held up for 10 ms, so that most runs see the
  // switch between a look-up and the open after it; but not under the leak
  // checker, which will not run under a tracer.
#if defined(__SANITIZE_ADDRESS__)
  const std::string hold = "no";
#else
  const std::string hold = "yes";
#endif
  const std::string race = "hold=" + hold + " program=" + built_binary() +
                           " fd_list=" + run_kzfmanual::quoted(KZFMANUAL_OWN_FD_LIST) + R"(
    fds="3 4 5 6 7 8 9"
    held=""
    if [ $hold = yes ] && command -v strace >/dev/null; then
      held="strace -qq -o /dev/null -e trace=openat -e inject=openat:delay_enter=10000"
      for n in $fds; do held="$held -P /proc/self/fd/$n"; done
    fi
    links=$PWD/.links
    mkdir "$links" "$links/doc" "$links/raw"
    for n in $fds; do
      ln -s "$PWD/kzf.doc" "$links/doc/$n" && ln -s "$PWD/kzfdoc.raw" "$links/raw/$n"
    done
    ln -s doc "$links/now"
    ( while :; do ln -sfn raw "$links/next" && mv -T "$links/next" "$links/now"
                  ln -sfn doc "$links/next" && mv -T "$links/next" "$links/now"; done ) &
    flipper=$!
    run=0
    while [ $run -lt 200 ]; do
      run=$((run + 1))
      printf 'old manual\r\n' >kzf.doc
      $held sh "$fd_list" "$links/now/" "$program" </dev/null >/dev/null 2>&1
      status=$?
      cmp -s kzfdoc.raw first || echo "run $run: kzfdoc.raw changed, status $status"
      cmp -s kzf.doc expected || echo "run $run: kzf.doc wrong, status $status"
      [ $status = 0 ] || echo "run $run: status $status"
      cp first kzfdoc.raw
    done >.faults
    kill $flipper
  )";
  ASSERT_EQ(run_in(dir, in_mount_namespace(race)), 0);
  EXPECT_EQ(read_file(dir / ".faults"), "");
}

// The shell command that runs the program with `holder`'s list of
// descriptors bind-mounted over its own: a /proc/self/fd that is procfs's,
// but not this process's. exec keeps the shell's process id, so the list
// replaced is the program's, and the process id it leaves in .program the
// program's too.
std::string run_with_descriptors_of(const DescriptorHolder& holder) {
  const std::string run = "mount --bind /proc/" + std::to_string(holder.pid()) +
                          "/fd /proc/$$/fd || exit 3\necho $$ >.program && exec " + built_binary() +
                          " </dev/null >/dev/null 2>&1";
  return "timeout 60 " + in_mount_namespace(run);
}

// Another process's list of descriptors where the program's should be: each
// entry leads to a decoy that the program must neither write nor wait on.
// The list is not the program's, so kzf.doc is opened by its name as where
// there is no /proc.
TEST(RunTest, AnotherProcessesDescriptorsAreNotTrusted) {
  KZF_NEEDS(Need::mount_namespace);
  TempDir dir;
  const struct {
    const char* name;
    const char* decoy;  // makes `decoy`
  } cases[] = {
      {"a writable file", "printf decoy >decoy"},
      // Opening it to write would wait for a reader that never comes.
      {"a read-only FIFO", "mkfifo -m 444 decoy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "kzfdoc.raw", a);
    write_file(dir / "kzfman.raw", b);
    write_file(dir / "kzf.doc", "old manual\r\n");
    ASSERT_EQ(run_in(dir, std::string("rm -f decoy && ") + c.decoy), 0);
    const DescriptorHolder holder(dir / "decoy");
    ASSERT_GT(holder.pid(), 0);
    const int status = run_in(dir, run_with_descriptors_of(holder));
    if (status == 3) GTEST_SKIP() << "cannot bind-mount over /proc here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
    if (fs::is_regular_file(dir / "decoy")) {
      EXPECT_EQ(read_file(dir / "decoy"), "decoy");
    }
  }
}

// The other process's entries keep switching between kzf.doc itself and a
// decoy, so that an entry found to lead to kzf.doc can lead to the decoy by
// the time it is opened. What the open reaches must be checked again.
TEST(RunTest, DescriptorEntryThatChangesBeforeItsOpenIsCaught) {
  KZF_NEEDS(Need::opens_through_proc, Need::mount_namespace);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  write_file(dir / "kzf.doc", "old manual\r\n");
  write_file(dir / "decoy", "decoy");
  const DescriptorHolder holder(dir / "kzf.doc", dir / "decoy");
  ASSERT_GT(holder.pid(), 0);
  // Until the switch has been met between the look and the open several
  // times, which only the check after the open can tell.
  int caught = 0;
  for (int run = 1; run <= 400 && caught < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    write_file(dir / "kzf.doc", "old manual\r\n");
    const int status = run_in(dir, run_with_descriptors_of(holder));
    if (status == 3) GTEST_SKIP() << "cannot bind-mount over /proc here";
    ASSERT_TRUE(status == 0 || status == 255) << status;
    ASSERT_EQ(read_file(dir / "decoy"), "decoy") << "the decoy was written";
    if (status == 255) {
      ++caught;
      EXPECT_EQ(read_file(dir / "kzf.doc"), "old manual\r\n");
    } else {
      EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
    }
  }
  EXPECT_GT(caught, 0) << "the switch was never met between the look and the open";
}

// Whether the process `pid` is in a sleep of its own (nanosleep), as the
// system says.
bool sleeping(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  syscall >> number;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

// The state letter of the process `pid`, as the system says.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  return after_name == std::string::npos || after_name + 2 >= line.size() ? '?'
                                                                          : line[after_name + 2];
}

// kzf.doc is a FIFO with no reader yet, so the program waits for one and
// tries again at an interval, through the entry in /proc that led to it.
// While the program sleeps between two tries, that entry comes to lead to
// another FIFO, one whose reader waits: the entry is looked at again before
// the next try, and as it no longer leads to the file checked, kzf.doc is
// refused without that FIFO being opened. The program is stopped while the
// entry changes, so that the change falls in its sleep.
TEST(RunTest, DescriptorEntryThatChangesDuringTheWaitForAReaderIsCaught) {
  KZF_NEEDS(Need::opens_through_proc, Need::mount_namespace);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  ASSERT_EQ(run_in(dir, "mkfifo kzf.doc decoy"), 0);
  const PipeWaiter reader(dir, "decoy", PipeWaiter::End::reader);
  ASSERT_TRUE(reader.started());
  const DescriptorHolder holder(dir / "kzf.doc", dir / "decoy", DescriptorHolder::Switching::once);
  ASSERT_GT(holder.pid(), 0);
  int status = -1;
  std::thread run([&] { status = run_in(dir, run_with_descriptors_of(holder)); });
  // Up to 10 s for the program to be stopped in its sleep.
  pid_t program = -1;
  bool stopped = false;
  for (int tick = 0; tick < 1000 && !stopped; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (program < 0 && fs::exists(dir / ".program")) {
      program = static_cast<pid_t>(std::stol("0" + read_file(dir / ".program")));
    }
    if (program <= 0 || !sleeping(program)) continue;
    kill(program, SIGSTOP);
    while (state_of(program) != 'T' && state_of(program) != '?') {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopped = sleeping(program);
    if (!stopped) kill(program, SIGCONT);
  }
  const bool switched = stopped && holder.switch_for_good();
  if (program > 0) kill(program, SIGCONT);
  run.join();
  if (status == 3) GTEST_SKIP() << "cannot bind-mount over /proc here";
  ASSERT_TRUE(stopped) << "the program was never met in its wait; its status is " << status;
  ASSERT_TRUE(switched) << "the holder did not switch";
  EXPECT_EQ(status, 255);
  EXPECT_FALSE(reader.woken()) << "the other FIFO was opened";
}

// Without procfs's list of descriptors, kzf.doc trades places with a
// read-only FIFO that nobody reads, or with another name of an input, while
// the program runs. The name is checked before it is opened, but may lead to
// the other file by the open: the run must never wait on the FIFO, nor empty
// the input.
TEST(RunTest, OutputSwappedWithAPipeOrAnInputNeverHangsNorWritesAnInputWithoutProc) {
  const struct {
    const char* name;
    const char* make;  // makes "partner", which kzf.doc trades places with
  } partners[] = {
      {"a read-only FIFO", "mkfifo -m 444 partner"},
      {"a hard link of the first input", "ln kzfdoc.raw partner"},
  };
  for (const auto& partner : partners) {
    SCOPED_TRACE(partner.name);
    KZF_NEEDS(Need::mount_namespace);
    TempDir dir;
    write_file(dir / "kzfdoc.raw", a);
    write_file(dir / "kzfman.raw", b);
    write_file(dir / "kzf.doc", "old manual\r\n");
    ASSERT_EQ(run_in(dir, partner.make), 0);
    const NameSwapper swapper(dir / "kzf.doc", dir / "partner");
    if (!swapper.works()) GTEST_SKIP() << "this file system cannot swap two names";
    // The list of the program's descriptors is empty.
    const std::string run =
        "timeout 10 " + with_own_fd_list("", built_binary() + " </dev/null >/dev/null 2>&1");
    for (int run_number = 1; run_number <= 150; ++run_number) {
      SCOPED_TRACE("run " + std::to_string(run_number));
      const int status = run_in(dir, run);
      if (status == 3) GTEST_SKIP() << "cannot mount over /proc here";
      ASSERT_TRUE(status == 0 || status == 255) << status << (status == 124 ? ": it hung" : "");
      ASSERT_EQ(read_file(dir / "kzfdoc.raw"), a);
    }
    EXPECT_EQ(read_file(dir / "kzfman.raw"), b);
  }
}

// The final close of kzf.doc is the last word on whether it holds the
// manual: when it fails, so does the run, however well every write went.
TEST(RunTest, FailedFinalCloseFailsTheRun) {
  KZF_NEEDS(Need::fault_injection);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  const std::string output = run_kzfmanual::quoted((dir / "kzf.doc").string());
  EXPECT_EQ(run_with_faults(dir, "-e trace=close -e inject=close:error=EIO -P " + output), 255);
  EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
}

// A read that fails in the middle of the first input ends it there: the line
// being copied is ended, the page is finished with empty slots and its
// footer, the second input is still done, and the run fails.
TEST(RunTest, ReadErrorInTheMiddleOfAnInputEndsItOnAWholePage) {
  KZF_NEEDS(Need::fault_injection);
  TempDir dir;
  const std::string first = long_raw_text().substr(0, 100'000);
  write_file(dir / "kzfdoc.raw", first);
  write_file(dir / "kzfman.raw", b);
  const std::string input = run_kzfmanual::quoted((dir / "kzfdoc.raw").string());
  EXPECT_EQ(run_with_faults(dir, "-e trace=read -e inject=read:error=EIO:when=2 -P " + input), 255);
  const std::string doc = read_file(dir / "kzf.doc");
  const std::string read = first.substr(0, textfile::default_input_block_size);
  ASSERT_LT(read.size(), first.size());
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = doc.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines % 66, 0U) << "kzf.doc is not whole pages";
  EXPECT_TRUE(doc == model_manual(read, b)) << "kzf.doc is not the manual of what was read";
  EXPECT_EQ(read_file(dir / "kzfdoc.raw"), first);
}

}  // namespace
