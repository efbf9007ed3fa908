#!/usr/bin/env bash
# The stand-in service keeps its certificate in the folder --state-dir names, so a client that read the
# certificate once still reaches a restarted service. Cases: a first start stores it (folder and file
# the owner's alone); a restart serves the same one; another folder serves another one, which the first
# certificate does not verify; a damaged file and a certificate with a day left are replaced; a sound
# certificate put there by hand is used as it is.
# Usage: standin_restart.sh <ovrelchat_standin>
set -euo pipefail
standin="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/ovrelchat-standin-restart-XXXXXX")"
pid=""
cleanup() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# start <state dir> <name>: runs the service until stop; its certificate goes to $work/<name>.pem.
start() {
  rm -f "$work/ready"
  "$standin" --state-dir "$1" --ca-out "$work/$2.pem" --ready-file "$work/ready" >"$work/$2.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    [ -s "$work/ready" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/$2.log" >&2; fail "the service did not start ($2)"; }
    sleep 0.1
  done
  [ -s "$work/ready" ] || fail "the service did not start ($2)"
  url="$(sed -n 's/^url=//p' "$work/ready")"
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }
# The certificate the running service presents, as its SHA-256 fingerprint.
served() {
  local hostport="${url#https://}"
  hostport="${hostport%%/*}"
  openssl s_client -connect "$hostport" </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256
}
# Whether a client trusting only <ca file> completes a request to the running service.
trusts() { curl -s -o /dev/null --max-time 20 --cacert "$1" "$url/auth/me"; }
mode() { stat -c %a "$1"; }

state="$work/state"
start "$state" first
first="$(served)"
[ -n "$first" ] || fail "no certificate served"
[ "$(mode "$state")" = 700 ] || fail "the state folder is $(mode "$state"), not 700"
[ "$(mode "$state/certificate.pem")" = 600 ] || fail "the stored key is $(mode "$state/certificate.pem"), not 600"
trusts "$work/first.pem" || fail "the first certificate does not reach the first start"
stop

start "$state" restart
[ "$(served)" = "$first" ] || fail "a restart with the same folder serves another certificate"
trusts "$work/first.pem" || fail "a client that read the first certificate cannot reach the restarted service"
stop

start "$work/other" other
[ "$(served)" != "$first" ] || fail "another folder serves the same certificate"
if trusts "$work/first.pem"; then fail "the first certificate verifies another folder's service"; fi
stop

printf 'not a certificate\n' >"$state/certificate.pem"
start "$state" damaged
renewed="$(served)"
[ "$renewed" != "$first" ] || fail "a damaged file served the old certificate"
trusts "$work/damaged.pem" || fail "the certificate replacing a damaged file does not verify"
[ "$(mode "$state/certificate.pem")" = 600 ] || fail "the replaced key is $(mode "$state/certificate.pem"), not 600"
stop
start "$state" after-damaged
[ "$(served)" = "$renewed" ] || fail "the certificate replacing a damaged file was not kept"
stop

# by_hand <days>: a certificate for 127.0.0.1 made with the openssl command, as the folder's file.
by_hand() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days "$1" -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/hand.key" -out "$work/hand.crt" 2>/dev/null
  cat "$work/hand.crt" "$work/hand.key" >"$state/certificate.pem"
  chmod 600 "$state/certificate.pem"
  openssl x509 -in "$work/hand.crt" -noout -fingerprint -sha256
}
expiring="$(by_hand 1)"
start "$state" expiring
[ "$(served)" != "$expiring" ] || fail "a certificate with a day left was kept"
stop
sound="$(by_hand 30)"
start "$state" sound
[ "$(served)" = "$sound" ] || fail "a sound certificate in the folder was not used"
stop

echo "stand-in restart test passed"
