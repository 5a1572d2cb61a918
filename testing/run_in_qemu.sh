#!/bin/sh
# Runs the DOS program on a real DOS kernel, FreeDOS or MS-DOS, in QEMU,
# headless, on a FAT disk made from the current directory, and copies what
# the program left on the disk back, as run_in_dosbox.sh does:
#
#   run_in_qemu.sh PROGRAM.COM [ARGUMENT...]
#
# KZFMANUAL_DOS_IMAGE names the boot diskette (1.44 MB) of FreeDOS or of MS-DOS 4.00; a diskette that holds
# IO.SYS is MS-DOS's. A copy of it is drive A:, with the program, a
# CONFIG.SYS and an AUTOEXEC.BAT of this script's that both kernels accept;
# the test's files go on a 32 MB hard disk, drive C:, or, with
# KZFMANUAL_DOS_DISK set (see fat_disk.sh), on a second diskette, drive B:,
# and the program runs there. Its status and what it writes to its standard
# output come back as from run_in_dosbox.sh: the script exits with 0, 255,
# or 1 for any other status.
#
# These settings change the machine, for the tests of what DOS does with
# it:
#   KZFMANUAL_DOS_READ_ONLY=1    the data diskette is write-protected
#   KZFMANUAL_DOS_BREAK=OFF      BREAK OFF instead of BREAK ON
#   KZFMANUAL_DOS_MONITOR=COMMANDS  QEMU monitor commands, split by ";",
#                                given once the machine is about to start
#                                the program, which then waits for a key
#                                (a key sent any time after "started" is
#                                taken):
#                                "eject -f floppy1; sendkey ret" takes the
#                                diskette out first, "sendkey ret; sleep 2;
#                                sendkey ctrl-pause" presses Ctrl-Break 2 s
#                                into the run ("sleep" is this script's,
#                                and ends early should the machine end)
#   KZFMANUAL_DOS_LOG=FILE       FILE takes what the machine writes to COM1
#   KZFMANUAL_DOS_AFTER=COMMAND  a DOS command run after the program, with
#                                the console on COM1, so that what DOS asks
#                                comes to KZFMANUAL_DOS_LOG
#   KZFMANUAL_DOS_UNTIL=TEXT     the machine is ended as soon as it has
#                                written TEXT to COM1: the end of a question
#                                of DOS's that the AFTER command leaves
#                                waiting for an answer that never comes
#   KZFMANUAL_DOS_CHECK=FILE     FILE takes what fsck.fat finds on the data
#                                diskette after the run (see fat_disk.sh)
#   KZFMANUAL_DOS_TIMEOUT=SECONDS  how long the machine may run once it has
#                                booted and its MONITOR commands are sent
#                                (their sleeps come before it), instead of
#                                ten minutes (any number above 0, tenths
#                                too, as for BOOT_WAIT and a monitor sleep;
#                                any other value is refused, as is a BREAK
#                                but ON or OFF, or a SHORT_CHAIN not
#                                FILE@BYTES)
#   KZFMANUAL_DOS_RUNNER=PROGRAM.COM  runs PROGRAM.COM, with the program's
#                                name as its argument, instead of the
#                                program itself
#   KZFMANUAL_DOS_BAD_SECTORS=PLACES  sectors of the hard disk that fail
#                                every read, with an I/O error, from the
#                                machine's start: each place, split by
#                                spaces, is FILE@OFFSET, the sector that
#                                holds that byte of the file, or FILE@fat1
#                                (fat2), the sector of that copy of the FAT
#                                that holds the file's first cluster
#   KZFMANUAL_DOS_SHORT_CHAIN=FILE@BYTES  the chain of FILE's clusters on
#                                the hard disk ends after the cluster that
#                                holds its byte BYTES - 1, while its size
#                                stays (see cut_chain in fat_disk.sh)
#   KZFMANUAL_DOS_BAD_WRITES=PLACES  sectors of the hard disk that fail
#                                every write, the same way; FILE@root is
#                                the first sector of the root directory
#   KZFMANUAL_DOS_THROTTLE=BYTES  the data disk moves at most BYTES a second
#   KZFMANUAL_DOS_TIMING=FILE    FILE takes the seconds from the key that
#                                starts the program (see MONITOR) to the
#                                shell's going on after it
#   KZFMANUAL_DOS_BOOT_WAIT=SECONDS  how long a boot may take to reach the
#                                program, instead of 10 s
#   KZFMANUAL_DOS_OUTPUT=REDIRECTION  where the shell sends the program's
#                                standard output, such as ">KZF.DOC" or
#                                ">>KZF.DOC" (a file on the data disk),
#                                instead of to this script's
#
# Needs qemu-system-i386, nasm, mtools, mkfs.fat (dosfstools) and setpriv
# (util-linux). A boot that has not reached the program in time has stalled
# in the kernel's disk set-up, which happens to a few boots in a hundred
# with a hard disk (for 32 s), and is started again from fresh images.
# Exits 125, with a message, when nasm is missing or cannot assemble this
# script's own DOS programs, QEMU refuses its settings, the machine does not
# boot or finish, the run takes more than ten minutes, or anything of this
# script's own fails. Neither the machine nor the work directory
# outlives the script, however the script ends: the machine dies with it
# even when the script is killed, a watcher removes the work directory
# after a KILL, and a signal that stops the script is acted on at once.
set -eu

fail() {
  echo "run_in_qemu.sh: $*" >&2
  exit 125
}

program=${1:-}
[ $# -gt 0 ] && shift
[ -f "$program" ] || fail "no program ${program:-named}"
boot=${KZFMANUAL_DOS_IMAGE:-}
[ -f "$boot" ] || fail "KZFMANUAL_DOS_IMAGE must name a DOS boot diskette"
# Settings that would otherwise be taken for something else, or wait for
# ever, are refused before anything starts.
seconds() {  # seconds NAME VALUE: VALUE is a number of seconds above 0
  case "$2" in
    "" | *[!0-9.]* | *.*.* | . ) fail "$1 must be a number of seconds, not '$2'" ;;
  esac
  awk -v s="$2" 'BEGIN { exit !(s > 0) }' || fail "$1 must be more than 0 seconds, not '$2'"
}
[ -z "${KZFMANUAL_DOS_TIMEOUT+set}" ] || seconds KZFMANUAL_DOS_TIMEOUT "$KZFMANUAL_DOS_TIMEOUT"
[ -z "${KZFMANUAL_DOS_BOOT_WAIT+set}" ] || seconds KZFMANUAL_DOS_BOOT_WAIT "$KZFMANUAL_DOS_BOOT_WAIT"
case "${KZFMANUAL_DOS_BREAK:-ON}" in
  ON | OFF) ;;
  *) fail "KZFMANUAL_DOS_BREAK must be ON or OFF, not '$KZFMANUAL_DOS_BREAK'" ;;
esac
case "${KZFMANUAL_DOS_SHORT_CHAIN:-x@1}" in
  ?*@*[!0-9]* | *@ | @*) fail "KZFMANUAL_DOS_SHORT_CHAIN must be FILE@BYTES, not '$KZFMANUAL_DOS_SHORT_CHAIN'" ;;
  ?*@?*) ;;
  *) fail "KZFMANUAL_DOS_SHORT_CHAIN must be FILE@BYTES, not '$KZFMANUAL_DOS_SHORT_CHAIN'" ;;
esac
printf '%s\n' "${KZFMANUAL_DOS_MONITOR:-}" | tr ';' '\n' | while read -r command; do
  case "$command" in
    "sleep "*) seconds "KZFMANUAL_DOS_MONITOR's $command" "${command#sleep }" ;;
  esac
done || exit 125
command -v nasm >/dev/null 2>&1 || fail "needs nasm, which assembles its own DOS programs"

work=$(mktemp -d)
# A KILL, which no trap can answer, leaves the work directory to this
# watcher, which removes it once this shell has gone. It runs in a session
# of its own, so that a KILL sent to this script's whole process group
# misses it.
# shellcheck disable=SC2016
setsid sh -c 'while kill -0 "$1" 2>/dev/null; do sleep 0.5; done; rm -rf "$2"' watcher "$$" "$work" \
  </dev/null >/dev/null 2>&1 &
watcher=$!
# The process ids of the running machine, QEMU itself, started by this
# script, never through another program, and of a pause between monitor
# commands.
qemu=
pause=
stop_machine() {
  if [ -n "$qemu" ]; then
    kill -9 "$qemu" 2>/dev/null || true
    wait "$qemu" 2>/dev/null || true
    qemu=
  fi
}
cleanup() {
  status=$?
  trap - EXIT
  stop_machine
  if [ -n "$pause" ]; then kill "$pause" 2>/dev/null || true; fi
  rm -rf "$work"
  kill "$watcher" 2>/dev/null || true
  # Anything but the run's own status or a failure reported already is a
  # command of this script's that failed under set -e.
  if [ -z "$finished" ] && [ "$status" -ne 125 ]; then
    echo "run_in_qemu.sh: a command of its own failed with status $status" >&2
    exit 125
  fi
  exit "$status"
}
finished=
trap cleanup EXIT
trap 'exit 125' HUP INT TERM

. "$(dirname "$0")/fat_disk.sh"
make_disk "$work/data.run" || fail "cannot make the data disk"
for entry in *; do
  if [ -e "$entry" ]; then put "$entry" || fail "cannot put $entry on the DOS disk"; fi
done
if [ -n "${KZFMANUAL_DOS_SHORT_CHAIN:-}" ]; then
  cut_chain "${KZFMANUAL_DOS_SHORT_CHAIN%@*}" "${KZFMANUAL_DOS_SHORT_CHAIN##*@}" ||
    fail "cannot cut the chain of $KZFMANUAL_DOS_SHORT_CHAIN"
fi
# Each boot starts from the images as they are now.
cp "$work/data.run" "$work/data.img"
data="file=$work/data.run"
if [ -n "${KZFMANUAL_DOS_BAD_SECTORS:-}${KZFMANUAL_DOS_BAD_WRITES:-}" ]; then
  [ "$disk_kind" = hdd ] || fail "bad sectors need the hard disk"
  : >"$work/blkdebug.conf"
  # Each place's sector fails every `event`: read_aio or write_aio.
  inject() {
    for place in $2; do
      sector=$(sector_of "${place%@*}" "${place##*@}") || fail "no sector for $place"
      printf '[inject-error]\nevent = "%s"\nerrno = "5"\nsector = "%s"\nonce = "off"\n\n' \
        "$1" "$sector" >>"$work/blkdebug.conf"
    done
  }
  inject read_aio "${KZFMANUAL_DOS_BAD_SECTORS:-}"
  inject write_aio "${KZFMANUAL_DOS_BAD_WRITES:-}"
  data="file=blkdebug:$work/blkdebug.conf:$work/data.run"
fi
case "$disk_kind" in
  hdd)
    letter=C
    attach="$data,if=ide,index=0,format=raw"
    ;;
  floppy)
    letter=B
    attach="$data,if=floppy,index=1,format=raw"
    [ -z "${KZFMANUAL_DOS_READ_ONLY:-}" ] || attach="$attach,readonly=on"
    ;;
esac
[ -z "${KZFMANUAL_DOS_THROTTLE:-}" ] || attach="$attach,throttling.bps-total=$KZFMANUAL_DOS_THROTTLE"

crlf() { sed 's/$/\r/'; }
# MS-DOS has no SWITCHES= line, and reports one; FreeDOS's /N skips the
# wait for F5 and F8 at its start.
if MTOOLS_SKIP_CHECK=1 mdir -a -i "$boot" ::IO.SYS >/dev/null 2>&1; then kernel=MS-DOS; else kernel=FreeDOS; fi
{
  [ "$kernel" = MS-DOS ] || echo 'SWITCHES=/N'
  printf 'FILES=20\nBUFFERS=20\nSHELL=A:\\COMMAND.COM A:\\ /E:512 /P\n'
} | crlf >"$work/CONFIG.SYS"
run="A:\\KZFMAN.COM"
[ -z "${KZFMANUAL_DOS_RUNNER:-}" ] || run="A:\\RUNNER.COM A:\\KZFMAN.COM"
{
  echo "@ECHO OFF"
  echo "BREAK ${KZFMANUAL_DOS_BREAK:-ON}"
  echo "$letter:"
  echo "ECHO started>COM1"
  [ -z "${KZFMANUAL_DOS_MONITOR:-}" ] || echo "A:\\WAITKEY.COM"
  status_batch "$run $* ${KZFMANUAL_DOS_OUTPUT:->A:\\STDOUT.TXT}" 'A:\STATUS.TXT' 'A:\PRESET.COM'
  if [ -n "${KZFMANUAL_DOS_AFTER:-}" ]; then
    echo "A:\\ENDED.COM /K"
    echo "CTTY COM1"
    echo "$KZFMANUAL_DOS_AFTER"
    echo "A:\\POWEROFF.COM"
  else
    echo "A:\\ENDED.COM"
  fi
} | crlf >"$work/AUTOEXEC.BAT"
# This script's own DOS programs, each described in its source beside it:
# POWEROFF.COM ends the machine, ENDED.COM writes "ended" to COM1 and then
# ends it, and WAITKEY.COM waits for the first monitor key.
for made in power_off:POWEROFF mark_ended:ENDED wait_for_key:WAITKEY; do
  asm="$(dirname "$0")/${made%%:*}.asm"
  nasm -f bin -o "$work/${made#*:}.COM" "$asm" || fail "nasm cannot assemble $asm"
done
make_preset "$work/PRESET.COM"
cp "$boot" "$work/boot.img"
chmod u+w "$work/boot.img"
mcopy -o -i "$work/boot.img" "$work/CONFIG.SYS" "$work/AUTOEXEC.BAT" "$work/POWEROFF.COM" \
  "$work/WAITKEY.COM" "$work/ENDED.COM" "$work/PRESET.COM" ::
mcopy -o -i "$work/boot.img" "$program" ::KZFMAN.COM
[ -z "${KZFMANUAL_DOS_RUNNER:-}" ] || mcopy -o -i "$work/boot.img" "$KZFMANUAL_DOS_RUNNER" ::RUNNER.COM
log=${KZFMANUAL_DOS_LOG:-$work/serial.log}
monitor="-monitor none"
if [ -n "${KZFMANUAL_DOS_MONITOR:-}" ]; then
  mkfifo "$work/monitor.in" "$work/monitor.out"
  monitor="-monitor pipe:$work/monitor"
fi

# Gives the monitor its commands, and throws away what it answers. The loop
# runs in this shell, and waits out a pause in the background, so that a
# signal to the script is acted on at once; a pause ends early should the
# machine end (tail --pid looks ten times a second). It stops once the
# machine has ended. The monitor's pipe is opened for reading too, so that
# a command still due when the machine powers off neither waits for a
# reader nor meets a pipe with none, whose SIGPIPE would end this shell at
# once.
command_monitor() {
  cat "$work/monitor.out" >/dev/null &
  printf '%s\n' "$KZFMANUAL_DOS_MONITOR" | tr ';' '\n' >"$work/monitor.commands"
  while read -r command; do
    kill -0 "$qemu" 2>/dev/null || break
    case "$command" in
      "sleep "*)
        timeout "${command#sleep }" tail -s 0.1 --pid="$qemu" -f /dev/null &
        pause=$!
        wait "$pause" || true
        pause=
        ;;
      ?*) printf '%s\n' "$command" ;;
    esac
  done <"$work/monitor.commands" 1<>"$work/monitor.in" || true
}

# Whether the machine has written `word` to COM1 within `seconds`, while it
# runs.
# A number of seconds in tenths, as the waits below count.
tenths() { awk -v s="$1" 'BEGIN { printf "%d\n", s * 10 + 0.5 }'; }

reached() {
  ticks=$(tenths "$2")
  while [ "$ticks" -gt 0 ]; do
    if grep -q "$1" "$log" 2>/dev/null; then return 0; fi
    kill -0 "$qemu" 2>/dev/null || { grep -q "$1" "$log" 2>/dev/null; return; }
    sleep 0.1
    ticks=$((ticks - 1))
  done
  return 1
}

now() { date +%s.%N; }

# Waits for the machine to end, for at most `seconds`, or until it has
# written KZFMANUAL_DOS_UNTIL; then stops it.
finish_within() {
  ticks=$(tenths "$1")
  while kill -0 "$qemu" 2>/dev/null && [ "$ticks" -gt 0 ]; do
    if [ -n "${KZFMANUAL_DOS_UNTIL:-}" ] && grep -qF -- "$KZFMANUAL_DOS_UNTIL" "$log"; then break; fi
    sleep 0.1
    ticks=$((ticks - 1))
  done
  stop_machine
}

for boot_try in 1 2 3 4 5; do
  cp "$work/boot.img" "$work/boot.run"
  cp "$work/data.img" "$work/data.run"
  : >"$log"
  # It dies with this script's shell, even when that is killed.
  # shellcheck disable=SC2086
  setpriv --pdeathsig KILL qemu-system-i386 -display none -no-reboot -m 16 $monitor \
    -drive "file=$work/boot.run,if=floppy,index=0,format=raw" -drive "$attach" -boot a \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 -serial "file:$log" \
    >"$work/qemu.log" 2>&1 </dev/null &
  qemu=$!
  if reached started "${KZFMANUAL_DOS_BOOT_WAIT:-10}"; then
    if [ -n "${KZFMANUAL_DOS_MONITOR:-}" ]; then
      pressed=$(now)
      command_monitor
    fi
    break
  fi
  # A QEMU that ended on its own before the boot refused its settings, such
  # as a KZFMANUAL_DOS_THROTTLE it does not take; trying again would not
  # help.
  if ! kill -0 "$qemu" 2>/dev/null; then
    qemu_status=0
    wait "$qemu" || qemu_status=$?
    qemu=
    if [ "$qemu_status" -ne 0 ]; then
      settings="status $qemu_status"
      [ -z "${KZFMANUAL_DOS_THROTTLE:-}" ] || settings="$settings; KZFMANUAL_DOS_THROTTLE is $KZFMANUAL_DOS_THROTTLE"
      fail "QEMU refused its settings ($settings): $(cat "$work/qemu.log")"
    fi
  fi
  stop_machine
done
[ -n "$qemu" ] || fail "$kernel did not boot"
if [ -n "${KZFMANUAL_DOS_TIMING:-}" ]; then
  reached ended "${KZFMANUAL_DOS_TIMEOUT:-600}" || true
  echo "$(now) ${pressed:-0}" | awk '{ printf "%.2f\n", $1 - $2 }' >"$KZFMANUAL_DOS_TIMING"
fi
finish_within "${KZFMANUAL_DOS_TIMEOUT:-600}"

status=$(mtype -i "$work/boot.run" ::STATUS.TXT 2>/dev/null | tr -d ' \r\n' || true)
mtype -i "$work/boot.run" ::STDOUT.TXT 2>/dev/null || true
# DOS itself can leave the disk in a state that mtools cannot read, as
# MS-DOS 4.00 does when a sector of the first FAT fails to read.
get || fail "cannot read the data disk back; the program's status was ${status:-not written}"
[ -z "${KZFMANUAL_DOS_CHECK:-}" ] || check_disk "$KZFMANUAL_DOS_CHECK"
case "$status" in
  0 | 255 | 1)
    finished=1
    exit "$status"
    ;;
  *)
    cat "$work/qemu.log" >&2
    fail "$kernel did not finish the run"
    ;;
esac
