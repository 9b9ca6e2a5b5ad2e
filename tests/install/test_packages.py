"""Debian packages: built with cpack from the build, lintian without errors,
and installed, used and purged with dpkg in a throwaway overlay of the whole
root file system, leaving nothing behind. The host's own root is never
written: the overlay's upper layer is a tmpfs of a private mount namespace."""

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import SRC

PACKAGES = ["libkestcore6", "libkestnvme1", "libkest-dev", "kestnvme", "kest-updater"]

# Runs INNER (below) chrooted into an overlay of "/" whose writes go to a
# tmpfs, then lists that tmpfs: "<type> <path>" per entry ("c" = whiteout,
# a file of the root that was removed).
OVERLAY = r"""
set -eu
base=$1; shift
mount --make-rprivate /
mount -t tmpfs tmpfs "$base"
mkdir "$base/upper" "$base/work" "$base/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" "$base/root"
for d in proc sys dev; do mount --rbind "/$d" "$base/root/$d"; done
chroot "$base/root" /bin/bash -c "$INNER" inner "$@"
echo "@@UPPER"
cd "$base/upper" && find . -mindepth 1 -printf '%y %P\n'
"""

INNER = r"""
step() { name=$1; shift; echo "@@BEGIN $name"; "$@" 2>&1; echo "@@END $name $?"; }
step install dpkg -i "$@"
step status dpkg-query -W -f '${Package} ${Status}\n' libkestcore6 libkestnvme1 libkest-dev kestnvme kest-updater
step ldd ldd /usr/sbin/kestnvme
step help /usr/sbin/kestnvme --help
step man env MANPAGER=cat MANWIDTH=80 man 8 kestnvme
step purge dpkg --purge kest-updater kestnvme libkest-dev libkestnvme1 libkestcore6
step status_after dpkg-query -W -f '${Package} ${Status}\n' libkestcore6 libkestnvme1 libkest-dev kestnvme kest-updater
true
"""

# What dpkg and its triggers keep of any install: its database and logs, the
# dynamic linker's cache, man-db's index.
BOOKKEEPING = re.compile(r"^(var/lib/dpkg(/|$)|var/log(/|$)|var/cache/man(/|$)|var/cache/ldconfig(/|$)|"
                         r"etc/ld\.so\.cache$)")


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    assert r.returncode == 0, f"{cmd}: {r.returncode}\n{r.stdout}\n{r.stderr}"
    return r


@pytest.fixture(scope="module")
def debs(build):
    out = build / "deb"
    shutil.rmtree(out, ignore_errors=True)
    run(["cpack", "-G", "DEB", "-B", str(out)], cwd=build)
    found = {p.name.split("_")[0]: p for p in out.glob("*.deb")}
    assert sorted(found) == sorted(PACKAGES)
    return found


def field(deb, name):
    return run(["dpkg-deb", "-f", str(deb), name]).stdout.strip()


def contents(deb):
    """Paths of the package's files and links (not directories)."""
    out = run(["dpkg-deb", "-c", str(deb)]).stdout
    return [line.split(None, 5)[5].split(" -> ")[0].lstrip(".") for line in out.splitlines()
            if not line.startswith("d")]


def test_names_sections_and_computed_dependencies(debs):
    deps = {p: field(d, "Depends") for p, d in debs.items()}
    # dpkg-shlibdeps: the soname packages of the libraries each ELF file needs.
    assert re.search(r"\blibkestcore6 \(>= ", deps["libkestnvme1"])
    assert re.search(r"\blibkestnvme1 \(>= ", deps["kestnvme"]) and "libkestcore6" not in deps["kestnvme"]
    assert re.search(r"\blibicu72\b", deps["libkestcore6"]) and re.search(r"\blibc6 \(>= ", deps["libkestcore6"])
    assert deps["kest-updater"] == ""  # linked statically
    assert {p: field(d, "Section") for p, d in debs.items()} == {
        "libkestcore6": "libs", "libkestnvme1": "libs", "libkest-dev": "libdevel",
        "kestnvme": "admin", "kest-updater": "admin"}
    shlibs = run(["dpkg-deb", "-I", str(debs["libkestcore6"]), "shlibs"]).stdout
    assert shlibs.startswith("libkestcore 6 libkestcore6 (>= ")
    assert "/usr/lib/x86_64-linux-gnu/libkestnvme.so" in contents(debs["libkest-dev"])
    assert "/usr/lib/x86_64-linux-gnu/libkestnvme.so.1" in contents(debs["libkestnvme1"])


@pytest.mark.parametrize("package,pages", [
    ("kest-updater", ["updater.8"]),
    ("kestnvme", ["kestnvme.8"]),
    ("libkest-dev", ["libkestcore.3", "libkestnvme.3"]),
])
def test_manual_pages_point_to_the_compatibility_page_of_their_package(debs, package, pages):
    """Each manual page names the page of differences from the documented
    behaviour at the place where its own package installs it."""
    page_path = f"/usr/share/doc/{package}/compatibility.md"
    files = contents(debs[package])
    assert page_path in files
    for page in pages:
        section = page.split(".")[1]
        assert f"/usr/share/man/man{section}/{page}.gz" in files
        source = (SRC / "docs" / "man" / f"{page}.scd").read_text()
        assert "\n# COMPATIBILITY\n" in source and page_path in source, page
    r = subprocess.run(["lintian", "--fail-on", "error", *map(str, debs.values())],
                       capture_output=True, text=True)
    assert r.returncode == 0 and not re.search(r"^E: ", r.stdout, re.M), r.stdout + r.stderr


def sections(text):
    res, cur, buf = {}, None, []
    for line in text.split("\n"):
        if cur:
            m = re.match(r"@@END (\S+) (\d+)$", line)
            if m and m.group(1) == cur:
                res[cur] = (int(m.group(2)), "\n".join(buf))
                cur, buf = None, []
            else:
                buf.append(line)
        elif line.startswith("@@BEGIN "):
            cur = line.split()[1]
    return res


@pytest.fixture(scope="module")
def dpkg_run(debs):
    files = [f for d in debs.values() for f in contents(d)]
    # Otherwise "nothing left behind" would prove nothing.
    assert [f for f in files if os.path.lexists(f)] == []
    base = tempfile.mkdtemp(prefix="kest-overlay-")
    try:
        r = subprocess.run(["unshare", "--mount", "--fork", "--", "/bin/bash", "-c", OVERLAY, "overlay", base,
                            *map(str, debs.values())],
                           capture_output=True, text=True, env={**os.environ, "INNER": INNER}, timeout=600)
    finally:
        os.rmdir(base)
    assert r.returncode == 0, r.stdout + r.stderr
    head, upper = r.stdout.split("@@UPPER\n", 1)
    return sections(head), [line.split(" ", 1) for line in upper.splitlines()], files


def test_install_use_and_purge(dpkg_run):
    steps, _, _ = dpkg_run
    assert steps["install"][0] == 0, steps["install"][1]
    assert sorted(steps["status"][1].splitlines()) == sorted(f"{p} install ok installed" for p in PACKAGES)
    # The packaged tool runs on the packaged library.
    # (/lib is /usr/lib on Debian 12.)
    for lib in ("libkestnvme.so.1", "libkestcore.so.6"):
        assert re.search(rf"{lib} => (/usr)?/lib/x86_64-linux-gnu/{lib} ", steps["ldd"][1]), steps["ldd"][1]
    assert steps["help"] == (0, "\nUsage: kestnvme\n" + steps["help"][1].split("Usage: kestnvme\n", 1)[1])
    assert "--write-cache-set nvme_path <value>" in steps["help"][1]
    assert steps["man"][0] == 0 and "--write-cache-set" in steps["man"][1]
    assert steps["purge"][0] == 0, steps["purge"][1]
    assert steps["status_after"][0] != 0
    assert "install ok installed" not in steps["status_after"][1]


def test_purge_leaves_nothing_behind(dpkg_run):
    _, upper, files = dpkg_run
    left = []
    for kind, path in upper:
        if BOOKKEEPING.match(path):
            continue
        if kind == "c":
            left.append(f"removed from the root: /{path}")
        elif not os.path.lexists("/" + path):
            left.append(f"left behind: /{path}")
        elif kind != "d":
            left.append(f"changed: /{path}")
    assert left == []
    assert not any(BOOKKEEPING.match(f.lstrip("/")) for f in files)
