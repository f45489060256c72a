#!/usr/bin/env bash
# A fuzzing campaign: every libFuzzer target (or those named) runs for MINUTES from a copy
# of its checked-in corpus, several at a time, and the run ends with one table: per
# target the inputs run, the rate, the corpus before and after, and any finding.
#
#   bench/fuzz_campaign.sh [-j JOBS] [-o DIR] [--replay] [--merge] MINUTES [TARGET...]
#
#   -j JOBS   targets run at a time (default: the cores the machine has to spare now,
#             its core count less its load, at least 1)
#   -o DIR    where the campaign keeps its work (default build/fuzz-campaign/<date-time>):
#             DIR/<target>/corpus the grown corpus, DIR/<target>/log libFuzzer's output,
#             DIR/<target>/findings/ the input of each finding (libFuzzer's crash-*,
#             leak-*, timeout-*, oom-*, and the driver's crash-halt and crash-stop for
#             the input that was running when the simulated CPU stopped),
#             DIR/report.md the table
#   --replay  afterwards, every grown corpus is run once more, input by input
#   --merge   afterwards, the inputs of each grown corpus that add coverage are merged
#             into its checked-in corpus (fuzz/<target>/), minimised by libFuzzer
#
# The targets and their -max_len come from the run lines at the top of
# fuzz/CMakeLists.txt. The targets are built first, in build/fuzz (clang, the sanitizers,
# libFuzzer), if they are not there or are older than the tree. A campaign cut short
# can be taken up again by naming the targets the table lists as not run.
#
# One input may take 25 s of the host's time; the driver keeps one that takes longer as
# findings/timeout-* (libFuzzer's own -timeout does not fire on the simulated CPU).
#
# Findings: a crash, a leak or a timeout (libFuzzer's own reports and artifacts), a stop
# of the simulated CPU (exit status 70, the firmware's fatal stop, and "sim: firmware
# stopped" in the log) or an end by the simulator's watchdog (71), and an abort on exit:
# a stop after libFuzzer's "Done" line, when the run itself found nothing. The script
# exits 1 when any target has a finding.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=
out=
replay=0
merge=0
while [[ $# -gt 0 ]]; do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    -o) out=$2; shift 2 ;;
    --replay) replay=1; shift ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,30p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
[[ ${1:-} =~ ^[0-9]+$ ]] || { echo "usage: $0 [-j JOBS] [-o DIR] [--replay] [--merge] MINUTES [TARGET...]" >&2; exit 2; }
minutes=$1
shift

declare -A max_len=()
all=()
while read -r name len; do
  all+=("$name")
  max_len[$name]=${len:-4096}
done < <(sed -n 's|^#   build/fuzz/fuzz/\([a-z0-9_]*\)_fuzz \(-max_len=\([0-9]*\) \)\{0,1\}fuzz/.*|\1 \3|p' fuzz/CMakeLists.txt)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all[@]}")
for target in "${targets[@]}"; do
  [[ -n ${max_len[$target]:-} ]] || { echo "no fuzz target $target (fuzz/CMakeLists.txt lists: ${all[*]})" >&2; exit 2; }
done

if [[ -z $jobs ]]; then
  cores=$(nproc)
  load=$(awk '{ printf "%d", $1 + 0.5 }' /proc/loadavg)
  jobs=$((cores - load))
  [[ $jobs -ge 1 ]] || jobs=1
fi
[[ -n $out ]] || out=build/fuzz-campaign/$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
out=$(cd "$out" && pwd)

# ---- Build what is missing
if [[ ! -f build/fuzz/build.ninja ]]; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DKOVALUME_SANITIZE=ON -DKOVALUME_FUZZ=ON > "$out/build.log" 2>&1 \
    || { echo "configuring build/fuzz failed: $out/build.log" >&2; exit 2; }
fi
build_targets=()
for target in "${targets[@]}"; do build_targets+=("${target}_fuzz"); done
echo "building ${#build_targets[@]} targets in build/fuzz"
cmake --build build/fuzz -j "$(nproc)" --target "${build_targets[@]}" >> "$out/build.log" 2>&1 \
  || { echo "building the targets failed: $out/build.log" >&2; exit 2; }

# ---- One target's run
run_one() {
  local target=$1 dir="$out/$1"
  rm -rf "$dir" && mkdir -p "$dir/corpus" "$dir/findings"
  cp "fuzz/$target"/* "$dir/corpus/" 2>/dev/null
  ls "$dir/corpus" | wc -l > "$dir/corpus_before"
  local seconds=$((minutes * 60))
  # libFuzzer ends itself at -max_total_time; the outer limit only catches a run that
  # hangs in its own set-up or exit.
  (cd "$dir" && timeout --signal=KILL $((seconds + 300)) "$root/build/fuzz/fuzz/${target}_fuzz" \
      -max_len="${max_len[$target]}" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/" corpus > log 2>&1)
  echo $? > "$dir/status"
  ls "$dir/corpus" | wc -l > "$dir/corpus_after"
}

# The finding of a finished run, or nothing.
finding_of() {
  local dir="$out/$1" status
  status=$(cat "$dir/status")
  local artifact
  artifact=$(ls "$dir/findings" 2>/dev/null | head -1)
  if [[ -n $artifact ]]; then
    echo "${artifact%%-*}: findings/$artifact$(grep -m1 -o 'ERROR: [A-Za-z]*Sanitizer: [a-z-]*\|ERROR: libFuzzer: [a-z-]*' "$dir/log" | sed 's/^/, /')"
    return
  fi
  local done_line
  done_line=$(grep -n '^Done [0-9]* runs' "$dir/log" | head -1 | cut -d: -f1)
  case $status in
    0) return ;;
    70)
      if [[ -n $done_line ]]; then
        echo "abort on exit ($(grep -m1 -o 'firmware stopped: .*' "$dir/log"))"
      else
        echo "stop of the simulated CPU ($(grep -m1 -o 'firmware stopped: .*' "$dir/log"))"
      fi ;;
    71) echo "watchdog end ($(grep -m1 -o 'sim: watchdog.*' "$dir/log" | cut -c1-80))" ;;
    137) echo "killed: the run did not end within its time" ;;
    *)
      if [[ -n $done_line ]]; then
        echo "exit status $status after the run"
      else
        echo "exit status $status ($(grep -m1 'ERROR\|sim: ' "$dir/log" | cut -c1-100))"
      fi ;;
  esac
}

# ---- The campaign
echo "campaign: ${#targets[@]} targets, $minutes min each, $jobs at a time; work in $out"
uptime
started=$(date +%s)
running=0
for target in "${targets[@]}"; do
  while [[ $running -ge $jobs ]]; do
    wait -n
    running=$((running - 1))
  done
  echo "$(date +%H:%M:%S) start $target"
  run_one "$target" &
  running=$((running + 1))
done
wait
ended=$(date +%s)
uptime

# ---- Afterwards
if [[ $replay -eq 1 ]]; then
  for target in "${targets[@]}"; do
    dir="$out/$target"
    (cd "$dir" && "$root/build/fuzz/fuzz/${target}_fuzz" -max_len="${max_len[$target]}" -runs=0 corpus > replay.log 2>&1)
    echo $? > "$dir/replay_status"
  done
fi
if [[ $merge -eq 1 ]]; then
  for target in "${targets[@]}"; do
    dir="$out/$target"
    (cd "$dir" && "$root/build/fuzz/fuzz/${target}_fuzz" -max_len="${max_len[$target]}" -merge=1 \
        "$root/fuzz/$target" corpus > merge.log 2>&1)
  done
fi

# ---- The table
report="$out/report.md"
{
  echo "Campaign of $minutes min a target, $jobs at a time, $(( (ended - started) / 60 )) min in all ($(date -u +%F))."
  echo
  if [[ $replay -eq 1 ]]; then
    echo "| target | inputs | inputs/s | corpus before | after | finding | replay |"
    echo "|---|---|---|---|---|---|---|"
  else
    echo "| target | inputs | inputs/s | corpus before | after | finding |"
    echo "|---|---|---|---|---|---|"
  fi
  for target in "${targets[@]}"; do
    dir="$out/$target"
    if [[ ! -f $dir/status ]]; then
      echo "| \`$target\` | | | | | not run |"
      continue
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log")
    finding=$(finding_of "$target")
    row="| \`$target\` | ${runs:-?} | ${rate:-?} | $(cat "$dir/corpus_before") | $(cat "$dir/corpus_after") | ${finding:-none} |"
    if [[ $replay -eq 1 ]]; then
      replay_status=$(cat "$dir/replay_status")
      [[ $replay_status == 0 ]] && row+=" clean |" || row+=" exit $replay_status (replay.log) |"
    fi
    echo "$row"
  done
} > "$report"
cat "$report"
echo "report: $report"
! grep -q '| \(crash\|leak\|timeout\|oom\|stop\|abort\|watchdog\|killed\|exit\)' "$report"
