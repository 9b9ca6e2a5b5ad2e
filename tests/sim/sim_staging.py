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
