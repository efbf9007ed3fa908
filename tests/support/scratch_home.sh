#!/usr/bin/env bash
# Runs a command with HOME and the XDG folders inside a scratch folder made afresh, and without the
# caller's session bus, so a test leaves nothing outside the build tree and finds nothing of an
# earlier run.
# Usage: scratch_home.sh <scratch dir> <command> [args...]
set -euo pipefail
scratch="$(realpath -m "$1")"
shift
rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS
exec "$@"
