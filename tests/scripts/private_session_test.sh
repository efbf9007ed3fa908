#!/usr/bin/env bash
# scripts/run's session keeps its throw-away keyring in the run's temporary folder. Two runs in a row
# for a user whose home and runtime folder start empty: each run finds its keyring unlocked (a locked
# one is what asks for a password) and can store and read a secret, and gets the stand-in service and
# the update feed; afterwards nothing was written to the home (no ~/.local/share/keyrings) or the
# runtime folder, and no run folder is left.
# Usage: private_session_test.sh <build dir>
set -euo pipefail
build="$(realpath "$1")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ovrelchat-session-test-XXXXXX")"
trap 'rm -rf "$work"' EXIT

export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
export OVREL_STANDIN_STATE_DIR="$work/standin-state"
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
snapshot() { (cd "$work" && find home runtime -printf '%p %s %m\n' | sort); }
before="$(snapshot)"

inside='
  set -euo pipefail
  locked="$(timeout 20 dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets \
      /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
      string:org.freedesktop.Secret.Collection string:Locked)"
  case "$locked" in *"boolean false"*) ;; *) echo "the keyring is locked: $locked" >&2; exit 1 ;; esac
  printf "secret-%s" "$1" | timeout 20 secret-tool store --label=check ovrel-session-check "$1"
  [ "$(timeout 20 secret-tool lookup ovrel-session-check "$1")" = "secret-$1" ]
  curl -s -o /dev/null --cacert "$OVRELCHAT_STANDIN_CA" "$OVRELCHAT_STANDIN_URL/auth/me"
  [ -s "$OVREL_UPDATE_STANDIN_FEED/installed-version" ]
  grep -q "^control-token=" "$OVRELCHAT_STANDIN_READY"
'
for run in 1 2; do
  if ! "$root/scripts/dev_session" "$build" bash -c "$inside" check "$run" >"$work/run-$run.log" 2>&1; then
    echo "run $run failed:" >&2
    cat "$work/run-$run.log" >&2
    exit 1
  fi
done

after="$(snapshot)"
if [ "$before" != "$after" ]; then
  echo "the runs changed the user's home or runtime folder:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
if [ -n "$(ls -A "$TMPDIR")" ]; then
  echo "a run left files behind: $(ls -A "$TMPDIR")" >&2
  exit 1
fi
echo "private session test passed"
