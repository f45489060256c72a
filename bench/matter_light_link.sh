# shellcheck shell=bash
# The matter.js light's network for the benchmarks that measure the device against it
# (sourced after sim/board/net_tap_run.sh, not run):
#
#   light_link LIGHT_NS CONTROLLER_IF LIGHT_IF
#
# makes the namespace LIGHT_NS (one left behind by a crashed run is removed first) and a
# veth pair between the controller's namespace ($ns), CONTROLLER_IF there, and LIGHT_NS,
# LIGHT_IF there, and waits until both ends have their link-local addresses.
light_link() {
  local light_ns=$1 controller_if=$2 light_if=$3
  "$net_ns" delete "$light_ns"
  "$net_ns" create "$light_ns"
  ip link add "$controller_if" netns "$ns" type veth peer name "$light_if" netns "$light_ns"
  ip -n "$ns" link set "$controller_if" up
  ip -n "$light_ns" link set "$light_if" up
  link_ready() { ! ip -n "$1" -6 addr show dev "$2" | grep -q tentative && ip -n "$1" -6 addr show dev "$2" | grep -q fe80; }
  wait_for "the veth pair's addresses" 10 bash -c \
    "$(declare -f link_ready); link_ready $ns $controller_if && link_ready $light_ns $light_if"
}
