// The helper processes say what became of them truly: a test that expects a
// reader never to be woken, or a descriptor entry to have switched, passes
// for nothing if its helper cannot tell.
#include "testing/helper_processes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"

namespace helper_processes {
namespace {

using run_kzfmanual::run_in;
using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

// Whether `link`, followed, is the file `path`.
bool leads_to(const std::string& link, const std::filesystem::path& path) {
  struct stat at_link {};
  struct stat at_path {};
  // An inode number is unique only within its file system, so the device must match too. A link
  // that is not there yet gives false, which lets a caller poll.
  return stat(link.c_str(), &at_link) == 0 && stat(path.c_str(), &at_path) == 0 &&
         at_link.st_dev == at_path.st_dev && at_link.st_ino == at_path.st_ino;
}

TEST(PipeWaiterTest, IsWokenOnlyOnceTheOtherEndIsOpened) {
  for (const auto end : {PipeWaiter::End::reader, PipeWaiter::End::writer}) {
    SCOPED_TRACE(end == PipeWaiter::End::reader ? "reader" : "writer");
    TempDir dir;
    ASSERT_EQ(run_in(dir, "mkfifo pipe"), 0);
    // Declared after `dir`, so it goes first: its destructor still runs commands in the directory.
    const PipeWaiter waiter(dir, "pipe", end);
    ASSERT_TRUE(waiter.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(waiter.woken());
    const char* other_end = end == PipeWaiter::End::reader ? ": >pipe" : "cat pipe >/dev/null";
    ASSERT_EQ(run_in(dir, std::string("timeout 10 sh -c '") + other_end + "'"), 0);
    bool woken = false;
    // The other end is open by now, but the process may take a moment to leave its wait; 100 ticks
    // of 100 ms allow 10 s.
    for (int tick = 0; tick < 100 && !woken; ++tick) {
      woken = waiter.woken();
      if (!woken) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(woken) << "the other end was opened, but the waiter says it still waits";
  }
}

TEST(BackgroundTest, LoopRunsUntilItGoes) {
  TempDir dir;
  std::string group;
  {
    const Background loop(dir, "echo tick >>ticks; sleep 0.01");
    ASSERT_TRUE(loop.started());
    for (int tick = 0; tick < 500 && !std::filesystem::exists(dir / "ticks"); ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "ticks")) << "the loop never ran";
    // stol drops the line end that echo wrote and throws if the file holds no number, so only a
    // plain number reaches the pgrep command.
    group = std::to_string(std::stol(read_file(dir / ".loop")));
  }
  // The loop went with the block, so the file must now stay as it is. The 200 ms leave time for
  // several rounds of a loop that sleeps 10 ms.
  const std::string after = read_file(dir / "ticks");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_file(dir / "ticks"), after) << "the loop went on after it went";
  // A process that only waits to be reaped has ended.
  EXPECT_NE(run_in(dir, "pgrep -g " + group + " -r DRSTt >/dev/null"), 0)
      << "a process of the loop is left";
}

// A command the loop started goes with it, in the middle of what it does:
// left running, it could still change the test's files after the test.
TEST(BackgroundTest, EndsTheCommandsItsLoopStarted) {
  TempDir dir;
  {
    const Background loop(dir, "sh -c 'echo >started; sleep 1; echo late >late'");
    ASSERT_TRUE(loop.started());
    for (int tick = 0; tick < 500 && !std::filesystem::exists(dir / "started"); ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "started")) << "the loop never ran";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(std::filesystem::exists(dir / "late")) << "a command of the loop outlived it";
}

TEST(NameSwapperTest, SwapsTheNamesAndLosesNeither) {
  TempDir dir;
  write_file(dir / "one", "1");
  write_file(dir / "other", "2");
  bool seen_swapped = false;
  {
    const NameSwapper swapper(dir / "one", dir / "other");
    ASSERT_TRUE(swapper.works());
    // Bounded by time, not by reads: on a loaded machine, or under an
    // emulator, the swapper may not run at all for the length of many.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen_swapped && std::chrono::steady_clock::now() < deadline) {
      seen_swapped = read_file(dir / "one") == "2";
      if (!seen_swapped) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  EXPECT_TRUE(seen_swapped);
  const std::string both = read_file(dir / "one") + read_file(dir / "other");
  EXPECT_TRUE(both == "12" || both == "21") << both;
}

TEST(DescriptorHolderTest, LendsTheFileAndSwitchesForGood) {
  TempDir dir;
  write_file(dir / "file", "file");
  write_file(dir / "other", "other");
  const DescriptorHolder holder(dir / "file", dir / "other", DescriptorHolder::Switching::once);
  ASSERT_GT(holder.pid(), 0);
  const std::string list = "/proc/" + std::to_string(holder.pid()) + "/fd/";
  bool lent = false;
  for (int tick = 0; tick < 1000 && !lent; ++tick) {
    // The holder fills 3 to 19 in rising order after its fork, so once 19 leads to the file the
    // ones below do too.
    lent = leads_to(list + "3", dir / "file") && leads_to(list + "19", dir / "file");
    if (!lent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(lent) << "the holder does not lend the file";
  ASSERT_TRUE(holder.switch_for_good());
  // switch_for_good() waits for 19, the last to be switched, so the rest need no further wait.
  for (int n = 3; n <= 19; ++n) {
    EXPECT_TRUE(leads_to(list + std::to_string(n), dir / "other")) << "descriptor " << n;
  }
}

}  // namespace
}  // namespace helper_processes
