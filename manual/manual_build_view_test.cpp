// End-to-end tests through views of the program's files: overlays, FUSE
// views, loop devices, and file systems that fill up.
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
using run_kzfmanual::built_binary;
using run_kzfmanual::in_mount_namespace;
using run_kzfmanual::Need;
using run_kzfmanual::program_under_test;
using run_kzfmanual::run_in;
using run_kzfmanual::run_kzfmanual;
using test_files::read_file;
using test_files::repeat;
using test_files::TempDir;
using test_files::write_file;
using test_pages::long_raw_text;
using test_pages::model_manual;
using test_pages::page;

const std::string a = "A\r\n";
const std::string b = "B\r\n";
const std::string ab_manual = page(1, {"A"}) + page(2, {"B"});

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
    // An input of blank lines alone has no bytes that tell it, but the
    // overlay shows the upper file's size and times.
    {"OutputThroughTheUpperLayerIsAnInputOfBlankLinesAlone",
     "",
     "",
     R"(printf '\r\n\r\n' >kzfdoc.raw && ln -s ../upper/kzfdoc.raw kzf.doc)",
     255,
     {{"upper/kzfdoc.raw", "\r\n\r\n"}}},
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

// Serves "src" on "view" over SFTP, through a pipe to a local server.
constexpr const char* sftp_view =
    "sh -c 'mkfifo to_server && /usr/lib/openssh/sftp-server <to_server | "
    "sshfs -o passive -f \":$PWD/src\" view >to_server'";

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
    // The view has read an input of its upper layer, and keeps its size,
    // times and bytes as they were when the file is rewritten there.
    {"OutputThroughAStaleOverlayIsAnInputRewrittenInTheUpperLayer",
     "mkdir lower upper work",
     "fuse-overlayfs -f -o lowerdir=lower,upperdir=upper,workdir=work view",
     "printf 'A line\\r\\n' >view/kzfdoc.raw && printf 'B\\r\\n' >view/kzfman.raw && "
     "cat view/kzfdoc.raw >/dev/null && printf 'X line\\r\\n' >upper/kzfdoc.raw && "
     "ln -s ../view/kzfdoc.raw upper/kzf.doc && run upper",
     "255\n",
     {{"upper/kzfdoc.raw", "X line\r\n"}}},
    // The same for the second input, which the run compares after the
    // first.
    {"OutputThroughTheUpperLayerIsASecondInputThatAStaleOverlayShows",
     "mkdir lower upper work && printf 'B\\r\\n' >lower/kzfman.raw",
     "fuse-overlayfs -f -o lowerdir=lower,upperdir=upper,workdir=work view",
     "printf 'A\\r\\n' >view/kzfdoc.raw && chmod 600 view/kzfman.raw && "
     "cat view/kzfman.raw >/dev/null && printf 'C\\r\\n' >>upper/kzfman.raw && "
     "ln -s ../upper/kzfman.raw view/kzf.doc && run view",
     "255\n",
     {{"upper/kzfman.raw", "B\r\nC\r\n"}}},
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
    // An input of blank lines alone has no bytes that tell it, but the
    // view shows its size and times.
    {"OutputThroughAViewIsAnInputOfBlankLinesAlone",
     "mkdir src && printf '\\r\\n\\r\\n' >src/kzfdoc.raw && printf 'B\\r\\n' >src/kzfman.raw && "
     "ln -s ../view/kzfdoc.raw src/kzf.doc",
     "bindfs -f src view",
     "run src",
     "255\n",
     {{"src/kzfdoc.raw", "\r\n\r\n"}}},
    // An input of blank lines alone begins as every manual does; an old
    // manual through a view is still no input.
    {"UnrelatedOldOutputThroughAViewWhenAnInputIsBlankLines",
     "mkdir src && printf '\\r\\n' >src/kzfdoc.raw && printf 'B\\r\\n' >src/kzfman.raw && "
     "printf '\\r\\n\\r\\nVOQ KZF Manual\\r\\n' >src/old.doc && ln -s ../view/old.doc src/kzf.doc",
     "bindfs -f src view",
     "run src",
     "0\n",
     {{"src/old.doc", page(1, {""}) + page(2, {"B"})}}},
    // A view over a file transfer protocol, served here by a local server
    // with no network between, numbers its files itself and gives times to
    // the second: an input through it is told by its bytes, and an old
    // kzf.doc through it that is no input is rewritten.
    {"OutputThroughAFileTransferViewIsAnInput",
     "mkdir src && printf 'A\\r\\n' >src/kzfdoc.raw && printf 'B\\r\\n' >src/kzfman.raw && "
     "ln -s ../view/kzfdoc.raw src/kzf.doc",
     sftp_view,
     "run src",
     "255\n",
     {{"src/kzfdoc.raw", "A\r\n"}}},
    {"UnrelatedOldOutputThroughAFileTransferView",
     "mkdir src && printf 'A\\r\\n' >src/kzfdoc.raw && printf 'B\\r\\n' >src/kzfman.raw && "
     "printf 'old\\r\\n' >src/old.doc && ln -s ../view/old.doc src/kzf.doc",
     sftp_view,
     "run src",
     "0\n",
     {{"src/old.doc", ab_manual}}},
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

// kzf.doc on another file system than the inputs, each freshly made, as a
// rebuild onto a mounted disk meets them. Fresh file systems number their
// files from the same small values, so an input and the old manual can share
// an inode number by chance, and empty files written within one clock tick
// share their size and times: neither makes them one file. `run` runs the
// program under test in A, where the inputs are; kzf.doc leads to B/old.
struct FreshFileSystemsCase {
  const char* name;
  const char* before;  // makes the inputs in A and the old manual in B
  const char* scenario;
  std::string statuses;  // what `run` gave, each status on a line
  LayerFiles files;      // after the scenario
  // The first files made in A and in B, A/kzfdoc.raw and B/old, share an
  // inode number; where fresh file systems number their files apart, the
  // case cannot be made.
  bool numbers_shared = false;
  // What the Windows build under Wine gives, where that differs: Wine shows
  // every host file system under Z: with one volume serial number and each
  // file's inode number as its index, so a file there with an input's
  // number is taken for it, and refused, which loses nothing.
  const char* wine_statuses = nullptr;
  LayerFiles wine_files = {};
};

void PrintTo(const FreshFileSystemsCase& c, std::ostream* os) { *os << c.name; }

const FreshFileSystemsCase fresh_file_systems_cases[] = {
    {"OldManualWithTheInodeNumberOfAnInput",
     "printf 'A\\r\\n' >A/kzfdoc.raw && printf 'B\\r\\n' >A/kzfman.raw && "
     "printf 'old\\r\\n' >B/old",
     "run",
     "0\n",
     {{"B/old", ab_manual}},
     true,
     "255\n",
     {{"B/old", "old\r\n"}}},
    {"EmptyOldManualWithTheInodeNumberOfAnInput",
     R"(printf 'A\r\n' >A/kzfdoc.raw && printf 'B\r\n' >A/kzfman.raw && : >B/old)",
     "run",
     "0\n",
     {{"B/old", ab_manual}},
     true,
     "255\n",
     {{"B/old", ""}}},
    // The input is emptied just before each run, often within the tick in
    // which the run empties kzf.doc. The files of B that come first give
    // the old manual a number of its own.
    {"InputEmptiedJustBeforeEachRun",
     ": >A/kzfdoc.raw && printf 'B\\r\\n' >A/kzfman.raw && : >B/1 && : >B/2 && : >B/old",
     "for run in $(seq 30); do printf 'old\\r\\n' >B/old && : >A/kzfdoc.raw && run; done",
     repeat("0\n", 30),
     {{"B/old", page(1, {"B"})}}},
};

class RunOnFreshFileSystems : public ::testing::TestWithParam<FreshFileSystemsCase> {};

TEST_P(RunOnFreshFileSystems, RebuildsTheWholeManual) {
  KZF_NEEDS(Need::views);
  TempDir dir;
  const FreshFileSystemsCase& c = GetParam();
  const std::string run =
      std::string(
          "mkdir A B && mount -t tmpfs none A && mount -t tmpfs none B "
          "|| exit 3\n") +
      c.before + " || exit 4\n" +
      (c.numbers_shared ? "[ \"$(stat -c %i A/kzfdoc.raw)\" = \"$(stat -c %i B/old)\" ] "
                          "|| exit 5\n"
                        : "") +
      "ln -s ../B/old A/kzf.doc || exit 4\n"
      "run() { (cd A && " +
      program_in_namespace(dir) + "); echo $? >>statuses; }\n" + c.scenario + " || exit 4\n" +
      copy_out(c.files);
  const int status = run_in(dir, in_mount_namespace(run));
  if (status == 3) GTEST_SKIP() << "cannot mount two file systems here";
  if (status == 5) GTEST_SKIP() << "fresh file systems number their files apart here";
  ASSERT_EQ(status, 0);
  const bool under_wine = program_under_test().platform == run_kzfmanual::Platform::windows &&
                          c.wine_statuses != nullptr;
  EXPECT_EQ(read_file(dir / "statuses"), under_wine ? c.wine_statuses : c.statuses);
  expect_copied_out(dir, under_wine ? c.wine_files : c.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunOnFreshFileSystems,
                         ::testing::ValuesIn(fresh_file_systems_cases),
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
// is refused, and nothing is written through it. A loop device over a file
// is that file whatever part of it it shows, and whatever bytes it shows:
// while another process holds it open it keeps those it last read.
TEST(RunTest, LoopDeviceOverAnInputOrTheOutputIsRefused) {
  KZF_NEEDS(Need::built_binary);
  const std::string lines = repeat("a line of the raw text\r\n", 200);
  const std::string other_lines = repeat("another line of text!!\r\n", 200);
  const struct {
    const char* name;
    const char* options;  // losetup's, beyond the file
    // With $device the loop device over "backing"; shell commands, each
    // closed by &&.
    const char* setup;
    const char* backing;
    const std::string& backing_after;
  } cases[] = {
      {"kzf.doc over the second input", "", "ln -s $device kzf.doc &&", "kzfman.raw", lines},
      {"kzf.doc over the second input past its start", "-o 512", "ln -s $device kzf.doc &&",
       "kzfman.raw", lines},
      {"the first input over kzf.doc's file", "",
       "mv kzfdoc.raw real.raw && ln -s real.raw kzf.doc && ln -s $device kzfdoc.raw &&",
       "kzfdoc.raw", lines},
      {"the first input over kzf.doc's file, held open with bytes since changed", "",
       "mv kzfdoc.raw real.raw && ln -s real.raw kzf.doc && ln -s $device kzfdoc.raw && "
       "{ sleep 60 <$device & } && holder=$! && cat $device >/dev/null && "
       "cat other.raw >real.raw &&",
       "kzfdoc.raw", other_lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run_dir;
    write_file(run_dir / "kzfdoc.raw", lines);
    write_file(run_dir / "kzfman.raw", lines);
    write_file(run_dir / "other.raw", other_lines);
    const std::string backing =
        std::string(c.backing) == "kzfdoc.raw" ? "real.raw" : std::string(c.backing);
    const std::string script = std::string("device=$(losetup -f --show ") + c.options + " " +
                               c.backing +
                               " 2>/dev/null) || exit 3\n"
                               "holder=\n"
                               "trap '[ -z \"$holder\" ] || kill $holder; losetup -d \"$device\"' "
                               "EXIT\n" +
                               c.setup +
                               " : || exit 4\n"
                               "timeout 60 " +
                               built_binary() +
                               " </dev/null >/dev/null 2>&1\n"
                               "echo $? >statuses\n";
    const int status = run_in(run_dir, "sh -c " + run_kzfmanual::quoted(script));
    if (status == 3) GTEST_SKIP() << "no loop device here";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_file(run_dir / "statuses"), "255\n");
    EXPECT_TRUE(read_file(run_dir / backing) == c.backing_after) << backing << " was written";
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

}  // namespace
