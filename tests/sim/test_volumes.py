"""Volume table and volume listings over real mounts in the simulator."""
import pytest

import sim_volumes as sv
from sim_volumes import row


def vols(r):
    """The volume records that volprobe printed, as dicts."""
    sv.clean(r)
    out = []
    for line in r.stdout.splitlines():
        f = line.split(" ")
        if f[0] != "vol":
            continue
        out.append(dict(num=int(f[1]), type=int(f[2]), cnr=int(f[3]), fs=int(f[4]), dev=f[5],
                        mounted=int(f[6]), mnt=f[7], avail=int(f[8]), total=int(f[9]), writable=int(f[10])))
    return out


def rows(r):
    sv.clean(r)
    return [l.split(" ")[1:] for l in r.stdout.splitlines() if l.startswith("row ")]


def last(r, key):
    sv.clean(r)
    line = [l for l in r.stdout.splitlines() if l.startswith(key + " ")][-1]
    return line.split(" ")[1]


def debug_lines(r, fragment):
    return [l for l in r.syslog if fragment in l.text and l.ident == "volprobe"]


def test_no_table_means_no_volumes(scn):
    r = scn.run(sv.volprobe(), "volinfo", 0, 0)
    assert r.rc == 0 and vols(r) == []
    assert last(r, "err") == "0x0000"


def test_malformed_rows_are_logged_and_skipped(scn):
    sv.volume_table(scn, [
        "/dev/md2 /volume1 normal none loc-internal cnr-internal",
        "/dev/md3 /volume2 normal none loc-internal cnr-internal seven",
        "/dev/md4 /volume3 normal none loc-internal",
        "/dev/sdb1 /volumeSATA1/satashare normal none loc-sata cnr-other",
        "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb cnr-other",
    ])
    r = scn.run(sv.volprobe(), "voltab")
    assert last(r, "rc") == "0"
    assert [x[1] for x in rows(r)] == ["/volumeUSB1/usbshare", "/volume1"]
    wrong = debug_lines(r, "Wrong volume table row format [")
    assert len(wrong) == 2 and all(l.severity == 7 for l in wrong)
    assert wrong[0].text.startswith("volume_table_enum:")
    assert debug_lines(r, "Invalid location [loc-sata] in volumetab column")
    bad = debug_lines(r, "Fail to parse volume table column from [/dev/sdb1 /volumeSATA1/satashare")
    assert bad and bad[0].severity == 7


def test_file_order_reversed_by_the_table_restored_by_conversion_then_sorted(scn):
    scn.set(VOLUME_KB=4096)
    sv.mount_volume(scn, "/volume3", 2048)
    sv.mount_volume(scn, "/volume2", 1024)
    # A, B, C in the file.
    sv.volume_table(scn, [row("/dev/md3", "/volume3"), row("/dev/md1", "/volume1"), row("/dev/md2", "/volume2")])
    scn.post(f"{sv.volprobe()} voltab > /tmp/voltab.out; {sv.volprobe()} convert 0 0 > /tmp/convert.out")
    r = scn.run(sv.volprobe(), "volinfo", 0, 0)
    assert [x[1] for x in rows_of(r.read("/tmp/voltab.out"))] == ["/volume2", "/volume1", "/volume3"]
    assert [v["mnt"] for v in vols_of(r.read("/tmp/convert.out"))] == ["/volume3", "/volume1", "/volume2"]
    listed = vols(r)
    assert [v["num"] for v in listed] == [1, 2, 3]
    byname = {v["mnt"]: v for v in listed}
    assert byname["/volume1"]["total"] == 4096 * 1024
    assert byname["/volume2"]["total"] == 1024 * 1024
    assert byname["/volume3"]["total"] == 2048 * 1024
    assert all(v["mounted"] == 1 and v["writable"] == 1 and v["fs"] == 1 for v in listed)
    assert byname["/volume2"]["avail"] == 1024 * 1024
    assert byname["/volume3"]["dev"] == "/dev/md3" and byname["/volume3"]["cnr"] == 2


def rows_of(text):
    return [l.split(" ")[1:] for l in text.splitlines() if l.startswith("row ")]


def vols_of(text):
    class R:
        stdout = text
        stderr = ""
    return vols(R)


def test_first_only_keeps_the_first_converted_row(scn):
    sv.volume_table(scn, [row("/dev/md1", "/volume1"), row("/dev/md2", "/volume2")])
    r = scn.run(sv.volprobe(), "convert", 1, 0)
    # The table yields the last line first.
    assert [v["mnt"] for v in vols(r)] == ["/volume2"]


def test_states_read_only_crashed_unmounted_and_long_mount_point(scn):
    long_mnt = "/volume5/" + "m" * 31
    assert len(long_mnt) == 40
    sv.mount_volume(scn, "/volume3", 1024, ro=True)
    sv.mount_volume(scn, "/volume4", 1024)
    sv.mount_volume(scn, long_mnt, 1024)
    sv.volume_table(scn, [
        row("/dev/md1", "/volume1"),
        row("/dev/md3", "/volume3"),
        row("/dev/md4", "/volume4", status="crashed"),
        row("/dev/md6", "/volume6"),
        row("/dev/md5-with-a-very-long-device-name-x", long_mnt, loc="loc-eunit", cnr="cnr-eunit"),
    ])
    r = scn.run(sv.volprobe(), "volinfo", 0, 0)
    got = {v["num"]: v for v in vols(r)}
    assert sorted(got) == [1, 3, 4, 5, 6]
    assert (got[1]["mounted"], got[1]["writable"]) == (1, 1)
    assert (got[3]["mounted"], got[3]["writable"]) == (1, 0)
    assert (got[4]["mounted"], got[4]["writable"]) == (1, 0)
    assert got[6] == dict(got[6], mounted=0, writable=0, fs=-1, avail=0, total=0)
    assert got[5]["mnt"] == long_mnt[:31]
    assert got[5]["dev"] == "/dev/md5-with-a-very-long-devic"
    assert got[5]["mounted"] == 1 and got[5]["total"] == 1024 * 1024
    assert got[5]["type"] == 1 and got[5]["cnr"] == 4


@pytest.mark.parametrize("mask,want", [
    (0, ["/volume1", "/volume2", "/volume3"]),
    (1, ["/volume1", "/volume2", "/volume3"]),
    (4, ["/volumeUSB1/usbshare"]),
    (0xF, ["/volume1", "/volume2", "/volume3", "/volumeUSB1/usbshare"]),
])
def test_all_volumes_by_location(scn, mask, want):
    sv.standard_volumes(scn)
    r = scn.run(sv.volprobe(), "volall", 0, mask, 0)
    listed = vols(r)
    assert [v["mnt"] for v in listed] == want
    usb = [v for v in listed if v["type"] == 4]
    for v in usb:
        assert v["total"] == 4096 * 1024 and v["num"] == 1 and v["writable"] == 1


def test_unparsable_mount_point_fails_the_listing(scn):
    sv.volume_table(scn, [row("/dev/md1", "/volume1"), row("/dev/md9", "/volume9x")])
    r = scn.run(sv.volprobe(), "volinfo", 0, 0)
    assert vols(r) == []
    assert last(r, "err") == "0x8300"
    assert r.logged("Failed to parse volume path: /volume9x", "volprobe")
    assert r.logged("Fail to get vol info list by vol tab list")


def test_brick_volumes_hidden_unless_asked_for(scn):
    sv.mount_volume(scn, "/volume2", 1024, entries=["kc-1@brick"])
    sv.volume_table(scn, [row("/dev/md1", "/volume1"), row("/dev/md2", "/volume2")])
    sv.storage_node(scn)
    scn.post(f"{sv.volprobe()} volinfo 0 1 > /tmp/with.out; {sv.volprobe()} brick /volume2/share > /tmp/brick.out")
    r = scn.run(sv.volprobe(), "volinfo", 0, 0)
    assert [v["num"] for v in vols(r)] == [1]
    assert [v["num"] for v in vols_of(r.read("/tmp/with.out"))] == [1, 2]
    assert r.read("/tmp/brick.out").strip() == "rc 1"


@pytest.mark.parametrize("role,joined,want", [(1, True, "1"), (2, True, "0"), (1, False, "0")])
def test_brick_only_counts_on_a_storage_node(scn, role, joined, want):
    sv.mount_volume(scn, "/volume2", 1024, entries=["x@brick"])
    sv.storage_node(scn, role=role, joined=joined)
    r = scn.run(sv.volprobe(), "brick", "/volume2")
    assert last(r, "rc") == want


def test_usb_share_is_never_a_brick_volume(scn):
    sv.mount_volume(scn, "/volumeUSB1/usbshare", 1024, entries=["a@brick"])
    sv.storage_node(scn)
    r = scn.run(sv.volprobe(), "brick", "/volumeUSB1/usbshare/x")
    assert last(r, "rc") == "0"
