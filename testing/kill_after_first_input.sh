#!/bin/sh
# Runs the program in the current directory and kills it once it has done
# the first input, kzfdoc.raw:
#
#   kill_after_first_input.sh COMMAND [ARGUMENT...]
#
# The second input is made a FIFO, kzfman.raw: the open of its writer here
# returns once the program opens it to read, and the program then waits for
# text that never comes. Exits 0 when the kill ended the program, and
# leaves the FIFO for the caller to remove.
mkfifo kzfman.raw || exit 1
"$@" </dev/null >/dev/null 2>&1 &
program=$!
exec 3>kzfman.raw
kill -KILL $program
wait $program
test $? -eq 137
