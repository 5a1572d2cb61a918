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
# 1440 or 2880, a diskette of that many KB, whose space runs out soon.
# KZFMANUAL_DOS_CYCLES sets DOSBox's cycles (default: max), and
# KZFMANUAL_DOS_SECONDS names a file to take the wall seconds DOSBox ran.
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

export MTOOLS_NO_VFAT=1 MTOOLS_SKIP_CHECK=1
image=$work/disk.img
case "${KZFMANUAL_DOS_DISK:-}" in
  "")
    # A hard disk of 65 cylinders, 16 heads and 63 sectors of 512 bytes, with
    # one FAT16 partition that starts on the second head. Its clusters are
    # 4 KiB: with clusters of one sector, DOSBox itself took longer to find
    # the sectors of a 2 MB manual than the program took to run.
    dd if=/dev/zero of="$image" bs=512 count=65520 status=none
    printf '\200\001\001\000\004\017\077\100\077\000\000\000\261\377\000\000' |
      dd of="$image" bs=1 seek=446 conv=notrunc status=none
    printf '\125\252' | dd of="$image" bs=1 seek=510 conv=notrunc status=none
    drive="$image@@32256"
    mformat -i "$drive" -T 65457 -h 16 -s 63 -H 63 -c 8 ::
    mount_disk="imgmount d $image -t hdd -fs fat -size 512,63,16,65"
    ;;
  360 | 720 | 1440 | 2880)
    drive=$image
    mformat -i "$drive" -C -f "$KZFMANUAL_DOS_DISK" ::
    mount_disk="imgmount d $image -t floppy"
    ;;
  *)
    echo "KZFMANUAL_DOS_DISK must be 360, 720, 1440 or 2880" >&2
    exit 125
    ;;
esac

# Puts `path` (a file or folder of the current directory) on the disk as
# ::/path.
put() {
  if [ -d "$1" ]; then
    mmd -i "$drive" "::/$1"
    for inner in "$1"/*; do
      if [ -e "$inner" ]; then put "$inner"; fi
    done
  elif [ -f "$1" ]; then
    mcopy -i "$drive" "$1" "::/$1"
    # The permission bits decide, not whether this user may write the file:
    # root may write any.
    case "$(stat -c %A "$1")" in
      *w*) ;;
      *) mattrib -i "$drive" +r "::/$1" ;;
    esac
  fi
}

for entry in *; do
  if [ -e "$entry" ]; then put "$entry"; fi
done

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
mount c $work/c
$mount_disk
d:
if not exist c:\\KZFMAN.COM goto missing
c:\\KZFMAN.COM $arguments >c:\\stdout.txt
if errorlevel 255 goto failed
if errorlevel 1 goto other
echo 0 >c:\\status.txt
goto end
:failed
echo 255 >c:\\status.txt
goto end
:other
echo 1 >c:\\status.txt
goto end
:missing
echo missing >c:\\status.txt
:end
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

# Copies back every file in the disk's folder ::/$1. mdir -b gives whole
# paths, a folder's with a slash at its end.
get() {
  mdir -i "$drive" -b "::/$1" | while read -r name; do
    path=$(printf '%s' "${name#::/}" | tr 'A-Z' 'a-z')
    case "$path" in
      */) if [ -d "$path" ]; then get "${name#::/}"; fi ;;
      *)
        mcopy -n -i "$drive" "$name" "$work/copy"
        if [ ! -f "$path" ] || ! cmp -s "$work/copy" "$path"; then
          cat "$work/copy" >"$path"
        fi
        rm -f "$work/copy"
        ;;
    esac
  done
}
get ""

status=$(tr -d ' \r\n' <"$status_file")
case "$status" in
  0 | 255 | 1) exit "$status" ;;
  *) echo "the program is missing" >&2; exit 125 ;;
esac
