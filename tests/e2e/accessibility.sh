#!/usr/bin/env bash
# The accessibility check of the real executable: runs inside scripts/dev_session (the stand-in
# service, a private D-Bus session) on an X display, starts the session's accessibility bus, and has
# an AT-SPI client (accessibility_check.py) start the program and walk the screens of the smoke road.
# Usage: accessibility.sh <ovrelchat> <report dir> [--report-only]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$1"
report="$2"
shift 2
rm -rf "$report"
mkdir -p "$report"

launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher="$candidate" && break
done
[ -n "$launcher" ] || { echo "FAIL: at-spi-bus-launcher is not installed (scripts/setup)" >&2; exit 1; }
bus=""
cleanup() {
  if [ -n "$bus" ]; then
    kill "$bus" 2>/dev/null || true
    wait "$bus" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# The private session starts no services on demand: the accessibility bus is started here, and its
# registry by the bus itself.
"$launcher" --launch-immediately >"$report/bus.log" 2>&1 &
bus=$!
owned() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q true
}
for _ in $(seq 1 100); do owned && break; sleep 0.05; done
owned || { echo "FAIL: the accessibility bus did not start" >&2; exit 1; }
# What a screen reader sets when it starts: Qt then turns its bridge on.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null

# OVREL_A11Y_ORCA=1 runs the Orca screen reader alongside (when installed), its speech in
# <report>/orca.log; OVREL_A11Y_SETTLE gives it time to speak.
orca_pid=""
if [ "${OVREL_A11Y_ORCA:-}" = 1 ] && command -v orca >/dev/null; then
  orca --replace --debug-file="$report/orca.log" >"$report/orca.out" 2>&1 &
  orca_pid=$!
  sleep 3
fi
status=0
# Debian's pyatspi is for Debian's Python.
/usr/bin/python3 "$here/accessibility_check.py" "$program" "$report" "$@" || status=$?
if [ -n "$orca_pid" ]; then
  kill "$orca_pid" 2>/dev/null || true
  wait "$orca_pid" 2>/dev/null || true
fi
exit "$status"
