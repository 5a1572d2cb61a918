// Runs the real kzfmanual binary in a temporary directory, for the
// end-to-end tests.
#pragma once

#include <string>

#include "testing/test_files.h"

namespace run_kzfmanual {

// `text` quoted for the shell.
std::string quoted(const std::string& text);

// The Windows build the tests run under Wine, or nullptr: KZFMANUAL_WINE.
const char* windows_build();

// The shell command that starts a Windows program under Wine.
std::string wine_command();

// The DOS build the tests run, or nullptr: KZFMANUAL_QEMU (or its older name
// run on a real DOS kernel in QEMU, FreeDOS or MS-DOS, booted from the
// diskette KZFMANUAL_DOS_IMAGE names; or
// KZFMANUAL_DOSBOX, run in DOSBox. Each run puts the test's directory on a
// FAT disk image and copies the files back afterwards; KZFMANUAL_DOS_DISK in
// the environment of a run picks a diskette instead of a hard disk.
const char* dos_build();

// Whether the DOS build runs on a real DOS kernel in QEMU.
bool on_real_dos();

// Whether that kernel is MS-DOS: its boot diskette holds IO.SYS.
bool on_ms_dos();

// The shell command that runs a DOS program the way the DOS build is run:
// in DOSBox, or in QEMU with KZFMANUAL_QEMU set.
std::string dos_command(const std::string& program);

// Whether every run goes through valgrind: KZFMANUAL_VALGRIND.
bool under_valgrind();

// Whether the program under test is this build's own native binary, which
// can be run under any resource limit the tests set.
bool native_build();

// The binary just built, quoted for the shell; in a cross build, under the
// emulator that runs it.
std::string built_binary();

// What a test lets any command it runs write to one file: every command
// run_in runs, the program under test and the runners included, has this
// file-size limit, so that a program that writes without end fails at once
// instead of filling the disk. The largest manual the tests make is a
// fraction of it.
inline constexpr std::size_t most_bytes_written = std::size_t{64} << 20;

// Whether the program just built opens an existing kzf.doc by its name
// only, as on POSIX systems without a path-only open and procfs's list of
// descriptors (a build with KZF_OPEN_BY_NAME_ONLY): then it never looks at
// /proc, and a FIFO that a swap puts in the name's place between its
// look-up and its open is opened, which wakes a reader that waits on it.
#if defined(KZF_OPEN_BY_NAME_ONLY) || !defined(__linux__)
inline constexpr bool opens_by_name_only = true;
#else
inline constexpr bool opens_by_name_only = false;
#endif

// Runs kzfmanual in `dir` through the shell, after `setup` (shell commands
// such as a ulimit, each closed by &&), and gives its exit status. What it
// prints goes to dir/.stdout and dir/.stderr. A run that hangs is ended after
// a while (60 s; on a real DOS in QEMU 180 s, past the runner's own bounds)
// and gives 124; a run that a signal ends gives 128 + the signal. A
// kzf.doc that reached `most_bytes_written` fails the test.
//
// The program is the binary just built; or KZFMANUAL_COMMAND from the
// environment, such as an installed copy; or, with KZFMANUAL_WINE naming a
// Windows build, that build under Wine; or, with KZFMANUAL_DOSBOX naming a
// DOS build, that build in DOSBox. With KZFMANUAL_VALGRIND set, every run
// goes through valgrind, which must find no memory error or leak and no
// descriptor left open at exit.
int run_kzfmanual(const test_files::TempDir& dir, const std::string& setup = "",
                  const std::string& arguments = "");

// Runs a shell command in `dir`, under the limit `most_bytes_written`, and
// gives its exit status.
int run_in(const test_files::TempDir& dir, const std::string& command);

// Runs the built binary in `dir` under strace, which fails or holds up
// chosen calls of the program: `faults` are its options, any file they name
// given as an absolute path. Gives the status as run_in does. The leak
// checker of a sanitized build will not run under a tracer, so it is left
// out there.
int run_with_faults(const test_files::TempDir& dir, const std::string& faults);

// Why the built binary cannot be run under strace here, or nullptr when it
// can.
const char* why_no_fault_injection(const test_files::TempDir& dir);

// What the last run_kzfmanual left in kzf.doc; nothing, and a failure of the
// test that shows that run's status and what it printed, when there is no
// kzf.doc.
std::string manual_after_run(const test_files::TempDir& dir);

// Why no mount namespace can be made here, or nullptr.
const char* why_no_namespace_here(const test_files::TempDir& dir);

// Why a test cannot run the built binary in a mount namespace of its own
// here, to mount a file system or a /proc of its own for it, or nullptr when
// it can.
const char* why_no_mount_namespace(const test_files::TempDir& dir);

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
