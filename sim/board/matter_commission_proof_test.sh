#!/usr/bin/env bash
# An outside Matter controller commissions the device on a host's network: the run command
# with --net-tap in a network namespace of this test's own, on KovaHome, the window opened
# by the main processor (the script's `%matter window`). matter.js
# (tools/matter-controller/commission.mjs) commissions it by its manual pairing code
# 3497-011-2332, accepting only attestation findings about the project's own test PAA and
# CD signing key, then reads VendorID and ProductID, switches the light on and off and
# reads the ACL. What must be seen:
#  - matter.js: `vendor-id 65521`, `product-id 32769`, `onoff on ok`, `onoff off ok`, and
#    the commissioner's ACL entry `acl privilege=5 auth=2 subjects=1` (Administer, CASE);
#  - channel 8, on the main processor's side: commissioning started, then complete, then
#    fabrics 1; switch on, then switch off;
#  - the light: white after the switch on, dark after the switch off.
# Real time: every wait polls for its condition up to a deadline.
#
#   matter_commission_proof_test.sh SIMULATOR SOURCE_DIR
#
# Exit status 77 (skipped, with the reason) without the privileges for a namespace and a
# TAP device, or without matter.js installed. Whatever happens, the simulator, the
# controller, the namespace and the test's files are gone at the end.
set -euo pipefail

sim=$1
source_dir=$2
# shellcheck source=net_tap_run.sh
source "$(dirname "$0")/net_tap_run.sh"

net_tap_require
# One namespace per build, so that runs of other builds on this machine do not meet.
net_tap_setup "kvcomm-$(printf '%s' "$sim" | cksum | cut -d' ' -f1)"
net_tap_start kvtap2 "$sim"
net_tap_wait_connected

echo "%matter window" >&3
wait_for "the commissioning window" 10 grep -aq "main processor got pairing codes" "$work/log"
grep -aq "main processor got pairing codes .* 3497-011-2332" "$work/log" ||
  fail "the main processor's pairing codes are not those of 3497-011-2332: $(grep -a "pairing codes" "$work/log" | tr -d '\r')"

mkdir "$work/controller"
status=0
result=$("$net_ns" exec "$ns" node "$controller/commission.mjs" --interface "$tap" --storage "$work/controller" \
  --pairing-code 3497-011-2332 --factory "$source_dir/sim/matter/testing/factory" --timeout-ms 30000 --deadline-ms 120000 \
  2>"$work/controller.err") || status=$?
controller_result "matter.js did not commission and control the device" "$status"
expect_line "vendor-id 65521"
expect_line "product-id 32769"
expect_line "onoff on ok"
expect_line "onoff off ok"
expect_line "acl privilege=5 auth=2 subjects=1"
! grep -q "^error " <<<"$result" || fail "matter.js reported an error"

# (The main processor hears "switch off" once at start already, before any fabric.)
wait_for "channel 8's commissioning started, complete and fabrics 1, in this order" 5 \
  in_order "main processor got commissioning started" "main processor got commissioning complete" \
  "main processor got fabrics 1"
wait_for "channel 8's switch on and the light white, then switch off and the light dark, after the commissioning" 5 \
  in_order "main processor got commissioning complete" "main processor got switch on" "light #FFFFFF" \
  "main processor got switch off" "light #000000"
[ "$(grep -ac "main processor got commissioning started" "$work/log")" -eq 1 ] ||
  fail "channel 8 said commissioning started more than once"

net_tap_end
echo "passed"
