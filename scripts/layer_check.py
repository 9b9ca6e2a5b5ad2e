#!/usr/bin/python3
"""Checks the direction of includes between the source folders.

Every folder is one layer (docs/layers.md). A source may include headers of
its own folder and the published headers (the include/ folder) of the layers
below it; never a header of a layer above, of a sibling layer, or a private
header of another folder. Circles between folders are refused as well.
Exit status 0 when every include keeps the direction, 1 otherwise."""
import os
import re
import sys

# Lowest first; folders of one entry are siblings that must not include each
# other.
LAYERS = [
    ["libcore"],
    ["libstorage"],
    ["boot", "disk", "external", "lib/system"],
    ["updater/base"],
    ["bootmedia"],
    ["updater/cluster"],
    ["updater/checks", "updater/hooks", "updater/signed"],
    ["updater"],
    ["tools/kestsign"],
]
# The NVMe library stands beside the updater on the core library alone.
SIDE = [["nvme"], ["tools/kestnvme"]]
# Platform folders that share one target: disk's lookup is declared by boot.
SAME_TARGET = {("disk", "boot")}

INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]([^>"]+)[>"]', re.M)


def folder_rank():
    rank = {}
    for i, group in enumerate(LAYERS):
        for f in group:
            rank[f] = (0, i)
    for i, group in enumerate(SIDE):
        for f in group:
            rank[f] = (1, i)
    rank["libcore"] = (None, 0)
    return rank


def owner(rel, folders):
    """The folder a file belongs to: the longest folder that prefixes it."""
    best = None
    for f in folders:
        if rel.startswith(f + "/") and (best is None or len(f) > len(best)):
            best = f
    return best


def main(top):
    rank = folder_rank()
    folders = list(rank)
    headers = {}  # base name -> [(folder, published)]
    sources = []
    for f in folders:
        for dirpath, _, files in os.walk(os.path.join(top, f)):
            for name in files:
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, top)
                if owner(rel, folders) != f:
                    continue
                if name.endswith((".h", ".hpp")):
                    published = "/include/" in "/" + os.path.relpath(path, os.path.join(top, f)) or \
                        "/cxx/" in "/" + os.path.relpath(path, os.path.join(top, f))
                    sub = os.path.relpath(path, os.path.join(top, f))
                    for key in {name, "/".join(sub.split("/")[-2:])}:
                        headers.setdefault(key, []).append((f, published))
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
            if (f, t) in SAME_TARGET:
                continue
            if not published:
                faults.append(f"{rel}: includes {inc}, a private header of {t}/")
            rf, rt = rank[f], rank[t]
            lower = rt[0] is None or (rf[0] == rt[0] and rt[1] < rf[1])
            if not lower:
                faults.append(f"{rel}: includes {inc} of {t}/, which is not a lower layer")
    # Circles between folders.
    state = {}

    def visit(n, stack):
        state[n] = 1
        for m in sorted(edges.get(n, ())):
            if state.get(m) == 1:
                cyc = stack[stack.index(m):] + [m]
                faults.append("circle between folders: " + " -> ".join(cyc))
            elif m not in state:
                visit(m, stack + [m])
        state[n] = 2

    for n in sorted(edges):
        if n not in state:
            visit(n, [n])
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
