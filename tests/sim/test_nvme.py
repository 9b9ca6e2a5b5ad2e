"""libkestnvme and kestnvme on the simulated appliance: the nvme stand-in
answers from scenario data and records every argument vector; sysfs, the
model name and the platform's NVMe files are scenario files."""
import os
import subprocess

import pytest

import simlib
import sim_nvme as nv

DEV = "/dev/nvme0n1"
USAGE = (
    "\n"
    "Usage: kestnvme\n"
    "--is-nvme-ssd <nvme path> \t check if a device is a nvme ssd\n"
    "--sn-fr-get <nvme path> \t get controllor SN and firmware reversion\n"
    "--model-get <nvme path> \t get nvme disk model\n"
    "--vendor-get <nvme path> \t get nvme disk vendor\n"
    "--m2-card-model-get <nvme path> \t get m.2 adapter card model\n"
    "--get-location nvme_path / nvme_name \t get the pcie slot and card slot\n"
    "--smart-info-get nvme_path / nvme_name \t get the smart information\n"
    "--remaining-life-get nvme_path / nvme_name \t get the remaining life\n"
    "--temperature-get nvme_path / nvme_name \t get the temperature\n"
    "--port-type-get nvme_path / nvme_name \t get nvme disk port type.\n"
    "--write-cache-set nvme_path <value> \t enable/disable nvme write cache.\n"
    "--write-cache-get nvme_path \t check if nvme write cache is enable.\n"
    "--flush nvme_path \t Send flush command to nvme.\n"
)


@pytest.fixture
def kestnvme():
    return nv.kestnvme()


@pytest.fixture
def probe():
    return simlib.binary("tests/nvme_probe")


@pytest.fixture
def appliance(scn):
    """An appliance with the nvme stand-in and one disk nvme0n1 that answers
    every command."""
    nv.platform(scn)
    nv.install_tool(scn)
    nv.disk_data(scn, "nvme0n1", ctrl=nv.id_ctrl(), smart=nv.smart_log(),
                 features={"0x6": nv.write_cache_text(1)})
    return scn


def nvme_calls(r):
    return r.calls_of("nvme")


def logged_by(r, unit, text):
    """A LOG_ERR line "<unit>:<line> <text>"."""
    return any(l.severity == 3 and l.text.startswith(unit + ":") and l.text.split(" ", 1)[1] == text
               for l in r.syslog)


# --- command line ------------------------------------------------------------

@pytest.mark.parametrize("argv", [[], ["-h"], ["--help"], ["-he"], ["--h"]])
def test_usage_text_and_exit_0(scn, kestnvme, argv):
    r = scn.run(kestnvme, *argv)
    assert (r.rc, r.stdout) == (0, USAGE)


@pytest.mark.parametrize("argv", [["--bogus", DEV], ["-s", DEV], ["--model-get=x", DEV]])
def test_unrecognised_or_ambiguous_option_complains_then_usage(scn, kestnvme, argv):
    r = scn.run(kestnvme, *argv)
    assert r.rc == 0 and r.stdout == USAGE
    assert r.stderr.strip(), "the option parser's own complaint comes first on stderr"


@pytest.mark.parametrize("argv,message", [
    (["--flush", DEV, "/dev/nvme1n1"], "Please input the device path."),
    (["--model-get", "--flush", DEV], "Please input the device path."),
    (["--temperature-get"], "Please input the device path."),
    (["--write-cache-set", DEV], "Please input the device path and value."),
    (["--write-cache-set", DEV, "1", "2"], "Please input the device path and value."),
])
def test_wrong_positional_count_exits_255_without_running_the_tool(appliance, kestnvme, argv, message):
    r = appliance.run(kestnvme, *argv)
    assert (r.rc, r.stdout) == (255, message + "\n")
    assert nvme_calls(r) == []


def test_abbreviated_single_dash_option(appliance, kestnvme):
    r = appliance.run(kestnvme, "-temp", DEV)
    assert (r.rc, r.stdout) == (0, "Temperature: 27 C\n")


@pytest.mark.parametrize("dev,out", [
    ("/dev/sda", "It is not a NVMe SSD\n"),
    ("nvme0", "It is a NVMe SSD\n"),
])
def test_is_nvme_ssd(scn, kestnvme, dev, out):
    r = scn.run(kestnvme, "--is-nvme-ssd", dev)
    assert (r.rc, r.stdout) == (0, out)


def needed(scn, path):
    r = scn.run("/bin/sh", "-c", f"readelf -d {path} | grep NEEDED")
    return {l.split("[")[1].rstrip("]") for l in r.stdout.splitlines()}


def test_kestnvme_needs_only_libkestnvme_and_that_only_libkestcore(scn):
    tool = needed(scn, nv.kestnvme())
    assert "libkestnvme.so.1" in tool
    assert not any(n.startswith("libkestcore") for n in tool)
    lib = needed(scn, simlib.binary("nvme/libkestnvme.so.1"))
    assert "libkestcore.so.6" in lib
    system = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libasan.so.8", "libubsan.so.1"}
    assert lib - system == {"libkestcore.so.6"}


# --- identity ------------------------------------------------------------------

def test_model_serial_firmware_vendor_from_identify_controller(appliance, kestnvme):
    nv.disk_data(appliance, "nvme0n1", ctrl=nv.id_ctrl(vid=0x144D, sn="S4EVNX0R123456",
                                                     mn="Samsung SSD 970 EVO Plus 500GB", fr="2B2QEXM7"))
    nv.vendor_ids(appliance, {0x144D: "Samsung", 0x8086: "Intel"})
    model = appliance.run(kestnvme, "--model-get", DEV)
    sn = appliance.run(kestnvme, "--sn-fr-get", DEV)
    vendor = appliance.run(kestnvme, "-vendor", DEV)
    # The model field is 40 characters wide; the tool's buffer keeps 31.
    assert (model.rc, model.stdout) == (0, "Model name: Samsung SSD 970 EVO Plus 500GB \n")
    assert (sn.rc, sn.stdout) == (0, "Serial number: S4EVNX0R123456      \nFirmware Reversion: 2B2QEXM7\n")
    assert (vendor.rc, vendor.stdout) == (0, "Vendor name: Samsung\n")
    for r in (model, sn, vendor):
        assert nvme_calls(r) == [["--id-ctrl", "--raw-binary", DEV]]


def test_model_fills_the_tool_buffer(appliance, kestnvme):
    nv.disk_data(appliance, "nvme0n1", ctrl=nv.id_ctrl(mn="M" * 40))
    r = appliance.run(kestnvme, "--model-get", "nvme0n1")
    assert r.stdout == "Model name: " + "M" * 31 + "\n"
    assert nvme_calls(r) == [["--id-ctrl", "--raw-binary", DEV]]


def test_serial_cut_to_a_small_buffer(appliance, probe):
    nv.disk_data(appliance, "nvme0n1", ctrl=nv.id_ctrl(sn="ABCDEFGHIJKLMNOPQRST", fr="FW123456"))
    r = appliance.run(probe, "serial", DEV, "4", "16")
    assert r.stdout == "rc=0 firm=[FW1] serial=[ABCDEFGHIJKLMNO]\n"


def test_vendor_not_in_file_leaves_buffer_and_missing_file_fails(appliance, kestnvme):
    nv.disk_data(appliance, "nvme0n1", ctrl=nv.id_ctrl(vid=0x1E0F))
    nv.vendor_ids(appliance, {0x144D: "Samsung"})
    r = appliance.run(kestnvme, "--vendor-get", DEV)
    assert (r.rc, r.stdout) == (0, "Vendor name: \n")

    bare = simlib.Scenario(appliance.dir.parent)
    nv.install_tool(bare)
    nv.disk_data(bare, "nvme0n1", ctrl=nv.id_ctrl(vid=0x1E0F))
    r = bare.run(kestnvme, "--vendor-get", DEV)
    assert (r.rc, r.stdout) == (255, "Fail to get disk vender\n")
    assert logged_by(r, "nvme_disk_vender_get", "Fail to get vendor name of 0x1e0f")


@pytest.mark.parametrize("option,message", [
    ("--model-get", "Fail to get disk model"),
    ("--sn-fr-get", "Fail to identify NVMe controllor"),
    ("--vendor-get", "Fail to get disk vender"),
])
def test_short_identify_answer_fails_every_identity_query(appliance, kestnvme, option, message):
    nv.disk_data(appliance, "nvme0n1", ctrl=nv.id_ctrl()[:4095])
    r = appliance.run(kestnvme, option, DEV)
    assert (r.rc, r.stdout) == (255, message + "\n")
    assert logged_by(r, "nvme_cmd_raw_binary_get", "fread failed")
    assert logged_by(r, "nvme_identify_ctrl_get", f"Get raw data from {DEV} failed")


def test_tool_that_cannot_start(scn, kestnvme):
    nv.platform(scn)
    nv.install_tool(scn, mode=0o644)
    nv.disk_data(scn, "nvme0n1", ctrl=nv.id_ctrl(), smart=nv.smart_log())
    for option, message in [("--model-get", "Fail to get disk model\n"),
                            ("--temperature-get", f"Can't get smart infomartion of  {DEV}\n")]:
        r = scn.run(kestnvme, option, DEV)
        assert (r.rc, r.stdout) == (255, message)
        assert nvme_calls(r) == []
        assert logged_by(r, "nvme_cmd_raw_binary_get", "fread failed")


@pytest.mark.parametrize("args,out", [
    (["prefix", "nvme0n1", "64"], "rc=0 terminated=1 value=/dev/nvme0n1"),
    (["prefix", "/dev/nvme0n1", "64"], "rc=0 terminated=1 value=/dev/nvme0n1"),
    # A designation that fills the buffer is cut and still terminated.
    (["prefix", "/dev/nvme0n1", "12"], "rc=0 terminated=1 value=/dev/nvme0n"),
    (["prefix", "nvme0n1", "8"], "rc=0 terminated=1 value=/dev/nv"),
    (["prefix", "nvme0n1", "0"], "rc=-1 terminated=0 value="),
    (["name", "/dev/nvme1n1p3", "64"], "rc=0 terminated=1 value=nvme1n1"),
    (["name", "nvme1n1", "64"], "rc=0 terminated=1 value=nvme1n1"),
    (["name", "/devnvme0", "64"], "rc=0 terminated=1 value=/devnvme0"),
    (["name", "nvme1n1", "7"], "rc=-1 terminated=0 value=#######"),
    (["name", "/dev/p1", "64"], "rc=-1 terminated=0 value=" + "#" * 64),
    (["is", "-"], "rc=-1"),
    (["is", "/dev/sda"], "rc=0"),
    (["support", "-"], "rc=0"),
    (["support", "nvme0n1"], "rc=1"),
    (["support", "/dev/sda"], "rc=0"),
    (["erase-time"], "rc=1"),
    (["smart-free-null"], "rc=0"),  # the list helpers are tested in nvme_smart_list_test
])
def test_naming_functions(scn, probe, args, out):
    nv.platform(scn)
    r = scn.run(probe, *args)
    assert r.stdout.rstrip("\n") == out


def test_nvme_support_fact_gates_check(scn, probe):
    nv.platform(scn, support_nvme=False)
    r = scn.run(probe, "support", "nvme0n1")
    assert r.stdout == "rc=0\n"


def test_dev_name_messages(scn, probe):
    r = scn.run(probe, "name", "nvme1n1", "7")
    assert logged_by(r, "nvme_dev_name_get", "cbDevName should be longer than string length of szPath")
    r = scn.run(probe, "name", "/dev/p1", "64")
    assert logged_by(r, "nvme_dev_name_get", "Failed to parse device name from /dev/p1")


# --- SMART and health --------------------------------------------------------------

def test_smart_list_in_order_with_its_texts(appliance, kestnvme):
    counters = {name: i + 1 for i, (name, _) in enumerate(nv.SMART_COUNTERS)}
    counters["Data Units Read"] = 2 ** 64 + 1
    counters["Power On Hours"] = 2 ** 40 + 7
    nv.disk_data(appliance, "nvme0n1", smart=nv.smart_log(
        critical_warning=5, temperature_k=300, spare=87, spare_threshold=10, used=4,
        counters=counters, warning_time=12, critical_time=3))
    r = appliance.run(kestnvme, "--smart-info-get", "nvme0n1")
    assert r.rc == 0
    assert r.stdout.splitlines() == [
        "Critical Warning: 0x5",
        "Temperature: 27 C",
        "Available Spare: 87%",
        "Available Spare Threshold: 10%",
        "Percentage Used: 4%",
        "Data Units Read: 18446744073709551616",
        "Data Units Written: 2",
        "Host Read Commands: 3",
        "Host Write Commands: 4",
        "Controller Busy Time: 5",
        "Power Cycles: 6",
        "Power On Hours: 1099511627783",
        "Unsafe Shutdowns: 8",
        "Media errors: 9",
        "Number of error log entries: 10",
        "Warning Temperature Time: 12",
        "Critical Composite Temperature Time: 3",
    ]
    assert nvme_calls(r) == [["smart-log", "--raw-binary", DEV]]


@pytest.mark.parametrize("kelvin,warning,temp_text,warn_text", [
    (273, 0, "0 C", "0"),
    (250, 1, "4294967273 C", "0x1"),  # below 273 K the unsigned text wraps
    (0xFFFF, 0xFF, "65262 C", "0xff"),
])
def test_smart_text_edges(appliance, kestnvme, kelvin, warning, temp_text, warn_text):
    nv.disk_data(appliance, "nvme0n1", smart=nv.smart_log(critical_warning=warning, temperature_k=kelvin))
    lines = appliance.run(kestnvme, "--smart-info-get", DEV).stdout.splitlines()
    assert lines[0] == f"Critical Warning: {warn_text}"
    assert lines[1] == f"Temperature: {temp_text}"


def test_library_exports_only_its_interface():
    """The shared library exports the NVMe interface and nothing generic."""
    lib = simlib.BUILD / "nvme" / "libkestnvme.so.1"
    out = subprocess.run(["nm", "-D", "--defined-only", str(lib)], capture_output=True, text=True, check=True).stdout
    names = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.split()[1:2] != ["A"]}
    assert names, out
    assert "ListAdd" not in names and "toDouble" not in names
    assert all(n.startswith(("KESTNVMe", "KESTM2")) for n in names), sorted(names)


@pytest.mark.parametrize("kelvin,rc,out", [
    (300, 0, "Temperature: 27 C\n"),
    (273, 0, "Temperature: 0 C\n"),
    (250, 0, "Temperature: -23 C\n"),
    (272, 255, f"Can't get smart infomartion of  {DEV}\n"),  # -1 reads as failure
])
def test_temperature(appliance, kestnvme, kelvin, rc, out):
    nv.disk_data(appliance, "nvme0n1", smart=nv.smart_log(temperature_k=kelvin))
    r = appliance.run(kestnvme, "--temperature-get", DEV)
    assert (r.rc, r.stdout) == (rc, out)


def test_remaining_life_and_critical_warning(appliance, kestnvme, probe):
    nv.disk_data(appliance, "nvme0n1", smart=nv.smart_log(spare=87, critical_warning=0x12))
    r = appliance.run(kestnvme, "--remaining-life-get", "nvme0n1")
    assert (r.rc, r.stdout) == (0, "Remaining Life: 87 %\n")
    assert appliance.run(probe, "critical", "nvme0n1").stdout == "rc=0 warning=18\n"


@pytest.mark.parametrize("option", ["--smart-info-get", "--remaining-life-get", "--temperature-get"])
def test_short_smart_answer_fails(appliance, kestnvme, option):
    nv.disk_data(appliance, "nvme0n1", smart=nv.smart_log()[:511])
    r = appliance.run(kestnvme, option, "nvme0n1")
    assert (r.rc, r.stdout) == (255, "Can't get smart infomartion of  nvme0n1\n")
    assert logged_by(r, "nvme_cmd_raw_binary_get", "fread failed")
    assert any(l.text.endswith("Can't get the smart-log raw binary") for l in r.syslog)


def test_critical_warning_short_answer(appliance, probe):
    nv.disk_data(appliance, "nvme0n1", smart=b"\x05" * 100)
    r = appliance.run(probe, "critical", "nvme0n1")
    assert r.stdout == "rc=-1 warning=-1\n"
    assert logged_by(r, "nvme_critial_warning_get", "Can't get the smart-log raw binary")


# --- features, write cache, flush, erase -------------------------------------------------

@pytest.mark.parametrize("text,out", [
    (nv.write_cache_text(1), f"{DEV} WCE: enable\n"),
    (nv.write_cache_text(0), f"{DEV} WCE: disable\n"),
    ("value: 5\n", f"{DEV} WCE: enable\n"),
    # Debian's nvme-cli: no blank after "value:", and no "0x" for 0.
    ("get-feature:0x06 (Volatile Write Cache), Current value:0x00000001\n", f"{DEV} WCE: enable\n"),
    ("get-feature:0x06 (Volatile Write Cache), Current value:00000000\n", f"{DEV} WCE: disable\n"),
])
def test_write_cache_get(appliance, kestnvme, text, out):
    nv.disk_data(appliance, "nvme0n1", features={"0x6": text})
    r = appliance.run(kestnvme, "--write-cache-get", DEV)
    assert (r.rc, r.stdout) == (0, out)
    assert nvme_calls(r) == [["--get-feature", "-f", "0x6", DEV]]


def test_feature_get_reads_the_whole_hex_value(appliance, probe):
    nv.disk_data(appliance, "nvme0n1", features={"0x6": "x value: 0x1f3\n", "0": "value: ff\n"})
    assert appliance.run(probe, "feature-get", "nvme0n1", "6").stdout == "rc=0 value=499\n"
    assert appliance.run(probe, "feature-get", "nvme0n1", "0").stdout == "rc=0 value=255\n"


@pytest.mark.parametrize("text", [
    "get-feature:0x06 (Volatile Write Cache), Current val 0x00000001\n",
    "",
])
def test_write_cache_get_without_value_marker_fails(appliance, kestnvme, text):
    nv.disk_data(appliance, "nvme0n1", features={"0x6": text})
    r = appliance.run(kestnvme, "--write-cache-get", "nvme0n1")
    assert (r.rc, r.stdout) == (255, "Get nvme write cache failed: nvme0n1\n")
    expect = "nvme get-feature return format error: No value showed" if text else "fread failed"
    assert logged_by(r, "nvme_feature_get", expect)
    assert logged_by(r, "nvme_write_cache_get", "Fail to get WCE of nvme0n1")


@pytest.mark.parametrize("value,passed", [("1", "1"), ("0", "0"), ("abc", "0")])
def test_write_cache_set(appliance, kestnvme, value, passed):
    r = appliance.run(kestnvme, "--write-cache-set", "nvme0n1", value)
    assert (r.rc, r.stdout) == (0, "")
    assert nvme_calls(r) == [["--set-feature", "-f", "0x6", "-v", passed, DEV]]


def test_write_cache_set_bad_value_runs_nothing(appliance, kestnvme):
    r = appliance.run(kestnvme, "--write-cache-set", DEV, "2")
    assert (r.rc, r.stdout) == (255, f"Set nvme write cache failed: {DEV}\n")
    assert nvme_calls(r) == []
    assert logged_by(r, "nvme_write_cache_set", "Bad parameter.")


def test_set_feature_failure(appliance, kestnvme, probe):
    nv.disk_data(appliance, "nvme0n1", rcs={"set-feature": 1})
    r = appliance.run(kestnvme, "--write-cache-set", DEV, "1")
    assert (r.rc, r.stdout) == (255, f"Set nvme write cache failed: {DEV}\n")
    assert logged_by(r, "nvme_feature_set", f"nvme failed to set feature 0x6 to 1 on {DEV}")
    assert logged_by(r, "nvme_write_cache_set", f"Fail to set WCE of {DEV}")


@pytest.mark.parametrize("args,out,calls", [
    (["feature-set", "nvme0n1", "0", "7"], "rc=0", [["--set-feature", "-f", "0", "-v", "7", DEV]]),
    (["feature-set", "nvme0n1", "255", "0"], "rc=0", [["--set-feature", "-f", "0xff", "-v", "0", DEV]]),
    (["feature-set", "nvme0n1", "-1", "0"], "rc=-1", []),
    (["feature-set", "nvme0n1", "6", "-1"], "rc=-1", []),
    (["feature-get", "nvme0n1", "-6"], "rc=-1 value=-12345", []),
])
def test_feature_ids_and_values(appliance, probe, args, out, calls):
    r = appliance.run(probe, *args)
    assert r.stdout.rstrip("\n") == out
    assert nvme_calls(r) == calls


@pytest.mark.parametrize("dev,ns", [("nvme0n1", "1"), ("/dev/nvme1n12", "12"), ("nvme0n1p2", "1p2")])
def test_flush_vector(appliance, kestnvme, dev, ns):
    path = dev if dev.startswith("/dev/") else "/dev/" + dev
    nv.disk_data(appliance, path[5:])
    r = appliance.run(kestnvme, "--flush", dev)
    assert (r.rc, r.stdout) == (0, "")
    assert nvme_calls(r) == [["--flush", path, "-n", ns]]


@pytest.mark.parametrize("dev", ["/dev/sda", "nvme0", "/dev/nvmeXn1"])
def test_flush_without_namespace(appliance, kestnvme, dev):
    r = appliance.run(kestnvme, "--flush", dev)
    assert (r.rc, r.stdout) == (255, f"Failed to send flush: {dev}\n")
    assert logged_by(r, "nvme_send_flush", "Failed to parsing namespace")
    assert nvme_calls(r) == []


def test_flush_failure(appliance, kestnvme):
    nv.disk_data(appliance, "nvme0n1", rcs={"flush": 1})
    r = appliance.run(kestnvme, "--flush", DEV)
    assert (r.rc, r.stdout) == (255, f"Failed to send flush: {DEV}\n")
    assert logged_by(r, "nvme_send_flush", f"nvme failed to flush on {DEV}")


@pytest.mark.parametrize("rc", [0, 3])
def test_secure_erase_passes_designation_unchanged(appliance, probe, rc):
    nv.disk_data(appliance, "nvme0n1", rcs={"format": rc})
    r = appliance.run(probe, "erase", "nvme0n1")
    assert r.stdout == f"rc={rc}\n"
    assert nvme_calls(r) == [["format", "--ses=1", "nvme0n1"]]


# --- locations ---------------------------------------------------------------------

ONBOARD = [
    ("Lynx40", "0000:00:13.1", 1), ("Lynx40", "0000:00:13.2", 2),
    ("Heron8rack", "0000:00:03.2", 1), ("Heron8rack", "0000:00:03.3", 2),
    ("Otter4", "0000:00:13.1", 1), ("Otter4", "0000:00:13.2", 2),
    ("Badger5", "0000:00:13.2", 2), ("Badger5", "0000:00:14.1", 1),
    ("Stoat2", "0000:00:13.2", 2), ("Stoat2", "0000:00:14.1", 1),
    ("Badger5plus-j", "0000:00:14.1", 1),  # a longer name with that beginning
]


@pytest.mark.parametrize("model,addr,card", ONBOARD)
def test_onboard_positions(scn, kestnvme, probe, model, addr, card):
    nv.platform(scn)
    nv.model(scn, model + ("" if model.endswith("-j") else "-j\n"))
    nv.onboard_disk(scn, "nvme0n1", addr)
    loc = scn.run(kestnvme, "--get-location", "nvme0n1")
    assert (loc.rc, loc.stdout) == (0, f"Device: nvme0n1, PCI Slot: 0, Card Slot: {card}\n")
    port = scn.run(kestnvme, "--port-type-get", DEV)
    assert (port.rc, port.stdout) == (0, "SSD Cache.\n")
    card_model = scn.run(kestnvme, "--m2-card-model-get", DEV)
    assert (card_model.rc, card_model.stdout) == (0, "Not M.2 adapter card\n")
    back = scn.run(probe, "byloc", "0", str(card), "64")
    assert back.stdout == "rc=0 dev=/dev/nvme0n1\n"


def test_onboard_disk_outside_the_model_positions(scn, kestnvme):
    nv.platform(scn)
    nv.model(scn, "Badger5-j")
    nv.onboard_disk(scn, "nvme0n1", "0000:00:1d.0")
    loc = scn.run(kestnvme, "--get-location", DEV)
    assert (loc.rc, loc.stdout) == (255, f"Can't get the location of {DEV}\n")
    assert logged_by(loc, "nvme_dev_loc_get", f"Failed to get slot informtion of {DEV}")
    port = scn.run(kestnvme, "--port-type-get", DEV)
    assert (port.rc, port.stdout) == (0, "Unknown.\n")


def two_cards(scn, model="Falcon16-j", m2_all_dev=True):
    """Cardex-A in PCIe slot 1 (disks nvme0n1, nvme1n1 in positions 1, 2) and
    Cardex-B in PCIe slot 2 (nvme2n1 in position 2)."""
    nv.platform(scn, m2_all_dev=m2_all_dev)
    nv.model(scn, model)
    nv.extension_ports(scn, {1: "0000:00:01.0", 2: "0000:00:1c.0"})
    nv.card_disk(scn, "nvme0n1", "0000:00:01.0", 1, card_model=0, bus=1)
    nv.card_disk(scn, "nvme1n1", "0000:00:01.0", 2, bus=1)
    nv.card_disk(scn, "nvme2n1", "0000:00:1c.0", 2, card_model=1, bus=6)


@pytest.mark.parametrize("dev,card_text,pci,card", [
    ("nvme0n1", "Cardex-A", 1, 1),
    ("/dev/nvme1n1", "Cardex-A", 1, 2),
    ("/dev/nvme2n1", "Cardex-B", 2, 2),
])
def test_adapter_cards_and_pcie_slots(scn, kestnvme, probe, dev, card_text, pci, card):
    two_cards(scn)
    r = scn.run(kestnvme, "--m2-card-model-get", dev)
    assert (r.rc, r.stdout) == (0, card_text + "\n")
    loc = scn.run(kestnvme, "--get-location", dev)
    assert (loc.rc, loc.stdout) == (0, f"Device: {dev}, PCI Slot: {pci}, Card Slot: {card}\n")
    assert scn.run(kestnvme, "--port-type-get", dev).stdout == "SSD Cache.\n"
    back = scn.run(probe, "byloc", str(pci), str(card), "64")
    assert back.stdout == f"rc=0 dev=/dev/{dev.rsplit('/', 1)[-1]}\n"


def test_get_by_loc_of_an_empty_place(scn, probe):
    two_cards(scn)
    r = scn.run(probe, "byloc", "2", "1", "64")
    assert r.stdout == "rc=-1 dev=\n"
    assert logged_by(r, "nvme_dev_get_by_loc", "Fail to get device from 2-1")
    # A buffer too small for the path cuts it.
    assert scn.run(probe, "byloc", "1", "2", "8").stdout == "rc=0 dev=/dev/nv\n"


@pytest.mark.parametrize("model,m2_all_dev,dev,port_text,port", [
    ("Orca60-j", True, "nvme0n1", "Internal.", 2),
    ("Orca60xs-j", True, "nvme2n1", "Internal.", 2),
    ("Falcon16-j", False, "nvme0n1", "Unknown.", 1),  # Cardex-A on a model without every M.2 device
    ("Falcon16-j", False, "nvme2n1", "SSD Cache.", 3),
])
def test_card_tables_by_model_and_platform(scn, kestnvme, probe, model, m2_all_dev, dev, port_text, port):
    two_cards(scn, model=model, m2_all_dev=m2_all_dev)
    assert scn.run(kestnvme, "--port-type-get", dev).stdout == port_text + "\n"
    assert scn.run(probe, "slot", dev).stdout.split()[2] == f"port={port}"


@pytest.mark.parametrize("kw,expect", [
    ({"vendor": "0x1000"}, "Not M.2 adapter card"),
    ({"device": "0x8061"}, "Not M.2 adapter card"),
    ({"config_size": 256}, "Not M.2 adapter card"),
])
def test_card_switch_that_does_not_fit(scn, kestnvme, kw, expect):
    nv.platform(scn)
    nv.model(scn, "Falcon16-j")
    nv.card_disk(scn, "nvme0n1", "0000:00:01.0", 1, card_model=0, **kw)
    r = scn.run(kestnvme, "--m2-card-model-get", DEV)
    assert (r.rc, r.stdout) == (0, expect + "\n")


def test_card_strap_of_neither_model(scn, kestnvme):
    nv.platform(scn)
    nv.model(scn, "Falcon16-j")
    nv.card_disk(scn, "nvme0n1", "0000:00:01.0", 1, card_model=5)
    r = scn.run(kestnvme, "--m2-card-model-get", DEV)
    assert (r.rc, r.stdout) == (0, "Not M.2 adapter card\n")


@pytest.mark.parametrize("dev", ["/dev/sda", "sdb1"])
def test_card_model_of_a_non_nvme_device(scn, kestnvme, dev):
    r = scn.run(kestnvme, "--m2-card-model-get", dev)
    assert (r.rc, r.stdout) == (255, "Not support\n")
    assert not any(l.text.startswith("nvme_m2_adapter_card") for l in r.syslog)


def test_unknown_model_finds_plain_slot_through_extension_ports(scn, kestnvme, probe):
    nv.platform(scn)
    nv.model(scn, "Wren9-j")
    nv.extension_ports(scn, {1: "0000:00:01.0", 3: "0000:00:1d.0"})
    nv.slot_disk(scn, "nvme0n1", "0000:00:1d.0")
    loc = scn.run(kestnvme, "--get-location", DEV)
    assert (loc.rc, loc.stdout) == (0, f"Device: {DEV}, PCI Slot: 3, Card Slot: 1\n")
    assert scn.run(probe, "byloc", "3", "1", "64").stdout == "rc=0 dev=/dev/nvme0n1\n"


@pytest.mark.parametrize("ports,message", [
    (None, "fail to get all pci device Ids from /etc.defaults/extensionPorts"),
    ({1: "0000:00:01.0"}, "Can't get pci slot of nvme0n1"),
])
def test_plain_slot_not_in_extension_ports(scn, kestnvme, ports, message):
    nv.platform(scn)
    nv.model(scn, "Wren9-j")
    if ports:
        nv.extension_ports(scn, ports)
    nv.slot_disk(scn, "nvme0n1", "0000:00:1d.0")
    loc = scn.run(kestnvme, "--get-location", "nvme0n1")
    assert (loc.rc, loc.stdout) == (255, "Can't get the location of nvme0n1\n")
    assert logged_by(loc, "nvme_dev_loc_get", message)


def test_model_name_missing(scn, kestnvme):
    nv.platform(scn)
    nv.onboard_disk(scn, "nvme0n1", "0000:00:13.2")
    r = scn.run(kestnvme, "--get-location", DEV)
    assert r.rc == 255
    assert logged_by(r, "nvme_model_name_get", "Unable to open file /proc/sys/kernel/kest_hw_version")
    assert logged_by(r, "nvme_model_spec_get", "Failed to get model name")


# --- safety ------------------------------------------------------------------------

HOSTILE = [
    "/dev/../tmp/nvme0n1",
    "/dev/nvme0n1/../../sda",
    "nvme0n1/../../sda",
    "../nvme0n1",
    "/tmp/nvme0n1",
    "/devnvme0n1",
    "/dev/disk/nvme0n1",
    "/dev/..nvme0n1",
    "/dev/",
    "sda",
]


@pytest.fixture
def hostile(appliance):
    # Data for every name the tool could be pointed at, so that only the
    # library's refusal keeps the tool from answering.
    for name in ("sda", "nvme0n1", "tmp"):
        nv.disk_data(appliance, name, ctrl=nv.id_ctrl(), smart=nv.smart_log(),
                     features={"0x6": nv.write_cache_text(1)})
    appliance.write("/tmp/nvme0n1", "not a device\n")
    return appliance


@pytest.mark.parametrize("dev", HOSTILE)
@pytest.mark.parametrize("option,unit,extra", [
    ("--model-get", "nvme_cmd_raw_binary_get", []),
    ("--smart-info-get", "nvme_cmd_raw_binary_get", []),
    ("--write-cache-get", "nvme_feature_get", []),
    ("--write-cache-set", "nvme_feature_set", ["1"]),
])
def test_hostile_designations_never_reach_the_tool(hostile, kestnvme, dev, option, unit, extra):
    r = hostile.run(kestnvme, option, dev, *extra)
    assert r.rc == 255
    assert nvme_calls(r) == []
    assert logged_by(r, unit, "Incorrect parameter")


@pytest.mark.parametrize("dev", ["/dev/nvme0n1/../../sda", "/dev/nvme0n1/x", "/dev/nvme0n..1"])
def test_hostile_flush_designations(hostile, kestnvme, dev):
    r = hostile.run(kestnvme, "--flush", dev)
    assert (r.rc, r.stdout) == (255, f"Failed to send flush: {dev}\n")
    assert nvme_calls(r) == []
    assert logged_by(r, "nvme_send_flush", "Incorrect parameter")


def test_hostile_raw_command(hostile, probe):
    r = hostile.run(probe, "raw", "/dev/../dev/nvme0n1", "--id-ctrl", "4096")
    assert r.stdout == "rc=-1 first=00\n"
    assert nvme_calls(r) == []
    r = hostile.run(probe, "raw", "nvme0n1", "--id-ctrl", "4096")
    assert r.stdout == "rc=0 first=4d\n"


SETUID_RUN = ("import os, sys; os.setresgid(0, 100, 0); os.setresuid(0, 1000, 0); "
              "os.execv(sys.argv[1], sys.argv[1:])")


def open_path_to_build(scn):
    """The sandbox makes the parents of bound trees private (0700): let a
    caller with other ids reach the built programs."""
    dirs = [str(p) for p in simlib.BUILD.parents if str(p) != "/"]
    os.chmod(scn.dir, 0o755)  # the stand-in reads its answers as the caller
    scn.setup(f'for d in {" ".join(dirs)}; do if [ "$(stat -c %a $d)" = 700 ]; then chmod 755 $d; fi; done')


def test_tool_runs_as_root_for_a_caller_with_other_ids(appliance, kestnvme, probe):
    open_path_to_build(appliance)
    nv.disk_data(appliance, "nvme0n1", ctrl=nv.id_ctrl(), smart=nv.smart_log(),
                 features={"0x6": nv.write_cache_text(1)}, record_euid=True)
    appliance.setup("chmod 755 /sim /sim/out; chmod 666 /sim/out/calls; touch /sim/out/nvme-euid; chmod 666 /sim/out/nvme-euid")
    appliance.post("cat /sim/out/nvme-euid > /tmp/nvme-euid; id -u > /tmp/after")
    if simlib.SANITIZED:
        # A process whose effective and real ids differ is not dumpable: the
        # sanitizer runtime can read neither its options nor its own maps.
        pytest.skip("sanitizer runtime cannot run with differing ids")
    r = appliance.run("/usr/bin/python3", "-c", SETUID_RUN, kestnvme, "--model-get", DEV)
    assert r.rc == 0
    assert r.read("/tmp/nvme-euid") == "0 0\n"
    auth = [l for l in r.syslog if l.facility == 4]  # LOG_AUTH
    assert [l.text.split(" ", 1)[1] for l in auth][:2] == ["WARNING: setresgid(-1, 0, -1)",
                                                          "WARNING: setresuid(-1, 0, -1)"]
    assert all(l.text.startswith("nvme_cmd_raw_binary_get:") for l in auth)
    # Secure erase keeps the caller's own ids.
    r = appliance.run("/usr/bin/python3", "-c", SETUID_RUN, probe, "erase", "nvme0n1")
    assert r.stdout == "rc=0\n"
    assert r.read("/tmp/nvme-euid") == "1000 100\n"


def test_port_type_of_a_non_nvme_device(scn, kestnvme):
    nv.platform(scn)
    nv.model(scn, "Badger5-j")
    r = scn.run(kestnvme, "--port-type-get", "/dev/sda")
    assert (r.rc, r.stdout) == (0, "Unknown.\n")
    assert logged_by(r, "nvme_model_spec_get", "Do not support this device")
    assert logged_by(r, "nvme_slot_info_get", "Failed to get model specification")
    assert logged_by(r, "nvme_dev_port_check", "Failed to get slot informtion of /dev/sda")


@pytest.mark.parametrize("uevent,message", [
    ("MAJOR=259\nMINOR=0\nDEVNAME=nvme0n1\n", "Fail to read PHYSDEVPATH from /sys/block/nvme0n1/uevent"),
    (None, "Can't open file /sys/block/nvme0n1/uevent"),
])
def test_uevent_without_physdevpath(scn, kestnvme, uevent, message):
    nv.platform(scn)
    nv.model(scn, "Badger5-j")
    blockdir = nv.onboard_disk(scn, "nvme0n1", "0000:00:13.2")
    if uevent is None:
        (scn.root / blockdir.lstrip("/") / "uevent").unlink()
    else:
        scn.write(f"{blockdir}/uevent", uevent)
    r = scn.run(kestnvme, "--get-location", "nvme0n1")
    assert (r.rc, r.stdout) == (255, "Can't get the location of nvme0n1\n")
    assert logged_by(r, "nvme_slot_info_get", message)
