#!/usr/bin/env bash
# Runs a test binary while org.freedesktop.secrets is owned by a fake that never answers.
# Use inside dbus-run-session: dbus-run-session -- bash tests/run_with_silent_secret_service.sh
# <binary> [args]
set -euo pipefail

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "run_with_silent_secret_service: no session bus; run me inside dbus-run-session" >&2
  exit 1
fi

here=$(dirname "$0")
fifo=$(mktemp -u)
mkfifo "$fifo"
/usr/bin/python3 "$here/silent_secret_service.py" >"$fifo" &
fake=$!
trap 'kill "$fake" 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 60 line <"$fifo"
[ "$line" = ready ] || { echo "run_with_silent_secret_service: the fake did not start" >&2; exit 1; }

export VANTU_TEST_SILENT_SECRET_SERVICE=1
"$@"
