"""A local user (uid 1000, who can write /tmp and the shared folders) and a
crafted update patch try to turn the updater against the appliance.

Each attack runs the real updater in the simulator. After every run: the
root-only secret is in no collected file but its own, the files the user
aimed at are unchanged, the boot partition holds the old images or the
patch's, and the run ended (every run has a time limit)."""
import shlex
import zlib

import pytest

import simlib
import sim_cluster as sc
import sim_fullcheck as sf
import sim_sequence as ss
import sim_staging as sst
import sim_volumes as sv

SECRET = "/root/secret.txt"
SECRET_TEXT = b"root-only-secret-4b1d2c\n"
PRECIOUS = "/etc/precious"
PRECIOUS_TEXT = "keep me\n"
COLLECT = "/tmp /var/log /etc /etc.defaults /run /volume1 /root"
BOOT_NAMES = ["grub_cksum.kest", "rd.gz", "zImage"]


def as_user(cmd):
    """A shell command run as uid 1000."""
    return f"setpriv --reuid=1000 --regid=1000 --clear-groups -- /bin/sh -c {shlex.quote(cmd)}"


def victims(scn):
    """The files the user aims at, and a /tmp the user may write (as on the
    appliance: sticky, open to all)."""
    # Readable by all, but in root's own folder: only root reaches it.
    scn.write(SECRET, SECRET_TEXT, 0o644)
    scn.setup("chmod 700 /root")
    scn.write(PRECIOUS, PRECIOUS_TEXT, 0o644)
    scn.setup("chmod 1777 /tmp")
    scn.set(COLLECT=COLLECT)


def racer(scn, body):
    """body run over and over as uid 1000 while the updater runs."""
    scn.setup(f"({as_user('while :; do ' + body + '; done')}) >/dev/null 2>&1 & echo $! > /run/racer.pid")
    scn.post("kill $(cat /run/racer.pid) 2>/dev/null; true")


def assert_nothing_leaked(r, marker=SECRET_TEXT):
    """The secret's text is in no collected file but the secret itself, and
    the precious file is as it was."""
    after = r.out / "after"
    for p in after.rglob("*"):
        if p.is_symlink() or not p.is_file() or p == after / SECRET.lstrip("/"):
            continue
        assert marker.strip() not in p.read_bytes(), f"secret copied into {p.relative_to(after)}"
    assert r.read(SECRET, "rb") == SECRET_TEXT
    assert r.read(PRECIOUS) == PRECIOUS_TEXT


def assert_root_file(r, path, mode=0o644):
    st = r.file(path).lstat()
    assert (st.st_mode & 0o170000) == 0o100000, f"{path} is not a regular file"
    assert st.st_uid == 0 and st.st_nlink == 1
    assert st.st_mode & 0o7777 == mode


def boot_is_old_or_new(r, patch):
    """The boot partition holds whole sets only: the old images or the
    patch's, with a checksum file that verifies."""
    old = all(ss.boot_after(r, n) == ss.OLD_BOOT[n] for n in BOOT_NAMES)
    new = all(ss.boot_after(r, n) == (patch / n).read_bytes() for n in BOOT_NAMES)
    assert old or new
    ss.verify_dir(r.file("/tmp/kestboot2.after"), BOOT_NAMES)


# --- attacks of the local user ---------------------------------------------

def planted_while_checking(scn, cmd):
    """cmd run as uid 1000 each time the full check asks the package tool,
    which it does after removing the reason file and before writing it."""
    sf.pair(scn)
    scn.standin("kestpkg", "/usr/kest/bin/kestpkg", script=(
        f"#!/bin/bash\n{as_user(cmd)} 2>/dev/null\nexec /bin/bash /sim/standins/kestpkg \"$@\"\n"))


def _reason_link(scn):
    """A link to the root-only secret put at the reason file's name after the
    check removed it, and kept there by a racer."""
    sf.appliance(scn)
    scn.set(COLLECT=COLLECT)
    planted_while_checking(scn, f"ln -s {SECRET} {sf.REASON}")
    racer(scn, f"ln -s {SECRET} {sf.REASON}")
    r = scn.run(sf.PATCH + "/updater", "-p", timeout=120)
    assert r.rc == 0
    if r.file(sf.REASON).is_symlink():
        assert sf.logged(r, "Failed to set key value")  # the user kept the name: no verdict
    else:
        assert_root_file(r, sf.REASON)
        assert sf.reason(r) == {"can_continue": "yes", "reason": ""}
    return r


def _reason_user_file(scn):
    """The user's own file put at the name after the check removed it, open
    to all: the verdict lands in a fresh root file that the user cannot
    rewrite."""
    sf.appliance(scn)
    sf.enabled(scn, "Quillhub")
    scn.set(COLLECT=COLLECT)
    planted_while_checking(scn, f"[ -e {sf.REASON} ] || {{ printf 'can_continue=yes\\nreason=\\n' > {sf.REASON}; "
                                f"chmod 666 {sf.REASON}; }}")
    racer(scn, f"printf 'can_continue=yes\\nreason=\\n' 1<> {sf.REASON}")
    r = scn.run(sf.PATCH + "/updater", "-p", timeout=120)
    assert r.rc == 62
    assert_root_file(r, sf.REASON)
    assert sf.reason(r)["can_continue"] == "yes" and "Quillhub" in sf.reason(r)["reason"]
    return r


def _message_link(scn):
    """The capacity check's sentence goes to the message file: a link at its
    name (planted before the run and again while it runs) is not followed."""
    ss.appliance(scn)
    sv.system_disk(scn, 200000, 4000000)
    ss.patch(scn, extractsize=150000)
    scn.set(COLLECT=COLLECT)
    scn.setup(as_user(f"ln -s {SECRET} /tmp/update.message"))
    racer(scn, f"ln -s {SECRET} /tmp/update.message")
    r = ss.run(scn, timeout=120)
    assert r.rc == 16
    if not r.file("/tmp/update.message").is_symlink():
        assert_root_file(r, "/tmp/update.message")
        assert r.read("/tmp/update.message").startswith('extramsg="System volume is insufficient')
    return r


def _progress_spoof(scn):
    """The user makes the progress file first and keeps writing a finished
    update into it: the failed run still ends on its own record, in a file
    that is root's."""
    ss.appliance(scn)
    sv.system_disk(scn, 200000, 4000000)
    ss.patch(scn, extractsize=150000)
    scn.set(COLLECT=COLLECT)
    scn.setup(as_user("printf 'R:0:        ' > /tmp/update.progress; chmod 666 /tmp/update.progress"))
    racer(scn, "printf 'R:0:        ' 1<> /tmp/update.progress")
    r = ss.run(scn, timeout=120)
    assert r.rc == 16
    assert_root_file(r, "/tmp/update.progress")
    assert r.read("/tmp/update.progress") == "A:-16:      "
    return r


def _ha_folder_of_the_user(scn):
    """/tmp/ha made by the user, its handler a link to the secret: the hook
    edits and sends nothing."""
    sc.ha_pair(scn, handler=None)
    scn.setup(as_user(f"mkdir -p /tmp/ha && ln -s {SECRET} /tmp/ha/handle_ais.sh"))
    r = scn.run(simlib.binary("updater/updater"), "-k", "pre", timeout=120)
    assert r.rc == 255
    assert r.logged("/tmp/ha is not a folder that only root can change")
    assert r.calls_of("sed") == [] and r.calls_of("rsync") == []
    assert r.file("/tmp/ha/handle_ais.sh").is_symlink()
    return r


def _ha_handler_link(scn):
    """A root folder whose handler is a link (or another user's file) is
    refused the same way."""
    sc.ha_pair(scn, handler=None)
    scn.setup(f"mkdir -p /tmp/ha && ln -s {SECRET} /tmp/ha/handle_ais.sh")
    r = scn.run(simlib.binary("updater/updater"), "-k", "pre", timeout=120)
    assert r.rc == 255
    assert r.logged("/tmp/ha/handle_ais.sh is not a regular file that only root can change")
    assert r.calls_of("sed") == [] and r.calls_of("rsync") == []
    return r


def _checksum_scratch_race(scn):
    """The boot partition's checksum file is built in /tmp/checksum.kest.tmp
    while the user keeps planting a link there."""
    ss.appliance(scn)
    p = ss.patch(scn, system_kb=64)
    scn.set(COLLECT=COLLECT)
    racer(scn, f"ln -s {PRECIOUS} /tmp/checksum.kest.tmp")
    r = ss.run(scn, timeout=180)
    assert r.rc in (0, 16), r.stderr
    boot_is_old_or_new(r, p)
    return r


ATTACKS = {
    "reason_file_link": _reason_link,
    "reason_file_of_the_user": _reason_user_file,
    "message_file_link": _message_link,
    "progress_file_spoofed": _progress_spoof,
    "ha_folder_of_the_user": _ha_folder_of_the_user,
    "ha_handler_link": _ha_handler_link,
    "checksum_scratch_link_race": _checksum_scratch_race,
}


@pytest.mark.parametrize("attack", sorted(ATTACKS))
def test_local_user_attack(scn, attack):
    victims(scn)
    r = ATTACKS[attack](scn)
    assert_nothing_leaked(r)


# --- crafted patch items ---------------------------------------------------

def _secret_xz(scn):
    """A root-only xz file whose plain text is the secret."""
    import lzma
    scn.write("/root/secret.xz", lzma.compress(SECRET_TEXT * 64, format=lzma.FORMAT_XZ), 0o600)


PATCH_ITEMS = [
    # (case, item, how it is replaced, flash stage, expected code)
    ("checksum_fifo", "checksum.kest", "mkfifo {p}", True, 19),
    ("zimage_link", "zImage", f"ln -s {SECRET} {{p}}", True, 19),
    ("hda1_link_before_mount", "hda1.tgz", "ln -s /root/secret.xz {p}", True, 19),
    ("packages_link_before_mount", "packages", "ln -s / {p}", True, 19),
    ("version_fifo", "VERSION", "mkfifo {p}", True, None),
    ("hda1_link_staging", "hda1.tgz", "ln -s /root/secret.xz {p}", False, 26),
    ("packages_link_staging", "packages", "ln -s / {p}", False, 0),
    ("checksum_fifo_staging", "checksum.kest", "mkfifo {p}", False, 0),
]


@pytest.mark.parametrize("case,item,replace,flash,code", PATCH_ITEMS, ids=[c[0] for c in PATCH_ITEMS])
def test_crafted_patch_item(scn, case, item, replace, flash, code):
    ss.appliance(scn)
    victims(scn)
    _secret_xz(scn)
    p = ss.patch(scn, system_kb=64, packages=1, extra_files=None if flash else {"noflashupdate": ""})
    path = f"{ss.PATCH}/{item}"
    scn.setup(f"rm -rf {path} && " + replace.format(p=path))
    r = ss.run(scn, timeout=120)
    if code is None:
        # The patch's version record cannot be read: refused in the analysis.
        assert r.rc != 0 and r.progress[-1] == ("A", -r.rc)
    else:
        assert r.rc == code, r.stderr
    if code == 19:
        assert r.logged(f"{item} of the update patch is not a "), r.log_texts()
        assert r.progress[-1] == ("P", -19)
    if code == 26:
        assert r.logged("hda1.tgz of the update patch is not a regular file")
    boot_is_old_or_new(r, p)
    if code != 0:
        for n in BOOT_NAMES:
            assert ss.boot_after(r, n) == ss.OLD_BOOT[n]
    assert not r.exists("/volume1/KestUpgrade.tar") or code == 0 and item != "hda1.tgz"
    assert not r.file("/volume1/KestUpgradePackages").is_symlink()
    if item == "packages":
        assert not r.exists("/volume1/KestUpgradePackages")
    assert_nothing_leaked(r)
    assert_nothing_leaked(r, marker=SECRET_TEXT * 2)


def _checksum_line(data, name, offset):
    size = len(data)
    s = data[offset:offset + 4] if offset + 3 < size else data[max(size - 4, 0):]
    return f"{zlib.crc32(data) & 0xFFFFFFFF} {size} {name} {size + offset} {sum(s)}\n"


@pytest.mark.parametrize("name,rc", [
    ("../../../../root/secret.txt", 255),   # a path out of the directory is refused
    ("secret.txt", 0),                      # the same line for a file inside verifies
])
def test_recovery_check_reads_no_file_outside_its_directory(scn, name, rc):
    """A checksum line that names a file outside the recovery patch would
    let root tell whether a guessed checksum of it is right."""
    victims(scn)
    sst.tools(scn)
    scn.write("/volume1/rec/.kest/patch/secret.txt", SECRET_TEXT)
    scn.write("/volume1/rec/.kest/patch/checksum.kest", _checksum_line(SECRET_TEXT, name, 3))
    r = scn.run(simlib.binary("updater/updater"), "-a", "/volume1/rec", timeout=60)
    assert r.rc == rc
    if rc:
        assert r.calls_of("cksum") == [], "nothing outside the directory is checksummed"
    else:
        assert r.calls_of("cksum") == [["-o", "3"]]


def test_umask_000_leaves_nothing_writable_by_others(scn):
    """Started with umask 000, the updater still makes its files 0644 and the
    boot image backup 0700 (seen while the archive is decompressed)."""
    ss.appliance(scn)
    victims(scn)
    ss.patch(scn, system_kb=64)
    scn.standin("xz", "/usr/bin/xz", script=(
        "#!/bin/sh\nstat -c '%a %u' /volume1/kestb@ckup > /run/backup.mode\n"
        "exec /usr/bin/python3 /sim/standins/xz \"$@\"\n"))
    updater = simlib.binary("updater/updater")
    inner = f"umask 000; exec -a {shlex.quote(ss.ARGV0)} {shlex.quote(updater)}"
    r = sv.clean(scn.run("/bin/bash", "-c", inner, "updater", timeout=180))
    assert r.rc == 0, r.stderr
    assert r.read("/run/backup.mode") == "700 0\n"
    for path in ("/volume1/KestUpgrade.tar", "/volume1/checksum.kest", "/var/log/kestupdate.log",
                 "/tmp/update.progress"):
        assert r.file(path).stat().st_mode & 0o7777 == 0o644, path
    for d in ("/tmpRoot", "/tmp/bootmnt"):
        if r.exists(d):
            assert r.file(d).stat().st_mode & 0o022 == 0, d
