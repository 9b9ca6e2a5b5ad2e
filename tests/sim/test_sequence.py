"""The update sequence end to end on the simulated appliance: real patches
from tools/mkpatch.py, ext2 boot and root partitions on loop devices, every
progress record observed in order from outside the updater.

The verification loop pauses 5 seconds between installations, so every run
that verifies costs that much; the five-failure case runs once."""
import json
import os
import re

import pytest

import sim_cluster as sc
import sim_staging as sst
import sim_volumes as sv
import simlib
import sim_crash as crash
import sim_sequence as ss

BOOT_NAMES = ["grub_cksum.kest", "rd.gz", "zImage"]
SUCCESS = "Congratulations!! The update has been completed!! Do configupdate when next bootup."
BOOT_STAGE = [("A", 10), ("P", 0), ("P", 10), ("P", 30), ("P", 40), ("P", 60), ("P", 70), ("P", 80), ("P", 100)]
RECOVERY = "/tmp/sda1.after/.kest/patch"


def failed(code):
    return f"Failed to accomplish the update! (errno = {code})"


def split_decompression(progress):
    """The records with the once-a-second decompression records (C between
    C 0 and C 70) taken out; those are returned apart."""
    i = progress.index(("C", 0)) + 1
    j = progress.index(("C", 70), i)
    middle = progress[i:j]
    return progress[:i] + progress[j:], middle


def assert_failure(r, code, letter):
    assert r.rc == code, r.stderr
    assert r.progress[-1] == (letter, -code)
    assert r.read("/tmp/update.progress").startswith(f"{letter}:{-code}:")
    assert ss.update_log(r)[-1] == failed(code)
    assert ss.seq_logged(r, failed(code))
    assert SUCCESS not in ss.update_log(r)


def boot_is_old(r):
    for name, data in ss.OLD_BOOT.items():
        assert ss.boot_after(r, name) == data, name
    ss.verify_dir(r.file("/tmp/kestboot2.after"), BOOT_NAMES)


def boot_is_new(r, patch):
    for name in BOOT_NAMES:
        assert ss.boot_after(r, name) == (patch / name).read_bytes(), name


def old_backup_marker(scn):
    """A backup directory left by an earlier run: only E1 removes it."""
    scn.write("/volume1/kestb@ckup/zImage", ss.OLD_BOOT["zImage"])


# --- success ---------------------------------------------------------------

def test_ordinary_update_installs_verifies_backs_up_and_stages(scn):
    ss.appliance(scn)
    p = ss.patch(scn, system_kb=256, packages=2)
    r = ss.run(scn)
    assert r.rc == 0, r.stderr
    progress, decompression = split_decompression(r.progress)
    assert progress == BOOT_STAGE + [("C", 0), ("C", 70), ("C", 100), ("R", 0), ("R", 0)]
    assert all(0 <= v <= 70 and l == "C" for l, v in decompression)
    assert [v for _, v in decompression] == sorted(v for _, v in decompression)
    assert r.read("/tmp/update.progress") == "R:0:        "  # the tail of "P:100:      " stays
    # Boot partition: the new images and a checksum file that verifies; the
    # files the install takes away are gone.
    boot_is_new(r, p)
    assert ss.verify_dir(r.file("/tmp/kestboot2.after"), BOOT_NAMES)
    for gone in ("VERSION", "hda1.tgz", "updater"):
        assert not r.exists(f"/tmp/kestboot2.after/{gone}")
    # Staged archive (decompressed: the volume has room) and its checksum line.
    assert r.read("/volume1/KestUpgrade.tar", "rb") == sst.tar_of(p)
    assert ss.verify_dir(r.file("/volume1"), ["KestUpgrade.tar"])
    assert sorted(os.listdir(r.file("/volume1/KestUpgradePackages"))) == ["pkg0.kpk", "pkg1.kpk"]
    # Recovery patch on the root partition: every patch file but the
    # excluded ones, with their checksum lines.
    kept = sorted(os.listdir(r.file(RECOVERY)))
    assert kept == sorted(["VERSION", "checksum.kest", "grub_cksum.kest", "rd.gz", "zImage"])
    ss.verify_dir(r.file(RECOVERY), ["VERSION", "grub_cksum.kest", "rd.gz", "zImage"])
    assert ss.seq_logged(r, "successfully backup image for System Migration in path (/tmpRoot/.kest/patch).")
    assert not r.exists("/volume1/kestb@ckup")
    assert ss.update_log(r)[-1] == SUCCESS
    assert ss.seq_logged(r, "==== Finish flash update ====")
    assert r.exists("/volume1/upd@te/VERSION"), "the patch directory stays"
    # The copies are made by argument vector: a leading "-" is no option.
    backup_copies = [c for c in r.calls_of("cp") if c[-1] == "/tmpRoot/.kest/patch"]
    assert backup_copies == []  # the real cp is not wrapped here


def test_s_reports_S_and_a_full_volume_gets_the_archive_moved(scn):
    """Also started by a relative path from the volume: the patch directory
    is entered a second time before the boot partition stage, by its
    absolute path."""
    ss.appliance(scn)
    # The extract size asks for more than the volume has: moved, not decompressed.
    script = ("{ printf uboot_do_upd.sh; for a; do printf '\\037%s' \"$a\"; done; echo; } >> /sim/out/calls\n")
    p = ss.patch(scn, system_kb=64, extractsize=300000, extra_files={"uboot_do_upd.sh": script})
    original = (p / "hda1.tgz").read_bytes()
    r = ss.run(scn, "-s", argv0="upd@te/updater", cwd="/volume1")
    assert r.rc == 0, r.stderr
    assert r.progress == BOOT_STAGE + [("C", 0), ("C", 70), ("C", 100), ("S", 0), ("S", 0)]
    assert r.read("/tmp/update.progress") == "S:0:        "
    assert r.read("/volume1/KestUpgrade.tar.gz", "rb") == original
    assert not r.exists("/volume1/upd@te/hda1.tgz")
    assert ss.verify_dir(r.file("/volume1"), ["KestUpgrade.tar.gz"])
    assert r.calls_of("xz") == []
    assert r.calls_of("uboot_do_upd.sh") == [[]]  # without -g


def test_noflashupdate_starts_at_C0_and_leaves_the_boot_partition(scn):
    ss.appliance(scn)
    ss.patch(scn, extra_files={"noflashupdate": ""})
    old_backup_marker(scn)
    r = ss.run(scn)
    assert r.rc == 0, r.stderr
    progress, _ = split_decompression(r.progress)
    assert progress == [("C", 0), ("C", 70), ("C", 100), ("R", 0), ("R", 0)]
    boot_is_old(r)
    assert ss.seq_logged(r, "==== Skip flash update ====")
    assert not ss.seq_logged(r, "Start flash update")
    assert r.exists("/volume1/KestUpgrade.tar")
    assert r.exists(f"{RECOVERY}/noflashupdate")
    assert not r.exists("/volume1/kestb@ckup")


def test_bare_program_name_uses_upd_te_of_the_volume(scn):
    ss.appliance(scn)
    scn.mkdir("/volume2")
    scn.setup("mount -t tmpfs -o size=65536k v2 /volume2")
    scn.set(COLLECT="/tmp /var/log /volume1 /volume2")
    scn.setup(f"mv {ss.PATCH} /volume2/upd@te")
    ss.patch(scn, extra_files={"noflashupdate": ""})
    r = ss.run(scn, "-v", "/volume2", argv0="updater")
    assert r.rc == 0, r.stderr
    assert r.exists("/volume2/KestUpgrade.tar")
    assert r.exists("/volume2/upd@te/VERSION")
    assert not r.exists("/volume1/KestUpgrade.tar")


@pytest.mark.parametrize("with_i", [False, True])
def test_small_update_installs_without_verification_or_staging(scn, with_i):
    ss.appliance(scn)
    p = ss.patch(scn)
    args = ["-r", "/volume1"] + (["-i"] if with_i else [])
    r = ss.run(scn, *args)
    assert r.rc == 0, r.stderr
    assert r.progress == BOOT_STAGE + [("C", 0), ("C", 100), ("R", 0), ("R", 0)]
    boot_is_new(r, p)
    # No checksum rebuild: the old file stays, no verification ran.
    assert ss.boot_after(r, "checksum.kest") != (p / "checksum.kest").read_bytes()
    assert not r.logged("fail to copy checksum file.")
    assert r.calls_of("cksum") == []
    assert not any(r.exists(f"/volume1/{n}") for n in ("KestUpgrade.tar", "KestUpgrade.tar.gz", "checksum.kest"))
    assert r.exists(RECOVERY) == with_i
    assert not ss.seq_logged(r, "fail to analyze")


def test_small_update_with_another_unique_is_refused_with_12(scn):
    ss.appliance(scn)
    ss.patch(scn, unique="kest_arm_kos")
    old_backup_marker(scn)
    r = ss.run(scn, "-r", "/volume1")
    assert_failure(r, 12, "A")
    assert r.progress == [("A", -12)]
    assert ss.seq_logged(r, "Org Unique = [kest_x86_64_kos], New Unique=[kest_arm_kos]")
    assert ss.seq_logged(r, "fail to analyze smallupdate Unique")
    assert r.exists("/volume1/kestb@ckup/zImage")


# --- refusals before the boot partition ------------------------------------

@pytest.mark.parametrize("case,code", [
    ("system_partition_small", 16),
    ("same_build", 10),
    ("other_platform", 12),
])
def test_capacity_check_refusal_touches_nothing(scn, case, code):
    ss.appliance(scn)
    if case == "system_partition_small":
        sv.system_disk(scn, 200000, 4000000)
        ss.patch(scn, extractsize=150000)
    elif case == "same_build":
        ss.patch(scn, build=ss.RUNNING_BUILD)
    else:
        ss.patch(scn, unique="kest_arm_kos")
    old_backup_marker(scn)
    r = ss.run(scn)
    assert_failure(r, code, "A")
    assert r.progress == [("A", -code)]
    assert r.read("/tmp/update.progress") == f"A:{-code}:      "
    assert ss.seq_logged(r, f"fail to analyze, error = {code}, ")
    boot_is_old(r)
    assert r.exists("/volume1/kestb@ckup/zImage"), "kestb@ckup is not removed"
    assert not r.exists(RECOVERY)


def test_missing_patch_directory_gives_3(scn):
    ss.appliance(scn)
    r = ss.run(scn, argv0="/volume1/nowhere/updater")
    assert_failure(r, 3, "A")
    assert r.progress == [("A", -3)]
    assert ss.seq_logged(r, "fail to chdir, errno = 2, No such file or directory")


def test_start_directory_that_cannot_be_opened_gives_1(scn):
    """Without a free descriptor the start directory cannot be opened; the
    run goes straight to the failure tail (whose files need descriptors
    too, so only the system log and the exit status show it)."""
    ss.appliance(scn)
    ss.patch(scn)
    r = ss.run(scn, argv0=ss.ARGV0, limit_fds=4)
    assert r.rc == 1
    assert ss.seq_logged(r, "fail to open current directory. errno=24, Too many open files")
    assert ss.seq_logged(r, failed(1))
    boot_is_old(r)


@pytest.mark.parametrize("prepare_exit,code", [(2, 56), (3, 58), (5, 57)])
def test_cluster_refusal(scn, prepare_exit, code):
    """A cluster member whose running build is below the compatible one runs
    the upgrade-prepare program (a recording stand-in)."""
    ss.appliance(scn)
    ss.patch(scn)
    scn.kv(f"{sc.CCC_DIR}/cccinfo.conf", {"runccc": "yes"})
    sc.ccc_programs(scn, package=prepare_exit)
    r = ss.run(scn)
    assert_failure(r, code, "A")
    assert r.progress == [("A", -code)]
    assert r.calls_of("kestcccupgradeprepare") == [[""]]  # no arguments
    assert ss.seq_logged(r, f"fail to analyze ccc, error = {code}")
    boot_is_old(r)


def test_cluster_member_prepared_goes_on_and_manutil_runs(scn):
    ss.appliance(scn)
    scn.kv(f"{sc.CCC_DIR}/cccinfo.conf", {"runccc": "yes"})
    sc.ccc_programs(scn, package=0)
    manutil = ("#!/bin/bash\n. /sim/standins/record.sh\nrecord_call \"$@\"\n"
               "echo \"$PWD\" > /run/sim-manutil.cwd\nexit 9\n")
    p = ss.patch(scn, extra_files={"noflashupdate": "", "updater_manutil": manutil})
    os.chmod(p / "updater_manutil", 0o755)
    r = ss.run(scn)
    assert r.rc == 0, r.stderr
    assert r.calls_of("kestcccupgradeprepare") == [[""]]  # no arguments
    # Its failure (status 9) is only logged.
    assert r.calls_of("updater_manutil") == [[ss.PATCH, "/volume1"]]
    assert ss.seq_logged(r, "updater_manutil exist, execute updater_manutil")
    assert ss.seq_logged(r, "Fail to execute updater_manutil")


# --- boot partition stage ---------------------------------------------------

def test_boot_partition_that_cannot_be_mounted_gives_21_with_A(scn):
    ss.appliance(scn)
    scn.image("kestboot2", 1024, "garbage")
    ss.patch(scn)
    old_backup_marker(scn)
    r = ss.run(scn)
    assert_failure(r, 21, "A")
    assert r.progress == [("A", -21)], "A 10 comes only after the tool archives"
    assert r.exists("/volume1/kestb@ckup/zImage")


def test_boot_loader_shell_that_cannot_be_started_gives_19(scn):
    ss.appliance(scn)
    ss.patch(scn, extra_files={"uboot_do_upd.sh": "exit 0\n"})
    # Only in the sandbox's private overlay over /usr.
    scn.setup("rm /usr/bin/sh")
    old_backup_marker(scn)
    r = ss.run(scn)
    assert_failure(r, 19, "P")
    assert r.progress == [("A", 10), ("P", 0), ("P", -19)]
    assert any(re.match(r"updater:\d+ KESTRedBootUpdCheckAndApply\(\d+\):Execute /bin/sh uboot_do_upd.sh Error$", t)
               for t in r.log_texts("updater"))
    assert ss.seq_logged(r, "fail to check if the uboot update is needed")
    boot_is_old(r)
    assert r.exists("/volume1/kestb@ckup/zImage")


def test_boot_loader_script_killed_by_a_signal_gives_19(scn):
    """The script's own exit status does not count; a script that dies by a
    signal did not do its work."""
    ss.appliance(scn)
    ss.patch(scn, extra_files={"uboot_do_upd.sh": "kill -9 $$\n"})
    old_backup_marker(scn)
    r = ss.run(scn)
    assert_failure(r, 19, "P")
    assert r.progress == [("A", 10), ("P", 0), ("P", -19)]
    assert any(re.match(r"updater:\d+ KESTRedBootUpdCheckAndApply\(\d+\):Execute /bin/sh uboot_do_upd.sh Error$", t)
               for t in r.log_texts("updater"))
    boot_is_old(r)


def test_missing_required_image_gives_19(scn):
    ss.appliance(scn)
    p = ss.patch(scn)
    (p / "rd.gz").unlink()
    ss.relist(p)
    old_backup_marker(scn)
    r = ss.run(scn)
    assert_failure(r, 19, "P")
    assert r.progress == [("A", 10), ("P", 0), ("P", 10), ("P", -19)]
    assert ss.seq_logged(r, "fail to initialize patch info")
    boot_is_old(r)
    assert r.exists("/volume1/kestb@ckup/zImage")


def test_backup_failure_gives_15(scn):
    ss.appliance(scn)
    ss.patch(scn)
    scn.write("/volume1/kestb@ckup", "a file where the directory goes")
    r = ss.run(scn)
    assert_failure(r, 15, "P")
    assert r.progress == [("A", 10), ("P", 0), ("P", 10), ("P", 30), ("P", -15)]
    assert ss.seq_logged(r, "failed to backup images")
    boot_is_old(r)


def test_install_failure_gives_16_and_restores_at_once(scn):
    ss.appliance(scn)
    p = ss.patch(scn)
    (p / "zImage").write_bytes(os.urandom(3 * 1024 * 1024))  # more than the boot partition holds
    ss.relist(p)
    r = ss.run(scn)
    assert_failure(r, 16, "P")
    assert r.progress == [("A", 10), ("P", 0), ("P", 10), ("P", 30), ("P", 40), ("P", -16)]
    assert ss.seq_logged(r, "failed to install images")
    boot_is_old(r)
    # 16 is no rollback decision: the backup stays.
    assert r.exists("/volume1/kestb@ckup/zImage")


def corrupt_line(patch, name):
    """The patch's checksum line of name gets a wrong CRC."""
    text = (patch / "checksum.kest").read_text().splitlines(keepends=True)
    out = []
    for line in text:
        f = line.split()
        if len(f) == 5 and f[2] == name:
            f[0] = str((int(f[0]) + 1) % (1 << 32))
            line = " ".join(f) + "\n"
        out.append(line)
    (patch / "checksum.kest").write_text("".join(out))


def test_five_failed_verifications_roll_back(scn):
    ss.appliance(scn)
    p = ss.patch(scn)
    corrupt_line(p, "zImage")
    r = ss.run(scn)
    assert_failure(r, 21, "P")
    assert r.progress == [("A", 10), ("P", 0), ("P", 10), ("P", 30), ("P", 40)] + [("P", 60)] * 5 + [("P", -21)]
    retries = [int(m.group(1)) for t in r.log_texts("updater")
               for m in [re.search(r"failed to verify images, retry (\d+)$", t)] if m]
    assert retries == [0, 1, 2, 3, 4]
    assert sum("file [zImage] is being copied" in t for t in r.log_texts("updater")) == 5
    boot_is_old(r)
    assert not r.exists("/volume1/kestb@ckup"), "removed after the rollback decision"
    assert not r.exists(RECOVERY)


def test_group_update_verification_failure_does_not_roll_back(scn):
    ss.appliance(scn)
    # Run by /bin/sh (not bash): records itself in plain sh.
    script = ("{ printf uboot_do_upd.sh; for a; do printf '\\037%s' \"$a\"; done; echo; } >> /sim/out/calls\n"
              "pwd > /run/sim-uboot.cwd\nexit 3\n")
    p = ss.patch(scn, extra_files={"uboot_do_upd.sh": script})
    corrupt_line(p, "zImage")
    old_backup_marker(scn)
    r = ss.run(scn, "-g")
    assert_failure(r, 21, "P")
    assert r.progress == [("A", 10), ("P", 0), ("P", 10), ("P", 30), ("P", 40), ("P", 60), ("P", -21)]
    assert sum("file [zImage] is being copied" in t for t in r.log_texts("updater")) == 1
    boot_is_new(r, p)
    assert not r.logged("Restoring [")
    # No backup in a group update, and no rollback decision: the old
    # directory is neither refreshed nor removed.
    assert r.read("/volume1/kestb@ckup/zImage", "rb") == ss.OLD_BOOT["zImage"]
    # The boot loader script ran with -g (its own status 3 does not count).
    assert r.calls_of("uboot_do_upd.sh") == [["-g"]]
    assert r.read("/run/sim-uboot.cwd") == ss.PATCH + "\n"
    assert not ss.seq_logged(r, "fail to check if the uboot update is needed")


def test_bios_failure_after_install_rolls_back(scn):
    """The factory partition step cannot fail on these models; the BIOS
    step after it takes the same road: a patch with bios.ROM but no flash
    tool."""
    ss.appliance(scn)
    p = ss.patch(scn, extra_files={"bios.ROM": b"\xff" * 64})
    r = ss.run(scn)
    assert_failure(r, 21, "P")
    assert r.progress[:-1] == BOOT_STAGE[:-1]
    assert ss.seq_logged(r, "fail to upgrade BIOS")
    boot_is_old(r)
    assert not r.exists("/volume1/kestb@ckup")
    assert not r.exists("/volume1/KestUpgrade.tar")
    assert p.exists()


# --- staging stage ----------------------------------------------------------

@pytest.mark.parametrize("flash", [False, True])
def test_staging_failure_gives_26(scn, flash):
    ss.appliance(scn)
    extra = {} if flash else {"noflashupdate": ""}
    p = ss.patch(scn, system_kb=256, packages=1, extra_files=extra)
    scn.write("/tmp/.xz-standin-signal", "9")
    old_backup_marker(scn)
    r = ss.run(scn)
    assert_failure(r, 26, "C")
    assert ss.seq_logged(r, "Fail to move/extract hda1 and packages!!")
    assert not r.exists("/volume1/KestUpgrade.tar")
    assert ("C", 70) not in r.progress
    if flash:
        boot_is_old(r)  # rolled back
        assert r.logged("Restoring [zImage]")
    else:
        assert r.progress[0] == ("C", 0)
        boot_is_old(r)  # never touched
        assert not r.logged("Restoring [")
    assert not r.exists("/volume1/kestb@ckup"), "26 reaches the rollback decision"
    assert p.exists()


def test_restart_after_a_kill_between_move_and_checksum_line_writes_the_line(tmp_path):
    """The updater killed right after hda1.tgz was moved to the volume and
    before the archive's checksum line: the restart finds no hda1.tgz, knows
    the staged archive for this patch's by the source record written before
    the move, and reports success only with the line in place."""
    scn = simlib.Scenario(tmp_path)
    crash.build(scn, "moved")
    _, calls, _, _ = crash.run(scn)
    moved = next(i for i, c in enumerate(calls)
                 if c.call in crash.RENAMES and c.path.endswith("/hda1.tgz") and c.path2 == "/volume1/KestUpgrade.tar.gz")
    scn = simlib.Scenario(tmp_path)
    crash.build(scn, "moved")
    res, _, _, r = crash.run(scn, calls[moved + 1].key)
    assert res["killed"]
    assert res["after_kill"]["files"]["patch/hda1.tgz"] == "-"
    assert res["after_kill"]["files"]["staged/checksum.kest"] != "V"
    assert res["rc2"] == 0
    assert res["end"]["files"]["staged/KestUpgrade.tar.gz"] == "N"
    assert res["end"]["files"]["staged/checksum.kest"] == "V"
    assert r.logged("/volume1/KestUpgrade.tar.gz was staged from this patch by an interrupted run: "
                    "writing its checksum line")


def thirty_three_files():
    return {f"extra{i:02d}.bin": f"{i}\n" for i in range(29)}  # + zImage rd.gz grub_cksum.kest VERSION


@pytest.mark.parametrize("dual_head,flash", [(False, False), (True, False), (True, True)])
def test_thirty_three_files_fail_the_system_migration_backup(scn, dual_head, flash):
    ss.appliance(scn, dual_head=dual_head)
    extra = thirty_three_files()
    if not flash:
        extra = dict(extra, noflashupdate="")
        del extra["extra28.bin"]  # noflashupdate is the 33rd
    p = ss.patch(scn, extra_files=extra)
    listed = [n for n in os.listdir(p) if (p / n).is_file() and n not in
              ("hda1.tgz", "indexdb.txz", "kesthdpack_img.txz", "checksum.kest", "Quorvane.sig", "RedBoot.msys")]
    assert len(listed) == 33
    r = ss.run(scn)
    assert ss.seq_logged(r, "fail to get system patch file names")
    assert r.logged("not enough space for rgszPathInfo[][]")
    assert not r.exists(RECOVERY)
    if dual_head:
        assert_failure(r, 61, "C")
        assert ss.seq_logged(r, "Failed to backup image")
        assert not r.exists("/volume1/KestUpgrade.tar")
        boot_is_old(r)
        assert not r.exists("/volume1/kestb@ckup")
    else:
        assert r.rc == 0, r.stderr
        assert r.exists("/volume1/KestUpgrade.tar")


def wrap_cp(scn, nth, directory="/tmpRoot/.kest/patch.new"):
    scn.setup("mkdir -p /usr/local/libexec/sim && cp /usr/bin/cp /usr/local/libexec/sim/cp && "
              "/usr/local/libexec/sim/cp --remove-destination /sim/standins/cp /usr/bin/cp")
    scn.write("/run/sim/standin/cp.fail", f"{nth} {directory}\n")


OLD_RECOVERY = {".kest/patch/zImage": b"recovery kernel of 7400\n", ".kest/patch/checksum.kest": b"old lines\n"}


@pytest.mark.parametrize("nth", [1, 3])
def test_copy_failure_fails_the_backup_whichever_file(scn, nth):
    """A failed copy leaves no recovery patch: no part of the new one, and
    not the old one, which belongs to the system this update replaces."""
    ss.appliance(scn)
    scn.image("sda1", 8192, files=OLD_RECOVERY)
    p = ss.patch(scn, extra_files={"noflashupdate": "", "-n": "dash named\n"})
    wrap_cp(scn, nth)
    r = ss.run(scn)
    assert r.rc == 0, r.stderr  # not fatal on a single-head appliance
    copies = [c for c in r.calls_of("cp") if c[-1] == "/tmpRoot/.kest/patch.new"]
    assert len(copies) == nth
    for c in copies:
        assert c[:2] == ["-f", "--"] and c[2].startswith(ss.PATCH + "/")
    failed_name = os.path.basename(copies[-1][2])
    assert ss.seq_logged(r, f"fail to backup image files. file({failed_name}), to path(/tmpRoot/.kest/patch)")
    assert ss.seq_logged(r, "fail to back up image to /tmpRoot/.kest/patch")
    assert not ss.seq_logged(r, "successfully backup image")
    assert not r.exists(RECOVERY)
    assert not r.exists(RECOVERY + ".new")
    assert r.exists("/volume1/KestUpgrade.tar")
    assert p.exists()


def test_recovery_patch_replaces_the_old_one_whole(scn):
    ss.appliance(scn)
    scn.image("sda1", 8192, files=OLD_RECOVERY)
    ss.patch(scn, extra_files={"noflashupdate": ""})
    r = ss.run(scn)
    assert r.rc == 0, r.stderr
    ss.verify_dir(r.file(RECOVERY), ["VERSION", "grub_cksum.kest", "noflashupdate", "rd.gz", "zImage"])
    assert not r.exists(RECOVERY + ".new")
    st = os.stat(r.file(f"{RECOVERY}/checksum.kest"))
    assert (st.st_mode & 0o7777, st.st_uid) == (0o644, 0)


def test_dash_named_patch_file_is_backed_up_as_a_file(scn):
    ss.appliance(scn)
    ss.patch(scn, extra_files={"noflashupdate": "", "-rf": "not an option\n"})
    r = ss.run(scn)
    assert r.rc == 0, r.stderr
    assert r.read(f"{RECOVERY}/-rf") == "not an option\n"
    ss.verify_dir(r.file(RECOVERY))
    assert "-rf" in ss.parse_checksums(r.read(f"{RECOVERY}/checksum.kest"))[0]


def test_planted_recovery_checksum_link_is_not_followed(scn):
    ss.appliance(scn)
    ss.patch(scn, extra_files={"noflashupdate": ""})
    scn.write("/etc/precious", "keep me\n")
    scn.setup("ln -s /etc/precious /tmp/checksum.kest.recover")
    r = ss.run(scn)
    assert r.rc == 0, r.stderr
    assert r.read("/etc/precious") == "keep me\n"
    ss.verify_dir(r.file(RECOVERY))


# --- failure tail -----------------------------------------------------------

SERVICE_BASE = '{"auto_start":"yes","init_job_map":{"upstart":["job"]},"is_package":"%s"}'


@pytest.mark.parametrize("build,reset", [(7135, True), (7136, False)])
def test_failure_tail_resets_custom_lists_of_packages_on_7135(scn, build, reset):
    ss.appliance(scn, build=build)
    ss.patch(scn)  # 7500 needs an intermediate update from these builds: 20
    for name, pkg in (("PkgA", "yes"), ("PkgB", "yes"), ("sysd", "no")):
        scn.write(f"/usr/kest/etc/kestservice.d/{name}.cfg", SERVICE_BASE % pkg)
        scn.write(f"/run/kestservice/service/{name}.cfg", '{"custom":["kos-upgrade","keep"]}')
    scn.write("/run/kestservice/service/PkgB.cfg", '{"custom":["other"]}')
    r = ss.run(scn)
    assert_failure(r, 20, "A")
    custom = {n: json.loads(r.read(f"/run/kestservice/service/{n}.cfg")).get("custom")
              for n in ("PkgA", "PkgB", "sysd")}
    if reset:
        assert ss.seq_logged(r, "Start reset reason for v.7135 ")
        assert custom == {"PkgA": ["keep"], "PkgB": ["other"], "sysd": ["kos-upgrade", "keep"]}
    else:
        assert ss.seq_logged(r, f"No need to reset reason for v.{build} ")
        assert custom == {"PkgA": ["kos-upgrade", "keep"], "PkgB": ["other"], "sysd": ["kos-upgrade", "keep"]}


def test_failure_tail_without_build_number_logs_and_goes_on(scn):
    ss.appliance(scn)
    ss.patch(scn, unique="kest_arm_kos")
    scn.setup("sed -i '/buildnumber/d' /etc.defaults/VERSION")
    r = ss.run(scn)
    assert r.rc in (6, 16)
    assert ss.seq_logged(r, "Failed to get build number [0x")
    assert ss.seq_logged(r, "No need to reset reason for v. ")
    assert ss.update_log(r)[-1] == failed(r.rc)


def test_patch_file_name_of_64_characters_fails_the_listing_not_the_update(scn):
    ss.appliance(scn)
    long_name = "n" * 64
    ss.patch(scn, extra_files={"noflashupdate": "", long_name: "long\n"})
    r = ss.run(scn)
    assert r.rc == 0, r.stderr
    assert any(t.startswith("system_patch_file_get:") and long_name in t for t in r.log_texts())
    assert ss.seq_logged(r, "fail to get system patch file names")
    assert not r.exists(RECOVERY)
    assert r.exists("/volume1/KestUpgrade.tar")


# --- untraced runs (the sanitizer build checks leaks only without ptrace) ---

@pytest.mark.parametrize("case,code", [("success", 0), ("refused", 16), ("bios_rollback", 21)])
def test_untraced_runs_end_cleanly(scn, case, code):
    ss.appliance(scn)
    extra = {"bios.ROM": b"\xff" * 64} if case == "bios_rollback" else {}
    if case == "refused":
        sv.system_disk(scn, 200000, 4000000)
    ss.patch(scn, extractsize=150000 if case == "refused" else None, extra_files=extra)
    r = ss.run(scn, trace=False)  # sv.clean: no sanitizer report, leaks included
    assert r.rc == code, r.stderr
    if code:
        assert ss.update_log(r)[-1] == failed(code)
        assert r.read("/tmp/update.progress").startswith(f"{'A' if code == 16 else 'P'}:{-code}:")
        boot_is_old(r)
    else:
        assert ss.update_log(r)[-1] == SUCCESS
        ss.verify_dir(r.file("/tmp/kestboot2.after"), BOOT_NAMES)
        ss.verify_dir(r.file(RECOVERY))
