"""Scenario builders for the boot lock and boot partition tests.

The kernel's install count (/proc/sys/kernel/kest_install_flag: writing "1"
raises it, "0" lowers it) is emulated by a FIFO (/run/kestsim/install_flag,
linked from the kernel path) and a small daemon that counts what is written into /run/kestsim/install_count (and keeps
every byte in /run/kestsim/install_writes). boot_probe reads the count under
the daemon's lock once the FIFO is drained, so the figure it prints is exact.
"""
import re
import subprocess

import simlib

COUNTER = r'''
import fcntl, os, select, sys
fifo, countf, histf, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)  # own writer end: no EOF, nothing lost
lk = os.open(countf, os.O_RDWR | os.O_CREAT, 0o644)
hist = os.open(histf, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
def store():
    os.ftruncate(lk, 0)
    os.pwrite(lk, b"%d\n" % count, 0)
store()
open(countf + ".ready", "w").close()
while True:
    select.select([fd], [], [])
    fcntl.flock(lk, fcntl.LOCK_EX)
    try:
        data = os.read(fd, 4096)
    except BlockingIOError:
        data = b""
    for b in data:
        count += {ord("1"): 1, ord("0"): -1}.get(b, 0)
    if data:
        os.write(hist, data)
        store()
    fcntl.flock(lk, fcntl.LOCK_UN)
'''

STEP = re.compile(r"^(.+?) rc=(-?\d+) sem=(\S+) count=(\S+)$")


def probe():
    return simlib.binary("tests/boot_probe")


def install_count(scn, start=0):
    """Emulated kernel install count starting at start."""
    scn.write("/opt/kestsim/install_count.py", COUNTER)
    scn.setup("mkdir -p /run/kestsim && mkfifo -m 0644 /run/kestsim/install_flag && "
              "ln -sfn /run/kestsim/install_flag /proc/sys/kernel/kest_install_flag")
    scn.setup(f"setsid /usr/bin/python3 /opt/kestsim/install_count.py /run/kestsim/install_flag "
              f"/run/kestsim/install_count /run/kestsim/install_writes {start} </dev/null >/dev/null 2>&1 &")
    scn.setup("for i in $(seq 1 500); do [ -e /run/kestsim/install_count.ready ] && break; sleep 0.01; done; "
              "[ -e /run/kestsim/install_count.ready ]")


def preset_semaphore(scn, value):
    """The boot semaphore set exists before the run, with value."""
    scn.setup("/usr/bin/python3 -c 'import ctypes,sys; c=ctypes.CDLL(None); "
              "i=c.semget(0x27056375,1,0o1000|0o2000|0o666); sys.exit(i<0 or c.semctl(i,0,16,%d)!=0)'" % value)


def vfat_image(scn, name, size_kb):
    img = scn.image(name, size_kb, "raw")
    subprocess.run(["mkfs.vfat", "-n", "KESTBOOT", str(img)], check=True, capture_output=True)
    return img


def steps(result):
    """[(step, rc, sem, count)] from the probe's output."""
    out = []
    for line in result.stdout.splitlines():
        m = STEP.match(line)
        if m:
            step, rc, sem, count = m.groups()
            out.append((step, int(rc), sem, count))
    return out


def boot_log(result):
    """Texts of the boot lock's log lines (and the unprefixed semaphore ones)."""
    return [t for t in result.log_texts()]
