#!/usr/bin/env python3
"""Checks that the chip's firmware formats with its own formatter.

Reads the symbols of every object of the chip compile (build/chip) and fails when an
object needs a *printf symbol that no firmware object defines: such a call would reach
newlib's formatter on the chip, with its heap and stack use and its %n. The C library's
names among them (printf, snprintf, ...) must come from core_libs/lib/print.

Usage: check_chip_formatter.py BUILD_DIR [NM]
"""
import os
import re
import subprocess
import sys

PRINTF = re.compile(r"printf")
PRINT_MODULE = os.path.join("core_libs", "lib", "print", "")


def objects(build_dir):
    found = []
    for root, _, files in os.walk(build_dir):
        if "CMakeScratch" in root or "CMakeTmp" in root:
            continue
        found.extend(os.path.join(root, f) for f in files if f.endswith((".o", ".obj")))
    return sorted(found)


def symbols(nm, path, option):
    out = subprocess.run([nm, option, path], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip() and not line.endswith(":")}


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    build_dir = argv[1]
    nm = argv[2] if len(argv) > 2 else "arm-none-eabi-nm"
    paths = objects(build_dir)
    if not paths:
        sys.stderr.write(f"check_chip_formatter: no objects in {build_dir}\n")
        return 1
    defined, by_print, needed = set(), set(), {}
    for path in paths:
        own = symbols(nm, path, "--defined-only")
        defined |= own
        if PRINT_MODULE in os.path.relpath(path, build_dir):
            by_print |= own
        for name in symbols(nm, path, "--undefined-only"):
            if PRINTF.search(name):
                needed.setdefault(name, []).append(os.path.relpath(path, build_dir))
    if not by_print & {"printf", "snprintf", "vsnprintf"}:
        sys.stderr.write("check_chip_formatter: the print module's objects define no formatter\n")
        return 1
    missing = sorted(name for name in needed if name not in defined)
    for name in missing:
        sys.stderr.write(f"check_chip_formatter: {name} comes from the C library, needed by:\n")
        for path in needed[name]:
            sys.stderr.write(f"  {path}\n")
    if missing:
        return 1
    from_print = sorted(name for name in needed if name in by_print)
    print(f"check_chip_formatter: {len(paths)} objects; the C library's formatters they call are the firmware's: "
          + ", ".join(from_print))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
