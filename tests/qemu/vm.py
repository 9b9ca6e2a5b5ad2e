"""Small Linux virtual machines under QEMU, for tests that need a real kernel.

A VM boots the host's Debian kernel (the files of linux-image-amd64: the
kernel image in /boot, its modules in /lib/modules) with a small initramfs
made here, held in memory and never written to a disk:

- busybox-static as /bin/busybox with its applets linked in /bin;
- kernel modules asked for by name, with their dependencies from
  modules.dep, loaded in order with busybox insmod at start;
- programs with every shared library that ldd names for them, each at the
  path ldd gives (so build-tree RUNPATHs keep working);
- any other file, directory or text the test puts in;
- an /init that mounts /proc, /sys and /dev (/tmp stays the initramfs' own
  folder: the programs' build tree may live under /tmp), loads the modules, runs
  the test's script /vm/run.sh, prints "@@VM-EXIT <status>" and powers off.

The VM itself (class VM) is QEMU's q35 machine, under KVM when /dev/kvm can
be used and TCG otherwise, with the serial console on QEMU's standard
output (under TCG the default qemu64 processor: "-cpu max" makes the NVMe
test a fifth slower). Its console text is collected by a reader thread; a test waits for
a pattern, for the end, or kills QEMU at any moment (SIGKILL: for the guest
a power cut, since whatever it had not written back to its disks is lost).

Nothing here knows about any particular device or program: tests of NVMe,
of power cuts and so on add their own pieces (see nvme_peer.py).
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import stat
import subprocess
import threading
import time
from pathlib import Path

BUSYBOX = "/bin/busybox"
QEMU = "qemu-system-x86_64"
EXIT_MARK = "@@VM-EXIT "


class VMError(RuntimeError):
    pass


def available():
    """Why a VM cannot be started here, or None when it can."""
    if not shutil.which(QEMU):
        return f"{QEMU} not found (Debian package qemu-system-x86)"
    if not os.path.exists(BUSYBOX) or "statically linked" not in subprocess.run(
            ["file", "-L", BUSYBOX], capture_output=True, text=True).stdout:
        return "no static busybox (Debian package busybox-static)"
    try:
        kernel()
    except VMError as e:
        return str(e)
    return None


def kernel():
    """(kernel image, module directory) of the newest kernel whose image and
    modules are both installed."""
    found = []
    for img in Path("/boot").glob("vmlinuz-*"):
        release = img.name[len("vmlinuz-"):]
        mods = Path("/lib/modules") / release
        if (mods / "modules.dep").is_file():
            found.append((img.stat().st_mtime, img, mods))
    if not found:
        raise VMError("no kernel with modules in /boot and /lib/modules (Debian package linux-image-amd64)")
    _, img, mods = max(found)
    return img, mods


def accel():
    """"kvm" when the processor has hardware virtualisation and /dev/kvm can
    be opened, else "tcg" (a /dev/kvm node alone proves nothing: in a
    container without vmx or svm it opens and then hangs the guest)."""
    with open("/proc/cpuinfo") as f:
        if not re.search(r"^flags\s*:.*\b(vmx|svm)\b", f.read(), re.M):
            return "tcg"
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
    except OSError:
        return "tcg"
    os.close(fd)
    return "kvm"


# --- the initramfs ----------------------------------------------------------

def _newc_header(name, mode, size, ino, nlink=1, rdev=(0, 0), mtime=0):
    fields = [ino, mode, 0, 0, nlink, mtime, size, 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
    return b"070701" + b"".join(b"%08X" % f for f in fields) + name.encode() + b"\0"


def _pad4(n):
    return (4 - n % 4) % 4


class Initramfs:
    """An initramfs built in memory and written as one uncompressed newc
    cpio archive (uncompressed: under TCG unpacking a compressed one costs
    more than the bytes it saves)."""

    def __init__(self, modules_dir=None):
        self.modules_dir = Path(modules_dir) if modules_dir else kernel()[1]
        self._entries = {}  # guest path -> (mode, data bytes or None, rdev)
        self._modules = []  # guest paths of .ko files in load order
        for d in ("bin", "sbin", "dev", "proc", "sys", "tmp", "etc", "vm", "lib", "lib64",
                  "usr", "usr/bin", "usr/sbin", "usr/lib", "run", "var"):
            self.add_dir("/" + d)
        self._entries["/dev/console"] = (stat.S_IFCHR | 0o600, None, (5, 1))
        self.add_file(BUSYBOX, "/bin/busybox", 0o755)
        self._busybox_applets()

    # Plain entries.
    def add_dir(self, path, mode=0o755):
        path = "/" + path.strip("/")
        parts = path.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            p = "/" + "/".join(parts[:i])
            if p not in self._entries:
                self._entries[p] = (stat.S_IFDIR | mode, None, (0, 0))

    def add_bytes(self, path, data, mode=0o644):
        self.add_dir(os.path.dirname(path))
        self._entries[path] = (stat.S_IFREG | mode, bytes(data), (0, 0))

    def add_text(self, path, text, mode=0o644):
        self.add_bytes(path, text.encode(), mode)

    def add_symlink(self, path, target):
        self.add_dir(os.path.dirname(path))
        self._entries[path] = (stat.S_IFLNK | 0o777, target.encode(), (0, 0))

    def add_file(self, src, dst=None, mode=None):
        """A host file's contents (links followed) at dst (default: the same path)."""
        src = Path(src)
        data = src.read_bytes()
        if mode is None:
            mode = src.stat().st_mode & 0o7777
        self.add_bytes(dst or str(src), data, mode)

    def add_program(self, src, dst=None):
        """A program and every shared library ldd finds for it (at ldd's paths)."""
        self.add_file(src, dst, 0o755)
        for lib in shared_libraries(src):
            if lib not in self._entries:
                self.add_file(lib, lib, 0o755)

    def add_modules(self, *names):
        """Kernel modules by name with their dependencies, in load order."""
        deps = _modules_dep(self.modules_dir)
        by_name = {}
        for rel in deps:
            by_name[_module_name(rel)] = rel
        for name in names:
            rel = by_name.get(name.replace("-", "_"))
            if rel is None:
                raise VMError(f"module {name} not in {self.modules_dir}/modules.dep")
            # modules.dep lists what a module needs with the nearest first;
            # loading goes from the far end.
            for m in list(reversed(deps[rel])) + [rel]:
                guest = f"/lib/modules/{m}"
                if guest not in self._modules:
                    if m.endswith(".ko"):
                        self.add_file(self.modules_dir / m, guest, 0o644)
                    else:
                        raise VMError(f"compressed module {m} is not supported")
                    self._modules.append(guest)

    def set_run_script(self, text):
        """The test's own script, run by /init as /vm/run.sh with sh."""
        self.add_text("/vm/run.sh", text, 0o755)

    def _busybox_applets(self):
        out = subprocess.run([BUSYBOX, "--list-full"], capture_output=True, text=True, check=True).stdout
        for applet in out.split():
            p = "/" + applet
            if p != "/bin/busybox":
                self.add_symlink(p, "/bin/busybox")

    def _init(self):
        loads = "\n".join(f"insmod {m} || echo \"vm: insmod {m} failed\"" for m in self._modules)
        return INIT_TEMPLATE.replace("@MODULES@", loads)

    def write(self, path):
        self.add_text("/init", self._init(), 0o755)
        with open(path, "wb") as f:
            ino = 1
            for name in sorted(self._entries, key=lambda p: (p.count("/"), p)):
                mode, data, rdev = self._entries[name]
                body = data or b""
                hdr = _newc_header(name.lstrip("/"), mode, len(body), ino, rdev=rdev,
                                   nlink=2 if stat.S_ISDIR(mode) else 1)
                f.write(hdr + b"\0" * _pad4(len(hdr)) + body + b"\0" * _pad4(len(body)))
                ino += 1
            tr = _newc_header("TRAILER!!!", 0, 0, 0)
            f.write(tr + b"\0" * _pad4(len(tr)))
        return path


INIT_TEMPLATE = """#!/bin/sh
# Made by tests/qemu/vm.py: mount the kernel file systems, load the modules,
# run the test's script, report its status and power off.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
@MODULES@
sh /vm/run.sh
echo "@@VM-EXIT $?"
sync
poweroff -f
"""


def _modules_dep(modules_dir):
    deps = {}
    for line in (Path(modules_dir) / "modules.dep").read_text().splitlines():
        if ":" not in line:
            continue
        mod, rest = line.split(":", 1)
        deps[mod.strip()] = rest.split()
    return deps


def _module_name(rel):
    base = os.path.basename(rel)
    base = re.sub(r"\.ko(\.(xz|gz|zst))?$", "", base)
    return base.replace("-", "_")


def shared_libraries(program):
    """Paths of the shared libraries (and the dynamic loader) that ldd names
    for program; empty for a static program."""
    r = subprocess.run(["ldd", str(program)], capture_output=True, text=True)
    libs = []
    for line in r.stdout.splitlines():
        m = re.search(r"=>\s+(/\S+)", line) or re.match(r"\s*(/\S+)\s+\(", line)
        if m:
            libs.append(m.group(1))
        elif "not found" in line:
            raise VMError(f"ldd {program}: {line.strip()}")
    return libs


# --- the machine ------------------------------------------------------------

class VM:
    """One QEMU process. Extra QEMU arguments (devices, drives) come from the
    test; the console text is collected while it runs."""

    def __init__(self, initrd, extra_args=(), memory_mb=512, append="", kernel_image=None):
        self.kernel_image = Path(kernel_image) if kernel_image else kernel()[0]
        self.initrd = Path(initrd)
        self.extra_args = list(extra_args)
        self.memory_mb = memory_mb
        self.append = append
        self.proc = None
        self._buf = []
        self._cond = threading.Condition()
        self._reader = None

    def command(self):
        a = accel()
        cmd = [QEMU, "-machine", "q35", "-accel", a, "-m", str(self.memory_mb), "-smp", "1",
               "-nodefaults", "-no-reboot", "-display", "none", "-serial", "stdio",
               "-kernel", str(self.kernel_image), "-initrd", str(self.initrd),
               "-append", f"console=ttyS0 panic=-1 quiet loglevel=3 {self.append}".strip()]
        return cmd + self.extra_args

    def start(self):
        self.proc = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        return self

    def _read(self):
        for chunk in iter(lambda: self.proc.stdout.read1(65536), b""):
            with self._cond:
                self._buf.append(chunk.decode(errors="replace").replace("\r", ""))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    @property
    def output(self):
        with self._cond:
            return "".join(self._buf)

    def wait_for(self, pattern, timeout):
        """Waits until the console text matches pattern (a regular
        expression); returns the match. VMError on timeout or QEMU's end."""
        rx = re.compile(pattern, re.M)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                m = rx.search("".join(self._buf))
                if m:
                    return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise VMError(f"timeout waiting for {pattern!r}; console:\n{self.output_tail()}")
                if self.proc.poll() is not None and not self._reader.is_alive():
                    raise VMError(f"QEMU ended ({self.proc.returncode}) before {pattern!r}; console:\n"
                                  f"{self.output_tail()}")
                self._cond.wait(min(left, 0.5))

    def output_tail(self, n=60):
        return "\n".join("".join(self._buf).splitlines()[-n:])

    def kill(self):
        """Ends QEMU at once: a power cut for the guest."""
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if self._reader:
            self._reader.join(5)

    def wait(self, timeout):
        """Waits for QEMU to end (the guest powers off); kills it after
        timeout seconds and raises VMError. Returns the guest script's exit
        status from the console, or None when it printed none."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise VMError(f"VM still running after {timeout} s; console:\n{self.output_tail()}")
        self._reader.join(5)
        m = re.search(r"^" + re.escape(EXIT_MARK) + r"(\d+)", self.output, re.M)
        return int(m.group(1)) if m else None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.kill()
        return False


def run(initramfs, workdir, extra_args=(), timeout=120, **kw):
    """Boots once with the initramfs, waits for the power-off, returns
    (guest exit status, console text)."""
    initrd = initramfs.write(Path(workdir) / "initrd.cpio")
    with VM(initrd, extra_args, **kw) as vm:
        try:
            status = vm.wait(timeout)
        finally:
            (Path(workdir) / "console.txt").write_text(vm.output)
        return status, vm.output
