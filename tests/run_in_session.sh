#!/usr/bin/env bash
# Runs a command in an X server and a D-Bus session of its own:
#   bash tests/run_in_session.sh <command> [args]
# The X server takes the first free display itself and says which (-displayfd), where xvfb-run -a
# guesses a number from the lock files in /tmp, a guess that tests started side by side race on.
# When the command fails, the X server's own output follows its report.
set -euo pipefail

dir="$(mktemp -d -t vantu-session-XXXXXX)"
xvfb=
end() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap end EXIT
# Ended from outside (a time limit), the X server still goes with it.
trap 'exit 143' TERM INT

# One cookie for whichever display the server takes: an entry of any address and no display
# number matches every display.
export XAUTHORITY="$dir/Xauthority"
: >"$XAUTHORITY"
cookie_name="$(printf 'MIT-MAGIC-COOKIE-1' | od -An -tx1 | tr -d ' \n')"
echo "ffff 0000  0000  0012 $cookie_name 0010 $(mcookie)" | xauth -q -f "$XAUTHORITY" nmerge -

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -auth "$XAUTHORITY" \
  3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
# The server writes the number once it accepts connections; it ends without one if it cannot.
number=
read -r number <"$dir/display" || true
if [ -z "$number" ]; then
  echo "run_in_session: the X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi

status=0
DISPLAY=":$number" dbus-run-session -- "$@" || status=$?
if [ "$status" -ne 0 ] && [ -s "$dir/xvfb.log" ]; then
  echo "--- output of the X server on :$number ---" >&2
  tail -n 40 "$dir/xvfb.log" >&2
fi
exit "$status"
