#!/usr/bin/env bash
# The run command's scripted mode: the same scripts through the simulated device locked
# to the wall clock (--real-time, as every run was before) and in simulated time (the
# default), one after the other in this one run; the wall time of each, and the
# simulated time the run took (the last log line's tick). The scripts: COMMANDS shell
# commands (uptime, free, echo, help in turn), and "log", which runs until the run sends
# Ctrl+C after the 5 s its script allows it.
#
#   bench/scripted_run_bench.sh [SIMULATOR] [COMMANDS]
set -euo pipefail
sim=${1:-build/bench/sim/board/kovalume-sim}
count=${2:-1000}
script=$(mktemp)
log=$(mktemp)
trap 'rm -f "$script" "$log"' EXIT
commands=(uptime free "echo hello" help)
for ((i = 0; i < count; i++)); do
  echo "${commands[i % ${#commands[@]}]}"
done > "$script"

# run LABEL [OPTIONS...]
run() {
  local label=$1 start end
  shift
  start=$(date +%s%N)
  "$sim" "$@" < "$script" > /dev/null 2> "$log"
  end=$(date +%s%N)
  local wall_ms=$(((end - start) / 1000000))
  local sim_ms
  sim_ms=$(grep -E '^[0-9]+ ' "$log" | tail -1 | cut -d' ' -f1)
  printf '| %s | %d | %d.%03d s | %d.%03d s |\n' "$label" "$count" \
    $((wall_ms / 1000)) $((wall_ms % 1000)) $((sim_ms / 1000)) $((sim_ms % 1000))
}

echo "| scripted run | commands | wall time | simulated time |"
echo "|---|---|---|---|"
run "$count commands, locked to the wall clock (\`--real-time\`)" --real-time
run "$count commands, in simulated time (the default)"
printf '%%timeout 5\nlog\n' > "$script"
count=1
run "\`log\` until Ctrl+C, locked to the wall clock" --real-time
run "\`log\` until Ctrl+C, in simulated time"
