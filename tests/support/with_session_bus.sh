#!/usr/bin/env bash
# Runs one test command inside a private session bus, the way a desktop session offers one to its
# programs, with a home and runtime folder of its own, and takes the bus down afterwards. Only the
# process started here is stopped; every wait is bounded.
set -euo pipefail

work="$(mktemp -d "${TMPDIR:-/tmp}/tamrix-session-bus-XXXXXX")"
bus_pid=""
cleanup() {
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$work/address" 4>"$work/pid"
bus_pid="$(tr -d '[:space:]' <"$work/pid")"
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/address")"
export DBUS_SESSION_BUS_ADDRESS

timeout 200 "$@"
