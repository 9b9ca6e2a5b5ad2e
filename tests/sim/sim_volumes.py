"""Scenario builders for volumes, the system partition and the boot media
steps: a volume table with real size-limited mounts behind it, sfdisk rows,
a RAID system device, a patch directory, and the platform stand-ins."""
import simlib

VOLPROBE = "tests/volprobe"
PATCH = "/volume1/upd@te"
VOLTAB = "/run/keststorage/volumetab"
KIND = {"internal": 1, "eunit": 2, "usb": 4, "esata": 8}


def volprobe():
    return simlib.binary(VOLPROBE)


def volume_table(scn, rows):
    """Writes the volume table; rows are lists of columns or raw lines."""
    text = "".join((r if isinstance(r, str) else " ".join(r)) + "\n" for r in rows)
    scn.write(VOLTAB, text)


def row(dev, mnt, status="normal", task="none", loc="loc-internal", cnr="cnr-internal"):
    return [dev, mnt, status, task, loc, cnr]


def mount_volume(scn, path, size_kb, ro=False, entries=()):
    """A tmpfs of size_kb KiB at path (parents made), holding the given empty
    entries, remounted read-only when ro. /volume1 itself is the simulator's
    volume: size it with scn.set(VOLUME_KB=...)."""
    scn.setup(f"mkdir -p '{path}'")
    scn.setup(f"mount -t tmpfs -o size={size_kb}k,mode=755 vol '{path}'")
    for e in entries:
        scn.setup(f"mkdir -p '{path}/{e}'")
    if ro:
        scn.setup(f"mount -o remount,ro '{path}'")


def fill_volume(scn, path, kb):
    """Takes kb KiB of a volume's free space with a file."""
    scn.setup(f"dd if=/dev/zero of='{path}/.fill' bs=1k count={kb} status=none")


def standard_volumes(scn):
    """The usual appliance: two internal volumes, a USB share, a read-only
    internal volume, all in the table."""
    scn.set(VOLUME_KB=16384)
    mount_volume(scn, "/volume2", 8192)
    mount_volume(scn, "/volumeUSB1/usbshare", 4096)
    mount_volume(scn, "/volume3", 4096, ro=True)
    volume_table(scn, [
        row("/dev/md2", "/volume1"),
        row("/dev/md3", "/volume2"),
        row("/dev/sdq1", "/volumeUSB1/usbshare", loc="loc-usb", cnr="cnr-other"),
        row("/dev/md4", "/volume3"),
    ])


def storage_node(scn, role=1, joined=True, gluster_id="kc-1"):
    """Settings of a node of the distributed file system."""
    scn.kv("/var/packages/Brickmgr/etc/kestgluster.conf", {"role": role, "gluster_id": gluster_id})
    scn.kv("/etc/kestinfo.conf", {"join_kos_cms": "yes" if joined else "no"})


def sfdisk_rows(scn, rows):
    """Rows that the sfdisk stand-in prints: {"sda1": "line", ...}; installs
    the stand-in at /sbin/sfdisk (the overlay's /usr/sbin)."""
    scn.standin("sfdisk", "/usr/sbin/sfdisk")
    for name, line in rows.items():
        scn.write(f"/var/lib/kestsim/sfdisk/{name}", line)


def partition_row(dev, start, sectors, ptype="83", tail="  Linux\n"):
    return f"{dev} {start} {start + sectors - 1} {sectors} {ptype}{tail}"


def system_disk(scn, p1_sectors, p3_start):
    """sda1 of p1_sectors sectors starting at 2048, sda3 starting at p3_start."""
    sfdisk_rows(scn, {
        "sda1": partition_row("/dev/sda1", 2048, p1_sectors),
        "sda3": partition_row("/dev/sda3", p3_start, 4000000, "fd", "  Linux raid autodetect\n"),
    })


def raid_platform(scn, md0_kb, **system):
    """A RAID system partition: supportraid=yes and a loop device of md0_kb
    KiB bound at /dev/md0 (system: the running system's platform())."""
    platform(scn, supportraid="yes", **system)
    scn.image("md0", md0_kb, fstype="raw")


def platform(scn, unique="kest_x86_64_kos", build=7000, major=6, minor=2, **facts):
    """The running system: /etc.defaults/kestinfo.conf and VERSION."""
    scn.kv("/etc.defaults/kestinfo.conf", {"unique": unique, **facts})
    scn.kv("/etc.defaults/VERSION", {
        "majorversion": major, "minorversion": minor, "buildphase": 0,
        "productversion": f"{major}.{minor}", "buildnumber": build,
    })


def patch_version(scn, unique="kest_x86_64_kos", build=7400, major=6, minor=2, extractsize=100000,
                  packageextractsize=1000, directory=PATCH):
    """The update patch's VERSION (sizes in KiB)."""
    scn.kv(f"{directory}/VERSION", {
        "unique": unique, "majorversion": major, "minorversion": minor, "buildphase": 0,
        "productversion": f"{major}.{minor}", "buildnumber": build,
        "extractsize": extractsize, "packageextractsize": packageextractsize,
        "indexdbextractsize": 0, "kesthdpackimgextractsize": 0,
    })


def module_tools(scn, insmod_status=0):
    """insmod and rmmod stand-ins in the overlay's /usr/sbin (where /sbin
    points); the host's kmod links are never touched."""
    scn.standin("insmod", "/usr/sbin/insmod")
    scn.standin("rmmod", "/usr/sbin/rmmod")
    if insmod_status:
        scn.write("/var/lib/kestsim/insmod_status", str(insmod_status))


def bios_patch(scn, directory=PATCH, flash_status=0, image=True, settings=True, tool=True, module=True):
    """A patch directory carrying the BIOS files, with the flash tool
    stand-in, and the module under /lib/modules."""
    scn.mkdir(directory)
    if image:
        scn.write(f"{directory}/bios.ROM", b"\xff" * 64)
    if settings:
        scn.write(f"{directory}/platform.ini", "[Flash]\n")
    if tool:
        scn.standin("H2OFFT-Lx64", f"{directory}/H2OFFT-Lx64")
    if module:
        scn.write("/usr/lib/modules/phy_alloc_0815_x64.ko", b"\x7fELF")
    if flash_status:
        scn.write("/var/lib/kestsim/flash_status", str(flash_status))


def hw_version(scn, line):
    scn.write("/proc/sys/kernel/kest_hw_version", line)


def boot_partition(scn, name="kestboot2", files=None, size_kb=2048):
    """An ext2 boot partition image bound at /dev/NAME, with the boot lock's
    install count file."""
    scn.kernel("kest_install_flag", 0)
    return scn.image(name, size_kb, "ext2", files or {})


def clean(r):
    """The run's programs (post lines included) ended without a sanitizer
    report; returns r."""
    for marker in ("AddressSanitizer", "LeakSanitizer", "runtime error:"):
        assert marker not in r.stderr, r.stderr
    return r
