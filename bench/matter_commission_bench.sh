#!/usr/bin/env bash
# Commissioning by an outside Matter controller, on this machine, in one run: the wall
# time matter.js's controller (tools/matter-controller/commission.mjs, by the manual
# pairing code 3497-011-2332) takes to commission
#  a) a small matter.js OnOff light (tools/matter-controller/onoff-light.mjs, vendor
#     0xFFF1, product 0x8001, discriminator 3840, passcode 20202021) in a namespace of its
#     own, joined by a veth pair to the controller's, attesting with the device's
#     factory credentials (--factory), which the controller's policy accepts, and
#  b) the device: the run command with --net-tap on KovaHome in the controller's
#     namespace,
# each attempt with a fresh controller and a fresh commissionee (the light's storage, the
# device's flash erased), its window already open (the light's as it goes online, the
# device's at the script's `%matter window`, once the main processor has the codes).
# Two figures an attempt: commission.mjs's own `commissioning-ms` (from its commissioning
# call to the commissioned node: discovery, PASE, attestation, CSR, NOC, CASE on the
# operational instance, CommissioningComplete) and the whole controller run (its start,
# the commissioning, a read of the identity, On and Off, the ACL read, its end). Medians
# of REPETITIONS attempts, and the ratio device / light of the medians.
#
#   bench/matter_commission_bench.sh [SIMULATOR] [REPETITIONS]
#
# SIMULATOR defaults to the Release build's (build/bench/sim/board/kovalume-sim). Needs
# root (namespaces, TAP) and matter.js in tools/matter-controller.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
sim=$(realpath "${1:-$source_dir/build/bench/sim/board/kovalume-sim}")
repetitions=${2:-5}
# shellcheck source=../sim/board/net_tap_run.sh
source "$source_dir/sim/board/net_tap_run.sh"
# shellcheck source=matter_light_link.sh
source "$source_dir/bench/matter_light_link.sh"
net_tap_require

light_ns=kvbench-clight
light_pid=
bench_cleanup() {
  local status=$?
  if [ -n "$light_pid" ]; then
    kill -TERM "$light_pid" 2>/dev/null || true
    wait "$light_pid" 2>/dev/null || true
  fi
  "$net_ns" delete "$light_ns" || status=1
  net_tap_cleanup "$status"
}
net_tap_setup kvbench-comm
trap bench_cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
has_window() { grep -aq '"event":"window-open"' "$work/light.out"; }

# commission NAMESPACE INTERFACE: one commission.mjs run there; appends its
# commissioning-ms and whole run's ms to the arrays given by name.
commission() {
  # shellcheck disable=SC2178 # (names of the caller's arrays)
  local -n commissioning=$3 whole=$4
  rm -rf "$work/controller" && mkdir "$work/controller"
  local started ended status=0
  started=$(now_ms)
  result=$("$net_ns" exec "$1" node "$controller/commission.mjs" --interface "$2" --storage "$work/controller" \
    --pairing-code 3497-011-2332 --factory "$source_dir/sim/matter/testing/factory" --hold-ms 0 --timeout-ms 30000 \
    --deadline-ms 120000 2>"$work/controller.err") || status=$?
  ended=$(now_ms)
  [ "$status" -eq 0 ] || controller_result "commission.mjs failed" "$status"
  commissioning+=("$(grep -o '^commissioning-ms [0-9]*' <<<"$result" | cut -d' ' -f2)")
  whole+=($((ended - started)))
}

# ---- a: the matter.js light.
light_link "$light_ns" kvbench2 kvbench3
# shellcheck disable=SC2034 # (filled by commission and read by report, by name)
light_commissioning=() light_whole=()
for ((i = 0; i < repetitions; i++)); do
  rm -rf "$work/light" && mkdir "$work/light"
  "$net_ns" exec "$light_ns" node "$controller/onoff-light.mjs" --interface kvbench3 --storage "$work/light" \
    --factory "$source_dir/sim/matter/testing/factory" >"$work/light.out" 2>"$work/light.err" &
  light_pid=$!
  wait_for "the light's window" 30 has_window
  commission "$ns" kvbench2 light_commissioning light_whole
  kill -TERM "$light_pid"
  wait "$light_pid" || true
  light_pid=
done

# ---- b: the device.
# shellcheck disable=SC2034 # (filled by commission and read by report, by name)
device_commissioning=() device_whole=()
for ((i = 0; i < repetitions; i++)); do
  net_tap_start kvtap6 "$sim"
  net_tap_wait_connected
  echo "%matter window" >&3
  wait_for "the commissioning window" 10 grep -aq "main processor got pairing codes" "$work/log"
  commission "$ns" "$tap" device_commissioning device_whole
  wait_for "channel 8's fabrics 1" 10 grep -aq "main processor got fabrics 1" "$work/log"
  net_tap_end
  rm -f "$work/script"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
report() {
  local what=$1 light_name=$2 device_name=$3
  local -n light=$light_name device=$device_name
  local light_median device_median
  light_median=$(median "${light[@]}")
  device_median=$(median "${device[@]}")
  echo "$what, wall ms, matter.js light: ${light[*]} (median $light_median)"
  echo "$what, wall ms, the device:      ${device[*]} (median $device_median)"
  echo "$what, device / light: $(ratio "$device_median" "$light_median")"
}
report "commissioning (commission.mjs's commissioning-ms)" light_commissioning device_commissioning
report "the whole controller run" light_whole device_whole
