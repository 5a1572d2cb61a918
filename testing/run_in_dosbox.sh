#!/bin/sh
# Runs the DOS program in DOSBox, headless, on a FAT disk made from the
# current directory, and copies what the program left on the disk back:
#
#   run_in_dosbox.sh PROGRAM.COM [ARGUMENT...]
#
# Every file and folder of the current directory whose name does not start
# with a dot goes onto drive D:, a FAT disk image, and the program runs there.
# A file with no write permission bit gets the read-only attribute, so DOS's
# own rules apply to it: DOSBox's mounted host folders would carry no
# attributes, and would let root write a read-only file. After the run, each
# file on the disk that is new or changed is copied back, under its name in
# lower case; a file the program did not change keeps its time. What the
# program writes to its standard output comes to this script's standard
# output, and the script exits with the program's status: 0, 255, or 1 for
# any other status it gives (the batch file tells them apart one label each).
#
# The disk is a 32 MB hard disk, or, with KZFMANUAL_DOS_DISK set to 360, 720,
# 1440 or 2880, a diskette of that many KB, whose space runs out soon (see
# fat_disk.sh).
# With KZFMANUAL_DOS_DISK=folder, D: is instead the current directory itself,
# mounted as a DOSBox folder, the way most DOSBox users work: the host's links
# then reach the program, and its files are the directory's own, nothing is
# copied, and only the names DOSBox makes, in upper case, are put in lower
# case afterwards.
# KZFMANUAL_DOS_CHECK=FILE takes what fsck.fat finds on a diskette after the
# run (see fat_disk.sh).
# KZFMANUAL_DOS_CYCLES sets DOSBox's cycles (default: max),
# KZFMANUAL_DOS_SECONDS names a file to take the wall seconds DOSBox ran, and
# KZFMANUAL_DOS_RUNNER=PROGRAM.COM runs PROGRAM.COM with the program's name as
# its argument instead of the program itself (see run_in_memory.asm).
#
# Needs dosbox and mtools. Exits 125 when DOSBox itself does not finish, or
# the run takes more than ten minutes.
set -eu

program=$1
shift
[ -f "$program" ] || { echo "no program $program" >&2; exit 125; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/c"
cp "$program" "$work/c/KZFMAN.COM"
run="c:\\KZFMAN.COM"
if [ -n "${KZFMANUAL_DOS_RUNNER:-}" ]; then
  cp "$KZFMANUAL_DOS_RUNNER" "$work/c/RUNNER.COM"
  run="c:\\RUNNER.COM c:\\KZFMAN.COM"
fi

. "$(dirname "$0")/fat_disk.sh"
make_preset "$work/c/PRESET.COM"
if [ "${KZFMANUAL_DOS_DISK:-}" = folder ]; then
  disk_kind=folder
  mount_disk="mount d \"$PWD\""
else
  image=$work/disk.img
  make_disk "$image" || exit 125
  case "$disk_kind" in
    hdd) mount_disk="imgmount d \"$image\" -t hdd -fs fat -size 512,63,16,65" ;;
    floppy) mount_disk="imgmount d \"$image\" -t floppy" ;;
  esac
  for entry in *; do
    if [ -e "$entry" ]; then
      put "$entry" || { echo "run_in_dosbox.sh: cannot put $entry on the DOS disk" >&2; exit 125; }
    fi
  done
fi

arguments=$*
cat >"$work/dosbox.conf" <<EOF
[sdl]
fullscreen=false
[dosbox]
memsize=16
[cpu]
core=normal
cycles=${KZFMANUAL_DOS_CYCLES:-max}
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
@echo off
mount c "$work/c"
$mount_disk
d:
if exist c:\\KZFMAN.COM goto run
echo missing >c:\\status.txt
exit
:run
$(status_batch "$run $arguments >c:\\stdout.txt" 'c:\status.txt' 'c:\preset.com')
exit
EOF

started=$(date +%s.%N)
# A program that never ends would hold DOSBox open: ten minutes is far more
# than any test needs. DOSBox runs in the background so that a signal that
# ends this script, such as a test's own time limit, ends DOSBox too; as it
# does not always heed that signal while its program runs, a KILL follows.
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 2 600 dosbox -conf "$work/dosbox.conf" \
  >"$work/dosbox.log" 2>&1 </dev/null &
dosbox=$!
trap 'kill "$dosbox" 2>/dev/null; exit 125' HUP INT TERM
wait "$dosbox" || true
trap - HUP INT TERM
if [ -n "${KZFMANUAL_DOS_SECONDS:-}" ]; then
  awk -v end="$(date +%s.%N)" -v start="$started" 'BEGIN { print end - start }' \
    >"$KZFMANUAL_DOS_SECONDS"
fi

# The names DOSBox gives host files are in upper case.
status_file=$work/c/STATUS.TXT
if [ ! -f "$status_file" ]; then
  echo "DOSBox did not finish the run:" >&2
  cat "$work/dosbox.log" >&2
  exit 125
fi
[ -f "$work/c/STDOUT.TXT" ] && cat "$work/c/STDOUT.TXT"

if [ "$disk_kind" = folder ]; then
  for entry in *; do
    lower=$(printf '%s' "$entry" | tr 'A-Z' 'a-z')
    if [ "$entry" != "$lower" ] && [ ! -e "$lower" ] && [ ! -L "$lower" ]; then mv "$entry" "$lower"; fi
  done
else
  get || { echo "run_in_dosbox.sh: cannot read the DOS disk back" >&2; exit 125; }
  [ -z "${KZFMANUAL_DOS_CHECK:-}" ] || check_disk "$KZFMANUAL_DOS_CHECK"
fi

status=$(tr -d ' \r\n' <"$status_file")
case "$status" in
  0 | 255 | 1) exit "$status" ;;
  *) echo "the program is missing" >&2; exit 125 ;;
esac
