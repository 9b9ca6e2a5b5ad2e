"""What a killed update leaves on the boot partition, and what the next run
makes of it: the states a kill can leave (an image cut, the new set whole, a
temporary copy, the boot partition still mounted) are laid out before the
run, with the install marker and the backup as the killed run left them.

Each run starts from the same patch directory, as the update service does
after a crash."""
import hashlib
import os
import re

import pytest

import sim_cluster as sc
import sim_sequence as ss
import sim_volumes as sv

BOOT_NAMES = ["grub_cksum.kest", "rd.gz", "zImage"]
MARKER = "/volume1/kestb@ckup.install"
BACKUP = "/volume1/kestb@ckup"


OLD_SET = ss.with_checksum(ss.OLD_BOOT)


def new_set(patch):
    return ss.with_checksum({n: (patch / n).read_bytes() for n in BOOT_NAMES})


def boot_partition(scn, files, size_kb=2048):
    sv.boot_partition(scn, "kestboot2", files, size_kb=size_kb)


def backup(scn, files):
    for n, data in files.items():
        scn.write(f"{BACKUP}/{n}", data)
    os.chmod(scn.root / BACKUP.lstrip("/"), 0o700)


def prints(files):
    return [f"file={n} {len(d)} {hashlib.blake2b(d, digest_size=32).hexdigest()}" for n, d in files.items()]


def marker(scn, kind, files):
    """The install marker as the killed run wrote it: the prints of the
    backup's files, or for a group update of the patch's."""
    scn.write(MARKER, "\n".join(["format=2", f"kind={kind}", f"patch={ss.PATCH}", *prints(files), "end=1"]) + "\n")


def patch_files(patch):
    """The patch's files that an install uses, by their names in it."""
    names = ["zImage", "rd.gz", "vender", "grub_cksum.kest", "hda1.tgz", "updater", "VERSION", "checksum.kest"]
    return {n: (patch / n).read_bytes() for n in names if (patch / n).exists()}


def boot_set(r):
    d = r.file("/tmp/kestboot2.after")
    return {n: (d / n).read_bytes() for n in BOOT_NAMES}


def repair_lines(r):
    return [t for t in r.log_texts("updater")
            if re.search(r"interrupted boot image install|nothing to repair|restored the whole boot set|"
                         r"completed the new boot set|install marker", t)]


def cut(data):
    return data[: len(data) // 2]


# --- the next run repairs first -------------------------------------------

# case: (boot partition as the kill left it, backup, marker, expected set, log)
REPAIRS = [
    ("image_cut", "torn", "old", "backup", "old", "restored the whole boot set from /volume1/kestb@ckup"),
    ("image_missing", "missing", "old", "backup", "old", "restored the whole boot set from /volume1/kestb@ckup"),
    # Killed after the new set was in place, before the run ended: the new
    # kernel must not start over the old system.
    ("new_set_whole", "new", "old", "backup", "old", "restored the whole boot set from /volume1/kestb@ckup"),
    ("temporary_copy_left", "old+temp", "old", "backup", "old",
     "the boot partition holds the backed-up boot set: nothing to repair"),
    ("group_update_cut", "torn", None, "group", "new", "completed the new boot set from /volume1/upd@te"),
    ("group_patch_changed", "torn", None, "group-other", "torn",
     "the patch in /volume1/upd@te changed since the interrupted install (zImage)"),
]


@pytest.mark.parametrize("case,state,backup_files,kind,want,logged", REPAIRS, ids=[c[0] for c in REPAIRS])
def test_next_run_repairs_the_boot_partition_before_anything_else(scn, case, state, backup_files, kind, want,
                                                                   logged):
    """The run is refused by the cluster check right after the repair (56):
    whatever the boot partition holds at the end is the repair's work. A
    repair that cannot be done stops the run (21) with nothing changed."""
    ss.appliance(scn)
    p = ss.patch(scn)
    scn.kv(f"{sc.CCC_DIR}/cccinfo.conf", {"runccc": "yes"})
    sc.ccc_programs(scn, package=2)
    torn = dict(OLD_SET, zImage=cut(OLD_SET["zImage"]), **{"rd.gz": (p / "rd.gz").read_bytes()})
    boot = {"torn": torn, "new": new_set(p), "old+temp": dict(OLD_SET, **{".zImage.kestnew": b"half a kern"}),
            "missing": {n: d for n, d in torn.items() if n != "zImage"}}[state]
    boot_partition(scn, boot)
    if backup_files:
        backup(scn, OLD_SET)
    if kind == "backup":
        marker(scn, "backup", OLD_SET)
    else:
        files = patch_files(p)
        if kind == "group-other":
            files["zImage"] = b"the kernel of another patch"
        marker(scn, "patch", files)
    args = ["-g"] if kind.startswith("group") else []
    r = ss.run(scn, *args)
    lines = repair_lines(r)
    assert any(logged in t for t in lines), lines
    expect = {"old": ss.OLD_BOOT, "new": {n: (p / n).read_bytes() for n in BOOT_NAMES},
              "torn": {n: torn[n] for n in BOOT_NAMES}}[want]
    assert boot_set(r) == expect
    if want != "torn":
        assert r.rc == 56, r.stderr
        assert lines[0].endswith("found /volume1/kestb@ckup.install of an interrupted boot image install: "
                                 "repairing the boot partition first")
        ss.verify_dir(r.file("/tmp/kestboot2.after"))
        assert not r.exists(MARKER)
        # The repair comes first: before the checks that refused the run.
        texts = r.log_texts("updater")
        assert texts.index(lines[-1]) < min(i for i, t in enumerate(texts) if "fail to analyze ccc" in t)
    else:
        assert r.rc == 21, r.stderr
        assert r.exists(MARKER), "kept for an administrator"
        assert not r.logged("fail to analyze ccc")
    assert not any(n.endswith(".kestnew") for n in os.listdir(r.file("/tmp/kestboot2.after")))


def test_marker_of_another_user_is_not_trusted(scn):
    ss.appliance(scn)
    p = ss.patch(scn)
    scn.kv(f"{sc.CCC_DIR}/cccinfo.conf", {"runccc": "yes"})
    sc.ccc_programs(scn, package=2)
    marker(scn, "patch", patch_files(p))
    scn.setup(f"chown 1000:1000 {MARKER}")
    r = ss.run(scn, "-g")
    assert r.rc == 56
    assert repair_lines(r) == []
    assert boot_set(r) == ss.OLD_BOOT


# --- rollback ---------------------------------------------------------------

def test_relative_volume_path_rollback_restores_the_old_images(scn):
    """-v volume1 started from "/": the backup, the restore and the rollback
    all work on /volume1/kestb@ckup."""
    ss.appliance(scn)
    ss.patch(scn, extra_files={"bios.ROM": b"\xff" * 64})
    r = ss.run(scn, "-v", "volume1", cwd="/")
    assert r.rc == 21, r.stderr
    assert ss.seq_logged(r, "fail to upgrade BIOS")
    assert boot_set(r) == ss.OLD_BOOT
    ss.verify_dir(r.file("/tmp/kestboot2.after"), BOOT_NAMES)
    for name in BOOT_NAMES:
        assert ss.seq_logged(r, f"Copying file [/volume1/kestb@ckup/{name}] as [/tmp/bootmnt/{name}], result[0]")
    assert not r.logged("Removing file [/tmp/bootmnt/zImage]")
    assert not r.exists("/volume1/volume1")
    assert not r.exists(BACKUP)


# --- images replaced whole ------------------------------------------------

def test_stale_mount_of_a_killed_run_is_unmounted_and_the_update_goes_on(scn):
    ss.appliance(scn)
    p = ss.patch(scn)
    scn.setup("mkdir -p /tmp/bootmnt && mount /dev/kestboot2 /tmp/bootmnt")
    r = ss.run(scn)
    assert r.rc == 0, r.stderr
    assert r.logged("unmounted a boot partition left mounted at /tmp/bootmnt by a holder that died")
    assert boot_set(r) == {n: (p / n).read_bytes() for n in BOOT_NAMES}
    ss.verify_dir(r.file("/tmp/kestboot2.after"), BOOT_NAMES)


def test_image_without_room_for_a_temporary_copy_is_replaced_in_place(scn):
    """Old and new kernel do not fit side by side on the boot partition:
    the kernel is overwritten in place (logged), the backup and the marker
    cover it, and the update succeeds."""
    ss.appliance(scn)
    p = ss.patch(scn)
    big = 1100 * 1024
    (p / "zImage").write_bytes(os.urandom(big))
    ss.relist(p)
    boot_partition(scn, ss.with_checksum(dict(ss.OLD_BOOT, zImage=os.urandom(big))))
    r = ss.run(scn)
    assert r.rc == 0, r.stderr
    assert ss.seq_logged(r, "no room for a temporary copy of zImage on the boot partition: replaced in place")
    assert not ss.seq_logged(r, "no room for a temporary copy of rd.gz")
    assert boot_set(r) == {n: (p / n).read_bytes() for n in BOOT_NAMES}
    ss.verify_dir(r.file("/tmp/kestboot2.after"), BOOT_NAMES)
    assert not r.exists(MARKER)


# name: (appliance facts, patch image that cannot fit, its size)
NO_FIT = [
    ("kernel_bigger_than_the_partition", {}, "zImage", 2600 * 1024),
    ("emmc_system_archive_bigger_than_the_partition", {"support_emmc_boot": "yes"}, "hda1.tgz", 2600 * 1024),
]


@pytest.mark.parametrize("case,facts,name,size", NO_FIT, ids=[c[0] for c in NO_FIT])
def test_patch_that_cannot_fit_leaves_the_boot_partition_untouched(scn, case, facts, name, size):
    """The fit is checked before the first image changes: the run fails with
    the capacity status, the old set is as it was and verifies, and no
    marker or backup is left for a repair."""
    ss.appliance(scn, **facts)
    p = ss.patch(scn)
    (p / name).write_bytes(os.urandom(size))
    ss.relist(p)
    r = ss.run(scn)
    assert r.rc == 16, r.stderr
    assert ss.seq_logged(r, "the patch's images do not fit on the boot partition")
    assert not ss.seq_logged(r, "is being copied to")
    boot = r.file("/tmp/kestboot2.after")
    assert {n: (boot / n).read_bytes() for n in BOOT_NAMES} == ss.OLD_BOOT
    assert not (boot / "hda1.tgz").exists()
    ss.verify_dir(boot, BOOT_NAMES)
    assert not r.exists(MARKER)
