#!/usr/bin/env bash
# Smoke test of the real executable, started as scripts/run starts it (this script runs inside
# scripts/dev_session: the stand-in service, the update stand-in and its feed, a private D-Bus
# session and keyring) on an X display, and driven by keyboard: sign in with the demo account, the
# home page, "会话" and one conversation, "朋友圈", "我的" and "关于与版本", "首页" again, sign out
# and sign in again. After each page the program must still run and its window must show the page:
# a picture that is not blank, differs from the previous page's and has stopped changing. What
# reached the stand-in service shows where the keys went. The pictures stay in <picture dir>.
# Usage: smoke.sh <ovrelchat> <picture dir>
set -euo pipefail
program="$1"
pictures="$2"
rm -rf "$pictures"
mkdir -p "$pictures"
url="$OVRELCHAT_STANDIN_URL"
token="$(sed -n 's/^control-token=//p' "$OVRELCHAT_STANDIN_READY")"
log="$pictures/program.log"
app=""
cleanup() {
  if [ -n "$app" ]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- the program's output (last lines; pictures in $pictures):" >&2
  tail -n 40 "$log" >&2 || true
  exit 1
}
# The program is still running (a process that ended stays a zombie until waited for).
alive() {
  local state
  state="$(ps -o stat= -p "$app" 2>/dev/null || true)"
  if [ -z "$state" ] || [[ "$state" == Z* ]]; then
    local status=0
    wait "$app" || status=$?
    app=""
    fail "the program ended (status $status) $1"
  fi
}

requests() {
  curl -s --max-time 10 --cacert "$OVRELCHAT_STANDIN_CA" -H "x-standin-control: $token" \
    "${url%/v1}/control/requests" || true
}
# How many requests "METHOD path" the service has seen; the path is an extended regular expression.
seen() { requests | grep -oE "\"method\":\"$1\",\"path\":\"$2\"" | wc -l; }
# Waits until the service has seen at least `count` requests "METHOD path".
wait_for_request() {
  local method="$1" path="$2" count="$3"
  for _ in $(seq 1 300); do
    [ "$(seen "$method" "$path")" -ge "$count" ] && return 0
    alive "while waiting for $method $path"
    sleep 0.2
  done
  fail "the service never saw $count x $method $path"
}

pixels=1
# One thread each: on a loaded machine ImageMagick's thread start-up costs more than it saves.
export MAGICK_THREAD_LIMIT=1
capture() { import -window "$window" "$1" 2>/dev/null; }
# The number of pixels that differ by more than a little between two pictures.
differing() {
  compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1 >/dev/null | awk '{ printf "%d", $1 }' || true
}
# Waits until the window shows page `name`: a picture that has stopped changing (three captures in a
# row differ in less than 0.3% of their pixels: a blinking cursor or a spinner's tip may still move),
# is not one colour (mapped, not yet painted) and differs from the previous page's in at least 2%.
# Kept as <name>.png.
previous=""
painted() {
  local name="$1" last="$pictures/.last.ppm" now="$pictures/.now.ppm" still=0
  rm -f "$last"
  for _ in $(seq 1 200); do
    alive "before painting $name"
    if capture "$now"; then
      if [ -f "$last" ] && [ "$(differing "$now" "$last")" -lt $((pixels * 3 / 1000)) ]; then
        still=$((still + 1))
      else
        still=0
      fi
      mv "$now" "$last"
      if [ "$still" -ge 2 ]; then
        if awk -v s="$(identify -format '%[fx:standard_deviation]' "$last")" 'BEGIN { exit !(s > 0.02) }' &&
          { [ -z "$previous" ] || [ "$(differing "$last" "$previous")" -gt $((pixels / 50)) ]; }; then
          convert "$last" "$pictures/$name.png"
          mv "$last" "$pictures/.$name.ppm"
          previous="$pictures/.$name.ppm"
          echo "painted: $name (${SECONDS} s)"
          return 0
        fi
        still=0 # blank, or still the previous page
      fi
    fi
    sleep 0.2
  done
  [ -f "$last" ] && convert "$last" "$pictures/$name-unsettled.png"
  fail "the window never showed $name (the last picture: $pictures/$name-unsettled.png)"
}
keys() {
  alive "before the keys $*"
  xdotool key --delay 80 "$@"
}
typed() { xdotool type --delay 40 "$1"; }
# The back button at the left of a pushed page's app bar, by pointer: where the focus starts on a
# pushed page depends on when its content arrives.
back() {
  alive "before going back"
  xdotool mousemove --window "$window" 22 28 click 1 mousemove 1270 890
}

export QT_QPA_PLATFORM=xcb
"$program" >"$log" 2>&1 &
app=$!
window=""
for _ in $(seq 1 600); do
  window="$(xdotool search --onlyvisible --name '^OvrelChat$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  alive "before its window showed"
  sleep 0.2
done
[ -n "$window" ] || fail "no window"
pixels="$(xdotool getwindowgeometry "$window" | awk '/Geometry:/ { split($2, size, "x"); print size[1] * size[2] }')"
# Xvfb runs no window manager: give the window the keyboard directly. The pointer stays off it, so
# no hover changes a picture.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool mousemove 1270 890

sign_in() {
  typed "demo@ovrelchat.example"
  keys Tab
  typed "ovrel-demo-password"
  keys Return
}
conversation_lists() { seen GET '/v1/conversations'; }

painted login # the start-up check found nothing stored: the login page, its e-mail field focused
sign_in
wait_for_request POST /v1/auth/sessions 1
wait_for_request GET /v1/conversations 1
painted home

# Tab from nothing reaches the side navigation first: "会话" is its second entry.
lists="$(conversation_lists)"
keys Tab Tab Return
wait_for_request GET /v1/conversations $((lists + 1))
painted conversations
# Past the rest of the navigation, "新建聊天", the search field and the filter: the first
# conversation (a page's scroller is no Tab stop).
keys Tab Tab Tab Tab Tab Tab Return
wait_for_request GET '/v1/conversations/[^/"]+/turns' 1
painted conversation
back
painted conversations-again
# Back from the first conversation (its row has the focus again) past the filter, the search field
# and "新建聊天" to the navigation's "我的", then "朋友圈".
keys shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab Return
painted moments
keys Tab Return
painted me
# From "我的" back past the navigation: the page's last entry, "关于与版本".
keys shift+Tab shift+Tab shift+Tab shift+Tab Return
painted about
# The page's version and updates come from the stand-in update library beside the executable.
grep -q '/libovrel_update\.so$' "/proc/$app/maps" || fail "the update library is not loaded"
back
painted me-again
# The focus is back on "关于与版本", the page's last entry: on to the navigation's first, "首页".
keys Tab Return
painted home-again

# Sign out: "我的", then down its first section's seven entries to "退出登录", then the dialog's
# "退出", after "取消", which has the focus when the dialog opens.
keys Tab Tab Tab Return
painted me-to-sign-out
keys Tab Tab Tab Tab Tab Tab Tab Return
painted sign-out-dialog
keys Tab space
wait_for_request DELETE /v1/auth/session 1
painted login-again # its e-mail field focused
sign_in
wait_for_request POST /v1/auth/sessions 2
painted home-after-sign-in
alive "at the end"
echo "smoke test passed"
