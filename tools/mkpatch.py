#!/usr/bin/python3
"""Builds an update patch directory (upd@te) for testing and demos.

    tools/mkpatch.py OUTDIR [options]

The directory gets the patch's VERSION file, the boot images (zImage, rd.gz,
grub_cksum.kest and, with --vendor, vender), the new system archive hda1.tgz
(a tar archive compressed with xz, as the appliance expects despite the
name), optional extras (packages/, indexdb.txz, kesthdpack_img.txz,
sas_fw_upgrade_tool) and checksum.kest: one line per file,

    CRC SIZE NAME SIZE+OFFSET SAMPLESUM

where CRC and SIZE are what `cksum -o 3` prints (CRC-32 of ISO/IEC 8802-3),
OFFSET is a random sample offset and SAMPLESUM the sum of the 4 bytes there,
followed (unless --no-trailer) by the trailer "#Kestcksum TOTALSIZE
TOTALOFFSETS TOTALSUMS". The VERSION extract sizes (KiB) are measured from
what was packed unless given.

Signed patches: with --manifest (or --sign-key) the patch also gets
manifest.kest, one line per file and folder of the patch (checksum.kest,
VERSION and the updater included, the manifest and its signature left out):

    f MODE SIZE BLAKE2B-256 PATH      (a regular file)
    d MODE 0 - PATH                   (a folder)

after the header line "kestmanifest 1", in byte order of PATH. With
--sign-key SECRET it is signed at once (kestsign sign, prehashed minisign
signature in manifest.kest.minisig) with the trusted comment
"kestpatch build=N platform=UNIQUE models=M1,M2"; without, the trusted
comment is printed for `minisign -S -s SECRET -m OUTDIR/manifest.kest -t ...`.
--manifest-only remakes the manifest of an existing OUTDIR.

With --checksum-only, OUTDIR must exist: only its checksum.kest is (re)made,
listing every regular file, link, FIFO and device directly in it.

Importable: build_patch(), checksum_line(), sample() are what the simulator
scenarios use.
"""
import argparse
import hashlib
import io
import lzma
import os
import random
import shutil
import stat
import subprocess
import sys
import tarfile
import zlib
from pathlib import Path

BOOT_IMAGES = ("zImage", "rd.gz", "grub_cksum.kest")


def cksum3(path):
    """(crc, size) as `cksum -o 3` prints them."""
    crc, size = 0, 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return crc & 0xFFFFFFFF, size
            crc = zlib.crc32(chunk, crc)
            size += len(chunk)


def sample(path, offset=-1, rng=random):
    """The 4-byte sample: (size, sample offset, sum); offset -1 picks one."""
    st = os.lstat(path)
    if stat.S_ISBLK(st.st_mode):
        return 0, 117, 2552
    if stat.S_ISCHR(st.st_mode):
        return 0, 130, 1814
    if stat.S_ISFIFO(st.st_mode):
        return 0, 51, 1824
    s = st.st_size
    if s == 0:
        return 0, 0, 2767
    off = rng.randrange(s) if offset < 0 else offset - s
    if off < 0:
        raise ValueError("offset field below the size")
    if stat.S_ISLNK(st.st_mode):
        return s, off, off
    if off + 3 >= s:
        off = (0 if s < 4 else s - 4) if off <= 3 else off - 4
    with open(path, "rb") as f:
        f.seek(off)
        data = f.read(min(s, 4))
    return s, off, sum(data)


def checksum_line(path, name=None, rng=random):
    """(line, size, offset field, sum) for one file, devices and links included."""
    name = name or os.path.basename(path)
    st = os.lstat(path)
    if stat.S_ISFIFO(st.st_mode) or stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
        crc, csize = 0, 0
    elif stat.S_ISLNK(st.st_mode):
        crc, csize = 0, st.st_size
    else:
        crc, csize = cksum3(path)
    size, off, total = sample(path, -1, rng)
    return f"{crc} {csize} {name} {size + off} {total}\n", size, size + off, total


def write_checksum_file(directory, names, trailer=True, rng=random):
    directory = Path(directory)
    lines, tsize, toff, tsum = [], 0, 0, 0
    for n in names:
        line, size, off, total = checksum_line(str(directory / n), n, rng)
        lines.append(line)
        tsize, toff, tsum = tsize + size, toff + off, tsum + total
    text = "".join(lines)
    if trailer:
        text += f"#Kestcksum {tsize} {toff} {tsum}\n"
    tmp = directory / "checksum.kest.tmp"
    tmp.write_text(text)
    os.replace(tmp, directory / "checksum.kest")
    return text


MANIFEST = "manifest.kest"
MANIFEST_SIG = "manifest.kest.minisig"


def manifest_text(directory):
    """The manifest of the patch directory (see the module's text)."""
    directory = Path(directory)
    entries = []
    for dirpath, dirnames, filenames in os.walk(directory):
        for n in dirnames + filenames:
            p = Path(dirpath) / n
            rel = p.relative_to(directory).as_posix()
            if rel in (MANIFEST, MANIFEST_SIG):
                continue
            st = os.lstat(p)
            mode = stat.S_IMODE(st.st_mode) & 0o777
            if stat.S_ISDIR(st.st_mode):
                entries.append((rel, f"d {mode:04o} 0 - {rel}\n"))
            elif stat.S_ISREG(st.st_mode):
                h = hashlib.blake2b(digest_size=32)
                size = 0
                with open(p, "rb") as f:
                    while True:
                        chunk = f.read(1 << 20)
                        if not chunk:
                            break
                        h.update(chunk)
                        size += len(chunk)
                entries.append((rel, f"f {mode:04o} {size} {h.hexdigest()} {rel}\n"))
            else:
                raise ValueError(f"{rel}: only regular files and folders can be signed")
    entries.sort(key=lambda e: e[0].encode())
    return "kestmanifest 1\n" + "".join(line for _, line in entries)


def trusted_comment(build, unique, models="*"):
    return f"kestpatch build={build} platform={unique} models={models}"


def write_manifest(directory):
    directory = Path(directory)
    tmp = directory / (MANIFEST + ".tmp")
    tmp.write_text(manifest_text(directory))
    os.replace(tmp, directory / MANIFEST)
    return directory / MANIFEST


def sign_manifest(directory, secret_key, comment, kestsign=None):
    """Signs directory/manifest.kest with kestsign (prehashed minisign)."""
    prog = kestsign or shutil.which("kestsign") or "kestsign"
    subprocess.run([str(prog), "sign", str(secret_key), str(Path(directory) / MANIFEST), comment], check=True)
    return Path(directory) / MANIFEST_SIG


def _payload(rng, size):
    # Compressible but not trivial: 4 KiB blocks of random words, drawn at random.
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(512)]
    blocks = []
    for _ in range(64):
        b = bytearray()
        while len(b) < 4096:
            b += rng.choice(words) + b" "
        blocks.append(bytes(b[:4096]))
    out = b"".join(rng.choice(blocks) for _ in range(size // 4096 + 1))
    return out[:size]


def _system_tar(rng, system_kb, system_dir):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as tar:
        if system_dir:
            tar.add(system_dir, arcname=".")
        else:
            left = system_kb * 1024
            i = 0
            while left > 0:
                n = min(left, 4 << 20)
                data = _payload(rng, n)
                info = tarfile.TarInfo(f"./usr/lib/blob{i:04d}")
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
                left -= n
                i += 1
    return buf.getvalue()


def build_patch(out, build=5874, major=6, minor=2, phase=0, unique="kest_x86_64_ds", productversion="6.2",
                system_kb=64, system_dir=None, extractsize=None, packageextractsize=None,
                indexdbextractsize=None, kesthdpackimgextractsize=None, vendor=False, hda1=True,
                packages=0, indexdb=False, hdpack=False, sas_tool=None, trailer=True, seed=1,
                updater=None, extra_files=None, listed=None, xz_preset=1, manifest=False, sign_key=None,
                models="*", kestsign=None):
    """Makes the patch directory out and returns its Path. sas_tool: None, or
    the mode of sas_fw_upgrade_tool (0o755 executable, 0o644 not)."""
    rng = random.Random(seed)
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    names = []
    for img in BOOT_IMAGES + (("vender",) if vendor else ()):
        (out / img).write_bytes(bytes(rng.getrandbits(8) for _ in range(rng.randint(600, 3000))))
        names.append(img)
    tar_kb = 0
    if hda1:
        tar = _system_tar(rng, system_kb, system_dir)
        tar_kb = (len(tar) + 1023) // 1024
        (out / "hda1.tgz").write_bytes(lzma.compress(tar, format=lzma.FORMAT_XZ, preset=xz_preset))
        names.append("hda1.tgz")
    pkg_kb = 0
    if packages:
        d = out / "packages"
        d.mkdir(exist_ok=True)
        for i in range(packages):
            data = _payload(rng, 2048)
            (d / f"pkg{i}.kpk").write_bytes(data)
            pkg_kb += 2
    idx_kb = hd_kb = 0
    if indexdb:
        (out / "indexdb.txz").write_bytes(lzma.compress(_payload(rng, 4096)))
        names.append("indexdb.txz")
        idx_kb = 4
    if hdpack:
        (out / "kesthdpack_img.txz").write_bytes(lzma.compress(_payload(rng, 4096)))
        names.append("kesthdpack_img.txz")
        hd_kb = 4
    if sas_tool is not None:
        p = out / "sas_fw_upgrade_tool"
        p.write_text("#!/bin/sh\nexit 0\n")
        os.chmod(p, sas_tool)
        names.append("sas_fw_upgrade_tool")
    if updater:
        (out / "updater").write_bytes(Path(updater).read_bytes())
        os.chmod(out / "updater", 0o755)
        names.append("updater")
    for n, data in (extra_files or {}).items():
        (out / n).write_bytes(data if isinstance(data, bytes) else data.encode())
        names.append(n)
    version = {
        "majorversion": major, "minorversion": minor, "buildphase": phase, "buildnumber": build,
        "productversion": productversion, "unique": unique,
        "extractsize": tar_kb if extractsize is None else extractsize,
        "packageextractsize": pkg_kb if packageextractsize is None else packageextractsize,
        "indexdbextractsize": idx_kb if indexdbextractsize is None else indexdbextractsize,
        "kesthdpackimgextractsize": hd_kb if kesthdpackimgextractsize is None else kesthdpackimgextractsize,
    }
    (out / "VERSION").write_text("".join(f'{k}="{v}"\n' for k, v in version.items()))
    names.append("VERSION")
    write_checksum_file(out, names if listed is None else listed, trailer, rng)
    if manifest or sign_key:
        write_manifest(out)
    if sign_key:
        sign_manifest(out, sign_key, trusted_comment(build, unique, models), kestsign)
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description="Build an update patch directory.")
    ap.add_argument("out")
    ap.add_argument("--build", type=int, default=5874)
    ap.add_argument("--major", type=int, default=6)
    ap.add_argument("--minor", type=int, default=2)
    ap.add_argument("--phase", type=int, default=0)
    ap.add_argument("--unique", default="kest_x86_64_ds")
    ap.add_argument("--productversion", default="6.2")
    ap.add_argument("--system-kb", type=int, default=64, help="size of the generated system tree")
    ap.add_argument("--system-dir", help="pack this directory as the new system instead")
    ap.add_argument("--extractsize", type=int)
    ap.add_argument("--vendor", action="store_true", help="add the vender image")
    ap.add_argument("--no-hda1", action="store_true")
    ap.add_argument("--packages", type=int, default=0, help="number of packages under packages/")
    ap.add_argument("--indexdb", action="store_true")
    ap.add_argument("--hdpack", action="store_true")
    ap.add_argument("--sas-tool", choices=("exec", "noexec"))
    ap.add_argument("--updater", help="program to ship as the patch's updater")
    ap.add_argument("--no-trailer", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--checksum-only", action="store_true", help="only (re)write OUTDIR/checksum.kest")
    ap.add_argument("--manifest", action="store_true", help="write manifest.kest (sign it with minisign -S)")
    ap.add_argument("--manifest-only", action="store_true", help="only (re)write OUTDIR/manifest.kest")
    ap.add_argument("--sign-key", help="sign the manifest with this (unencrypted minisign) secret key")
    ap.add_argument("--models", default="*", help="models the signature names, comma-separated (* any)")
    ap.add_argument("--kestsign", help="the kestsign program (default: on PATH)")
    a = ap.parse_args(argv)
    if a.manifest_only:
        print(write_manifest(a.out))
        if a.sign_key:
            print(sign_manifest(a.out, a.sign_key, trusted_comment(a.build, a.unique, a.models), a.kestsign))
        else:
            print(trusted_comment(a.build, a.unique, a.models))
        return 0
    if a.checksum_only:
        names = sorted(n for n in os.listdir(a.out)
                       if n != "checksum.kest" and not os.path.isdir(os.path.join(a.out, n))
                       or os.path.islink(os.path.join(a.out, n)))
        write_checksum_file(a.out, names, not a.no_trailer, random.Random(a.seed))
        print(Path(a.out) / "checksum.kest")
        return 0
    sas = {None: None, "exec": 0o755, "noexec": 0o644}[a.sas_tool]
    out = build_patch(a.out, build=a.build, major=a.major, minor=a.minor, phase=a.phase, unique=a.unique,
                      productversion=a.productversion, system_kb=a.system_kb, system_dir=a.system_dir,
                      extractsize=a.extractsize, vendor=a.vendor, hda1=not a.no_hda1, packages=a.packages,
                      indexdb=a.indexdb, hdpack=a.hdpack, sas_tool=sas, trailer=not a.no_trailer, seed=a.seed,
                      updater=a.updater, manifest=a.manifest, sign_key=a.sign_key, models=a.models,
                      kestsign=a.kestsign)
    print(out)
    if a.manifest and not a.sign_key:
        print(trusted_comment(a.build, a.unique, a.models))
    return 0


if __name__ == "__main__":
    sys.exit(main())
