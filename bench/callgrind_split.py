#!/usr/bin/env python3
"""Splits a callgrind profile into the simulated platform's cost and the rest, and counts
the calls of chosen functions.

    callgrind_split.py PROFILE DIVISOR PLATFORM_LIBRARY... [--count FUNCTION...]

Every function defined in one of the PLATFORM_LIBRARY archives (nm) counts as the
platform (the kernel stand-in and the simulated CPU); every other function, the
firmware's own code and the C library it calls, as the firmware. The platform calls are
the calls a firmware function makes into the platform (kernel calls, the core's
instructions). Figures are divided by DIVISOR (the number of repetitions measured).
Prints one line a figure.
"""
import re
import subprocess
import sys


def defined_functions(archives):
    names = set()
    for archive in archives:
        out = subprocess.run(["nm", "--defined-only", "-C", archive], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in "TtWw":
                names.add(parts[2])
    return names


def parse(profile):
    names = {}
    self_cost, calls, edges = {}, {}, {}

    def name_of(spec):
        m = re.match(r"\((\d+)\)(?: (.*))?$", spec)
        if not m:
            return spec
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names[m.group(1)]

    fn, callee, after_calls = None, None, False
    with open(profile) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("fn="):
                fn, after_calls = name_of(line[3:]), False
            elif line.startswith("cfn="):
                callee = name_of(line[4:])
            elif line.startswith("calls="):
                count = int(line[6:].split()[0])
                calls[callee] = calls.get(callee, 0) + count
                edges[(fn, callee)] = edges.get((fn, callee), 0) + count
                after_calls = True
            elif line and (line[0].isdigit() or line[0] in "+-*") and fn is not None:
                if after_calls:
                    after_calls = False  # the inclusive cost of that call
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    self_cost[fn] = self_cost.get(fn, 0) + int(fields[1])
    return self_cost, calls, edges


def main():
    args = sys.argv[1:]
    counted = []
    if "--count" in args:
        counted = args[args.index("--count") + 1:]
        args = args[:args.index("--count")]
    profile, divisor, archives = args[0], float(args[1]), args[2:]
    platform = defined_functions(archives)
    self_cost, calls, edges = parse(profile)

    def bare(name):
        return name.split("'")[0]

    total = sum(self_cost.values())
    in_platform = sum(cost for name, cost in self_cost.items() if bare(name) in platform)
    print(f"total {total / divisor:.0f}")
    print(f"platform {in_platform / divisor:.0f}")
    print(f"firmware {(total - in_platform) / divisor:.0f}")
    into_platform = sum(count for (caller, callee), count in edges.items()
                        if bare(caller) not in platform and bare(callee) in platform)
    print(f"platform calls {into_platform / divisor:.2f}")
    for function in counted:
        n = sum(count for name, count in calls.items() if bare(name).split("(")[0] == function)
        print(f"calls {function} {n / divisor:.2f}")


if __name__ == "__main__":
    main()
