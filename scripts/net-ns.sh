#!/usr/bin/env bash
# A network namespace with no route out, for a test or a person: the run command's TAP
# device (--net-tap) and the programs that talk to the device live inside it, so their
# traffic never leaves it. Needs root (or CAP_SYS_ADMIN and CAP_NET_ADMIN).
#
#   scripts/net-ns.sh create NAME       makes NAME: only its loopback, up; no forwarding
#   scripts/net-ns.sh exec NAME CMD...  runs CMD inside NAME (the current directory kept)
#   scripts/net-ns.sh delete NAME       ends the processes inside NAME and removes it
#
# create refuses a NAME that exists while processes run inside it; one left behind empty
# (by a run that crashed) is stale and is made anew. delete of a NAME that does not
# exist does nothing.
set -euo pipefail

usage() {
  echo "usage: $0 create NAME | exec NAME CMD... | delete NAME" >&2
  exit 2
}

exists() { ip netns list | awk '{print $1}' | grep -qx -- "$1"; }

# The processes inside NAME.
pids_in() { ip netns pids "$1" 2>/dev/null || true; }

# Ends the processes inside NAME: asked first, then told, within a few seconds.
end_processes() {
  local name=$1 pids
  pids=$(pids_in "$name")
  [ -z "$pids" ] && return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 50); do
    [ -z "$(pids_in "$name")" ] && return 0
    sleep 0.1
  done
  pids=$(pids_in "$name")
  # shellcheck disable=SC2086
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null || true
  for _ in $(seq 50); do
    [ -z "$(pids_in "$name")" ] && return 0
    sleep 0.1
  done
  echo "net-ns: processes inside $name do not end: $(pids_in "$name" | tr '\n' ' ')" >&2
  return 1
}

remove() {
  local name=$1
  exists "$name" || return 0
  end_processes "$name"
  ip netns delete "$name"
}

[ $# -ge 2 ] || usage
command=$1
name=$2
shift 2
case "$name" in
  "" | */* | .*) echo "net-ns: '$name' is no namespace name" >&2; exit 2 ;;
esac

case "$command" in
  create)
    [ $# -eq 0 ] || usage
    if exists "$name"; then
      if [ -n "$(pids_in "$name")" ]; then
        echo "net-ns: $name is in use (processes $(pids_in "$name" | tr '\n' ' ')); delete it first" >&2
        exit 1
      fi
      echo "net-ns: $name was left behind by an earlier run: made anew" >&2
      ip netns delete "$name"
    fi
    ip netns add "$name"
    # Nothing but the loopback: no device leads out, so nothing is routed out.
    ip -n "$name" link set lo up
    ip netns exec "$name" sysctl -qw net.ipv4.ip_forward=0 net.ipv6.conf.all.forwarding=0
    ;;
  exec)
    [ $# -ge 1 ] || usage
    exists "$name" || { echo "net-ns: no namespace $name (create it first)" >&2; exit 1; }
    exec ip netns exec "$name" "$@"
    ;;
  delete)
    [ $# -eq 0 ] || usage
    remove "$name"
    ;;
  *) usage ;;
esac
