#!/usr/bin/env bash
# An outside Matter controller through the device's life on its fabric, across a restart:
# the run command with --net-tap in a network namespace of this test's own, matter.js
# (tools/matter-controller/lifecycle.mjs) the controller, one step a run of it, its
# storage kept between them. Three cases:
#
#  lifecycle       on KovaHome, the window opened by the main processor (`%matter
#                  window`): matter.js commissions the device by its manual pairing code
#                  3497-011-2332 and subscribes to OnOff on endpoint 1; the main processor
#                  keeps the light's state over a power-up (`%matter startup last`) and
#                  switches it on (`%matter switch on`, SwitchState on channel 8), which the
#                  subscription reports; matter.js closes. The simulator stops and starts
#                  again on the same flash image: the device has its fabric (channel 8's
#                  fabrics 1, no commissioning), matter.js finds it by its operational
#                  instance, reaches it through CASE with the key the device kept and
#                  reads OnOff on and the reboot count 2; then it removes its fabric
#                  (RemoveFabric status 0), the device withdraws its operational instance
#                  and channel 8 says fabrics 0.
#  power-cut       matter.js commissions the device (window and code as above); the
#                  simulator is stopped (SIGTERM, as a user pulls the plug) within 500 ms
#                  of the main processor hearing that commissioning completed, and starts
#                  again on the same image: the device has its fabric (channel 8's fabrics
#                  1), advertises its operational instance, and matter.js reaches it
#                  through CASE and reads OnOff off and the reboot count 2.
#  events          matter.js commissions the device (window and code as above); the
#                  simulator stops and starts again on the same image; matter.js reaches
#                  it through CASE and subscribes to all its events: the priming reports
#                  Basic Information's StartUp of the second start with its software
#                  version 3 and an event number of the second start's epoch (65536 and
#                  above), above every number of the first.
#  reconnect-ten   matter.js commissions the device (window and code as above); then ten
#                  controller processes on that one stored node, one after another: each
#                  reaches the device through CASE and reads OnOff, and each of the first
#                  nine is killed (SIGKILL) while it holds its session, never closing it;
#                  the tenth switches the light on, which channel 8 hears. The device's
#                  table keeps its room: no CASE attempt is refused for want of it.
#  never-on-wifi   a device that never joined Wi-Fi (no --wifi), its window open: matter.js's
#                  discovery of discriminator 3840 finds nothing within 5 s.
#
# Real time: every wait polls for its condition up to a deadline.
#
#   matter_lifecycle_proof_test.sh SIMULATOR SOURCE_DIR lifecycle|power-cut|events|never-on-wifi
#
# Exit status 77 (skipped, with the reason) without the privileges for a namespace and a
# TAP device, or without matter.js installed. Whatever happens, the simulator, the
# controller, the namespace and the test's files are gone at the end.
set -euo pipefail

sim=$1
source_dir=$2
case_name=$3
# shellcheck source=net_tap_run.sh
source "$(dirname "$0")/net_tap_run.sh"

net_tap_require
# One namespace per build and case, so that runs of other builds on this machine do not meet.
net_tap_setup "kvlife-${case_name:0:5}-$(printf '%s' "$sim" | cksum | cut -d' ' -f1)"

# lifecycle.mjs STEP ARGS...: one step of the controller, its output in $result; a failure
# ends the test with the controller's output and the end of its standard error.
step() {
  local name=$1 status=0
  shift
  result=$("$net_ns" exec "$ns" node "$controller/lifecycle.mjs" "$name" --interface "$tap" --storage "$work/controller" \
    --factory "$source_dir/sim/matter/testing/factory" "$@" 2>"$work/controller.err") || status=$?
  echo "step $name:"
  controller_result "matter.js's step $name failed" "$status"
}
log_has() { grep -aq -- "$1" "$work/log"; }

never_on_wifi() {
  net_tap_no_wifi=1
  net_tap_start kvtap5 "$sim"
  wait_for "the namespace's link-local address on $tap" 10 net_tap_host_address_ready
  wait_for "channel 8's service ready" 30 log_has "main processor got backend ready"
  echo "%matter window" >&3
  wait_for "the commissioning window" 10 log_has "main processor got pairing codes"
  local started=$SECONDS found
  found=$("$net_ns" exec "$ns" node "$controller/discover.mjs" --interface "$tap" --discriminator 3840 --timeout-ms 5000 \
    2>"$work/controller.err") || fail "matter.js's discovery failed: $(tail -n 5 "$work/controller.err")"
  [ -z "$found" ] || fail "matter.js found a device that never joined Wi-Fi: $found"
  # A bound against a discovery that does not end by its own time-out, with room for node's
  # start on a loaded machine (25 s seen while other builds ran).
  [ $((SECONDS - started)) -le 60 ] || fail "matter.js's discovery took $((SECONDS - started)) s, not about 5"
  ! log_has "IPv6 link-local addr" || fail "the device got an address without Wi-Fi"
  echo "matter.js found no device within 5 s, as none is on the network"
  net_tap_end
}

# A start on the image the run before left: channel 8 says fabrics 1 and nothing of
# commissioning, the operational instance of fabric 1 is advertised, and matter.js reaches
# the device through CASE and reads (reconnect-and-read, its output in $result).
restart_and_reconnect() {
  net_tap_keep_image=1
  net_tap_start "$1" "$sim"
  net_tap_wait_connected
  wait_for "channel 8's fabric count after the restart" 30 log_has "main processor got fabrics 1"
  ! log_has "main processor got commissioning" || fail "channel 8 told of commissioning after the restart"
  wait_for "the operational instance advertised after the restart" 10 \
    grep -aqE '\[DIS\] Advertising operational node [0-9A-F]{16}-0{15}1, port 5540' "$work/log"
  step reconnect-and-read --timeout-ms 30000 --deadline-ms 90000
}

lifecycle() {
  mkdir "$work/controller"
  # ---- The first run: commissioning, the subscription and the main processor's change.
  net_tap_start kvtap4 "$sim"
  net_tap_wait_connected
  echo "%matter window" >&3
  wait_for "the commissioning window" 10 log_has "main processor got pairing codes"
  grep -aq "main processor got pairing codes .* 3497-011-2332" "$work/log" ||
    fail "the main processor's pairing codes are not those of 3497-011-2332"
  "$net_ns" exec "$ns" node "$controller/lifecycle.mjs" commission-and-subscribe --interface "$tap" \
    --storage "$work/controller" --factory "$source_dir/sim/matter/testing/factory" --pairing-code 3497-011-2332 \
    --expect on --timeout-ms 30000 --deadline-ms 120000 >"$work/subscribe.out" 2>"$work/controller.err" &
  local subscriber=$! status=0
  subscribed() {
    grep -q "^subscribed " "$work/subscribe.out" && return 0
    kill -0 "$subscriber" 2>/dev/null || return 0
    return 1
  }
  wait_for "matter.js's subscription" 120 subscribed
  if grep -q "^subscribed " "$work/subscribe.out"; then
    echo "%matter startup last" >&3
    echo "%matter switch on" >&3
  fi
  wait "$subscriber" || status=$?
  result=$(cat "$work/subscribe.out")
  echo "step commission-and-subscribe:"
  controller_result "matter.js did not commission, subscribe and hear the main processor's change" "$status"
  expect_line "report onoff off"
  expect_line "changed onoff on"
  wait_for "channel 8's commissioning complete and fabrics 1, then switch on and the light white" 5 \
    in_order "main processor got commissioning complete" "main processor got fabrics 1" "main processor got switch on" \
    "light #FFFFFF"
  net_tap_end
  rm -f "$work/script"
  mv "$work/log" "$work/log.first"

  # ---- The second run on the same image: the fabric kept, CASE, OnOff read.
  restart_and_reconnect kvtap4
  expect_line "onoff on"
  # The second start of the Matter stack on this image.
  expect_line "reboot-count 2"
  log_has "CASE session established" || fail "the device's log tells of no CASE session"

  # ---- RemoveFabric of its own fabric.
  step remove-fabric --timeout-ms 30000 --deadline-ms 60000
  expect_line "removed status=0"
  wait_for "channel 8's fabric count 0 after RemoveFabric" 10 in_order "main processor got fabrics 1" \
    "main processor got fabrics 0"
  grep -aqE '\[DIS\] Operational node [0-9A-F]{16}-0{15}1 withdrawn' "$work/log" ||
    fail "the device did not withdraw its operational instance"
  net_tap_end
}

power_cut() {
  mkdir "$work/controller"
  net_tap_start kvtap6 "$sim"
  net_tap_wait_connected
  echo "%matter window" >&3
  wait_for "the commissioning window" 10 log_has "main processor got pairing codes"
  "$net_ns" exec "$ns" node "$controller/lifecycle.mjs" commission --interface "$tap" --storage "$work/controller" \
    --factory "$source_dir/sim/matter/testing/factory" --pairing-code 3497-011-2332 --timeout-ms 30000 \
    --deadline-ms 120000 >"$work/commission.out" 2>"$work/controller.err" &
  local commissioner=$! status=0 deadline=$((SECONDS + 120)) seen stopped
  # The plug is pulled as soon as channel 8 says commissioning completed.
  until log_has "main processor got commissioning complete"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "commissioning did not complete within 120 s"
    kill -0 "$sim_pid" 2>/dev/null || fail "the run ended while waiting for commissioning to complete"
    sleep 0.02
  done
  seen=$(date +%s%N)
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  stopped=$(date +%s%N)
  sim_pid=
  exec 3>&-
  echo "the simulator stopped $(((stopped - seen) / 1000000)) ms after commissioning completed"
  [ $(((stopped - seen) / 1000000)) -le 500 ] || fail "the simulator took more than 500 ms to stop"
  wait "$commissioner" || status=$?
  result=$(cat "$work/commission.out")
  echo "step commission:"
  controller_result "matter.js did not commission the device" "$status"
  grep -q "^commissioned node=" <<<"$result" || fail "matter.js did not print its commissioned node"
  rm -f "$work/script"
  mv "$work/log" "$work/log.first"

  # ---- The restart on the same image: the fabric kept, CASE, OnOff read.
  restart_and_reconnect kvtap6
  expect_line "onoff off"
  expect_line "reboot-count 2"
  net_tap_end
}

events() {
  mkdir "$work/controller"
  net_tap_start kvtap7 "$sim"
  net_tap_wait_connected
  echo "%matter window" >&3
  wait_for "the commissioning window" 10 log_has "main processor got pairing codes"
  step commission --pairing-code 3497-011-2332 --timeout-ms 30000 --deadline-ms 120000
  grep -q "^commissioned node=" <<<"$result" || fail "matter.js did not print its commissioned node"
  wait_for "channel 8's fabrics 1" 10 log_has "main processor got fabrics 1"
  net_tap_end
  rm -f "$work/script"
  mv "$work/log" "$work/log.first"

  # ---- The restart on the same image: a subscription to all events hears StartUp.
  net_tap_keep_image=1
  net_tap_start kvtap7 "$sim"
  net_tap_wait_connected
  wait_for "channel 8's fabric count after the restart" 30 log_has "main processor got fabrics 1"
  wait_for "the operational instance advertised after the restart" 10 \
    grep -aqE '\[DIS\] Advertising operational node [0-9A-F]{16}-0{15}1, port 5540' "$work/log"
  step subscribe-events --timeout-ms 30000 --deadline-ms 90000
  local line number
  line=$(grep -m1 "^startup number=" <<<"$result") || fail "matter.js heard no StartUp"
  number=$(sed -E 's/^startup number=([0-9]+) .*/\1/' <<<"$line")
  [ "$number" -ge 65536 ] || fail "StartUp after the restart has number $number, not one of the second start's epoch"
  grep -q "software-version=3$" <<<"$line" || fail "StartUp's software version is not 3: $line"
  echo "StartUp after the restart: number $number"
  net_tap_end
}

reconnect_ten() {
  mkdir "$work/controller"
  net_tap_start kvtap7 "$sim"
  net_tap_wait_connected
  echo "%matter window" >&3
  wait_for "the commissioning window" 10 log_has "main processor got pairing codes"
  step commission --pairing-code 3497-011-2332 --timeout-ms 30000 --deadline-ms 120000
  wait_for "channel 8's fabrics 1" 10 log_has "main processor got fabrics 1"
  local i holder
  for i in 1 2 3 4 5 6 7 8 9; do
    "$net_ns" exec "$ns" node "$controller/lifecycle.mjs" read-and-hold --interface "$tap" --storage "$work/controller" \
      --factory "$source_dir/sim/matter/testing/factory" --timeout-ms 30000 --deadline-ms 120000 \
      >"$work/hold.out" 2>"$work/controller.err" &
    holder=$!
    holding() {
      grep -q "^holding" "$work/hold.out" && return 0
      kill -0 "$holder" 2>/dev/null || return 0
      return 1
    }
    wait_for "controller $i's read over CASE" 60 holding
    if ! grep -q "^holding" "$work/hold.out"; then
      local status=0
      wait "$holder" || status=$?
      fail "controller $i ended (status $status) before it read OnOff: $(cat "$work/hold.out") $(tail -n 5 "$work/controller.err")"
    fi
    grep -q "^onoff off" "$work/hold.out" || fail "controller $i did not read OnOff off: $(cat "$work/hold.out")"
    # Its storage written after the session was made, it is killed holding the session.
    sleep 1
    kill -KILL "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    echo "controller $i read OnOff over CASE and was killed holding its session"
  done
  step read-and-switch --timeout-ms 30000 --deadline-ms 120000
  expect_line "onoff off"
  expect_line "switched on"
  wait_for "channel 8's switch on" 10 log_has "main processor got switch on"
  [ "$(grep -ac "CASE session established" "$work/log")" -ge 11 ] ||
    fail "the device's log tells of fewer than 11 CASE sessions"
  ! grep -aq "no room for the session" "$work/log" || fail "the device had no room for a session"
  net_tap_end
}

case $case_name in
lifecycle) lifecycle ;;
events) events ;;
reconnect-ten) reconnect_ten ;;
power-cut) power_cut ;;
never-on-wifi) never_on_wifi ;;
*) fail "no case $case_name (lifecycle, events, reconnect-ten, power-cut or never-on-wifi)" ;;
esac
echo "passed"
