"""Recovery of the boot partition in runs with no crash and no attacker:
the backup is always the current boot set, the install marker is strict and
goes at every end a run reaches by itself, a repair acts only on a marker
that matches its backup (or its patch) and otherwise changes nothing, and a
refused run with no marker never mounts the boot partition for writing.

Each case starts from the state a real run leaves: several runs of the
updater go one after the other in one appliance where the case needs it."""
import hashlib
import os
import re
import shlex
import subprocess

import pytest

import simlib
import sim_cluster as sc
import sim_sequence as ss
import sim_staging as sst
import sim_volumes as sv

BOOT_NAMES = ["grub_cksum.kest", "rd.gz", "zImage"]
MARKER = "/volume1/kestb@ckup.install"
BACKUP = "/volume1/kestb@ckup"
OTHER = "/volume1/pb"
ADMIN = ("An administrator can check the boot partition against /volume1/kestb@ckup, put a boot set that "
         "verifies in place and then remove /volume1/kestb@ckup.install")


OLD_SET = ss.with_checksum(ss.OLD_BOOT)


def prints(files):
    return [f"file={n} {len(d)} {hashlib.blake2b(d, digest_size=32).hexdigest()}" for n, d in files.items()]


def marker_text(kind, files, absent=(), patch=ss.PATCH):
    return "\n".join(["format=2", f"kind={kind}", f"patch={patch}", *prints(files),
                      *[f"absent={a}" for a in absent], "end=1"]) + "\n"


def backup(scn, files, mode=0o700):
    for n, data in files.items():
        scn.write(f"{BACKUP}/{n}", data)
    os.chmod(scn.root / BACKUP.lstrip("/"), mode)


def rw_mounts(scn, name="kestboot2"):
    """How often the boot partition was mounted for writing (ext2 counts
    read-write mounts only)."""
    out = subprocess.run(["dumpe2fs", "-h", str(scn.dir / "dev" / f"{name}.img")], capture_output=True,
                         text=True).stdout
    return int(re.search(r"^Mount count:\s+(\d+)", out, re.M).group(1))


def boot_set(r, where="/tmp/kestboot2.after", names=BOOT_NAMES):
    d = r.file(where)
    return {n: (d / n).read_bytes() for n in names}


def appliance_set(scn):
    """The boot set the appliance was laid out with."""
    return {f.name: f.read_bytes() for f in (scn.dir / "kestboot2.src").iterdir()}


def chain(scn, *runs, between="", timeout=400):
    """Runs the updater several times in one appliance: each run is
    (program path it is started as, arguments). After run i the boot
    partition is copied to /tmp/kestboot2.run<i> and the exit status
    written to /tmp/rc<i>; between runs the shell line between runs."""
    updater = shlex.quote(simlib.binary("updater/updater"))
    lines = []
    for i, (argv0, args) in enumerate(runs, 1):
        if i > 1 and between:
            lines.append(between)
        lines.append(f"(exec -a {shlex.quote(argv0)} {updater} {' '.join(map(shlex.quote, args))}); "
                     f"echo $? > /tmp/rc{i}")
        lines.append(f"mkdir -p /run/v && mount -o ro /dev/kestboot2 /run/v && cp -a /run/v /tmp/kestboot2.run{i}; "
                     "umount /run/v")
    r = sv.clean(scn.run("/bin/bash", "-c", "\n".join(lines), timeout=timeout))
    r.rcs = [int(r.read(f"/tmp/rc{i}")) for i in range(1, len(runs) + 1)]
    return r


def other_patch(scn, **opts):
    """A second patch, of other images, at /volume1/pb."""
    opts.setdefault("build", ss.PATCH_BUILD)
    opts.setdefault("unique", ss.UNIQUE)
    opts.setdefault("seed", 2)
    return sst.patch(scn, OTHER, **opts)


def repair_texts(r):
    return [t for t in r.log_texts("updater") if re.search(
        r"interrupted boot image install|nothing to repair|restored the whole boot set|completed the new boot set|"
        r"install marker", t)]


# --- the backup is the current set ------------------------------------------

def test_failed_install_after_a_small_update_puts_back_the_images_it_replaced(scn):
    """A small update leaves a boot set that does not verify (it never
    rebuilds the checksum file), and an earlier failed install left a backup
    of the older set that verifies. The next update backs up the current set
    as it is; its BIOS step fails, and the rollback puts back the small
    update's images, not the older ones."""
    ss.appliance(scn)
    small = ss.patch(scn)
    other_patch(scn, extra_files={"bios.ROM": b"\xff" * 64})
    for n, data in OLD_SET.items():
        (scn.dir / "leftover" / n).parent.mkdir(exist_ok=True)
        (scn.dir / "leftover" / n).write_bytes(data)
    r = chain(scn, (ss.ARGV0, ["-r", "/volume1"]), (f"{OTHER}/updater", []),
              between=f"cp -r /sim/scenario/leftover {BACKUP} && chmod 700 {BACKUP}")
    assert r.rcs == [0, 21], r.stderr
    after_small = boot_set(r, "/tmp/kestboot2.run1", BOOT_NAMES + ["checksum.kest"])
    assert {n: after_small[n] for n in BOOT_NAMES} == {n: (small / n).read_bytes() for n in BOOT_NAMES}
    assert after_small["checksum.kest"] == appliance_set(scn)["checksum.kest"]
    assert ss.seq_logged(r, "fail to upgrade BIOS")
    assert boot_set(r, names=BOOT_NAMES + ["checksum.kest"]) == after_small
    assert not r.exists(MARKER)
    assert not r.exists(BACKUP)


# --- a marker that cannot be trusted changes nothing --------------------------

def torn_boot(scn, patch):
    torn = dict(OLD_SET, zImage=OLD_SET["zImage"][:1000], **{"rd.gz": (patch / "rd.gz").read_bytes()})
    sv.boot_partition(scn, "kestboot2", torn, size_kb=2048)
    return torn


def old_backup_marker(**kw):
    return marker_text("backup", OLD_SET, **kw)


# case: (marker text, backup files or None, backup mode, what the log says was found)
REFUSALS = [
    ("corrupt", "format=2\nkind=backup\npatch=/volume1/upd@te\nfile=zImage 12 nothex\nend=1\n", OLD_SET, 0o700,
     "found corrupt (line 4 is not understood)"),
    ("cut_short", old_backup_marker()[:-6], OLD_SET, 0o700, "found corrupt (it is not complete)"),
    ("old_format", "patch=/volume1/upd@te\nsums=0123456789abcdef\nbackup=1\n", OLD_SET, 0o700,
     "found of an unknown format (it has no format version)"),
    ("unknown_version", old_backup_marker().replace("format=2", "format=3"), OLD_SET, 0o700,
     "found of an unknown format (its format version (3) is unknown)"),
    ("backup_differs", old_backup_marker(), dict(OLD_SET, zImage=b"another kernel"), 0o700,
     "the backup /volume1/kestb@ckup does not match it (zImage)"),
    ("backup_missing", old_backup_marker(), None, 0o700,
     "the backup /volume1/kestb@ckup is missing or not root's own folder"),
    ("backup_open_to_all", old_backup_marker(), OLD_SET, 0o755,
     "the backup /volume1/kestb@ckup is missing or not root's own folder"),
    ("backup_of_a_user", old_backup_marker(), OLD_SET, 0o700,
     "the backup /volume1/kestb@ckup is missing or not root's own folder"),
    ("other_patch", marker_text("patch", {"zImage": b"x"}, patch="/volume1/elsewhere"), None, 0o700,
     "the interrupted install was of the patch in /volume1/elsewhere"),
]


@pytest.mark.parametrize("case,text,backup_files,mode,found", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_marker_that_cannot_be_trusted_stops_the_run_with_the_boot_partition_untouched(
        scn, case, text, backup_files, mode, found):
    ss.appliance(scn)
    p = ss.patch(scn)
    torn = torn_boot(scn, p)
    if backup_files is not None:
        backup(scn, backup_files, mode)
    if case == "backup_of_a_user":
        scn.setup(f"chown -R 1000:1000 {BACKUP}")
    scn.write(MARKER, text)
    # Another user's message file: its keys stay beside the verdict.
    scn.write("/tmp/update.message", 'lang="ger"\n')
    scn.setup("chown 1000:1000 /tmp/update.message")
    r = ss.run(scn)
    assert r.rc == 21, r.stderr
    assert r.progress == [("A", -21)]
    assert rw_mounts(scn) == 0, "the boot partition was mounted for writing"
    assert boot_set(r, names=list(torn)) == torn
    assert r.read(MARKER) == text
    said = f"install marker {MARKER}: {found}; the boot partition was not changed and the update stops"
    assert ss.seq_logged(r, said)
    assert said in ss.update_log(r) and ADMIN in ss.update_log(r)
    assert not r.logged("restored the whole boot set")
    assert not ss.seq_logged(r, "fail to analyze")
    st = os.lstat(r.file("/tmp/update.message"))
    assert (st.st_uid, st.st_mode & 0o777) == (0, 0o644)
    assert r.read("/tmp/update.message") == f'lang="ger"\nextramsg="{ADMIN}"\n'
    if backup_files is not None:
        assert {n: r.read(f"{BACKUP}/{n}", "rb") for n in backup_files} == backup_files


def test_repair_puts_back_exactly_the_marked_files_of_a_backup_without_checksum_file(scn):
    """A backup of three images with a stray file and no checksum file: the
    repair restores the three images the marker records, nothing else, and
    says so only once they compare equal on the boot partition."""
    ss.appliance(scn)
    p = ss.patch(scn)
    torn_boot(scn, p)
    images = {n: OLD_SET[n] for n in BOOT_NAMES}
    backup(scn, dict(images, **{"stray.bin": b"not part of any set"}))
    scn.write(MARKER, marker_text("backup", images))
    scn.kv(f"{sc.CCC_DIR}/cccinfo.conf", {"runccc": "yes"})
    sc.ccc_programs(scn, package=2)
    r = ss.run(scn)
    assert r.rc == 56, r.stderr  # the cluster check refuses right after the repair
    assert boot_set(r) == images
    assert not r.exists("/tmp/kestboot2.after/stray.bin")
    assert not r.exists(MARKER)
    assert "restored the whole boot set from /volume1/kestb@ckup" in ss.update_log(r)
    texts = r.log_texts("updater")
    assert texts.index(repair_texts(r)[-1]) < min(i for i, t in enumerate(texts) if "fail to analyze ccc" in t)


# --- refused runs -------------------------------------------------------------

@pytest.mark.parametrize("with_marker", [False, True])
def test_refused_update_mounts_the_boot_partition_only_to_repair_it(scn, with_marker):
    """The patch is older than the running system (10). Without a marker the
    boot partition is never mounted for writing; with the marker of a killed
    install the repair comes first and the refusal after it."""
    ss.appliance(scn)
    p = ss.patch(scn, build=ss.RUNNING_BUILD - 100)
    if with_marker:
        torn_boot(scn, p)
        backup(scn, OLD_SET)
        scn.write(MARKER, old_backup_marker())
    r = ss.run(scn)
    assert r.rc == 10, r.stderr
    assert boot_set(r, names=list(OLD_SET)) == (OLD_SET if with_marker else appliance_set(scn))
    ss.verify_dir(r.file("/tmp/kestboot2.after"), BOOT_NAMES)
    assert not r.exists(MARKER)
    if with_marker:
        assert rw_mounts(scn) >= 1
        assert "restored the whole boot set from /volume1/kestb@ckup" in ss.update_log(r)
    else:
        assert rw_mounts(scn) == 0
        assert repair_texts(r) == []


def test_group_update_failure_leaves_no_marker_for_the_next_run(scn):
    """A group update whose new set never verifies ends by itself (21, no
    rollback): its marker goes with it, and the next, ordinary update runs
    its own checks (here refused, 10) without touching the boot partition."""
    ss.appliance(scn)
    p = ss.patch(scn)
    text = (p / "checksum.kest").read_text().splitlines(keepends=True)
    f = [l.split() for l in text]
    (p / "checksum.kest").write_text("".join(
        " ".join([str((int(x[0]) + 1) % (1 << 32))] + x[1:]) + "\n" if len(x) == 5 and x[2] == "zImage" else l
        for x, l in zip(f, text)))
    other_patch(scn, build=ss.RUNNING_BUILD - 100)
    r = chain(scn, (ss.ARGV0, ["-g"]), (f"{OTHER}/updater", []))
    assert r.rcs == [21, 10], r.stderr
    assert ss.seq_logged(r, "failed to verify images, retry 0")
    assert not r.exists(MARKER)
    assert repair_texts(r) == []
    assert boot_set(r, names=BOOT_NAMES) == boot_set(r, "/tmp/kestboot2.run1")


# --- the recovery copy ------------------------------------------------------------

def test_failed_system_migration_backup_leaves_no_recovery_copy_for_a(scn):
    """The recovery copy of the previous system goes when this update's copy
    fails: the recovery check then answers 255, not 0 for an older system."""
    ss.appliance(scn)
    old = sst.mkpatch.build_patch(scn.dir / "oldrec", build=ss.RUNNING_BUILD, unique=ss.UNIQUE, system_kb=8,
                                  hda1=False)
    scn.image("sda1", 8192, files={f".kest/patch/{f.name}": f.read_bytes() for f in old.iterdir() if f.is_file()})
    ss.patch(scn, extra_files={"noflashupdate": ""})
    scn.setup("mkdir -p /usr/local/libexec/sim && cp /usr/bin/cp /usr/local/libexec/sim/cp && "
              "/usr/local/libexec/sim/cp --remove-destination /sim/standins/cp /usr/bin/cp")
    scn.write("/run/sim/standin/cp.fail", "2 /tmpRoot/.kest/patch.new\n")
    scn.setup("mkdir -p /tmpRoot")
    updater = shlex.quote(simlib.binary("updater/updater"))
    check = (f"(exec -a {shlex.quote(ss.ARGV0)} {updater}); echo $? > /tmp/rc1; "
             f"mount /dev/sda1 /tmpRoot && {updater} -a /tmpRoot; echo $? > /tmp/rc2; umount /tmpRoot")
    r = sv.clean(scn.run("/bin/bash", "-c", check, timeout=400))
    assert (int(r.read("/tmp/rc1")), int(r.read("/tmp/rc2"))) == (0, 255), r.stderr
    assert ss.seq_logged(r, "fail to back up image to /tmpRoot/.kest/patch")
    assert not r.exists("/tmp/sda1.after/.kest/patch")


# --- the marker of a group update on an eMMC-boot appliance -----------------

PERSISTENT_MARKER = "/var/lib/kestupdate/kestb@ckup.install"


@pytest.mark.parametrize("case", ["killed_install_is_completed", "user_folder_in_tmp"])
def test_emmc_group_update_keeps_its_marker_where_a_reboot_and_users_cannot_reach(scn, case):
    """A group update of an eMMC-boot appliance works on /tmp, which neither
    survives a reboot nor belongs to root alone: its marker lives in
    /var/lib/kestupdate. A killed install's marker there is found and the
    new set completed; a user's folder at the /tmp name changes nothing."""
    ss.appliance(scn, support_emmc_boot="yes")
    scn.set(COLLECT="/tmp /var/log /var/lib /etc /etc.defaults /run /volume1")
    p = ss.patch(scn)
    if case == "killed_install_is_completed":
        torn_boot(scn, p)
        files = {n: (p / n).read_bytes() for n in
                 ["zImage", "rd.gz", "vender", "grub_cksum.kest", "hda1.tgz", "updater", "VERSION", "checksum.kest"]
                 if (p / n).exists()}
        scn.write(PERSISTENT_MARKER, marker_text("patch", files))
        os.chmod(scn.root / "var/lib/kestupdate", 0o700)
        scn.kv(f"{sc.CCC_DIR}/cccinfo.conf", {"runccc": "yes"})
        sc.ccc_programs(scn, package=2)
    else:
        scn.setup("mkdir -p /tmp/kestb@ckup.install/x && chown -R 1000:1000 /tmp/kestb@ckup.install")
    r = ss.run(scn, "-g")
    if case == "killed_install_is_completed":
        assert r.rc == 56, r.stderr
        assert "completed the new boot set from /volume1/upd@te" in ss.update_log(r)
    else:
        assert r.rc == 0, r.stderr
        assert sorted(os.listdir(r.file("/tmp/kestb@ckup.install"))) == ["x"]
    assert boot_set(r) == {n: (p / n).read_bytes() for n in BOOT_NAMES}
    ss.verify_dir(r.file("/tmp/kestboot2.after"))
    assert not r.exists(PERSISTENT_MARKER)
    st = os.stat(r.file("/var/lib/kestupdate"))
    assert (st.st_uid, st.st_mode & 0o777) == (0, 0o700)


# --- a rollback that cannot put the old set back -------------------------------

def test_rollback_from_a_backup_changed_since_it_was_made_ends_22_and_the_repair_refuses_it(scn):
    """The patch's BIOS tool (run as root) replaces the backed-up kernel, then
    fails: the rollback puts nothing of a backup that changed on the boot
    partition (half of it would mix two sets), and the run ends with 22 with
    the new set that verified still in place, the backup and the marker kept. The
    next run's repair finds the backup not matching the marker and stops with
    21, the boot partition as it was."""
    ss.appliance(scn)
    p = ss.patch(scn)
    sv.bios_patch(scn, ss.PATCH, flash_status=1)
    sv.module_tools(scn)
    scn.write(f"{ss.PATCH}/H2OFFT-Lx64", f"#!/bin/sh\necho changed > {BACKUP}/zImage\nexit 1\n", 0o755)
    r = chain(scn, (ss.ARGV0, []), (ss.ARGV0, []))
    assert r.rcs == [22, 21], r.stderr
    assert ss.seq_logged(r, "fail to upgrade BIOS")
    assert r.logged(f"backup [{BACKUP}/zImage] does not hold what was backed up: nothing restored")
    assert ss.seq_logged(r, f"the boot partition could not be restored from {BACKUP}: the next update run repairs "
                            "it from there")
    new = {n: (p / n).read_bytes() for n in BOOT_NAMES}
    assert boot_set(r, "/tmp/kestboot2.run1") == new
    ss.verify_dir(r.file("/tmp/kestboot2.run1"), BOOT_NAMES)
    assert ss.update_log(r)[-3].startswith(f"install marker {MARKER}: the backup {BACKUP} does not match it (zImage)")
    assert boot_set(r) == new
    assert r.exists(MARKER) and r.read(f"{BACKUP}/zImage") == "changed\n"
