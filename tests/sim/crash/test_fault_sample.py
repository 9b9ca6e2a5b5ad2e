"""Failing-disk sample of the test command: one file-system call of an
ordinary update fails with an errno (as a failing disk makes it fail), the
run goes on to its end, then the same updater starts again without a fault.
One point of each call kind with ENOSPC and EIO, the mounts with EIO, EBUSY
and EROFS, the unmounts with EBUSY and EIO; and a double fault (killed
during the image writes, killed again during the repair, then a clean run).
The whole sweep (every call kind of every process, three kinds of update)
runs with scripts/crash_sweep.sh --faults (table in docs/crash.md).

Checks after the faulted run: no success reported with a wrong state, no
boot image cut, empty or missing, nothing left mounted, the backup the old
set or nothing, a failure never leaves a mixed or unverified boot set, the
progress record tells the exit; and the clean rerun ends sound."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import simlib  # noqa: E402
import sim_crash as sc  # noqa: E402

KIND = "success"
# The call kinds an ordinary update makes (the reference run must make no
# other: a new kind gets its row here).
CALL_KINDS = ("write", "copy_file_range", "openat", "fsync", "syncfs", "sync", "rename", "renameat", "renameat2",
              "linkat", "unlink", "unlinkat", "mkdir", "mkdirat", "fchmod", "fchown", "fsetxattr", "utimensat")

ROWS = ([(k, e) for k in CALL_KINDS for e in sc.DEFAULT_ERRNOS] +
        [(r, e) for r in sc.MOUNT_ROLES for e in sc.FAULT_ERRNOS["mount"]] +
        [(r, e) for r in sc.UNMOUNT_ROLES for e in sc.FAULT_ERRNOS["umount2"]])
# The final record of a successful update, in one whose archive is moved:
# while xz decompresses, a record is written once a second, so the number of
# records (and with it the final one's place) depends on the machine's speed.
FINAL_ROWS = [(r, e) for r in sc.REPORT_ROLES for e in sc.DEFAULT_ERRNOS]


def row_id(row):
    return f"{row[0].replace(' ', '_')}-{sc.ERRNO_NAMES[row[1]]}"


# An update whose set never verifies: its last verification, its rollback's
# mount and the restore's writes.
ROLLBACK_ROWS = ([(r, e) for r in sc.ROLLBACK_ROLES for e in ((sc.EIO, sc.EBUSY) if "mount" in r else sc.DEFAULT_ERRNOS)] +
                 [(r, e) for r in sc.REPORT_ROLES for e in sc.DEFAULT_ERRNOS])


def params(rows=ROWS):
    return [pytest.param(row, id=row_id(row)) for row in rows]


def reference_of(tmp_path_factory, kind):
    """The call list of one clean update of the kind."""
    scn = simlib.Scenario(tmp_path_factory.mktemp("ref"))
    sc.build(scn, kind)
    runs, lists, _ = sc.run_steps(scn, [{}])
    assert runs[0]["rc"] == (21 if kind == "verify_fail" else 0)
    return lists[0]


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    return reference_of(tmp_path_factory, KIND)


@pytest.fixture(scope="module")
def rollback_reference(tmp_path_factory):
    return reference_of(tmp_path_factory, "verify_fail")


@pytest.fixture(scope="module")
def moved_reference(tmp_path_factory):
    return reference_of(tmp_path_factory, "moved")


def point_of(calls, what):
    if what in sc.MOUNT_ROLES + sc.UNMOUNT_ROLES + sc.ROLLBACK_ROLES + sc.REPORT_ROLES:
        return sc.role_point(calls, what)
    return next((p for p in sc.fault_points(calls) if p.call == what), None)


def fault_ends_sound(tmp_path, kind, reference, row):
    """The row's call of an update of the kind (found in its reference run)
    fails with the row's errno: the call is reached and no check fails."""
    what, errno = row
    point = point_of(reference, what)
    assert point is not None, f"the {kind} update makes no {what}"
    o = sc.try_fault(simlib.Scenario(tmp_path), kind, point, errno)
    print(sc.fault_table([o]))
    assert o.hit, f"{o.label}: not reached"
    assert not o.checks, f"{o.label}: " + "; ".join(f"{k}: {v}" for k, v in o.checks.items())


def test_the_sample_has_a_row_for_every_call_kind_of_the_update(reference):
    kinds = {c.call for c in reference}
    assert kinds - set(CALL_KINDS) - {"mount", "umount2"} == set()
    for role in sc.MOUNT_ROLES + sc.UNMOUNT_ROLES + sc.REPORT_ROLES:
        assert sc.role_point(reference, role) is not None, role


@pytest.mark.parametrize("row", params())
def test_one_failing_call_then_a_clean_rerun_ends_sound(tmp_path, reference, row):
    fault_ends_sound(tmp_path, KIND, reference, row)


@pytest.mark.parametrize("row", params(FINAL_ROWS))
def test_a_refused_final_record_of_a_successful_update_then_a_clean_rerun_ends_sound(tmp_path, moved_reference, row):
    fault_ends_sound(tmp_path, "moved", moved_reference, row)


@pytest.mark.parametrize("row", params(ROLLBACK_ROWS))
def test_one_failing_call_of_a_rollback_then_a_clean_rerun_ends_sound(tmp_path, rollback_reference, row):
    fault_ends_sound(tmp_path, "verify_fail", rollback_reference, row)


def test_killed_during_the_image_writes_then_during_the_repair_then_a_clean_run_ends_sound(tmp_path):
    # First kill: the ramdisk's copy is about to be renamed into place, the
    # kernel already new: a mixed set that the next run repairs from the backup.
    first = "renameat|/tmp/bootmnt/rd.gz.XXXXXX|/tmp/bootmnt/rd.gz|1"
    # Second kill: the next run's repair (from the backup, before anything
    # else) is about to rename the old kernel's copy into place (the
    # ramdisk is still the old one: the repair leaves it).
    second = "renameat|/tmp/bootmnt/zImage.XXXXXX|/tmp/bootmnt/zImage|1"
    runs, lists, bad = sc.try_double(simlib.Scenario(tmp_path), KIND, first, second)
    f1, f2 = runs[0]["state"]["files"], runs[1]["state"]["files"]
    assert (f1["boot/zImage"], f1["boot/rd.gz"]) == ("N", "O"), "the first kill leaves a mixed set"
    # The second kill fell inside the repair: nothing renamed on the boot
    # partition before it.
    killed = next(c.index for c in lists[1] if c.key == second)
    assert not any(c.call in sc.RENAMES and c.path2.startswith("/tmp/bootmnt/") for c in lists[1] if c.index < killed)
    assert (f2["boot/zImage"], f2["boot/rd.gz"]) == ("N", "O")
    assert not bad, "; ".join(bad)
    assert runs[2]["rc"] == 0


def test_a_killed_runs_copy_read_before_the_next_run_is_still_removed_by_it(tmp_path):
    """Killed between naming the kernel's copy on the boot partition and its
    rename; a tool then reads the copy (through the mount the kill left),
    which moves its access time; the next run still knows it as a leftover."""
    kill = "renameat|/tmp/bootmnt/zImage.XXXXXX|/tmp/bootmnt/zImage|1"
    read = ("set -e; n=0; for f in /tmp/bootmnt/zImage.??????; do cat \"$f\" >/dev/null; "
            "touch -a \"$f\"; n=$((n+1)); done; [ $n = 1 ]")
    scn = simlib.Scenario(tmp_path)
    sc.build(scn, KIND)
    runs, _, _ = sc.run_steps(scn, [{"kill": kill}, {"shell": read}, {}])
    assert runs[0]["hit"] and runs[1]["rc"] == 0, "the copy was left and read"
    assert runs[2]["rc"] == 0
    assert not sc.end_problems(KIND, {"rc2": runs[2]["rc"], "end": runs[2]["state"]})
    assert runs[2]["state"]["strays"]["boot"] == []
