#!/usr/bin/env bash
# Runs one test command inside a private session bus with an unlocked keyring, the way a desktop
# session offers the Secret Service, and takes both down afterwards. Only the processes started
# here are stopped; every wait is bounded.
set -euo pipefail

work="$(mktemp -d "${TMPDIR:-/tmp}/tamrix-secret-service-XXXXXX")"
bus_pid=""
keyring_pid=""
cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A home of its own: the keyring files of the test never touch the user's.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$work/address" 4>"$work/pid"
bus_pid="$(tr -d '[:space:]' <"$work/pid")"
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/address")"
export DBUS_SESSION_BUS_ADDRESS

# The login keyring is created with this password and unlocked by it; it guards nothing real.
printf '%s' "tamrix-test-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$work/keyring.log" 2>&1 &
keyring_pid=$!

# Ask the bus first whether our daemon holds the name: a call to the Secret Service before that
# would make the bus start one of its own (D-Bus activation), locked, and ours would then give up
# with "another secret service is running" — as happened on a loaded machine.
service_is_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
has_default_collection() {
  service_is_up &&
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
    grep -q 'object path "/org/freedesktop/secrets/collection/'
}
# Up to 30 s: on a loaded machine the keyring can take a while to create its first collection.
for _ in $(seq 1 300); do
  has_default_collection && break
  kill -0 "$keyring_pid" 2>/dev/null || break
  sleep 0.1
done
if ! has_default_collection; then
  echo "with_secret_service: the keyring did not come up with a default collection" >&2
  cat "$work/keyring.log" >&2 || true
  exit 1
fi

export TAMRIX_SECRET_SERVICE_SESSION=1
"$@"
