#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a freshly unlocked gnome-keyring, so the
# secure-store tests touch neither the user's keyring nor anything outside the build tree.
# Usage: run_with_keyring.sh <scratch dir> <command> [args...]
set -euo pipefail

scratch="$1"
shift
rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
export OVREL_TEST_SECRET_SERVICE=1

# A throwaway password: gnome-keyring creates the default ("login") collection only when it is
# unlocked with a non-empty one. The keyring lives and dies with this run.
password="$(head -c 18 /dev/urandom | base64)"
export OVREL_KEYRING_PASSWORD="$password"

exec dbus-run-session -- bash -c '
    set -euo pipefail
    printf "%s" "$OVREL_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    unset OVREL_KEYRING_PASSWORD
    exec "$@"
' run-with-keyring "$@"
