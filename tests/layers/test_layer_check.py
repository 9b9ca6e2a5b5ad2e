"""The layer check: the tree as it is passes, and a planted fault of each
kind is found."""
import os
import shutil
import subprocess
import sys

import pytest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(TOP, "scripts", "layer_check.py")
BUILD = os.environ.get("KEST_BUILD")
COPIED = ["cmake", "libcore", "libstorage", "boot", "external", "system", "base", "bootmedia", "cluster", "checks",
          "hooks", "updater", "nvme", "tools/kestnvme"]


def copy_tree(dst):
    for f in COPIED:
        shutil.copytree(os.path.join(TOP, f), os.path.join(dst, f), dirs_exist_ok=True)


def run(top, *args):
    return subprocess.run([sys.executable, CHECK, top, *args], capture_output=True, text=True)


def test_tree_as_it_is_passes():
    args = ["--objects", BUILD] if BUILD else []
    r = run(TOP, *args)
    assert r.returncode == 0, r.stdout


def test_layer_order_comes_from_the_one_list():
    """The checker reads cmake/KestLayers.cmake: the same include is a fault
    or not as the list orders the two folders."""
    sys.path.insert(0, os.path.dirname(CHECK))
    import layer_check
    rank = layer_check.read_layers(TOP)
    assert layer_check.lower(rank, "boot", "base") and not layer_check.lower(rank, "base", "boot")
    assert not layer_check.lower(rank, "checks", "hooks") and not layer_check.lower(rank, "hooks", "checks")
    assert layer_check.lower(rank, "libcore", "nvme")


@pytest.mark.parametrize("path, line, expect", [
    # lower layer includes a higher one
    ("bootmedia/boot_image.cpp", '#include "updt_staging.h"', "not a lower layer"),
    ("base/report.cpp", '#include "kest_boot_image.h"', "not a lower layer"),
    # siblings include each other
    ("checks/fullcheck.cpp", '#include "updt_hook.h"', "not a lower layer"),
    ("cluster/ccc.cpp", '#include "kest_boot_backup.h"', "not a lower layer"),
    # another folder's private header
    ("updater/sequence.cpp", '#include "boot_lock_internal.h"', "private header of boot/"),
    ("libstorage/fs_info_get.cpp", '#include "file_internal.h"', "private header of libcore/"),
])
def test_planted_include_fault_is_found(tmp_path, path, line, expect):
    copy_tree(str(tmp_path))
    p = tmp_path / path
    p.write_text(line + "\n" + p.read_text())
    r = run(str(tmp_path))
    assert r.returncode == 1
    assert expect in r.stdout, r.stdout


def test_circle_is_found(tmp_path):
    copy_tree(str(tmp_path))
    p = tmp_path / "hooks/hook_runner.cpp"
    p.write_text('#include "updt_fullcheck.h"\n' + p.read_text())
    p = tmp_path / "checks/fullcheck.cpp"
    p.write_text('#include "updt_hook.h"\n' + p.read_text())
    r = run(str(tmp_path))
    assert r.returncode == 1
    assert "circle between folders" in r.stdout, r.stdout


def test_nested_folder_below_what_its_parent_uses_is_found(tmp_path):
    """A layer inside updater/ that the list puts at the base's level sits
    below bootmedia, which updater/ uses."""
    copy_tree(str(tmp_path))
    layers = tmp_path / "cmake" / "KestLayers.cmake"
    layers.write_text(layers.read_text().replace('"base"', '"base updater/inner"'))
    (tmp_path / "updater" / "inner").mkdir()
    (tmp_path / "updater" / "inner" / "inner.cpp").write_text("int Inner() { return 0; }\n")
    r = run(str(tmp_path))
    assert r.returncode == 1
    assert "updater/inner/ is nested in updater/ but does not sit above bootmedia/" in r.stdout, r.stdout


def test_function_defined_outside_the_layer_that_declares_it_is_found(tmp_path):
    """An object built from boot/ defines a function that bootmedia's header
    declares (as KESTBootFileRemove once was)."""
    copy_tree(str(tmp_path))
    objs = tmp_path / "build" / "boot" / "CMakeFiles" / "kest_boot.dir"
    objs.mkdir(parents=True)
    src = tmp_path / "remove.c"
    src.write_text("int KESTBootFileRemove(const char *name) { return name == 0; }\n")
    subprocess.run(["cc", "-c", "-o", str(objs / "remove.c.o"), str(src)], check=True)
    r = run(str(tmp_path), "--objects", str(tmp_path / "build"))
    assert r.returncode == 1
    assert "KESTBootFileRemove is declared in bootmedia/ and defined in boot/" in r.stdout, r.stdout
    # The same object built in its own layer's folder is fine.
    shutil.move(str(tmp_path / "build" / "boot"), str(tmp_path / "build" / "bootmedia"))
    r = run(str(tmp_path), "--objects", str(tmp_path / "build"))
    assert r.returncode == 0, r.stdout
