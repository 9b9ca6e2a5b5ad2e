"""The simulator's own timeout and signals: the sandbox is ended by SIGTERM to
the simulator, never by a SIGKILL that would skip its clean-up, and its loop
devices are detached whatever ends it."""
import signal
import subprocess
import time

import pytest

import simlib


def attached(img):
    out = subprocess.run(["losetup", "-j", str(img)], capture_output=True, text=True, check=True).stdout
    return out.strip()


@pytest.fixture
def scenario(tmp_path):
    (tmp_path / "dev").mkdir()
    img = tmp_path / "dev" / "kestboot2.img"
    with open(img, "wb") as f:
        f.truncate(4 * 1024 * 1024)
    return tmp_path, img


def test_timeout_terms_the_sandbox_and_detaches_its_loop_device(scenario):
    scn, img = scenario
    script = "while :; do sleep 0.1; done"
    out = scn / "out"
    t0 = time.monotonic()
    p = subprocess.run([str(simlib.KESTSIM), "--scenario", str(scn), "--out", str(out), "--timeout", "2",
                        "--", "/bin/bash", "-c", script], capture_output=True, text=True, timeout=60)
    assert p.returncode == 124
    assert "timed out after 2 s" in p.stderr
    assert time.monotonic() - t0 < 12
    assert attached(img) == ""


def test_sigterm_to_the_simulator_detaches_its_loop_device(scenario):
    scn, img = scenario
    p = subprocess.Popen([str(simlib.KESTSIM), "--scenario", str(scn), "--", "/bin/sleep", "60"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for _ in range(100):
        if attached(img):
            break
        time.sleep(0.1)
    assert attached(img) != ""
    time.sleep(0.5)
    p.send_signal(signal.SIGTERM)
    assert p.wait(timeout=20) == 143
    assert attached(img) == ""
