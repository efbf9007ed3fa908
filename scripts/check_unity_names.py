#!/usr/bin/env python3
"""Fails when two source files of one target define the same name in an anonymous namespace.

The ci preset compiles a target's sources in batches (a unity build): two private helpers of one
name then either clash or, worse, overload each other, and a call quietly binds to the other file's
helper. Unique names keep the batch build and the one-file-per-object build the same program.
"""
import collections
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIRS = ("src", "tests", "tools", "bench")

TYPE = re.compile(r"^(?:class|struct|enum class|enum)\s+(\w+)")
VARIABLE = re.compile(r"^(?:static\s+)?(?:inline\s+)?(?:constexpr|const)\s+[\w:<>\s\*]+?\b(\w+)\s*(?:=|\{|\()")
FUNCTION = re.compile(r"^(?:\[\[\w+\]\]\s*)?(?:static\s+|inline\s+|constexpr\s+|const\s+)*[\w:<>,\*&\s]+?[\s\*&]+(\w+)\s*\(")


def target_of(path):
    parts = path.split("/")
    if parts[0] == "src":
        return "/".join(parts[:3]) if parts[1] == "features" else "/".join(parts[:2])
    if parts[0] == "tests" and parts[1] != "support":
        return os.path.dirname(path)
    return "/".join(parts[:2])


def private_names(path):
    inside = False
    with open(path, encoding="utf-8", errors="replace") as source:
        for line in source:
            if line.startswith("namespace {"):
                inside = True
            elif line.startswith("} // namespace") and inside:
                inside = False
            elif inside and line[:1] not in " \t}#/\n" and not line.startswith(("using ", "namespace ")):
                for pattern in (TYPE, VARIABLE, FUNCTION):
                    match = pattern.match(line)
                    if match:
                        yield match.group(1)
                        break


def main():
    owners = collections.defaultdict(lambda: collections.defaultdict(set))
    for top in DIRS:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if name.endswith(".cpp"):
                    path = os.path.relpath(os.path.join(folder, name), ROOT)
                    for defined in private_names(os.path.join(ROOT, path)):
                        owners[target_of(path)][defined].add(path)
    clashes = [(target, name, sorted(paths)) for target, names in sorted(owners.items())
               for name, paths in sorted(names.items()) if len(paths) > 1]
    for target, name, paths in clashes:
        print(f"{target}: '{name}' is private to more than one file: {', '.join(paths)}", file=sys.stderr)
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
