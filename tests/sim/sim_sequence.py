"""Scenario builders for the whole update sequence: an appliance with real
boot partitions (ext2 images at /dev/kestboot1 and /dev/kestboot2), a root
partition image at /dev/sda1 for the recovery patch, the partition table and
checksum/decompression stand-ins, and a real update patch made by
tools/mkpatch.py in /volume1/upd@te.

Every progress record the updater writes is observed from outside the
product: the run is traced with strace (writes only, the updater process
only), and each write() on /tmp/update.progress is one record, in order.
"""
import re
import shlex
import tempfile
import zlib
from pathlib import Path

import simlib
import sim_staging as sst
import sim_volumes as sv

PATCH = "/volume1/upd@te"
ARGV0 = f"{PATCH}/updater"
RUNNING_BUILD = 7400
PATCH_BUILD = 7500
UNIQUE = "kest_x86_64_kos"

OLD_BOOT = {"zImage": b"old-kernel\n" * 300, "rd.gz": b"old-ramdisk\n" * 300, "grub_cksum.kest": b"old grub sums\n"}

TRACE = re.compile(r'^p?write(?:64)?\(\d+</tmp/update\.progress>, "((?:[^"\\]|\\.)*)", \d+(?:, 0)?\) = (-?\d+)')
RECORD = re.compile(r"^([APCRS]):(-?\d+):      $")


def with_checksum(files):
    """files ({name: bytes}) plus a checksum.kest over them that verifies."""
    with tempfile.TemporaryDirectory() as d:
        for n, data in files.items():
            (Path(d) / n).write_bytes(data)
        sst.mkpatch.write_checksum_file(d, sorted(files), trailer=False)
        return dict(files, **{"checksum.kest": (Path(d) / "checksum.kest").read_bytes()})


def old_boot_partition(scn, name="kestboot2", files=None):
    """A boot partition holding old images and a checksum.kest that verifies."""
    files = dict(OLD_BOOT if files is None else files)
    tmp = scn.dir / f"{name}.src"
    tmp.mkdir(exist_ok=True)
    for n, data in files.items():
        (tmp / n).write_bytes(data)
    if name == "kestboot2":
        sst.mkpatch.write_checksum_file(tmp, sorted(files), trailer=False)
        files["checksum.kest"] = (tmp / "checksum.kest").read_bytes()
    sv.boot_partition(scn, name, files, size_kb=2048)
    return files


def appliance(scn, build=RUNNING_BUILD, root_kb=8192, dual_head=False, usbcradle=False, **facts):
    """The running system, its disks and the platform stand-ins."""
    extra = dict(facts)
    if dual_head:
        extra["support_dual_head"] = "yes"
    if usbcradle:
        extra["usbcradle"] = "yes"
    sv.platform(scn, unique=UNIQUE, build=build, **{"supportraid": "no", "support_emmc_boot": "no", **extra})
    sst.tools(scn)
    sv.hw_version(scn, "KS1621-j\n")
    sv.system_disk(scn, 2000000, 4000000)
    old_boot_partition(scn, "kestboot2")
    old_boot_partition(scn, "kestboot1", {"zImage": b"factory kernel", "rd.gz": b"factory ramdisk"})
    scn.image("sda1", root_kb)
    scn.set(COLLECT="/tmp /var/log /etc /etc.defaults /run /volume1")
    # The mounted partitions are not in the collected trees: copy them aside.
    scn.post("for d in kestboot2 sda1; do mkdir -p /run/view/$d && mount -o ro /dev/$d /run/view/$d && "
             "cp -a /run/view/$d /tmp/$d.after; umount /run/view/$d; done")


def patch(scn, **opts):
    """A real update patch in /volume1/upd@te (build PATCH_BUILD)."""
    opts.setdefault("build", PATCH_BUILD)
    opts.setdefault("unique", UNIQUE)
    return sst.patch(scn, PATCH, **opts)


def relist(patch_dir):
    """Rewrites checksum.kest over every regular file of the patch, as the
    patch builder's --checksum-only does."""
    sst.mkpatch.main([str(patch_dir), "--checksum-only"])


def run(scn, *args, argv0=ARGV0, limit_fds=None, cwd=None, trace=True, timeout=300):
    """Runs the updater as the update service does (its first command-line
    word is its place in the update patch directory), traced for its
    progress records. The result gets .progress: [(letter, value)], or None
    when trace is False. limit_fds: the updater's descriptor limit; cwd:
    where it is started.

    LeakSanitizer cannot work under ptrace: a traced run of the sanitizer
    build keeps AddressSanitizer and UBSan but checks no leaks (the
    untraced runs of the sequence tests do)."""
    updater = simlib.binary("updater/updater")
    inner = f'exec -a {shlex.quote(argv0)} {shlex.quote(updater)} "$@"'
    if limit_fds:
        inner = f"ulimit -n {int(limit_fds)}; " + inner
    if cwd:
        inner = f"cd {shlex.quote(cwd)} && " + inner
    cmd = ["/bin/bash", "-c", inner, "updater", *args]
    env = None
    if trace:
        cmd = ["/usr/bin/strace", "-qq", "-e", "trace=write,pwrite64", "-e", "signal=none", "-y", "-s", "64",
               "-o", "/sim/out/progress.trace", *cmd]
        env = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0"}
    r = sv.clean(scn.run(*cmd, timeout=timeout, env=env))
    r.progress = progress_records(r.out / "progress.trace") if trace else None
    return r


def progress_records(path):
    recs = []
    for line in Path(path).read_text().splitlines():
        m = TRACE.match(line)
        if not m:
            continue
        assert int(m.group(2)) == 12 or int(m.group(2)) > 0, line
        rec = m.group(1).encode().decode("unicode_escape")
        f = RECORD.match(rec)
        assert f, f"malformed progress record {rec!r}"
        recs.append((f.group(1), int(f.group(2))))
    return recs


def parse_checksums(text):
    """{name: (crc, size, offset field, sum)} and the trailer (or None)."""
    lines, trailer = {}, None
    for line in text.splitlines():
        if line.startswith("#Kestcksum"):
            trailer = tuple(int(x) for x in line.split()[1:])
            continue
        crc, size, name, off, total = line.split()
        lines[name] = (int(crc), int(size), int(off), int(total))
    return lines, trailer


def verify_dir(directory, names=None):
    """Checks every line of directory/checksum.kest against the files, the way
    the appliance does (CRC-32 and size, then the 4-byte sample). Returns the
    names verified."""
    directory = Path(directory)
    lines, trailer = parse_checksums((directory / "checksum.kest").read_text())
    for name, (crc, size, off, total) in lines.items():
        data = (directory / name).read_bytes()
        assert (zlib.crc32(data) & 0xFFFFFFFF, len(data)) == (crc, size), f"{name}: CRC or size"
        fsize, soff, ssum = sst.mkpatch.sample(str(directory / name), off)
        assert ssum == total, f"{name}: sample sum"
    if trailer is not None:
        sizes = sum(v[1] for v in lines.values())
        assert trailer[0] == sizes
        assert trailer[1] == sum(v[2] for v in lines.values())
        assert trailer[2] == sum(v[3] for v in lines.values())
    if names is not None:
        assert sorted(lines) == sorted(names)
    return sorted(lines)


def update_log(r):
    """The texts of the update log (time stamps dropped)."""
    if not r.exists("/var/log/kestupdate.log"):
        return []
    return [l.split("\t", 1)[1] for l in r.read("/var/log/kestupdate.log").splitlines()]


def seq_logged(r, fragment):
    """A line of the update sequence's own unit."""
    return any(re.match(r"updater:\d+ ", t) and fragment in t for t in r.log_texts("updater"))


def boot_after(r, name):
    return r.read(f"/tmp/kestboot2.after/{name}", "rb")
