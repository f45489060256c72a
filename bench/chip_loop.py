#!/usr/bin/env python3
"""The cost a byte of a function's innermost hot loop as compiled for the chip's core.

    chip_loop.py OBJECT FUNCTION

Disassembles FUNCTION in OBJECT (arm-none-eabi-objdump) and takes the loop that consumes
the most bytes an iteration: a backward branch and the instructions from its target up
to it. The bytes an iteration consumes are those its loads take (ldrb 1, ldrh 2, ldr 4,
ldrd 8, ldm 4 a register). Prints the instructions, the bytes and their ratio.
"""
import re
import subprocess
import sys

LOAD_BYTES = {"ldrb": 1, "ldrsb": 1, "ldrh": 2, "ldrsh": 2, "ldr": 4, "ldrd": 8}


def disassemble(obj, function):
    out = subprocess.run(["arm-none-eabi-objdump", "-d", "--no-show-raw-insn", obj],
                         check=True, capture_output=True, text=True).stdout
    lines, inside = [], False
    for line in out.splitlines():
        if re.match(r"^[0-9a-f]+ <(.+)>:$", line):
            inside = line.endswith(f"<{function}>:")
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if inside and m:
            lines.append((int(m.group(1), 16), m.group(2), m.group(3)))
    if not lines:
        sys.exit(f"{function} not found in {obj}")
    return lines


def loads(mnemonic, operands):
    base = mnemonic.split(".")[0]
    if base.startswith("ldm"):
        regs = operands[operands.index("{") + 1:operands.index("}")]
        return 4 * len(regs.split(","))
    return LOAD_BYTES.get(base, 0)


def main():
    obj, function = sys.argv[1:3]
    code = disassemble(obj, function)
    best = None
    for i, (address, mnemonic, operands) in enumerate(code):
        m = re.match(r"^([0-9a-f]+)\s", operands + " ")
        if not mnemonic.startswith("b") or mnemonic.startswith(("bl", "bx", "bic")) or not m:
            continue
        target = int(m.group(1), 16)
        if target >= address:
            continue
        body = [c for c in code[: i + 1] if c[0] >= target]
        consumed = sum(loads(mn, ops) for _, mn, ops in body)
        if consumed and (best is None or consumed > best[1]):
            best = (len(body), consumed)
    if best is None:
        sys.exit(f"no loop that loads in {function}")
    count, consumed = best
    print(f"{function}: loop of {count} instructions taking {consumed} bytes: {count / consumed:.3f} instructions a byte")


if __name__ == "__main__":
    main()
