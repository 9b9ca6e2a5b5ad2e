"""The NVMe part of the real-peer test: emulated NVMe controllers in a VM
(tests/qemu/vm.py), Debian's nvme-cli as /usr/sbin/nvme, the kernel's nvme
driver, and the built kestnvme with libkestnvme and libkestcore.

The controllers are configured here (CONTROLLERS); the guest runs a table
of command lines in order and prints each one's standard output and exit
status between markers. Command lines name controllers as {c0}, {c1}: the
kernel numbers controllers in the order its probes finish, so the guest maps
each configured serial number to the controller that reports it first.
"""

from __future__ import annotations

import re
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import vm

PCI_VENDOR_QEMU = 0x1B36  # QEMU's emulated NVMe controller (Red Hat's PCI vendor id)
VENDOR_NAME = "QEMU"
MODEL = "QEMU NVMe Ctrl"  # Model Number of QEMU's controller
COMPOSITE_TEMPERATURE_K = 323  # QEMU's fixed composite temperature


@dataclass
class Namespace:
    nsid: int
    size_mb: int
    write_cache: str = "auto"  # QEMU's "write-cache": auto (= on), on, off


@dataclass
class Controller:
    key: str  # name in command lines: {c0}
    serial: str
    namespaces: list = field(default_factory=list)
    critical_warning: int = 0


CONTROLLERS = [
    Controller("c0", "KESTPEER0001", [Namespace(1, 16), Namespace(2, 8)]),
    Controller("c1", "KESTPEER0002", [Namespace(1, 8, write_cache="off")], critical_warning=0x2),
]


def qemu_firmware_revision():
    """Firmware Revision QEMU reports: its version, cut to the 8 bytes of the field."""
    out = subprocess.run([vm.QEMU, "--version"], capture_output=True, text=True, check=True).stdout
    return re.search(r"version (\S+)", out).group(1)[:8]


def qemu_args(workdir, controllers=CONTROLLERS):
    args = []
    for i, c in enumerate(controllers):
        dev = f"nvme,serial={c.serial},id={c.key},addr={4 + i:#x}"
        if c.critical_warning:
            dev += f",smart_critical_warning={c.critical_warning}"
        args += ["-device", dev]
        for ns in c.namespaces:
            img = Path(workdir) / f"{c.key}n{ns.nsid}.img"
            with open(img, "wb") as f:
                f.truncate(ns.size_mb << 20)
            drive = f"{c.key}d{ns.nsid}"
            args += ["-drive", f"file={img},if=none,id={drive},format=raw",
                     "-device", f"nvme-ns,drive={drive},bus={c.key},nsid={ns.nsid},write-cache={ns.write_cache}"]
    return args


RUN_SCRIPT = r"""
echo 1 > /proc/sys/kernel/printk
syslogd -O /tmp/syslog
want=$(grep -c . /vm/namespaces)
# The driver probes the controllers in the background.
i=0
while [ "$(ls /sys/block | grep -c '^nvme')" -lt "$want" ] && [ $i -lt 300 ]; do
  sleep 0.1; i=$((i + 1))
done
: > /tmp/ctrl.sed
while read -r key serial; do
  for c in /sys/class/nvme/nvme*; do
    read -r s < "$c/serial"
    if [ "$s" = "$serial" ]; then
      echo "@@CTRL $key ${c##*/}"
      echo "s/{$key}/${c##*/}/g" >> /tmp/ctrl.sed
    fi
  done
done < /vm/serials
echo "@@BLOCK $(ls /sys/block | grep '^nvme' | tr '\n' ' ')"
while IFS='	' read -r id cmd; do
  cmd=$(echo "$cmd" | sed -f /tmp/ctrl.sed)
  echo "@@BEGIN $id"
  t0=$(cut -d" " -f1 /proc/uptime)
  $cmd > /tmp/out 2> /tmp/err
  rc=$?
  cat /tmp/out
  echo
  echo "@@END $id $rc"
  echo "@@TIME $id $t0 $(cut -d" " -f1 /proc/uptime)"
  sed 's/^/@@STDERR /' /tmp/err
done < /vm/commands
sed 's/^/@@SYSLOG /' /tmp/syslog
"""


@dataclass
class Result:
    rc: int
    stdout: str


@dataclass
class Run:
    ctrl: dict  # c0 -> nvme1
    block: list  # nvme block devices seen in /sys/block
    results: dict  # id -> Result
    console: str


def build_initramfs(kestnvme, vendor_ids, controllers=CONTROLLERS):
    """Initramfs with busybox, the nvme driver, Debian's nvme-cli, kestnvme
    and the platform files libkestnvme reads."""
    ird = vm.Initramfs()
    ird.add_modules("nvme")
    ird.add_program("/usr/sbin/nvme")
    ird.add_program(kestnvme, "/usr/sbin/kestnvme")
    # The build-tree program finds its libraries through RUNPATH at the
    # paths ldd gave; those were added with it.
    ird.add_text("/etc.defaults/kestinfo.conf", 'support_nvme="yes"\n')
    ird.add_text("/usr/kest/etc.defaults/pci_vendor_ids.conf",
                 "".join(f'{vid:#x}="{name}"\n' for vid, name in vendor_ids.items()))
    ird.add_text("/vm/serials", "".join(f"{c.key} {c.serial}\n" for c in controllers))
    ird.add_text("/vm/namespaces", "".join(f"{c.key}n{ns.nsid}\n" for c in controllers for ns in c.namespaces))
    ird.set_run_script(RUN_SCRIPT)
    return ird


def run(kestnvme, commands, workdir, controllers=CONTROLLERS, timeout=240):
    """Boots the VM once and runs commands, a list of (id, argv) in order,
    argv words without blanks. Returns a Run."""
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    ird = build_initramfs(kestnvme, {PCI_VENDOR_QEMU: VENDOR_NAME}, controllers)
    for cid, argv in commands:
        assert "\t" not in cid and " " not in cid and all(w and " " not in w and "\t" not in w for w in argv)
    ird.add_text("/vm/commands", "".join(f"{cid}\t{' '.join(argv)}\n" for cid, argv in commands))
    status, console = vm.run(ird, workdir, qemu_args(workdir, controllers), timeout=timeout)
    if status != 0:
        raise vm.VMError(f"guest script ended with {status}; console:\n{console[-6000:]}")
    return parse(console)


def parse(console):
    ctrl, block, results = {}, [], {}
    cur, buf = None, []
    for line in console.split("\n"):
        if cur is not None:
            m = re.match(r"@@END (\S+) (\d+)$", line)
            if m and m.group(1) == cur:
                # The guest ends every output with one newline of its own.
                results[cur] = Result(int(m.group(2)), "".join(buf)[:-1])
                cur, buf = None, []
            else:
                buf.append(line + "\n")
            continue
        if line.startswith("@@CTRL "):
            _, key, name = line.split()
            ctrl[key] = name
        elif line.startswith("@@BLOCK "):
            block = line.split()[1:]
        elif line.startswith("@@BEGIN "):
            cur = line.split()[1]
    return Run(ctrl, block, results, console)
