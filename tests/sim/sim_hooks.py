"""Scenario builders for the hook runs (-k pre, -k post) and the key vault:
a machine's identity in the kernel settings, a cpuinfo text bound over
/proc/cpuinfo, the vault sealed on a real ext2 boot partition image, and an
independent derivation of both keys (hashlib's BLAKE2b, libsodium's secret
box through ctypes, the processor's answers from tests/cpuid_probe)."""
import ctypes
import hashlib
import subprocess

import simlib

VERSION = "/etc.defaults/VERSION"
VAULT_PLAIN = bytes((i * 13 + 5) & 0xFF for i in range(496))
PACKAGE_LIBS = [f"/var/packages/{p}/target/lib/libkestpki.so{s}"
                for p in ("Contora", "Vmcraft", "Postique-Server", "Swiftlane") for s in ("", ".6")]

CPUINFO = (
    "processor\t: 0\n"
    "vendor_id\t: GenuineKest\n"
    "model name\t: Kest Sim CPU @ 2.00GHz\n"
    "cpu MHz\t\t: {mhz}\n"
    "flags\t\t: fpu vme de pse\n"
    "bogomips\t: {bogo}\n"
    "\n"
)

_sodium = ctypes.CDLL("libsodium.so.23")
assert _sodium.sodium_init() >= 0


def b2(data, n):
    return hashlib.blake2b(data, digest_size=n).digest()


def seal(plain, nonce, key):
    box = ctypes.create_string_buffer(len(plain) + 16)
    assert _sodium.crypto_secretbox_easy(box, plain, ctypes.c_ulonglong(len(plain)), nonce, key) == 0
    return box.raw


def unseal(box, nonce, key):
    """The plaintext, or None when the key does not open the box."""
    if len(box) < 16:
        return None
    out = ctypes.create_string_buffer(len(box) - 16)
    if _sodium.crypto_secretbox_open_easy(out, box, ctypes.c_ulonglong(len(box)), nonce, key) != 0:
        return None
    return out.raw


def processor():
    """(signature bytes, brand bytes up to the first NUL) of this machine."""
    out = subprocess.run([simlib.binary("tests/cpuid_probe")], capture_output=True, text=True, check=True).stdout
    sig, brand = (bytes.fromhex(x) for x in out.split())
    return sig, brand.split(b"\0", 1)[0]


class Machine:
    """Serial number, internal MAC addresses and cpuinfo text of an appliance."""

    def __init__(self, serial="2270ABN123456", macs=("001132aabbcc", "001132AABBCD"), mhz="1200.000",
                 bogo="4000.00"):
        self.serial = serial
        self.macs = list(macs)
        self.cpuinfo = CPUINFO.format(mhz=mhz, bogo=bogo)

    def install(self, scn, netif_num=None):
        scn.kernel("kest_serial", self.serial)
        scn.kernel("kest_internal_netif_num", len(self.macs) if netif_num is None else netif_num)
        scn.write("/proc/sys/kernel/kest_mac_addresses", "".join(m + "\n" for m in self.macs))
        scn.write("/opt/kestsim/cpuinfo", self.cpuinfo)
        scn.setup("mount --bind /opt/kestsim/cpuinfo /proc/cpuinfo")

    def _net(self):
        return b2(b"".join(bytes.fromhex(m) for m in self.macs), 16)

    def nonce(self):
        return b2(self.serial.encode(), 24)

    def legacy_key(self):
        kept = "".join(l for l in self.cpuinfo.splitlines(keepends=True)
                       if "cpu MHz\t\t:" not in l and "bogomips\t:" not in l)
        return b2(b2(self.serial.encode(), 16) + self._net() + b2(kept.encode(), 16), 32)

    def current_key(self):
        sig, brand = processor()
        return b2(b2(self.serial.encode(), 16) + self._net() + b2(sig + brand, 16), 32)


def running_build(scn, build):
    scn.kv(VERSION, {"majorversion": 7, "minorversion": 1, "buildnumber": build})


def boot_partition(scn, vault=None, extra=None):
    """/dev/kestboot2 as a real ext2 image, holding Sone.9 when vault is given."""
    files = dict(extra or {})
    if vault is not None:
        files["/Sone.9"] = vault
    scn.write("/proc/sys/kernel/kest_install_flag", "0\n")
    return scn.image("kestboot2", 1024, files=files)


def image_file(img, name):
    """Bytes of a file on an ext2 image, or None when it is not there."""
    p = subprocess.run(["debugfs", "-R", f"cat /{name}", str(img)], capture_output=True)
    listing = image_names(img)
    return p.stdout if name in listing else None


def image_names(img):
    p = subprocess.run(["debugfs", "-R", "ls -l /", str(img)], capture_output=True, text=True, check=True)
    names = []
    for line in p.stdout.splitlines():
        parts = line.split()
        if parts and parts[-1] not in (".", "..", "lost+found"):
            names.append(parts[-1])
    return names


def image_mode(img, name):
    p = subprocess.run(["debugfs", "-R", f"stat /{name}", str(img)], capture_output=True, text=True, check=True)
    for tok in p.stdout.split("Mode:")[1:2]:
        return int(tok.split()[0], 8)
    return None


def package_libraries(scn):
    """The eight package copies of the PKI library and one other library."""
    scn.set(COLLECT="/tmp /var/log /etc /etc.defaults /run /proc/sys/kernel /volume1 /var/packages")
    for lib in PACKAGE_LIBS:
        scn.write(lib, "elf")
    scn.write("/var/packages/Contora/target/lib/libother.so", "elf")


def hook_logged(r, unit, fragment):
    return any(t.startswith(unit + ":") and fragment in t for t in r.log_texts())
