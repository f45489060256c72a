#!/usr/bin/env bash
# An outside Matter controller's PASE with the device on a host's network: the run
# command with --net-tap in a network namespace of this test's own, on KovaHome, the
# window opened by the main processor (the script's `%matter window`). matter.js
# (tools/matter-controller/pase.mjs):
#  - a first controller establishes PASE alone and leaves: its CloseSession ends the
#    device's session at once ("closed by its peer (PASE)"), the window is free;
#  - a second, through the commissioning entry point, with a wrong passcode: the device
#    refuses the attempt as a wrong passcode (matter.js reports the refusal of its key
#    confirmation) and counts it: "PASE attempt failed on the commissioning window (1 of 20)"
#    in its log; the window stays open;
#  - with 20202021: the session is established: the device logs "PASE established" and
#    the main processor hears "commissioning started" on channel 8, once more; the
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

# pase PASSCODE TIMEOUT_MS [--commission]: matter.js's outcome, one JSON line an event
# (a controller of its own each time).
pase() {
  rm -rf "$work/controller"
  mkdir "$work/controller"
  "$net_ns" exec "$ns" node "$controller/pase.mjs" --interface "$tap" --storage "$work/controller" \
    --discriminator 3840 --passcode "$1" --timeout-ms "$2" "${@:3}" 2>"$work/controller.err"
}
expect_event() { grep -q "\"event\":\"$1\"" <<<"$2" || fail "matter.js did not report $1: $2"; }
expect_log() { grep -aq -- "$1" "$work/log" || fail "the run's log has no \"$1\""; }

# A first controller establishes PASE and leaves, closing its session: the device ends
# the session at once and the window is free for the next.
first=$(pase 20202021 20000)
echo "a first controller, PASE only: $first"
expect_event pase-established "$first"
expect_event pase-closed "$first"
wait_for "the device's end of the first session" 5 grep -aq "closed by its peer (PASE)" "$work/log"

refused=$(pase 20202022 8000 --commission)
echo "a wrong passcode: $refused"
expect_event pase-refused "$refused"
# Refused as a wrong passcode (the device's confirmation), not as a device that was not
# found or was busy.
grep -q "incorrect key confirmation" <<<"$refused" || fail "the wrong passcode was not refused as one: $refused"
! grep -q '"event":"pase-established"' <<<"$refused" || fail "a wrong passcode established a session"
wait_for "the device's count of the failed attempt" 5 grep -aq "PASE attempt failed on the commissioning window (1 of 20)" "$work/log"
started() { grep -ac "main processor got commissioning started" "$work/log" || true; }
[ "$(started)" -eq 1 ] || fail "a refused attempt told the main processor commissioning started"

accepted=$(pase 20202021 20000 --commission)
echo "20202021: $accepted"
expect_event pase-established "$accepted"
expect_event commissioned "$accepted"
wait_for "the device's session" 5 grep -aq "PASE established" "$work/log"
# Once for the first controller's session and once for the last's.
started_twice() { [ "$(started)" -ge 2 ]; }
wait_for "channel 8's commissioning started" 5 started_twice
[ "$(started)" -eq 2 ] || fail "channel 8 did not say commissioning started once a session"

net_tap_end
echo "passed"
