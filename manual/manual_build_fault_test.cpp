// End-to-end tests of faults around the program: endless input, too little
// memory, a /proc or descriptors that lead elsewhere, a final close or a read
// that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "streams/text_file.h"
#include "testing/helper_processes.h"
#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace {

namespace fs = std::filesystem;
using helper_processes::DescriptorHolder;
using helper_processes::NameSwapper;
using helper_processes::PipeWaiter;
using run_kzfmanual::built_binary;
using run_kzfmanual::in_mount_namespace;
using run_kzfmanual::Need;
using run_kzfmanual::program_under_test;
using run_kzfmanual::run_in;
using run_kzfmanual::run_kzfmanual;
using run_kzfmanual::run_while_held_unshared;
using run_kzfmanual::run_with_failing_close;
using run_kzfmanual::run_with_faults;
using run_kzfmanual::with_own_fd_list;
using test_files::read_file;
using test_files::repeat;
using test_files::TempDir;
using test_files::write_file;
using test_pages::long_raw_text;
using test_pages::model_manual;
using test_pages::page;

const std::string first_long = long_raw_text();
const std::string a = "A\r\n";
const std::string b = "B\r\n";
const std::string ab_manual = page(1, {"A"}) + page(2, {"B"});

// The first input never ends, and the second is a FIFO with no writer, which
// would hang the run if it were opened.
TEST(RunTest, EndlessInputStopsOnceTheOutputFails) {
  KZF_NEEDS(Need::special_files, Need::fifos);
  TempDir dir;
  ASSERT_EQ(run_in(dir, "ln -s /dev/zero kzfdoc.raw && mkfifo kzfman.raw"), 0);

  fs::create_symlink("/dev/full", dir / "kzf.doc");
  EXPECT_EQ(run_kzfmanual(dir), 255);

  // /dev/zero is one line that never ends, all NULs.
  fs::remove(dir / "kzf.doc");
  EXPECT_EQ(run_kzfmanual(dir, "ulimit -f 100 &&"), 255);
  const std::string header = page(1, {}).substr(0, page(1, {}).find("\r\n\r\n\r\n", 4) + 6);
  EXPECT_TRUE(read_file(dir / "kzf.doc") ==
              header + std::string(std::size_t{100} * 512 - header.size(), '\0'));
}

// Under an address-space limit just above what the loader needs, memory runs
// out somewhere in the program. Wherever that is, the run must end with 255
// and print nothing, never abort.
TEST(RunTest, OutOfMemoryIsAFailureNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs far more address space";
#endif
  KZF_NEEDS(Need::built_binary);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  const auto run_limited = [&](long kib) {
    std::error_code ignored;
    fs::remove(dir / "kzf.doc", ignored);
    return run_in(dir, "ulimit -v " + std::to_string(kib) + " && exec " + built_binary() +
                           " >.stdout 2>.stderr </dev/null");
  };

  // The smallest limit, to 1 KiB, under which the run succeeds.
  long fails = 1024;
  long works = 1 << 20;
  ASSERT_EQ(run_limited(works), 0);
  while (works - fails > 1) {
    const long middle = (works + fails) / 2;
    (run_limited(middle) == 0 ? works : fails) = middle;
  }

  int failed_runs = 0;
  for (long kib = works - 2048; kib <= works; kib += 8) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    const int status = run_limited(kib);
    const std::string printed = read_file(dir / ".stdout") + read_file(dir / ".stderr");
    // The dynamic loader's own status: it could not map or link the
    // program, which never started. The program itself never gives 127.
    if (status == 127) continue;
    EXPECT_TRUE(status == 0 || status == 255) << status << ": " << printed;
    EXPECT_EQ(printed, "");
    if (status == 255) {
      ++failed_runs;
      EXPECT_TRUE(!fs::exists(dir / "kzf.doc") || read_file(dir / "kzf.doc").empty());
    } else if (status == 0) {
      EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
    }
  }
  EXPECT_GT(failed_runs, 0) << "no limit made the program itself run out of memory";
}

// In a mount namespace any file system can stand in /proc. Links planted
// where the program's descriptors are listed must not lead the manual
// elsewhere.
TEST(RunTest, ProcThatLeadsElsewhereIsNotTrusted) {
  KZF_NEEDS(Need::mount_namespace);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  const std::string run =
      "timeout 60 " + with_own_fd_list((dir / "decoy").string(), built_binary());

  // A file that a stray write would change.
  write_file(dir / "kzf.doc", repeat("old manual\r\n", 100));
  write_file(dir / "decoy", "decoy");
  EXPECT_EQ(run_in(dir, run), 0);
  EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
  EXPECT_EQ(read_file(dir / "decoy"), "decoy");

  // A FIFO whose writer waits: any open of it for reading, even one that
  // reads nothing, would let the writer on.
  write_file(dir / "kzf.doc", repeat("old manual\r\n", 100));
  fs::remove(dir / "decoy");
  ASSERT_EQ(run_in(dir, "mkfifo decoy"), 0);
  const PipeWaiter writer(dir, "decoy", PipeWaiter::End::writer);
  ASSERT_TRUE(writer.started());
  EXPECT_EQ(run_in(dir, run), 0);
  EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
  EXPECT_FALSE(writer.woken()) << "the decoy was opened";
}

// A /proc whose descriptor entries another process keeps switching between
// kzf.doc and the first input, so that a look-up and the open after it can
// see different files. Whatever the program makes of such entries, it must
// empty and write kzf.doc only.
TEST(RunTest, ProcThatChangesUnderfootNeverEmptiesAnInput) {
  KZF_NEEDS(Need::mount_namespace);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", first_long);
  write_file(dir / "kzfman.raw", b);
  write_file(dir / "first", first_long);
  const std::string expected = model_manual(first_long, b);
  write_file(dir / "expected", expected);
  // Each run's descriptor entries are links through `now`, a link that
  // another process keeps switching between a directory whose entries all
  // name kzf.doc and one whose entries all name kzfdoc.raw. Only the
  // directory of the program's own descriptors is replaced, as the rest of
  // /proc may be needed to start it. Where strace is at hand, every open of
  // a descriptor entry is held up for 10 ms, so that most runs see the
  // switch between a look-up and the open after it; but not under the leak
  // checker, which will not run under a tracer.
#if defined(__SANITIZE_ADDRESS__)
  const std::string hold = "no";
#else
  const std::string hold = "yes";
#endif
  const std::string race = "hold=" + hold + " program=" + built_binary() +
                           " fd_list=" + run_kzfmanual::quoted(KZFMANUAL_OWN_FD_LIST) + R"(
    fds="3 4 5 6 7 8 9"
    held=""
    if [ $hold = yes ] && command -v strace >/dev/null; then
      held="strace -qq -o /dev/null -e trace=openat -e inject=openat:delay_enter=10000"
      for n in $fds; do held="$held -P /proc/self/fd/$n"; done
    fi
    links=$PWD/.links
    mkdir "$links" "$links/doc" "$links/raw"
    for n in $fds; do
      ln -s "$PWD/kzf.doc" "$links/doc/$n" && ln -s "$PWD/kzfdoc.raw" "$links/raw/$n"
    done
    ln -s doc "$links/now"
    ( while :; do ln -sfn raw "$links/next" && mv -T "$links/next" "$links/now"
                  ln -sfn doc "$links/next" && mv -T "$links/next" "$links/now"; done ) &
    flipper=$!
    run=0
    while [ $run -lt 200 ]; do
      run=$((run + 1))
      printf 'old manual\r\n' >kzf.doc
      $held sh "$fd_list" "$links/now/" "$program" </dev/null >/dev/null 2>&1
      status=$?
      cmp -s kzfdoc.raw first || echo "run $run: kzfdoc.raw changed, status $status"
      cmp -s kzf.doc expected || echo "run $run: kzf.doc wrong, status $status"
      [ $status = 0 ] || echo "run $run: status $status"
      cp first kzfdoc.raw
    done >.faults
    kill $flipper
  )";
  ASSERT_EQ(run_in(dir, in_mount_namespace(race)), 0);
  EXPECT_EQ(read_file(dir / ".faults"), "");
}

// The shell command that runs the program with `holder`'s list of
// descriptors bind-mounted over its own: a /proc/self/fd that is procfs's,
// but not this process's. exec keeps the shell's process id, so the list
// replaced is the program's, and the process id it leaves in .program the
// program's too.
std::string run_with_descriptors_of(const DescriptorHolder& holder) {
  const std::string run = "mount --bind /proc/" + std::to_string(holder.pid()) +
                          "/fd /proc/$$/fd || exit 3\necho $$ >.program && exec " + built_binary() +
                          " </dev/null >/dev/null 2>&1";
  return "timeout 60 " + in_mount_namespace(run);
}

// Another process's list of descriptors where the program's should be: each
// entry leads to a decoy that the program must neither write nor wait on.
// The list is not the program's, so kzf.doc is opened by its name as where
// there is no /proc.
TEST(RunTest, AnotherProcessesDescriptorsAreNotTrusted) {
  KZF_NEEDS(Need::mount_namespace);
  TempDir dir;
  const struct {
    const char* name;
    const char* decoy;  // makes `decoy`
  } cases[] = {
      {"a writable file", "printf decoy >decoy"},
      // Opening it to write would wait for a reader that never comes.
      {"a read-only FIFO", "mkfifo -m 444 decoy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "kzfdoc.raw", a);
    write_file(dir / "kzfman.raw", b);
    write_file(dir / "kzf.doc", "old manual\r\n");
    ASSERT_EQ(run_in(dir, std::string("rm -f decoy && ") + c.decoy), 0);
    const DescriptorHolder holder(dir / "decoy");
    ASSERT_GT(holder.pid(), 0);
    const int status = run_in(dir, run_with_descriptors_of(holder));
    if (status == 3) GTEST_SKIP() << "cannot bind-mount over /proc here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
    if (fs::is_regular_file(dir / "decoy")) {
      EXPECT_EQ(read_file(dir / "decoy"), "decoy");
    }
  }
}

// The other process's entries keep switching between kzf.doc itself and a
// decoy, so that an entry found to lead to kzf.doc can lead to the decoy by
// the time it is opened. What the open reaches must be checked again.
TEST(RunTest, DescriptorEntryThatChangesBeforeItsOpenIsCaught) {
  KZF_NEEDS(Need::opens_through_proc, Need::mount_namespace);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  write_file(dir / "kzf.doc", "old manual\r\n");
  write_file(dir / "decoy", "decoy");
  const DescriptorHolder holder(dir / "kzf.doc", dir / "decoy");
  ASSERT_GT(holder.pid(), 0);
  // Until the switch has been met between the look and the open several
  // times, which only the check after the open can tell.
  int caught = 0;
  for (int run = 1; run <= 400 && caught < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    write_file(dir / "kzf.doc", "old manual\r\n");
    const int status = run_in(dir, run_with_descriptors_of(holder));
    if (status == 3) GTEST_SKIP() << "cannot bind-mount over /proc here";
    ASSERT_TRUE(status == 0 || status == 255) << status;
    ASSERT_EQ(read_file(dir / "decoy"), "decoy") << "the decoy was written";
    if (status == 255) {
      ++caught;
      EXPECT_EQ(read_file(dir / "kzf.doc"), "old manual\r\n");
    } else {
      EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
    }
  }
  EXPECT_GT(caught, 0) << "the switch was never met between the look and the open";
}

// Whether the process `pid` is in a sleep of its own (nanosleep), as the
// system says.
bool sleeping(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  syscall >> number;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

// The state letter of the process `pid`, as the system says.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  return after_name == std::string::npos || after_name + 2 >= line.size() ? '?'
                                                                          : line[after_name + 2];
}

// kzf.doc is a FIFO with no reader yet, so the program waits for one and
// tries again at an interval, through the entry in /proc that led to it.
// While the program sleeps between two tries, that entry comes to lead to
// another FIFO, one whose reader waits: the entry is looked at again before
// the next try, and as it no longer leads to the file checked, kzf.doc is
// refused without that FIFO being opened. The program is stopped while the
// entry changes, so that the change falls in its sleep.
TEST(RunTest, DescriptorEntryThatChangesDuringTheWaitForAReaderIsCaught) {
  KZF_NEEDS(Need::opens_through_proc, Need::mount_namespace);
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  ASSERT_EQ(run_in(dir, "mkfifo kzf.doc decoy"), 0);
  const PipeWaiter reader(dir, "decoy", PipeWaiter::End::reader);
  ASSERT_TRUE(reader.started());
  const DescriptorHolder holder(dir / "kzf.doc", dir / "decoy", DescriptorHolder::Switching::once);
  ASSERT_GT(holder.pid(), 0);
  int status = -1;
  std::thread run([&] { status = run_in(dir, run_with_descriptors_of(holder)); });
  // Up to 10 s for the program to be stopped in its sleep.
  pid_t program = -1;
  bool stopped = false;
  for (int tick = 0; tick < 1000 && !stopped; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (program < 0 && fs::exists(dir / ".program")) {
      program = static_cast<pid_t>(std::stol("0" + read_file(dir / ".program")));
    }
    if (program <= 0 || !sleeping(program)) continue;
    kill(program, SIGSTOP);
    while (state_of(program) != 'T' && state_of(program) != '?') {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopped = sleeping(program);
    if (!stopped) kill(program, SIGCONT);
  }
  const bool switched = stopped && holder.switch_for_good();
  if (program > 0) kill(program, SIGCONT);
  run.join();
  if (status == 3) GTEST_SKIP() << "cannot bind-mount over /proc here";
  ASSERT_TRUE(stopped) << "the program was never met in its wait; its status is " << status;
  ASSERT_TRUE(switched) << "the holder did not switch";
  EXPECT_EQ(status, 255);
  EXPECT_FALSE(reader.woken()) << "the other FIFO was opened";
}

// Without procfs's list of descriptors, kzf.doc trades places with a
// read-only FIFO that nobody reads, or with another name of an input, while
// the program runs. The name is checked before it is opened, but may lead to
// the other file by the open: the run must never wait on the FIFO, nor empty
// the input.
TEST(RunTest, OutputSwappedWithAPipeOrAnInputNeverHangsNorWritesAnInputWithoutProc) {
  const struct {
    const char* name;
    const char* make;  // makes "partner", which kzf.doc trades places with
  } partners[] = {
      {"a read-only FIFO", "mkfifo -m 444 partner"},
      {"a hard link of the first input", "ln kzfdoc.raw partner"},
  };
  for (const auto& partner : partners) {
    SCOPED_TRACE(partner.name);
    KZF_NEEDS(Need::mount_namespace);
    TempDir dir;
    write_file(dir / "kzfdoc.raw", a);
    write_file(dir / "kzfman.raw", b);
    write_file(dir / "kzf.doc", "old manual\r\n");
    ASSERT_EQ(run_in(dir, partner.make), 0);
    const NameSwapper swapper(dir / "kzf.doc", dir / "partner");
    if (!swapper.works()) GTEST_SKIP() << "this file system cannot swap two names";
    // The list of the program's descriptors is empty.
    const std::string run =
        "timeout 10 " + with_own_fd_list("", built_binary() + " </dev/null >/dev/null 2>&1");
    for (int run_number = 1; run_number <= 150; ++run_number) {
      SCOPED_TRACE("run " + std::to_string(run_number));
      const int status = run_in(dir, run);
      if (status == 3) GTEST_SKIP() << "cannot mount over /proc here";
      ASSERT_TRUE(status == 0 || status == 255) << status << (status == 124 ? ": it hung" : "");
      ASSERT_EQ(read_file(dir / "kzfdoc.raw"), a);
    }
    EXPECT_EQ(read_file(dir / "kzfman.raw"), b);
  }
}

// Why the program under test offers neither of the ways the tests have to
// make its calls fail: strace on the built binary, and the Windows build's
// test programs under Wine; empty when it offers one.
std::string why_no_faults() {
  const run_kzfmanual::ProgramUnderTest& program = program_under_test();
  if (program.offers(Need::fault_injection) || program.offers(Need::windows_helpers)) {
    return "";
  }
  return program.why_not({Need::fault_injection}) + "; nor " +
         program.why_not({Need::windows_helpers});
}

// The final close of kzf.doc is the last word on whether it holds the
// manual: when it fails, so does the run, however well every write went. The
// built binary's close fails under strace; under Wine no close fails, so
// the Windows build's copy whose close of kzf.doc fails once it has closed it
// runs instead.
TEST(RunTest, FailedFinalCloseFailsTheRun) {
  if (const std::string why = why_no_faults(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  const std::string output = run_kzfmanual::quoted((dir / "kzf.doc").string());
  const int status =
      program_under_test().offers(Need::fault_injection)
          ? run_with_faults(dir, "-e trace=close -e inject=close:error=EIO -P " + output)
          : run_with_failing_close(dir);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(read_file(dir / "kzf.doc"), ab_manual);
}

// An input that the look-up finds, but whose open or first read fails, fails
// the run before kzf.doc is touched: the old manual stays whole. The built
// binary's calls fail under strace, as a file system in user space may
// answer them. The Windows build's open fails under Wine where another
// Windows process holds the input and lets no one else read it, which the
// look-up passes, as it reads attributes only.
TEST(RunTest, InputThatFailsAtItsOpenOrFirstReadLeavesAnOldManualAlone) {
  if (const std::string why = why_no_faults(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* name;
    const char* input;
    // strace's options, for calls on that input; or what the holder lets
    // others do with it (run_while_held_unshared).
    const char* fault;
    Need needs;
  } cases[] = {
      {"the first input's open", "kzfdoc.raw", "-e trace=openat -e inject=openat:error=EACCES",
       Need::fault_injection},
      {"the first input's first read", "kzfdoc.raw", "-e trace=read -e inject=read:error=EIO",
       Need::fault_injection},
      {"the second input's open", "kzfman.raw", "-e trace=openat -e inject=openat:error=EACCES",
       Need::fault_injection},
      {"the second input's first read", "kzfman.raw", "-e trace=read -e inject=read:error=EIO",
       Need::fault_injection},
      {"the first input held by another process, shared with no one", "kzfdoc.raw", "nothing",
       Need::windows_helpers},
      {"the second input held by another process, shared for writes and deletes", "kzfman.raw",
       "write-delete", Need::windows_helpers},
  };
  const std::string old = page(1, {"the old manual"});
  for (const auto& c : cases) {
    if (!program_under_test().offers(c.needs)) continue;
    SCOPED_TRACE(c.name);
    const bool held = c.needs == Need::windows_helpers;
    // The run in `dir` with the row's fault on `input`.
    const auto run_failing = [&](const TempDir& dir, const char* input) {
      if (held) return run_while_held_unshared(dir, input, c.fault);
      // The program opens its inputs by the names it was given, which
      // strace matches as they stand, and reads them by their descriptors,
      // which strace matches by the absolute path.
      return run_with_faults(dir, std::string(c.fault) + " -P " + input + " -P " +
                                      run_kzfmanual::quoted((dir / input).string()));
    };
    TempDir dir;
    write_file(dir / "kzf.doc", old);
    write_file(dir / "kzfdoc.raw", a);
    write_file(dir / "kzfman.raw", b);
    EXPECT_EQ(run_failing(dir, c.input), 255);
    EXPECT_EQ(read_file(dir / "kzf.doc"), old);
    EXPECT_EQ(read_file(dir / "kzfdoc.raw"), a);
    EXPECT_EQ(read_file(dir / "kzfman.raw"), b);
    // Without an old manual, none is made.
    TempDir bare;
    write_file(bare / "kzfdoc.raw", a);
    write_file(bare / "kzfman.raw", b);
    EXPECT_EQ(run_failing(bare, c.input), 255);
    EXPECT_FALSE(fs::exists(bare / "kzf.doc")) << "a kzf.doc was made";
    if (held) {
      // The same hold on a file that is no input lets the run make the
      // manual: the hold of the input alone failed it.
      write_file(bare / "other.raw", "held\r\n");
      EXPECT_EQ(run_failing(bare, "other.raw"), 0);
      EXPECT_EQ(read_file(bare / "kzf.doc"), ab_manual);
    }
  }
}

// Another process changes where an input's name leads while one of the
// program's opens is held up, for 2 s, a second after the program starts. An input whose open
// reaches another file than its look-up found is not read: the run fails before kzf.doc is touched.
// An input opened as kzf.doc's own file, through a link that is gone again
// by the time kzf.doc is checked, is still told by its descriptor: kzf.doc
// is refused before it is emptied.
TEST(RunTest, InputSwappedDuringAHeldUpOpenLeavesAnOldManualAlone) {
  KZF_NEEDS(Need::fault_injection);
  const std::string old = page(1, {"the old manual"});
  const struct {
    const char* name;
    const char* before;  // shell commands, each closed by &&
    const char* held;    // the name whose first open is held up
    const char* meanwhile;
  } cases[] = {
      {"the first input replaced by another file", "", "kzfdoc.raw", "mv other.raw kzfdoc.raw"},
      {"the first input a link to kzf.doc until kzf.doc is opened",
       "mv kzfdoc.raw real.raw && ln -s kzf.doc kzfdoc.raw &&", "kzf.doc",
       "mv real.raw kzfdoc.raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "kzf.doc", old);
    write_file(dir / "kzfdoc.raw", a);
    write_file(dir / "kzfman.raw", b);
    write_file(dir / "other.raw", "another file\r\n");
    ASSERT_EQ(run_in(dir, std::string(c.before) + " :"), 0);
    const std::string hold =
        std::string("-e trace=openat -e inject=openat:delay_enter=2000000:when=1 -P ") + c.held;
    EXPECT_EQ(run_with_faults(dir, hold, std::string("{ sleep 1; ") + c.meanwhile + "; } &"), 255);
    EXPECT_EQ(read_file(dir / "kzf.doc"), old);
    EXPECT_EQ(read_file(dir / "kzfman.raw"), b);
  }
}

// kzf.doc, on another file system than the inputs, holds the bytes of the
// second input, as a view of it would, and is refused by them. Where the
// program opens files by name only, it reads kzf.doc for that compare
// through a second open of its name, held up here for 2 s while another
// process puts an unrelated file in the name's place: the file it reads
// is not the one it would empty, so kzf.doc is refused all the same.
TEST(RunTest, KzfDocSwappedDuringTheCompareIsStillRefused) {
  KZF_NEEDS(Need::fault_injection, Need::mount_namespace);
  if (!run_kzfmanual::program_under_test().opens_by_name_only) {
    GTEST_SKIP() << "needs a build that opens kzf.doc by name only: this one reads it through "
                    "its descriptor";
  }
  TempDir dir;
  write_file(dir / "kzfdoc.raw", a);
  write_file(dir / "kzfman.raw", b);
  // The third open of kzf.doc is the compare's: the first, which would make
  // it, and the second, which opens it to write, come before it.
  const std::string run =
      "mkdir T && mount -t tmpfs none T || exit 3\n"
      "cd T && ln -s ../kzfdoc.raw ../kzfman.raw . && cp ../kzfman.raw kzf.doc && "
      "printf 'another file\\r\\n' >other || exit 4\n"
      "{ sleep 1; mv kzf.doc kept && mv other kzf.doc; } &\n"
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 timeout 60 "
      "strace -f -qq -o /dev/null -e trace=openat "
      "-e inject=openat:delay_enter=2000000:when=3 -P kzf.doc " +
      built_binary() +
      " </dev/null >/dev/null 2>&1\n"
      "echo $? >../status; wait; cp kept ../kept && cp kzf.doc ../now";
  const int status = run_in(dir, "timeout 120 " + in_mount_namespace(run));
  if (status == 3) GTEST_SKIP() << "cannot mount a file system here";
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_file(dir / "status"), "255\n");
  EXPECT_EQ(read_file(dir / "kept"), b) << "kzf.doc, the second input's bytes, was written";
  EXPECT_EQ(read_file(dir / "now"), "another file\r\n");
}

// A read that fails in the middle of the first input ends it there: the line
// being copied is ended, the page is finished with empty slots and its
// footer, the second input is still done, and the run fails.
TEST(RunTest, ReadErrorInTheMiddleOfAnInputEndsItOnAWholePage) {
  KZF_NEEDS(Need::fault_injection);
  TempDir dir;
  const std::string first = long_raw_text().substr(0, 100'000);
  write_file(dir / "kzfdoc.raw", first);
  write_file(dir / "kzfman.raw", b);
  const std::string input = run_kzfmanual::quoted((dir / "kzfdoc.raw").string());
  EXPECT_EQ(run_with_faults(dir, "-e trace=read -e inject=read:error=EIO:when=2 -P " + input), 255);
  const std::string doc = read_file(dir / "kzf.doc");
  const std::string read = first.substr(0, textfile::default_input_block_size);
  ASSERT_LT(read.size(), first.size());
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = doc.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines % test_pages::page_lines, 0U) << "kzf.doc is not whole pages";
  EXPECT_TRUE(doc == model_manual(read, b)) << "kzf.doc is not the manual of what was read";
  EXPECT_EQ(read_file(dir / "kzfdoc.raw"), first);
}

}  // namespace
