"""Staging of the new system on the data volume, the checksum file verifier,
the boot image install, and the side modes -a and -d."""
import lzma
import os
import re
import zlib

import pytest

import sim_staging as st

@pytest.fixture
def probe():
    return st.stageprobe()


# ---------------------------------------------------------------------------
# Checksum file verifier: one sandbox runs the whole table.

def _line(crc, size, name, off, total):
    return f"{crc} {size} {name} {off} {total}\n"


def _file_line(root, d, name, data):
    p = root / d.lstrip("/") / name
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_bytes(data)
    line, size, off, total = st.mkpatch.checksum_line(str(p), name)
    return line, size, off, total


VERIFY_CASES = {}


def _case(name, expected):
    def deco(fn):
        VERIFY_CASES[name] = (fn, expected)
        return fn
    return deco


@_case("good_with_trailer", 0)
def _(scn, d):
    lines, ts, to, tt = [], 0, 0, 0
    for n, data in (("a", b"alpha" * 50), ("b", b"b" * 7)):
        l, s, o, t = _file_line(scn.root, d, n, data)
        lines.append(l)
        ts, to, tt = ts + s, to + o, tt + t
    return "".join(lines) + f"#Kestcksum {ts} {to} {tt}\n"


@_case("no_trailer", 0)
def _(scn, d):
    return _file_line(scn.root, d, "a", b"some content here")[0]


@_case("no_final_newline", 0)
def _(scn, d):
    return _file_line(scn.root, d, "a", b"xyz0123")[0].rstrip("\n")


@_case("trailer_only", 0x3800)
def _(scn, d):
    return "#Kestcksum 0 0 0\n"


@_case("trailer_with_blank_after_hash", 0)
def _(scn, d):
    l, s, o, t = _file_line(scn.root, d, "a", b"0123456789")
    return l + f"#  \tKestcksum {s} {o} {t}\n"


@_case("trailer_wrong_total", 0x3800)
def _(scn, d):
    l, s, o, t = _file_line(scn.root, d, "a", b"0123456789")
    return l + f"#Kestcksum {s + 1} {o} {t}\n"


@_case("trailer_wrong_tag", 0x3800)
def _(scn, d):
    l, s, o, t = _file_line(scn.root, d, "a", b"0123456789")
    return l + f"#KestCksum {s} {o} {t}\n"


@_case("trailer_missing_number", 0x3800)
def _(scn, d):
    l, s, o, t = _file_line(scn.root, d, "a", b"0123456789")
    return l + f"#Kestcksum {s} {o}\n"


@_case("lines_after_trailer_ignored", 0)
def _(scn, d):
    l, s, o, t = _file_line(scn.root, d, "a", b"0123456789")
    return l + f"#Kestcksum {s} {o} {t}\nnot a checksum line at all\n"


@_case("bad_offset", 0x3200)
def _(scn, d):
    crc, size, name, off, total = _file_line(scn.root, d, "a", b"0123456789")[0].split()
    return _line(crc, size, name, int(size) - 1, total)


@_case("two_byte_file", 0)
def _(scn, d):
    p = scn.root / d.lstrip("/") / "two"
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_bytes(b"\x10\x20")
    crc, size = st.mkpatch.cksum3(str(p))
    # sample offset 1 moves back to 0; both bytes read, the other two count 0
    return _line(crc, size, "two", size + 1, 0x30)


@_case("two_byte_file_wrong_sum", 0x3800)
def _(scn, d):
    p = scn.root / d.lstrip("/") / "two"
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_bytes(b"\x10\x20")
    crc, size = st.mkpatch.cksum3(str(p))
    return _line(crc, size, "two", size, 0x20)


@_case("empty_file_2767", 0)
def _(scn, d):
    (scn.root / d.lstrip("/")).mkdir(parents=True, exist_ok=True)
    (scn.root / d.lstrip("/") / "empty").write_bytes(b"")
    return _line(0, 0, "empty", 0, 2767)


@_case("empty_file_other_sum", 0x3800)
def _(scn, d):
    (scn.root / d.lstrip("/")).mkdir(parents=True, exist_ok=True)
    (scn.root / d.lstrip("/") / "empty").write_bytes(b"")
    return _line(0, 0, "empty", 0, 0)


@_case("empty_line_first", 0x3800)
def _(scn, d):
    return "\n" + _file_line(scn.root, d, "a", b"abcdef")[0]


@_case("empty_line_between", 0x3800)
def _(scn, d):
    return _file_line(scn.root, d, "a", b"abcdef")[0] + "\n" + _file_line(scn.root, d, "b", b"ghijkl")[0]


@_case("empty_checksum_file", 0x3800)
def _(scn, d):
    return ""


@_case("four_fields", 0x3800)
def _(scn, d):
    l = _file_line(scn.root, d, "a", b"abcdef")[0]
    return " ".join(l.split()[:4]) + "\n"


@_case("blank_separated_leading_space", 0)
def _(scn, d):
    crc, size, name, off, total = _file_line(scn.root, d, "a", b"abcdefgh")[0].split()
    return f" \t{crc}\t\t{size}  {name}\t{off} {total}\n"


@_case("crc_mismatch", 0x3800)
def _(scn, d):
    crc, size, name, off, total = _file_line(scn.root, d, "a", b"abcdefgh")[0].split()
    return _line(int(crc) ^ 1, size, name, off, total)


@_case("content_changed", 0x3800)
def _(scn, d):
    l = _file_line(scn.root, d, "a", b"abcdefgh")[0]
    (scn.root / d.lstrip("/") / "a").write_bytes(b"abcdefgX")
    return l


@_case("listed_file_missing", 0x2700)
def _(scn, d):
    (scn.root / d.lstrip("/")).mkdir(parents=True, exist_ok=True)
    return _line(0, 5, "nothere", 5, 0)


@_case("symlink", 0)
def _(scn, d):
    (scn.root / d.lstrip("/")).mkdir(parents=True, exist_ok=True)
    target = "some/where/else"
    os.symlink(target, scn.root / d.lstrip("/") / "lnk")
    n = len(target)
    return _line(0, n, "lnk", n + 3, 3)


@_case("symlink_wrong_sum", 0x3800)
def _(scn, d):
    (scn.root / d.lstrip("/")).mkdir(parents=True, exist_ok=True)
    os.symlink("some/where/else", scn.root / d.lstrip("/") / "lnk")
    return _line(0, 15, "lnk", 18, 4)


@_case("symlink_to_missing_target_by_crc", 0x3800)
def _(scn, d):
    (scn.root / d.lstrip("/")).mkdir(parents=True, exist_ok=True)
    os.symlink("t", scn.root / d.lstrip("/") / "lnk")
    return _line(99, 1, "lnk", 1, 0)


@_case("name_in_a_subfolder", 0x3800)
def _(scn, d):
    # A whole, correct line; only its name is not a plain file name of the
    # checked directory.
    return _file_line(scn.root, d, "sub/a", b"content of a file one folder down")[0]


@_case("symlink_offsets_overflow_total", 0x3800)
def _(scn, d):
    # Each line alone is sound (a link's sample offset and sum are the
    # stored numbers, here the largest a 15-digit field holds); 9300 of
    # them pass 2^63 - 1 in the offset and sum totals.
    (scn.root / d.lstrip("/")).mkdir(parents=True, exist_ok=True)
    os.symlink("t", scn.root / d.lstrip("/") / "lnk")
    big = 10**15 - 2
    return _line(0, 1, "lnk", 1 + big, big) * 9300


@_case("fifo", 0)
def _(scn, d):
    scn.setup(f"mkdir -p {d} && mkfifo {d}/fifo")
    return _line(0, 0, "fifo", 51, 1824)


@_case("fifo_any_offset_field", 0)
def _(scn, d):
    scn.setup(f"mkdir -p {d} && mkfifo {d}/fifo")
    return _line(0, 0, "fifo", 7, 1824)


@_case("fifo_wrong_sum", 0x3800)
def _(scn, d):
    scn.setup(f"mkdir -p {d} && mkfifo {d}/fifo")
    return _line(0, 0, "fifo", 51, 1825)


@_case("char_device", 0)
def _(scn, d):
    scn.setup(f"mkdir -p {d} && mknod {d}/chr c 1 3")
    return _line(0, 0, "chr", 130, 1814)


@_case("block_device", 0)
def _(scn, d):
    scn.setup(f"mkdir -p {d} && mknod {d}/blk b 7 200")
    return _line(0, 0, "blk", 117, 2552)


@_case("block_device_as_char", 0x3800)
def _(scn, d):
    scn.setup(f"mkdir -p {d} && mknod {d}/blk b 7 200")
    return _line(0, 0, "blk", 130, 1814)


def test_checksum_file_verifier_table(scn, probe):
    st.tools(scn)
    dirs = {}
    for i, (name, (build, expected)) in enumerate(VERIFY_CASES.items()):
        d = f"/volume1/v{i:02d}"
        text = build(scn, d)
        scn.write(f"{d}/checksum.kest", text)
        dirs[name] = (d, expected)
    scn.mkdir("/volume1/nochecksum")
    dirs["no_checksum_file"] = ("/volume1/nochecksum", 0x0900)
    script = "".join(f'printf "%s " {n}; {probe} verify {d}\n' for n, (d, _) in dirs.items())
    scn.write("/sim/run-verify.sh", script)
    r = scn.run("/bin/sh", "/sim/run-verify.sh")
    assert r.rc == 0, r.stderr
    got = dict(l.split() for l in r.stdout.splitlines())
    want = {n: f"0x{e:04X}" for n, (_, e) in dirs.items()}
    assert got == want


def test_verifier_fails_0x8100_when_cksum_fails(scn, probe):
    scn.standin("cksum", "/usr/bin/cksum", script="#!/bin/sh\necho '1 2 x'\nexit 1\n")
    p = st.patch(scn, "/volume1/p", hda1=False)
    r = scn.run(probe, "verify", "/volume1/p")
    assert r.stdout.strip() == "0x8100"
    assert (p / "checksum.kest").exists()


def test_verifier_without_directory(scn, probe):
    r = scn.run(probe, "verify", "")
    assert r.stdout.strip() == "0x3100"


def test_verifier_reads_no_scratch_file_and_follows_no_link(scn, probe):
    st.tools(scn)
    st.patch(scn, "/volume1/p", hda1=False)
    scn.write("/etc/precious", "keep me")
    scn.symlink("/tmp/cksum.tmp", "/etc/precious")
    r = scn.run(probe, "verify", "/volume1/p")
    assert r.stdout.strip() == "0x0000"
    assert r.read("/etc/precious") == "keep me"


@pytest.mark.parametrize("data,offset_field,want", [
    (b"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10 + 0, (10, 0, 1 + 2 + 3 + 4)),
    (b"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10 + 6, (10, 6, 7 + 8 + 9 + 10)),
    # offset + 3 reaches the end: moved back by 4
    (b"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10 + 8, (10, 4, 5 + 6 + 7 + 8)),
    # at most 3 and near the end of a short file: S - 4
    (b"\x01\x02\x03\x04\x05", 5 + 2, (5, 1, 2 + 3 + 4 + 5)),
    (b"\xff\xff", 2 + 1, (2, 0, 0x1FE)),
    (b"\xff\xff\xff\xff", 4, (4, 0, 0x3FC)),
])
def test_sample_offsets(scn, probe, data, offset_field, want):
    scn.write("/volume1/f", data)
    r = scn.run(probe, "sample", "/volume1/f", str(offset_field))
    rc, size, off, total = r.stdout.split()
    assert rc == "0x0000"
    assert (int(size), int(off), int(total)) == want


def test_sample_random_offset_is_within_the_file_and_reverifies(scn, probe):
    scn.write("/volume1/f", bytes(range(256)) * 4)
    scn.write("/sim/s.sh", f'set -e; for i in 1 2 3 4 5 6 7 8; do {probe} sample /volume1/f -1; done\n')
    r = scn.run("/bin/sh", "/sim/s.sh")
    rows = [l.split() for l in r.stdout.splitlines()]
    assert len(rows) == 8
    for rc, size, off, total in rows:
        off, total = int(off), int(total)
        assert rc == "0x0000" and size == "1024" and 0 <= off <= 1020
        data = bytes(range(256)) * 4
        assert total == sum(data[off:off + 4])


def test_sample_bad_offset_and_missing_file(scn, probe):
    scn.write("/volume1/f", b"0123456789")
    scn.write("/sim/s.sh", f"{probe} sample /volume1/f 9; {probe} sample /volume1/none 0\n")
    r = scn.run("/bin/sh", "/sim/s.sh")
    assert [l.split()[0] for l in r.stdout.splitlines()] == ["0x3200", "0x2700"]


# ---------------------------------------------------------------------------
# Archive staging.

def _staged_line_ok(r, volume, name, data):
    line = r.read(f"{volume}/checksum.kest")
    assert line.endswith("\n") and line.count("\n") == 1
    crc, size, fname, off, total = st.parse_checksum_line(line)
    assert (crc, size, fname) == (zlib.crc32(data) & 0xFFFFFFFF, len(data), name)
    so = off - size
    assert 0 <= so < size
    assert total == sum(data[so:so + 4])


def test_decompress_when_free_space_exceeds_sum_plus_10239(scn, probe):
    st.tools(scn)
    p = st.patch(scn, extractsize=700, packageextractsize=200, indexdbextractsize=50,
                 kesthdpackimgextractsize=50, system_kb=32)
    st.exact_free_volume(scn, "/volume2", 11240)
    r = scn.run(probe, "stage", st.PATCH, "/volume2")
    assert r.stdout.splitlines()[-1] == "archive=0"
    tar = st.tar_of(p)
    assert r.file("/volume2/KestUpgrade.tar").read_bytes() == tar
    assert not r.exists("/volume2/KestUpgrade.tar.gz")
    assert st.logged(r, "updater_util", "Decompress hda1.tgz to KestUpgrade.tar")
    assert r.logged("checksum of KestUpgrade.tar is written")
    _staged_line_ok(r, "/volume2", "KestUpgrade.tar", tar)
    assert re.fullmatch(r"C:\d+:\s*", r.read("/tmp/update.progress"))
    xz = r.calls_of("xz")
    assert xz == [["-cd"]]  # the archive comes as its standard input
    assert not any("Require" in t for t in r.log_texts())


def test_decompression_sums_the_archive_while_xz_writes_it(scn, probe):
    # The output comes in over a second and a half, a MiB at a time: cksum
    # is run once, fed as the file grows, and its line covers every byte.
    st.tools(scn)
    p = st.patch(scn, extractsize=700, system_kb=3 * 1024)
    scn.write("/tmp/.xz-standin-pace", "0.5")
    r = scn.run(probe, "stage", st.PATCH, "/volume1", "-x")
    assert r.stdout.splitlines()[-1] == "archive=0"
    tar = st.tar_of(p)
    assert len(tar) > 3 << 20
    assert r.file("/volume1/KestUpgrade.tar").read_bytes() == tar
    _staged_line_ok(r, "/volume1", "KestUpgrade.tar", tar)
    assert r.calls_of("cksum") == [["-o", "3"]]


def test_decompression_makes_the_line_from_the_file_when_cksum_stops_reading(scn, probe):
    # The first cksum ends at once without reading (the updater must not die
    # of the broken pipe, nor keep its output); the line comes from a second
    # run over the complete file.
    st.tools(scn)
    p = st.patch(scn, extractsize=700, system_kb=2 * 1024)
    scn.standin("cksum", "/usr/bin/cksum", script=(
        "#!/bin/sh\n"
        "if [ ! -e /tmp/.cksum-once ]; then : > /tmp/.cksum-once; echo '1 2'; exit 1; fi\n"
        "exec /sim/standins/cksum \"$@\"\n"))
    r = scn.run(probe, "stage", st.PATCH, "/volume1", "-x")
    assert r.rc == 0 and r.stdout.splitlines()[-1] == "archive=0"
    tar = st.tar_of(p)
    _staged_line_ok(r, "/volume1", "KestUpgrade.tar", tar)
    assert r.calls_of("cksum") == [["-o", "3"]]  # the second run, recorded by the stand-in
    assert r.exists("/tmp/.cksum-once")


def test_move_when_free_space_is_one_kib_short(scn, probe):
    st.tools(scn)
    p = st.patch(scn, extractsize=700, packageextractsize=200, indexdbextractsize=50,
                 kesthdpackimgextractsize=50, system_kb=32)
    original = (p / "hda1.tgz").read_bytes()
    st.exact_free_volume(scn, "/volume2", 11239)
    r = scn.run(probe, "stage", st.PATCH, "/volume2")
    assert r.stdout.splitlines()[-1] == "archive=0"
    assert st.logged(r, "updater_util", "Require 11240 KB > free space 11239 KB")
    assert r.logged("Move hda1.tgz to KestUpgrade.tar.gz")
    assert r.file("/volume2/KestUpgrade.tar.gz").read_bytes() == original
    assert not r.exists(f"{st.PATCH}/hda1.tgz")
    assert not r.exists("/volume2/KestUpgrade.tar")
    assert r.calls_of("xz") == []
    _staged_line_ok(r, "/volume2", "KestUpgrade.tar.gz", original)


def test_staged_checksum_line_passes_the_verifier(scn, probe):
    st.tools(scn)
    st.patch(scn, system_kb=16)
    scn.post(f"{probe} verify /volume1 > /tmp/verify.out")
    r = scn.run(probe, "stage", st.PATCH, "/volume1", "-x")
    assert r.stdout.splitlines()[-1] == "archive=0"
    assert r.read("/tmp/verify.out").strip() == "0x0000"


def test_zero_sizes_without_x_move_with_bad_parameters(scn, probe):
    st.tools(scn)
    st.patch(scn, extractsize=0, packageextractsize=0, indexdbextractsize=0, kesthdpackimgextractsize=0)
    r = scn.run(probe, "stage", st.PATCH, "/volume1")
    assert st.logged(r, "updater_util", "Bad parameters 0")
    assert r.exists("/volume1/KestUpgrade.tar.gz")


def test_x_with_zero_extractsize_decompresses_without_division(scn, probe):
    st.tools(scn)
    p = st.patch(scn, extractsize=0, system_kb=16)
    r = scn.run(probe, "stage", st.PATCH, "/volume1", "-x")
    assert r.stdout.splitlines()[-1] == "archive=0"
    assert r.file("/volume1/KestUpgrade.tar").read_bytes() == st.tar_of(p)
    assert r.read("/tmp/update.progress").startswith("C:0:")


def test_progress_records_once_a_second_while_xz_runs(scn, probe):
    st.tools(scn)
    p = st.patch(scn, system_kb=256, extractsize=300)
    scn.write("/tmp/.xz-standin-delay", "2.5")
    scn.setup("(while sleep 0.3; do cat /tmp/update.progress 2>/dev/null; echo; done) > /tmp/progress.seen 2>&1 &")
    r = scn.run(probe, "stage", st.PATCH, "/volume1", "-x")
    assert r.stdout.splitlines()[-1] == "archive=0"
    tar_kb = len(st.tar_of(p)) // 1024
    final = int((tar_kb * 100 // 300) * 0.7)
    seen = {l.strip() for l in r.read("/tmp/progress.seen").splitlines() if l.strip()}
    assert f"C:{final}:" in seen


def test_xz_killed_by_a_signal_fails_the_step_at_once(scn, probe):
    st.tools(scn)
    st.patch(scn, system_kb=64)
    scn.write("/tmp/.xz-standin-signal", "9")
    r = scn.run(probe, "stage", st.PATCH, "/volume1", "-x", timeout=60)
    assert r.rc == 26
    assert r.stdout.splitlines()[-1] == "archive=-1"
    assert st.logged(r, "updater_util", "ended by signal 9")
    assert not r.exists("/volume1/KestUpgrade.tar"), "the partial archive is cleaned up"
    assert not r.exists("/volume1/checksum.kest")


def test_xz_failing_fails_the_step(scn, probe):
    st.tools(scn)
    p = st.patch(scn, system_kb=16)
    (p / "hda1.tgz").write_bytes(b"not xz at all")
    r = scn.run(probe, "stage", st.PATCH, "/volume1", "-x")
    assert r.rc == 26
    assert r.logged(f"UPDTExecute(/usr/bin/xz -cd {st.PATCH}/hda1.tgz > /volume1/KestUpgrade.tar) fail.")


def test_no_hda1_still_moves_the_extras(scn, probe):
    st.tools(scn)
    st.patch(scn, hda1=False, packages=2, indexdb=True, hdpack=True)
    r = scn.run(probe, "stage", st.PATCH, "/volume1")
    assert r.stdout.splitlines()[-1] == "archive=0"
    assert not r.exists("/volume1/KestUpgrade.tar") and not r.exists("/volume1/KestUpgrade.tar.gz")
    assert not r.exists("/volume1/checksum.kest")
    assert sorted(os.listdir(r.file("/volume1/KestUpgradePackages"))) == ["pkg0.kpk", "pkg1.kpk"]
    assert r.exists("/volume1/KestUpgradeIndexdb.txz")
    assert r.exists("/volume1/KestUpgradeKesthdpackImg.txz")
    assert not r.exists(f"{st.PATCH}/packages")


@pytest.mark.parametrize("mode,moved", [(0o644, False), (0o755, True)])
def test_sas_tool_moved_only_when_executable_and_replaces_the_old(scn, probe, mode, moved):
    st.tools(scn)
    st.patch(scn, hda1=False, sas_tool=mode)
    scn.write("/volume1/sas_fw_upgrade_tool", "old tool\n", 0o755)
    r = scn.run(probe, "stage", st.PATCH, "/volume1")
    staged = r.read("/volume1/sas_fw_upgrade_tool")
    if moved:
        assert staged == "#!/bin/sh\nexit 0\n"
        assert not r.exists(f"{st.PATCH}/sas_fw_upgrade_tool")
    else:
        assert staged == "old tool\n"
        assert r.exists(f"{st.PATCH}/sas_fw_upgrade_tool")


def test_shell_metacharacters_are_plain_names(scn, probe):
    st.tools(scn)
    volume = "/volume1/v;$(touch Z)`touch Y`"
    assert len(volume) <= 31
    patch_dir = "/volume1/p $(touch /tmp/pwned)&|;<>*?'\""
    p = st.patch(scn, patch_dir, system_kb=16, packages=1, indexdb=True, sas_tool=0o755)
    scn.mkdir(volume)
    r = scn.run(probe, "stage", patch_dir, volume, "-x")
    assert r.stdout.splitlines()[-1] == "archive=0"
    assert r.file(f"{volume}/KestUpgrade.tar").read_bytes() == st.tar_of(p)
    assert r.exists(f"{volume}/KestUpgradePackages/pkg0.kpk")
    assert r.exists(f"{volume}/KestUpgradeIndexdb.txz")
    assert r.exists(f"{volume}/sas_fw_upgrade_tool")
    assert r.exists(f"{volume}/checksum.kest")
    assert not r.exists("/tmp/pwned")
    for d in ("/", "/volume1", "/tmp"):
        assert not r.exists(f"{d}/Z") and not r.exists(f"{d}/Y")
    assert r.calls_of("xz") == [["-cd"]]


def test_move_with_metacharacters(scn, probe):
    st.tools(scn)
    patch_dir = "/volume1/up d$(reboot)"
    p = st.patch(scn, patch_dir, system_kb=8, extractsize=0)
    original = (p / "hda1.tgz").read_bytes()
    r = scn.run(probe, "stage", patch_dir, "/volume1")
    assert r.stdout.splitlines()[-1] == "archive=0"
    assert r.file("/volume1/KestUpgrade.tar.gz").read_bytes() == original


def test_staged_archive_planted_as_symlink_is_not_followed(scn, probe):
    st.tools(scn)
    p = st.patch(scn, system_kb=8)
    scn.write("/etc/precious", "keep me")
    scn.symlink("/volume1/KestUpgrade.tar", "/etc/precious")
    r = scn.run(probe, "stage", st.PATCH, "/volume1", "-x")
    # The archive is written aside and renamed over the name: the link itself
    # is replaced, its target never written.
    assert r.rc == 0
    assert r.read("/etc/precious") == "keep me"
    assert not r.file("/volume1/KestUpgrade.tar").is_symlink()
    assert r.file("/volume1/KestUpgrade.tar").read_bytes() == st.tar_of(p)


def test_staged_files_clean_removes_every_staged_file_but_checksum(scn, probe):
    for n in ("KestUpgrade.tar", "KestUpgrade.tar.gz", "KestUpgradeIndexdb.txz",
              "KestUpgradeKesthdpackImg.txz", "checksum.kest"):
        scn.write(f"/volume1/{n}", "x")
    scn.write("/volume1/KestUpgradePackages/a/b", "x")
    scn.write("/volume1/sas_fw_upgrade_tool", "x", 0o755)
    r = scn.run(probe, "clean", "/volume1")
    assert sorted(os.listdir(r.file("/volume1"))) == ["checksum.kest"]


# ---------------------------------------------------------------------------
# PostgreSQL dump.

def _pg(scn):
    scn.write("/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh",
              '#!/bin/bash\n. /sim/standins/record.sh; record_call "$@"\n', 0o755)
    scn.write("/usr/bin/pg_dumpall", '#!/bin/bash\n. /sim/standins/record.sh; record_call "$@"\n', 0o755)
    scn.mkdir("/volume1/@database/pgsql")
    scn.symlink("/var/services/pgsql", "/volume1/@database/pgsql")


@pytest.mark.parametrize("build,dumped", [(5873, True), (5874, False)])
def test_database_dump_decided_by_build(scn, probe, build, dumped):
    st.running_system(scn, build=build)
    _pg(scn)
    scn.post("ls -l /tmp/.@DDPGDUMP.sh > /tmp/script.seen 2>&1 || true")
    r = scn.run(probe, "dbdump")
    assert r.rc == 0
    if dumped:
        assert r.calls_of("S20pgsql.sh") == [["start"], ["stop"]]
        assert r.calls_of("pg_dumpall") == [["-U", "postgres", "--disable-triggers", "-f",
                                             "/volume1/@database/pgsql/pgsql-32bit.sql"]]
    else:
        assert r.calls == []
    assert not r.exists("/tmp/.@DDPGDUMP.sh")


def test_dump_script_text_is_exact_and_private(scn, probe):
    st.running_system(scn, build=5000)
    # Show the script as the shell got it: the control script copies it aside.
    scn.write("/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh",
              '#!/bin/sh\nif [ "$1" = start ]; then cp /tmp/.@DDPGDUMP.sh /tmp/copy; stat -c %a /tmp/.@DDPGDUMP.sh > /tmp/mode; fi\n',
              0o755)
    scn.write("/usr/bin/pg_dumpall", "#!/bin/sh\nexit 0\n", 0o755)
    scn.write("/etc/precious", "keep me")
    scn.symlink("/tmp/.@DDPGDUMP.sh", "/etc/precious")
    r = scn.run(probe, "dbdump")
    assert r.rc == 0
    text = r.read("/tmp/copy")
    assert len(text.encode()) == 431 and text.count("\n") == 11
    assert all(l.endswith(" ") for l in text.split("\n")[:-1])
    assert text.split("\n")[4].startswith("\tPGSQL_SCRIPT=") and text.split("\n")[6].startswith("\t")
    assert r.read("/tmp/mode").strip() == "700"
    assert r.read("/etc/precious") == "keep me"


def test_dump_failure_is_reported_and_script_removed(scn, probe):
    st.running_system(scn, build=5873)
    scn.write("/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh", "#!/bin/sh\nexit 3\n", 0o755)
    r = scn.run(probe, "dbdump")
    assert r.rc == 1
    assert r.logged("failed to dump database[0x")
    assert r.logged("Failed to dump pgsql database.")
    assert not r.exists("/tmp/.@DDPGDUMP.sh")


def test_dump_without_build_number(scn, probe):
    r = scn.run(probe, "dbdump")
    assert r.rc == 1
    assert r.logged("Failed to get build number")
    assert r.logged("Failed to dump pgsql database.")


# ---------------------------------------------------------------------------
# Root partition mount and unmount.

def _umount_standin(scn):
    scn.standin("umount", "/usr/bin/umount",
                script='#!/bin/bash\n. /sim/standins/record.sh; record_call "$@"\nexit 0\n')


@pytest.mark.parametrize("net,flag", [(False, "-R"), (True, "-f")])
def test_unmount_flag_by_network_install(scn, probe, net, flag):
    _umount_standin(scn)
    r = scn.run(probe, "unmount", "/tmpRoot", *(["-n"] if net else []))
    assert r.calls_of("umount") == [[flag, "/tmpRoot"]]


def test_unmount_of_a_path_cut_by_its_buffer_is_not_run(scn, probe):
    _umount_standin(scn)
    r = scn.run(probe, "unmount", "/" + "d" * 1100)
    assert r.stdout.strip() == "unmount=-1"
    assert r.calls_of("umount") == []


def test_root_mount_and_already_mounted(scn, probe):
    scn.image("sda1", 2048, files={"etc.defaults/VERSION": 'buildnumber="1"\n'})
    scn.write("/sim/m.sh", f"{probe} rootmount /dev/sda1; {probe} rootmount /dev/sda1; "
                           "cat /tmpRoot/etc.defaults/VERSION; grep -c ' /tmpRoot ' /proc/mounts\n")
    r = scn.run("/bin/sh", "/sim/m.sh")
    out = r.stdout.splitlines()
    assert out[:2] == ["rootmount=0", "rootmount=0"]
    assert out[2] == 'buildnumber="1"' and out[3] == "1"
    assert st.logged(r, "updater_util", "already mounted. dev=/dev/sda1, path=/tmpRoot")


@pytest.mark.parametrize("busy", [False, True])
def test_refused_root_unmount_is_retried_then_detached_lazily_and_logged(scn, probe, busy):
    """A process working under /tmpRoot makes umount refuse it: the refusal
    is logged, umount is run again a few times, then the tree is detached
    lazily after a sync; nothing stays mounted at /tmpRoot. A plain unmount
    that goes through logs nothing."""
    scn.image("sda1", 2048, files={"etc.defaults/VERSION": 'buildnumber="1"\n'})
    hold = "(cd /tmpRoot/etc.defaults && exec sleep 60) & sleep 0.3; " if busy else ""
    scn.write("/sim/m.sh", f"{probe} rootmount /dev/sda1; {hold}{probe} unmount /tmpRoot; "
                           "grep -c ' /tmpRoot ' /proc/mounts; [ -z \"$!\" ] || kill $!\n")
    r = scn.run("/bin/sh", "/sim/m.sh")
    out = r.stdout.splitlines()
    assert out[0] == "rootmount=0"
    assert out[2] == "0", "nothing is left mounted at /tmpRoot"
    umounts = [t for t in r.log_texts() if "unmount /tmpRoot" in t or "detach" in t]
    if not busy:
        assert out[1] == "unmount=0" and umounts == []
        return
    status = int(re.match(r"unmount=(\d+)", out[1]).group(1))
    assert status != 0, "the first umount's status is answered"
    assert st.logged(r, "updater_util", f"fail to unmount /tmpRoot, umount status {status}")
    assert st.logged(r, "updater_util", "/tmpRoot detached lazily after 5 refused unmounts")


def test_root_mount_failure_returns_mount_status(scn, probe):
    r = scn.run(probe, "rootmount", "/dev/nothing")
    assert r.rc == 1
    assert re.search(r"rootmount=(\d+)", r.stdout).group(1) != "0"
    assert r.logged("mount root partition failed. devPath=/dev/nothing, path=/tmpRoot")


# ---------------------------------------------------------------------------
# Boot image table and install.

def test_boot_init_fills_present_and_space(scn, probe):
    st.patch(scn, hda1=False)
    scn.write("/tmp/bootmnt/updater", b"x" * 5000)
    r = scn.run(probe, "bootinit", st.PATCH)
    lines = r.stdout.splitlines()
    assert lines[0] == "init=0"
    rows = {l.split()[0]: l.split()[1:] for l in lines[1:]}
    assert list(rows) == ["zImage", "rd.gz", "vendor", "grub_cksum.kest", "hda1.tgz", "updater", "VERSION",
                          "checksum.kest"]
    assert rows["vendor"] == ["vender", "0", "0"]
    assert rows["zImage"][1] == "1" and int(rows["zImage"][2]) > 0
    assert rows["updater"][1] == "0" and int(rows["updater"][2]) >= 5000
    assert rows["hda1.tgz"][1:] == ["0", "0"]


@pytest.mark.parametrize("missing", ["zImage", "rd.gz", "grub_cksum.kest"])
def test_boot_init_refuses_patch_without_required_image(scn, probe, missing):
    p = st.patch(scn, hda1=False)
    (p / missing).unlink()
    r = scn.run(probe, "bootinit", st.PATCH)
    assert r.rc == 1
    assert st.logged(r, "updater", f"Lake of {missing} for upgrade")


def test_boot_install_copies_images_and_rebuilds_checksum(scn, probe):
    st.tools(scn)
    st.running_system(scn)
    p = st.patch(scn, system_kb=8, updater="/bin/true")
    scn.write("/tmp/bootmnt/updater", "old")
    scn.write("/tmp/bootmnt/hda1.tgz", "old")
    scn.write("/etc/precious", "keep me")
    scn.symlink("/tmp/checksum.kest.tmp", "/etc/precious")
    r = scn.run(probe, "bootinstall", st.PATCH)
    assert r.stdout.splitlines()[-1] == "install=0", r.log_texts()
    for img in ("zImage", "rd.gz", "grub_cksum.kest"):
        assert r.file(f"/tmp/bootmnt/{img}").read_bytes() == (p / img).read_bytes()
    assert not r.exists("/tmp/bootmnt/updater") and not r.exists("/tmp/bootmnt/hda1.tgz")
    assert not r.exists("/tmp/bootmnt/VERSION")
    patch_lines = (p / "checksum.kest").read_text().splitlines()
    want = [l for img in ("zImage", "rd.gz", "grub_cksum.kest") for l in patch_lines if img.lower() in l.lower()]
    assert r.read("/tmp/bootmnt/checksum.kest").splitlines() == want
    assert r.read("/etc/precious") == "keep me"
    assert r.logged("checksum generated by [/bin/grep -i zImage checksum.kest >> /tmp/checksum.kest.tmp]")
    assert r.logged("checksum file updated by [/bin/cp -f /tmp/checksum.kest.tmp /tmp/bootmnt/checksum.kest]")


def test_boot_install_on_emmc_boot_copies_the_system_archive(scn, probe):
    st.tools(scn)
    st.running_system(scn)
    p = st.patch(scn, system_kb=8)
    scn.mkdir("/tmp/bootmnt")
    r = scn.run(probe, "bootinstall", st.PATCH, "emmc")
    assert r.stdout.splitlines()[-1] == "install=0"
    assert r.file("/tmp/bootmnt/hda1.tgz").read_bytes() == (p / "hda1.tgz").read_bytes()
    assert any(" hda1.tgz " in l for l in r.read("/tmp/bootmnt/checksum.kest").splitlines())


def test_small_update_copies_images_and_keeps_the_old_checksum_file(scn, probe):
    st.tools(scn)
    st.running_system(scn)
    p = st.patch(scn, hda1=False)
    scn.write("/tmp/bootmnt/checksum.kest", "old lines\n")
    r = scn.run(probe, "bootinstall", st.PATCH, "small")
    assert r.stdout.splitlines()[-1] == "install=0"
    assert r.file("/tmp/bootmnt/rd.gz").read_bytes() == (p / "rd.gz").read_bytes()
    assert r.read("/tmp/bootmnt/checksum.kest") == "old lines\n"
    assert not any("checksum generated" in t for t in r.log_texts())


def test_boot_install_fails_when_an_image_has_no_checksum_line(scn, probe):
    st.tools(scn)
    st.running_system(scn)
    p = st.patch(scn, hda1=False, listed=["zImage", "grub_cksum.kest", "VERSION"])
    scn.mkdir("/tmp/bootmnt")
    r = scn.run(probe, "bootinstall", st.PATCH)
    assert r.stdout.splitlines()[-1] == "install=-1"
    assert r.logged("Fail to get checksum. [/bin/grep -i rd.gz checksum.kest >> /tmp/checksum.kest.tmp]")
    assert r.file("/tmp/bootmnt/zImage").read_bytes() == (p / "zImage").read_bytes()
    assert not r.exists("/tmp/bootmnt/rd.gz")


# ---------------------------------------------------------------------------
# The side modes of the command line.

def test_a_accepts_a_valid_recovery_patch(scn, updater):
    st.tools(scn)
    st.running_system(scn)
    st.patch(scn, "/tmpRoot/.kest/patch", system_kb=8)
    r = scn.run(updater, "-a", "/tmpRoot")
    assert r.rc == 0
    assert not r.logged("fail to verify recover patch")


@pytest.mark.parametrize("tamper", ["flip_byte", "remove_file", "trailer_total"])
def test_a_refuses_a_tampered_recovery_patch(scn, updater, tamper):
    st.tools(scn)
    st.running_system(scn)
    p = st.patch(scn, "/tmpRoot/.kest/patch", system_kb=8)
    if tamper == "flip_byte":
        data = bytearray((p / "rd.gz").read_bytes())
        data[len(data) // 2] ^= 0x40
        (p / "rd.gz").write_bytes(bytes(data))
    elif tamper == "remove_file":
        (p / "zImage").unlink()
    else:
        text = (p / "checksum.kest").read_text().splitlines()
        tag, a, b, c = text[-1].split()
        text[-1] = f"{tag} {a} {b} {int(c) + 1}"
        (p / "checksum.kest").write_text("\n".join(text) + "\n")
    r = scn.run(updater, "-a", "/tmpRoot")
    assert r.rc == 255
    assert st.logged(r, "updater", "fail to verify recover patch at /tmpRoot/.kest/patch")
    assert r.logged("KESTBootVerifyPatch(")


def _disk(scn, build=None):
    files = {}
    if build is not None:
        files["etc.defaults/VERSION"] = (f'majorversion="6"\nminorversion="2"\nbuildphase="0"\n'
                                         f'productversion="6.2"\nbuildnumber="{build}"\n')
        files["etc.defaults/kestinfo.conf"] = 'unique="kest_x86_64_ds"\n'
    scn.image("sda1", 2048, files=files)


@pytest.mark.parametrize("disk_build,expected", [(5874, 0), (5900, 10), (None, 0)])
def test_d_compares_the_disk_with_the_patch(scn, updater, disk_build, expected):
    scn.set(NETWORK_INSTALL=1)
    st.running_system(scn, support_raid="no")
    st.patch(scn, build=5874, system_kb=8)
    _disk(scn, disk_build)
    scn.post("grep -c ' /tmpRoot ' /proc/mounts > /tmp/mounted; true")
    r = scn.run(updater, "-d", st.PATCH)
    assert r.rc == expected, r.log_texts()
    assert r.read("/tmp/mounted").strip() == "0", "the disk check always unmounts"


def test_d_without_root_partition_exits_5(scn, updater):
    scn.set(NETWORK_INSTALL=1)
    st.running_system(scn, support_raid="no")
    st.patch(scn, build=5874, system_kb=8)
    r = scn.run(updater, "-d", st.PATCH)
    assert r.rc == 5
    assert st.logged(r, "updater", "fail to mount root partition at /tmpRoot")


def test_d_outside_network_install_exits_255(scn, updater):
    st.patch(scn, build=5874, system_kb=8)
    r = scn.run(updater, "-d", st.PATCH)
    assert r.rc == 255
    assert r.logged("Bad parameters: is network install: 0")


# ---------------------------------------------------------------------------
# What a killed run left behind: the next archive step finishes the job.

# mkpatch-style checksum line of the staged archive whose CRC is off by one.
def _wrong_line(root, name):
    line, *_ = st.mkpatch.checksum_line(str(root / "volume1" / name), name)
    f = line.split()
    f[0] = str((int(f[0]) + 1) % (1 << 32))
    return " ".join(f) + "\n"


@pytest.mark.parametrize("staged", ["KestUpgrade.tar.gz", "KestUpgrade.tar"])
@pytest.mark.parametrize("existing", ["none", "other_archive", "wrong_crc", "empty"])
def test_leftover_archive_without_its_line_is_removed_when_hda1_is_gone(scn, probe, staged, existing):
    """A staged archive without a valid checksum line, and a patch without
    hda1.tgz: nothing ties the archive to this patch (a killed run of it
    would have left its source record), so it is removed and given no line;
    a damaged or old system archive never passes its check at the next
    start. (The real kill between the move and the line is in the sequence
    tests.)"""
    st.tools(scn)
    p = st.patch(scn, system_kb=16)
    data = (p / "hda1.tgz").read_bytes() if staged.endswith(".gz") else st.tar_of(p)
    (p / "hda1.tgz").unlink()
    scn.write(f"/volume1/{staged}", data)
    sums = None
    if existing == "other_archive":
        other = "KestUpgrade.tar" if staged.endswith(".gz") else "KestUpgrade.tar.gz"
        scn.write(f"/volume1/{other}.src", b"an earlier archive")
        line, *_ = st.mkpatch.checksum_line(str(scn.root / f"volume1/{other}.src"), other)
        (scn.root / f"volume1/{other}.src").unlink()
        sums = line
    elif existing == "wrong_crc":
        sums = _wrong_line(scn.root, staged)
    elif existing == "empty":
        sums = ""
    if sums is not None:
        scn.write("/volume1/checksum.kest", sums)
    r = scn.run(probe, "stage", st.PATCH, "/volume1")
    assert r.stdout.splitlines()[-1] == "archive=0"
    assert not r.exists(f"/volume1/{staged}")
    assert r.logged(f"/volume1/{staged} is not staged from this patch and has no valid checksum line: removed")
    assert not r.logged(f"checksum of {staged} is written")
    if sums is None:
        assert not r.exists("/volume1/checksum.kest")
    else:
        assert r.read("/volume1/checksum.kest") == sums


def test_staged_archive_with_a_valid_line_is_left_as_it_is(scn, probe):
    st.tools(scn)
    p = st.patch(scn, system_kb=16)
    data = (p / "hda1.tgz").read_bytes()
    (p / "hda1.tgz").unlink()
    scn.write("/volume1/KestUpgrade.tar.gz", data)
    line, *_ = st.mkpatch.checksum_line(str(scn.root / "volume1/KestUpgrade.tar.gz"), "KestUpgrade.tar.gz")
    scn.write("/volume1/checksum.kest", line)
    r = scn.run(probe, "stage", st.PATCH, "/volume1")
    assert r.stdout.splitlines()[-1] == "archive=0"
    assert r.read("/volume1/checksum.kest") == line
    assert not r.logged("has no valid checksum line")


def test_partial_archive_of_a_killed_decompression_is_replaced(scn, probe):
    """A cut KestUpgrade.tar and the old line: hda1.tgz is still in the patch,
    so the archive is staged again, whole, with a new line."""
    st.tools(scn)
    p = st.patch(scn, system_kb=64)
    tar = st.tar_of(p)
    scn.write("/volume1/KestUpgrade.tar", tar[:len(tar) // 3])
    scn.write("/volume1/checksum.kest", "1 2 KestUpgrade.tar 3 4\n")
    r = scn.run(probe, "stage", st.PATCH, "/volume1", "-x")
    assert r.stdout.splitlines()[-1] == "archive=0"
    assert r.file("/volume1/KestUpgrade.tar").read_bytes() == tar
    _staged_line_ok(r, "/volume1", "KestUpgrade.tar", tar)


# atime that marks a temporary file of a writer (libcore's AtomicFile).
TEMP_MARK = 0x4B455354


def test_temporary_files_of_a_killed_run_are_removed(scn, probe):
    """Temporary files that a killed archive step left (the archive and the
    checksum file being written) go; a look-alike that no writer made stays."""
    st.tools(scn)
    st.patch(scn, system_kb=16)
    strays = ["KestUpgrade.tar.Ab3xYz", "checksum.kest.Q9rT2w"]
    for n in strays:
        scn.write(f"/volume1/{n}", b"half written")
        scn.setup(f"touch -a -d @{TEMP_MARK} /volume1/{n}")
    scn.write("/volume1/checksum.kest.Keep12", "a user's file")
    r = scn.run(probe, "stage", st.PATCH, "/volume1", "-x")
    assert r.stdout.splitlines()[-1] == "archive=0"
    left = sorted(os.listdir(r.file("/volume1")))
    assert left == ["KestUpgrade.tar", "checksum.kest", "checksum.kest.Keep12", "upd@te"]


def test_temporary_files_go_also_when_nothing_is_staged(scn, probe):
    st.tools(scn)
    st.patch(scn, hda1=False)
    scn.write("/volume1/KestUpgrade.tar.Zz9Zz9", b"half written")
    scn.setup(f"touch -a -d @{TEMP_MARK} /volume1/KestUpgrade.tar.Zz9Zz9")
    r = scn.run(probe, "stage", st.PATCH, "/volume1")
    assert r.stdout.splitlines()[-1] == "archive=0"
    assert not r.exists("/volume1/KestUpgrade.tar.Zz9Zz9")
    assert not r.exists("/volume1/checksum.kest")


def test_moved_archive_goes_back_when_its_line_cannot_be_written(scn, probe):
    """The moved archive is the patch's only copy: after a failed checksum
    line it returns to the patch instead of being cleaned away, so that a
    restart stages it again."""
    st.tools(scn)
    p = st.patch(scn, system_kb=16, extractsize=0)
    original = (p / "hda1.tgz").read_bytes()
    scn.standin("cksum", "/usr/bin/cksum", script="#!/bin/sh\nexit 1\n")
    r = scn.run(probe, "stage", st.PATCH, "/volume1")
    assert r.rc == 26
    assert r.stdout.splitlines()[-1] == "archive=-1"
    assert r.logged("Failed to write checksum of /volume1/KestUpgrade.tar.gz under /volume1")
    assert r.logged(f"moved /volume1/KestUpgrade.tar.gz back to {st.PATCH}/hda1.tgz")
    assert r.file(f"{st.PATCH}/hda1.tgz").read_bytes() == original
    assert not r.exists("/volume1/KestUpgrade.tar.gz")
