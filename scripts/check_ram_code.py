#!/usr/bin/env python3
"""Checks, in the chip's compiled objects, the code that has to run from RAM.

Usage: check_ram_code.py BUILD_DIR   (the chip build, e.g. build/chip)

Reads every object of the build with arm-none-eabi-objdump and fails when
  - `vexo_hal_qspi_flash_clk_config` or `vexo_hal_qspi_flash_check_present` is not in
    the section `.ramfunc`, or anything they reach (their calls, and their calls' calls)
    lies outside it: a function elsewhere, a call through a pointer, a read of data from
    flash (constants and tables in `.rodata`); while the flash clock is switched, the
    flash cannot be read;
  - an exception or interrupt entry point (a function named `*_Handler`) is not in
    `.ramfunc`, or calls a function of its own file that is not there. What it calls in
    other files (the crash report, the kernel's tick, an installed handler) is their own.
"""
import collections
import os
import re
import subprocess
import sys

OBJDUMP = "arm-none-eabi-objdump"
RAM_CODE = ".ramfunc"
FLASH_CLOCK_CODE = ("vexo_hal_qspi_flash_clk_config", "vexo_hal_qspi_flash_check_present")
HANDLER = re.compile(r"_Handler$")

SYMBOL = re.compile(r"^([0-9a-f]{8}) (.{7}) (\S+)\t([0-9a-f]{8}) (.+)$")
FUNCTION_START = re.compile(r"^([0-9a-f]{8}) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s+([0-9a-f]+):\t[0-9a-f ]+\t(\S+)\s*(.*)$")
RELOCATION = re.compile(r"^\s+([0-9a-f]+): (R_ARM_\w+)\t(\S+)")
CALL_RELOCATIONS = {"R_ARM_THM_CALL", "R_ARM_THM_JUMP24", "R_ARM_THM_JUMP19", "R_ARM_THM_JUMP11",
                    "R_ARM_THM_JUMP8", "R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_PC24"}
BRANCH = re.compile(r"^(b|bl|cbz|cbnz)(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?(\.[nw])?$")
TARGET = re.compile(r"<([^>+]+)(\+0x[0-9a-f]+)?>")
INDIRECT = re.compile(r"^(blx|bx)(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?$")


def ram_data(section):
    return section == RAM_CODE or section.startswith((".data", ".bss")) or section == "*COM*"


def objects(build_dir):
    found = []
    for root, dirs, files in os.walk(build_dir):
        # CMake's own compiler checks are no firmware.
        dirs[:] = [d for d in dirs if not re.match(r"^\d+\.\d+", d) and d != "CMakeTmp"]
        found += [os.path.join(root, f) for f in files if f.endswith((".obj", ".o"))]
    return sorted(found)


def objdump(*args):
    return subprocess.run([OBJDUMP, *args], check=True, capture_output=True, text=True).stdout


def demangle(names):
    out = subprocess.run(["arm-none-eabi-c++filt"], input="\n".join(names), capture_output=True,
                         text=True).stdout.split("\n")
    return dict(zip(names, out))


class Function:
    """A function of `.ramfunc`: the names (or sections) it calls and the data it refers to."""

    def __init__(self, obj, name):
        self.obj, self.name = obj, name
        self.calls, self.data = [], []
        self.branches, self.relocated = [], set()
        self.indirect = False


def read_symbols(objs):
    """Each object's symbols: {obj: {name: (section, is_global, is_function)}}, and the
    defined globals of all objects: {name: (obj, section)}."""
    local, defined = {}, {}
    current = None
    for line in objdump("-t", *objs).splitlines():
        if line.endswith(":     file format elf32-littlearm"):
            current = line.split(":     file format")[0]
            local[current] = {}
            continue
        match = SYMBOL.match(line)
        if not match or current is None:
            continue
        flags, section, name = match.group(2), match.group(3), match.group(5).strip()
        name = name.split()[-1]
        is_global = flags[0] in "gu" or flags[1] == "w"
        is_function = flags[6] == "F"
        local[current][name] = (section, is_global, is_function)
        if section not in ("*UND*", "*ABS*") and is_global:
            defined.setdefault(name, (current, section))
    return local, defined


def read_ram_code(obj):
    """The functions of an object's `.ramfunc`, with their calls and references."""
    functions = {}
    current = None
    for line in objdump("-dr", "-j", RAM_CODE, obj).splitlines():
        match = FUNCTION_START.match(line)
        if match:
            current = functions.setdefault(match.group(2), Function(obj, match.group(2)))
            continue
        if current is None:
            continue
        match = RELOCATION.match(line)
        if match:
            offset, kind, target = match.groups()
            target = re.sub(r"[+-]0x[0-9a-f]+$", "", target)
            (current.calls if kind in CALL_RELOCATIONS else current.data).append(target)
            current.relocated.add(offset)
            continue
        match = INSTRUCTION.match(line)
        if not match:
            continue
        offset, mnemonic, operands = match.groups()
        if BRANCH.match(mnemonic):
            target = TARGET.search(operands.split("@")[0])
            if target and target.group(1) != current.name:
                current.branches.append((offset, target.group(1)))
        elif INDIRECT.match(mnemonic) and operands.split()[0] != "lr":
            current.indirect = True
    # A branch without a relocation was resolved by the assembler within the section.
    for function in functions.values():
        function.calls += [target for offset, target in function.branches if offset not in function.relocated]
    return functions


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    objs = objects(sys.argv[1])
    if not objs:
        sys.exit(f"check_ram_code: no objects under {sys.argv[1]}")
    symbols, defined = read_symbols(objs)
    ram = {}  # (obj, name) -> Function, for every function in .ramfunc
    for obj in objs:
        if any(section == RAM_CODE for section, _, _ in symbols[obj].values()):
            for name, function in read_ram_code(obj).items():
                ram[(obj, name)] = function

    def where(obj, name):
        """(obj, section) of a symbol or section name referred to from obj."""
        if name.startswith("."):
            return obj, name
        entry = symbols[obj].get(name)
        if entry and entry[0] != "*UND*":
            return obj, entry[0]
        if name in defined:
            return defined[name]
        return None, None  # outside the firmware: the C library, the compiler's helpers, the SDK

    def callees(function):
        """(obj, section, name) of every function a RAM function calls."""
        return [(*where(function.obj, target), target) for target in function.calls]

    errors = []
    names = demangle(sorted({name for obj in symbols for name in symbols[obj]}))

    def show(name):
        return names.get(name, name)

    def via(name, root):
        return show(name) if name == root else f"{show(name)} (reached from {show(root)})"

    def ram_callees(function, root, own_file=False):
        """The RAM functions a function calls; a call elsewhere is an error (with own_file,
        only a call of a function of its own object)."""
        following = []
        for tobj, tsection, target in callees(function):
            if own_file and tobj != function.obj:
                continue
            if tsection != RAM_CODE or (tobj, target) not in ram:
                errors.append(f"{via(function.name, root)}: calls {show(target)}"
                              f" in {tsection or 'another library'}, not in {RAM_CODE}")
            else:
                following.append((tobj, target))
        return following

    def walk(start, step):
        """Runs step on every RAM function reached from start; step gives the next ones."""
        seen, queue = set(), collections.deque([start])
        while queue:
            key = queue.popleft()
            if key not in seen:
                seen.add(key)
                queue.extend(step(ram[key]))

    # The flash clock's code and everything it reaches.
    for root in FLASH_CLOCK_CODE:
        if root not in defined:
            errors.append(f"{root}: not defined in any object of the build")
            continue
        obj, section = defined[root]
        if section != RAM_CODE:
            errors.append(f"{root}: in {section}, not in {RAM_CODE}")
            continue

        def reached_from_root(function, root=root):
            if function.indirect:
                errors.append(f"{via(function.name, root)}: calls through a pointer")
            for target in function.data:
                tsection = where(function.obj, target)[1]
                if tsection is None or not ram_data(tsection):
                    errors.append(f"{via(function.name, root)}: reads {show(target)}"
                                  f" in {tsection or 'another library'}, outside RAM")
            return ram_callees(function, root)

        walk((obj, root), reached_from_root)

    # The exception and interrupt entry points, and their own file's code they reach.
    handlers = 0
    for obj in objs:
        for name, (section, _, is_function) in symbols[obj].items():
            if not (is_function and HANDLER.search(name) and section != "*UND*"):
                continue
            handlers += 1
            if section != RAM_CODE:
                errors.append(f"{name} ({os.path.basename(obj)}): in {section}, not in {RAM_CODE}")
                continue

            walk((obj, name), lambda function, name=name: ram_callees(function, name, own_file=True))

    if errors:
        print("check_ram_code: code that must run from RAM does not:", file=sys.stderr)
        for error in sorted(set(errors)):
            print("  " + error, file=sys.stderr)
        sys.exit(1)
    print(f"check_ram_code: the flash clock's code and {handlers} entry points run from {RAM_CODE}")


if __name__ == "__main__":
    main()
