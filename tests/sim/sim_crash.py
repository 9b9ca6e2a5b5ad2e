"""Crash injection on the simulated appliance.

A clean update is traced once (tests/sim/crash/crash_tracer, built as
tests/crash_tracer) to list every file-system-changing system call of the
whole process tree. From that list a spread of kill points is chosen: every
mount, unmount, rename, unlink and sync, and the first and last write (and
the creating open) of every boot image, backup, staged and recovery file.
For each kill point a fresh appliance runs tests/sim/crash/crash_inner.py:
the updater killed with all its children at that call, the state recorded,
the updater started again from the same patch directory, the end recorded.

Three kinds of update:
  success      a patch that installs and verifies; the archive is decompressed
  verify_fail  a patch whose zImage never verifies (five tries, rollback, 21)
  moved        a patch too big to decompress: hda1.tgz moved to the volume
  oversize     a patch whose kernel cannot fit on the boot partition (16,
               the boot partition untouched)
  after_small  a successful update of a boot partition that a small update
               left: its images with the checksum file of the set before it,
               which does not verify
"""
import contextlib
import io
import json
import os
import re
import shutil
from dataclasses import dataclass, field
from pathlib import Path

import simlib
import sim_sequence as ss
import sim_staging as sst
import sim_volumes as sv

INNER = simlib.SRC / "tests" / "sim" / "crash" / "crash_inner.py"
KINDS = ("success", "verify_fail", "moved", "after_small", "oversize")
BOOT_NAMES = ["zImage", "rd.gz", "grub_cksum.kest"]
# Files the system-migration backup leaves out of the recovery patch.
NOT_RECOVERED = {"hda1.tgz", "indexdb.txz", "kesthdpack_img.txz", "checksum.kest", "Quorvane.sig", "RedBoot.msys"}
AREAS = (("/tmp/bootmnt/", "boot"), ("/volume1/kestb@ckup", "backup"), ("/tmpRoot/.kest/patch", "recovery"),
         ("/volume1/KestUpgrade", "staged"), ("/volume1/checksum.kest", "staged"), ("/volume1/#tmpfile", "staged"),
         ("/volume1/upd@te/", "patch"))
WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2", "copy_file_range", "sendfile"}
SYNCS = {"fsync", "fdatasync", "sync", "syncfs", "sync_file_range"}
RENAMES = {"rename", "renameat", "renameat2"}
UNLINKS = {"unlink", "unlinkat", "rmdir"}
MOUNTS = {"mount", "umount2"}
OPENS = {"open", "openat", "creat"}
SUCCESS_PROGRESS = ("R:0", "S:0")


def tracer():
    return simlib.binary("tests/crash_tracer")


def area(path):
    for prefix, name in AREAS:
        if path.startswith(prefix):
            return name
    return None


@dataclass
class CallRec:
    index: int
    call: str
    path: str
    path2: str
    occ: int
    pid: int
    comm: str

    @property
    def key(self):
        return f"{self.call}|{self.path}|{self.path2}|{self.occ}"

    @property
    def label(self):
        p = self.path + (f" -> {self.path2}" if self.path2 and self.call not in MOUNTS else "")
        return f"{self.call} {p} #{self.occ} ({self.comm})"


def read_calls(path):
    calls = []
    for line in Path(path).read_text().splitlines():
        if line.startswith("#"):
            continue
        i, call, p, p2, occ, pid, comm = (line.split("\t") + [""] * 7)[:7]
        calls.append(CallRec(int(i), call, p, p2, int(occ), int(pid), comm))
    return calls


def corrupt_line(patch, name):
    """The patch's checksum line of name gets a wrong CRC: never verifies."""
    out = []
    for line in (patch / "checksum.kest").read_text().splitlines(keepends=True):
        f = line.split()
        if len(f) == 5 and f[2] == name:
            f[0] = str((int(f[0]) + 1) % (1 << 32))
            line = " ".join(f) + "\n"
        out.append(line)
    (patch / "checksum.kest").write_text("".join(out))


def build(scn, kind, updater=None):
    """The appliance, a patch of the kind (carrying the program updater when
    given) and the reference files."""
    ss.appliance(scn)
    scn.post_lines = []
    scn.set(COLLECT="/var/log")
    opts = {"system_kb": 256, "packages": 1}
    if kind == "moved":
        opts["extractsize"] = 300000
    p = ss.patch(scn, **opts)
    # Kernel and ramdisk big enough to take more than one write.
    (p / "zImage").write_bytes(os.urandom((2600 if kind == "oversize" else 300) * 1024))
    (p / "rd.gz").write_bytes(os.urandom(200 * 1024))
    if updater:
        shutil.copy(updater, p / "updater")
    with contextlib.redirect_stdout(io.StringIO()):
        ss.relist(p)
    if kind == "verify_fail":
        corrupt_line(p, "zImage")
    old = dict(ss.OLD_BOOT)
    if kind == "after_small":
        old = {n: f"small update's {n}\n".encode() * 200 for n in BOOT_NAMES}
        sv.boot_partition(scn, "kestboot2", dict(old, **{"checksum.kest": (
            scn.dir / "kestboot2.src" / "checksum.kest").read_bytes()}), size_kb=2048)
    ref = scn.dir / "ref"
    (ref / "old/boot").mkdir(parents=True)
    for n, data in old.items():
        (ref / "old/boot" / n).write_bytes(data)
    shutil.copy(scn.dir / "kestboot2.src" / "checksum.kest", ref / "old/boot/checksum.kest")
    (ref / "new/boot").mkdir(parents=True)
    lines = (p / "checksum.kest").read_text().splitlines(keepends=True)
    (ref / "new/boot/checksum.kest").write_text(
        "".join(l for n in BOOT_NAMES for l in lines if n.lower() in l.lower()))
    for n in BOOT_NAMES:
        shutil.copy(p / n, ref / "new/boot" / n)
    (ref / "new/staged").mkdir(parents=True)
    (ref / "new/staged/KestUpgrade.tar").write_bytes(sst.tar_of(p))
    shutil.copy(p / "hda1.tgz", ref / "new/staged/KestUpgrade.tar.gz")
    (ref / "new/recovery").mkdir(parents=True)
    for f in sorted(p.iterdir()):
        if f.is_file() and f.name not in NOT_RECOVERED:
            shutil.copy(f, ref / "new/recovery" / f.name)
    return p


def run(scn, kill=None, timeout=600):
    """One appliance run: the update (killed at kill, a tracer key), and when
    killed the restart. Returns (result JSON, calls of the first run,
    calls of the restart or None, simlib result)."""
    cfg = {"tracer": tracer(), "updater": simlib.binary("updater/updater"), "argv0": ss.ARGV0,
           "kill": kill, "refs": "/sim/scenario/ref", "out": "/sim/out/crash.json"}
    (scn.dir / "crash.json").write_text(json.dumps(cfg))
    r = scn.run("/usr/bin/python3", str(INNER), "/sim/scenario/crash.json", timeout=timeout)
    for marker in ("AddressSanitizer", "runtime error:"):
        assert marker not in r.stderr, r.stderr
    assert r.rc == 0, f"crash driver failed: {r.stderr[-3000:]}"
    res = json.loads((r.out / "crash.json").read_text())
    calls1 = read_calls(r.out / "run1.list")
    calls2 = read_calls(r.out / "run2.list") if (r.out / "run2.list").exists() else None
    return res, calls1, calls2, r


def spread(calls):
    """Kill points: every mount, unmount, rename, unlink and sync, and the
    first and last write and the creating open of every boot image, backup,
    staged and recovery file (and every change of the patch directory)."""
    chosen = {}
    firsts, lasts = {}, {}
    for c in calls:
        a = area(c.path) or area(c.path2)
        if c.call in MOUNTS or c.call in SYNCS:
            chosen[c.key] = c
        elif c.call in RENAMES | UNLINKS and a:
            chosen[c.key] = c
        elif c.call in WRITES | OPENS | {"mkdir", "mkdirat", "ftruncate", "truncate"} and a:
            group = (c.call, c.path)
            firsts.setdefault(group, c)
            lasts[group] = c
    for c in list(firsts.values()) + list(lasts.values()):
        chosen[c.key] = c
    return sorted(chosen.values(), key=lambda c: c.index)


def sample(points, n):
    """n points spread evenly over the list, the first and last included."""
    if len(points) <= n:
        return list(points)
    if n <= 1:
        return list(points[:n])
    step = (len(points) - 1) / (n - 1)
    return [points[round(i * step)] for i in range(n)]


TORN = set("p0-?")


def end_problems(kind, res):
    """What is wrong with the state after the restart (empty: sound)."""
    e = res["end"]
    f = e["files"]
    bad = []
    # Kinds that end with a failure: the old set back, and their status.
    failing = {"oversize": 16, "verify_fail": 21}
    if kind in failing:
        code = failing[kind]
        if res["rc2"] != code:
            bad.append(f"restart exit {res['rc2']}, not {code}")
        if e["boot_set"] != "old" or not e["verifies"]["boot"]:
            bad.append(f"boot set {e['boot_set']}{'' if e['verifies']['boot'] else ' unverified'}")
        if not e["progress"].startswith(f"P:-{code}"):
            bad.append(f"progress {e['progress']!r}")
    else:
        if res["rc2"] != 0:
            bad.append(f"restart exit {res['rc2']}")
        if e["boot_set"] != "new" or not e["verifies"]["boot"]:
            bad.append(f"boot set {e['boot_set']}{'' if e['verifies']['boot'] else ' unverified'}")
        archive = "KestUpgrade.tar.gz" if kind == "moved" else "KestUpgrade.tar"
        if f[f"staged/{archive}"] != "N":
            bad.append(f"{archive} {f[f'staged/{archive}']}")
        if f["staged/checksum.kest"] != "V":
            bad.append(f"staged checksum line {f['staged/checksum.kest']}")
        if not e["verifies"]["recovery"]:
            bad.append("recovery patch unverified")
        if not e["progress"].startswith(SUCCESS_PROGRESS):
            bad.append(f"progress {e['progress']!r}")
    if e["mounted"]:
        bad.append("left mounted: " + " ".join(e["mounted"]))
    for where, names in e["strays"].items():
        if names:
            bad.append(f"stray in {where}: {' '.join(names)}")
    return bad


def kill_problems(res):
    """A boot image (or the boot checksum file) cut, empty or missing right
    after the kill."""
    f = res["after_kill"]["files"]
    return [f"{k} {v}" for k, v in f.items() if k.startswith("boot/") and v in TORN]


@dataclass
class Outcome:
    kind: str
    point: CallRec
    res: dict
    end_bad: list = field(default_factory=list)
    kill_bad: list = field(default_factory=list)

    @property
    def ok(self):
        return self.res["killed"] and not self.end_bad and not self.kill_bad


def try_point(scn, kind, point):
    build(scn, kind)
    res, _, _, _ = run(scn, point.key)
    o = Outcome(kind, point, res)
    if not res["killed"]:
        o.end_bad = ["kill point not reached"]
        return o
    o.end_bad = end_problems(kind, res)
    o.kill_bad = kill_problems(res)
    return o


COLUMNS = [("boot/zImage", "zI"), ("boot/rd.gz", "rd"), ("boot/grub_cksum.kest", "gr"), ("boot/checksum.kest", "ck"),
           ("backup/zImage", "bzI"), ("backup/rd.gz", "brd"), ("backup/grub_cksum.kest", "bgr"),
           ("staged/KestUpgrade.tar", "tar"), ("staged/KestUpgrade.tar.gz", "tgz"), ("staged/checksum.kest", "sck"),
           ("patch/hda1.tgz", "hda1"), ("recovery/zImage", "rzI"), ("recovery/checksum.kest", "rck")]

LEGEND = ("O old, N new, p cut (a proper prefix of the old or new file), 0 empty, - missing, ? other content; "
          "checksum files of the volume and the recovery patch: V verifies, x does not. "
          "M: the boot partition (B) or the root partition (R) still mounted after the kill. "
          "Restart: the restart's exit status and what is wrong at its end (ok: sound).")


def table(outcomes):
    """Markdown table: one row per kill point."""
    head = ["#", "kind", "kill point"] + [c for _, c in COLUMNS] + ["M", "restart", "end"]
    rows = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for o in outcomes:
        a = o.res["after_kill"]
        m = "".join(x for mp, x in (("/tmp/bootmnt", "B"), ("/tmpRoot", "R")) if mp in a["mounted"])
        end = "ok" if o.ok else "; ".join(o.kill_bad + o.end_bad)
        cells = [str(o.point.index), o.kind, o.point.label.replace("|", "/")]
        cells += [a["files"].get(k, "") for k, _ in COLUMNS]
        cells += [m, str(o.res.get("rc2", "")), end]
        rows.append("| " + " | ".join(cells) + " |")
    return "\n".join(rows)


def summary(outcomes):
    by = {}
    for o in outcomes:
        s = by.setdefault(o.kind, {"points": 0, "torn": 0, "bad_end": 0, "not_reached": 0})
        s["points"] += 1
        if not o.res["killed"]:
            s["not_reached"] += 1
            continue
        s["torn"] += bool(o.kill_bad)
        s["bad_end"] += bool(o.end_bad)
    return by


# Kill points every sample takes when the run makes them (patterns over the
# labels): a boot image written (in place, or aside: the first file without a
# name on the boot partition is the kernel) and put in place, a mount (the
# boot partition is mounted on its held mount point, /proc/self/fd/N), the
# backup written, the moved archive before its checksum line, the staged
# archive (written, and named just before its rename) and its line, the boot
# checksum file written in place or aside and not yet renamed.
MUST = (r"^(write|copy_file_range) /tmp/bootmnt/(zImage|#tmpfile) ", r"^rename\S* \S+ -> /tmp/bootmnt/zImage ",
        r"^mount (/tmp/bootmnt|/proc/self/fd/\d+) ", r"/volume1/kestb@ckup\S*/\.?zImage", r"hda1\.tgz -> /volume1/KestUpgrade\.tar\.gz",
        r"^write /volume1/(KestUpgrade\.tar|#tmpfile) ", r"-> /volume1/KestUpgrade\.tar ", r"-> /volume1/checksum\.kest ",
        r"^(write|copy_file_range) /tmp/bootmnt/checksum\.kest |^rename\S* \S+ -> /tmp/bootmnt/checksum\.kest ")

# The must-have points a kind does not make: only the moved archive is moved,
# only a decompressed one is renamed into place, and an update whose boot
# set does not verify stages nothing.
MUST_NOT_IN = {"success": (MUST[4],), "verify_fail": (MUST[4], MUST[6], MUST[7]), "moved": (MUST[6],),
               "after_small": (MUST[4],), "oversize": MUST}


def must_missing(kind, points):
    """The must-have patterns that kind makes and that no point matches: a
    label that changed must not drop its kill point from the sample unseen."""
    return [m for m in MUST if m not in MUST_NOT_IN[kind] and not any(re.search(m, p.label) for p in points)]


def choose(points, n):
    """A sample of the spread: n evenly spread points plus the first point
    that matches each of MUST."""
    picked = {p.key: p for p in sample(points, n)}
    for m in MUST:
        for p in points:
            if re.search(m, p.label):
                picked.setdefault(p.key, p)
                break
    return sorted(picked.values(), key=lambda p: p.index)


# --- failing disks: one call fails with an errno, then a clean rerun ---------

ENOSPC, EIO, EBUSY, EROFS = 28, 5, 16, 30
ERRNO_NAMES = {ENOSPC: "ENOSPC", EIO: "EIO", EBUSY: "EBUSY", EROFS: "EROFS"}
# The errors a failing disk gives each call kind.
FAULT_ERRNOS = {"mount": (EIO, EBUSY, EROFS), "umount2": (EBUSY, EIO)}
DEFAULT_ERRNOS = (ENOSPC, EIO)
MOUNTED_AT = ("/tmp/bootmnt", "/tmpRoot", "/boot/efi")


def errnos_of(call):
    return FAULT_ERRNOS.get(call, DEFAULT_ERRNOS)


def run_steps(scn, steps, timeout=600):
    """One appliance, the updater started once per step ({"kill": KEY},
    {"fail": KEY, "errno": N} or {}). Returns (runs of the result JSON,
    [calls of each run])."""
    cfg = {"tracer": tracer(), "updater": simlib.binary("updater/updater"), "argv0": ss.ARGV0,
           "runs": steps, "refs": "/sim/scenario/ref", "out": "/sim/out/crash.json"}
    (scn.dir / "crash.json").write_text(json.dumps(cfg))
    r = scn.run("/usr/bin/python3", str(INNER), "/sim/scenario/crash.json", timeout=timeout)
    for marker in ("AddressSanitizer", "runtime error:"):
        assert marker not in r.stderr, r.stderr
    assert r.rc == 0, f"crash driver failed: {r.stderr[-3000:]}"
    runs = json.loads((r.out / "crash.json").read_text())["runs"]
    return runs, [read_calls(r.out / f"run{i}.list") for i in range(1, len(steps) + 1)], r


def area_rank(c):
    """Where a failure tells most: the boot partition first, then the backup,
    the other areas, anything else."""
    a = area(c.path) or area(c.path2)
    return {"boot": 0, "backup": 1}.get(a, 2 if a else 3)


def fault_points(calls, per_process=False):
    """One point of each call kind (of each process with per_process): the
    first call of the kind in the most telling area. Calls of the log and
    progress files count as any other; the simulator's stand-ins' records
    and files in memory are no disk."""
    best = {}
    for c in calls:
        if c.path.startswith(("/sim/", "/memfd:")):
            continue  # the simulator's own records and in-memory captures: no disk
        group = (c.comm, c.call) if per_process else c.call
        if group not in best or area_rank(c) < area_rank(best[group]):
            best[group] = c
    return sorted(best.values(), key=lambda c: c.index)


def report_problem(rc, progress):
    """The progress record must tell the run's end: R:0 or S:0 for exit 0,
    the stage letter and minus the status otherwise."""
    if rc == 0:
        return None if progress.startswith(SUCCESS_PROGRESS) else f"exit 0 beside progress {progress!r}"
    m = re.match(r"^[A-Z]:(-?\d+)", progress)
    if not m or int(m.group(1)) != -rc:
        return f"exit {rc} beside progress {progress!r}"
    return None


def backup_problem(state):
    """The backup holds the old set whole, or nothing at all."""
    f = state["files"]
    cells = {f[f"backup/{n}"] for n in BOOT_NAMES}
    return None if cells in ({"O"}, {"-"}) else "backup " + "".join(f[f"backup/{n}"] for n in BOOT_NAMES)


def success_problems(kind, rc, state):
    """What is wrong with a state reported as a success. A single-headed
    appliance goes on without the recovery patch when its backup fails: none
    at all is sound there, a partial one is not."""
    bad = end_problems(kind, {"rc2": rc, "end": state})
    rec = {k: v for k, v in state["files"].items() if k.startswith("recovery/")}
    if set(rec.values()) == {"-"}:
        bad = [b for b in bad if b != "recovery patch unverified"]
    return bad


@dataclass
class FaultOutcome:
    kind: str
    point: CallRec
    errno: int
    runs: list
    checks: dict = field(default_factory=dict)  # check -> problem text (absent: passed)

    @property
    def hit(self):
        return self.runs[0]["hit"]

    @property
    def ok(self):
        return self.hit and not self.checks

    @property
    def label(self):
        return f"{self.point.label} {ERRNO_NAMES.get(self.errno, self.errno)}"


# The checks of a faulted run and its clean rerun, in table order.
FAULT_CHECKS = ("false success", "torn", "mounted", "backup", "failed set", "report", "rerun")


def fault_checks(kind, runs):
    """{check: problem} of a run with one failed call (runs[0]) and its clean
    rerun (runs[1])."""
    first, again = runs
    s, rc = first["state"], first["rc"]
    bad = {}
    if rc == 0:
        wrong = [p for p in success_problems(kind, rc, s) if not p.startswith("left mounted")]
        if kind == "verify_fail" or wrong:
            bad["false success"] = "; ".join(wrong) or "success of a set that cannot verify"
    torn = [f"{k} {v}" for k, v in s["files"].items() if k.startswith("boot/") and v in TORN]
    if torn:
        bad["torn"] = " ".join(torn)
    left = sorted(set(s["mounted"]) | set(again["state"]["mounted"]))
    if left:
        bad["mounted"] = "left mounted: " + " ".join(left)
    probs = [p for p in (backup_problem(s), backup_problem(again["state"])) if p]
    if probs:
        bad["backup"] = probs[0]
    # The set a small update left never verifies: back to it is sound.
    old_ok = kind == "after_small" and s["boot_set"] == "old"
    if rc != 0 and (s["boot_set"] == "mixed" or not (s["verifies"]["boot"] or old_ok)):
        bad["failed set"] = f"exit {rc} with the boot set {s['boot_set']}" + ("" if s["verifies"]["boot"] else " unverified")
    rp = report_problem(rc, s["progress"])
    if rp:
        bad["report"] = rp
    end = end_problems(kind, {"rc2": again["rc"], "end": again["state"]})
    if end:
        bad["rerun"] = "; ".join(end)
    return bad


def try_fault(scn, kind, point, errno):
    build(scn, kind)
    runs, _, _ = run_steps(scn, [{"fail": point.key, "errno": errno}, {}])
    o = FaultOutcome(kind, point, errno, runs)
    if o.hit:
        o.checks = fault_checks(kind, runs)
    return o


def fault_table(outcomes):
    """Markdown table: one row per failed call."""
    head = ["#", "kind", "failed call", "errno", "exit", "set", "progress", "rerun", "wrong"]
    rows = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for o in outcomes:
        s = o.runs[0]["state"]
        wrong = "not reached" if not o.hit else "; ".join(f"{k}: {v}" for k, v in o.checks.items()) or "ok"
        cells = [str(o.point.index), o.kind, o.point.label.replace("|", "/"), ERRNO_NAMES.get(o.errno, str(o.errno)),
                 str(o.runs[0]["rc"]), s["boot_set"] + ("" if s["verifies"]["boot"] else " (unverified)"),
                 s["progress"].rstrip(": "), str(o.runs[1]["rc"]), wrong.replace("|", "/")]
        rows.append("| " + " | ".join(cells) + " |")
    return "\n".join(rows)


def fault_summary(outcomes):
    by = {}
    for o in outcomes:
        s = by.setdefault(o.kind, {"runs": 0, "not_reached": 0, **{c: 0 for c in FAULT_CHECKS}})
        s["runs"] += 1
        if not o.hit:
            s["not_reached"] += 1
            continue
        for c in o.checks:
            s[c] += 1
    return by


# --- double fault: killed during the image writes, killed again during the
# next run's repair, then a clean run.

def image_write_kills(calls):
    """Kill points of the install's image writes on the boot partition: the
    writes of the copies and their renames into place."""
    return [c for c in calls if c.path.startswith("/tmp/bootmnt/") and c.comm == "updater"
            and (c.call in WRITES or (c.call in RENAMES and c.path2.startswith("/tmp/bootmnt/")))]


def try_double(scn, kind, first, second):
    """Kill at first (a key of the first run), then at second (a key of the
    second run: the repair's image writes), then a clean run. Returns
    (runs, problems)."""
    build(scn, kind)
    runs, lists, _ = run_steps(scn, [{"kill": first}, {"kill": second}, {}])
    bad = []
    for i, r in enumerate(runs[:2], 1):
        if not r["hit"]:
            bad.append(f"kill {i} not reached")
        torn = [f"{k} {v}" for k, v in r["state"]["files"].items() if k.startswith("boot/") and v in TORN]
        if torn:
            bad.append(f"after kill {i}: " + " ".join(torn))
        b = backup_problem(r["state"])
        if b:
            bad.append(f"after kill {i}: {b}")
    bad += end_problems(kind, {"rc2": runs[2]["rc"], "end": runs[2]["state"]})
    return runs, lists, bad


# --- the roles of the mounts and unmounts of an update ----------------------

def _first_boot_write(calls):
    """Index of the first write on the boot partition; past the end when the
    update writes nothing there (a patch that cannot fit)."""
    return next((c.index for c in calls if c.path.startswith("/tmp/bootmnt/") and c.call in WRITES),
                calls[-1].index + 1 if calls else 0)


def _boot(calls, call):
    return [c for c in calls if c.call == call and c.comm == "updater" and
            (c.path2 == "/dev/kestboot2" if call == "mount" else c.path == "/tmp/bootmnt")]


def role_point(calls, role):
    """The mount or unmount that plays role in an update's call list, or None."""
    w = _first_boot_write(calls)
    mounts, unmounts = _boot(calls, "mount"), _boot(calls, "umount2")
    # An update whose set never verifies: the last two boot mounts are the
    # fifth verification's and the rollback's; the restore follows the last.
    last = mounts[-1].index if mounts else 0
    restore = [c for c in calls if c.index > last and c.comm == "updater"]
    progress = [c for c in calls if c.path == "/tmp/update.progress" and c.call in WRITES]
    pick = {
        "final progress record": lambda: progress[-1],
        "fifth verification mount": lambda: mounts[-2],
        "rollback mount": lambda: mounts[-1],
        "restore write": lambda: [c for c in restore if c.call in WRITES and c.path.startswith("/tmp/bootmnt/")][0],
        "restore rename": lambda: [c for c in restore if c.call in RENAMES and c.path2 == "/tmp/bootmnt/rd.gz"][0],
        "install mount": lambda: [c for c in mounts if c.index < w][-1],
        "verification mount": lambda: [c for c in mounts if c.index > w][0],
        "root mount": lambda: [c for c in calls if c.call == "mount" and c.path == "/tmpRoot"][0],
        "unmount before verification": lambda: [c for c in unmounts if c.index > w][0],
        "last boot unmount": lambda: unmounts[-1],
        "root unmount": lambda: [c for c in calls if c.call == "umount2" and c.path == "/tmpRoot"][0],
    }[role]
    try:
        return pick()
    except IndexError:
        return None


MOUNT_ROLES = ("install mount", "verification mount", "root mount")
UNMOUNT_ROLES = ("unmount before verification", "last boot unmount", "root unmount")
ROLLBACK_ROLES = ("fifth verification mount", "rollback mount", "restore write", "restore rename")
REPORT_ROLES = ("final progress record",)
