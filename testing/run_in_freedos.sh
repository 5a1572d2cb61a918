#!/bin/sh
# Runs the DOS program on FreeDOS, a real DOS kernel, in QEMU, headless, on
# a FAT disk made from the current directory, and copies what the program
# left on the disk back, as run_in_dosbox.sh does:
#
#   run_in_freedos.sh PROGRAM.COM [ARGUMENT...]
#
# KZFMANUAL_FREEDOS_IMAGE names a FreeDOS boot diskette (1.44 MB). A copy of
# it is drive A:, with the program, a CONFIG.SYS and an AUTOEXEC.BAT of this
# script's; the test's files go on a 32 MB hard disk, drive C:, or, with
# KZFMANUAL_DOS_DISK set (see fat_disk.sh), on a second diskette, drive B:,
# and the program runs there. Its status and what it writes to its standard
# output come back as from run_in_dosbox.sh: the script exits with 0, 255,
# or 1 for any other status.
#
# These settings change the machine, for the tests of what DOS does with
# it:
#   KZFMANUAL_DOS_READ_ONLY=1    the data diskette is write-protected
#   KZFMANUAL_DOS_BREAK=OFF      BREAK OFF instead of FreeDOS's BREAK ON
#   KZFMANUAL_DOS_MONITOR=COMMANDS  QEMU monitor commands, split by ";",
#                                given once the machine is about to start
#                                the program, which then waits for a key:
#                                "eject -f floppy1; sendkey ret" takes the
#                                diskette out first, "sendkey ret; sleep 2;
#                                sendkey ctrl-pause" presses Ctrl-Break 2 s
#                                into the run ("sleep" is this script's)
#   KZFMANUAL_DOS_LOG=FILE       FILE takes what the machine writes to COM1
#   KZFMANUAL_DOS_AFTER=COMMAND  a DOS command run after the program, with
#                                the console on COM1, so that what DOS asks
#                                comes to KZFMANUAL_DOS_LOG
#   KZFMANUAL_DOS_CHECK=FILE     FILE takes what fsck.fat finds on the data
#                                diskette after the run (see fat_disk.sh)
#   KZFMANUAL_DOS_TIMEOUT=SECONDS  how long the machine may run, instead of
#                                ten minutes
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
#   KZFMANUAL_DOS_THROTTLE=BYTES  the data disk moves at most BYTES a second
#   KZFMANUAL_DOS_TIMING=FILE    FILE takes the seconds from the key that
#                                starts the program (see MONITOR) to the
#                                shell's going on after it
#   KZFMANUAL_DOS_BOOT_WAIT=SECONDS  how long a boot may take to reach the
#                                program, instead of 20 s
#
# Needs qemu-system-i386 and mtools. A boot that has not reached the
# program in time has stalled in the kernel's disk set-up, which happens to
# a few boots in a hundred with a hard disk (for 32 s), and is started
# again from fresh images. Exits 125 when the machine does not boot or
# finish, or the run takes more than ten minutes. The machine never
# outlives the script, however the script ends.
set -eu

program=$1
shift
[ -f "$program" ] || { echo "no program $program" >&2; exit 125; }
boot=${KZFMANUAL_FREEDOS_IMAGE:-}
[ -f "$boot" ] || { echo "KZFMANUAL_FREEDOS_IMAGE must name the FreeDOS boot diskette" >&2; exit 125; }

work=$(mktemp -d)
# The process id of the running machine: QEMU itself, started by this
# script, never through another program.
qemu=
stop_machine() {
  if [ -n "$qemu" ]; then
    kill -9 "$qemu" 2>/dev/null || true
    wait "$qemu" 2>/dev/null || true
    qemu=
  fi
}
cleanup() {
  stop_machine
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 125' HUP INT TERM

. "$(dirname "$0")/fat_disk.sh"
make_disk "$work/data.run"
for entry in *; do
  if [ -e "$entry" ]; then put "$entry"; fi
done
# Each boot starts from the images as they are now.
cp "$work/data.run" "$work/data.img"
data="file=$work/data.run"
if [ -n "${KZFMANUAL_DOS_BAD_SECTORS:-}" ]; then
  [ "$disk_kind" = hdd ] || { echo "bad sectors need the hard disk" >&2; exit 125; }
  : >"$work/blkdebug.conf"
  for place in $KZFMANUAL_DOS_BAD_SECTORS; do
    sector=$(sector_of "${place%@*}" "${place##*@}") || exit 125
    printf '[inject-error]\nevent = "read_aio"\nerrno = "5"\nsector = "%s"\nonce = "off"\n\n' \
      "$sector" >>"$work/blkdebug.conf"
  done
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
printf 'SWITCHES=/N\nFILES=20\nBUFFERS=20\nSHELL=A:\\COMMAND.COM A:\\ /E:512 /P\n' |
  crlf >"$work/CONFIG.SYS"
run="A:\\KZFMAN.COM"
[ -z "${KZFMANUAL_DOS_RUNNER:-}" ] || run="A:\\RUNNER.COM A:\\KZFMAN.COM"
{
  echo "@ECHO OFF"
  echo "BREAK ${KZFMANUAL_DOS_BREAK:-ON}"
  echo "$letter:"
  echo "ECHO started>COM1"
  [ -z "${KZFMANUAL_DOS_MONITOR:-}" ] || echo "PAUSE >NUL"
  status_batch "$run $* >A:\\STDOUT.TXT" 'A:\STATUS.TXT'
  echo "ECHO ended>COM1"
  if [ -n "${KZFMANUAL_DOS_AFTER:-}" ]; then
    echo "CTTY COM1"
    echo "$KZFMANUAL_DOS_AFTER"
  fi
  echo "A:\\POWEROFF.COM"
} | crlf >"$work/AUTOEXEC.BAT"
# mov al, 0; out 0f4h, al: QEMU's debug-exit port ends the machine.
printf '\260\000\346\364' >"$work/POWEROFF.COM"
cp "$boot" "$work/boot.img"
chmod u+w "$work/boot.img"
mcopy -o -i "$work/boot.img" "$work/CONFIG.SYS" "$work/AUTOEXEC.BAT" "$work/POWEROFF.COM" ::
mcopy -o -i "$work/boot.img" "$program" ::KZFMAN.COM
[ -z "${KZFMANUAL_DOS_RUNNER:-}" ] || mcopy -o -i "$work/boot.img" "$KZFMANUAL_DOS_RUNNER" ::RUNNER.COM
log=${KZFMANUAL_DOS_LOG:-$work/serial.log}
monitor="-monitor none"
if [ -n "${KZFMANUAL_DOS_MONITOR:-}" ]; then
  mkfifo "$work/monitor.in" "$work/monitor.out"
  monitor="-monitor pipe:$work/monitor"
fi

# Gives the monitor its commands, and throws away what it answers.
command_monitor() {
  cat "$work/monitor.out" >/dev/null &
  printf '%s\n' "$KZFMANUAL_DOS_MONITOR" | tr ';' '\n' | while read -r command; do
    case "$command" in
      "sleep "*) $command ;;
      ?*) printf '%s\n' "$command" ;;
    esac
  done >"$work/monitor.in" || true
}

# Whether the machine has written `word` to COM1 within `seconds`, while it
# runs.
reached() {
  ticks=$(($2 * 10))
  while [ "$ticks" -gt 0 ]; do
    if grep -q "$1" "$log" 2>/dev/null; then return 0; fi
    kill -0 "$qemu" 2>/dev/null || { grep -q "$1" "$log" 2>/dev/null; return; }
    sleep 0.1
    ticks=$((ticks - 1))
  done
  return 1
}

now() { date +%s.%N; }

# Waits for the machine to end, for at most `seconds`; then stops it.
finish_within() {
  ticks=$(($1 * 10))
  while kill -0 "$qemu" 2>/dev/null && [ "$ticks" -gt 0 ]; do
    sleep 0.1
    ticks=$((ticks - 1))
  done
  stop_machine
}

for boot_try in 1 2 3 4 5; do
  cp "$work/boot.img" "$work/boot.run"
  cp "$work/data.img" "$work/data.run"
  : >"$log"
  # shellcheck disable=SC2086
  qemu-system-i386 -display none -no-reboot -m 16 $monitor \
    -drive "file=$work/boot.run,if=floppy,index=0,format=raw" -drive "$attach" -boot a \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 -serial "file:$log" \
    >"$work/qemu.log" 2>&1 </dev/null &
  qemu=$!
  if reached started "${KZFMANUAL_DOS_BOOT_WAIT:-20}"; then
    if [ -n "${KZFMANUAL_DOS_MONITOR:-}" ]; then
      pressed=$(now)
      command_monitor
    fi
    break
  fi
  stop_machine
done
[ -n "$qemu" ] || { echo "FreeDOS did not boot" >&2; exit 125; }
if [ -n "${KZFMANUAL_DOS_TIMING:-}" ]; then
  reached ended "${KZFMANUAL_DOS_TIMEOUT:-600}" || true
  echo "$(now) ${pressed:-0}" | awk '{ printf "%.2f\n", $1 - $2 }' >"$KZFMANUAL_DOS_TIMING"
fi
finish_within "${KZFMANUAL_DOS_TIMEOUT:-600}"

status=$(mtype -i "$work/boot.run" ::STATUS.TXT 2>/dev/null | tr -d ' \r\n' || true)
mtype -i "$work/boot.run" ::STDOUT.TXT 2>/dev/null || true
get
[ -z "${KZFMANUAL_DOS_CHECK:-}" ] || check_disk "$KZFMANUAL_DOS_CHECK"
case "$status" in
  0 | 255 | 1) exit "$status" ;;
  *)
    echo "FreeDOS did not finish the run:" >&2
    cat "$work/qemu.log" >&2
    exit 125
    ;;
esac
