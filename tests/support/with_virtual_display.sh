#!/usr/bin/env bash
# Runs a command on a virtual X server of its own and exits with the command's status.
#
#   with_virtual_display.sh COMMAND [ARGUMENT...]
#
# The server picks its display number itself (-displayfd): it takes the first number whose lock
# and socket it can create, and says which once clients can connect. Many of these start at once
# beside each other (and beside other users' servers) without two ever sharing a display; choosing
# a number by looking for a free lock file first, and starting the server after, races.
# The screen is 1920x1080 at 24 bits, or VIRTUAL_DISPLAY_SCREEN ("WIDTHxHEIGHTxDEPTH").
# Clients get a cookie of this server only (XAUTHORITY), and TCP stays off.
# The server never resets: by default an X server resets when its last client leaves and drops
# every connection still being set up at that moment: a program connecting just as the check
# below or a driver's xdotool search left could not connect to the display.
set -uo pipefail

if [ $# = 0 ]; then
  echo "usage: with_virtual_display.sh COMMAND [ARGUMENT...]" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/virtual-display.XXXXXX") || exit 1
server="" command=""

stop_server() {
  if [ -n "$command" ]; then
    kill "$command" 2>/dev/null
    command=""
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    # The server's lock and socket are gone once it has ended.
    wait "$server" 2>/dev/null
    server=""
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

export XAUTHORITY=$dir/Xauthority
cookie=$(mcookie)
: >"$XAUTHORITY"
# The server reads every cookie of its file whatever display it names; clients look one up by the
# display they connect to, added below once the number is known.
xauth -q add :0 . "$cookie" 2>>"$dir/server.log"

# Starts a server and sets DISPLAY; fails when the server did not start or, once it said it takes
# connections, a client cannot connect to it.
start_server() {
  rm -f "$dir/number"
  mkfifo "$dir/number"
  Xvfb -displayfd 3 -screen 0 "${VIRTUAL_DISPLAY_SCREEN:-1920x1080x24}" -nolisten tcp -noreset -auth "$XAUTHORITY" \
    3>"$dir/number" </dev/null >>"$dir/server.log" 2>&1 &
  server=$!
  # The server writes its number once it takes connections; the read ends empty when it failed.
  local number=""
  read -r number <"$dir/number"
  if ! [[ "$number" =~ ^[0-9]+$ ]]; then
    echo "with_virtual_display.sh: the virtual X server did not start:" >&2
    tail -n 20 "$dir/server.log" >&2
    return 1
  fi
  xauth -q add ":$number" . "$cookie" 2>>"$dir/server.log"
  export DISPLAY=:$number
  if ! xdpyinfo >/dev/null 2>>"$dir/server.log"; then
    echo "with_virtual_display.sh: no client could connect to the virtual X server on $DISPLAY:" >&2
    tail -n 20 "$dir/server.log" >&2
    return 1
  fi
}

# A server that said it takes connections and then refuses the check is replaced by a new one,
# twice at most.
started=0
for _ in 1 2 3; do
  if start_server; then
    started=1
    break
  fi
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""
done
[ "$started" = 1 ] || exit 1

# In the background so that a TERM (a test's time limit) ends the command and the server; its
# standard input stays the caller's.
"$@" <&0 &
command=$!
wait "$command"
status=$?
command=""
exit "$status"
