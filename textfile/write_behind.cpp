/*
 * Passes blocks to one background thread through a small ring, oldest first, which keeps the file
 * in hand-over order. Both sides change the ring and its flags under one mutex and wake each other
 * through one condition variable. The ring holds pointers into the caller's buffers, and a failed
 * write sets a flag that is never cleared.
 */
#include "textfile/write_behind.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "textfile/os_file.h"

namespace textfile {

struct WriteBehind {
  explicit WriteBehind(int descriptor) : fd(descriptor) {}

  struct Block {
    const char* data;
    std::size_t size;
  };

  const int fd;
  std::mutex mutex;
  std::condition_variable changed;  // a block was handed over or written
  // Guarded by `mutex`: the blocks handed over and not yet written, oldest
  // first from `first`, the one being written included.
  std::array<Block, max_blocks_in_flight> queue{};
  std::size_t first = 0;
  std::size_t count = 0;
  bool failed = false;
  bool stopping = false;
  std::thread thread;
};

namespace {

void write_blocks(WriteBehind& writer) {
  std::unique_lock lock(writer.mutex);
  for (;;) {
    writer.changed.wait(lock, [&] { return writer.count > 0 || writer.stopping; });
    // A stop counts only once the ring is empty, so queued blocks are still taken first.
    if (writer.count == 0) return;
    const WriteBehind::Block block = writer.queue[writer.first];
    // Unlocked during the write so that the caller can queue another block meanwhile. This one
    // stays in `count` until it is done, which keeps its slot from being reused.
    lock.unlock();
    const bool written = os_write_all(writer.fd, block.data, block.size);
    lock.lock();
    if (!written) writer.failed = true;
    writer.first = (writer.first + 1) % writer.queue.size();
    --writer.count;
    writer.changed.notify_all();
  }
}

void wait_until_count(WriteBehind& writer, std::unique_lock<std::mutex>& lock, std::size_t most) {
  writer.changed.wait(lock, [&] { return writer.count <= most; });
}

}  // namespace

void StopWriteBehind::operator()(WriteBehind* writer) const noexcept {
  {
    std::unique_lock lock(writer->mutex);
    wait_until_count(*writer, lock, 0);
    writer->stopping = true;
    writer->changed.notify_all();
  }
  // Joined after the lock is released, since the thread needs the mutex to see `stopping`.
  writer->thread.join();
  delete writer;
}

WriteBehindPtr start_write_behind(int fd) {
  // A plain unique_ptr until the thread runs: StopWriteBehind would try to join a thread that
  // never started.
  auto writer = std::make_unique<WriteBehind>(fd);
  try {
    writer->thread = std::thread(write_blocks, std::ref(*writer));
  } catch (const std::system_error&) {
    return nullptr;
  }
  return WriteBehindPtr(writer.release());
}

bool queue_write(WriteBehind& writer, const char* data, std::size_t size) {
  std::unique_lock lock(writer.mutex);
  wait_until_count(writer, lock, writer.queue.size() - 1);
  if (writer.failed) return false;
  // With `first` 1 and `count` 1, the block goes to slot (1 + 1) % 2 = 0.
  writer.queue[(writer.first + writer.count) % writer.queue.size()] = {data, size};
  ++writer.count;
  writer.changed.notify_all();
  return true;
}

bool wait_for_writes(WriteBehind& writer) {
  std::unique_lock lock(writer.mutex);
  wait_until_count(writer, lock, 0);
  return !writer.failed;
}

}  // namespace textfile
