// Runs the real kzfmanual binary in a temporary directory, for the
// end-to-end tests.
#pragma once

#include <string>

#include "testing/program_under_test.h"
#include "testing/test_files.h"

namespace run_kzfmanual {

// `text` quoted for the shell.
std::string quoted(const std::string& text);

// The shell command that starts a Windows program under Wine.
std::string wine_command();

// The shell command that runs a DOS program the way the DOS build under
// test is run: in DOSBox, or on a real DOS kernel in QEMU. Each run puts its
// directory on a FAT disk image and copies the files back afterwards;
// KZFMANUAL_DOS_DISK in the environment of a run picks a diskette instead
// of a hard disk.
std::string dos_command(const std::string& program);

// A program this build made, quoted for the shell; in a cross build, under
// the emulator that runs it.
std::string built_program(const std::string& path);
// The binary just built, as built_program gives it.
std::string built_binary();

// What a test lets any command it runs write to one file: every command
// run_in runs, the program under test and the runners included, has this
// file-size limit, so that a program that writes without end fails at once
// instead of filling the disk. The largest manual the tests make is a
// fraction of it.
inline constexpr std::size_t most_bytes_written = std::size_t{64} << 20;

// Runs the program under test (testing/program_under_test.h) in `dir`
// through the shell, after `setup` (shell commands such as a ulimit, each
// closed by &&), and gives its exit status, which it also leaves in
// dir/.status for manual_after_run. What it prints goes to dir/.stdout and
// dir/.stderr. A run that hangs is ended after a while (60 s; on a real DOS
// in QEMU 180 s, past the runner's own bounds) and gives 124; a run that a
// signal ends gives 128 + the signal. A kzf.doc that reached
// `most_bytes_written` fails the test. Under valgrind, every run must have
// no memory error or leak and no descriptor left open at exit.
int run_kzfmanual(const test_files::TempDir& dir, const std::string& setup = "",
                  const std::string& arguments = "");

// Runs a shell command in `dir`, under the limit `most_bytes_written`, and
// gives its exit status.
int run_in(const test_files::TempDir& dir, const std::string& command);

// The shell command that runs `script` with sh in a mount namespace of its
// own, whose mounts go with it.
std::string in_mount_namespace(const std::string& script);

// The shell command that runs `command` in a mount namespace of its own,
// with a list of descriptors of the test's own where procfs lists the
// program's (testing/own_fd_list.sh): with `target` empty an empty list,
// otherwise links to `target`. Gives 3 when /proc cannot be mounted over.
std::string with_own_fd_list(const std::string& target, const std::string& command);

// Runs the built binary in `dir` under strace, which fails or holds up
// chosen calls of the program: `faults` are its options, any file they name
// given as an absolute path. `setup` (shell commands, each closed by & or
// &&) runs first, as a change another process makes during a held-up call
// would. Gives the status as run_in does. The leak checker of a sanitized
// build will not run under a tracer, so it is left out there.
int run_with_faults(const test_files::TempDir& dir, const std::string& faults,
                    const std::string& setup = "");

// Runs the Windows build under Wine in `dir` while another Windows process,
// which starts it, holds `file` open for reading and lets others do with it
// only what `sharing` says: "nothing", or "write-delete" (write and delete,
// but not read). Gives its status as run_in does, or the holder's own
// failure, 120 to 123 (testing/hold_unshared_windows.cpp). Needs
// Need::windows_helpers.
int run_while_held_unshared(const test_files::TempDir& dir, const std::string& file,
                            const std::string& sharing);

// Runs the Windows build's copy whose close of kzf.doc fails, once it has
// closed it, under Wine in `dir`, and gives its status as run_in does.
// Needs Need::windows_helpers.
int run_with_failing_close(const test_files::TempDir& dir);

// What the run in `dir` left in kzf.doc; nothing, and a failure of the test
// that shows that run's status and what it printed, when there is no
// kzf.doc.
std::string manual_after_run(const test_files::TempDir& dir);

// Makes the inputs FIFOs with no writer: opening one would hang the run, so a
// prompt exit shows that no input was opened. A FAT disk holds no FIFOs, so
// for the DOS build they are ordinary files.
void make_inputs_that_must_not_be_opened(const test_files::TempDir& dir);

// Marks a file read-only: no write permission bit. A Windows program under
// Wine sees that as the read-only attribute, which is what `attrib +r` sets
// there, and the DOS disk images give a file with no write bit that
// attribute too. No Windows program is started for it: under CI, Wine's
// cmd has now and then failed to find attrib.
void mark_read_only(const test_files::TempDir& dir, const char* name);

}  // namespace run_kzfmanual
