#!/usr/bin/python3
"""Runs inside the simulated appliance (kestsim): verify-and-run cases, each
on a fresh copy of a pristine patch, each under crash_tracer, which lists
every file-system change of the updater and of everything it starts.

    signed_inner.py CONFIG.json

CONFIG: {"tracer", "updater", "cases", "out"}. A case:
  name, pristine (folder copied to /volume1/upd@te, or null), ops (changes
  made before the run: [op, args...]), argv (after the updater), key (text
  of the trust key for this case, or null for none), hold (tracer key at
  which the run is held while attack ops run as uid 1000; attack_open
  names files that the attacker opens before the run and keeps open).
Result per case: rc, ran (the patch updater's record), outside (changes
outside the private folder and the reporting files), leftover (private
folders left), events (count), after (sha256 of files named in "report")."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

PATCH = Path("/volume1/upd@te")
KEY = Path("/etc.defaults/kestpatch.pub")
PRIVATE = "/volume1/@kestverify."
MARK = Path("/tmp/patch_updater_ran")
SAW = Path("/tmp/patch_updater_saw")
# Where a refusal may write: the progress record and the message for the
# user (each through a temporary file beside it) and the update log.
REPORT = ("/tmp/update.progress", "/tmp/update.message", "/var/log/kestupdate.log")
ATTACKER = 1000


def reporting(call, path):
    if call in ("fsync", "fdatasync") and path in ("/tmp", "/var/log"):
        return True  # the rename of the message file made durable
    if path in REPORT:
        return True
    # Root's report files are made under a random name beside their own and
    # renamed over it.
    return path.startswith(("/tmp/update.message.", "/tmp/.update.progress.", "/tmp/.update.message.")) or \
        path == "/tmp/#tmpfile"


def apply(op):
    kind, *a = op
    if kind == "xor":
        p, pos, mask = Path(a[0]), a[1], a[2]
        data = bytearray(p.read_bytes())
        data[pos] ^= mask
        p.write_bytes(bytes(data))
    elif kind == "write":
        Path(a[0]).parent.mkdir(parents=True, exist_ok=True)
        Path(a[0]).write_bytes(bytes.fromhex(a[1]))
    elif kind == "chmod":
        os.chmod(a[0], a[1])
    elif kind == "remove":
        os.unlink(a[0])
    elif kind == "rename":
        os.rename(a[0], a[1])
    elif kind == "truncate":
        os.truncate(a[0], a[1])
    elif kind == "append":
        with open(a[0], "ab") as f:
            f.write(bytes.fromhex(a[1]))
    elif kind == "mkfifo":
        os.unlink(a[0])
        os.mkfifo(a[0])
    elif kind == "symlink":
        os.unlink(a[0])
        os.symlink(a[1], a[0])
    elif kind == "copy":
        shutil.copy2(a[0], a[1])
    elif kind == "chown_tree":
        for dirpath, dirnames, filenames in os.walk(a[0]):
            os.chown(dirpath, a[1], a[1])
            for n in filenames:
                os.lchown(os.path.join(dirpath, n), a[1], a[1])
    else:
        raise ValueError(kind)


ATTACK = r'''
import os, sys
fds = {p: os.open(p, os.O_RDWR) for p in sys.argv[1:]}
print("ready", flush=True)
for line in sys.stdin:
    op = line.split()
    if not op:
        continue
    if op[0] == "go":
        break
    if op[0] == "fdwrite":   # rewrite through the descriptor kept open
        fd = fds[op[1]]
        data = bytes.fromhex(op[2])
        os.lseek(fd, 0, 0)
        os.write(fd, data)
        os.ftruncate(fd, len(data))
    elif op[0] == "swap":    # rename the file away and put another in its place
        os.rename(op[1], op[1] + ".away")
        with open(op[1], "wb") as f:
            f.write(bytes.fromhex(op[2]))
        os.chmod(op[1], 0o755)
    elif op[0] == "link":    # a symbolic link in place of the file
        os.rename(op[1], op[1] + ".away")
        os.symlink(op[2], op[1])
    print("did", op[0], flush=True)
print("done", flush=True)
'''


def attacker(files):
    def drop():
        os.setgroups([])
        os.setresgid(ATTACKER, ATTACKER, ATTACKER)
        os.setresuid(ATTACKER, ATTACKER, ATTACKER)
    p = subprocess.Popen(["/usr/bin/python3", "-c", ATTACK, *files], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         text=True, preexec_fn=drop)
    assert p.stdout.readline().strip() == "ready"
    return p


def run_case(cfg, case):
    for p in (MARK, SAW, Path("/tmp/evil_ran"), Path("/tmp/hold")):
        if p.exists():
            p.unlink()
    if PATCH.exists() or PATCH.is_symlink():
        shutil.rmtree(PATCH)
    if case.get("pristine"):
        shutil.copytree(case["pristine"], PATCH, symlinks=True)
    if case.get("key") is None:
        if KEY.exists():
            KEY.unlink()
    else:
        KEY.write_text(case["key"])
        os.chmod(KEY, 0o644)
    for op in case.get("ops", []):
        apply(op)
    att = attacker(case["attack_open"]) if case.get("attack") else None
    listing = Path("/tmp/events.list")
    cmd = [cfg["tracer"], "--list", str(listing)]
    if case.get("hold"):
        cmd += ["--hold", case["hold"], "--hold-file", "/tmp/hold"]
    cmd += ["--", cfg["updater"], *case["argv"]]
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    held = False
    if case.get("hold"):
        deadline = time.time() + 60
        while not Path("/tmp/hold").exists() and proc.poll() is None and time.time() < deadline:
            time.sleep(0.005)
        held = Path("/tmp/hold").exists()
        if held and att:
            for line in case["attack"]:
                att.stdin.write(line + "\n")
                att.stdin.flush()
                att.stdout.readline()
        if held:
            Path("/tmp/hold").unlink()
    if att:
        att.stdin.write("go\n")
        att.stdin.flush()
        att.wait(timeout=30)
    try:
        _, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.send_signal(signal.SIGKILL)
        _, err = proc.communicate()
    outside, events = [], 0
    for line in listing.read_text().splitlines():
        if line.startswith("#"):
            continue
        f = line.split("\t")
        events += 1
        for path in f[2:4]:
            if path and not path.startswith(PRIVATE) and not reporting(f[1], path):
                outside.append(f"{f[1]} {path} ({f[6]})")
    res = {
        "name": case["name"], "rc": proc.returncode, "ran": MARK.read_text() if MARK.exists() else "",
        "saw": SAW.read_text() if SAW.exists() else "", "evil": Path("/tmp/evil_ran").exists(),
        "outside": outside, "events": events, "held": held, "stderr": err[-500:],
        "leftover": sorted(n for n in os.listdir("/volume1") if n.startswith("@kestverify.")),
        "key_after": KEY.read_text() if KEY.exists() else None,
        "message": Path("/tmp/update.message").read_text() if Path("/tmp/update.message").exists() else "",
        "progress": Path("/tmp/update.progress").read_text() if Path("/tmp/update.progress").exists() else "",
        "after": {p: hashlib.sha256(Path(p).read_bytes()).hexdigest() for p in case.get("report", [])
                  if Path(p).is_file()},
    }
    for p in ("/tmp/update.progress", "/tmp/update.message"):
        if os.path.exists(p):
            os.unlink(p)
    return res


def main():
    cfg = json.loads(Path(sys.argv[1]).read_text())
    results = [run_case(cfg, c) for c in cfg["cases"]]
    Path(cfg["out"]).write_text(json.dumps(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
