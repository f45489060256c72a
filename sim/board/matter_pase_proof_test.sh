#!/usr/bin/env bash
# An outside Matter controller's PASE with the device on a host's network: the run
# command with --net-tap in a network namespace of this test's own, on KovaHome, the
# window opened by the main processor (the script's `%matter window`). matter.js
# (tools/matter-controller/pase.mjs), through its commissioning entry point:
#  - with a wrong passcode: the device refuses the attempt (matter.js reports the
#    refusal) and counts it: "PASE attempt failed on the commissioning window (1 of 20)"
#    in its log; the window stays open;
#  - with 20202021: the session is established: the device logs "PASE established" and
#    the main processor hears "commissioning started" on channel 8, once; the
#    commissioning that follows goes through (its checks are matter_commission_proof_test.sh's).
# Real time: every wait polls for its condition up to a deadline.
#
#   matter_pase_proof_test.sh SIMULATOR SOURCE_DIR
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
net_tap_setup "kvpase-$(printf '%s' "$sim" | cksum | cut -d' ' -f1)"
net_tap_start kvtap1 "$sim"
net_tap_wait_connected

echo "%matter window" >&3
wait_for "the commissioning window" 10 grep -aq "main processor got pairing codes" "$work/log"

# pase PASSCODE TIMEOUT_MS: matter.js's outcome, one JSON line an event.
pase() {
  rm -rf "$work/controller"
  mkdir "$work/controller"
  "$net_ns" exec "$ns" node "$controller/pase.mjs" --interface "$tap" --storage "$work/controller" \
    --discriminator 3840 --passcode "$1" --commission --timeout-ms "$2" 2>"$work/controller.err"
}
expect_event() { grep -q "\"event\":\"$1\"" <<<"$2" || fail "matter.js did not report $1: $2"; }
expect_log() { grep -aq -- "$1" "$work/log" || fail "the run's log has no \"$1\""; }

refused=$(pase 20202022 8000)
echo "a wrong passcode: $refused"
expect_event pase-refused "$refused"
! grep -q '"event":"pase-established"' <<<"$refused" || fail "a wrong passcode established a session"
wait_for "the device's count of the failed attempt" 5 grep -aq "PASE attempt failed on the commissioning window (1 of 20)" "$work/log"
! grep -aq "main processor got commissioning started" "$work/log" || fail "a refused attempt told the main processor commissioning started"

accepted=$(pase 20202021 20000)
echo "20202021: $accepted"
expect_event pase-established "$accepted"
expect_event commissioned "$accepted"
wait_for "the device's session" 5 grep -aq "PASE established" "$work/log"
wait_for "channel 8's commissioning started" 5 grep -aq "main processor got commissioning started" "$work/log"
[ "$(grep -ac "main processor got commissioning started" "$work/log")" -eq 1 ] ||
  fail "channel 8 said commissioning started more than once"

net_tap_end
echo "passed"
