/*
 * Runs the writer against real descriptors and compares what the file holds with what was handed
 * over. The tests cover buffer reuse, stopping with blocks in flight, a device that refuses
 * writes, and a writer given nothing. In each, the file is declared before the writer, so the
 * writer's thread has ended by the time the descriptor is closed.
 */
#include "textfile/write_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "textfile/os_file.h"
#include "textfile/test_files.h"

namespace textfile {
namespace {

using test_files::read_file;
using test_files::TempDir;

// Owns a descriptor opened for writing, closed at the end of the test.
struct OpenFile {
  explicit OpenFile(const std::filesystem::path& path) : fd(os_open_write(path.c_str())) {}
  ~OpenFile() {
    if (fd >= 0) os_close(fd);
  }
  // Not copied, as two owners would close the same descriptor twice.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  const int fd;
};

// The number at the front and the letter after it tell blocks apart, so a swapped or overwritten
// block shows in the comparison: 27 gives "27:" and then a run of 'b'.
std::string block_text(int number, std::size_t size) {
  std::string text = std::to_string(number) + ':';
  text.resize(size, static_cast<char>('a' + number % 26));
  return text;
}

TEST(WriteBehindTest, BlocksReachTheFileInOrderWhileTheirBuffersAreReused) {
  TempDir dir;
  OpenFile file(dir / "out.doc");
  ASSERT_GE(file.fd, 0);
  WriteBehindPtr writer = start_write_behind(file.fd);
  ASSERT_TRUE(writer);
  // As many buffers as the writer may hold plus the one being filled: each
  // is filled again as soon as the promise allows, so a writer that read a
  // buffer after giving it back would put the wrong text in the file.
  std::array<std::string, max_blocks_in_flight + 1> buffers;
  std::string expected;
  for (int number = 0; number < 400; ++number) {
    // With three buffers, block 3 refills the one of block 0. By then the calls for blocks 1 and 2
    // have returned, and the second of them waited until at most one block was in flight, so block
    // 0 is written.
    std::string& buffer = buffers[number % buffers.size()];
    // Sizes grow by a byte each round, so a block written with another's size shifts all that
    // follows.
    buffer = block_text(number, 4096 + number);
    expected += buffer;
    ASSERT_TRUE(queue_write(*writer, buffer.data(), buffer.size()));
  }
  EXPECT_TRUE(wait_for_writes(*writer));
  const std::string written = read_file(dir / "out.doc");
  ASSERT_EQ(written.size(), expected.size());
  const auto difference = std::mismatch(written.begin(), written.end(), expected.begin());
  EXPECT_EQ(difference.first, written.end())
      << "first difference at byte " << difference.first - written.begin();
}

TEST(WriteBehindTest, StoppingWritesWhatIsStillInFlight) {
  TempDir dir;
  OpenFile file(dir / "out.doc");
  ASSERT_GE(file.fd, 0);
  const std::string first = block_text(1, 1 << 20);
  const std::string second = block_text(2, 1 << 20);
  {
    // The inner scope destroys the writer without calling `wait_for_writes`, so its deleter alone
    // must see both blocks into the file before it is read.
    WriteBehindPtr writer = start_write_behind(file.fd);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(queue_write(*writer, first.data(), first.size()));
    ASSERT_TRUE(queue_write(*writer, second.data(), second.size()));
  }
  EXPECT_EQ(read_file(dir / "out.doc"), first + second);
}

TEST(WriteBehindTest, AfterAFailedWriteNothingMoreIsTaken) {
  TempDir dir;
  // Every write to /dev/full fails for lack of space, though opening it succeeds.
  std::filesystem::create_symlink("/dev/full", dir / "out.doc");
  OpenFile file(dir / "out.doc");
  ASSERT_GE(file.fd, 0);
  WriteBehindPtr writer = start_write_behind(file.fd);
  ASSERT_TRUE(writer);
  const std::string text = "text\r\n";
  // Accepted, because no write has failed yet; the failure shows only in the wait below.
  EXPECT_TRUE(queue_write(*writer, text.data(), text.size()));
  EXPECT_FALSE(wait_for_writes(*writer));
  EXPECT_FALSE(queue_write(*writer, text.data(), text.size()));
  // Asking again still gives false: the first wait does not use up the failure.
  EXPECT_FALSE(wait_for_writes(*writer));
}

TEST(WriteBehindTest, WaitingWithNothingHandedOverSucceeds) {
  TempDir dir;
  OpenFile file(dir / "out.doc");
  ASSERT_GE(file.fd, 0);
  WriteBehindPtr writer = start_write_behind(file.fd);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(wait_for_writes(*writer));
  // Ends a thread that has been idle since its start, and must not hang.
  writer.reset();
  EXPECT_EQ(read_file(dir / "out.doc"), "");
}

}  // namespace
}  // namespace textfile
