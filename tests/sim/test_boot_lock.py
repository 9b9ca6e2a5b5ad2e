"""Boot lock (semaphore + install count) and the boot partition mounts, on
real loop-device file systems inside the simulator."""
import os
import re
import stat

import pytest

import sim_boot
from sim_boot import probe, steps

MS_SILENT = 32768
ENODEV = 19
LOCK_PREFIX = re.compile(r"^boot/boot_lock\(\d+\): ")


def state(res):
    """{step: (rc, sem, count)} of the last occurrence of each step."""
    return {s: (rc, sem, count) for s, rc, sem, count in steps(res)}


def boot_lines(res):
    return [t for t in res.log_texts() if LOCK_PREFIX.match(t)]


def attempts(res):
    return re.findall(r"^attempt (\S+) flags=(\d+)", res.stdout, re.M)


def ext2_boot(scn, name="kestboot2", files=None):
    scn.image(name, 1024, "ext2", files or {"zImage": "kernel-one\n"})


# --- semaphore ---------------------------------------------------------------

def test_first_use_creates_the_set_free_and_the_first_wait_takes_it(scn):
    sim_boot.install_count(scn, 0)
    r = scn.run(probe(), "semget", "wait", "signal", "semget-null")
    st = steps(r)
    assert st[0] == ("semget", 1, "1", "0")
    assert st[1] == ("wait", 1, "0", "1")
    assert st[2] == ("signal", 1, "1", "0")
    assert st[3] == ("semget-null", 0, "1", "0")
    assert boot_lines(r) == []


def test_an_existing_set_is_reused_with_its_value(scn):
    # Another program created the set and left it at 2: never reset to 1.
    sim_boot.install_count(scn, 5)
    sim_boot.preset_semaphore(scn, 2)
    r = scn.run(probe(), "semget", "wait", "signal")
    assert [(s, rc, sem, c) for s, rc, sem, c in steps(r)] == [
        ("semget", 1, "2", "5"), ("wait", 1, "1", "6"), ("signal", 1, "2", "5")]


def test_wait_without_install_flag_gives_the_semaphore_back(scn):
    scn.setup("rm -f /proc/sys/kernel/kest_install_flag")
    r = scn.run(probe(), "wait", "signal")
    st = steps(r)
    assert st[0][:3] == ("wait", 0, "1")
    # The signal cannot lower the count but still gives the semaphore back:
    # the wait already did, so it rises above 1 here; the mount operations
    # below never pair a signal with a failed wait.
    assert st[1][:3] == ("signal", 0, "2")
    texts = r.log_texts()
    assert sum("failed to open /proc/sys/kernel/kest_install_flag" in t for t in texts) == 2
    assert all(LOCK_PREFIX.match(t) for t in texts if "failed to open" in t)


def test_count_write_failure_is_logged_and_nothing_is_held(scn):
    scn.setup("ln -sfn /dev/full /proc/sys/kernel/kest_install_flag")
    r = scn.run(probe(), "wait")
    assert steps(r)[0][:3] == ("wait", 0, "1")
    assert any(LOCK_PREFIX.match(t) and t.endswith("failed to inc refcnt on /proc/sys/kernel/kest_install_flag")
               for t in r.log_texts())


# --- mounts ------------------------------------------------------------------

@pytest.mark.parametrize("mount,unmount,device,where", [
    ("mount2", "unmount2", "kestboot2", "/tmp/bootmnt"),
    ("mount1", "unmount1", "kestboot1", "/tmp/bootmnt"),
    ("efimount", "efiunmount", "kestboot1", "/boot/efi"),
    ("mount", "unmount", "kestboot2", "/tmp/bootmnt"),   # no device given: kestboot2
])
def test_ext2_partition_mounts_under_the_lock_and_unmounts(scn, mount, unmount, device, where):
    ext2_boot(scn, device, {"zImage": f"kernel-of-{device}\n"})
    sim_boot.install_count(scn, 2)
    r = scn.run(probe(), "watch", f"exists={where}", mount, f"read={where}/zImage", f"mounted={where}",
                unmount, f"mounted={where}")
    st = steps(r)
    assert st[1] == (f"exists={where}", 0, "none", "2"), "mount point does not exist before"
    assert st[2] == (mount, 0, "0", "3")
    assert f"content [kernel-of-{device}\n]" in r.stdout
    assert st[4][:2] == (f"mounted={where}", 1)
    assert re.search(rf"^mounted /dev/{device} {where} ext[234]$", r.stdout, re.M)
    assert st[5] == (unmount, 0, "1", "2")
    assert st[6][:2] == (f"mounted={where}", 0)
    assert attempts(r) == [("ext2", str(MS_SILENT))]
    assert boot_lines(r) == []


def test_mount_point_is_created_with_its_parents(scn):
    ext2_boot(scn)
    r = scn.run(probe(), "devmount=/dev/kestboot2:/tmp/deep/er/mnt", "mounted=/tmp/deep/er/mnt")
    assert [s[:2] for s in steps(r)] == [("devmount=/dev/kestboot2:/tmp/deep/er/mnt", 0),
                                         ("mounted=/tmp/deep/er/mnt", 1)]


AS_USER = "setpriv --reuid=1000 --regid=1000 --clear-groups"


@pytest.mark.parametrize("mount,unmount,where,plant,removed", [
    ("efimount", "efiunmount", "/boot/efi", "mkdir -p -m 0777 /boot/efi", True),  # made under umask 000
    ("mount2", "unmount2", "/tmp/bootmnt", f"{AS_USER} ln -s /etc.defaults /tmp/bootmnt", True),
    ("mount2", "unmount2", "/tmp/bootmnt", f"{AS_USER} mkdir /tmp/bootmnt", True),
    ("mount2", "unmount2", "/tmp/bootmnt", f"{AS_USER} mkfifo /tmp/bootmnt", True),
    ("mount2", "unmount2", "/tmp/bootmnt", "mkdir -m 0755 /tmp/bootmnt", False),
])
def test_mount_point_is_a_directory_only_root_can_change(scn, mount, unmount, where, plant, removed):
    ext2_boot(scn, "kestboot1" if where == "/boot/efi" else "kestboot2")
    scn.setup("chmod 1777 /tmp && mkdir -p /boot && " + plant)
    scn.set(COLLECT="/tmp /etc.defaults /boot")
    r = scn.run(probe(), "watch", mount, f"mounted={where}", unmount)
    st = steps(r)
    assert st[1][:2] == (mount, 0)
    assert st[2][:2] == (f"mounted={where}", 1)
    assert attempts(r) == [("ext2", str(MS_SILENT))]
    assert any(f"removed {where}: not a directory that only root can change" in t
               for t in boot_lines(r)) == removed
    assert os.listdir(r.file("/etc.defaults")) == [], "nothing reached the link's target"
    m = os.lstat(r.file(where))
    assert stat.S_ISDIR(m.st_mode) and m.st_uid == 0 and m.st_mode & 0o777 == 0o755


def test_mkdir_failure_is_logged_and_the_lock_given_back(scn):
    ext2_boot(scn)
    sim_boot.install_count(scn, 0)
    scn.setup("touch /tmp/bootmnt")  # a file where the directory should be
    r = scn.run(probe(), "watch", "mount2", "unmount2")
    st = steps(r)
    assert st[1] == ("mount2", -1, "1", "0")
    assert st[2] == ("unmount2", 0, "1", "0")
    assert attempts(r) == []
    assert any(re.match(r"^boot/boot_lock\(\d+\): failed to mkdir\.$", t) for t in r.log_texts())


def test_vfat_partition_tries_ext2_then_vfat_and_logs_the_last_failure(scn):
    # This kernel has no vfat: both attempts fail, the second is logged.
    sim_boot.vfat_image(scn, "kestboot2", 1024)
    sim_boot.install_count(scn, 1)
    r = scn.run(probe(), "watch", "mount2", "unmount2")
    st = steps(r)
    assert attempts(r) == [("ext2", str(MS_SILENT)), ("vfat", str(MS_SILENT))]
    assert re.search(r"^attempt vfat flags=\d+ rc=-1 errno=19$", r.stdout, re.M)
    assert st[1] == ("mount2", -1, "1", "1")
    assert st[2] == ("unmount2", 0, "1", "1")
    lines = boot_lines(r)
    assert len(lines) == 1
    assert lines[0].endswith(f"failed to mount boot device /dev/kestboot2 /tmp/bootmnt (errno:{ENODEV})")


def test_vfat_attempt_that_succeeds_mounts_silently(scn):
    # The appliance's kernel has vfat; the stand-in answers the vfat attempt.
    sim_boot.vfat_image(scn, "kestboot2", 1024)
    sim_boot.install_count(scn, 0)
    r = scn.run(probe(), "fakevfat", "mount2", "unmount2")
    st = steps(r)
    assert re.findall(r"^attempt (\S+)", r.stdout, re.M) == ["ext2", "vfat"]
    assert st[1] == ("mount2", 0, "0", "1")
    assert st[2] == ("unmount2", 0, "1", "0")
    assert boot_lines(r) == []


def test_busy_device_fails_busy_without_second_attempt(scn):
    """Another holder keeps the device open exclusively: EBUSY at once."""
    ext2_boot(scn)
    sim_boot.install_count(scn, 4)
    scn.setup("setsid /usr/bin/python3 -c 'import os,time; fd=os.open(\"/dev/kestboot2\", os.O_RDONLY|os.O_EXCL); "
              "open(\"/tmp/held\",\"w\").close(); time.sleep(600)' </dev/null >/dev/null 2>&1 &")
    scn.setup("for i in $(seq 1 500); do [ -e /tmp/held ] && break; sleep 0.01; done; [ -e /tmp/held ]")
    r = scn.run(probe(), "watch", "mount2", "unmount2")
    st = steps(r)
    assert re.findall(r"^attempt (\S+) flags=\d+ rc=-1 errno=(\d+)$", r.stdout, re.M) == [("ext2", "16")]
    assert st[1] == ("mount2", -1, "1", "4")
    assert boot_lines(r) == []
    assert st[2] == ("unmount2", 0, "1", "4")


@pytest.mark.parametrize("lock", [True, False])
def test_stale_mount_is_unmounted_only_under_the_lock(scn, lock):
    """A boot partition left mounted at /tmp/bootmnt (its holder was killed):
    with the semaphore held it is unmounted, logged, and mounted afresh;
    without the lock it is never touched and the mount fails busy."""
    ext2_boot(scn)
    sim_boot.install_count(scn, 4)
    scn.setup("mkdir -p /tmp/bootmnt && mount -t ext2 /dev/kestboot2 /tmp/bootmnt")
    broken = [] if lock else ["flag=/run/kestsim/none"]
    r = scn.run(probe(), "watch", *broken, "mount2", "mounted=/tmp/bootmnt", "unmount2", "mounted=/tmp/bootmnt")
    st = state(r)
    stale = [t for t in boot_lines(r) if "left mounted at /tmp/bootmnt by a holder that died" in t]
    if lock:
        assert attempts(r) == [("ext2", str(MS_SILENT))]
        assert st["mount2"] == (0, "0", "5")
        assert len(stale) == 1
        assert len(re.findall(r"^mounted /dev/kestboot2 /tmp/bootmnt ", r.stdout, re.M)) == 1, "not stacked"
        assert st["unmount2"] == (0, "1", "4")
        assert st["mounted=/tmp/bootmnt"][0] == 0
    else:
        assert re.findall(r"^attempt (\S+) flags=\d+ rc=-1 errno=(\d+)$", r.stdout, re.M) == [("ext2", "16")]
        assert st["mount2"][0] == -1
        assert stale == []
        first = [rc for step, rc, _, _ in steps(r) if step == "mounted=/tmp/bootmnt"][0]
        assert first == 1, "the old mount stays"


def test_missing_device_fails_and_gives_the_lock_back(scn):
    sim_boot.install_count(scn, 0)
    r = scn.run(probe(), "watch", "mount2")
    st = steps(r)
    assert attempts(r) == [("ext2", str(MS_SILENT)), ("vfat", str(MS_SILENT))]
    assert st[1] == ("mount2", -1, "1", "0")
    # The first attempt's reason first (no such device node), then the vfat
    # attempt's when it differs.
    ext2_errno = re.search(r"^attempt ext2 flags=\d+ rc=-1 errno=(\d+)$", r.stdout, re.M).group(1)
    vfat_errno = re.search(r"^attempt vfat flags=\d+ rc=-1 errno=(\d+)$", r.stdout, re.M).group(1)
    assert ext2_errno == "2"
    assert [re.sub(r"^boot/boot_lock\(\d+\): ", "", l) for l in boot_lines(r)][-2:] == [
        f"failed to mount boot device /dev/kestboot2 /tmp/bootmnt (errno:{ext2_errno})",
        f"failed to mount boot device /dev/kestboot2 /tmp/bootmnt as vfat (errno:{vfat_errno})"]


@pytest.mark.parametrize("broken", ["missing", "/dev/full"])
def test_mount_without_the_lock_goes_ahead_and_its_unmount_releases_nothing(scn, broken):
    # The install flag cannot be written when the mount takes the lock, so the
    # lock is not held; it works again by the time of the unmount, which must
    # neither lower the count below where it was nor post the semaphore.
    ext2_boot(scn)
    sim_boot.install_count(scn, 3)
    target = "/run/kestsim/none" if broken == "missing" else broken
    r = scn.run(probe(), f"flag={target}", "mount2", "mounted=/tmp/bootmnt",
                "flag=/run/kestsim/install_flag", "unmount2", "mounted=/tmp/bootmnt", "unmount2")
    st = steps(r)
    assert st[1] == ("mount2", 0, "1", "3")
    assert st[2][:2] == ("mounted=/tmp/bootmnt", 1)
    assert st[4] == ("unmount2", 0, "1", "3")
    assert st[5][:2] == ("mounted=/tmp/bootmnt", 0)
    assert st[6] == ("unmount2", 0, "1", "3")
    assert r.logged("Wait fail") is False  # the semaphore itself worked
    word = "open" if broken == "missing" else "inc refcnt on"
    assert sum(f"failed to {word}" in t for t in boot_lines(r)) == 1
    assert not any("dec refcnt" in t for t in r.log_texts())


def test_lock_is_taken_again_for_each_mount(scn):
    ext2_boot(scn)
    sim_boot.install_count(scn, 0)
    r = scn.run(probe(), "mount2", "unmount2", "mount2", "unmount2", "unmount2")
    assert [(s, sem, c) for s, rc, sem, c in steps(r)] == [
        ("mount2", "0", "1"), ("unmount2", "1", "0"), ("mount2", "0", "1"), ("unmount2", "1", "0"),
        ("unmount2", "1", "0")]
    assert r.read("/run/kestsim/install_writes") == "1010"


# --- across processes --------------------------------------------------------



def test_two_holders_are_serialised(scn):
    ext2_boot(scn)
    sim_boot.install_count(scn, 0)
    script = f"""
P={probe()}
$P mount2 note=A-locked hold=/tmp/a.hold note=A-releasing unmount2 > /tmp/a.out &
a=$!
for i in $(seq 1 2000); do [ -e /tmp/a.hold ] && break; sleep 0.01; done
$P mount2 note=B-locked unmount2 > /tmp/b.out &
b=$!
$P waiters=1 > /tmp/w.out
cp /tmp/events /tmp/events.while-a-holds 2>/dev/null || :
rm -f /tmp/a.hold
wait $a $b
$P semget
echo A; cat /tmp/a.out; echo B; cat /tmp/b.out; echo W; cat /tmp/w.out
"""
    r = scn.run("/bin/bash", "-c", script)
    assert r.read("/tmp/events.while-a-holds") == "A-locked\n"
    assert r.read("/tmp/events") == "A-locked\nA-releasing\nB-locked\n"
    assert re.search(r"^waiters=1 rc=0 sem=0 count=1$", r.stdout, re.M), "B waits on the semaphore"
    assert re.search(r"^semget rc=1 sem=1 count=0$", r.stdout, re.M)
    assert r.read("/run/kestsim/install_writes") == "1010"


def test_wait_interrupted_by_a_signal_goes_on_waiting(scn):
    """A signal that interrupts the wait for the semaphore does not end it:
    the waiter takes the lock only when the holder gives it back, and logs
    no failed wait (a failed wait would let its mount go ahead unlocked)."""
    ext2_boot(scn)
    sim_boot.install_count(scn, 0)
    script = f"""
P={probe()}
$P wait note=A-locked hold=/tmp/a.hold note=A-releasing signal > /tmp/a.out &
a=$!
for i in $(seq 1 2000); do [ -e /tmp/a.hold ] && break; sleep 0.01; done
$P interruptible wait note=B-locked signal > /tmp/b.out &
b=$!
$P waiters=1 > /tmp/w1.out
kill -USR1 $b
sleep 0.2
kill -USR1 $b
sleep 0.2
$P waiters=1 > /tmp/w2.out
rm -f /tmp/a.hold
wait $a $b
echo "b ended $?"
$P semget
echo B; cat /tmp/b.out; echo W; cat /tmp/w1.out /tmp/w2.out
"""
    r = scn.run("/bin/bash", "-c", script)
    assert "b ended 0" in r.stdout, r.stdout
    assert r.read("/tmp/events") == "A-locked\nA-releasing\nB-locked\n"
    assert re.search(r"^wait rc=1 ", r.read("/tmp/b.out"), re.M), r.read("/tmp/b.out")
    assert len(re.findall(r"^waiters=1 rc=0 ", r.stdout, re.M)) == 2, "B still waits after the signals"
    assert re.search(r"^semget rc=1 sem=1 count=0$", r.stdout, re.M)
    assert not r.logged("Wait fail") and not r.logged("semop fail")


def test_holder_killed_gives_the_semaphore_back_but_not_the_count(scn):
    ext2_boot(scn)
    sim_boot.install_count(scn, 0)
    script = f"""
P={probe()}
$P mount2 hold=/tmp/a.hold unmount2 > /tmp/a.out &
a=$!
for i in $(seq 1 2000); do [ -e /tmp/a.hold ] && break; sleep 0.01; done
$P semget
kill -KILL $a
wait $a
echo "killed $?"
$P semget wait signal
"""
    r = scn.run("/bin/bash", "-c", script)
    st = steps(r)
    assert st[0] == ("semget", 1, "0", "1"), "held by A"
    assert "killed 137" in r.stdout
    assert st[1] == ("semget", 1, "1", "1"), "SEM_UNDO gave it back; the count stays raised"
    assert st[2] == ("wait", 1, "0", "2")
    assert st[3] == ("signal", 1, "1", "1")


# --- file removal ------------------------------------------------------------

RM_STANDIN = """#!/bin/bash
. /sim/standins/record.sh
record_call "$@"
[ -n "${RM_FAIL:-}" ] && exit 1
exec /usr/bin/unlink "$2"
"""


def test_remove_existing_file(scn):
    ext2_boot(scn, files={"i211Tools.tgz": "old", "zImage": "k"})
    sim_boot.install_count(scn, 0)
    r = scn.run(probe(), "rm=i211Tools.tgz", "mount2", "exists=/tmp/bootmnt/i211Tools.tgz",
                "exists=/tmp/bootmnt/zImage", "unmount2")
    st = steps(r)
    assert st[0] == ("rm=i211Tools.tgz", 0, "1", "0")
    assert st[2][:2] == ("exists=/tmp/bootmnt/i211Tools.tgz", 0)
    assert st[3][:2] == ("exists=/tmp/bootmnt/zImage", 1)
    assert r.read("/run/kestsim/install_writes") == "1010"


def test_remove_missing_file_runs_nothing(scn):
    ext2_boot(scn)
    sim_boot.install_count(scn, 0)
    scn.write("/usr/bin/rm", RM_STANDIN, 0o755)
    r = scn.run(probe(), "rm=realtek-r8168-pg-tools.txz", "mounted=/tmp/bootmnt")
    st = steps(r)
    assert st[0] == ("rm=realtek-r8168-pg-tools.txz", 0, "1", "0")
    assert st[1][:2] == ("mounted=/tmp/bootmnt", 0)
    assert r.calls_of("rm") == []


def test_remove_failure_returns_the_raw_status_and_unmounts(scn):
    ext2_boot(scn, files={"i211-tools.txz": "old"})
    sim_boot.install_count(scn, 0)
    scn.write("/usr/bin/rm", RM_STANDIN.replace("${RM_FAIL:-}", "yes"), 0o755)
    r = scn.run(probe(), "rm=i211-tools.txz", "mounted=/tmp/bootmnt")
    st = steps(r)
    assert st[0] == ("rm=i211-tools.txz", 256, "1", "0")
    assert st[1][:2] == ("mounted=/tmp/bootmnt", 0)
    assert r.calls_of("rm") == [["-f", "/tmp/bootmnt/i211-tools.txz"]]
    assert any(re.match(r"^updater:\d+ Failed to remove file:/tmp/bootmnt/i211-tools.txz, Err\[1\]$", t)
               for t in r.log_texts())


def test_remove_when_the_partition_cannot_be_mounted(scn):
    sim_boot.install_count(scn, 0)
    r = scn.run(probe(), "rm=i211Tools.tgz")
    assert steps(r)[0] == ("rm=i211Tools.tgz", -1, "1", "0")
    assert any(re.match(r"^updater:\d+ Failed to mount boot partition$", t) for t in r.log_texts())


def test_remove_takes_the_name_literally(scn):
    name = "x; touch .pwned"  # run by a shell from "/", it would make /.pwned
    ext2_boot(scn, files={name: "odd", "zImage": "k"})
    r = scn.run(probe(), f"rm={name}", "mount2", f"exists=/tmp/bootmnt/{name}", "exists=/.pwned", "unmount2")
    st = steps(r)
    assert st[0][:2] == (f"rm={name}", 0)
    assert st[2][:2] == (f"exists=/tmp/bootmnt/{name}", 0)
    assert st[3][:2] == ("exists=/.pwned", 0)


# --- system partition device -------------------------------------------------

@pytest.mark.parametrize("raid,size,rc,path", [
    (None, 64, 0, "/dev/sda1"),
    ("no", 64, 0, "/dev/sda1"),
    ("yes", 64, 0, "/dev/md0"),
    ("YES", 64, 0, "/dev/md0"),
    (None, 5, 0, "/dev"),
    ("yes", 5, 0, "/dev"),
    (None, 10, 0, "/dev/sda1"),
    (None, 9, 0, "/dev/sda"),
    (None, 1, 0, ""),
    (None, 0, -1, None),
    (None, -4, -1, None),
    (None, "null", -1, None),
])
def test_system_device_path(scn, raid, size, rc, path):
    if raid is not None:
        scn.kv("/etc.defaults/kestinfo.conf", {"supportraid": raid})
    r = scn.run(probe(), f"devpath={size}")
    assert steps(r)[0][:2] == (f"devpath={size}", rc)
    if path is None:
        assert "path [" not in r.stdout
        assert any(re.match(r"^disk/disk_sys_device_path_get:\d+ out put szDevPath can not be NULL and path "
                            r"length can't be zero$", t) for t in r.log_texts())
    else:
        assert f"path [{path}]\n" in r.stdout


def test_mount_holder_release_reports_the_unmount_while_the_c_interface_answers_0(scn):
    ext2_boot(scn)
    sim_boot.install_count(scn, 2)
    # A file held open under the mount point makes every plain unmount fail
    # (EBUSY): tried again, then detached lazily; the lock goes back once
    # nothing is mounted there.
    r = scn.run(probe(), "watch", "holdmount", "busy=/tmp/bootmnt", "holdrelease", "read=/proc/self/fd/3",
                "unbusy", "mounted=/tmp/bootmnt",
                "mount2", "busy=/tmp/bootmnt", "unmount2", "unbusy", "mounted=/tmp/bootmnt")
    st = steps(r)
    assert st[1] == ("holdmount", 0, "0", "3")
    assert st[3] == ("holdrelease", -1, "1", "2"), "the failure reported, the lock given back once detached"
    assert "release errno 16\n" in r.stdout
    assert st[6][:2] == ("mounted=/tmp/bootmnt", 0), "detached"
    assert st[7][0] == "mount2" and st[8][:2] == ("busy=/tmp/bootmnt", 0)
    assert st[9] == ("unmount2", 0, "1", "2"), "the C interface answers 0"
    assert st[11][:2] == ("mounted=/tmp/bootmnt", 0), "and the partition is detached there too"
    lines = boot_lines(r)
    assert sum(l.endswith("failed to unmount /tmp/bootmnt (errno:16)") for l in lines) == 2
    assert sum(l.endswith("/tmp/bootmnt detached lazily after 5 refused unmounts (errno:16)") for l in lines) == 2


def test_unmount_that_cannot_be_done_keeps_the_lock_until_it_goes(scn):
    """Every unmount fails (lazy ones too): the partition stays mounted and the
    boot lock and install count stay held; the next mount of the same process
    tries the unmount again instead of waiting for its own lock, and refuses
    to mount while it fails; once it goes the lock is given back and taken
    afresh."""
    ext2_boot(scn)
    sim_boot.install_count(scn, 1)
    r = scn.run(probe(), "mount2", "failumount=5", "unmount2", "mounted=/tmp/bootmnt", "mount2",
                "realumount", "mount2", "mounted=/tmp/bootmnt", "unmount2", "mounted=/tmp/bootmnt")
    st = steps(r)
    assert st[0] == ("mount2", 0, "0", "2")
    assert st[2] == ("unmount2", 0, "0", "2"), "lock and count kept while mounted"
    assert st[3][:2] == ("mounted=/tmp/bootmnt", 1)
    assert st[4] == ("mount2", -1, "0", "2"), "still mounted: not mounted again, lock still ours"
    assert st[6] == ("mount2", 0, "0", "2"), "unmounted, lock given back and taken again"
    assert st[7][:2] == ("mounted=/tmp/bootmnt", 1)
    assert st[8] == ("unmount2", 0, "1", "1")
    assert st[9][:2] == ("mounted=/tmp/bootmnt", 0)
    lines = boot_lines(r)
    assert any(l.endswith("failed to unmount /tmp/bootmnt (errno:5)") for l in lines)
    assert any(l.endswith("failed to detach /tmp/bootmnt (errno:5)") for l in lines)
    assert any(l.endswith("/tmp/bootmnt is still mounted: the boot lock is kept") for l in lines)
    assert any(l.endswith("/tmp/bootmnt is still mounted, not mounted again") for l in lines)


@pytest.mark.parametrize("first,logged", [
    (5, ["failed to mount boot device /dev/kestboot2 /tmp/bootmnt (errno:5)",
         f"failed to mount boot device /dev/kestboot2 /tmp/bootmnt as vfat (errno:{ENODEV})"]),
    # ext2 refusing a partition of another type tells nothing: the vfat
    # attempt's reason is the one logged.
    (22, [f"failed to mount boot device /dev/kestboot2 /tmp/bootmnt (errno:{ENODEV})"]),
])
def test_mount_failure_logs_the_first_attempts_errno(scn, first, logged):
    ext2_boot(scn)
    sim_boot.install_count(scn, 0)
    r = scn.run(probe(), f"ext2errno={first}", "mount2", "unmount2")
    st = steps(r)
    assert st[1] == ("mount2", -1, "1", "0")
    assert [re.sub(r"^boot/boot_lock\(\d+\): ", "", l) for l in boot_lines(r)] == logged