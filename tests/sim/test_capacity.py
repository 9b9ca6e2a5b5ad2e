"""System partition and data volume capacity check of an update patch, with
the partition table tool answering from scenario data, a RAID system device
of an exact size and real size-limited volumes."""
import pytest

import sim_volumes as sv

PATCH = "/tmp/upd@te"  # off the volumes, so that their free space is exact
SYSTEM_TOO_SMALL = ("System volume is insufficient to extract upgrade patch, please backup all files and "
                    "restore to factory default.")


def volume_sentence(mb):
    return f"Insufficient capacity for update. Please make sure the volume has at least {mb} MB available."


def fits(scn, build=7400, patch_build=7500, p1_sectors=2000000, p3_start=4000000, **patch):
    """An appliance on which an ordinary update fits."""
    sv.platform(scn, build=build)
    sv.patch_version(scn, build=patch_build, directory=PATCH, **patch)
    sv.system_disk(scn, p1_sectors, p3_start)


def check(scn, network=0):
    r = sv.clean(scn.run(sv.volprobe(), "checkpkg", network, PATCH))
    assert r.rc == 0
    line = [l for l in r.stdout.splitlines() if l.startswith("rc ")]
    assert line, r.stderr
    r.code = int(line[0].split()[1])
    return r


def extramsg(r):
    if not r.exists("/tmp/update.message"):
        return None
    for line in r.read("/tmp/update.message").splitlines():
        if line.startswith("extramsg="):
            return line[len("extramsg="):]
    return None


def test_fitting_patch_passes_and_fills_the_record(scn):
    fits(scn, extractsize=123456, packageextractsize=777)
    r = check(scn)
    assert r.code == 0
    assert "extractsize 123456 packageextractsize 777" in r.stdout
    assert extramsg(r) is None
    assert r.calls_of("sfdisk")[0] == ["-l", "-uS", "-N1", "/dev/sda"]


@pytest.mark.parametrize("case,code", [
    ("no_patch_version", 7),
    ("patch_without_unique", 9),
    ("system_partition_small", 16),
    ("no_system_version", 6),
    ("no_system_unique", 8),
    ("same_build", 10),
    ("major_too_old", 13),
    ("needs_intermediate", 20),
    ("other_platform", 12),
    ("small_partition_before_system_record", 16),
])
def test_result_codes(scn, case, code):
    fits(scn)
    if case == "no_patch_version":
        scn.write(f"{PATCH}/VERSION", "")
    elif case == "patch_without_unique":
        scn.kv(f"{PATCH}/VERSION", {"majorversion": 6, "minorversion": 2, "buildnumber": 7500})
    elif case == "system_partition_small":
        sv.system_disk(scn, 200000, 4000000)
    elif case == "no_system_version":
        scn.write("/etc.defaults/VERSION", "")
    elif case == "no_system_unique":
        scn.kv("/etc.defaults/kestinfo.conf", {"supportraid": "no"})
    elif case == "same_build":
        sv.patch_version(scn, build=7400, directory=PATCH)
    elif case == "major_too_old":
        sv.patch_version(scn, major=1, directory=PATCH)
    elif case == "needs_intermediate":
        sv.platform(scn, build=7000)
    elif case == "other_platform":
        sv.patch_version(scn, unique="kest_arm_kos", build=7500, directory=PATCH)
    elif case == "small_partition_before_system_record":
        sv.system_disk(scn, 200000, 4000000)
        scn.write("/etc.defaults/VERSION", "")
    r = check(scn)
    assert r.code == code
    if case == "other_platform":
        assert r.logged("Org Unique = [kest_x86_64_kos], New Unique=[kest_arm_kos]", "volprobe")
    if code == 16:
        assert extramsg(r) == f'"{SYSTEM_TOO_SMALL}"'


def test_negative_extract_size_does_not_wrap_into_a_small_need(scn):
    fits(scn, extractsize=-10240)
    r = check(scn)
    assert r.code == 16
    assert r.logged("System Partition is not sufficient. (1000000 < -1)")


def test_system_sentence_written_in_message_file_format(scn):
    fits(scn, p1_sectors=1000)
    scn.write("/tmp/update.message", 'status="x"\n')
    r = check(scn)
    assert r.code == 16
    assert r.read("/tmp/update.message") == f'status="x"\nextramsg="{SYSTEM_TOO_SMALL}"\n'
    assert r.logged("System Partition is not sufficient. (500 < 110240)")


def test_planted_message_link_is_not_read_or_followed(scn):
    fits(scn, p1_sectors=1000)
    scn.write("/etc/secret", "token=abc\n")
    scn.symlink("/tmp/update.message", "/etc/secret")
    r = check(scn)
    assert r.code == 16
    assert r.read("/etc/secret") == "token=abc\n"
    assert "token" not in r.read("/tmp/update.message")


# Capacity of the system partition (syssize KiB) from partition 1 and 3 rows.
@pytest.mark.parametrize("p1,p3_start,required,ok,logged", [
    (530082, 1333332, 361431 - 10240, 1, None),
    (530082, 1333332, 361431 - 10240 + 1, 0, "System Partition is not sufficient. (361431 < 361432)"),
    (273042, 1333332, 361431 - 10240, 1, None),
    (530082, 1333331, 265041 - 10240, 1, "System Partition is not resizeable. (1333331)"),
    (530082, 1333331, 265041 - 10240 + 1, 0, "System Partition is not sufficient. (265041 < 265042)"),
    (530083, 1333332, 265041 - 10240, 1, None),
    (530083, 1333332, 265041 - 10240 + 1, 0, "System Partition is not sufficient. (265041 < 265042)"),
    (20480, 4000000, 0, 1, None),
    (20478, 4000000, 0, 0, "System Partition is not sufficient. (10239 < 10240)"),
])
def test_system_partition_capacity(scn, p1, p3_start, required, ok, logged):
    sv.platform(scn)
    sv.system_disk(scn, p1, p3_start)
    r = sv.clean(scn.run(sv.volprobe(), "syssize", required))
    assert r.stdout.strip() == f"rc {ok}"
    if logged:
        line = [l for l in r.syslog if logged in l.text]
        assert line and line[0].ident == "volprobe" and line[0].severity == 3
        assert line[0].text.startswith("updater:")


def test_missing_partition_3_is_logged_and_counts_real_size(scn):
    sv.platform(scn)
    sv.sfdisk_rows(scn, {"sda1": sv.partition_row("/dev/sda1", 2048, 530082)})
    r = sv.clean(scn.run(sv.volprobe(), "syssize", 265041 - 10240 + 1))
    assert r.stdout.strip() == "rc 0"
    assert r.logged("RCPartitionConfigs(/dev/sda3) failed")


@pytest.mark.parametrize("line,want", [
    ("/dev/sda1 2048 532129 530082 83  Linux\n", "rc 530082 start 2048 type 83"),
    ("/dev/sda3\t1333332\t9999\t4000000\tfd\tLinux raid\n", "rc 4000000 start 1333332 type fd"),
    ("/dev/sda1 2048 532129 530082 83 \n", "rc 530082 start 2048 type 83"),
    ("/dev/sda1 2048 532129 530082\n", "rc -1 start 7 type 7"),
    ("/dev/sda1 2048 532129 530082 83\n", "rc -1 start 7 type 7"),
    ("/dev/sda1 2048 532129 530082 83", "rc -1 start 7 type 7"),
    ("/dev/sda1 * 2048 532129 530082 83 Linux\n", "rc -1 start 7 type 7"),
    ("/dev/sda1 2048 532129 99999999999999999999999 83 Linux\n", "rc -1 start 7 type 7"),
    ("", "rc -1 start 7 type 7"),
])
def test_partition_rows_are_read_with_bounds(scn, line, want):
    sv.sfdisk_rows(scn, {"sda1": line})
    r = sv.clean(scn.run(sv.volprobe(), "rcpart", 1, "sda"))
    assert r.stdout.strip() == want
    assert r.calls_of("sfdisk") == [["-l", "-uS", "-N1", "/dev/sda"]]


def test_partition_query_refuses_bad_arguments_without_running_sfdisk(scn):
    sv.sfdisk_rows(scn, {"sda0": "/dev/sda0 1 2 3 83 x\n"})
    scn.post(f"{sv.volprobe()} rcpart 0 sda >> /tmp/rc.out")
    r = sv.clean(scn.run(sv.volprobe(), "rcpart", 1, "/dev/sd;touch /tmp/owned"))
    assert r.stdout.strip() == "rc -1 start 7 type 7"
    assert r.read("/tmp/rc.out").strip() == "rc -1 start 7 type 7"
    assert r.calls_of("sfdisk") == [["-l", "-uS", "-N1", "/dev/sd;touch /tmp/owned"]]
    assert not r.exists("/tmp/owned")


@pytest.mark.parametrize("line", ["/dev/sda1 2048 4095 2048\n", "/dev/sda1 2048 4095 2000000 83\n"])
def test_malformed_partition_row_ends_with_16(scn, line):
    fits(scn)
    sv.sfdisk_rows(scn, {"sda1": line})
    r = check(scn)
    assert r.code == 16
    assert r.logged("RCPartitionConfigs(/dev/sda1) failed")
    assert extramsg(r) == f'"{SYSTEM_TOO_SMALL}"'


@pytest.mark.parametrize("delta,code", [(0, 0), (-1, 16)])
def test_raid_system_device_exact_size(scn, delta, code):
    fits(scn, extractsize=1000)
    sv.raid_platform(scn, 1000 + 10240 + delta, build=7400)
    r = check(scn)
    assert r.code == code
    assert r.calls_of("sfdisk") == []
    if code:
        assert r.logged("System Partition is not sufficient. (11239 < 11240)")
        assert extramsg(r) == f'"{SYSTEM_TOO_SMALL}"'


def test_raid_without_md0_fails(scn):
    fits(scn)
    sv.platform(scn, build=7400, supportraid="yes")
    r = check(scn)
    assert r.code == 16
    assert r.logged("Failed to open [/dev/md0]")


# --- data volume rule (running builds up to 7277, so network installs) -----

def old_system(scn, packageextractsize, build=7000, root=True):
    """A network install over an old system; the root partition holds no
    readable version so that the disk re-check passes."""
    scn.set(NETWORK_INSTALL=1)
    fits(scn, build=build, packageextractsize=packageextractsize)
    if root:
        scn.image("sda1", 1024)


@pytest.mark.parametrize("volume_kb,pes,code", [
    (8192, 4096, 16),   # exactly twice the packages free: not enough
    (8192, 4095, 0),    # more than twice
])
def test_volume_boundary_on_real_free_space(scn, volume_kb, pes, code):
    old_system(scn, pes)
    scn.set(VOLUME_KB=volume_kb)
    r = check(scn, network=1)
    assert r.code == code
    assert r.logged("[CheckPackageSize] Find [1] internal volume, external volume count= [0]")
    assert r.logged(f"CheckPackageSize, err={0 if code == 0 else -1}")


@pytest.mark.parametrize("pes,mb", [(1000, "2.00"), (3000, "6.00"), (600000, "1172.00")])
def test_volume_sentence_asks_for_whole_megabytes(scn, pes, mb):
    old_system(scn, pes)
    scn.set(VOLUME_KB=1024)
    r = check(scn, network=1)
    assert r.code == 16
    assert extramsg(r) == f'"{volume_sentence(mb)}"'


def test_second_internal_volume_with_room_passes(scn):
    old_system(scn, 1000)
    scn.set(VOLUME_KB=1024)
    sv.mount_volume(scn, "/volumeUSB1/usbshare", 8192)
    sv.mount_volume(scn, "/volume2", 4096)
    r = check(scn, network=1)
    assert r.code == 0
    assert r.logged("[CheckPackageSize] Find [3] internal volume, external volume count= [1]")


@pytest.mark.parametrize("layout", ["none", "external_only", "read_only_volume1"])
def test_no_internal_read_write_volume_passes(scn, layout):
    old_system(scn, 100000)
    scn.set(VOLUME_KB=1024)
    if layout in ("none", "external_only"):
        scn.setup("umount /volume1")
    if layout == "external_only":
        sv.mount_volume(scn, "/volumeUSB1/usbshare", 1024)
        sv.mount_volume(scn, "/volumeSATA1/satashare", 1024)
        sv.mount_volume(scn, "/volumeX1", 1024)
        sv.mount_volume(scn, "/volumeGluster1", 1024)
        sv.mount_volume(scn, "/volume1.snap_2", 1024)
    if layout == "read_only_volume1":
        scn.setup("mount -o remount,ro /volume1")
    r = check(scn, network=1)
    assert r.code == 0
    assert r.logged("CheckPackageSize, err=0")
    assert not r.logged("internal volume, external volume count")


def test_read_only_volume_neither_passes_nor_fails(scn):
    old_system(scn, 1000)
    scn.set(VOLUME_KB=8192)
    scn.setup("mount -o remount,ro /volume1")
    sv.mount_volume(scn, "/volume2", 1024)
    r = check(scn, network=1)
    assert r.code == 16
    assert r.logged("[CheckPackageSize] Find [1] internal volume, external volume count= [0]")


def test_newer_running_build_skips_the_volume_rule(scn):
    old_system(scn, 100000, build=7278)
    scn.set(VOLUME_KB=1024)
    r = check(scn, network=1)
    assert r.code == 0
    assert not r.logged("CheckPackageSize, err=")


def test_ordinary_update_never_reaches_the_volume_rule_on_old_builds(scn):
    fits(scn, build=7000, packageextractsize=100000)
    scn.set(VOLUME_KB=1024)
    r = check(scn)
    assert r.code == 20
    assert not r.logged("CheckPackageSize, err=")


# --- network install: the system on the root partition ---------------------

def test_network_install_without_root_partition_gives_5(scn):
    old_system(scn, 10, build=7400, root=False)
    r = check(scn, network=1)
    assert r.code == 5
    assert r.logged("fail to mount root partition at /tmpRoot")


def test_network_install_rechecks_the_installed_system(scn):
    old_system(scn, 10, build=7400, root=False)
    scn.image("sda1", 2048, files={
        "etc.defaults/VERSION": 'majorversion="6"\nminorversion="2"\nbuildphase="0"\nproductversion="6.2"\n'
                                'buildnumber="7600"\n',
        "etc.defaults/kestinfo.conf": 'unique="kest_x86_64_kos"\n',
    })
    scn.post("grep -c ' /tmpRoot ' /proc/mounts > /tmp/still_mounted; true")
    r = check(scn, network=1)
    assert r.code == 10
    assert r.read("/tmp/still_mounted").strip() == "0"


def test_network_install_with_unreadable_root_version_passes(scn):
    old_system(scn, 10, build=7400)
    scn.post("grep -c ' /tmpRoot ' /proc/mounts > /tmp/still_mounted; true")
    r = check(scn, network=1)
    assert r.code == 0
    assert r.read("/tmp/still_mounted").strip() == "0"
