"""Runs inside the simulator for tests/bench/signed.sh: a patch of 8 files of
16 MB (random bytes) and a folder of 64 small files, copied and hashed by
the signed-patch copy against cp -r --reflink=never then b2sum; the same
files checked as a recovery copy (signature and hashes) against b2sum.
Ours and the peer alternate, best of five each."""
import os
import shutil
import subprocess
import sys
import time

probe, kestsign, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tools"))
import mkpatch  # noqa: E402

PATCH = "/volume1/upd@te"
DST = "/volume1/copy"
os.makedirs(PATCH)
names = []
for i in range(8):
    n = f"part{i}.bin"
    with open(f"{PATCH}/{n}", "wb") as f:
        f.write(os.urandom(16 << 20))
    names.append(n)
os.makedirs(f"{PATCH}/packages")
for i in range(64):
    with open(f"{PATCH}/packages/pkg{i:02d}.kpk", "wb") as f:
        f.write(os.urandom(4096))
files = [f"{PATCH}/{n}" for n in names] + [f"{PATCH}/packages/pkg{i:02d}.kpk" for i in range(64)]
total = sum(os.path.getsize(f) for f in files)

# A trust key, and the patch's manifest signed with it.
subprocess.run([kestsign, "keygen", "/etc.defaults/kestpatch.pub", "/root/k.sec"], check=True)
mkpatch.write_manifest(PATCH)
mkpatch.sign_manifest(PATCH, "/root/k.sec", mkpatch.trusted_comment(1, "x"), kestsign)


def timed(argvs):
    t = time.monotonic()
    for argv in argvs:
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - t


def clear():
    shutil.rmtree(DST, ignore_errors=True)


ours, peer = [], []
for _ in range(5):
    clear()
    ours.append(timed([[probe, "copy", PATCH, DST]]))
    clear()
    peer.append(timed([["cp", "-r", "--reflink=never", PATCH, DST], ["b2sum", *files]]))
clear()
print(f"copy-and-hash of {total / 1e6:.0f} MB in {len(files)} files: ours {min(ours):.3f} s, "
      f"cp --reflink=never + b2sum {min(peer):.3f} s")
print(f"ratio copy-and-hash / (cp --reflink=never + b2sum): {min(ours) / min(peer):.3f} (target at most 1.0)")

# The recovery copy is flat: the big files with the manifest and signature.
flat = "/volume1/flat"
os.makedirs(flat)
for n in names:
    shutil.copy(f"{PATCH}/{n}", f"{flat}/{n}")
mkpatch.write_manifest(flat)
mkpatch.sign_manifest(flat, "/root/k.sec", mkpatch.trusted_comment(1, "x"), kestsign)
flat_files = [f"{flat}/{n}" for n in names]
ours, peer = [], []
for _ in range(5):
    ours.append(timed([[probe, "check", flat]]))
    peer.append(timed([["b2sum", *flat_files]]))
print(f"check of a copied patch ({sum(os.path.getsize(f) for f in flat_files) / 1e6:.0f} MB): "
      f"ours {min(ours):.3f} s, b2sum {min(peer):.3f} s")
print(f"ratio check of a copied patch / b2sum: {min(ours) / min(peer):.3f} (target at most 1.1)")
