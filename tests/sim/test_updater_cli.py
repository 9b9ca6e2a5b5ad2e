"""The updater's command line: help, refused options, start-up records."""
import re

import pytest

HELP_LINES = [
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
]
STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t"


def test_help_prints_banner_and_nine_lines_without_progress(scn, updater):
    r = scn.run(updater, "-h")
    assert r.rc == 0
    lines = r.stdout.splitlines()
    assert len(lines) == 10
    assert re.search(r"\b\d{4}\b", lines[0]), "banner carries the build year"
    assert lines[1:] == HELP_LINES
    assert not r.exists("/tmp/update.progress")
    assert re.fullmatch(STAMP + r"Start of the update\.\.\.\n", r.read("/var/log/kestupdate.log"))
    assert r.logged("Start of the updater...", "updater")


@pytest.mark.parametrize("argv,message", [
    (["-k", "other"], "updater: invalid option for -k [pre/post]"),
    (["-k", "PRE"], "updater: invalid option for -k [pre/post]"),
    (["-z"], "updater: invalid option [?]"),
    (["-v"], "updater: invalid option [?]"),
])
def test_refused_options_leave_a21(scn, updater, argv, message):
    r = scn.run(updater, *argv)
    assert r.rc == 255
    assert r.read("/tmp/update.progress") == "A:-21:      "
    line = [l for l in r.syslog if message in l.text]
    assert line and line[0].ident == "updater" and line[0].severity == 3
    assert re.match(r"updater:\d+ ", line[0].text)


@pytest.mark.parametrize("argv,limit", [
    (["-v", "/volume1/" + "v" * 23], 31),
    (["-r", "/" + "r" * 31], 31),
    (["-d", "/" + "d" * 40], 31),
    (["-a", "/" + "a" * 31], 31),
    (["-b", "/" + "b" * 255], 255),
    (["-f", "/" + "f" * 255], 255),
])
def test_too_long_path_argument_is_refused_not_cut(scn, updater, argv, limit):
    r = scn.run(updater, *argv)
    assert r.rc == 255
    # Only an update run's options leave a record: the side modes write no
    # progress.
    if argv[0] in ("-v", "-r"):
        assert r.read("/tmp/update.progress") == "A:-21:      "
    else:
        assert not r.exists("/tmp/update.progress")
    assert r.logged(f"updater: argument of {argv[0]} is too long (at most {limit} characters)", "updater")
    # Nothing was tried on the cut path.
    assert not r.logged("fail to chdir")
    assert not r.logged("Bad parameters")


@pytest.mark.parametrize("argv", [["-v", "/volume1/" + "v" * 22], ["-a", "/" + "a" * 30]])
def test_path_argument_that_just_fits_is_taken(scn, updater, argv):
    r = scn.run(updater, *argv, "-h")
    assert r.rc == 0
    assert not r.logged("is too long")


def test_every_run_appends_to_the_update_log(scn, updater):
    scn.write("/var/log/kestupdate.log", "2020/01/01 00:00:00\tolder entry\n")
    r = scn.run(updater, "-h")
    log = r.read("/var/log/kestupdate.log").splitlines()
    assert log[0] == "2020/01/01 00:00:00\tolder entry"
    assert re.fullmatch(STAMP + r"Start of the update\.\.\.", log[1])
    assert len(log) == 2


def test_progress_file_planted_as_symlink_is_not_followed(scn, updater):
    scn.write("/etc/precious", "keep me")
    scn.symlink("/tmp/update.progress", "/etc/precious")
    r = scn.run(updater, "-z")
    assert r.rc == 255
    assert r.read("/etc/precious") == "keep me"


def test_b_takes_the_third_word_and_fails_to_enter_it(scn, updater):
    r = scn.run(updater, "-x", "-b", "/nonexistent")
    assert r.rc == 3
    assert r.logged("fail to chdir, errno = 2, No such file or directory", "updater")


def test_f_missing_directory_exits_3(scn, updater):
    r = scn.run(updater, "-f", "/no/such/dir")
    assert r.rc == 3
    assert r.logged("fail to chdir, errno = 2")


@pytest.mark.parametrize("argv", [["-b/volume1"], ["-f/volume1"]])
def test_b_and_f_without_a_third_word_exit_3(scn, updater, argv):
    """The directory of -b and -f is the third word; when the command line
    has none (the directory given in the option's own word), an empty
    directory is entered: exit 3, the documented line, no crash and nothing
    flashed or copied."""
    r = scn.run(updater, *argv)
    assert r.rc == 3, r.stderr
    assert r.logged("fail to chdir, errno = 2, No such file or directory", "updater")
    assert not r.logged("fail to upgrade BIOS")
    assert r.calls == []


def test_disk_check_outside_network_install_is_refused(scn, updater):
    r = scn.run(updater, "-d", "/volume1/upd@te")
    assert r.rc == 255
    assert r.logged("Bad parameters: is network install: 0", "updater")


def test_network_install_runs_disable_ncq(scn, updater):
    scn.set(NETWORK_INSTALL=1)
    scn.write("/usr/kest/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\nexit 0\n", 0o755)
    r = scn.run(updater, "-k", "pre")
    assert r.logged("Disable NCQ done", "updater")


def test_failing_disable_ncq_is_silent(scn, updater):
    scn.set(NETWORK_INSTALL=1)
    scn.write("/usr/kest/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\nexit 1\n", 0o755)
    r = scn.run(updater, "-k", "pre")
    assert not r.logged("Disable NCQ done")
