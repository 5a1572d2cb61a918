// Writes a file's blocks on a thread of its own, so that a stream can fill
// its next block while earlier ones are still being written. Blocks reach
// the file in the order given.
#pragma once

#include <cstddef>
#include <memory>

namespace textfile {

struct WriteBehind;

// Blocks handed over and not yet written, at most. While one is written the
// next one waits its turn, so the writer goes on without waiting for its
// caller to wake up and hand over more.
inline constexpr std::size_t max_blocks_in_flight = 2;

// Waits for the blocks in flight, then ends the thread.
struct StopWriteBehind {
  void operator()(WriteBehind* writer) const noexcept;
};

using WriteBehindPtr = std::unique_ptr<WriteBehind, StopWriteBehind>;

// Starts a writer for the open descriptor `fd`. Gives null when no thread
// can be started; the caller then writes for itself.
WriteBehindPtr start_write_behind(int fd);

// Waits until fewer than `max_blocks_in_flight` blocks are in flight, then
// hands over `data`, which must stay untouched until it is written: until
// `max_blocks_in_flight` more calls have returned, or `wait_for_writes` has.
// Gives false, and hands over nothing, once a write has failed: after a
// failure nothing more reaches the file, so it keeps exactly what was
// written before it.
bool queue_write(WriteBehind& writer, const char* data, std::size_t size);

// Waits until every block handed over is written. Gives false if any write
// failed.
bool wait_for_writes(WriteBehind& writer);

}  // namespace textfile
