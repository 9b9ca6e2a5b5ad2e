"""Scenario builders for signed patches: trust keys made by kestsign or by
Debian's minisign, patches signed by tools/mkpatch.py, and the driver that
runs many verify-and-run cases in one simulated appliance under the crash
tracer (signed_inner.py)."""
import json
import os
import subprocess
from pathlib import Path

import simlib
import sim_staging as sst
import sim_volumes as sv

KEY = "/etc.defaults/kestpatch.pub"
PATCH = "/volume1/upd@te"
UNIQUE = "kest_x86_64_kos"
RUNNING_BUILD = 7400
PATCH_BUILD = 7500
INNER = simlib.SRC / "tests" / "sim" / "signed_inner.py"
REFUSED = 71
KEY_REFUSED = 72

# The patch's own updater in the table cases: a signed script that records
# that it ran, from where and with what; the real updater runs end to end
# in test_signed_update_end_to_end.
MARK = "/tmp/patch_updater_ran"
SCRIPT = ("#!/bin/sh\n# the signed updater of the test patch\n"
          f"echo \"signed $0 $*\" >> {MARK}\n"
          "sha256sum \"$(dirname \"$0\")\"/* >> /tmp/patch_updater_saw 2>/dev/null\nexit 0\n")
EVIL = f"#!/bin/sh\necho evil >> {MARK}\necho evil > /tmp/evil_ran\nexit 0\n"


def kestsign():
    return simlib.binary("tools/kestsign/kestsign")


def keypair(directory, name="k", tool="kestsign"):
    """(public key path, secret key path) made by kestsign or minisign -G -W."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    pub, sec = directory / f"{name}.pub", directory / f"{name}.sec"
    if tool == "kestsign":
        subprocess.run([kestsign(), "keygen", str(pub), str(sec)], check=True)
    else:
        subprocess.run(["minisign", "-G", "-W", "-p", str(pub), "-s", str(sec)], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return pub, sec


def running_system(scn, build=RUNNING_BUILD, model="KS1621-j\n"):
    sv.platform(scn, unique=UNIQUE, build=build, supportraid="no", support_emmc_boot="no")
    sv.hw_version(scn, model)


def install_key(scn, pub, mode=0o644):
    scn.write(KEY, Path(pub).read_bytes(), mode)


def signed_patch(path, sec, build=PATCH_BUILD, models="*", updater=SCRIPT, sign=True, unique=UNIQUE, **opts):
    """A patch at path (host side) with its manifest, signed with sec unless
    sign is False. updater: script text, or the path of a program."""
    extra = dict(opts.pop("extra_files", {}) or {})
    if updater.startswith("#!"):
        extra["updater"] = updater.encode()
    else:
        extra["updater"] = Path(updater).read_bytes()
    opts.setdefault("system_kb", 8)
    p = sst.mkpatch.build_patch(path, build=build, unique=unique, extra_files=extra, **opts)
    os.chmod(p / "updater", 0o755)
    sst.mkpatch.write_manifest(p)
    if sign:
        sst.mkpatch.sign_manifest(p, sec, sst.mkpatch.trusted_comment(build, unique, models), kestsign())
    return p


def run_cases(scn, cases, timeout=900):
    """Runs the cases of signed_inner.py in one sandbox; returns
    (results by name, the simulator's result)."""
    cfg = {"tracer": simlib.binary("tests/crash_tracer"), "updater": simlib.binary("updater/updater"),
           "cases": cases, "out": "/sim/out/signed.json"}
    scn.write("/root/signed_cases.json", json.dumps(cfg))
    r = scn.run("/usr/bin/python3", str(INNER), "/root/signed_cases.json", timeout=timeout,
                env={"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0"})
    assert r.rc == 0, r.stderr[-3000:]
    results = json.loads((r.out / "signed.json").read_text())
    return {c["name"]: c for c in results}, r
