// The streams against real operating-system faults: interrupted and short
// reads and writes on FIFOs, and descriptors on every open and close path.
#include "textfile/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "textfile/test_files.h"
#include "textfile/text_file.h"

namespace textfile {
namespace {

using test_files::repeat;
using test_files::TempDir;
using test_files::write_file;

std::atomic<int> alarms{0};

void count_alarm(int) { alarms.fetch_add(1, std::memory_order_relaxed); }

// Delivers SIGALRM every 200 microseconds to a handler installed without
// SA_RESTART, so that a blocked read or write is interrupted: it returns
// EINTR, or a short count once some bytes have moved. Threads that must not
// be interrupted call `keep_out()`.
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

  static void keep_out() {
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
  }

 private:
  struct sigaction old_action_ {};
};

// Reads a FIFO to its end in small, slow steps, so that its writer blocks.
std::string drain_slowly(const std::filesystem::path& fifo) {
  AlarmStorm::keep_out();
  const int fd = open(fifo.c_str(), O_RDONLY);
  std::string got;
  char chunk[4096];
  for (ssize_t count; (count = read(fd, chunk, sizeof chunk)) != 0;) {
    if (count < 0) break;
    got.append(chunk, static_cast<std::size_t>(count));
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  close(fd);
  return got;
}

// Writes `text` to a FIFO in small, slow steps, so that its reader blocks.
void feed_slowly(const std::filesystem::path& fifo, std::string_view text) {
  AlarmStorm::keep_out();
  const int fd = open(fifo.c_str(), O_WRONLY);
  // The reader's first read blocks for long enough to be interrupted.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t count =
        write(fd, text.data() + done, std::min<std::size_t>(1000, text.size() - done));
    if (count < 0) break;
    done += static_cast<std::size_t>(count);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  close(fd);
}

TEST(InterruptedIoTest, ShortAndInterruptedWritesAreRetried) {
  TempDir dir;
  const auto fifo = dir / "out.doc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string text = repeat("a line of the manual\n", 200000);

  std::string got;
  std::thread reader([&] { got = drain_slowly(fifo); });
  {
    AlarmStorm storm;
    alarms = 0;
    auto output = open_text_output(fifo.c_str());
    ASSERT_TRUE(output);
    // The OS really does cut writes short here: one plain write of more
    // than the pipe holds returns early.
    const std::string probe(1 << 20, 'p');
    const ssize_t probed = write(output->file.fd, probe.data(), probe.size());
    EXPECT_GT(probed, 0);
    EXPECT_LT(static_cast<std::size_t>(probed), probe.size());
    write_text(*output, text);
    EXPECT_EQ(close_text_file(*output), 0);
    EXPECT_GT(alarms.load(), 10);
    reader.join();
    ASSERT_GT(probed, 0);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(probed) + text.size() + 200000);
    EXPECT_EQ(got.substr(static_cast<std::size_t>(probed)),
              repeat("a line of the manual\r\n", 200000));
  }
}

TEST(InterruptedIoTest, InterruptedReadsAreRetried) {
  TempDir dir;
  const auto fifo = dir / "in.raw";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string text = repeat("line\r\n", 20000);

  std::thread writer([&] { feed_slowly(fifo, text); });
  AlarmStorm storm;
  alarms = 0;
  auto input = open_text_input(fifo.c_str());
  ASSERT_TRUE(input);
  std::size_t lines = 0;
  char piece[510];
  while (const auto line = read_line(*input, piece, sizeof piece)) {
    EXPECT_EQ(*line, "line\n");
    ++lines;
  }
  EXPECT_EQ(close_text_file(*input), 0);
  writer.join();
  EXPECT_EQ(lines, 20000u);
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
    char piece[16];
    EXPECT_FALSE(read_line(*failing_input, piece, sizeof piece));
    write_text(*failing_output, "lost\n");
    EXPECT_EQ(close_text_file(*failing_input), -1);
    EXPECT_EQ(close_text_file(*failing_output), -1);
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace textfile
