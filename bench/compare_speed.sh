#!/usr/bin/env bash
# Runs the speed benchmarks of two checkouts back to back, for figures "before" and
# "after" a change measured in one run: BEFORE is a checkout of the tree before the
# change, AFTER one with it. Each checkout must have been built by
# scripts/test.sh (build/test) and scripts/bench.sh (build/bench).
#   bench/compare_speed.sh BEFORE AFTER
set -uo pipefail
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=0:abort_on_error=0"
for dir in "$@"; do
  echo "=== $dir: Release, kernel_bench"; "$dir/build/bench/bench/kernel_bench"
  echo "=== $dir: Release, intercom_bench"; timeout 600 "$dir/build/bench/bench/intercom_bench"
  echo "=== $dir: sanitized, kernel_bench"; "$dir/build/test/bench/kernel_bench"
  echo "=== $dir: sanitized, the link-sync tests"
  "$dir/build/test/applications/services/intercom/intercom_tests" --gtest_filter='LinkSync.*' | grep OK
  echo "=== $dir: sanitized, the Wi-Fi association limit (120 s of simulated time)"
  "$dir/build/test/applications/services/wifi/wifi_tests" \
      --gtest_filter='WifiConnect.TheAssociationLimitIs120SecondsAnAttempt' | grep OK
done
uptime
