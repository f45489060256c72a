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
# shellcheck source=net_tap_run.sh
source "$(dirname "$0")/net_tap_run.sh"

net_tap_require
# One namespace per build, so that runs of other builds on this machine do not meet; one
# left behind by a run of this build that crashed is removed first.
net_tap_setup "kvproof-$(printf '%s' "$sim" | cksum | cut -d' ' -f1)"
net_tap_start kvtap0 "$sim"
net_tap_wait_connected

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
net_tap_end
grep -aq "^sim: net-tap $tap: [0-9]* frames out, [0-9]* in" "$work/log" || fail "the run did not say what crossed $tap"
echo "passed"
