#include "testing/helper_processes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <utility>

#include "testing/run_kzfmanual.h"

namespace helper_processes {

namespace fs = std::filesystem;
using run_kzfmanual::run_in;
using test_files::TempDir;

Background::Background(const TempDir& dir, const std::string& loop) : dir_(dir) {
  const std::string group =
      "echo $$ >.loop.new && mv .loop.new .loop && while :; do " + loop + "; done";
  started_ = run_in(dir, "{ setsid sh -c " + run_kzfmanual::quoted(group) +
                             " >/dev/null 2>&1 </dev/null & }; "
                             "for i in $(seq 500); do [ -s .loop ] && exit 0; sleep 0.01; done; "
                             "exit 1") == 0;
}

Background::~Background() {
  run_in(dir_,
         "group=$(cat .loop) && kill -KILL -$group && "
         "for i in $(seq 500); do pgrep -g $group -r DRSTt >/dev/null || exit 0; sleep 0.01; "
         "done");
}

namespace {

// A shell test of whether the process $wait_for waits in an open of a FIFO
// for its other end.
constexpr const char* still_waits = "grep -q wait_for_partner /proc/$wait_for/wchan 2>/dev/null";

// `path` opened as a path only, at a descriptor of `at` or above.
int open_path_at(const fs::path& path, int at) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return -1;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, at);
  close(fd);
  return moved;
}

bool swap(const fs::path& one, const fs::path& other) {
  return renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

PipeWaiter::PipeWaiter(const TempDir& dir, std::string name, End end)
    : dir_(dir), name_(std::move(name)), end_(end) {
  std::string open = end == End::reader ? "<" : ">";
  open += run_kzfmanual::quoted(name_);
  // Its own process id, which the destructor ends it by, whatever else
  // became of it.
  started_ = run_in(dir, "{ sh -c " + run_kzfmanual::quoted("exec 3" + open) +
                             " </dev/null >/dev/null 2>&1 & echo $! >.waiter; }") == 0;
  // Up to 10 s to get there.
  for (int tick = 0; started_ && tick < 100 && !waiting(); ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  started_ = started_ && waiting();
}

// A waiter that has been woken has left its open: the other end is opened
// only for one that still waits, as that open would wait in turn.
PipeWaiter::~PipeWaiter() {
  const std::string name = run_kzfmanual::quoted(name_);
  const std::string other_end = end_ == End::reader ? ": >" + name : "cat " + name + " >/dev/null";
  run_in(dir_, "wait_for=$(cat .waiter); if " + std::string(still_waits) + "; then chmod u+rw " +
                   name + " && timeout 10 sh -c " + run_kzfmanual::quoted(other_end) +
                   "; fi; i=0 && while " + still_waits +
                   " && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done; "
                   "kill -KILL $wait_for 2>/dev/null; true");
}

bool PipeWaiter::waiting() const {
  return run_in(dir_, "wait_for=$(cat .waiter) && " + std::string(still_waits)) == 0;
}

NameSwapper::NameSwapper(const fs::path& one, const fs::path& other)
    : works_(swap(one, other)), thread_([=](const std::stop_token& stop) {
        while (!stop.stop_requested()) swap(one, other);
      }) {}

DescriptorHolder::DescriptorHolder(const fs::path& file, const fs::path& other, Switching switching)
    : other_(other) {
  // Above the descriptors it lends, which dup2 overwrites.
  constexpr int kept = 100;
  const int one = open_path_at(file, kept);
  const int two = other.empty() ? -1 : open_path_at(other, kept);
  // The word to switch waits, blocked, until the holder takes it.
  sigset_t word;
  sigemptyset(&word);
  sigaddset(&word, SIGUSR1);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &word, &before);
  pid_ = fork();
  if (pid_ == 0) {
    // Only calls that are safe after a fork from here on.
    for (;;) {
      for (int n = 3; n <= 19; ++n) dup2(one, n);
      if (two < 0) {
        pause();
      } else if (switching == Switching::once) {
        int taken = 0;
        sigwait(&word, &taken);
        for (int n = 3; n <= 19; ++n) dup2(two, n);
        for (;;) pause();
      } else {
        for (int n = 3; n <= 19; ++n) dup2(two, n);
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(one);
  if (two >= 0) close(two);
}

DescriptorHolder::~DescriptorHolder() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool DescriptorHolder::switch_for_good() const {
  kill(pid_, SIGUSR1);
  const std::string last = "/proc/" + std::to_string(pid_) + "/fd/19";
  struct stat wanted {};
  if (stat(other_.c_str(), &wanted) != 0) return false;
  for (int tick = 0; tick < 1000; ++tick) {
    struct stat lent {};
    if (stat(last.c_str(), &lent) == 0 && lent.st_dev == wanted.st_dev &&
        lent.st_ino == wanted.st_ino) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace helper_processes
