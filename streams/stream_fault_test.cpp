// The streams against real operating-system faults: interrupted and short
// reads and writes on FIFOs, and descriptors on every open and close path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os_file.h"
#include "streams/text_file.h"
#include "testing/test_files.h"

namespace textfile {
namespace {

using test_files::repeat;
using test_files::TempDir;
using test_files::write_file;

std::atomic<int> alarms{0};

void count_alarm(int /*signal*/) { alarms.fetch_add(1, std::memory_order_relaxed); }

// Delivers SIGALRM every 200 microseconds to a handler installed without
// SA_RESTART, so that a blocked read or write is interrupted: it returns
// EINTR, or a short count once some bytes have moved.
class AlarmStorm {
 public:
  AlarmStorm() {
    struct sigaction action {};
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, &old_action_);
    const itimerval every{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~AlarmStorm() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_action_, nullptr);
  }
  AlarmStorm(const AlarmStorm&) = delete;
  AlarmStorm& operator=(const AlarmStorm&) = delete;

 private:
  struct sigaction old_action_ {};
};

// Keeps this thread out of the storm, and makes a write to a FIFO that lost
// its reader fail with EPIPE instead of raising SIGPIPE.
void keep_out_of_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGALRM);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Opening one end of a FIFO waits for the other. The other side waits a
// little first, so that the open under test blocks and is interrupted.
constexpr auto open_delay = std::chrono::milliseconds(5);

// Set by the helper thread once its open of the FIFO has returned.
std::atomic<bool> other_end_opened{false};

// Reads a FIFO to its end in small, slow steps, so that its writer blocks.
std::string drain_slowly(const std::filesystem::path& fifo) {
  keep_out_of_signals();
  std::this_thread::sleep_for(open_delay);
  const int fd = open(fifo.c_str(), O_RDONLY);
  other_end_opened = true;
  std::string got;
  char chunk[4096];
  for (ssize_t count; fd >= 0 && (count = read(fd, chunk, sizeof chunk)) > 0;) {
    got.append(chunk, static_cast<std::size_t>(count));
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  if (fd >= 0) close(fd);
  return got;
}

// Writes `text` to a FIFO in small, slow steps, so that its reader blocks.
void feed_slowly(const std::filesystem::path& fifo, std::string_view text) {
  keep_out_of_signals();
  std::this_thread::sleep_for(open_delay);
  const int fd = open(fifo.c_str(), O_WRONLY);
  other_end_opened = true;
  for (std::size_t done = 0; fd >= 0 && done < text.size();) {
    const ssize_t count =
        write(fd, text.data() + done, std::min<std::size_t>(1000, text.size() - done));
    if (count < 0) break;
    done += static_cast<std::size_t>(count);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  if (fd >= 0) close(fd);
}

// Lets a thread that still waits to open its end of `fifo` go on, whatever
// became of the open under test, so that it can be joined.
void release_other_end(const std::filesystem::path& fifo, int flags) {
  while (!other_end_opened) {
    const int fd = open(fifo.c_str(), flags | O_NONBLOCK);
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(InterruptedIoTest, InterruptedOpensAndShortWritesAreRetried) {
  TempDir dir;
  const auto fifo = dir / "out.doc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string text = repeat("a line of the manual\n", 200000);

  std::string got;
  other_end_opened = false;
  std::thread reader([&] { got = drain_slowly(fifo); });
  ssize_t probed = -1;
  int closed = -1;
  {
    AlarmStorm storm;
    alarms = 0;
    auto output = open_text_output(fifo.c_str());
    if (output) {
      // The OS really does cut writes short here: one plain write of more
      // than the pipe holds returns early.
      const std::string probe(1 << 20, 'p');
      probed = write(output->file.fd, probe.data(), probe.size());
      write_text(*output, text);
      closed = close_text_file(*output);
    }
  }
  release_other_end(fifo, O_WRONLY);
  reader.join();
  ASSERT_GT(probed, 0);
  EXPECT_LT(static_cast<std::size_t>(probed), std::size_t{1} << 20);
  EXPECT_EQ(closed, 0);
  EXPECT_GT(alarms.load(), 10);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(probed) + text.size() + 200000);
  EXPECT_EQ(got.substr(static_cast<std::size_t>(probed)),
            repeat("a line of the manual\r\n", 200000));
}

TEST(InterruptedIoTest, InterruptedOpensAndReadsAreRetried) {
  TempDir dir;
  const auto fifo = dir / "in.raw";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string text = repeat("line\r\n", 20000);

  other_end_opened = false;
  std::thread writer([&] { feed_slowly(fifo, text); });
  std::size_t lines = 0;
  std::size_t wrong = 0;
  int closed = -1;
  {
    AlarmStorm storm;
    alarms = 0;
    auto input = open_text_input(fifo.c_str());
    if (input) {
      std::string got;
      for (InputText piece = peek_text(*input); !piece.text.empty(); piece = peek_text(*input)) {
        got += piece.text;
        consume_text(*input, piece.text.size());
      }
      // Text still in disk form keeps its CRs; elsewhere they are dropped.
      std::erase(got, '\r');
      lines = static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n'));
      wrong = got == repeat("line\n", 20000) ? 0 : 1;
      closed = close_text_file(*input);
    }
  }
  release_other_end(fifo, O_RDONLY);
  writer.join();
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(lines, 20000U);
  EXPECT_EQ(wrong, 0U);
  EXPECT_GT(alarms.load(), 10);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(DescriptorTest, EveryPathClosesWhatItOpens) {
  if (!std::filesystem::is_directory("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
  TempDir dir;
  write_file(dir / "in.raw", "text\r\n");
  write_file(dir / "read-only.doc", "keep\r\n");
  std::filesystem::permissions(dir / "read-only.doc", std::filesystem::perms::owner_read);
  std::filesystem::create_directory(dir / "directory");
  std::filesystem::create_symlink("/dev/full", dir / "full.doc");
  const std::size_t before = open_descriptors();

  EXPECT_FALSE(open_text_input((dir / "missing.raw").c_str()));
  EXPECT_FALSE(open_text_output((dir / "read-only.doc").c_str()));
  EXPECT_FALSE(open_text_output((dir / "directory").c_str()));
  {
    auto input = open_text_input((dir / "in.raw").c_str());
    auto output = open_text_output((dir / "out.doc").c_str());
    ASSERT_TRUE(input && output);
    EXPECT_EQ(open_descriptors(), before + 2);
    EXPECT_EQ(close_text_file(*input), 0);
    EXPECT_EQ(close_text_file(*output), 0);
  }
  {
    // Streams dropped without an explicit close are closed all the same.
    auto input = open_text_input((dir / "in.raw").c_str());
    auto output = open_text_output((dir / "out.doc").c_str());
    ASSERT_TRUE(input && output);
    auto moved = std::move(input);
    EXPECT_EQ(open_descriptors(), before + 2);
  }
  {
    auto failing_input = open_text_input((dir / "directory").c_str());
    auto failing_output = open_text_output((dir / "full.doc").c_str());
    ASSERT_TRUE(failing_input && failing_output);
    EXPECT_TRUE(peek_text(*failing_input).text.empty());
    write_text(*failing_output, "lost\n");
    EXPECT_EQ(close_text_file(*failing_input), -1);
    EXPECT_EQ(close_text_file(*failing_output), -1);
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace textfile
