"""Runs inside the simulator for tests/bench/staging.sh: times the checksum
verifier against the C cksum stand-in run once per file over the same files
(1 and 20 files of 10 MB, 200 files of 1 MB), decompress-staging against a
bare xz -cd of the same archive (Debian's xz for both), and the peak memory
of the staging process against xz's. Ours and the peer alternate, best of
three each. Prints one result line per figure."""
import os
import resource
import subprocess
import sys
import time

probe, src = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(src, "tools"))
import mkpatch  # noqa: E402


def run(argv, stdout=subprocess.DEVNULL):
    """Wall time and peak resident size (KiB) of one program run: the
    program's own figure when it reports one ("maxrss_self=" on stderr),
    else the largest of it and its children."""
    t = time.monotonic()
    p = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.PIPE, text=True)
    err = p.stderr.read()
    _, status, ru = os.wait4(p.pid, 0)
    rc = os.waitstatus_to_exitcode(status)
    if rc != 0:
        raise SystemExit(f"{argv[:3]} exited {rc}")
    rss = ru.ru_maxrss
    for line in err.splitlines():
        if line.startswith("maxrss_self="):
            rss = int(line.split("=")[1])
    return time.monotonic() - t, rss


def best(fn, n=3):
    return min((fn() for _ in range(n)), key=lambda r: r[0])


# 1. Checksum verification.
os.environ["KEST_CKSUM_NORECORD"] = "1"


def verify_set(count, size_mb):
    d = f"/volume1/ckbench{count}"
    os.makedirs(d, exist_ok=True)
    names = [f"f{i:03d}" for i in range(count)]
    for n in names:
        with open(f"{d}/{n}", "wb") as f:
            f.write(os.urandom(size_mb * 1024 * 1024))
    mkpatch.write_checksum_file(d, names)
    files = [f"{d}/{n}" for n in names]

    def verify():
        t = time.monotonic()
        out = subprocess.run([probe, "verify", d], capture_output=True, text=True, check=True).stdout.strip()
        assert out == "0x0000", out
        return time.monotonic() - t

    def cksum_each():
        t = time.monotonic()
        for f in files:
            subprocess.run(["/usr/bin/cksum", "-o", "3", f], stdout=subprocess.DEVNULL, check=True)
        return time.monotonic() - t

    vs, cs = [], []
    for _ in range(3):
        vs.append(verify())
        cs.append(cksum_each())
    v, c = min(vs), min(cs)
    print(f"verify_{count}_files_{count * size_mb}MB {v:.3f} s; C cksum stand-in once per file {c:.3f} s; "
          f"ratio {v / c:.3f}")
    subprocess.run(["rm", "-rf", d], check=True)


for count, size_mb in ((1, 10), (20, 10), (200, 1)):
    verify_set(count, size_mb)

# 2. Decompress-staging of a 100 MB archive against a bare xz -cd.
p = mkpatch.build_patch("/volume1/upd@te", system_kb=100 * 1024, xz_preset=0)
arch = "/volume1/upd@te/hda1.tgz"


def stage():
    for n in ("KestUpgrade.tar", "checksum.kest"):
        try:
            os.unlink(f"/volume1/{n}")
        except FileNotFoundError:
            pass
    return run([probe, "stage", "/volume1/upd@te", "/volume1", "-x"])


def bare():
    with open("/volume1/bare.tar", "wb") as out:
        r = run(["/usr/bin/xz", "-cd", arch], stdout=out)
    os.unlink("/volume1/bare.tar")
    return r


ss, bs = [], []
for _ in range(3):
    ss.append(stage())
    bs.append(bare())
s, rss = min(ss)
b, xrss = min(bs)
print(f"stage_decompress_100MB {s:.3f} s; bare xz -cd {b:.3f} s; ratio {s / b:.3f}")
xz_hwm = 0


def xz_peak():
    """Peak of xz's own address space, read while it runs."""
    global xz_hwm
    p = subprocess.Popen(["/usr/bin/xz", "-cd", arch], stdout=subprocess.DEVNULL)
    while p.poll() is None:
        try:
            with open(f"/proc/{p.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        xz_hwm = max(xz_hwm, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.05)


xz_peak()
print(f"peak_rss staging process {rss} KiB (VmHWM of its own address space); "
      f"xz -cd {xz_hwm} KiB; ratio {rss / max(xz_hwm, 1):.3f}")
