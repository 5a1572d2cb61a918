// End-to-end tests: the real kzfmanual binary on real files in a temporary
// directory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "manual/test_pages.h"
#include "textfile/test_files.h"
#include "textfile/text_file.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::repeat;
using test_files::TempDir;
using test_files::write_file;
using test_pages::body_slots;
using test_pages::model_lines;
using test_pages::model_pages;
using test_pages::numbered_lines;
using test_pages::page;
using test_pages::raw_lines;

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// The command that runs the program: the binary just built; or
// KZFMANUAL_COMMAND from the environment, such as an installed copy; or,
// with KZFMANUAL_WINE naming a Windows build, that build under Wine. With
// KZFMANUAL_VALGRIND set, every run goes through valgrind, which must find
// no memory error or leak and no descriptor left open at exit.
const char* windows_build() { return std::getenv("KZFMANUAL_WINE"); }

std::string kzfmanual_command() {
  if (const char* exe = windows_build()) return "wine " + quoted(exe);
  const char* command = std::getenv("KZFMANUAL_COMMAND");
  return command != nullptr ? std::string(command) : quoted(KZFMANUAL_BINARY);
}

bool under_valgrind() { return std::getenv("KZFMANUAL_VALGRIND") != nullptr; }

constexpr int valgrind_error_status = 99;

// Every descriptor valgrind finds open at exit must have come from the
// parent: the program leaves none of its own.
void expect_clean_valgrind_log(const TempDir& dir) {
  const std::string log = read_file(dir / ".valgrind");
  std::size_t open_at_exit = 0;
  std::size_t inherited = 0;
  for (std::size_t at = 0; (at = log.find("Open file descriptor", at)) != std::string::npos; ++at) {
    ++open_at_exit;
  }
  for (std::size_t at = 0; (at = log.find("<inherited from parent>", at)) != std::string::npos;
       ++at) {
    ++inherited;
  }
  EXPECT_EQ(open_at_exit, inherited) << log;
}

// Runs kzfmanual in `dir` through the shell, after `setup` (shell commands
// such as a ulimit), and gives its exit status. What it prints goes to
// dir/.stdout and dir/.stderr. A run that hangs is ended after a while and
// gives 124.
int run_kzfmanual(const TempDir& dir, const std::string& setup = "",
                  const std::string& arguments = "") {
  const std::string valgrind =
      under_valgrind() ? "valgrind -q --error-exitcode=" + std::to_string(valgrind_error_status) +
                             " --leak-check=full --track-fds=yes --log-file=.valgrind "
                       : "";
  const std::string command = "cd " + quoted(dir.path().string()) + " && " + setup +
                              " exec timeout 60 " + valgrind + kzfmanual_command() + " " +
                              arguments + " >.stdout 2>.stderr </dev/null";
  const int status = std::system(command.c_str());
  if (under_valgrind()) expect_clean_valgrind_log(dir);
  if (status == -1 || !WIFEXITED(status)) return -1;
  EXPECT_NE(WEXITSTATUS(status), valgrind_error_status) << read_file(dir / ".valgrind");
  return WEXITSTATUS(status);
}

struct RunCase {
  const char* name;
  std::optional<std::string> kzfdoc;  // nothing: the file is missing
  std::optional<std::string> kzfman;
  std::string doc;
  int status;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

const auto lines56 = numbered_lines(56);

const RunCase run_cases[] = {
    {"BothEmpty", "", "", "", 0},
    {"FirstEmpty", "", "B\r\n", page(1, {"B"}), 0},
    {"SecondEmpty", "A\r\n", "", page(1, {"A"}), 0},
    {"NumberingRunsOn", raw_lines(numbered_lines(57), "\r\n"), "B\r\n\f\r\nC\r\n",
     page(1, lines56) + page(2, {"57"}) + page(3, {"B"}) + page(4, {"C"}), 0},
    {"CtrlZEndsEachInput",
     "A\r\n\x1A"
     "after\r\n",
     "B\r\n\x1A", page(1, {"A"}) + page(2, {"B"}), 0},
    {"LastLinesWithoutLf", "A", "B", page(1, {"A"}) + page(2, {"B"}), 0},
    {"FirstMissing", std::nullopt, "B\r\n", page(1, {"B"}), 255},
    {"SecondMissing", "A\r\n", std::nullopt, page(1, {"A"}), 255},
    {"BothMissing", std::nullopt, std::nullopt, "", 255},
};

class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, WritesManualAndStatus) {
  const RunCase& c = GetParam();
  TempDir dir;
  if (c.kzfdoc) write_file(dir / "kzfdoc.raw", *c.kzfdoc);
  if (c.kzfman) write_file(dir / "kzfman.raw", *c.kzfman);
  EXPECT_EQ(run_kzfmanual(dir), c.status);
  EXPECT_EQ(read_file(dir / "kzf.doc"), c.doc);
  if (c.kzfdoc) {
    EXPECT_EQ(read_file(dir / "kzfdoc.raw"), *c.kzfdoc);
  }
  if (c.kzfman) {
    EXPECT_EQ(read_file(dir / "kzfman.raw"), *c.kzfman);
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

TEST(RunTest, InputThatCannotBeReadFailsButOtherInputIsDone) {
  TempDir dir;
  fs::create_directory(dir / "kzfdoc.raw");
  write_file(dir / "kzfman.raw", "B\r\n");
  EXPECT_EQ(run_kzfmanual(dir), 255);
  EXPECT_EQ(read_file(dir / "kzf.doc"), page(1, {"B"}));
  EXPECT_TRUE(fs::is_empty(dir / "kzfdoc.raw"));
  EXPECT_EQ(read_file(dir / "kzfman.raw"), "B\r\n");
}

// The inputs are FIFOs with no writer: opening one would hang the run, so a
// prompt exit shows that no input was opened.
void make_inputs_that_must_not_be_opened(const TempDir& dir) {
  for (const char* name : {"kzfdoc.raw", "kzfman.raw"}) {
    ASSERT_EQ(std::system(("mkfifo " + quoted((dir / name).string())).c_str()), 0);
  }
}

// Marks a file read-only the way its system does: no write permission bit
// on POSIX, the read-only attribute on Windows.
void mark_read_only(const TempDir& dir, const char* name) {
  if (windows_build() != nullptr) {
    const std::string attrib =
        "cd " + quoted(dir.path().string()) + " && wine cmd /c attrib +r " + name;
    ASSERT_EQ(std::system(attrib.c_str()), 0);
  } else {
    fs::permissions(dir / name,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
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
  TempDir dir;
  fs::create_symlink("/dev/full", dir / "kzf.doc");
  write_file(dir / "kzfdoc.raw", "A\r\n");
  write_file(dir / "kzfman.raw", "B\r\n");
  EXPECT_EQ(run_kzfmanual(dir), 255);
  EXPECT_TRUE(fs::is_symlink(dir / "kzf.doc"));
  EXPECT_EQ(read_file(dir / "kzfdoc.raw"), "A\r\n");
  EXPECT_EQ(read_file(dir / "kzfman.raw"), "B\r\n");
}

// Raw text whose manual takes several of the program's output blocks, with
// page breaks and lines of many lengths.
std::string long_raw_text() {
  std::string raw;
  for (int i = 1; i <= 40000; ++i) {
    raw += i % 97 == 0 ? "\f\r\n" : std::to_string(i) + std::string(i % 61, '.') + "\r\n";
  }
  return raw;
}

TEST(RunTest, ManualOfManyOutputBlocks) {
  TempDir dir;
  const std::string first = long_raw_text();
  const std::string second = "B\r\n" + first;
  write_file(dir / "kzfdoc.raw", first);
  write_file(dir / "kzfman.raw", second);
  EXPECT_EQ(run_kzfmanual(dir), 0);
  std::int64_t page_number = 1;
  std::string expected = model_pages(model_lines(first), body_slots, page_number);
  expected += model_pages(model_lines(second), body_slots, page_number);
  const std::string doc = read_file(dir / "kzf.doc");
  ASSERT_GT(doc.size(), std::size_t{2} << 20);
  EXPECT_TRUE(doc == expected) << "kzf.doc differs from the model";
}

TEST(RunTest, FileSizeLimitMidRunLeavesAPrefix) {
  TempDir dir;
  const std::string first = long_raw_text();
  write_file(dir / "kzfdoc.raw", first);
  write_file(dir / "kzfman.raw", "B\r\n");
  ASSERT_EQ(run_kzfmanual(dir), 0);
  const std::string whole = read_file(dir / "kzf.doc");

  // ulimit -f counts blocks of 512 bytes; SIGXFSZ is ignored so that the
  // write fails instead of killing the process. The limit falls inside a
  // later output block, after whole ones have been written, and well before
  // the last.
  constexpr std::size_t limit_blocks = 2000;
  static_assert(limit_blocks * 512 > textfile::default_output_block_size);
  ASSERT_GT(whole.size(), limit_blocks * 512 + textfile::default_output_block_size);
  EXPECT_EQ(run_kzfmanual(dir, "ulimit -f " + std::to_string(limit_blocks) + " && trap '' XFSZ &&"),
            255);
  const std::string prefix = read_file(dir / "kzf.doc");
  EXPECT_EQ(prefix.size(), limit_blocks * 512);
  EXPECT_EQ(prefix, whole.substr(0, prefix.size()));
  EXPECT_EQ(read_file(dir / "kzfdoc.raw"), first);
  EXPECT_EQ(read_file(dir / "kzfman.raw"), "B\r\n");
}

}  // namespace
