"""Install rules: a DESTDIR install writes nothing outside DESTDIR, and
programs of another project build against the installed libraries with
pkg-config alone and with CMake's find_package."""

import os
import shlex
import subprocess
from pathlib import Path

import pytest

from conftest import SRC

CONSUMER = SRC / "tests" / "install" / "consumer"
EXPECTED = {
    "core_user": "items=2 second=nvme1n1\n",
    "nvme_user": "name=nvme1n1 ssd=1,0\n",
}


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    assert r.returncode == 0, f"{cmd}: {r.returncode}\n{r.stdout}\n{r.stderr}"
    return r


def cache_value(build, key):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(key + ":"):
            return line.split("=", 1)[1]
    return None


@pytest.fixture(scope="module")
def dest(build, tmp_path_factory):
    """The build installed under DESTDIR, with the whole file system
    read-only but DESTDIR and the install manifest: a write anywhere else
    fails the install."""
    dest = tmp_path_factory.mktemp("destdir")
    manifest = build / "install_manifest.txt"
    manifest.write_text("")
    run(["bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
         "--bind", str(dest), str(dest), "--bind", str(manifest), str(manifest),
         "--setenv", "DESTDIR", str(dest), "--", "cmake", "--install", str(build)])
    return dest, [Path(p) for p in manifest.read_text().split()]


def test_destdir_install_puts_every_file_under_destdir(build, dest):
    root, files = dest
    prefix = cache_value(build, "CMAKE_INSTALL_PREFIX")
    libdir = f"{prefix}/{cache_value(build, 'CMAKE_INSTALL_LIBDIR')}"
    assert files
    for f in files:
        assert str(f).startswith(prefix + "/"), f
        assert (root / f.relative_to("/")).is_file() or (root / f.relative_to("/")).is_symlink(), f
    want = [f"{prefix}/sbin/updater", f"{prefix}/sbin/kestnvme",
            f"{libdir}/libkestcore.so.6", f"{libdir}/libkestcore.so", f"{libdir}/libkestnvme.so.1",
            f"{libdir}/libkestnvme.so", f"{prefix}/include/kest/kestcore.h",
            f"{prefix}/include/kest/kestcore/list.h", f"{prefix}/include/kest/kestnvme.h",
            f"{libdir}/pkgconfig/libkestcore.pc", f"{libdir}/pkgconfig/libkestnvme.pc",
            f"{libdir}/cmake/KestCore/KestCoreConfig.cmake", f"{libdir}/cmake/KestNVMe/KestNVMeConfig.cmake",
            f"{prefix}/share/man/man8/updater.8.gz", f"{prefix}/share/man/man8/kestnvme.8.gz",
            f"{prefix}/share/man/man3/libkestcore.3.gz", f"{prefix}/share/man/man3/libkestnvme.3.gz",
            # the page the manual pages point to, in each package that has pages
            f"{prefix}/share/doc/kest-updater/compatibility.md", f"{prefix}/share/doc/kestnvme/compatibility.md",
            f"{prefix}/share/doc/libkest-dev/compatibility.md"]
    assert [w for w in want if Path(w) not in files] == []
    assert os.readlink(root / f"{libdir.lstrip('/')}/libkestcore.so") == "libkestcore.so.6"
    assert os.readlink(root / f"{libdir.lstrip('/')}/libkestnvme.so") == "libkestnvme.so.1"


def installed_env(build, root):
    libdir = root / f"{cache_value(build, 'CMAKE_INSTALL_PREFIX').lstrip('/')}/{cache_value(build, 'CMAKE_INSTALL_LIBDIR')}"
    env = dict(os.environ)
    env.update(PKG_CONFIG_SYSROOT_DIR=str(root), PKG_CONFIG_LIBDIR=f"{libdir}/pkgconfig:/usr/lib/x86_64-linux-gnu/pkgconfig:/usr/share/pkgconfig",
               LD_LIBRARY_PATH=str(libdir))
    return env, libdir


@pytest.mark.parametrize("prog,module", [("core_user", "libkestcore"), ("nvme_user", "libkestnvme")])
def test_pkg_config_build_and_run(build, dest, tmp_path, prog, module):
    root, _ = dest
    env, libdir = installed_env(build, root)
    flags = run(["pkg-config", "--cflags", "--libs", module], env=env).stdout.split()
    assert f"-I{root}/usr/include/kest" in flags and f"-L{libdir}" in flags
    exe = tmp_path / prog
    run(["cc", "-Wall", "-Wextra", "-Werror", "-o", str(exe), str(CONSUMER / f"{prog}.c"), *flags], env=env)
    r = run([str(exe)], env=env)
    assert r.stdout == EXPECTED[prog]
    # The program found the installed library, not the build tree's.
    kest = [line.split() for line in run(["ldd", str(exe)], env=env).stdout.splitlines() if "libkest" in line]
    assert kest and all(w[2].startswith(f"{libdir}/") for w in kest), kest
    assert any(w[0].startswith(module + ".so.") for w in kest), kest


def test_cmake_find_package_build_and_run(build, dest, tmp_path):
    root, _ = dest
    env, libdir = installed_env(build, root)
    prefix = root / cache_value(build, "CMAKE_INSTALL_PREFIX").lstrip("/")
    out = tmp_path / "b"
    run(["cmake", "-S", str(CONSUMER), "-B", str(out), "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}",
         "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror"], env=env)
    run(["cmake", "--build", str(out)], env=env)
    cache = (out / "CMakeCache.txt").read_text()
    assert f"KestCore_DIR:PATH={libdir}/cmake/KestCore" in cache
    assert f"KestNVMe_DIR:PATH={libdir}/cmake/KestNVMe" in cache
    for prog, want in EXPECTED.items():
        assert run([str(out / prog)], env=env).stdout == want
