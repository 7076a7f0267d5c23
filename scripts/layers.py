#!/usr/bin/env python3
"""The layers of the units of src/: each unit (a .cpp with its header) may include and
call only units of its own layer or lower ones, and no units may use each other in a
loop, directly or through others.

Includes are read from the sources; calls from the built objects: every symbol that a
unit's object uses and another unit's object defines (nm), so that a call without an
include counts as well. The layer of each unit is written once, in layers.txt beside
this script.

    scripts/layers.py BUILD_DIR [SOURCE_DIR [LAYERS_FILE]]

checks the units of SOURCE_DIR/src (the repository's by default) against LAYERS_FILE
(scripts/layers.txt), with the objects of the library qvcore built in BUILD_DIR; it names
each offending pair and what ties them, and ends with status 1 when there is one.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
LAYERS = os.path.join(HERE, "layers.txt")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def readLayers(path):
    layers = {}
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split()
        if len(fields) != 2 or not fields[1].isdigit():
            sys.exit(f"{path}:{number}: want 'unit layer', got: {line}")
        layers[fields[0]] = int(fields[1])
    return layers


def units():
    """Every unit of src/ by its name (folder/stem), with its files."""
    found = {}
    for folder, _, files in os.walk(os.path.join(ROOT, "src")):
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext not in (".cpp", ".h"):
                continue
            unit = os.path.relpath(os.path.join(folder, stem), os.path.join(ROOT, "src"))
            found.setdefault(unit, []).append(os.path.join(folder, name))
    return found


def includeEdges(found):
    edges = {}
    for unit, files in found.items():
        for path in files:
            for target in INCLUDE.findall(open(path, encoding="utf-8").read()):
                other = os.path.splitext(target)[0]
                if other in found and other != unit:
                    edges.setdefault((unit, other), set()).add(f'#include "{target}"')
    return edges


def symbols(obj, defined):
    flag = "--defined-only" if defined else "--undefined-only"
    out = subprocess.run(["nm", "-C", flag, obj], capture_output=True, text=True,
                         check=True).stdout
    result = set()
    for line in out.splitlines():
        if defined:
            parts = line.split(None, 2)
            # Weak and inline definitions belong to everybody, local ones to nobody else.
            if len(parts) == 3 and parts[1] in ("T", "D", "B", "R"):
                result.add(parts[2])
        else:
            parts = line.split(None, 1)
            if len(parts) == 2:
                result.add(parts[1])
    return result


def callEdges(found, build):
    objects = {}
    for unit in found:
        path = os.path.join(build, "CMakeFiles", "qvcore.dir", "src", unit + ".cpp.o")
        if os.path.exists(path):
            objects[unit] = path
    definer = {}
    for unit, obj in objects.items():
        for name in symbols(obj, True):
            definer[name] = unit
    edges = {}
    for unit, obj in objects.items():
        for name in symbols(obj, False):
            other = definer.get(name)
            if other is not None and other != unit:
                edges.setdefault((unit, other), set()).add(name)
    return edges, objects


def loops(nodes, edges):
    """The sets of more than one unit that reach each other (Tarjan's components)."""
    successors = {n: sorted({b for (a, b) in edges if a == n}) for n in nodes}
    index, low, stack, onStack, result = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        onStack.add(node)
        for following in successors[node]:
            if following not in index:
                visit(following)
                low[node] = min(low[node], low[following])
            elif following in onStack:
                low[node] = min(low[node], index[following])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                onStack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                result.append(sorted(group))

    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return result


def main():
    global ROOT, LAYERS
    if not 2 <= len(sys.argv) <= 4:
        sys.exit("usage: scripts/layers.py BUILD_DIR [SOURCE_DIR [LAYERS_FILE]]")
    if len(sys.argv) > 2:
        ROOT = os.path.abspath(sys.argv[2])
    if len(sys.argv) > 3:
        LAYERS = os.path.abspath(sys.argv[3])
    layers = readLayers(LAYERS)
    found = units()
    problems = []
    for unit in sorted(set(found) - set(layers)):
        problems.append(f"unit {unit} has no layer in {os.path.basename(LAYERS)}")
    for unit in sorted(set(layers) - set(found)):
        problems.append(f"{os.path.basename(LAYERS)} names {unit}, which is no unit of src/")
    edges = includeEdges(found)
    calls, objects = callEdges(found, sys.argv[1])
    if not objects:
        sys.exit(f"scripts/layers.py: no objects of the library under {sys.argv[1]}")
    for pair, tie in calls.items():
        edges.setdefault(pair, set()).update(tie)

    def describe(pair):
        tie = sorted(edges[pair])
        more = f", and {len(tie) - 6} more" if len(tie) > 6 else ""
        return f"{pair[0]} -> {pair[1]}: " + ", ".join(tie[:6]) + more

    for pair in sorted(edges):
        user, used = pair
        if user in layers and used in layers and layers[used] > layers[user]:
            problems.append(f"climbs from layer {layers[user]} to {layers[used]}: " +
                            describe(pair))
    for group in loops(set(found), edges):
        inside = [p for p in sorted(edges) if p[0] in group and p[1] in group]
        problems.append("loop of " + ", ".join(group) + ":\n    " +
                        "\n    ".join(describe(p) for p in inside))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"== layers: {len(problems)} problems", file=sys.stderr)
        return 1
    print(f"== layers: {len(found)} units in {len(set(layers.values()))} layers, "
          "no loop, nothing climbs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
