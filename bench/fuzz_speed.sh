#!/usr/bin/env bash
# Inputs a second of every fuzz target, on a copy of its checked-in corpus, for each
# checkout given (for figures "before" and "after" a change, measured in one run). Each
# checkout must have its libFuzzer targets built in build/fuzz (see fuzz/CMakeLists.txt).
#   bench/fuzz_speed.sh [SECONDS] CHECKOUT...
set -uo pipefail
seconds=20
if [[ ${1:-} =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
declare -A max_len=([intercom_rx]=4096 [cli_line_editor]=4096 [cli_intercom_rx]=2048 [intercom_sync]=256 [nvm3_open]=40960)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for dir in "$@"; do
  echo "=== $dir"
  for target in intercom_rx intercom_sync cli_line_editor cli_intercom_rx nvm3_open; do
    binary="$dir/build/fuzz/fuzz/${target}_fuzz"
    [[ -x $binary ]] || { echo "$target: not built"; continue; }
    rm -rf "$work/corpus" && mkdir "$work/corpus" && cp "$dir/fuzz/$target"/* "$work/corpus/"
    (cd "$work" && "$binary" -max_len="${max_len[$target]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/" corpus > "$work/log" 2>&1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
    echo "$target: ${rate:-?} inputs a second (${runs:-?} inputs in ${seconds} s)$(grep -m1 -o 'ERROR.*\|crash-halt\|sim: watchdog.*' "$work/log")"
  done
done
uptime
