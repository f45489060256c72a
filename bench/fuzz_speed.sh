#!/usr/bin/env bash
# Inputs a second of every fuzz target, on a copy of its checked-in corpus, for each
# checkout given (for figures "before" and "after" a change, measured in one run). Each
# checkout must have its libFuzzer targets built in build/fuzz (see fuzz/CMakeLists.txt).
# The targets and their -max_len are those of the run lines at the top of the first
# checkout's fuzz/CMakeLists.txt (4096 where a line gives none); TARGETS (names apart by
# spaces) runs only those.
#   bench/fuzz_speed.sh [SECONDS] CHECKOUT...
set -uo pipefail
seconds=20
if [[ ${1:-} =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
[[ $# -gt 0 ]] || { echo "usage: $0 [SECONDS] CHECKOUT..." >&2; exit 2; }
declare -A max_len=()
targets=()
while read -r name len; do
  targets+=("$name")
  max_len[$name]=${len:-4096}
done < <(sed -n 's|^#   build/fuzz/fuzz/\([a-z0-9_]*\)_fuzz \(-max_len=\([0-9]*\) \)\{0,1\}fuzz/.*|\1 \3|p' "$1/fuzz/CMakeLists.txt")
[[ -n ${TARGETS:-} ]] && read -ra targets <<< "$TARGETS"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
uptime
for dir in "$@"; do
  echo "=== $dir"
  for target in "${targets[@]}"; do
    binary="$dir/build/fuzz/fuzz/${target}_fuzz"
    [[ -x $binary ]] || { echo "$target: not built"; continue; }
    rm -rf "$work/corpus" && mkdir "$work/corpus" && cp "$dir/fuzz/$target"/* "$work/corpus/"
    (cd "$work" && /usr/bin/time -f '%U %S' -o "$work/cpu" "$binary" -max_len="${max_len[$target]:-4096}" \
        -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" corpus > "$work/log" 2>&1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
    # The simulator keeps to one host core: inputs per second of its CPU time is what an
    # idle machine's wall clock would show, and what the load of other jobs changes least.
    cpu_rate=$(tail -1 "$work/cpu" | awk -v runs="${runs:-0}" '{ t = $1 + $2; if (t > 0) printf "%.0f", runs / t; else printf "?" }')
    echo "$target: ${rate:-?} inputs a second, ${cpu_rate} a CPU second (${runs:-?} inputs in ${seconds} s)$(grep -m1 -o 'ERROR.*\|crash-halt\|sim: watchdog.*' "$work/log")"
  done
done
uptime
