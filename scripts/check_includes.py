#!/usr/bin/env python3
"""Checks the firmware's includes against the modules the build declares.

Reads the manifest the build writes (build/<dir>/firmware_modules.txt) and fails when a
firmware file includes, with quotes,
  - a header of a module its own module does not declare (kovalume_uses),
  - another module's private header,
  - a header of the tree that no module lists (kovalume_headers), or a header of the
    simulation that is not one of the platform interfaces (platform_api);
and when the declared uses run in a circle (dependencies run one way).
Headers included with angle brackets (the C library, the platforms) are not checked.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_manifest(path):
    modules, platform = [], []
    current = None
    with open(path, encoding="utf-8") as manifest:
        for line in manifest:
            key, _, value = line.rstrip("\n").partition("\t")
            items = [v for v in value.split(";") if v]
            if key == "module":
                current = {"name": value}
                modules.append(current)
            elif key == "platform":
                platform = [os.path.realpath(v) for v in items]
            else:
                current[key] = items
    for module in modules:
        base = module["dir"][0]
        for key in ("sources", "headers", "private"):
            module[key] = [os.path.realpath(os.path.join(base, f)) for f in module[key]]
        module["includes"] = [os.path.realpath(d) for d in module["includes"]]
    return modules, platform


def resolve(name, including_file, include_dirs):
    for directory in [os.path.dirname(including_file)] + include_dirs:
        candidate = os.path.realpath(os.path.join(directory, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def under(path, directories):
    return any(path.startswith(d + os.sep) for d in directories)


def cycles(modules):
    uses = {m["name"]: m.get("uses", []) for m in modules}
    errors, done, path = [], set(), []

    def visit(name):
        if name in path:
            errors.append("declared uses run in a circle: " + " -> ".join(path[path.index(name):] + [name]))
            return
        if name in done:
            return
        path.append(name)
        for used in uses.get(name, []):
            visit(used)
        path.pop()
        done.add(name)

    for name in uses:
        visit(name)
    return errors


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_includes.py MANIFEST SOURCE_DIR")
    modules, platform = read_manifest(sys.argv[1])
    source_dir = os.path.realpath(sys.argv[2])
    sim_dir = os.path.join(source_dir, "sim")
    owner = {}
    for module in modules:
        for header in module["headers"]:
            owner[header] = (module["name"], False)
        for header in module["private"]:
            owner[header] = (module["name"], True)

    # Where a header the module cannot see would come from: every module's include
    # directories, and the simulation's own.
    everywhere = sorted({d for m in modules for d in m["includes"]}) + [sim_dir, os.path.join(source_dir, "sim", "soc")]

    errors = []
    for module in modules:
        name = module["name"]
        uses = set(module.get("uses", []))
        for path in module["sources"] + module["headers"] + module["private"]:
            if not os.path.isfile(path):
                continue  # a generated source not made yet
            with open(path, encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    where = f"{os.path.relpath(path, source_dir)}:{number}"
                    header = resolve(match.group(1), path, module["includes"] + everywhere)
                    if header is None:
                        continue  # not of this tree; the compiler reports it if it is missing
                    if header in owner:
                        other, private = owner[header]
                        if other == name:
                            continue
                        if private:
                            errors.append(f"{where}: {name} includes a private header of {other}: {match.group(1)}")
                        elif other not in uses:
                            errors.append(f"{where}: {name} includes {match.group(1)} of {other}, "
                                          f"which it does not declare (kovalume_uses({name} ... {other}))")
                    elif under(header, platform):
                        continue
                    elif under(header, [sim_dir]):
                        errors.append(f"{where}: {name} includes a header of the simulation: {match.group(1)}")
                    elif under(header, [source_dir]):
                        errors.append(f"{where}: {name} includes {match.group(1)}, which no module lists "
                                      f"among its headers (kovalume_headers)")
    errors += cycles(modules)
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        sys.exit(f"{len(errors)} problem(s) with the declared module dependencies")
    print(f"Includes of {len(modules)} firmware targets match their declared dependencies")


if __name__ == "__main__":
    main()
