#!/usr/bin/env bash
# Instruction counts of the three hot paths (the link's check, the event loop, the heap),
# one column a checkout, so that figures "before" and "after" a change are measured in
# one run:
#   bench/hot_paths.sh CHECKOUT...
# Each checkout must hold this benchmark set (bench/) and have built it with
# scripts/bench.sh (build/bench: frame_check_bench, event_loop_bench, heap_bench).
# Everything is callgrind on the host's Release build (x86-64 standing in for the chip's
# core), except the check's inner loop, which is compiled for the chip and disassembled.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions inside FUNCTION per repetition: runs with N and 2N, the difference over N.
per_call() {  # program function mode n
    local out a b
    for reps in "$4" "$(($4 * 2))"; do
        out="$work/cg.$reps"
        valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$2" "$1" "$3" "$reps" >/dev/null 2>&1
        if [ "$reps" = "$4" ]; then a=$(awk '/^summary/ {print $2}' "$out"); else b=$(awk '/^summary/ {print $2}' "$out"); fi
    done
    echo $(((b - a) / $4))
}

# The heap's pair: collected inside pvPortMalloc and vPortFree only.
heap_pair() {  # program pattern n
    local a b
    valgrind --tool=callgrind --callgrind-out-file="$work/h1" --toggle-collect=pvPortMalloc --toggle-collect=vPortFree \
        "$1" "$2" "$3" >/dev/null 2>&1
    valgrind --tool=callgrind --callgrind-out-file="$work/h2" --toggle-collect=pvPortMalloc --toggle-collect=vPortFree \
        "$1" "$2" "$(($3 * 2))" >/dev/null 2>&1
    a=$(awk '/^summary/ {print $2}' "$work/h1")
    b=$(awk '/^summary/ {print $2}' "$work/h2")
    echo $(((b - a) / $3))
}

# A scenario of the event-loop benchmark (it runs in a child process): the child's
# profile split into kernel stand-in and firmware, with the kernel calls counted.
loop_split() {  # checkout mode function n
    rm -f "$work"/el.*
    valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$work/el.%p" --toggle-collect="*$3*" \
        "$1/build/bench/bench/event_loop_bench" "$2" "$4" >/dev/null 2>&1
    local profile
    profile=$(ls -S "$work"/el.* | head -1)
    python3 "$here/callgrind_split.py" "$profile" "$4" "$1/build/bench/sim/libsim_cpu.a" \
        --count __vexo_critical_enter xTaskGetSchedulerState
}

# The check's inner loop compiled for the chip: the word fold where there is one, else
# the byte loop of the frame's check.
chip_loop() {  # checkout
    local dir=$1 source function
    if [ -f "$dir/applications/services/intercom/intercom_crc.cpp" ]; then
        source=$dir/applications/services/intercom/intercom_crc.cpp function=intercom_crc16_fold32
    else
        source=$dir/applications/services/intercom/intercom_frame.cpp function=intercom_frame_get_checksum
    fi
    arm-none-eabi-g++ -std=c++20 -O2 -mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16 \
        -I"$dir/applications/services" -I"$dir/core_libs/lib/vexo" -I"$dir/sim/freertos/include" \
        -I"$dir/sim/cmsis/include" -I"$dir/targets/r27/platform/include" -I"$dir/targets/r27/platform/chip" \
        -c "$source" -o "$work/chip.o" && python3 "$here/chip_loop.py" "$work/chip.o" "$function"
}

for dir in "$@"; do
    dir=$(cd "$dir" && pwd)
    echo "=== $dir"
    echo "intercom_frame_is_valid, full frame: $(per_call "$dir/build/bench/bench/frame_check_bench" intercom_frame_is_valid valid 1000)"
    echo "intercom_build_frame, full frame: $(per_call "$dir/build/bench/bench/frame_check_bench" intercom_build_frame build 1000)"
    echo "the check's loop on the chip: $(chip_loop "$dir")"
    echo "event loop, one message put, dispatched and taken:"
    loop_split "$dir" whole bench_whole_messages 10000 | sed 's/^/  /'
    echo "kernel queue send and receive pair:"
    loop_split "$dir" pair bench_queue_pairs 10000 | sed 's/^/  /'
    for pattern in one turn holes; do
        echo "heap pair, pattern $pattern: $(heap_pair "$dir/build/bench/bench/heap_bench" "$pattern" 2000)"
    done
done
