"""Crash sample of the test command: for each kind of update (success,
verification failure, moved archive) a sample of the kill points of
sim_crash's spread; each kills the updater's whole process tree at one
file-system call, restarts it and checks the end. The whole spread runs with
scripts/crash_sweep.sh (table in docs/crash.md)."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import simlib  # noqa: E402
import sim_crash as sc  # noqa: E402

PER_KIND = 6


@pytest.mark.parametrize("kind", sc.KINDS)
def test_kill_at_a_sample_of_points_then_restart_ends_sound(tmp_path, kind):
    scn = simlib.Scenario(tmp_path)
    sc.build(scn, kind)
    res, calls, _, _ = sc.run(scn)
    # The clean run itself ends as it should, and the list holds the calls
    # the sample needs.
    assert res["rc1"] == {"verify_fail": 21, "oversize": 16}.get(kind, 0)
    points = sc.spread(calls)
    assert any(p.call == "mount" for p in points)
    # A patch that cannot fit writes nothing on the boot partition.
    written = [p for p in points if p.call in sc.WRITES | sc.RENAMES and
               (p.path.startswith("/tmp/bootmnt/") or p.path2.startswith("/tmp/bootmnt/"))]
    assert bool(written) == (kind != "oversize"), [p.label for p in written]
    missing = sc.must_missing(kind, points)
    assert not missing, f"must-have kill points that match nothing: {missing}"
    outcomes = [sc.try_point(simlib.Scenario(tmp_path), kind, p) for p in sc.choose(points, PER_KIND)]
    print(sc.LEGEND)
    print(sc.table(outcomes))
    assert all(o.res["killed"] for o in outcomes), "every kill point of the sample is reached"
    torn = [f"{o.point.label}: {', '.join(o.kill_bad)}" for o in outcomes if o.kill_bad]
    wrong = [f"{o.point.label}: {'; '.join(o.end_bad)}" for o in outcomes if o.end_bad]
    assert not torn, "boot images cut, empty or missing after a kill:\n" + "\n".join(torn)
    assert not wrong, "restarts that failed or ended wrong:\n" + "\n".join(wrong)
