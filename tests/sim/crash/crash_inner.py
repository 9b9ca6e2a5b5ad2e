#!/usr/bin/python3
"""Runs inside the simulated appliance (kestsim): starts the updater under
crash_tracer as the update service does, kills the whole process tree at one
file-system call, records which files are old, new, partial or missing,
starts the updater again from the same patch directory and records the end.

    crash_inner.py CONFIG.json

CONFIG: {"tracer", "updater", "argv0", "kill" (a tracer key or null),
"refs" (directory of reference files), "out" (result JSON)}.
The result JSON holds the two exit statuses, the state after the kill and
the state at the end (see state()), and the two call lists' names.

With "runs" (a list) instead of "kill", the updater is started once per
entry, one after the other on the same appliance: {"kill": KEY} kills the
tree at that call, {"fail": KEY, "errno": N} makes that one call fail with N
(a failing disk), {} runs it untouched; {"shell": CMD} runs CMD instead
(what another tool does between two runs). The result JSON then holds "runs":
for each, its exit status, whether the call was reached ("hit") and the
state after it; run I's call list is /sim/out/runI.list."""
import json
import os
import subprocess
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import sim_staging  # noqa: E402  (tools/mkpatch.py's checksum sample)

BOOT = ["zImage", "rd.gz", "grub_cksum.kest"]
VOLUME = Path("/volume1")
PATCH = VOLUME / "upd@te"
BACKUP = VOLUME / "kestb@ckup"
VOLUME_KNOWN = {"upd@te", "kestb@ckup", "KestUpgrade.tar", "KestUpgrade.tar.gz", "checksum.kest",
                "KestUpgradePackages", "KestUpgradeIndexdb.txz", "KestUpgradeKesthdpackImg.txz",
                "sas_fw_upgrade_tool", "lost+found"}


def mounts():
    """[(major:minor, mount point)] of the sandbox."""
    out = []
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        f = line.split()
        out.append((f[2], f[4]))
    return out


def devno(dev):
    st = os.stat(dev)
    return f"{os.major(st.st_rdev)}:{os.minor(st.st_rdev)}"


class View:
    """The file system of a device as it stands: read through its existing
    mount when it is mounted (a read-only mount of a device mounted read-write
    is refused), else through a private read-only mount."""

    def __init__(self, dev, where):
        self.dev, self.where, self.own = dev, Path(where), False

    def __enter__(self):
        n = devno(self.dev)
        for d, mp in mounts():
            if d == n:
                return Path(mp)
        self.where.mkdir(parents=True, exist_ok=True)
        subprocess.run(["/bin/mount", "-o", "ro", self.dev, str(self.where)], check=True)
        self.own = True
        return self.where

    def __exit__(self, *exc):
        if self.own:
            subprocess.run(["/bin/umount", str(self.where)], check=True)


def read(path):
    try:
        return Path(path).read_bytes()
    except (FileNotFoundError, NotADirectoryError):
        return None
    except IsADirectoryError:
        return b"<dir>"


def classify(data, old, new):
    """O old, N new, p a cut copy (proper prefix of either), 0 empty,
    - missing, ? anything else."""
    if data is None:
        return "-"
    if old is not None and data == old:
        return "O"
    if new is not None and data == new:
        return "N"
    if len(data) == 0:
        return "0"
    for ref in (new, old):
        if ref is not None and len(data) < len(ref) and ref.startswith(data):
            return "p"
    return "?"


def verify(directory, names=None):
    """True when directory/checksum.kest has a line for each of names (when
    given) and every line matches its file (CRC-32, size, 4-byte sample)."""
    directory = Path(directory)
    text = read(directory / "checksum.kest")
    if not text:
        return False
    seen = []
    try:
        for line in text.decode().splitlines():
            if line.startswith("#"):
                continue
            crc, size, name, off, total = line.split()
            data = read(directory / name)
            if data is None or (zlib.crc32(data) & 0xFFFFFFFF, len(data)) != (int(crc), int(size)):
                return False
            if sim_staging.mkpatch.sample(str(directory / name), int(off))[2] != int(total):
                return False
            seen.append(name)
    except (ValueError, UnicodeDecodeError):
        return False
    return bool(seen) and (names is None or sorted(names) == sorted(seen))


def strays(directory, known):
    try:
        return sorted(n for n in os.listdir(directory) if n not in known)
    except FileNotFoundError:
        return []


def tree_state(refs, boot, volume, root):
    """Which files are old, new, partial or missing, and what verifies, in
    the trees of the boot partition, the data volume and the root partition."""
    refs, boot, volume, root = Path(refs), Path(boot), Path(volume), Path(root)
    s = {"files": {}, "verifies": {}, "strays": {}}
    f = s["files"]
    for n in BOOT + ["checksum.kest"]:
        f[f"boot/{n}"] = classify(read(boot / n), read(refs / "old/boot" / n), read(refs / "new/boot" / n))
    s["verifies"]["boot"] = verify(boot, BOOT)
    s["boot_set"] = ("new" if all(f[f"boot/{n}"] == "N" for n in BOOT)
                     else "old" if all(f[f"boot/{n}"] == "O" for n in BOOT) else "mixed")
    s["strays"]["boot"] = strays(boot, set(BOOT) | {"checksum.kest", "lost+found"})
    backup = volume / BACKUP.name
    for n in BOOT:
        f[f"backup/{n}"] = classify(read(backup / n), read(refs / "old/boot" / n), read(refs / "new/boot" / n))
    s["strays"]["backup"] = strays(backup, set(BOOT) | {"checksum.kest"})
    for n in ("KestUpgrade.tar", "KestUpgrade.tar.gz"):
        f[f"staged/{n}"] = classify(read(volume / n), None, read(refs / "new/staged" / n))
    f["staged/checksum.kest"] = ("-" if read(volume / "checksum.kest") is None
                                 else "V" if verify(volume) else "x")
    s["verifies"]["staged"] = verify(volume)
    s["strays"]["volume"] = strays(volume, VOLUME_KNOWN)
    patch = volume / PATCH.name
    f["patch/hda1.tgz"] = classify(read(patch / "hda1.tgz"), read(refs / "new/staged/KestUpgrade.tar.gz"), None)
    rec = root / ".kest/patch"
    for n in sorted(os.listdir(refs / "new/recovery")):
        f[f"recovery/{n}"] = classify(read(rec / n), None, read(refs / "new/recovery" / n))
    f["recovery/checksum.kest"] = ("-" if read(rec / "checksum.kest") is None
                                   else "V" if verify(rec) else "x")
    s["verifies"]["recovery"] = verify(rec)
    return s


def state(refs):
    """tree_state of the appliance as it stands, with what is still mounted
    and the last progress record."""
    with View("/dev/kestboot2", "/run/crashview/boot") as boot, View("/dev/sda1", "/run/crashview/root") as root:
        s = tree_state(refs, boot, VOLUME, root)
    mounted = {mp for _, mp in mounts()}
    s["mounted"] = sorted(m for m in ("/tmp/bootmnt", "/tmpRoot", "/boot/efi") if m in mounted)
    progress = read("/tmp/update.progress")
    s["progress"] = progress.decode(errors="replace").strip() if progress else ""
    return s


def run(cfg, listing, kill=None, fail=None):
    cmd = [cfg["tracer"], "--list", listing, "--skip-sleep", "--argv0", cfg["argv0"]]
    if kill:
        cmd += ["--kill", kill]
    if fail:
        cmd += ["--fail", fail[0], "--errno", str(fail[1])]
    cmd += ["--", cfg["updater"]]
    env = dict(os.environ)
    # LeakSanitizer cannot work in a traced process.
    env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0"
    return subprocess.run(cmd, cwd="/", env=env, stdin=subprocess.DEVNULL).returncode


def run_steps(cfg):
    out = []
    for i, step in enumerate(cfg["runs"], 1):
        listing = f"/sim/out/run{i}.list"
        if step.get("shell"):
            Path(listing).write_text("")
            rc = subprocess.run(["/bin/sh", "-c", step["shell"]], stdin=subprocess.DEVNULL).returncode
            out.append({"step": step, "rc": rc, "hit": True, "state": state(cfg["refs"])})
            continue
        fail = (step["fail"], step["errno"]) if step.get("fail") else None
        rc = run(cfg, listing, step.get("kill"), fail)
        marks = [l for l in Path(listing).read_text().splitlines() if l.startswith(("#killed", "#failed"))]
        out.append({"step": step, "rc": rc, "hit": bool(marks), "state": state(cfg["refs"])})
    return {"runs": out}


def main():
    cfg = json.loads(Path(sys.argv[1]).read_text())
    if "runs" in cfg:
        Path(cfg["out"]).write_text(json.dumps(run_steps(cfg), indent=1))
        return
    res = {"kill": cfg.get("kill")}
    res["rc1"] = run(cfg, "/sim/out/run1.list", cfg.get("kill"))
    res["killed"] = any(l.startswith("#killed") for l in Path("/sim/out/run1.list").read_text().splitlines())
    res["after_kill"] = state(cfg["refs"])
    if cfg.get("kill"):
        res["rc2"] = run(cfg, "/sim/out/run2.list")
        res["end"] = state(cfg["refs"])
    Path(cfg["out"]).write_text(json.dumps(res, indent=1))


if __name__ == "__main__":
    main()
