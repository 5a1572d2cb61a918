# The FAT disk images that the DOS runners put the test's files on, the
# copying to and from them, and the batch lines that record a run's status,
# for run_in_dosbox.sh and run_in_qemu.sh to source. Needs mtools, and
# mkfs.fat (dosfstools) for the hard disk.
#
# make_disk IMAGE makes IMAGE and sets `drive`, its mtools name, and
# `disk_kind`, hdd or floppy: a 32 MB hard disk, or, with KZFMANUAL_DOS_DISK
# set to 360, 720, 1440 or 2880, a diskette of that many KB, whose space
# runs out soon. Gives 125 for any other KZFMANUAL_DOS_DISK.
#
# put PATH puts PATH, a file or folder of the current directory, on the disk
# as ::/PATH, with its modification time, or gives 1 when it cannot (a name
# DOS keeps for a device, such as NUL, or a disk too small); a file with no
# write permission bit gets the read-only attribute, so that DOS's own rules
# apply to it.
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
# cut_chain FILE BYTES ends the chain of ::/FILE's clusters after the cluster
# that holds byte BYTES - 1, in both copies of the FAT, while its directory
# entry keeps its size: DOS then reads the file short of its end, with no
# error. get does not copy FILE back, as it no longer reads whole. Hard disk
# only.
#
# get copies back every file on the disk that is new or changed, hidden and
# system files too, under the name put gave it, whatever its case, or a new
# file under its name in lower case; a file the program did not
# change keeps its time, and one that put put there and that is no longer
# on the disk is removed. Gives 1 when the disk cannot be read back.
# It needs `work`, a directory of its own.
#
# status_batch COMMAND FILE PRESET prints the batch lines that run COMMAND
# and write its status to FILE: 0, 255, or 1 for any other, as a batch file
# tells statuses apart only by IF ERRORLEVEL, one label each. PRESET, a
# program that make_preset made, runs first and leaves the status 1, which a
# COMMAND that never starts (its output cannot be made, say) leaves as it
# is: it is never taken for a run that passed.

export MTOOLS_NO_VFAT=1 MTOOLS_SKIP_CHECK=1

make_disk() {
  case "${KZFMANUAL_DOS_DISK:-}" in
    "")
      # A hard disk of 65 cylinders, 16 heads and 63 sectors of 512 bytes,
      # with one FAT16 partition (type 06) that starts on the second head,
      # laid out as MS-DOS 4.00's own FORMAT lays it out: one reserved
      # sector and 512 root entries. With the layout mformat gives, MS-DOS
      # 4.00 misreads the disk, as it does with clusters larger than 2 KiB.
      # Clusters of one sector would be slow: DOSBox itself took longer to
      # find the sectors of a 2 MB manual than the program took to run.
      dd if=/dev/zero of="$1" bs=512 count=65520 status=none
      printf '\200\001\001\000\006\017\077\100\077\000\000\000\261\377\000\000' |
        dd of="$1" bs=1 seek=446 conv=notrunc status=none
      printf '\125\252' | dd of="$1" bs=1 seek=510 conv=notrunc status=none
      drive="$1@@32256"
      disk_kind=hdd
      PATH=$PATH:/usr/sbin:/sbin mkfs.fat -F 16 --offset=63 -h 63 -g 16/63 -D 0x80 -R 1 -s 4 -r 512 -a "$1" 32728 >/dev/null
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
    mmd -i "$drive" "::/$1" || return 1
    for inner in "$1"/*; do
      if [ -e "$inner" ]; then put "$inner" || return 1; fi
    done
  elif [ -f "$1" ]; then
    mcopy -m -i "$drive" "$1" "::/$1" || return 1
    printf '%s\n' "$1" >>"$work/put.list"
    # What was put, for copy_back to tell what the run changed.
    mkdir -p "$work/put/$(dirname "$1")" && cp "$1" "$work/put/$1" || return 1
    # The permission bits decide, not whether this user may write the file:
    # root may write any.
    case "$(stat -c %A "$1")" in
      *w*) ;;
      *) mattrib -i "$drive" +r "::/$1" ;;
    esac
  fi
}

get() {
  copy_back || return 1
  [ -f "$work/put.list" ] || return 0
  while read -r path; do
    if ! found=$(mdir -a -i "$drive" -b "::/$path" 2>&1); then
      case "$found" in
        *"not found"*) rm -f "$path" ;;
        *) return 1 ;;
      esac
    fi
  done <"$work/put.list"
}

# Copies back the files in the disk's folder ::/$1 (the whole disk without
# an argument). mdir -b gives whole paths, a folder's with a slash at its
# end.
copy_back() {
  listing=$(mdir -a -i "$drive" -b "::/${1:-}") || return 1
  [ -n "$listing" ] || return 0
  printf '%s\n' "$listing" | while read -r name; do
    path=$(printf '%s' "${name#::/}" | tr 'A-Z' 'a-z')
    # A file made again, as kzf.doc is, keeps the name its old one had.
    if [ -f "$work/put.list" ]; then
      put_as=$(grep -ixF -- "$path" "$work/put.list" | head -n 1)
      [ -z "$put_as" ] || path=$put_as
    fi
    case "$path" in
      */) if [ -d "$path" ]; then copy_back "${name#::/}" || exit 1; fi ;;
      *)
        if [ -f "$work/cut.list" ] && grep -qixF -- "$path" "$work/cut.list"; then continue; fi
        mcopy -n -i "$drive" "$name" "$work/copy" || exit 1
        # A file the run left as it was put is not copied back: the host's
        # may have changed since, as another runner's run or the test did.
        if [ -f "$work/put/$path" ] && cmp -s "$work/copy" "$work/put/$path"; then
          :
        elif [ ! -f "$path" ] || ! cmp -s "$work/copy" "$path"; then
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
  printf '%s\n' "$3" "$1" \
    "IF ERRORLEVEL 255 GOTO FAILED" "IF ERRORLEVEL 1 GOTO OTHER" \
    "ECHO 0 >$2" "GOTO END" \
    ":FAILED" "ECHO 255 >$2" "GOTO END" \
    ":OTHER" "ECHO 1 >$2" \
    ":END"
}

# make_preset FILE writes the program status_batch runs first: it ends
# with status 1 (mov ax, 4C01h; int 21h).
make_preset() {
  printf '\270\001\114\315\041' >"$1"
}

# One figure of what minfo says of the disk's boot sector.
boot_figure() {
  minfo -i "$drive" :: | sed -n "s/^$1: \([0-9]*\).*/\1/p"
}

# The clusters of ::/FILE in order, one a line, from mshowfat's runs such as
# <2-16>.
clusters_of() {
  mshowfat -i "$drive" "::/$1" | tr '<>' '\n\n' | sed -n 's/^\([0-9][0-9]*\)\(-\([0-9][0-9]*\)\)\{0,1\}$/\1 \3/p' |
    while read -r first last; do seq "$first" "${last:-$first}"; done
}

# Sets the figures of the disk's layout that cut_chain and sector_of count
# sectors with, or gives 125 for a diskette, whose image they do not cover.
read_layout() {
  [ "$disk_kind" = hdd ] || { echo "$1 needs the hard disk" >&2; return 125; }
  hidden=$(boot_figure 'hidden sectors')
  reserved=$(boot_figure 'reserved (boot) sectors')
  per_fat=$(boot_figure 'sectors per fat')
  per_cluster=$(boot_figure 'cluster size')
  root_slots=$(boot_figure 'max available root directory slots')
  fats=$(boot_figure 'fats')
}

cut_chain() {
  read_layout cut_chain || return
  last=$(clusters_of "$1" | sed -n "$((($2 - 1) / (512 * per_cluster) + 1))p")
  [ -n "$last" ] || { echo "::/$1 has no byte $(($2 - 1))" >&2; return 125; }
  printf '%s\n' "$1" >>"$work/cut.list"
  image=${drive%@@*}
  for copy in 0 1; do
    # A FAT16 entry is two bytes; FFFFh ends a chain.
    printf '\377\377' | dd of="$image" bs=1 seek=$(((hidden + reserved + copy * per_fat) * 512 + last * 2)) \
      conv=notrunc status=none
  done
}

sector_of() {
  read_layout sector_of || return
  clusters=$(clusters_of "$1")
  [ -n "$clusters" ] || { echo "::/$1 has no clusters" >&2; return 125; }
  case "$2" in
    root)
      echo $((hidden + reserved + fats * per_fat))
      ;;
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
