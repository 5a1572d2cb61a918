// Processes and threads that the end-to-end tests set going beside a run of
// the program, to change its files or to stand in for another process, each
// stopped by its own process id, or joined, when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <thread>

#include "testing/test_files.h"

namespace helper_processes {

// Runs a shell loop in the background of a test until the test ends.
class Background {
 public:
  // The loop runs in `dir`, in a process group of its own, whose number it
  // writes to .loop before it begins.
  Background(const test_files::TempDir& dir, const std::string& loop);
  // Every process of the group has ended before the directory is removed:
  // a command killed in the middle of its call still finishes the call,
  // and could make a file there after the removal. Those that wait only to
  // be reaped are done.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  [[nodiscard]] bool started() const { return started_; }

 private:
  const test_files::TempDir& dir_;
  bool started_;
};

// A process that waits in an open of the FIFO `name` in `dir`, as its
// reader or its writer, which returns only when something opens the other
// end. It is known to have reached that open, and to be still in it, by
// what the system says it waits for. At the end it is let go by an open of
// the other end here, so that nothing is left behind.
class PipeWaiter {
 public:
  enum class End : bool { reader, writer };
  PipeWaiter(const test_files::TempDir& dir, std::string name, End end);
  ~PipeWaiter();
  PipeWaiter(const PipeWaiter&) = delete;
  PipeWaiter& operator=(const PipeWaiter&) = delete;
  // Whether it reached its open, and waits in it.
  [[nodiscard]] bool started() const { return started_; }
  // Whether its open has returned. The open is left at once when the other
  // end is opened, so there is nothing to wait for.
  [[nodiscard]] bool woken() const { return !waiting(); }

 private:
  // Whether the process waits in its open for the FIFO's other end.
  [[nodiscard]] bool waiting() const;
  const test_files::TempDir& dir_;
  std::string name_;
  End end_;
  bool started_;
};

// Swaps two names again and again, atomically, on a thread of its own, until
// it goes.
class NameSwapper {
 public:
  NameSwapper(const std::filesystem::path& one, const std::filesystem::path& other);
  // Whether the file system swaps the two names at all.
  [[nodiscard]] bool works() const { return works_; }

 private:
  bool works_;
  std::jthread thread_;
};

// A process of the test's own that holds `file` open as a path only at every
// descriptor from 3 to 19, so that its list of descriptors in /proc can
// stand for another's. With `other` given, it switches them all between the
// two files as fast as it can, or, told to switch only once, to `other` for
// good when switch_for_good() says so. It goes with the object.
class DescriptorHolder {
 public:
  enum class Switching : bool { continually, once };
  explicit DescriptorHolder(const std::filesystem::path& file,
                            const std::filesystem::path& other = {},
                            Switching switching = Switching::continually);
  ~DescriptorHolder();
  DescriptorHolder(const DescriptorHolder&) = delete;
  DescriptorHolder& operator=(const DescriptorHolder&) = delete;
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Tells a holder that switches once to switch, and gives whether every
  // descriptor it lends leads to `other` within 10 s.
  [[nodiscard]] bool switch_for_good() const;

 private:
  std::filesystem::path other_;
  pid_t pid_ = -1;
};

}  // namespace helper_processes
