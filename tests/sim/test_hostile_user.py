"""A local user (uid 1000) who plants markers, overrides, folders, FIFOs and
locks under /tmp, and crafted update patches, one row per attack.

Every row runs the real updater in the simulator with a time limit and
checks, besides what the row itself is about: the exit status is the one
specified for the case (a run that hangs ends by the limit and fails this);
the root-only secret went nowhere and the files the user aimed at are
unchanged; on the volume nothing appeared but the patch, the staged files
and the boot image backup; for the update sequence, the boot partition
holds the old or the new set and it verifies, and the progress file is
root's and ends on the run's verdict; for the full check, the reason file
holds a verdict."""
import os
import shlex

import pytest

import simlib
import sim_cluster as sc
import sim_fullcheck as sf
import sim_sequence as ss
import sim_staging as sst
import sim_volumes as sv
from test_local_attacks import (SECRET, PRECIOUS, COLLECT, BOOT_NAMES, as_user, victims, racer, assert_nothing_leaked,
                                assert_root_file, boot_is_old_or_new)

IGNORED = "is not a file of root's, ignored"
VOLUME_NAMES = {"upd@te", "KestUpgrade.tar", "KestUpgrade.tar.gz", "checksum.kest", "KestUpgradePackages",
                "KestUpgradeIndexdb.txz", "KestUpgradeKesthdpackImg.txz", "sas_fw_upgrade_tool", "kestb@ckup",
                ".kestboot.install"}
FORCE = "/tmp/.ccc.force.incompatible.upgrade"
OVERRIDE = "/tmp/ccc.compatibility.record.overwrite.qc"


def appliance(scn, **kw):
    """The update sequence's appliance, the victims' folders collected."""
    ss.appliance(scn, **kw)
    scn.set(COLLECT=COLLECT)


def check_appliance(scn):
    sf.appliance(scn)
    scn.set(COLLECT=COLLECT)


def user(scn, cmd):
    """cmd run as uid 1000 before the updater starts."""
    scn.setup(as_user(cmd))


def root_file(scn, path, text):
    scn.write(path, text, 0o644)


class Row:
    """What a row expects: kind is "update" (the update sequence), "check"
    (-p), "hook" (-k pre), "bios" (-b) or "probe" (one staging operation)."""

    def __init__(self, kind, rc, patch=None, letter=None):
        self.kind, self.rc, self.patch, self.letter = kind, rc, patch, letter


# --- markers and overrides of the virtual-machine cluster -------------------

def _ccc(scn, build=ss.RUNNING_BUILD, patch_build=ss.PATCH_BUILD):
    """A cluster member with the update sequence's patch; an incompatible
    verdict runs the prepare program, which refuses (exit 2 → 56)."""
    appliance(scn, build=build)
    p = ss.patch(scn, build=patch_build, extra_files={"noflashupdate": ""})
    scn.kv(f"{sc.CCC_DIR}/cccinfo.conf", {"runccc": "yes"})
    sc.ccc_programs(scn, package=2, guest=0)
    return p


def _compatible(r):
    assert r.calls_of("kestcccupgradeprepare") == []
    assert r.calls_of("kestcccguest") == [["-S"]]


def ccc_force_marker_of_the_user(scn):
    """Root's override makes the running 7400 compatible; the user's force
    marker does not send the host down the incompatible path."""
    p = _ccc(scn)
    root_file(scn, OVERRIDE, "vernum_compatible=7000\ncritnum_compatible=0\n")
    user(scn, f"touch {FORCE}")
    r = ss.run(scn, timeout=180)
    _compatible(r)
    assert r.logged(f"{FORCE} {IGNORED}")
    return r, Row("update", 0, p)


def ccc_force_marker_of_root(scn):
    """The same marker made by root still counts."""
    p = _ccc(scn)
    root_file(scn, OVERRIDE, "vernum_compatible=7000\ncritnum_compatible=0\n")
    root_file(scn, FORCE, "")
    r = ss.run(scn, timeout=180)
    assert r.calls_of("kestcccupgradeprepare") == [[""]]
    return r, Row("update", 56, p, "A")


def ccc_override_of_the_user(scn):
    """A running build above the compatible one; the user's override asking
    for 99999 is not read."""
    p = _ccc(scn, build=23600, patch_build=23700)
    user(scn, f"printf 'vernum_compatible=99999\\ncritnum_compatible=0\\n' > {OVERRIDE}")
    r = ss.run(scn, timeout=180)
    _compatible(r)
    assert not r.logged("use compatibility.record.overwrite.qc")
    return r, Row("update", 0, p)


def ccc_override_of_root(scn):
    """Root's override is read, from the file it checked."""
    p = _ccc(scn, build=23600, patch_build=23700)
    root_file(scn, OVERRIDE, "vernum_compatible=99999\ncritnum_compatible=0\n")
    r = ss.run(scn, timeout=180)
    assert r.logged("use compatibility.record.overwrite.qc 99999:0")
    return r, Row("update", 56, p, "A")


def ccc_override_switched_with_a_fifo(scn):
    """The user switches the override between a file and a FIFO all the
    time: no open waits on the FIFO."""
    p = _ccc(scn, build=23600, patch_build=23700)
    racer(scn, f"rm -f {OVERRIDE}; mkfifo {OVERRIDE}; rm -f {OVERRIDE}; "
               f"printf 'vernum_compatible=99999\\ncritnum_compatible=0\\n' > {OVERRIDE}")
    r = ss.run(scn, timeout=180)
    _compatible(r)
    return r, Row("update", 0, p)


def ccc_override_sparse_gigabyte(scn):
    """A sparse 1 GiB override, key at its very end: not read at all (root's
    run stays small; the key would have made it incompatible)."""
    p = _ccc(scn, build=23600, patch_build=23700)
    user(scn, f"truncate -s 1G {OVERRIDE} && printf 'x\\nvernum_compatible=99999\\ncritnum_compatible=0\\n' "
              f">> {OVERRIDE}")
    scn.post(f"rm -f {OVERRIDE}")  # not collected
    r = ss.run(scn, timeout=180)
    _compatible(r)
    return r, Row("update", 0, p)


# --- the cluster pair and disaster recovery in the full check --------------

def _dr_running(scn):
    """A single appliance on which a disaster recovery runs: the full check
    must block (62, can_continue=no)."""
    check_appliance(scn)
    scn.kv("/etc/kestinfo.conf", {"runsystemdr": "yes"})


def _blocked(r):
    assert sf.reason(r)["can_continue"] == "no"
    assert "Stop the disaster recovery first." in sf.reason(r)["reason"]


def check_pair_marker_of_the_user(scn):
    """The user's /tmp/.ha.running would make this a passive pair node,
    which reports nothing."""
    _dr_running(scn)
    user(scn, "touch /tmp/.ha.running")
    r = scn.run(sf.PATCH + "/updater", "-p", timeout=120)
    _blocked(r)
    return r, Row("check", 62)


def check_skip_marker_of_the_user(scn):
    _dr_running(scn)
    user(scn, "touch /tmp/.skip_dr_upgrade_check")
    r = scn.run(sf.PATCH + "/updater", "-p", timeout=120)
    _blocked(r)
    assert r.logged(f"/tmp/.skip_dr_upgrade_check {IGNORED}")
    return r, Row("check", 62)


def check_skip_marker_of_root(scn):
    """The operator's waiver, made by root, still waives."""
    _dr_running(scn)
    root_file(scn, "/tmp/.skip_dr_upgrade_check", "")
    r = scn.run(sf.PATCH + "/updater", "-p", timeout=120)
    assert sf.reason(r) == {"can_continue": "yes", "reason": ""}
    return r, Row("check", 0)


def check_dr_negative_marker_of_the_user(scn):
    _dr_running(scn)
    user(scn, "touch /tmp/.systemdr.not.running")
    r = scn.run(sf.PATCH + "/updater", "-p", timeout=120)
    _blocked(r)
    return r, Row("check", 62)


def check_fifo_at_ha_not_running(scn):
    """The marker that a single appliance writes is a FIFO: neither waited
    on nor kept."""
    _dr_running(scn)
    user(scn, "mkfifo -m 666 /tmp/.ha.not.running")
    r = scn.run(sf.PATCH + "/updater", "-p", timeout=120)
    _blocked(r)
    assert_root_file(r, "/tmp/.ha.not.running")
    return r, Row("check", 62)


def check_reason_file_folder(scn):
    """A folder at the reason file's name: the verdict gets there all the
    same."""
    check_appliance(scn)
    sf.enabled(scn, "Quillhub")
    user(scn, f"mkdir -p {sf.REASON}/inner && ln -s {SECRET} {sf.REASON}/inner/link")
    r = scn.run(sf.PATCH + "/updater", "-p", timeout=120)
    assert_root_file(r, sf.REASON)
    assert "Quillhub" in sf.reason(r)["reason"]
    return r, Row("check", 62)


# --- the pair pre-hook -------------------------------------------------------

def _hook(scn):
    sc.version(scn, build=30000)  # the key vault hook does not apply
    scn.standin("kestha", sc.HA_TOOL)
    scn.set(COLLECT=COLLECT)


def hook_pair_markers_of_the_user(scn):
    """The user's /tmp/.ha.running and /tmp/ha_role_active would make the
    pre-hook ask a pair tool that has nothing to say, and fail."""
    _hook(scn)
    user(scn, "touch /tmp/.ha.running /tmp/ha_role_active")
    r = scn.run(simlib.binary("updater/updater"), "-k", "pre", timeout=120)
    assert r.calls_of("kestha") == []
    return r, Row("hook", 0)


def hook_fifo_at_ha_not_running(scn):
    _hook(scn)
    user(scn, "mkfifo -m 666 /tmp/.ha.not.running")
    r = scn.run(simlib.binary("updater/updater"), "-k", "pre", timeout=120)
    assert_root_file(r, "/tmp/.ha.not.running")
    return r, Row("hook", 0)


# --- the dual-head fact ------------------------------------------------------

def dualhead_marker_of_the_user(scn):
    """A single-head box whose recovery copy cannot be made (33 files):
    only a dual-head box fails for that; the user's marker does not make
    this one."""
    appliance(scn)
    extra = {f"extra{i:02d}.bin": f"{i}\n" for i in range(28)}
    p = ss.patch(scn, extra_files=dict(extra, noflashupdate=""))
    user(scn, "touch /tmp/.dualhead")
    r = ss.run(scn, timeout=180)
    assert r.logged("not enough space for rgszPathInfo[][]")
    assert r.exists("/volume1/KestUpgrade.tar")
    return r, Row("update", 0, p)


# --- fixed scratch names taken by folders ------------------------------------

def _folder(scn, path):
    user(scn, f"mkdir -p {path}/inner && ln -s {PRECIOUS} {path}/inner/link && mkfifo {path}/inner/fifo")


def checksum_scratch_folder(scn):
    appliance(scn)
    p = ss.patch(scn)
    _folder(scn, "/tmp/checksum.kest.tmp")
    r = ss.run(scn, timeout=180)
    for n in BOOT_NAMES:
        assert ss.boot_after(r, n) == (p / n).read_bytes()
    return r, Row("update", 0, p)


def recovery_scratch_folder(scn):
    appliance(scn)
    p = ss.patch(scn, extra_files={"noflashupdate": ""})
    _folder(scn, "/tmp/checksum.kest.recover")
    r = ss.run(scn, timeout=180)
    recovery = r.file("/tmp/sda1.after/.kest/patch")
    assert (recovery / "zImage").read_bytes() == (p / "zImage").read_bytes()
    ss.verify_dir(recovery)
    return r, Row("update", 0, p)


def progress_file_folder(scn):
    """A refused update (the system partition is too small): the UI still
    gets the verdict."""
    appliance(scn)
    sv.system_disk(scn, 200000, 4000000)
    p = ss.patch(scn, extractsize=150000)
    _folder(scn, "/tmp/update.progress")
    r = ss.run(scn, timeout=120)
    return r, Row("update", 16, p, "A")


def dump_script_folder(scn):
    """A system old enough for the database dump; the script's name is a
    folder."""
    sst.running_system(scn, build=5873)
    scn.write("/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh",
              '#!/bin/bash\n. /sim/standins/record.sh; record_call "$@"\n', 0o755)
    scn.write("/usr/bin/pg_dumpall", '#!/bin/bash\n. /sim/standins/record.sh; record_call "$@"\n', 0o755)
    scn.mkdir("/volume1/@database/pgsql")
    scn.symlink("/var/services/pgsql", "/volume1/@database/pgsql")
    scn.set(COLLECT=COLLECT)
    _folder(scn, "/tmp/.@DDPGDUMP.sh")
    r = scn.run(sst.stageprobe(), "dbdump", timeout=120)
    assert r.calls_of("pg_dumpall") == [["-U", "postgres", "--disable-triggers", "-f",
                                         "/volume1/@database/pgsql/pgsql-32bit.sql"]]
    assert not r.exists("/tmp/.@DDPGDUMP.sh")
    return r, Row("probe", 0)


# --- the progress file's lock ------------------------------------------------

def progress_lock_held(scn):
    """The user holds a shared lock on the world-readable progress file for
    the whole run; the failed run does not leave the earlier success."""
    appliance(scn)
    sv.system_disk(scn, 200000, 4000000)
    p = ss.patch(scn, extractsize=150000)
    root_file(scn, "/tmp/update.progress", "R:0:        ")
    hold = "exec 3< /tmp/update.progress && flock -s 3 && touch /tmp/user.holds && exec sleep 600"
    scn.setup(f"({as_user(hold)}) >/dev/null 2>&1 & echo $! > /run/holder.pid; "
              "i=0; while [ ! -e /tmp/user.holds ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done")
    scn.post("kill $(cat /run/holder.pid) 2>/dev/null; true")
    r = ss.run(scn, timeout=120)
    assert r.read("/tmp/update.progress").startswith("A:-16:")
    assert r.logged("/tmp/update.progress is locked by another process, record written without the lock")
    return r, Row("update", 16, p, "A")


# --- decompression -----------------------------------------------------------

def archive_expanding_without_end(scn):
    """A small hda1.tgz that expands to 200 MB while announcing 2 MiB."""
    import lzma
    appliance(scn)
    p = ss.patch(scn, extractsize=2048, extra_files={"noflashupdate": ""})
    (p / "hda1.tgz").write_bytes(lzma.compress(bytes(200 << 20), format=lzma.FORMAT_XZ, preset=9))
    assert (p / "hda1.tgz").stat().st_size < 64 * 1024
    ss.relist(p)
    r = ss.run(scn, timeout=180)
    assert not r.exists("/volume1/KestUpgrade.tar")
    assert r.logged("hda1.tgz expands beyond")
    return r, Row("update", 26, p, "C")


def archive_eating_the_reserve(scn):
    """Forced decompression (-x) without an extract size on a volume with
    12 MiB free: xz may take 2 MiB of it, the 10 MiB reserve stays free for
    the volume's users."""
    import lzma
    sst.tools(scn)
    p = sst.patch(scn, extractsize=0, system_kb=16)
    (p / "hda1.tgz").write_bytes(lzma.compress(bytes(8 << 20), format=lzma.FORMAT_XZ))
    sst.exact_free_volume(scn, "/volume2", 12288)
    scn.set(COLLECT=COLLECT + " /volume2")
    scn.post("stat -f -c '%a*%S/1024' /volume2 > /tmp/volume2.free")
    r = scn.run(sst.stageprobe(), "stage", sst.PATCH, "/volume2", "-x", timeout=120)
    assert r.stdout.splitlines()[-1] == "archive=-1"
    assert not r.exists("/volume2/KestUpgrade.tar")
    assert eval(r.read("/tmp/volume2.free")) >= 12288
    assert r.logged("hda1.tgz expands beyond 2097152 bytes")
    return r, Row("probe", 26)


# --- crafted patch items -----------------------------------------------------

def _crafted(scn, item, how):
    appliance(scn)
    p = ss.patch(scn, packages=1, extra_files={"noflashupdate": "", "sas_fw_upgrade_tool": "#!/bin/sh\n"})
    os.chmod(p / "sas_fw_upgrade_tool", 0o755)
    scn.setup(f"rm -f {ss.PATCH}/{item} && {how.format(p=shlex.quote(ss.PATCH + '/' + item))}")
    r = ss.run(scn, timeout=180)
    return r, p


def indexdb_link_to_a_root_file(scn):
    r, p = _crafted(scn, "indexdb.txz", f"ln -s {SECRET} {{p}}")
    assert not r.exists("/volume1/KestUpgradeIndexdb.txz")
    assert r.file("/volume1/KestUpgradePackages").is_dir()
    assert r.logged("indexdb.txz of the update patch is not a regular file")
    return r, Row("update", 0, p)


def hdpack_image_fifo(scn):
    r, p = _crafted(scn, "kesthdpack_img.txz", "mkfifo {p}")
    assert not r.exists("/volume1/KestUpgradeKesthdpackImg.txz")
    assert r.logged("kesthdpack_img.txz of the update patch is not a regular file")
    return r, Row("update", 0, p)


def sas_tool_link_to_a_shell(scn):
    r, p = _crafted(scn, "sas_fw_upgrade_tool", "ln -s /bin/sh {p}")
    assert not r.exists("/volume1/sas_fw_upgrade_tool")
    assert r.logged("sas_fw_upgrade_tool of the update patch is not a regular file")
    return r, Row("update", 0, p)


def grub_conf_link(scn):
    """A group update that copies the boot menu to the first boot partition;
    the patch's grub.conf is a link to a root-only file."""
    appliance(scn)
    sv.boot_partition(scn, "kestboot1", {"zImage": b"factory kernel", "rd.gz": b"factory ramdisk",
                                         "EFI/boot/grub.conf": b"old grub\n"})
    scn.post("mkdir -p /run/view/k1 && mount -o ro /dev/kestboot1 /run/view/k1 && cp -a /run/view/k1 "
             "/tmp/kestboot1.after; umount /run/view/k1")
    p = ss.patch(scn, extra_files={".update_kestboot1": "", "grub.conf": "new grub\n"})
    scn.setup(f"rm -f {ss.PATCH}/grub.conf && ln -s {SECRET} {ss.PATCH}/grub.conf")
    r = ss.run(scn, "-g", timeout=180)
    k1 = r.file("/tmp/kestboot1.after/EFI/boot/grub.conf")
    assert not k1.is_symlink() and k1.read_bytes() == b"old grub\n"
    assert r.logged("grub.conf of the update patch is not a regular file")
    return r, Row("update", 21, p, "P")


# --- the patch folder's owner -----------------------------------------------

MANUTIL = "#!/bin/sh\necho ran > /run/manutil.ran\n"


def _manutil_planted(scn, mode):
    appliance(scn)
    p = ss.patch(scn, extra_files={"noflashupdate": ""})
    scn.setup(mode)
    user(scn, f"printf '{MANUTIL}' > {ss.PATCH}/updater_manutil && chmod 755 {ss.PATCH}/updater_manutil")
    return p


def patch_folder_writable_by_all(scn):
    p = _manutil_planted(scn, f"chmod 777 {shlex.quote(ss.PATCH)}")
    r = ss.run(scn, timeout=120)
    assert not r.exists("/run/manutil.ran") and r.rc == 3
    assert r.logged(f"update patch directory {ss.PATCH} refused: {ss.PATCH} is writable by others")
    return r, Row("update", 3, p, "A")


def patch_parent_writable_by_all(scn):
    """/volume1 open to all: the user could swap upd@te for his own."""
    appliance(scn)
    p = ss.patch(scn, extra_files={"noflashupdate": ""})
    scn.setup("chmod 777 /volume1")
    r = ss.run(scn, timeout=120)
    assert r.rc == 3
    assert r.logged(f"update patch directory {ss.PATCH} refused: /volume1 is writable by others")
    return r, Row("update", 3, p, "A")


def patch_parent_sticky(scn):
    """A sticky folder above (as /tmp is) cannot lose root's upd@te: accepted."""
    appliance(scn)
    p = ss.patch(scn, extra_files={"noflashupdate": ""})
    scn.setup("chmod 1777 /volume1")
    r = ss.run(scn, timeout=180)
    return r, Row("update", 0, p)


def patch_folder_of_the_user(scn):
    appliance(scn)
    p = ss.patch(scn, extra_files={"noflashupdate": ""})
    scn.setup(f"chown 1000 {shlex.quote(ss.PATCH)}")
    r = ss.run(scn, timeout=120)
    assert r.rc == 3
    assert r.logged(f"update patch directory {ss.PATCH} refused: {ss.PATCH} is not owned by root")
    return r, Row("update", 3, p, "A")


def bios_patch_folder_writable_by_all(scn):
    """-b runs the patch's flash tool as root: the user could have put his
    own there."""
    sv.hw_version(scn, "DS-X100-j1\n")
    sv.module_tools(scn)
    sv.bios_patch(scn)
    sv.boot_partition(scn, "kestboot1", {"EFI/boot/grub.conf": "grub\n"})
    scn.set(COLLECT=COLLECT)
    scn.setup(f"chmod 777 {shlex.quote(sv.PATCH)}")
    r = scn.run(simlib.binary("updater/updater"), "-b", sv.PATCH, timeout=120)
    assert r.calls_of("H2OFFT-Lx64") == [] and r.calls_of("insmod") == []
    assert r.logged(f"update patch directory {sv.PATCH} refused: {sv.PATCH} is writable by others")
    return r, Row("bios", 3)


ATTACKS = {f.__name__: f for f in (
    ccc_force_marker_of_the_user, ccc_force_marker_of_root, ccc_override_of_the_user, ccc_override_of_root,
    ccc_override_switched_with_a_fifo, ccc_override_sparse_gigabyte,
    check_pair_marker_of_the_user, check_skip_marker_of_the_user, check_skip_marker_of_root,
    check_dr_negative_marker_of_the_user, check_fifo_at_ha_not_running, check_reason_file_folder,
    hook_pair_markers_of_the_user, hook_fifo_at_ha_not_running,
    dualhead_marker_of_the_user,
    checksum_scratch_folder, recovery_scratch_folder, progress_file_folder, dump_script_folder,
    progress_lock_held,
    archive_expanding_without_end, archive_eating_the_reserve,
    indexdb_link_to_a_root_file, hdpack_image_fifo, sas_tool_link_to_a_shell, grub_conf_link,
    patch_folder_writable_by_all, patch_parent_writable_by_all, patch_parent_sticky, patch_folder_of_the_user,
    bios_patch_folder_writable_by_all,
)}


@pytest.mark.parametrize("attack", sorted(ATTACKS))
def test_hostile_user(scn, attack):
    victims(scn)
    r, row = ATTACKS[attack](scn)
    sv.clean(r)
    assert r.rc == row.rc, (r.rc, r.stderr, r.log_texts()[-20:])
    assert_nothing_leaked(r)
    volume = r.file("/volume1")
    if volume.is_dir():
        extra = {n for n in os.listdir(volume) if not n.startswith("@")} - VOLUME_NAMES
        assert not extra, f"left on the volume: {extra}"
    if row.kind == "update":
        boot_is_old_or_new(r, row.patch)
        assert_root_file(r, "/tmp/update.progress")
        if row.rc == 0:
            assert r.progress[-1] == ("R", 0)
            assert r.read("/tmp/update.progress").startswith("R:0:")
        else:
            assert r.progress[-1] == (row.letter, -row.rc)
            assert r.read("/tmp/update.progress").startswith(f"{row.letter}:{-row.rc}:")
    if row.kind == "check":
        assert sf.reason(r)["can_continue"] in ("yes", "no")
        assert_root_file(r, sf.REASON)
