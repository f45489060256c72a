#!/usr/bin/env bash
# The device on a host's network, as an outside Matter controller meets it: the run
# command with --net-tap in a network namespace of this test's own, connected to
# KovaHome. The namespace's own stack pings the device's link-local address on the TAP
# and lwIP answers; matter.js (tools/matter-controller) finds no commissionable node
# under discriminator 3840 before the main processor opens the commissioning window, and
# once it has (channel 8 Commission: the script's `%matter window`) finds the device there,
# vendor 0xFFF1, product 0x8001, at that address. Real time: every wait polls for its
# condition up to a deadline.
#
#   net_tap_proof_test.sh SIMULATOR SOURCE_DIR
#
# Exit status 77 (skipped, with the reason) without the privileges for a namespace and a
# TAP device, or without matter.js installed. Whatever happens, the simulator, the
# namespace and the test's files are gone at the end.
set -euo pipefail

sim=$1
source_dir=$2
controller=$source_dir/tools/matter-controller
net_ns=$source_dir/scripts/net-ns.sh
tap=kvtap0

skip() {
  echo "SKIPPED: $*"
  exit 77
}

# The capabilities of this process: CAP_NET_ADMIN (12) for the TAP, CAP_SYS_ADMIN (21) for
# the namespace; root has both.
cap_effective=$(awk '/^CapEff:/ {print $2}' /proc/self/status)
has_cap() { (( (0x$cap_effective >> $1) & 1 )); }
if ! has_cap 12 || ! has_cap 21; then
  skip "a network namespace and a TAP device take root, or CAP_NET_ADMIN and CAP_SYS_ADMIN, which this test does not have"
fi
[ -c /dev/net/tun ] || skip "there is no /dev/net/tun for a TAP device"
for tool in ip ping node; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs what the tests need)"
done
node "$controller/check-installed.mjs" || skip "matter.js is not installed in tools/matter-controller (scripts/deps.sh installs it)"

# One namespace per build, so that runs of other builds on this machine do not meet; one
# left behind by a run of this build that crashed is removed first.
ns=kvproof-$(printf '%s' "$sim" | cksum | cut -d' ' -f1)
work=$(mktemp -d)
sim_pid=
cleanup() {
  local status=$?
  exec 3>&- 2>/dev/null || true
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  "$net_ns" delete "$ns" || status=1
  if [ "$status" -ne 0 ] && [ -f "$work/log" ]; then
    echo "--- the run's log (last lines):"
    tail -n 40 "$work/log" | tr -d '\r'
    echo "--- its standard error:"
    cat "$work/err" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAILED: $*"
  exit 1
}

# Polls `command...` every 100 ms until it succeeds or `seconds` have passed.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what did not happen within $seconds s"
    [ -n "$sim_pid" ] && ! kill -0 "$sim_pid" 2>/dev/null && fail "the run ended while waiting for: $what"
    sleep 0.1
  done
}

"$net_ns" delete "$ns"
"$net_ns" create "$ns"

# The run, its script on a pipe this test holds open: its lines come as the test writes them.
mkfifo "$work/script"
"$net_ns" exec "$ns" "$sim" --net-tap "$tap" --wifi KovaHome:kovalume-demo --flash "$work/flash.img" --erase \
  --log "$work/log" <"$work/script" >"$work/out" 2>"$work/err" &
sim_pid=$!
exec 3>"$work/script"

# Connected: the device's link-local address; the namespace's own on the TAP, usable.
device_address() { grep -a -o 'IPv6 link-local addr: [0-9A-Fa-f:]*' "$work/log" 2>/dev/null | tail -n 1 | cut -d' ' -f4; }
connected() { [ -n "$(device_address)" ]; }
wait_for "the device's connection to KovaHome" 30 connected
device=$(device_address | tr 'A-F' 'a-f')
host_address_ready() {
  "$net_ns" exec "$ns" ip -6 addr show dev "$tap" scope link | grep -q 'inet6 fe80' &&
    ! "$net_ns" exec "$ns" ip -6 addr show dev "$tap" scope link | grep -q tentative
}
wait_for "the namespace's link-local address on $tap" 10 host_address_ready

# An echo request from the namespace reaches the device's IPv6 stack.
pinged() { "$net_ns" exec "$ns" ping -6 -c 1 -W 1 "$device%$tap" >/dev/null 2>&1; }
wait_for "an echo reply from $device" 10 pinged
echo "the device answers echo requests at $device on $tap"

discover() {
  "$net_ns" exec "$ns" node "$controller/discover.mjs" --interface "$tap" --discriminator 3840 --timeout-ms "$1"
}

# The window is closed: nothing to find.
before=$(discover 3000)
[ -z "$before" ] || fail "a commissionable node was found before the window opened: $before"
echo "no commissionable node under discriminator 3840 while the window is closed"

# The main processor opens the window; the device advertises itself at once.
echo "%matter window" >&3
wait_for "the commissioning window" 10 grep -aq "main processor got pairing codes" "$work/log"
found=$(discover 10000)
[ -n "$found" ] || fail "no commissionable node was found under discriminator 3840 with the window open"
echo "found: $found"
expect() { grep -q -- "$1" <<<"$found" || fail "the node found has no $1: $found"; }
expect '"discriminator":3840,'
expect '"commissioningMode":1,'
expect '"vendor":65521,'
expect '"product":32769,'
expect "\"$device%$tap:5540\""

# The run ends with its script, and says what crossed the TAP.
exec 3>&-
wait "$sim_pid" || fail "the run ended with status $?"
sim_pid=
grep -aq "^sim: net-tap $tap: [0-9]* frames out, [0-9]* in" "$work/log" || fail "the run did not say what crossed $tap"
echo "passed"
