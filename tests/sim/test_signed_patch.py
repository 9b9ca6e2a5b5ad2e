"""Signed patches on the simulated appliance: the installed updater's
verify-and-run mode (-V) against a table of changed, swapped and wrongly
signed patches, each run under the crash tracer so that every file-system
change is listed; a local user racing the verifier; key rotation (-K); the
real peer minisign both ways; a whole signed update to "Congratulations"
with the recovery check (-a) of its copy."""
import os
import random
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import simlib
import sim_sequence as ss
import sim_signed as sg

V = ["-V", sg.PATCH, "--", "-v", "/volume1"]


def refused(res, code=sg.REFUSED):
    """Refused with its own status, before the patch's updater ran, with no
    file-system change outside the private folder but the report, and the
    private folder gone."""
    return (res["rc"] == code and res["ran"] == "" and res["outside"] == [] and res["leftover"] == []
            and res["events"] > 0)


def accepted(res):
    return (res["rc"] == 0 and res["ran"].startswith("signed /volume1/@kestverify.")
            and res["ran"].rstrip().endswith("/upd@te/updater -v /volume1") and res["leftover"] == [])


@pytest.fixture
def keys(tmp_path):
    d = tmp_path / "keys"
    return {"main": sg.keypair(d, "main"), "other": sg.keypair(d, "other")}


def key_text(keys, name="main"):
    return Path(keys[name][0]).read_text()


def pristine(scn, name, sec, **opts):
    """A signed patch kept in the scenario at /root/NAME/upd@te, host path too."""
    host = scn.root / "root" / name / "upd@te"
    sg.signed_patch(host, sec, **opts)
    return f"/root/{name}/upd@te", host


def byte_cases(prefix, name, data, src, key, mask_of):
    return [{"name": f"{prefix}{i}", "pristine": src, "ops": [["xor", f"{sg.PATCH}/{name}", i, mask_of(i)]],
             "argv": V, "key": key} for i in range(len(data))]


def test_refusal_table_nothing_accepted_nothing_changed_outside_the_private_folder(scn, keys):
    sg.running_system(scn)
    key = key_text(keys)
    src, host = pristine(scn, "good", keys["main"][1], packages=1)
    old_src, _ = pristine(scn, "older", keys["main"][1], build=sg.RUNNING_BUILD - 1)
    other_src, _ = pristine(scn, "otherkey", keys["other"][1])
    plat_src, _ = pristine(scn, "otherplat", keys["main"][1], unique="kest_armv8_ds")
    model_src, _ = pristine(scn, "othermodel", keys["main"][1], models="KS9999,KS1821")
    # Signed, but its VERSION names another build than the signature.
    mism_src, mism = pristine(scn, "mismatch", keys["main"][1])
    text = (mism / "VERSION").read_text().replace(f'buildnumber="{sg.PATCH_BUILD}"', 'buildnumber="7600"')
    (mism / "VERSION").write_text(text)
    sg.sst.mkpatch.write_manifest(mism)
    sg.sst.mkpatch.sign_manifest(mism, keys["main"][1], sg.sst.mkpatch.trusted_comment(sg.PATCH_BUILD, sg.UNIQUE),
                                 sg.kestsign())
    unsigned_src, _ = pristine(scn, "unsigned", keys["main"][1], sign=False)
    scn.write("/root/same_updater", (host / "updater").read_bytes(), 0o755)

    manifest = (host / "manifest.kest").read_bytes()
    sig = (host / "manifest.kest.minisig").read_bytes()
    masks = [0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80]
    cases = byte_cases("manifest@", "manifest.kest", manifest, src, key, lambda i: masks[i % 8])
    # The untrusted comment's own text is not covered by any signature (it is
    # minisign's format): its bytes are shown apart below.
    free = range(len("untrusted comment: "), sig.index(b"\n"))
    # Every bit of every byte of the signature: libsodium's base64 decoder
    # alone takes some changed characters for the same bytes.
    cases += [{"name": f"sig@{i}^{m}", "pristine": src, "argv": V, "key": key,
               "ops": [["xor", f"{sg.PATCH}/manifest.kest.minisig", i, m]]}
              for i in range(len(sig)) if i not in free for m in masks]
    rng = random.Random(25)
    files = sorted(p.relative_to(host).as_posix() for p in host.rglob("*")
                   if p.is_file() and p.name not in ("manifest.kest", "manifest.kest.minisig"))
    for n in range(60):
        f = rng.choice(files)
        size = (host / f).stat().st_size
        pos, mask = rng.randrange(size), 1 << rng.randrange(8)
        cases.append({"name": f"payload {f}@{pos}^{mask}", "pristine": src,
                      "ops": [["xor", f"{sg.PATCH}/{f}", pos, mask]], "argv": V, "key": key})
    P = sg.PATCH
    structural = {
        "added file": [["write", f"{P}/extra.bin", "00"]],
        "added folder": [["write", f"{P}/packages/pkg9.kpk", "00"]],
        "removed file": [["remove", f"{P}/rd.gz"]],
        "removed updater": [["remove", f"{P}/updater"]],
        "renamed file": [["rename", f"{P}/rd.gz", f"{P}/rd.gz2"]],
        "renamed into folder": [["rename", f"{P}/rd.gz", f"{P}/packages/rd.gz"]],
        "truncated file": [["truncate", f"{P}/hda1.tgz", 100]],
        "emptied file": [["truncate", f"{P}/VERSION", 0]],
        "extended file": [["append", f"{P}/zImage", "00"]],
        "mode changed": [["chmod", f"{P}/updater", 0o777]],
        "FIFO for a file": [["mkfifo", f"{P}/rd.gz"]],
        "FIFO for the updater": [["mkfifo", f"{P}/updater"]],
        "link to the same bytes": [["symlink", f"{P}/updater", "/root/same_updater"]],
        "link for the manifest": [["copy", f"{P}/manifest.kest", "/root/m"],
                                  ["symlink", f"{P}/manifest.kest", "/root/m"]],
        "manifest missing": [["remove", f"{P}/manifest.kest"]],
        "signature missing": [["remove", f"{P}/manifest.kest.minisig"]],
        "signature emptied": [["truncate", f"{P}/manifest.kest.minisig", 0]],
    }
    for name, ops in structural.items():
        cases.append({"name": name, "pristine": src, "ops": ops, "argv": V, "key": key})
    cases += [
        {"name": "wrong key", "pristine": other_src, "argv": V, "key": key},
        {"name": "key of another signer installed", "pristine": src, "argv": V, "key": key_text(keys, "other")},
        {"name": "older build", "pristine": old_src, "argv": V, "key": key},
        {"name": "other platform", "pristine": plat_src, "argv": V, "key": key},
        {"name": "other model", "pristine": model_src, "argv": V, "key": key},
        {"name": "VERSION build differs from the signed one", "pristine": mism_src, "argv": V, "key": key},
        {"name": "unsigned patch", "pristine": unsigned_src, "argv": V, "key": key},
        {"name": "trust key writable by others", "pristine": src, "argv": V, "key": key,
         "ops": [["chmod", sg.KEY, 0o666]]},
        {"name": "trust key not a key", "pristine": src, "argv": V, "key": "untrusted comment: x\nnot a key\n"},
    ]
    # The controls: the same pristine patch is accepted, and so is the older
    # build with -D; a change of the unsigned comment text changes nothing.
    controls = [
        {"name": "control", "pristine": src, "argv": V, "key": key},
        {"name": "control older with -D", "pristine": old_src, "argv": ["-V", sg.PATCH, "-D", "--", "-v", "/volume1"],
         "key": key},
    ] + [{"name": f"untrusted comment@{i}", "pristine": src, "argv": V, "key": key,
          "ops": [["xor", f"{P}/manifest.kest.minisig", i, 0x01]]} for i in list(free)[:3]]
    results, r = sg.run_cases(scn, cases + controls, timeout=1500)

    bad = [(c["name"], results[c["name"]]) for c in cases if not refused(results[c["name"]])]
    assert bad == [], bad[:5]
    assert sum(1 for c in cases if results[c["name"]]["rc"] == 0) == 0
    assert len([c for c in cases if c["name"].startswith("manifest@")]) == len(manifest)
    for c in controls:
        assert accepted(results[c["name"]]), results[c["name"]]
    # The private copy was made before each refusal (events inside it), and
    # the refusal is reported: progress A with -71 and a sentence for the UI.
    for name in ("wrong key", "payload " + files[0] if False else "truncated file", "FIFO for a file"):
        assert results[name]["progress"].startswith("A:-71:"), results[name]
        assert 'extramsg="The update patch is not signed by a trusted key' in results[name]["message"]
    assert 'extramsg="The update patch is older than the installed system."' in results["older build"]["message"]
    assert "not made for this model or platform" in results["other platform"]["message"]
    assert "not made for this model or platform" in results["other model"]["message"]
    assert r.logged("the update patch is refused: the manifest is signed by another key")
    assert r.logged("the update patch is refused: rd.gz is missing")
    assert r.logged("the update patch is refused: updater is a FIFO")
    assert r.logged("the update patch is refused: updater is a symbolic link")
    assert r.logged("the update patch is refused: the signed build 7399 is older than the running build 7400")
    assert r.logged("The older build 7399 is allowed over the running build 7400 by -D")


def test_local_user_racing_the_verifier_changes_nothing_that_runs(scn, keys):
    """The patch folder belongs to a local user, who acts while the verifier
    is held at a known call: after the last file was hashed (a rewrite
    through a descriptor opened before the run, a rename with a new file in
    place, a symbolic link in place), or in the middle of hashing a file.
    What runs is always the signed copy, or nothing."""
    sg.running_system(scn)
    key = key_text(keys)
    big = random.Random(7).randbytes(700 * 1024)
    src, host = pristine(scn, "good", keys["main"][1], extra_files={"big.bin": big})
    scn.write("/root/evil_updater", sg.EVIL, 0o755)
    signed_hash = __import__("hashlib").sha256((host / "updater").read_bytes()).hexdigest()
    P = sg.PATCH
    own = [["chown_tree", P, 1000]]
    after_all = "fchmod|/volume1/@kestverify.*/upd@te/zImage||1"
    mid_big = "write|/volume1/@kestverify.*/upd@te/big.bin||1"
    evil_hex = sg.EVIL.encode().hex()
    cases = [
        {"name": "rewrite through a kept descriptor", "pristine": src, "ops": own, "argv": V, "key": key,
         "hold": after_all, "attack_open": [f"{P}/updater"], "attack": [f"fdwrite {P}/updater {evil_hex}"],
         "report": [f"{P}/updater"]},
        {"name": "rename and replace", "pristine": src, "ops": own, "argv": V, "key": key, "hold": after_all,
         "attack_open": [], "attack": [f"swap {P}/updater {evil_hex}"], "report": [f"{P}/updater"]},
        {"name": "symbolic link in place", "pristine": src, "ops": own, "argv": V, "key": key, "hold": after_all,
         "attack_open": [], "attack": [f"link {P}/updater /root/evil_updater"], "report": [f"{P}/updater"]},
        {"name": "rewrite in the middle of hashing", "pristine": src, "ops": own, "argv": V, "key": key,
         "hold": mid_big, "attack_open": [f"{P}/big.bin"],
         "attack": [f"fdwrite {P}/big.bin {bytes(len(big)).hex()}"], "report": [f"{P}/big.bin"]},
    ]
    results, _ = sg.run_cases(scn, cases)
    evil_hash = __import__("hashlib").sha256(sg.EVIL.encode()).hexdigest()
    for name in ("rewrite through a kept descriptor", "rename and replace", "symbolic link in place"):
        res = results[name]
        assert res["held"], res
        assert accepted(res), res
        assert not res["evil"] and "evil" not in res["ran"]
        # The attack happened: the user's folder holds the other program...
        assert res["after"].get(f"{P}/updater") == evil_hash or name == "symbolic link in place"
        # ...and the updater that ran saw the signed one in its folder.
        assert f"{signed_hash}  /volume1/@kestverify." in res["saw"]
        assert evil_hash not in res["saw"]
    mid = results["rewrite in the middle of hashing"]
    assert mid["held"] and refused(mid), mid


def test_key_rotation_counter_only_upward(scn, keys, tmp_path):
    """Records signed by the installed key: applied only with a counter above
    the installed one; a replayed, older or equal record, or one signed by
    another key, is refused and leaves the key as it was."""
    sg.running_system(scn)
    d = tmp_path / "rot"
    k1pub, k1sec = sg.keypair(d, "k1")
    main_pub, main_sec = keys["main"]

    def record(name, sec, nxt, counter):
        host = scn.root / "root" / "rec" / name
        host.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([sg.kestsign(), "key-update", str(sec), str(nxt), str(counter), str(host)], check=True)
        return f"/root/rec/{name}"

    main_line = Path(main_pub).read_text().splitlines()[1]
    k1_line = Path(k1pub).read_text().splitlines()[1]
    at5 = f"untrusted comment: kestpatch trust key counter 5\n{main_line}\n"
    at6 = f"untrusted comment: kestpatch trust key counter 6\n{k1_line}\n"
    r3 = record("r3", main_sec, k1pub, 3)
    r5 = record("r5", main_sec, k1pub, 5)
    r6 = record("r6", main_sec, k1pub, 6)
    r7other = record("r7other", keys["other"][1], keys["other"][0], 7)
    r7 = record("r7", k1sec, main_pub, 7)
    src_main, _ = pristine(scn, "bymain", main_sec)
    src_k1, _ = pristine(scn, "byk1", k1sec)
    cases = [
        {"name": "older counter", "argv": ["-K", r3], "key": at5},
        {"name": "equal counter", "argv": ["-K", r5], "key": at5},
        {"name": "signed by another key", "argv": ["-K", r7other], "key": at5},
        {"name": "applied", "argv": ["-K", r6], "key": at5},
        {"name": "replayed", "argv": ["-K", r6], "key": at6},
        {"name": "patch by the old key after rotation", "pristine": src_main, "argv": V, "key": at6},
        {"name": "patch by the new key", "pristine": src_k1, "argv": V, "key": at6},
        {"name": "next rotation by the new key", "argv": ["-K", r7], "key": at6},
    ]
    results, r = sg.run_cases(scn, cases)
    for name, key in (("older counter", at5), ("equal counter", at5), ("signed by another key", at5),
                      ("replayed", at6)):
        res = results[name]
        assert res["rc"] == sg.KEY_REFUSED and res["key_after"] == key and res["outside"] == [], (name, res)
    assert results["applied"]["rc"] == 0 and results["applied"]["key_after"] == at6
    assert refused(results["patch by the old key after rotation"])
    assert accepted(results["patch by the new key"])
    assert results["next rotation by the new key"]["rc"] == 0
    assert results["next rotation by the new key"]["key_after"] == \
        f"untrusted comment: kestpatch trust key counter 7\n{main_line}\n"
    assert r.logged("the key-update record is refused: its counter 5 is not above the installed counter 5")
    assert r.logged("the key-update record is refused: its counter 3 is not above the installed counter 5")
    # The replayed record was signed by the key it replaced.
    assert r.logged("the key-update record is refused: it is not signed by the installed key")


def test_minisign_both_ways_and_no_trust_key_changes_nothing(scn, tmp_path):
    """Debian's minisign signs a patch that the verifier accepts; minisign
    -V accepts the builder's signature. Without a trust key the mode starts
    the patch's updater itself, as the update service does, even a changed
    one."""
    sg.running_system(scn)
    mpub, msec = sg.keypair(tmp_path / "mk", "m", tool="minisign")
    kpub, ksec = sg.keypair(tmp_path / "kk", "k")
    host = scn.root / "root" / "bymini" / "upd@te"
    sg.signed_patch(host, msec, sign=False)
    comment = sg.sst.mkpatch.trusted_comment(sg.PATCH_BUILD, sg.UNIQUE)
    subprocess.run(["minisign", "-S", "-s", str(msec), "-m", str(host / "manifest.kest"), "-t", comment],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    sig_line = (host / "manifest.kest.minisig").read_text().splitlines()[1]
    assert __import__("base64").b64decode(sig_line)[:2] == b"ED"  # prehashed
    kest_src, khost = pristine(scn, "bykest", ksec)
    v = subprocess.run(["minisign", "-V", "-p", str(kpub), "-m", str(khost / "manifest.kest")],
                       capture_output=True, text=True)
    assert v.returncode == 0 and f"Trusted comment: {comment}" in v.stdout, v
    # The one-byte change that minisign refuses is refused by both.
    changed = tmp_path / "changed.kest"
    data = bytearray((khost / "manifest.kest").read_bytes())
    data[20] ^= 1
    changed.write_bytes(data)
    shutil.copy(khost / "manifest.kest.minisig", str(changed) + ".minisig")
    assert subprocess.run(["minisign", "-V", "-p", str(kpub), "-m", str(changed)], capture_output=True).returncode != 0
    cases = [
        {"name": "minisign -S", "pristine": "/root/bymini/upd@te", "argv": V, "key": Path(mpub).read_text()},
        {"name": "kestsign", "pristine": kest_src, "argv": V, "key": Path(kpub).read_text()},
        {"name": "stale private folder", "pristine": kest_src, "argv": V, "key": Path(kpub).read_text(),
         "ops": [["write", "/volume1/@kestverify.Old123/upd@te/updater", sg.EVIL.encode().hex()]]},
        {"name": "no key", "pristine": kest_src, "argv": V, "key": None},
        {"name": "no key, changed patch", "pristine": kest_src, "argv": V, "key": None,
         "ops": [["append", f"{sg.PATCH}/zImage", "00"], ["remove", f"{sg.PATCH}/manifest.kest.minisig"]]},
    ]
    results, r = sg.run_cases(scn, cases)
    assert accepted(results["minisign -S"]) and accepted(results["kestsign"])
    # A private folder that a killed run left is removed (nothing of it runs).
    assert accepted(results["stale private folder"]) and not results["stale private folder"]["evil"]
    for name in ("no key", "no key, changed patch"):
        res = results[name]
        # Started in place, from the patch folder, with its arguments; no
        # private folder, nothing written but what the patch's program wrote.
        assert res["rc"] == 0 and res["ran"] == "signed /volume1/upd@te/updater -v /volume1\n", res
        assert all(o.endswith("(updater)") or "patch_updater" in o for o in res["outside"]), res
        assert not any("@kestverify" in o for o in res["outside"])


def test_signed_update_end_to_end_and_the_recovery_check(scn, keys):
    """The installed updater verifies a patch signed by kestsign through
    mkpatch and starts the patch's real updater from its private copy: the
    whole update runs to "Congratulations", the recovery copy keeps the
    manifest and signature, and -a checks them: the untouched copy passes, a
    changed one is refused with 71."""
    ss.appliance(scn, root_kb=32768)
    sg.install_key(scn, keys["main"][0])
    updater = simlib.binary("updater/updater")
    p = sg.signed_patch(scn.root / "volume1" / "upd@te", keys["main"][1], updater=updater, build=ss.PATCH_BUILD,
                        unique=ss.UNIQUE, system_kb=256, packages=2)
    scn.post(f"mkdir -p /run/rc && mount /dev/sda1 /run/rc && "
             f"{{ {updater} -a /run/rc; echo $? > /tmp/a_clean; "
             f"echo x >> /run/rc/.kest/patch/VERSION; "
             # The checksum file is remade over the change: only the signature
             # can tell.
             f"/usr/bin/python3 {simlib.SRC}/tools/mkpatch.py /run/rc/.kest/patch --checksum-only >/dev/null; "
             f"{updater} -a /run/rc; echo $? > /tmp/a_changed; "
             f"umount /run/rc; }}")
    r = ss.run(scn, "-V", ss.PATCH, "--", "-v", "/volume1", argv0="/usr/sbin/updater", trace=False)
    assert r.rc == 0, r.stderr
    log = ss.update_log(r)
    # The -a runs afterwards add their own start lines.
    assert log[:3] == ["Start of the update...", "Upgrade from version 6.2.7400 to version 6.2.7500",
                       "Congratulations!! The update has been completed!! Do configupdate when next bootup."], log
    assert r.logged("is signed by the trust key (build 7500); starting /volume1/@kestverify.")
    # The real updater ran from the private copy, and it is gone.
    assert any(re.match(r"updater:\d+ ", t) for t in r.log_texts())
    assert not [n for n in os.listdir(r.file("/volume1")) if n.startswith("@kestverify.")]
    assert r.read("/volume1/KestUpgrade.tar", "rb") == sg.sst.tar_of(p)
    kept = sorted(os.listdir(r.file("/tmp/sda1.after/.kest/patch")))
    assert "manifest.kest" in kept and "manifest.kest.minisig" in kept and "updater" in kept
    assert (r.file("/tmp/sda1.after/.kest/patch/manifest.kest").read_bytes() ==
            (p / "manifest.kest").read_bytes())
    ss.verify_dir(r.file("/tmp/sda1.after/.kest/patch"))
    assert r.read("/tmp/a_clean").strip() == "0"
    assert r.read("/tmp/a_changed").strip() == "71"
    assert r.logged("the recovery patch /run/rc/.kest/patch is refused: VERSION differs from the manifest")
