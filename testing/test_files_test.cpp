// The tests' temporary directories go however the process that made them
// ends.
#include "testing/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/run_kzfmanual.h"

namespace test_files {
namespace {

namespace fs = std::filesystem;

// Not run by itself: the test below runs it in a process of its own. It
// makes a directory with a file in it, as any test does, and then ends its
// process the way TEMPDIR_TEST_END_HOW names; "group" is a KILL of its whole
// process group, as a test runner ends a test that ran out of time.
TEST(TempDirTest, DISABLED_EndsWithItsDirectoryInPlace) {
  TempDir dir;
  write_file(dir / "file", "left behind?");
  const std::string how = std::getenv("TEMPDIR_TEST_END_HOW");
  if (how == "exit") std::quick_exit(1);
  if (how == "abort") std::abort();
  if (how == "segv") std::raise(SIGSEGV);
  if (how == "kill") std::raise(SIGKILL);
  if (how == "group") kill(0, SIGKILL);
  FAIL() << "ended by a failure";
}

TEST(TempDirTest, GoesHoweverTheProcessEnds) {
#if defined(KZFMANUAL_EMULATOR)
  GTEST_SKIP() << "the tests would have to start themselves under the emulator";
#else
  for (const char* how : {"failure", "exit", "abort", "segv", "kill", "group"}) {
    SCOPED_TRACE(how);
    TempDir dir;
    // The other process's directories are made in this one's. It runs in
    // the process group that timeout makes, which "group" kills whole.
    const std::string run = "TEMPDIR_TEST_END_HOW=" + std::string(how) +
                            " TMPDIR=" + run_kzfmanual::quoted(dir.path().string()) +
                            " timeout 60 " + run_kzfmanual::quoted(KZFMANUAL_TESTS_BINARY) +
                            " --gtest_also_run_disabled_tests "
                            "--gtest_filter=TempDirTest.DISABLED_EndsWithItsDirectoryInPlace "
                            ">/dev/null 2>&1";
    EXPECT_NE(std::system(run.c_str()), 0);
    // The directory goes just after the process, by another: up to 10 s.
    const auto left = [&] { return !fs::is_empty(dir.path()); };
    for (int tick = 0; tick < 100 && left(); ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(left()) << "the process left its directory";
  }
#endif
}

}  // namespace
}  // namespace test_files
