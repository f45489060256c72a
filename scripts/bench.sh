#!/usr/bin/env bash
# Builds the whole tree optimised (tests included), then the benchmarks without
# sanitizers, and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# First the whole tree, tests included, as an optimised build with warnings as errors:
# the optimiser's analyses warn where the test build's unoptimised compile does not.
cmake -S . -B build/relcheck -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVALUME_SANITIZE=OFF -DKOVALUME_TESTS=ON >/dev/null
cmake --build build/relcheck -j "${JOBS:-$(nproc)}"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVALUME_SANITIZE=OFF -DKOVALUME_TESTS=OFF >/dev/null
cmake --build build/bench -j "${JOBS:-$(nproc)}" --target kernel_bench event_loop_bench intercom_bench wifi_bench frame_check_bench heap_bench kovalume-sim
for bench in kernel_bench event_loop_bench intercom_bench wifi_bench; do
  build/bench/bench/$bench
done
bench/scripted_run_bench.sh build/bench/sim/board/kovalume-sim
python3 bench/stop_bench.py build/bench/sim/board/kovalume-sim
python3 bench/run_memory_bench.py build/bench/sim/board/kovalume-sim
