#!/usr/bin/env bash
# Smoke test of the real executable under Xvfb, by keyboard: sign in with the demo account, the
# shell shows (its "我的" tab leads to the sign-out), sign out, and the login page takes the demo
# account again. What reached the stand-in service is the evidence.
# Usage (inside an X display and a D-Bus session with a keyring): smoke.sh <ovrelchat> <ovrelchat_standin>
set -euo pipefail
program="$1"
standin="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/ovrelchat-smoke-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$standin" --ca-out "$work/ca.pem" --ready-file "$work/ready" >"$work/standin.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { echo "stand-in service did not start" >&2; exit 1; }
url="$(sed -n 's/^url=//p' "$work/ready")"
token="$(sed -n 's/^control-token=//p' "$work/ready")"
requests() {
  curl -s --cacert "$work/ca.pem" -H "x-standin-control: $token" "${url%/v1}/control/requests"
}
# Waits until the service has seen `count` requests "METHOD path".
wait_for_request() {
  local method="$1" path="$2" count="$3"
  for _ in $(seq 1 200); do
    local seen
    seen="$(requests | grep -o "\"method\":\"$method\",\"path\":\"$path\"" | wc -l)"
    [ "$seen" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "the service never saw $count x $method $path" >&2
  exit 1
}
keys() { xdotool key --delay 60 "$@"; sleep 0.4; }
typed() { xdotool type --delay 30 "$1"; }

export OVRELCHAT_STANDIN_URL="$url" OVRELCHAT_STANDIN_CA="$work/ca.pem" OVRELCHAT_OUTBOX_IN_MEMORY=true
export QT_QPA_PLATFORM=xcb
"$program" &
pids+=($!)
window="$(timeout 60 xdotool search --sync --onlyvisible --name '^OvrelChat$' | head -n 1)"
[ -n "$window" ] || { echo "no window" >&2; exit 1; }
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 2 # the start-up check finds nothing stored and the login page shows

sign_in() {
  typed "demo@ovrelchat.example"
  keys Tab
  typed "ovrel-demo-password"
  keys Return
}
sign_in
wait_for_request POST /v1/auth/sessions 1
sleep 1
keys Tab Tab Tab Tab Return       # the side navigation's "我的"
keys Tab Tab Tab Tab Tab Tab Tab Tab Return  # the page, then down to "退出登录"
keys Tab Tab space                # the dialog's "退出"
wait_for_request DELETE /v1/auth/session 1
sleep 1
sign_in                           # the login page again, its e-mail field focused
wait_for_request POST /v1/auth/sessions 2
echo "smoke test passed"
