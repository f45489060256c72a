#!/usr/bin/env python3
"""The host-to-chip stack factor: the firmware's functions compiled for the host (as a
build directory compiles them) and for the chip's Cortex-M4F (arm-none-eabi-g++ -Os),
each with -fstack-usage; the factor is the sum of the host frames over the sum of the
chip frames, over the functions found in both.

    bench/stack_factor.py build/test     # the sanitized build
    bench/stack_factor.py build/bench    # the release build
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

CHIP_FLAGS = ["-mcpu=cortex-m4", "-mthumb", "-mfloat-abi=hard", "-mfpu=fpv4-sp-d16", "-Os",
              "-ffunction-sections", "-fno-exceptions", "-fno-rtti", "-std=c++20"]
FIRMWARE_DIRS = ("/core_libs/", "/applications/", "/lib/", "/targets/")


def frames(su_dir):
    """Function name -> bytes, from the .su files under su_dir."""
    sizes = {}
    for root, _, files in os.walk(su_dir):
        for name in files:
            if not name.endswith(".su"):
                continue
            with open(os.path.join(root, name)) as f:
                for line in f:
                    parts = line.rstrip("\n").split("\t")
                    if len(parts) < 2:
                        continue
                    function = parts[0].split(":")[-1]
                    sizes[function] = sizes.get(function, 0) + int(parts[1])
    return sizes


def compile_all(entries, out_dir, chip):
    for i, entry in enumerate(entries):
        args = shlex.split(entry["command"])
        keep = []
        skip = False
        for a in args[1:]:
            if skip:
                skip = False
                continue
            if a == "-o":
                skip = True
                continue
            if chip and (a.startswith("-fsanitize") or a.startswith("-fno-sanitize") or a.startswith("-O")
                         or a.startswith("-std=") or a in ("-fno-pie", "-g")):
                continue
            if a == "-c":
                continue
            keep.append(a)
        compiler = "arm-none-eabi-g++" if chip else args[0]
        obj = os.path.join(out_dir, "f%03d.o" % i)
        cmd = [compiler] + keep + (CHIP_FLAGS if chip else []) + ["-fstack-usage", "-c", "-o", obj]
        subprocess.run(cmd, cwd=entry["directory"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    build = sys.argv[1]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f)
                   if any(d in e["file"] for d in FIRMWARE_DIRS) and not e["file"].endswith("_test.cpp")]
    with tempfile.TemporaryDirectory() as host_dir, tempfile.TemporaryDirectory() as chip_dir:
        compile_all(entries, host_dir, chip=False)
        compile_all(entries, chip_dir, chip=True)
        host = frames(host_dir)
        chip = frames(chip_dir)
    common = [name for name in host if name in chip and chip[name] > 0]
    host_sum = sum(host[n] for n in common)
    chip_sum = sum(chip[n] for n in common)
    print("%d functions in both; host frames %d bytes, chip frames %d bytes; factor %.2f"
          % (len(common), host_sum, chip_sum, host_sum / chip_sum))


if __name__ == "__main__":
    main()
