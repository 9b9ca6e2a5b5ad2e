"""The include-direction check: a planted fault of each kind is found."""
import os
import shutil
import subprocess
import sys

import pytest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(TOP, "scripts", "layer_check.py")
FOLDERS = ["libcore", "libstorage", "boot", "disk", "external", "lib/system", "updater",
           "bootmedia", "nvme", "tools/kestnvme"]


def copy_tree(dst):
    for f in FOLDERS:
        src = os.path.join(TOP, f)
        shutil.copytree(src, os.path.join(dst, f), dirs_exist_ok=True)


def run(top):
    return subprocess.run([sys.executable, CHECK, top], capture_output=True, text=True)


def test_tree_as_it_is_passes():
    r = run(TOP)
    assert r.returncode == 0, r.stdout


@pytest.mark.parametrize("path, line, expect", [
    # lower layer includes a higher one
    ("bootmedia/boot_image.cpp", '#include "updt_staging.h"', "not a lower layer"),
    ("updater/base/report.cpp", '#include "kest_boot_image.h"', "not a lower layer"),
    # siblings include each other: a circle and an upward include
    ("updater/checks/fullcheck.cpp", '#include "updt_hook.h"', "not a lower layer"),
    # another folder's private header
    ("updater/sequence.cpp", '#include "boot_lock_internal.h"', "private header of boot/"),
    ("libstorage/fs_info_get.cpp", '#include "file_internal.h"', "private header of libcore/"),
])
def test_planted_fault_is_found(tmp_path, path, line, expect):
    copy_tree(str(tmp_path))
    p = tmp_path / path
    p.write_text(line + "\n" + p.read_text())
    r = run(str(tmp_path))
    assert r.returncode == 1
    assert expect in r.stdout, r.stdout


def test_circle_is_found(tmp_path):
    copy_tree(str(tmp_path))
    p = tmp_path / "updater/hooks/hook_runner.cpp"
    p.write_text('#include "updt_fullcheck.h"\n' + p.read_text())
    p = tmp_path / "updater/checks/fullcheck.cpp"
    p.write_text('#include "updt_hook.h"\n' + p.read_text())
    r = run(str(tmp_path))
    assert r.returncode == 1
    assert "circle between folders" in r.stdout, r.stdout
