"""Boot image backup and restore, the factory partition steps and the BIOS
flash, with boot partitions on loop devices and stand-ins for the flash tool
and the module tools."""
import hashlib
import os
import tempfile
from pathlib import Path

import pytest

import sim_sequence
import sim_volumes as sv

BOOT2 = {"zImage": b"old-kernel" * 100, "rd.gz": b"old-ramdisk" * 100, "grub_cksum.kest": b"grubsum\n",
         "checksum.kest": b"old checksum lines\n"}


def sh(scn, script):
    return scn.run("/bin/sh", "-c", script)


def rcs(r):
    sv.clean(r)
    return [int(l.split()[1]) for l in r.stdout.splitlines() if l.startswith("rc ")]


def mounted_boot2(scn, files=None, volume_kb=None):
    """kestboot2 mounted at /tmp/bootmnt as the update sequence leaves it."""
    sv.boot_partition(scn, "kestboot2", files if files is not None else BOOT2)
    scn.setup("mkdir -p /tmp/bootmnt && mount /dev/kestboot2 /tmp/bootmnt")
    # The collected /tmp does not carry the mount's files: copy them aside.
    scn.post("cp -a /tmp/bootmnt /tmp/boot.after")
    if volume_kb:
        scn.set(VOLUME_KB=volume_kb)


def probe(*args):
    return " ".join([sv.volprobe(), *map(str, args)])


# --- backup and restore ----------------------------------------------------

def test_only_present_images_are_backed_up_and_restored(scn):
    mounted_boot2(scn)
    r = sh(scn, f"{probe('backup', '/volume1', 'zImage', 'rd.gz')}; "
                "echo new-kernel > /tmp/bootmnt/zImage; echo new-rd > /tmp/bootmnt/rd.gz; "
                f"{probe('restore', '/volume1', 'zImage', 'rd.gz')}")
    assert rcs(r) == [0, 0]
    assert sorted(os.listdir(r.file("/volume1/kestb@ckup"))) == ["rd.gz", "zImage"]
    assert r.read("/tmp/boot.after/zImage", "rb") == BOOT2["zImage"]
    assert r.read("/tmp/boot.after/rd.gz", "rb") == BOOT2["rd.gz"]
    skipped = [t for t in r.log_texts("volprobe") if "Skip restoring [" in t]
    assert [t.split("[")[1].rstrip("]") for t in skipped] == [
        "vendor", "grub_cksum.kest", "hda1.tgz", "updater", "VERSION", "checksum.kest"]
    assert r.logged("Copying file [/volume1/kestb@ckup/zImage] as [/tmp/bootmnt/zImage], result[0]")
    assert r.logged("Restoring [rd.gz]")


def test_leftover_backup_is_replaced_by_the_current_set(scn):
    """A backup of an earlier run keeps nothing of its own: a restore must
    never put back an image older than the one it replaced."""
    mounted_boot2(scn)
    scn.write("/volume1/kestb@ckup/zImage", "stale")
    scn.write("/volume1/kestb@ckup/grub_cksum.kest", "left over")
    r = sh(scn, probe("backup", "/volume1", "zImage", "rd.gz"))
    assert rcs(r) == [0]
    assert sorted(os.listdir(r.file("/volume1/kestb@ckup"))) == ["rd.gz", "zImage"]
    assert r.read("/volume1/kestb@ckup/zImage", "rb") == BOOT2["zImage"]


def test_vendor_row_missing_on_boot_partition(scn):
    mounted_boot2(scn)
    r = sh(scn, f"{probe('backup', '/volume1', 'zImage', 'vendor')}; {probe('restore', '/volume1', 'zImage', 'vendor')}")
    # The old set never had a vendor image: nothing to take away, and no
    # restore failure.
    assert rcs(r) == [0, 0]
    assert not r.exists("/volume1/kestb@ckup/vendor")
    assert r.logged("Removing file [/tmp/bootmnt/vendor], result[-1]")
    assert not r.logged("Restore [vendor] fail")
    assert not r.logged("Restore [zImage] fail")


def test_vendor_image_new_with_the_update_is_removed_by_restore(scn):
    mounted_boot2(scn)
    r = sh(scn, f"{probe('backup', '/volume1', 'vendor')}; echo v > /tmp/bootmnt/vendor; "
                f"{probe('restore', '/volume1', 'vendor')}")
    assert rcs(r) == [0, 0]
    assert not r.exists("/tmp/boot.after/vendor")
    assert r.logged("Removing file [/tmp/bootmnt/vendor], result[0]")


@pytest.mark.parametrize("had_version,rc", [(True, 0), (False, 0)])
def test_version_deleted_by_install_comes_back_or_stays_away(scn, had_version, rc):
    files = dict(BOOT2)
    if had_version:
        files["VERSION"] = b'buildnumber="7400"\n'
    mounted_boot2(scn, files)
    r = sh(scn, f"{probe('backup', '/volume1', 'zImage', 'VERSION')}; rm -f /tmp/bootmnt/VERSION; "
                f"{probe('restore', '/volume1', 'zImage', 'VERSION')}")
    assert rcs(r) == [0, rc]
    if had_version:
        assert r.read("/tmp/boot.after/VERSION") == 'buildnumber="7400"\n'
    else:
        assert not r.exists("/tmp/boot.after/VERSION")
        assert not r.logged("Restore [VERSION] fail")


def test_required_image_without_backup_is_left_in_place(scn):
    """No backup of the kernel (the volume lost it): the restore fails for
    it and leaves the kernel on the boot partition; an optional image without
    a backup is still taken away."""
    mounted_boot2(scn, dict(BOOT2, vendor=b"new vendor"))
    r = sh(scn, probe("restore", "/volume1", "zImage", "vendor"))
    assert rcs(r) == [-1]
    assert r.read("/tmp/boot.after/zImage", "rb") == BOOT2["zImage"]
    assert r.logged("No backup of required image [/volume1/kestb@ckup/zImage]: [/tmp/bootmnt/zImage] left in place")
    assert r.logged("Restore [zImage] fail, remove it from kestboot")
    assert not r.logged("Removing file [/tmp/bootmnt/zImage]")
    assert r.logged("Removing file [/tmp/bootmnt/vendor], result[0]")
    assert not r.exists("/tmp/boot.after/vendor")


def test_backup_is_built_aside_and_replaces_the_old_one_whole(scn):
    """The backup holds exactly the boot partition's files that the patch
    replaces, as they are, no left-over of an older backup, no temporary
    directory; it is root's own folder, and the install marker records the
    print of every file."""
    files = {"zImage": b"kernel" * 50, "rd.gz": b"ramdisk" * 50, "grub_cksum.kest": b"g\n", "vendor": b"v" * 9}
    with tempfile.TemporaryDirectory() as d:
        for n, data in files.items():
            (Path(d) / n).write_bytes(data)
        sim_sequence.sst.mkpatch.write_checksum_file(d, sorted(files), trailer=False)
        files["checksum.kest"] = (Path(d) / "checksum.kest").read_bytes()
    mounted_boot2(scn, files)
    sim_sequence.sst.tools(scn)
    scn.write("/volume1/kestb@ckup/zImage", "stale")
    scn.write("/volume1/kestb@ckup/updater", "left over")
    names = ["zImage", "rd.gz", "grub_cksum.kest", "checksum.kest"]
    r = sh(scn, probe("backup", "/volume1", *names))
    assert rcs(r) == [0]
    assert sorted(os.listdir(r.file("/volume1/kestb@ckup"))) == sorted(names)
    for n in names:
        assert r.read(f"/volume1/kestb@ckup/{n}", "rb") == files[n]
    assert os.stat(r.file("/volume1/kestb@ckup")).st_mode & 0o777 == 0o700
    assert sorted(n for n in os.listdir(r.file("/volume1")) if n.startswith("kestb@ckup")) == [
        "kestb@ckup", "kestb@ckup.install"]
    marker = r.read("/volume1/kestb@ckup.install").splitlines()
    assert marker[:2] == ["format=2", "kind=backup"] and marker[-1] == "end=1"
    prints = sorted(l for l in marker if l.startswith("file="))
    assert prints == sorted(f"file={n} {len(files[n])} {hashlib.blake2b(files[n], digest_size=32).hexdigest()}"
                            for n in names)


def digest(r, path):
    return hashlib.sha256(r.read(path, "rb")).hexdigest()


def test_full_volume_fails_the_backup_before_the_boot_partition_changes(scn):
    files = dict(BOOT2, zImage=os.urandom(300 * 1024))
    mounted_boot2(scn, files, volume_kb=128)
    r = sh(scn, probe("backup", "/volume1", "zImage", "rd.gz"))
    assert rcs(r) == [-1]
    assert r.logged("fail to backup images. cp -f /tmp/bootmnt/zImage /volume1/kestb@ckup/zImage")
    # rd.gz comes after the failing required image: never tried.
    assert not r.exists("/volume1/kestb@ckup/rd.gz")
    for name, data in files.items():
        assert hashlib.sha256(data).hexdigest() == digest(r, f"/tmp/boot.after/{name}")


def test_unwritable_volume_fails_creating_the_backup_directory(scn):
    mounted_boot2(scn)
    sv.mount_volume(scn, "/volume2", 1024, ro=True)
    r = sh(scn, probe("backup", "/volume2", "zImage"))
    assert rcs(r) == [-1]
    assert r.logged("fail to create kestb@ckup.")


def test_volume_path_reaches_no_shell(scn):
    mounted_boot2(scn)
    vol = "/volume1/a b;touch /tmp/owned"
    r = scn.run(sv.volprobe(), "backup", vol, "zImage")
    assert rcs(r) == [0]
    assert not r.exists("/tmp/owned")
    assert r.read("/volume1/a b;touch /tmp/owned/kestb@ckup/zImage", "rb") == BOOT2["zImage"]


# --- hardware model, factory partition ---------------------------------------

@pytest.mark.parametrize("content,want", [
    ("DS-X100-j12-r3\n", "rc 0 model DS-X100"),
    ("DS-X100\n", "rc 0 model DS-X100\\n"),
    ("A" * 40 + "\n", "rc 0 model " + "A" * 31),
    ("", "rc -1 model "),
    (None, "rc -1 model "),
])
def test_hardware_model(scn, content, want):
    if content is not None:
        sv.hw_version(scn, content)
    r = sv.clean(scn.run(sv.volprobe(), "hwversion"))
    assert r.stdout.strip() == want.strip()


@pytest.mark.parametrize("content,logged", [
    ("DS-X100-j1\n", "This model DS-X100 needs no factory upgrade"),
    (None, "Failed to get HW version"),
])
def test_factory_mode_changes_nothing(scn, updater, content, logged):
    scn.mkdir(sv.PATCH)
    if content is not None:
        sv.hw_version(scn, content)
    r = scn.run(updater, "-f", sv.PATCH)
    assert r.rc == 0
    assert r.logged(logged, "updater")
    assert r.calls == []


def special_patch(scn, files=("rd.gz", "zImage", "grub.conf")):
    sv.boot_partition(scn, "kestboot1", {"EFI/boot/grub.conf": "old grub\n", "zImage": "old kernel"})
    for f in files:
        scn.write(f"{sv.PATCH}/{f}", f"new {f}\n")
    scn.post("mkdir -p /mnt/k1 && mount -o ro /dev/kestboot1 /mnt/k1 && cp -a /mnt/k1 /tmp/k1")


def test_special_copy_to_first_boot_partition(scn):
    special_patch(scn)
    r = sh(scn, f"cd '{sv.PATCH}' && {probe('special')}")
    assert rcs(r) == [0]
    assert r.read("/tmp/k1/rd.gz") == "new rd.gz\n"
    assert r.read("/tmp/k1/zImage") == "new zImage\n"
    assert r.read("/tmp/k1/EFI/boot/grub.conf") == "new grub.conf\n"
    assert not r.logged("retry")
    assert r.read("/proc/sys/kernel/kest_install_flag").strip() == "0"


def test_special_copy_fails_five_times(scn):
    special_patch(scn, files=("rd.gz", "grub.conf"))
    r = sh(scn, f"cd '{sv.PATCH}' && {probe('special')}")
    assert rcs(r) == [-1]
    retries = [l for l in r.syslog if "failed to specially update factory partition, retry" in l.text]
    assert [l.text.rsplit(" ", 1)[1] for l in retries] == ["0", "1", "2", "3", "4"]
    assert all(l.severity == 6 and l.text.startswith("updater:") for l in retries)
    assert len([t for t in r.log_texts() if "Failed to update zImage on kestboot1" in t]) == 5
    assert not r.logged("Failed to update grub.conf")
    final = [l for l in r.syslog if "fail to specially upgrade factory partition" in l.text]
    assert len(final) == 1 and final[0].severity == 3
    # What the failed attempts managed to copy stays; the rest is untouched.
    assert r.read("/tmp/k1/rd.gz") == "new rd.gz\n"
    assert r.read("/tmp/k1/zImage") == "old kernel"
    assert r.read("/tmp/k1/EFI/boot/grub.conf") == "old grub\n"


def test_special_copy_without_partition_retries_the_mount(scn):
    scn.kernel("kest_install_flag", 0)
    for f in ("rd.gz", "zImage", "grub.conf"):
        scn.write(f"{sv.PATCH}/{f}", "x")
    r = sh(scn, f"cd '{sv.PATCH}' && {probe('special')}")
    assert rcs(r) == [-1]
    assert len([t for t in r.log_texts() if "Failed to mount factory partition" in t]) == 5


# --- BIOS ----------------------------------------------------------------------

def bios(scn, **kw):
    sv.hw_version(scn, "DS-X100-j1\n")
    sv.module_tools(scn, kw.pop("insmod_status", 0))
    sv.bios_patch(scn, **kw)
    sv.boot_partition(scn, "kestboot1", {"EFI/boot/grub.conf": "grub\n"})


FLASH = ["bios.ROM", "-BIOS", "-ALL", "-N"]
MODULE = "/lib/modules/phy_alloc_0815_x64.ko"


@pytest.mark.parametrize("status,rc", [(0, 0), (4, 0), (1, 21), (5, 21), (255, 21)])
def test_bios_flash_exit_status(scn, updater, status, rc):
    bios(scn, flash_status=status)
    r = sv.clean(scn.run(updater, "-b", sv.PATCH))
    assert r.rc == rc
    assert r.calls_of("insmod") == [[MODULE]]
    assert r.calls_of("H2OFFT-Lx64") == [FLASH]
    assert r.calls_of("rmmod") == [["phy_alloc"]]
    assert [c[0] for c in r.calls] == ["insmod", "H2OFFT-Lx64", "rmmod"]
    if rc:
        assert r.logged(f"./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N failed! {status}", "updater")
        assert r.logged("fail to upgrade BIOS", "updater")
    else:
        assert not r.logged("failed!")


def test_bios_flash_runs_with_the_esp_mounted_and_leaves_it_unmounted(scn, updater):
    bios(scn)
    scn.standin("H2OFFT-Lx64", f"{sv.PATCH}/H2OFFT-Lx64", script=(
        "#!/bin/bash\n. /sim/standins/record.sh\nrecord_call \"$@\"\n"
        "grep -c ' /boot/efi ' /proc/mounts > /tmp/esp_during\nexit 0\n"))
    scn.post("grep -c ' /boot/efi ' /proc/mounts > /tmp/esp_after; stat -c '%F %t %T %a' /dev/mem > /tmp/mem")
    r = sv.clean(scn.run(updater, "-b", sv.PATCH))
    assert r.rc == 0
    assert r.read("/tmp/esp_during").strip() == "1"
    assert r.read("/tmp/esp_after").strip() == "0"
    assert r.read("/tmp/mem").strip() == "character special file 1 1 640"


def test_bios_with_existing_dev_mem_goes_on(scn, updater):
    bios(scn)
    scn.setup("mknod -m 600 /dev/mem c 1 1")
    scn.post("stat -c '%a' /dev/mem > /tmp/mem")
    r = sv.clean(scn.run(updater, "-b", sv.PATCH))
    assert r.rc == 0
    assert r.read("/tmp/mem").strip() == "600"
    assert not r.logged("fail to mknod")


def test_bios_without_image_is_skipped(scn, updater):
    bios(scn, image=False)
    r = sv.clean(scn.run(updater, "-b", sv.PATCH))
    assert r.rc == 0
    assert r.logged("No image provided, skip BIOS updating. System updating sequence continue...", "updater")
    assert [c[0] for c in r.calls] == ["rmmod"]


@pytest.mark.parametrize("missing", ["settings", "tool", "module"])
def test_bios_missing_vendor_file_fails(scn, updater, missing):
    bios(scn, **{missing: False})
    r = sv.clean(scn.run(updater, "-b", sv.PATCH))
    assert r.rc == 21
    assert r.logged("Bios upgrade needed file not exist, skip BIOS updating", "updater")
    assert [c[0] for c in r.calls] == ["rmmod"]


@pytest.mark.parametrize("case,logged,calls", [
    ("no_model", "Failed to get model", ["rmmod"]),
    ("insmod_fails", "insert module failed!", ["insmod", "rmmod"]),
    ("no_esp", "fail to mount ESP", ["insmod", "rmmod"]),
])
def test_bios_step_failures(scn, updater, case, logged, calls):
    if case == "no_esp":
        sv.hw_version(scn, "DS-X100-j1\n")
        sv.module_tools(scn)
        sv.bios_patch(scn)
        scn.kernel("kest_install_flag", 0)
    else:
        bios(scn, insmod_status=1 if case == "insmod_fails" else 0)
    if case == "no_model":
        scn.setup("rm -f /proc/sys/kernel/kest_hw_version")
    r = sv.clean(scn.run(updater, "-b", sv.PATCH))
    assert r.rc == 21
    assert r.logged(logged, "updater")
    assert [c[0] for c in r.calls] == calls


def test_bios_directory_that_cannot_be_entered_exits_3(scn, updater):
    sv.module_tools(scn)
    r = scn.run(updater, "-b", "/volume1/no such dir")
    assert r.rc == 3
    assert r.logged("fail to chdir, errno = 2, No such file or directory", "updater")
    assert r.calls == []


def test_module_stand_ins_replace_the_links_inside_the_sandbox_only(scn, updater):
    bios(scn)
    scn.post("readlink /usr/sbin/insmod > /tmp/insmod_link; cmp -s /usr/bin/kmod /sim/standins/insmod;"
             " echo $? > /tmp/kmod_same")
    r = sv.clean(scn.run(updater, "-b", sv.PATCH))
    assert r.rc == 0
    assert r.read("/tmp/insmod_link") == ""          # a plain file in the overlay, no link
    assert r.read("/tmp/kmod_same").strip() == "1"   # kmod itself untouched
    assert os.path.islink("/usr/sbin/insmod") and os.readlink("/usr/sbin/insmod").endswith("kmod")
