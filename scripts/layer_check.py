#!/usr/bin/python3
"""Checks that the source folders keep the layer order of
cmake/KestLayers.cmake (docs/layers.md).

    layer_check.py [TOP] [--objects BUILD_DIR]

A source may include headers of its own folder and the published headers
(the include/ folder; the core's C++ holders in cxx/) of the layers below it;
never a header of a layer above, of a sibling layer, or a private header of
another folder. Circles between folders are refused, and so is a layer
folder nested inside another one unless it sits above every layer its parent
uses. With --objects, the object files of a build tree are read with nm:
a C function declared in one layer's published header must be defined in
that layer's own folder.
Exit status 0 when every rule holds, 1 otherwise."""
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]([^>"]+)[>"]', re.M)
LIST = re.compile(r"set\(\s*(KEST_LAYERS|KEST_SIDE_LAYERS)\s+((?:\"[^\"]*\"\s*)+)\)", re.S)
# A C declaration at the start of a line: type words, the name, "(".
DECL = re.compile(r"^(?!\s|#|typedef|return|static|extern \"C\" \{)[A-Za-z_][\w \t\*]*?\b([A-Za-z_]\w*)\s*\([^;{}]*\)"
                  r"\s*(?:__attribute__\s*\(\(.*?\)\))?\s*;", re.M)


def read_layers(top):
    """{folder: (side, rank)} from the one list; the core below everything."""
    with open(os.path.join(top, "cmake", "KestLayers.cmake"), encoding="utf-8") as fh:
        text = fh.read()
    lists = {name: re.findall(r'"([^"]*)"', body) for name, body in LIST.findall(text)}
    rank = {}
    for side, name in ((0, "KEST_LAYERS"), (1, "KEST_SIDE_LAYERS")):
        for i, entry in enumerate(lists.get(name, [])):
            for folder in entry.split():
                rank[folder] = (side, i)
    rank["libcore"] = (None, 0)
    return rank


def owner(rel, folders):
    """The folder a file belongs to: the longest folder that prefixes it."""
    best = None
    for f in folders:
        if rel.startswith(f + "/") and (best is None or len(f) > len(best)):
            best = f
    return best


def lower(rank, below, above):
    """True when layer below lies under layer above."""
    rb, ra = rank[below], rank[above]
    return rb[0] is None or (rb[0] == ra[0] and rb[1] < ra[1])


def scan(top, rank):
    """(faults, edges, published headers by folder) of the include check."""
    folders = list(rank)
    headers = {}  # base name -> [(folder, published)]
    published_files = {}
    sources = []
    for f in folders:
        for dirpath, _, files in os.walk(os.path.join(top, f)):
            for name in files:
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, top)
                if owner(rel, folders) != f:
                    continue
                sub = os.path.relpath(path, os.path.join(top, f))
                if name.endswith((".h", ".hpp")):
                    published = "/include/" in "/" + sub or "/cxx/" in "/" + sub
                    for key in {name, "/".join(sub.split("/")[-2:])}:
                        headers.setdefault(key, []).append((f, published))
                    if published and name.endswith(".h"):
                        published_files.setdefault(f, []).append(path)
                if name.endswith((".cpp", ".h", ".hpp")):
                    sources.append((f, path, rel))
    faults = []
    edges = {}
    for f, path, rel in sources:
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for inc in INCLUDE.findall(text):
            key = inc if inc in headers else os.path.basename(inc)
            if key not in headers:
                continue  # system or third-party header
            targets = headers[key]
            if any(t == f for t, _ in targets):
                continue
            t, published = targets[0]
            edges.setdefault(f, set()).add(t)
            if not published:
                faults.append(f"{rel}: includes {inc}, a private header of {t}/")
            if not lower(rank, t, f):
                faults.append(f"{rel}: includes {inc} of {t}/, which is not a lower layer")
    return faults, edges, published_files


def circles(edges):
    faults = []
    state = {}

    def visit(n, stack):
        state[n] = 1
        for m in sorted(edges.get(n, ())):
            if state.get(m) == 1:
                faults.append("circle between folders: " + " -> ".join(stack[stack.index(m):] + [m]))
            elif m not in state:
                visit(m, stack + [m])
        state[n] = 2

    for n in sorted(edges):
        if n not in state:
            visit(n, [n])
    return faults


def nesting(rank, edges):
    """A layer folder inside another sits above everything its parent uses."""
    faults = []
    for inner in rank:
        for outer in rank:
            if inner == outer or not inner.startswith(outer + "/"):
                continue
            for used in sorted(edges.get(outer, ())):
                if used != inner and not lower(rank, used, inner):
                    faults.append(f"{inner}/ is nested in {outer}/ but does not sit above {used}/, which "
                                  f"{outer}/ uses")
    return faults


def declared(published_files):
    """{C function name: declaring folder} of the published C headers."""
    names = {}
    for f, paths in published_files.items():
        for path in paths:
            with open(path, encoding="utf-8", errors="replace") as fh:
                text = re.sub(r"/\*.*?\*/|//[^\n]*", "", fh.read(), flags=re.S)
            for name in DECL.findall(text):
                names.setdefault(name, f)
    return names


def defined(build, rank):
    """{symbol: folder} of the global functions that the build tree's object
    files define, by the source folder each object was built from."""
    out = {}
    for dirpath, _, files in os.walk(build):
        if "/CMakeFiles/" not in dirpath + "/":
            continue
        rel = os.path.relpath(dirpath, build).split("/CMakeFiles/")[0]
        folder = owner(rel + "/", list(rank))
        if folder is None:
            continue
        objs = [os.path.join(dirpath, n) for n in files if n.endswith(".o")]
        if not objs:
            continue
        nm = subprocess.run(["nm", "--defined-only", "-g", *objs], capture_output=True, text=True).stdout
        for line in nm.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "TW":
                out.setdefault(parts[2], folder)
    return out


def main(argv):
    top = os.path.join(os.path.dirname(__file__), "..")
    build = None
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "--objects" and args:
            build = args.pop(0)
        else:
            top = a
    rank = read_layers(top)
    faults, edges, published = scan(top, rank)
    faults += circles(edges)
    faults += nesting(rank, edges)
    if build:
        decl = declared(published)
        for sym, folder in sorted(defined(build, rank).items()):
            if sym in decl and decl[sym] != folder:
                faults.append(f"{sym} is declared in {decl[sym]}/ and defined in {folder}/")
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
