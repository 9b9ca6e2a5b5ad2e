"""Scenario builders for the checksum file, the staging of the new system and
the side modes -a and -d: real patches made by tools/mkpatch.py, the cksum and
xz stand-ins, exact free space on a volume with 1 KiB blocks."""
import importlib.util
import lzma

import simlib

STAGEPROBE = "tests/stageprobe"
PATCH = "/volume1/upd@te"

_spec = importlib.util.spec_from_file_location("mkpatch", simlib.SRC / "tools" / "mkpatch.py")
mkpatch = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(mkpatch)


def stageprobe():
    return simlib.binary(STAGEPROBE)


def tools(scn):
    """The platform's cksum and xz, as stand-ins in the overlay's /usr/bin."""
    scn.standin("cksum", "/usr/bin/cksum")
    scn.standin("xz", "/usr/bin/xz")


def running_system(scn, build=7000, major=6, minor=2, **facts):
    """/etc.defaults/VERSION and kestinfo.conf of the running system."""
    scn.kv("/etc.defaults/kestinfo.conf", {"unique": "kest_x86_64_ds", "support_emmc_boot": "no", **facts})
    scn.kv("/etc.defaults/VERSION", {
        "majorversion": major, "minorversion": minor, "buildphase": 0,
        "productversion": f"{major}.{minor}", "buildnumber": build,
    })


def patch(scn, path=PATCH, **opts):
    """A real update patch directory at path inside the scenario root."""
    return mkpatch.build_patch(scn.root / path.lstrip("/"), **opts)


def tar_of(patch_dir):
    """The system archive of a patch, decompressed."""
    return lzma.decompress((patch_dir / "hda1.tgz").read_bytes())


def exact_free_volume(scn, path, free_kb, image_kb=16384, name="vol2"):
    """An ext2 file system with 1 KiB blocks mounted at path, filled until
    exactly free_kb KiB are available (checked by the setup)."""
    scn.set(COLLECT=f"/tmp /var/log /etc /volume1 {path}")
    img = scn.image(name, image_kb, fstype="raw")
    import subprocess
    subprocess.run(["mkfs.ext2", "-q", "-F", "-b", "1024", "-m", "0", str(img)], check=True)
    scn.setup(f"mkdir -p '{path}' && mount /dev/{name} '{path}'")
    scn.setup(
        f"free() {{ echo $(( $(stat -f -c '%a*%S/1024' '{path}') )); }}; i=0; "
        f"while [ $(free) -gt {free_kb} ]; do d=$(( $(free) - {free_kb} )); "
        f"n=1; [ $d -gt 64 ] && n=$(( d - 32 )); "
        f"dd if=/dev/zero of='{path}/.fill'$i bs=1k count=$n status=none; i=$((i+1)); done; "
        f"[ $(free) -eq {free_kb} ] || {{ echo \"free $(free) != {free_kb}\" >&2; exit 1; }}")


def parse_checksum_line(text):
    crc, size, name, off, total = text.split()
    return int(crc), int(size), name, int(off), int(total)


def logged(r, unit, fragment):
    """A system log line of the unit (its text starts with "unit:") holding fragment."""
    return any(t.startswith(unit + ":") and fragment in t for t in r.log_texts())


def demo(base, show):
    """The recovery-patch check, the disk check and the staging, on patches
    made by tools/mkpatch.py."""
    updater = simlib.binary("updater/updater")
    scn = simlib.Scenario(base)
    tools(scn)
    running_system(scn)
    patch(scn, "/tmpRoot/.kest/patch", system_kb=64)
    show("updater -a /tmpRoot (valid recovery patch)", scn.run(updater, "-a", "/tmpRoot"))

    scn = simlib.Scenario(base)
    tools(scn)
    running_system(scn)
    p = patch(scn, "/tmpRoot/.kest/patch", system_kb=64)
    data = bytearray((p / "zImage").read_bytes())
    data[100] ^= 1
    (p / "zImage").write_bytes(bytes(data))
    show("updater -a /tmpRoot (one bit of zImage flipped)", scn.run(updater, "-a", "/tmpRoot"))

    scn = simlib.Scenario(base)
    scn.set(NETWORK_INSTALL=1)
    running_system(scn, support_raid="no")
    patch(scn, build=5874, system_kb=16)
    scn.image("sda1", 2048, files={
        "etc.defaults/VERSION": 'majorversion="6"\nminorversion="2"\nbuildphase="0"\nbuildnumber="5900"\n',
        "etc.defaults/kestinfo.conf": 'unique="kest_x86_64_ds"\n'})
    show("updater -d /volume1/upd@te (network install, disk holds a newer build)", scn.run(updater, "-d", PATCH))

    scn = simlib.Scenario(base)
    tools(scn)
    patch(scn, system_kb=2048, packages=2, indexdb=True, sas_tool=0o755)
    scn.set(COLLECT="/tmp /volume1")
    r = scn.run(stageprobe(), "stage", PATCH, "/volume1")
    show("staging of a 2 MiB system archive (decompressed: the volume has room)", r,
         ["/tmp/update.progress", "/volume1/checksum.kest"])
    print("staged: " + ", ".join(sorted(p.name for p in r.file("/volume1").iterdir())))
