#!/bin/sh
# Runs a command in place of this shell with a list of descriptors of the
# test's own where procfs lists the process's descriptors:
#
#   own_fd_list.sh TARGET COMMAND [ARGUMENT...]
#
# A tmpfs is mounted over /proc/$$/fd, so this runs in a mount namespace of
# its own (unshare --mount), and the rest of /proc stays, as it may be needed
# to start the command. exec keeps the shell's process id, so the list is the
# command's. With TARGET empty the list is empty; otherwise its entries 3 to
# 9 are symbolic links to TARGET, or, when TARGET ends with a slash, each to
# TARGET followed by the entry's number. Exits 3 when the tmpfs cannot be
# mounted, and 4 when the links cannot be made.
target=$1
shift
mount -t tmpfs none /proc/$$/fd || exit 3
if [ -n "$target" ]; then
  for n in 3 4 5 6 7 8 9; do
    case $target in
      */) ln -s "$target$n" /proc/$$/fd/$n ;;
      *) ln -s "$target" /proc/$$/fd/$n ;;
    esac || exit 4
  done
fi
exec "$@"
