#!/usr/bin/env bash
# Runs one test command the way a desktop session with a screen reader runs a program: a private
# session bus with the accessibility bus on it, a virtual X display, and the toolkit's AT-SPI
# bridge on. Only the processes started here are stopped; every wait is bounded.
set -euo pipefail

work="$(mktemp -d "${TMPDIR:-/tmp}/tamrix-atspi-XXXXXX")"
bus_pid=""
cleanup() {
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$work/address" 4>"$work/pid"
bus_pid="$(tr -d '[:space:]' <"$work/pid")"
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/address")"
export DBUS_SESSION_BUS_ADDRESS

# The accessibility bus comes up on the first request for its address; the bridge of a program
# started before it would find nothing to talk to.
for _ in $(seq 1 100); do
  timeout 5 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 TAMRIX_ACCESSIBILITY_BUS=1
timeout 200 xvfb-run -a "$@"
