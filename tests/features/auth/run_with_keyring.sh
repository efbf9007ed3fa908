#!/usr/bin/env bash
# Runs a command with HOME and the XDG folders in a scratch folder (tests/support/scratch_home.sh),
# no display, and a private D-Bus session with a freshly unlocked gnome-keyring kept in that folder
# (scripts/private_session), so the secure-store tests touch neither the user's keyring nor anything
# outside the build tree.
# Usage: run_with_keyring.sh <scratch dir> <command> [args...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
scratch="$1"
shift
unset DISPLAY WAYLAND_DISPLAY
export OVREL_TEST_SECRET_SERVICE=1
exec "$root/tests/support/scratch_home.sh" "$scratch" "$root/scripts/private_session" "$scratch" "$@"
