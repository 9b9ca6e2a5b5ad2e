"""A local user (uid 1000, who can write /tmp) against the boot partition
stage and the recovery checksum file: things planted at the fixed names
before the run, and names switched at the right moment by a racer that a
stand-in of a program the updater starts just before the window sets off
(grep of the install, cksum of the backup's check, cp of the recovery patch).

Every run must end on its own (no hang), leave nothing outside the patch,
the volume's staged files and the boot partition created, changed or read
into a readable place, and leave the boot partition with the patch's images
or the old ones, nothing else."""
import os
import stat

import pytest

import sim_sequence as ss

BOOT_NAMES = ["grub_cksum.kest", "rd.gz", "zImage"]
SECRET = "root only secret 5e1f\n"
EVIL = {"zImage": "user kernel\n", "rd.gz": "user ramdisk\n", "grub_cksum.kest": "user grub\n",
        "checksum.kest": "0 0 zImage 0 0\n"}
RECOVER = "/tmp/checksum.kest.recover"
RECOVERY = "/tmp/sda1.after/.kest/patch"
AS_USER = "setpriv --reuid=1000 --regid=1000 --clear-groups"

# What the user does, as a shell line run as uid 1000 (errors ignored).
SWAP_TO_ETC = "mv /tmp/bootmnt /tmp/bootmnt.moved; ln -sfn /etc.defaults /tmp/bootmnt"
SWAP_TO_USER = "mv /tmp/bootmnt /tmp/bootmnt.moved; ln -sfn /home/user/evil /tmp/bootmnt"
RECREATE_RECOVER = f"rm -f {RECOVER}; printf 'evil line\\n' > {RECOVER}; chmod 666 {RECOVER}"
FIFO_RECOVER = f"rm -f {RECOVER}; mkfifo -m 666 {RECOVER}"

# (id, planted before the run, trigger program, its arguments as a bash case
# pattern, which matching call (1 = first), action, staging fails)
ATTACKS = [
    ("bootmnt_link_to_etc", "ln -s /etc.defaults /tmp/bootmnt", None, None, 0, None, False),
    ("bootmnt_user_dir", "mkdir /tmp/bootmnt && cp /home/user/evil/* /tmp/bootmnt/", None, None, 0, None, False),
    ("bootmnt_plain_file", "touch /tmp/bootmnt", None, None, 0, None, False),
    ("bootmnt_fifo", "mkfifo /tmp/bootmnt", None, None, 0, None, False),
    ("switch_to_etc_at_install", None, "grep", '"-i -- zImage"', 1, SWAP_TO_ETC, False),
    ("switch_to_user_at_verify_then_rollback", None, "cksum", '"-o 3 /tmp/bootmnt/"*', 1, SWAP_TO_USER, True),
    ("switch_to_etc_at_verify", None, "cksum", '"-o 3 /tmp/bootmnt/zImage"', 1, SWAP_TO_ETC, False),
    ("recover_planted_file", f"printf 'evil line\\n' > {RECOVER}; chmod 666 {RECOVER}", None, None, 0, None, False),
    ("recover_planted_fifo", f"mkfifo -m 666 {RECOVER}", None, None, 0, None, False),
    ("recover_planted_link", f"ln -s /etc/precious {RECOVER}", None, None, 0, None, False),
    ("recover_recreated_while_copying", None, "cp", '*" /tmpRoot/.kest/patch.new"', 1, RECREATE_RECOVER, False),
    ("recover_fifo_while_copying", None, "cp", '*" /tmpRoot/.kest/patch.new"', 2, FIFO_RECOVER, False),
]

TRIGGER = """#!/bin/bash
# Stand-in: sets the user's racer off once, at the first call whose
# arguments match, then runs the real program. cksum reads the file it sums
# from its standard input: the file's name counts as its last argument.
line="$*"
[ {prog} = cksum ] && line="$line $(readlink /proc/$$/fd/0 2>/dev/null)"
case "$line" in
  {pattern})
    c=$(( $(cat /run/sim/attack.count 2>/dev/null || echo 0) + 1 ))
    echo "$c" > /run/sim/attack.count
    if [ "$c" = {nth} ] && mkdir /run/sim/attack.fired 2>/dev/null; then
      {as_user} /bin/sh -c '{action}' >/dev/null 2>&1 </dev/null
    fi ;;
esac
exec /usr/local/libexec/sim/{prog} "$@"
"""


def user_world(scn):
    """uid 1000 with a writable /tmp, its own folder of boot images, a file
    only root may read, and /boot for the EFI mount point."""
    scn.setup("chmod 1777 /tmp && mkdir -p /home/user/evil /boot /run/sim")
    for n, data in EVIL.items():
        scn.write(f"/home/user/evil/{n}", data)
    scn.setup("chown -R 1000:1000 /home/user")
    scn.write("/etc/precious", SECRET, 0o600)


def trigger(scn, prog, pattern, nth, action):
    scn.setup(f"mkdir -p /usr/local/libexec/sim && cp /usr/bin/{prog} /usr/local/libexec/sim/{prog}")
    script = TRIGGER.format(pattern=pattern, nth=nth, as_user=AS_USER, action=action, prog=prog)
    scn.write(f"/opt/sim/trigger-{prog}", script, 0o755)
    scn.setup(f"cp --remove-destination /opt/sim/trigger-{prog} /usr/bin/{prog}")


def files_under(root):
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            st = os.lstat(p)
            data = os.readlink(p) if stat.S_ISLNK(st.st_mode) else (
                open(p, "rb").read() if stat.S_ISREG(st.st_mode) else None)
            out[os.path.relpath(p, root)] = (stat.S_IFMT(st.st_mode), st.st_mode & 0o7777, st.st_uid, data)
    return out


def leaked(r):
    """Collected files (outside the root-only original) that hold the secret."""
    hits = []
    for d, _, names in os.walk(r.out / "after"):
        for n in names:
            p = os.path.join(d, n)
            if os.path.islink(p) or not os.path.isfile(p) or p.endswith("/etc/precious"):
                continue
            if SECRET.encode() in open(p, "rb").read():
                hits.append(p)
    return hits


@pytest.mark.parametrize("case,plant,prog,pattern,nth,action,staging_fails", ATTACKS, ids=[a[0] for a in ATTACKS])
def test_local_user_cannot_turn_the_boot_stage_against_the_appliance(scn, case, plant, prog, pattern, nth, action,
                                                                      staging_fails):
    ss.appliance(scn)
    scn.set(COLLECT="/tmp /var/log /etc /etc.defaults /run /volume1 /home /boot")
    p = ss.patch(scn, system_kb=128)
    user_world(scn)
    if plant:
        scn.setup(f"{AS_USER} /bin/sh -c '{plant}'")
    if prog:
        trigger(scn, prog, pattern, nth, action)
    if staging_fails:
        scn.write("/tmp/.xz-standin-signal", "9")
    etc_defaults = files_under(scn.root / "etc.defaults")
    r = ss.run(scn, timeout=240)  # a hang fails the test

    if prog:
        assert r.exists("/run/sim/attack.fired"), "the racer was set off"
    assert r.rc == (26 if staging_fails else 0), r.stderr
    # Nothing outside the patch, the staged files and the boot partition.
    assert files_under(r.file("/etc.defaults")) == etc_defaults
    assert r.read("/etc/precious") == SECRET
    assert files_under(r.file("/home/user/evil")) == {
        n: (stat.S_IFREG, 0o644, 1000, data.encode()) for n, data in EVIL.items()}
    assert leaked(r) == []
    # The boot partition: the patch's images, or the old ones after the rollback.
    want = ss.OLD_BOOT if staging_fails else {n: (p / n).read_bytes() for n in BOOT_NAMES}
    boot = r.file("/tmp/kestboot2.after")
    assert {n: (boot / n).read_bytes() for n in BOOT_NAMES} == want
    assert sorted(os.listdir(boot)) == sorted(BOOT_NAMES + ["checksum.kest", "lost+found"])
    ss.verify_dir(boot, BOOT_NAMES)
    if not staging_fails:
        # The recovery patch's checksum file: root's, fixed mode, the patch's lines only.
        sums = r.file(f"{RECOVERY}/checksum.kest")
        st = os.stat(sums)
        assert (st.st_uid, st.st_mode & 0o7777) == (0, 0o644)
        assert b"evil" not in sums.read_bytes()
        ss.verify_dir(r.file(RECOVERY))
    # The mount point is root's directory again.
    st = os.lstat(r.file("/tmp/bootmnt"))
    assert stat.S_ISDIR(st.st_mode) and st.st_uid == 0 and not st.st_mode & 0o022
