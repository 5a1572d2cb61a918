# The FAT disk images that the DOS runners put the test's files on, the
# copying to and from them, and the batch lines that record a run's status,
# for run_in_dosbox.sh and run_in_freedos.sh to source. Needs mtools.
#
# make_disk IMAGE makes IMAGE and sets `drive`, its mtools name, and
# `disk_kind`, hdd or floppy: a 32 MB hard disk, or, with KZFMANUAL_DOS_DISK
# set to 360, 720, 1440 or 2880, a diskette of that many KB, whose space
# runs out soon. Gives 125 for any other KZFMANUAL_DOS_DISK.
#
# put PATH puts PATH, a file or folder of the current directory, on the disk
# as ::/PATH, with its modification time; a file with no write permission
# bit gets the read-only attribute, so that DOS's own rules apply to it.
#
# check_disk FILE writes what `fsck.fat -n` finds on a diskette to FILE,
# its status last, as "status N"; a hard disk, whose file system starts
# inside the image, is not checked. Needs fsck.fat (dosfstools).
#
# sector_of FILE WHAT prints the number of the disk's sector, counted from
# the image's start, that holds byte WHAT of ::/FILE, or with WHAT fat1 or
# fat2, the sector of that copy of the FAT that holds the entry of the
# file's first cluster. Hard disk only.
#
# get copies back every file on the disk that is new or changed, hidden and
# system files too, under its name in lower case; a file the program did not
# change keeps its time.
# It needs `work`, a directory of its own.
#
# status_batch COMMAND FILE prints the batch lines that run COMMAND and
# write its status to FILE: 0, 255, or 1 for any other, as a batch file
# tells statuses apart only by IF ERRORLEVEL, one label each.

export MTOOLS_NO_VFAT=1 MTOOLS_SKIP_CHECK=1

make_disk() {
  case "${KZFMANUAL_DOS_DISK:-}" in
    "")
      # A hard disk of 65 cylinders, 16 heads and 63 sectors of 512 bytes,
      # with one FAT16 partition that starts on the second head. Its
      # clusters are 4 KiB: with clusters of one sector, DOSBox itself took
      # longer to find the sectors of a 2 MB manual than the program took to
      # run.
      dd if=/dev/zero of="$1" bs=512 count=65520 status=none
      printf '\200\001\001\000\004\017\077\100\077\000\000\000\261\377\000\000' |
        dd of="$1" bs=1 seek=446 conv=notrunc status=none
      printf '\125\252' | dd of="$1" bs=1 seek=510 conv=notrunc status=none
      drive="$1@@32256"
      disk_kind=hdd
      mformat -i "$drive" -T 65457 -h 16 -s 63 -H 63 -c 8 ::
      ;;
    360 | 720 | 1440 | 2880)
      drive=$1
      disk_kind=floppy
      mformat -i "$drive" -C -f "$KZFMANUAL_DOS_DISK" ::
      ;;
    *)
      echo "KZFMANUAL_DOS_DISK must be 360, 720, 1440 or 2880" >&2
      return 125
      ;;
  esac
}

put() {
  if [ -d "$1" ]; then
    mmd -i "$drive" "::/$1"
    for inner in "$1"/*; do
      if [ -e "$inner" ]; then put "$inner"; fi
    done
  elif [ -f "$1" ]; then
    mcopy -m -i "$drive" "$1" "::/$1"
    # The permission bits decide, not whether this user may write the file:
    # root may write any.
    case "$(stat -c %A "$1")" in
      *w*) ;;
      *) mattrib -i "$drive" +r "::/$1" ;;
    esac
  fi
}

# Copies back the files in the disk's folder ::/$1 (the whole disk without
# an argument). mdir -b gives whole paths, a folder's with a slash at its
# end.
get() {
  mdir -a -i "$drive" -b "::/${1:-}" | while read -r name; do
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

check_disk() {
  if [ "$disk_kind" != floppy ]; then
    echo "only a diskette is checked" >"$1"
    return
  fi
  check_status=0
  fsck.fat -n -v "$drive" >"$1" 2>&1 || check_status=$?
  echo "status $check_status" >>"$1"
}

status_batch() {
  printf '%s\n' "$1" \
    "IF ERRORLEVEL 255 GOTO FAILED" "IF ERRORLEVEL 1 GOTO OTHER" \
    "ECHO 0 >$2" "GOTO END" \
    ":FAILED" "ECHO 255 >$2" "GOTO END" \
    ":OTHER" "ECHO 1 >$2" \
    ":END"
}

# One figure of what minfo says of the disk's boot sector.
boot_figure() {
  minfo -i "$drive" :: | sed -n "s/^$1: \([0-9]*\).*/\1/p"
}

sector_of() {
  [ "$disk_kind" = hdd ] || { echo "sector_of needs the hard disk" >&2; return 125; }
  hidden=$(boot_figure 'hidden sectors')
  reserved=$(boot_figure 'reserved (boot) sectors')
  per_fat=$(boot_figure 'sectors per fat')
  per_cluster=$(boot_figure 'cluster size')
  root_slots=$(boot_figure 'max available root directory slots')
  fats=$(boot_figure 'fats')
  # The clusters of the file in order, from mshowfat's runs such as <2-16>.
  clusters=$(mshowfat -i "$drive" "::/$1" | tr '<>' '\n\n' | sed -n 's/^\([0-9][0-9]*\)\(-\([0-9][0-9]*\)\)\{0,1\}$/\1 \3/p' |
    while read -r first last; do seq "$first" "${last:-$first}"; done)
  [ -n "$clusters" ] || { echo "::/$1 has no clusters" >&2; return 125; }
  case "$2" in
    fat1 | fat2)
      copy=${2#fat}
      first=$(printf '%s\n' "$clusters" | head -n 1)
      # A FAT16 entry is two bytes.
      echo $((hidden + reserved + (copy - 1) * per_fat + first * 2 / 512))
      ;;
    *)
      index=$(($2 / (512 * per_cluster) + 1))
      cluster=$(printf '%s\n' "$clusters" | sed -n "${index}p")
      [ -n "$cluster" ] || { echo "::/$1 has no byte $2" >&2; return 125; }
      data_start=$((hidden + reserved + fats * per_fat + root_slots * 32 / 512))
      echo $((data_start + (cluster - 2) * per_cluster + $2 % (512 * per_cluster) / 512))
      ;;
  esac
}
