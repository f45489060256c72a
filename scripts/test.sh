#!/usr/bin/env bash
# Builds everything with the sanitizers (as CI does) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=${JOBS:-$(nproc)}  # JOBS=n limits the build and the test run to n jobs

# The firmware compiles for the chip's core: every firmware target of the build (new
# modules join by being firmware targets), tests aside, with the Cortex-M4F cross
# compiler and newlib, warnings as errors, against the platform headers and the chip's
# register-access backend. Firmware sources that cannot, each with its reason:
chip_skip=(
  # Supplies what the host's shared lwIP was built without (the interface status callback,
  # pool statistics) around the library's own functions, found through the dynamic linker;
  # the chip's lwIP is built from source with both.
  targets/r27/lwip/lwip_hooks.cpp
)
cmake -S . -B build/chip -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake \
      "-DKOVALUME_CHIP_SKIP=$(IFS=';'; echo "${chip_skip[*]}")" >/dev/null
cmake --build build/chip -j "$jobs"
python3 scripts/check_ram_code.py build/chip  # the code that runs from RAM lies there, whole
python3 scripts/check_chip_formatter.py build/chip  # every *printf it calls is the firmware's own

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOVALUME_SANITIZE=ON >/dev/null
cmake --build build/test -j "$jobs"

# Every firmware file includes only headers of the modules its module declares.
python3 scripts/check_includes.py build/test/firmware_modules.txt .

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build/test --output-on-failure -j "$jobs" --no-tests=error "$@"

# Smoke test of the run command in scripted mode: the remote shell answers two commands
# and the run ends by itself with status 0.
# The run command is built first, so that the time limit below is the run's alone.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVALUME_SANITIZE=OFF >/dev/null
cmake --build build/run -j "$jobs" --target kovalume-sim
smoke_out=$(mktemp)
printf 'help\nfree\n' | timeout 300 scripts/run.sh > "$smoke_out" 2>/dev/null
grep -q 'Available commands:' "$smoke_out"
grep -q 'Free heap size: ' "$smoke_out"
test "$(grep -c '917>: ' "$smoke_out")" -eq 3
rm -f "$smoke_out"

# The wipes of key material are still in the run command's optimised build.
python3 scripts/check_wipes.py build/run
