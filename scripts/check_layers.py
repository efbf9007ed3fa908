#!/usr/bin/env python3
"""Fails when a source file includes a header of a target its own target does not depend on.

The targets and their dependencies are the ovrel_area(...) calls in src/CMakeLists.txt:
  ovrel_area(<name> <folder> [PUBLIC <areas>...] [PRIVATE <areas>...] [LIBS ...])
A file belongs to the area whose folder is the longest prefix of its path. An include of a header
in src/ must name the file's own area or one it lists (direct dependencies only), and the areas'
dependencies must not form a loop.

Usage: check_layers.py [source root]  (default: src)
"""
import re
import sys
from pathlib import Path


def read_areas(cmake_file):
    text = re.sub(r"#[^\n]*", "", cmake_file.read_text(encoding="utf-8"))
    areas = {}
    for m in re.finditer(r"\bovrel_area\s*\(([^)]*)\)", text):
        words = m.group(1).split()
        name, folder, deps, mode = words[0], words[1], set(), None
        for word in words[2:]:
            if word in ("PUBLIC", "PRIVATE", "LIBS", "INTERFACE"):
                mode = word
            elif mode in ("PUBLIC", "PRIVATE", "INTERFACE"):
                deps.add(word)
        areas[name] = (folder.rstrip("/"), deps)
    return areas


def area_of(relative, folders):
    best = None
    for name, folder in folders.items():
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(folders[best]):
                best = name
    return best


def find_loop(areas):
    state = {}

    def visit(name, trail):
        state[name] = 1
        for dep in sorted(areas[name][1]):
            if dep not in areas:
                continue
            if state.get(dep) == 1:
                return trail + [name, dep]
            if dep not in state:
                loop = visit(dep, trail + [name])
                if loop:
                    return loop
        state[name] = 2
        return None

    for name in sorted(areas):
        if name not in state:
            loop = visit(name, [])
            if loop:
                return loop[loop.index(loop[-1]):]
    return None


def main(argv):
    root = Path(argv[1] if len(argv) > 1 else "src")
    areas = read_areas(root / "CMakeLists.txt")
    folders = {name: folder for name, (folder, _) in areas.items()}
    problems = []
    for name, (_, deps) in sorted(areas.items()):
        for dep in sorted(deps - set(areas)):
            problems.append(f"src/CMakeLists.txt: {name} depends on an unknown area {dep}")
    loop = find_loop(areas)
    if loop:
        problems.append("src/CMakeLists.txt: the areas depend on each other in a loop: " + " -> ".join(loop))
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    for path in sorted(p for p in root.rglob("*") if p.suffix in (".h", ".cpp")):
        relative = path.relative_to(root).as_posix()
        own = area_of(relative, folders)
        text = path.read_text(encoding="utf-8")
        for m in include.finditer(text):
            target = m.group(1)
            if not (root / target).exists():
                continue
            theirs = area_of(target, folders)
            line = text.count("\n", 0, m.start()) + 1
            if own is None:
                continue  # the executable's own entry point
            if theirs is None:
                problems.append(f"{root}/{relative}:{line}: {target} is in no area")
            elif theirs != own and theirs not in areas[own][1]:
                problems.append(f"{root}/{relative}:{line}: {own} includes {target} of {theirs}, "
                                f"which {own} does not depend on")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
