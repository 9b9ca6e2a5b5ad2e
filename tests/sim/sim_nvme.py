"""Scenario builders for NVMe disks on the simulated appliance: controller and
SMART answers of the nvme stand-in, the fake sysfs of block devices, PCIe
switches and slots, the model name and the platform's NVMe data files."""
import struct

import simlib

KESTNVME = "tools/kestnvme/kestnvme"
VENDOR_IDS = "/usr/kest/etc.defaults/pci_vendor_ids.conf"
EXTENSION_PORTS = "/etc.defaults/extensionPorts"

# The M.2 adapter cards' PCIe switch and its strap register.
SWITCH_VENDOR = "0x111d"
SWITCH_DEVICE = "0x806e"
STRAP_OFFSET = 0x420
STRAP_SHIFT = 7


def kestnvme():
    return simlib.binary(KESTNVME)


# --- raw answers ----------------------------------------------------------

def id_ctrl(vid=0x144D, sn="S4EVNX0R123456", mn="KEST NVMe SSD 512GB", fr="1B2QEXM7"):
    """4096-byte Identify Controller data: VID at 0, SN 4-23, MN 24-63, FR
    64-71 (ASCII, blank padded, not terminated). Text longer than its field is
    kept whole up to the field's size."""
    b = bytearray(4096)
    struct.pack_into("<HH", b, 0, vid, vid)  # VID, SSVID
    b[4:24] = sn.encode().ljust(20, b" ")[:20]
    b[24:64] = mn.encode().ljust(40, b" ")[:40]
    b[64:72] = fr.encode().ljust(8, b" ")[:8]
    b[512] = 0x66  # SQES
    b[513] = 0x44  # CQES
    struct.pack_into("<I", b, 516, 1)  # NN: one namespace
    return bytes(b)


SMART_COUNTERS = [
    ("Data Units Read", 32), ("Data Units Written", 48), ("Host Read Commands", 64),
    ("Host Write Commands", 80), ("Controller Busy Time", 96), ("Power Cycles", 112),
    ("Power On Hours", 128), ("Unsafe Shutdowns", 144), ("Media errors", 160),
    ("Number of error log entries", 176),
]


def smart_log(critical_warning=0, temperature_k=300, spare=100, spare_threshold=10, used=3,
              counters=None, warning_time=0, critical_time=0):
    """512-byte SMART / Health Information log page (little-endian fields);
    counters maps the list names of SMART_COUNTERS to 128-bit integers."""
    b = bytearray(512)
    b[0] = critical_warning
    struct.pack_into("<H", b, 1, temperature_k)
    b[3], b[4], b[5] = spare, spare_threshold, used
    for name, off in SMART_COUNTERS:
        v = (counters or {}).get(name, 0)
        b[off:off + 16] = v.to_bytes(16, "little")
    struct.pack_into("<II", b, 192, warning_time, critical_time)
    return bytes(b)


# --- the nvme stand-in ------------------------------------------------------

def install_tool(scn, mode=0o755):
    """The nvme stand-in at /usr/sbin/nvme; mode 0o644 makes its start fail."""
    return scn.write("/usr/sbin/nvme", (simlib.STANDINS / "nvme").read_text(), mode)


def disk_data(scn, name, ctrl=None, smart=None, features=None, rcs=None, record_euid=False):
    """Answers of the stand-in for /dev/NAME: ctrl and smart are the raw
    answers (bytes, possibly short), features maps the id text as passed
    ("0x6") to the text printed for --get-feature, rcs maps a command word
    (id-ctrl, smart-log, set-feature, get-feature, flush, format) to its exit
    status."""
    d = scn.dir / "nvme" / name
    d.mkdir(parents=True, exist_ok=True)
    if ctrl is not None:
        (d / "id-ctrl.bin").write_bytes(ctrl)
    if smart is not None:
        (d / "smart-log.bin").write_bytes(smart)
    for fid, text in (features or {}).items():
        (d / f"feature-{fid}").write_text(text)
    for word, rc in (rcs or {}).items():
        (d / f"{word}.rc").write_text(f"{rc}\n")
    if record_euid:
        (d / "euid").write_text("")
    return d


def write_cache_text(value, fid="0x6"):
    return f"get-feature:{fid} (Volatile Write Cache), Current value: {value:#010x}\n"


# --- platform data ----------------------------------------------------------

def model(scn, name):
    """Model name line of kest_hw_version (e.g. "Badger5-j")."""
    scn.kernel("kest_hw_version", name)


def platform(scn, support_nvme=True, m2_all_dev=True):
    scn.kv("/etc.defaults/kestinfo.conf", {
        "unique": "kest_x86_64_ds",
        "support_nvme": "yes" if support_nvme else "no",
        "support_m2_all_dev": "yes" if m2_all_dev else "no",
    })


def vendor_ids(scn, pairs):
    """Vendor names file: {vendor id (int): name}."""
    scn.kv(VENDOR_IDS, {f"{vid:#x}": name for vid, name in pairs.items()})


def extension_ports(scn, slots):
    """/etc.defaults/extensionPorts with section [pci]: {slot: PCI address}."""
    text = "[pci]\n" + "".join(f'pci{n}="{addr}"\n' for n, addr in slots.items())
    scn.write(EXTENSION_PORTS, text)


# --- sysfs ------------------------------------------------------------------

def _block(scn, name, devdir):
    """/sys/block/NAME -> the block device directory under devdir, with its
    uevent carrying the PHYSDEVPATH of the controller's PCI function."""
    ctrl_name = "nvme" + name[4:].split("n")[0]
    blockdir = f"{devdir}/nvme/{ctrl_name}/{name}"
    scn.mkdir(blockdir)
    physdev = devdir[len("/sys"):]
    scn.write(f"{blockdir}/uevent", f"MAJOR=259\nMINOR=0\nDEVNAME={name}\nDEVTYPE=disk\nPHYSDEVPATH={physdev}\n")
    scn.write(f"{blockdir}/size", "1000215216\n")
    scn.symlink(f"/sys/block/{name}", "../" + blockdir[len("/sys/"):])
    return blockdir


def onboard_disk(scn, name, pci_addr):
    """A disk in an M.2 position of the main board: the controller is the PCI
    function pci_addr (e.g. "0000:00:13.2") of the root complex."""
    return _block(scn, name, f"/sys/devices/pci0000:00/{pci_addr}")


def slot_disk(scn, name, root_port, bus=5):
    """A disk on a plain card in the PCIe slot whose address is root_port."""
    return _block(scn, name, f"/sys/devices/pci0000:00/{root_port}/0000:{bus:02x}:00.0")


def switch(scn, path, strap, vendor=SWITCH_VENDOR, device=SWITCH_DEVICE, config_size=4096):
    """PCIe switch directory with vendor, device and a config space whose
    strap field (bits 7-10 of the dword at 0x420) holds strap."""
    scn.mkdir(path)
    scn.write(f"{path}/vendor", vendor + "\n")
    scn.write(f"{path}/device", device + "\n")
    cfg = bytearray(config_size)
    if config_size >= STRAP_OFFSET + 4:
        struct.pack_into("<I", cfg, STRAP_OFFSET, (strap << STRAP_SHIFT) | 0x1003)
    scn.write(f"{path}/config", bytes(cfg))


def card_disk(scn, name, root_port, position, card_model=None, bus=1, **switch_kw):
    """A disk in M.2 position 1 or 2 (downstream port 04.0 or 05.0) of an
    adapter card in the PCIe slot root_port. card_model 0 or 1 writes the
    switch (Cardex-A / Cardex-B strap); None leaves an existing one."""
    upstream = f"/sys/devices/pci0000:00/{root_port}/0000:{bus:02x}:00.0"
    if card_model is not None:
        switch(scn, upstream, card_model, **switch_kw)
    port = f"{upstream}/0000:{bus + 1:02x}:{3 + position:02x}.0"
    return _block(scn, name, f"{port}/0000:{bus + 1 + position:02x}:00.0")
