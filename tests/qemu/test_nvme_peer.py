"""kestnvme and libkestnvme against a real peer: Debian's nvme-cli and the
kernel's nvme driver on QEMU's emulated NVMe controllers (nvme_peer.py).

One VM boot runs the whole table below in order (the write cache cases
change the controller's state, so order matters); each test checks answers
against what the controllers are configured to report or, for values QEMU
fixes, against QEMU's own facts and nvme-cli's human-readable answer.
"""

import os
import re
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import nvme_peer as peer  # noqa: E402
import vm  # noqa: E402

C0, C1 = peer.CONTROLLERS

# (id, argv, exit status, standard output); {c0} and {c1} are the controller
# names the kernel gave, {fr} QEMU's firmware revision, {model} the model
# number cut to kestnvme's 32-byte buffer.
K = "kestnvme"
TABLE = [
    ("sn_c0n1", [K, "--sn-fr-get", "/dev/{c0}n1"], 0,
     f"Serial number: {C0.serial:<20}\nFirmware Reversion: {{fr:<8}}\n"),
    ("sn_c0n2", [K, "--sn-fr-get", "/dev/{c0}n2"], 0,
     f"Serial number: {C0.serial:<20}\nFirmware Reversion: {{fr:<8}}\n"),
    ("sn_c1n1", [K, "--sn-fr-get", "{c1}n1"], 0,
     f"Serial number: {C1.serial:<20}\nFirmware Reversion: {{fr:<8}}\n"),
    ("model_c0", [K, "--model-get", "/dev/{c0}n1"], 0, "Model name: {model}\n"),
    ("vendor_c1", [K, "--vendor-get", "/dev/{c1}n1"], 0, f"Vendor name: {peer.VENDOR_NAME}\n"),
    ("is_ssd_c0n2", [K, "--is-nvme-ssd", "/dev/{c0}n2"], 0, "It is a NVMe SSD\n"),
    ("m2_card_c0", [K, "--m2-card-model-get", "/dev/{c0}n1"], 0, "Not M.2 adapter card\n"),
    ("temp_c0", [K, "--temperature-get", "/dev/{c0}n1"], 0,
     f"Temperature: {peer.COMPOSITE_TEMPERATURE_K - 273} C\n"),
    ("temp_c1", [K, "--temperature-get", "{c1}n1"], 0,
     f"Temperature: {peer.COMPOSITE_TEMPERATURE_K - 273} C\n"),
    ("smart_c0", [K, "--smart-info-get", "/dev/{c0}n1"], 0, None),
    ("smart_c1", [K, "--smart-info-get", "/dev/{c1}n1"], 0, None),
    ("life_c1", [K, "--remaining-life-get", "/dev/{c1}n1"], 0, None),
    ("cli_id_c0", ["nvme", "id-ctrl", "/dev/{c0}"], 0, None),
    ("cli_smart_c1", ["nvme", "smart-log", "/dev/{c1}"], 0, None),
    # Write cache: c0's namespaces keep QEMU's default (on), c1's is off.
    ("wc_get_c0", [K, "--write-cache-get", "/dev/{c0}n1"], 0, "/dev/{c0}n1 WCE: enable\n"),
    ("wc_get_c1", [K, "--write-cache-get", "/dev/{c1}n1"], 0, "/dev/{c1}n1 WCE: disable\n"),
    ("cli_wc_c1_off", ["nvme", "get-feature", "-f", "6", "/dev/{c1}n1"], 0,
     "get-feature:0x06 (Volatile Write Cache), Current value:00000000\n"),
    # A controller-wide feature: refused through a namespace device ...
    ("wc_set_on_ns", [K, "--write-cache-set", "/dev/{c1}n1", "1"], 255,
     "Set nvme write cache failed: /dev/{c1}n1\n"),
    ("wc_get_still_off", [K, "--write-cache-get", "/dev/{c1}n1"], 0, "/dev/{c1}n1 WCE: disable\n"),
    # ... and taken through the controller device.
    ("wc_set_on", [K, "--write-cache-set", "/dev/{c1}", "1"], 0, ""),
    ("wc_get_on", [K, "--write-cache-get", "/dev/{c1}n1"], 0, "/dev/{c1}n1 WCE: enable\n"),
    ("cli_wc_c1_on", ["nvme", "get-feature", "-f", "6", "/dev/{c1}"], 0,
     "get-feature:0x06 (Volatile Write Cache), Current value:0x00000001\n"),
    ("wc_set_off", [K, "--write-cache-set", "/dev/{c1}", "0"], 0, ""),
    ("wc_get_off_ctrl", [K, "--write-cache-get", "/dev/{c1}"], 0, "/dev/{c1} WCE: disable\n"),
    ("wc_get_c0_after", [K, "--write-cache-get", "{c0}n2"], 0, "{c0}n2 WCE: enable\n"),
    # Flush, one namespace at a time: "-n" carries the namespace number.
    ("flush_c0n1", [K, "--flush", "/dev/{c0}n1"], 0, ""),
    ("flush_c0n2", [K, "--flush", "/dev/{c0}n2"], 0, ""),
    ("flush_c1n1", [K, "--flush", "{c1}n1"], 0, ""),
    ("flush_c0n3", [K, "--flush", "/dev/{c0}n3"], 255, "Failed to send flush: /dev/{c0}n3\n"),
    ("size_c0n2", ["cat", "/sys/block/{c0}n2/size"], 0, f"{C0.namespaces[1].size_mb * 2048}\n"),
]


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    why = vm.available()
    if why:
        pytest.skip(why)
    build = Path(os.environ.get("KEST_BUILD", Path(__file__).resolve().parents[2] / "build"))
    kestnvme = build / "tools" / "kestnvme" / "kestnvme"
    assert kestnvme.exists(), f"build kestnvme first: {kestnvme}"
    commands = [(cid, argv) for cid, argv, _, _ in TABLE]
    return peer.run(kestnvme, commands, tmp_path_factory.mktemp("vm"))


def names(run):
    fr = peer.qemu_firmware_revision()
    return {"c0": run.ctrl["c0"], "c1": run.ctrl["c1"], "fr": fr, "model": f"{peer.MODEL:<40}"[:31]}


def test_controllers_and_namespaces_seen_by_the_driver(run):
    assert sorted(run.ctrl) == ["c0", "c1"] and run.ctrl["c0"] != run.ctrl["c1"]
    want = sorted(f"{run.ctrl[c.key]}n{ns.nsid}" for c in peer.CONTROLLERS for ns in c.namespaces)
    assert sorted(run.block) == want


@pytest.mark.parametrize("cid,rc,out", [(cid, rc, out) for cid, _, rc, out in TABLE if out is not None],
                         ids=[cid for cid, _, _, out in TABLE if out is not None])
def test_answer(run, cid, rc, out):
    r = run.results[cid]
    assert (r.rc, r.stdout) == (rc, out.format(**names(run)))


def smart(text):
    return dict(line.split(": ", 1) for line in text.splitlines())


@pytest.mark.parametrize("cid,ctrl", [("smart_c0", C0), ("smart_c1", C1)])
def test_smart_list_from_the_real_log_page(run, cid, ctrl):
    r = run.results[cid]
    assert r.rc == 0
    s = smart(r.stdout)
    assert list(s)[:3] == ["Critical Warning", "Temperature", "Available Spare"] and len(s) == 17
    assert s["Critical Warning"] == (f"{ctrl.critical_warning:#x}" if ctrl.critical_warning else "0")
    assert s["Temperature"] == f"{peer.COMPOSITE_TEMPERATURE_K - 273} C"


def cli_fields(text):
    fields = {}
    for line in text.splitlines():
        m = re.match(r"^(\w[\w ]*?)\s*:\s*(.*)$", line)
        if m:
            fields.setdefault(m.group(1).strip(), m.group(2).strip())
    return fields


def test_identity_agrees_with_nvme_cli(run):
    cli = cli_fields(run.results["cli_id_c0"].stdout)
    assert (cli["sn"], cli["mn"], cli["fr"]) == (C0.serial, peer.MODEL, peer.qemu_firmware_revision().strip())
    assert int(cli["vid"], 16) == peer.PCI_VENDOR_QEMU


def test_health_agrees_with_nvme_cli(run):
    cli = cli_fields(run.results["cli_smart_c1"].stdout)
    s = smart(run.results["smart_c1"].stdout)
    assert int(cli["critical_warning"], 16) == C1.critical_warning
    assert cli["temperature"].startswith(f"{peer.COMPOSITE_TEMPERATURE_K - 273}")
    assert s["Available Spare"] == cli["available_spare"]
    assert s["Percentage Used"] == cli["percentage_used"]
    spare = int(cli["available_spare"].rstrip("%"))
    assert run.results["life_c1"].stdout == f"Remaining Life: {spare} %\n"
