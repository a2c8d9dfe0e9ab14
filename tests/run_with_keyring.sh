#!/usr/bin/env bash
# Runs a test binary against a real, unlocked gnome-keyring in the current D-Bus session.
# Use inside dbus-run-session: dbus-run-session -- bash tests/run_with_keyring.sh <binary> [args]
set -euo pipefail

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "run_with_keyring: no session bus; run me inside dbus-run-session" >&2
  exit 1
fi

HOME=$(mktemp -d)
export HOME XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
trap 'rm -rf "$HOME"' EXIT
# The empty line on stdin is the login keyring's password; --unlock creates it unlocked.
eval "$(echo | gnome-keyring-daemon --unlock --components=secrets)"
gdbus wait --session --timeout 60 org.freedesktop.secrets

export VANTU_TEST_KEYRING=1
"$@"
