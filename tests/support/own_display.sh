#!/usr/bin/env bash
# Runs a window test (or any command) on an X server of its own, which ends with it:
#   own_display.sh PROGRAM [ARGUMENTS...]
# Each window test gets its own pointer, keyboard focus, clipboard and screen, so they run side
# by side. Xvfb picks a free display number itself (-displayfd): no race between parallel
# starts. Listing a test program's tests needs no display and gets none.
set -uo pipefail
for arg in "$@"; do
  [[ "$arg" == --gtest_list_tests ]] && exec "$@"
done
# The server outlives no test: it gets SIGKILL when this script dies, however it dies. It
# never resets, as a server does when its last client leaves: a test whose children connect
# one after another would otherwise meet a server refusing connections between them.
# Its output goes to a file, never to the test's output, whose end the test runner waits for.
log=$(mktemp)
coproc xvfb { exec setpriv --pdeathsig KILL Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  </dev/null 2>"$log"; }
server=$xvfb_PID
number=""
read -r -t 60 number <&"${xvfb[0]}"
if [[ ! "$number" =~ ^[0-9]+$ ]]; then
  echo "own_display.sh: Xvfb did not start:" >&2
  cat "$log" >&2
  kill -KILL "$server" 2>/dev/null
  rm -f "$log"
  exit 1
fi
rm -f "$log"
# The pipe stays with this script: the test's children must not hold it.
pipe=${xvfb[0]}
eval "exec $pipe<&-"
export DISPLAY=":$number"
# A display of its own: an authority file meant for another display is of no use here.
unset XAUTHORITY
"$@"
status=$?
kill -TERM "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
