# The device on a host's network, for the scripts that meet it there as an outside Matter
# controller does (sourced, not run): the run command with --net-tap in a network
# namespace of the script's own, connected to KovaHome, its script on a pipe the caller
# writes to; the matter.js programs of tools/matter-controller inside the namespace.
# Real time: every wait polls for its condition up to a deadline.
#
#   source net_tap_run.sh
#   net_tap_require              exit 77 (skipped, with the reason) without the privileges
#                                for a namespace and a TAP device, or without matter.js
#   net_tap_setup NAMESPACE      the namespace (one left behind by a crashed run is removed
#                                first), the work directory $work and the cleanup at exit:
#                                whatever happens, the run, every process inside the
#                                namespace, the namespace and $work are gone at the end
#   net_tap_start TAP SIM...     the run (SIM: the simulator, or a program that runs it
#                                and the simulator) on KovaHome with --net-tap TAP; its
#                                log in $work/log (a fresh one), its script on descriptor 3; the flash
#                                image $work/flash.img erased, unless net_tap_keep_image
#                                is set (a restart on it); never on Wi-Fi when
#                                net_tap_no_wifi is set
#   net_tap_wait_connected       until the device has its link-local address ($device) and
#                                the namespace its own on the TAP
#   net_tap_end                  closes the script and waits for the run to end with it
#   wait_for WHAT SECONDS CMD... polls CMD every 100 ms until it succeeds
#   fail TEXT                    ends the script as failed
#   controller_result WHAT STATUS  prints matter.js's output ($result) and, when STATUS
#                                is not 0, the end of its standard error
#                                ($work/controller.err), then fails with WHAT
#   expect_line LINE             fails unless $result has the line LINE
#   in_order TEXT...             succeeds when the run's log has each text on a line
#                                after the one of the text before it
#
# The caller sets source_dir (the tree's root) before sourcing.

controller=$source_dir/tools/matter-controller
net_ns=$source_dir/scripts/net-ns.sh
sim_pid=
ns=
work=

skip() {
  echo "SKIPPED: $*"
  exit 77
}

fail() {
  echo "FAILED: $*"
  exit 1
}

controller_result() {
  local what=$1 status=$2
  echo "matter.js (status $status):"
  echo "$result"
  if [ "$status" -ne 0 ]; then
    echo "--- matter.js's standard error (last lines):"
    tail -n 20 "$work/controller.err"
    fail "$what"
  fi
}

expect_line() { grep -qx -- "$1" <<<"$result" || fail "matter.js did not print \"$1\""; }

in_order() {
  local from=1 line
  for text in "$@"; do
    line=$(awk -v from="$from" -v text="$text" 'NR >= from && index($0, text) { print NR; exit }' "$work/log")
    [ -n "$line" ] || return 1
    from=$((line + 1))
  done
}

net_tap_require() {
  # The capabilities of this process: CAP_NET_ADMIN (12) for the TAP, CAP_SYS_ADMIN (21)
  # for the namespace; root has both.
  local cap_effective
  cap_effective=$(awk '/^CapEff:/ {print $2}' /proc/self/status)
  if ! (((0x$cap_effective >> 12) & 1)) || ! (((0x$cap_effective >> 21) & 1)); then
    skip "a network namespace and a TAP device take root, or CAP_NET_ADMIN and CAP_SYS_ADMIN, which this test does not have"
  fi
  [ -c /dev/net/tun ] || skip "there is no /dev/net/tun for a TAP device"
  local tool
  for tool in ip ping node; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs what the tests need)"
  done
  node "$controller/check-installed.mjs" || skip "matter.js is not installed in tools/matter-controller (scripts/deps.sh installs it)"
}

# The exit status is the one given (by a caller's own cleanup), or the script's.
net_tap_cleanup() {
  local status=${1:-$?}
  exec 3>&- 2>/dev/null || true
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "$ns" ]; then
    "$net_ns" delete "$ns" || status=1
  fi
  if [ "$status" -ne 0 ] && [ -f "$work/log" ]; then
    echo "--- the run's log (last lines):"
    tail -n 40 "$work/log" | tr -d '\r'
    echo "--- its standard error:"
    cat "$work/err" 2>/dev/null || true
  fi
  [ -n "$work" ] && rm -rf "$work"
  exit "$status"
}

net_tap_setup() {
  ns=$1
  work=$(mktemp -d)
  trap net_tap_cleanup EXIT
  trap 'exit 1' INT TERM HUP
  "$net_ns" delete "$ns"
  "$net_ns" create "$ns"
}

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

net_tap_start() {
  tap=$1
  shift
  # A fresh log and script: the waits read the log, which must not be an earlier run's.
  rm -f "$work/log" "$work/script"
  mkfifo "$work/script"
  local options=(--net-tap "$tap" --flash "$work/flash.img" --log "$work/log")
  [ -n "${net_tap_no_wifi:-}" ] || options+=(--wifi KovaHome:kovalume-demo)
  [ -n "${net_tap_keep_image:-}" ] || options+=(--erase)
  "$net_ns" exec "$ns" "$@" "${options[@]}" <"$work/script" >"$work/out" 2>"$work/err" &
  sim_pid=$!
  exec 3>"$work/script"
}

device_address() { grep -a -o 'IPv6 link-local addr: [0-9A-Fa-f:]*' "$work/log" 2>/dev/null | tail -n 1 | cut -d' ' -f4; }
net_tap_connected() { [ -n "$(device_address)" ]; }
net_tap_host_address_ready() {
  "$net_ns" exec "$ns" ip -6 addr show dev "$tap" scope link 2>/dev/null | grep -q "inet6 fe80" &&
    ! "$net_ns" exec "$ns" ip -6 addr show dev "$tap" scope link | grep -q tentative
}

net_tap_wait_connected() {
  wait_for "the device's connection to KovaHome" 30 net_tap_connected
  device=$(device_address | tr 'A-F' 'a-f')
  wait_for "the namespace's link-local address on $tap" 10 net_tap_host_address_ready
}

net_tap_end() {
  exec 3>&-
  wait "$sim_pid" || fail "the run ended with status $?"
  sim_pid=
}
