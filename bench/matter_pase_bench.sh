#!/usr/bin/env bash
# PASE with an outside Matter controller, on this machine, in one run:
#  1. wall time from the commissioning window's opening to an established PASE session,
#     matter.js's controller (tools/matter-controller/pase.mjs, its PASE-only entry point)
#     against a) a small matter.js OnOff light (tools/matter-controller/onoff-light.mjs,
#     vendor 0xFFF1, product 0x8001, discriminator 3840, passcode 20202021) in a namespace
#     of its own, joined by a veth pair to the controller's, and b) the device: the run
#     command with --net-tap on KovaHome in the controller's namespace. The controller is
#     up and looking before the window opens; the light's window opens as it goes online
#     (its own time stamp), the device's when the script sends `%matter window` (the main
#     processor's request on channel 8, the time stamp taken as it is written). Times are
#     the controller's and the light's wall clocks (the same machine's).
#  2. the host instructions the device spends on PASE: the run under callgrind, once with
#     the controller's PASE attempt and once with discovery only, the same script
#     otherwise; the inclusive instructions of the message layer's datagram handler
#     (everything a received datagram costs: headers, sessions, PASE, the replies) and of
#     the whole run, in both.
#
#   bench/matter_pase_bench.sh [SIMULATOR] [REPETITIONS]
#
# SIMULATOR defaults to the Release build's (build/bench/sim/board/kovalume-sim). Needs
# root (namespaces, TAP), matter.js in tools/matter-controller and valgrind.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
sim=$(realpath "${1:-$source_dir/build/bench/sim/board/kovalume-sim}")
repetitions=${2:-5}
# shellcheck source=../sim/board/net_tap_run.sh
source "$source_dir/sim/board/net_tap_run.sh"
# shellcheck source=matter_light_link.sh
source "$source_dir/bench/matter_light_link.sh"
net_tap_require
command -v valgrind >/dev/null || skip "valgrind is not installed"

light_ns=kvbench-light
light_pid=
controller_pid=
bench_cleanup() {
  local status=$?
  local pid
  for pid in $light_pid $controller_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  "$net_ns" delete "$light_ns" || status=1
  net_tap_cleanup "$status"
}
net_tap_setup kvbench-pase
trap bench_cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The field NAME of the JSON line of EVENT in FILE.
field() { grep -a "\"event\":\"$2\"" "$1" | head -n 1 | grep -o "\"$3\":[0-9]*" | cut -d: -f2; }
has_event() { grep -aq "\"event\":\"$2\"" "$1"; }
outcome() { grep -aqE '"event":"(pase-established|pase-refused|not-found)"' "$1"; }

# The controller in the namespace NAME on INTERFACE, looking for discriminator 3840; its
# events in $work/controller.out.
start_controller() {
  rm -rf "$work/controller" "$work/controller.out"
  mkdir "$work/controller"
  "$net_ns" exec "$1" node "$controller/pase.mjs" --interface "$2" --storage "$work/controller" \
    --discriminator 3840 --passcode 20202021 --timeout-ms 30000 >"$work/controller.out" 2>"$work/controller.err" &
  controller_pid=$!
  wait_for "the controller's start" 30 has_event "$work/controller.out" discovering
}
finish_controller() {
  wait_for "the controller's outcome" 40 outcome "$work/controller.out"
  wait "$controller_pid" || true
  controller_pid=
  has_event "$work/controller.out" pase-established || fail "no PASE session: $(cat "$work/controller.out")"
}

# ---- 1a: the matter.js light.
light_link "$light_ns" kvbench0 kvbench1
light_times=()
for ((i = 0; i < repetitions; i++)); do
  start_controller "$ns" kvbench0
  rm -rf "$work/light" && mkdir "$work/light"
  "$net_ns" exec "$light_ns" node "$controller/onoff-light.mjs" --interface kvbench1 --storage "$work/light" \
    >"$work/light.out" 2>"$work/light.err" &
  light_pid=$!
  finish_controller
  opened=$(field "$work/light.out" window-open at)
  light_times+=($(($(field "$work/controller.out" pase-established at) - opened)))
  kill -TERM "$light_pid"
  wait "$light_pid" || true
  light_pid=
done

# ---- 1b: the device.
device_times=()
for ((i = 0; i < repetitions; i++)); do
  net_tap_start kvtap0 "$sim"
  net_tap_wait_connected
  start_controller "$ns" "$tap"
  opened=$(now_ms)
  echo "%matter window" >&3
  finish_controller
  device_times+=($(($(field "$work/controller.out" pase-established at) - opened)))
  grep -aq "main processor got commissioning started" "$work/log" || fail "channel 8 did not say commissioning started"
  net_tap_end
  rm -f "$work/script"
done

# ---- 2: the device's instructions, with and without the PASE attempt.
handler='chip::Messaging::ExchangeManager::OnMessageReceived(unsigned char const*, unsigned long, chip::Inet::PeerAddress const&)'
# measure LABEL PROGRAM: the run under callgrind, PROGRAM (pase or discover) the
# controller's part once the window is open.
measure() {
  local label=$1 program=$2
  net_tap_start kvtap0 valgrind --tool=callgrind --callgrind-out-file="$work/$label.callgrind" "$sim"
  wait_for "the device's connection to KovaHome under callgrind" 240 net_tap_connected
  device=$(device_address | tr 'A-F' 'a-f')
  wait_for "the namespace's link-local address on $tap" 10 net_tap_host_address_ready
  echo "%matter window" >&3
  wait_for "the commissioning window" 60 grep -aq "main processor got pairing codes" "$work/log"
  if [ "$program" = pase ]; then
    start_controller "$ns" "$tap"
    finish_controller
    wait_for "the device's commissioning started" 30 grep -aq "main processor got commissioning started" "$work/log"
  else
    "$net_ns" exec "$ns" node "$controller/discover.mjs" --interface "$tap" --discriminator 3840 --timeout-ms 30000 \
      >"$work/found"
    [ -s "$work/found" ] || fail "discovery found nothing under callgrind"
  fi
  net_tap_end
  rm -f "$work/script"
  local total inclusive
  total=$(grep -a '^summary:' "$work/$label.callgrind" | awk '{print $2}')
  inclusive=$(callgrind_annotate --inclusive=yes --threshold=100 "$work/$label.callgrind" 2>/dev/null |
    grep -aF "$handler" | head -n 1 | awk '{gsub(",", "", $1); print $1}')
  echo "$label ${inclusive:-0} $total"
}
with=$(measure with-pase pase)
without=$(measure without-pase discover)

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
echo "window open to PASE established, wall ms, matter.js light: ${light_times[*]} (median $(median "${light_times[@]}"))"
echo "window open to PASE established, wall ms, the device:      ${device_times[*]} (median $(median "${device_times[@]}"))"
read -r _ with_handler with_total <<<"$with"
read -r _ without_handler without_total <<<"$without"
echo "device instructions, datagram handler inclusive: with PASE $with_handler, discovery only $without_handler, difference $((with_handler - without_handler))"
echo "device instructions, whole run: with PASE $with_total, discovery only $without_total, difference $((with_total - without_total))"
