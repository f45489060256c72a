#!/usr/bin/env bash
# Builds the simulated device and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVALUME_SANITIZE=OFF >/dev/null
cmake --build build/run -j "${JOBS:-$(nproc)}" --target kovalume-sim >&2
exec build/run/sim/board/kovalume-sim "$@"
