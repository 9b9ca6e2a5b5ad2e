"""The full pre-update compatibility check (updater -p [-l code]): its
blocking and advisory rules, the customized reason file and the exit status."""
import pytest

import sim_fullcheck as fc
from sim_fullcheck import PATCH, TEXTS, item, logged, reason

UPDATER = f"{PATCH}/updater"


def run(scn, *extra):
    return scn.run(UPDATER, "-p", *extra)


def test_everything_fine_gives_yes_and_an_empty_reason(scn):
    fc.appliance(scn)
    scn.write(fc.REASON, "can_continue=no\nreason=stale\n")
    r = run(scn)
    assert r.rc == 0, r.log_texts()
    assert reason(r) == {"can_continue": "yes", "reason": ""}
    assert logged(r, "CheckPackageSizeFullVolume, err=0")
    assert not logged(r, "Inform user or block update flow")


def test_passive_node_reports_nothing_and_leaves_the_reason_file(scn):
    fc.appliance(scn, build=7000)
    fc.pair(scn, active=False)
    scn.write(fc.REASON, "can_continue=no\nreason=from the active node\n")
    r = run(scn)
    assert r.rc == 0
    assert r.read(fc.REASON) == "can_continue=no\nreason=from the active node\n"


@pytest.mark.parametrize("major,minor,build,os_name,label", [
    (6, 2, 7320, None, "KOS 6.0-7321"),
    (6, 2, 7320, "KestOS", "KestOS 6.0-7321"),
    (5, 2, 5000, None, "KOS 5.2-5565"),
    (5, 2, 5564, None, "KOS 5.2-5565"),
    (5, 2, 5600, None, "KOS 6.0-7321"),
    (4, 30, 4000, None, "KOS 5.0"),
    (4, 2, 3000, None, "KOS 4.3"),
    (2, 0, 1000, None, "KOS 2.1"),
])
def test_minimum_version_blocks_with_its_label(scn, major, minor, build, os_name, label):
    fc.appliance(scn, build=build, major=major, minor=minor, os_name=os_name)
    r = run(scn)
    assert r.rc == 62
    assert reason(r) == {"can_continue": "no", "reason": f"Please update to {label} first."}
    assert logged(r, f"orgKOSVersion={major * 100 + minor}")
    assert logged(r, "Version not enough")


def test_build_7321_is_new_enough(scn):
    fc.appliance(scn, build=7321, major=6, minor=2)
    r = run(scn)
    assert r.rc == 0
    assert not logged(r, "orgKOSVersion")


def test_minimum_version_without_its_text_goes_on(scn):
    fc.appliance(scn, build=7000, major=6, minor=2)
    fc.strings(scn, texts={"not_enough_version": None})
    r = run(scn)
    assert r.rc == 0
    assert logged(r, "Failed to find key [0x")
    assert reason(r) == {"can_continue": "yes", "reason": ""}


@pytest.mark.parametrize("free,conf,blocks", [
    (104857600, "[lun0]\nname=a\n", True),
    (104857600 + 4096, "[lun0]\nname=a\n", False),   # the next size a volume can have
    (104857600, "name=a\nsize=1\n", False),          # no section header
    (104857600, None, False),
])
def test_iscsi_lun_on_a_nearly_full_volume(scn, free, conf, blocks):
    fc.appliance(scn)
    fc.lun_volume(scn, "/volume2", free, conf=conf)
    r = run(scn)
    if blocks:
        assert r.rc == 62
        assert reason(r) == {"can_continue": "no", "reason": "Not enough space on the volume.<br>[/volume2]"}
        assert logged(r, "Out of free space for iSCSI LUN updater. root path: /volume2")
        assert logged(r, "Failed to pass free volume space hard check for iSCSI LUN updater.")
    else:
        assert r.rc == 0
        assert reason(r)["can_continue"] == "yes"


def test_iscsi_lun_configuration_in_its_second_place(scn):
    fc.appliance(scn)
    fc.lun_volume(scn, "/volume2", 104857600, where="@iSCSI/LUN/iscsi_lun.conf")
    r = run(scn)
    assert r.rc == 62
    assert reason(r)["reason"].endswith("[/volume2]")


@pytest.mark.parametrize("build,auto_start,blocks", [
    (15016, "yes", True), (15017, "yes", False), (15016, "no", False)])
def test_directory_server_on_a_cluster_pair(scn, build, auto_start, blocks):
    fc.appliance(scn, build=build)
    fc.pair(scn)
    fc.service(scn, "ldap-server", auto_start)
    r = run(scn)
    if blocks:
        assert r.rc == 62
        assert reason(r) == {"can_continue": "no", "reason": "Disable the directory server first.<br>"}
        assert logged(r, "Failed to check ldap server enable state.")
    else:
        assert r.rc == 0


def test_conflict_packages_on_a_cluster_pair_are_listed_in_table_order(scn):
    fc.appliance(scn)
    fc.pair(scn)
    fc.installed(scn, "Gigafold")
    fc.installed(scn, "Vaultrise")
    r = run(scn)
    assert r.rc == 62
    assert reason(r) == {"can_continue": "no", "reason": "Remove these packages: Vaultrise, Gigafold."}
    assert logged(r, "Failed to check if any conflict pkg exists.")
    assert r.calls_of("kestpkg") == [["version", p] for p in ("Vmcraft", "Vaultrise", "Postique-Server", "Gigafold")]


def test_conflict_packages_matter_only_on_a_pair(scn):
    fc.appliance(scn)
    fc.installed(scn, "Vmcraft")
    r = run(scn)
    assert r.rc == 0
    assert r.calls_of("kestpkg") == []


@pytest.mark.parametrize("skip", [None, "file", "folder"])
def test_system_disaster_recovery(scn, skip):
    fc.appliance(scn)
    scn.write("/tmp/.systemdr.running", "")
    # Only root's own regular file waives the rule (anybody can make a folder).
    if skip == "file":
        scn.write("/tmp/.skip_dr_upgrade_check", "")
    elif skip == "folder":
        scn.mkdir("/tmp/.skip_dr_upgrade_check")
    r = run(scn)
    if skip == "file":
        assert r.rc == 0
    else:
        assert r.rc == 62
        assert reason(r) == {"can_continue": "no", "reason": "Stop the disaster recovery first.<br>"}
        assert logged(r, "Failed to upgrade due to some reason in Nimbus2DR.")


@pytest.mark.parametrize("pkgs,text", [
    (["Keepstep"], TEXTS["never_support_desc"] + item("Keep Step") + "<br>"),
    (["Zephyrn", "Quillhub"], TEXTS["incompatible_desc"] + item("Quillhub") + item("Zephyrn") + "<br>"),
    (["Wardgate", "Strataveil", "Nubecopy"],
     TEXTS["incompatible_desc"] + item("Strataveil") + "<br>"
     + TEXTS["never_support_desc"] + item("Nube Copy") + item("Ward Gate") + "<br>"),
])
def test_package_lists_are_advice(scn, pkgs, text):
    fc.appliance(scn)
    for p in pkgs:
        fc.enabled(scn, p)
    scn.write("/var/packages/Calltern/INFO", "installed but not enabled")
    r = run(scn)
    assert r.rc == 62
    assert reason(r) == {"can_continue": "yes", "reason": text}
    assert logged(r, "Inform user or block update flow")


@pytest.mark.parametrize("package_kb,fits", [(4095, True), (4096, False)])
def test_data_volume_needs_more_than_twice_the_packages(scn, package_kb, fits):
    fc.appliance(scn, package_kb=package_kb)
    scn.set(VOLUME_KB=1024)
    scn.setup("mkdir -p /volume2 && mount -t tmpfs -o size=8192k,mode=755 vol /volume2")
    r = run(scn)
    if fits:
        assert r.rc == 0
        assert logged(r, "CheckPackageSizeFullVolume, err=0")
        assert logged(r, "[CheckPackageSizeFullVolume] Find [2] internal volume, external volume count= [0]")
    else:
        assert r.rc == 62
        assert reason(r) == {"can_continue": "yes", "reason": "Not enough space on the volume.<br>"}
        assert logged(r, "CheckPackageSizeFullVolume, err=-1")


def test_data_volumes_all_usb_pass(scn):
    fc.appliance(scn, package_kb=10 ** 9)
    scn.setup("mkdir -p /volumeUSB1/usbshare && mount -t tmpfs -o size=1024k vol /volumeUSB1/usbshare")
    scn.setup("mount -o remount,ro /volume1")
    r = run(scn)
    assert r.rc == 0, r.log_texts()
    assert logged(r, "CheckPackageSizeFullVolume, err=0")


@pytest.mark.parametrize("version,syncwell,text", [
    ("2.4.1", False, "Update Deskery first.<br>"),
    ("1.0", True, "Update Deskery and replace the sync package.<br>"),
    ("3.0", False, ""),
    ("0.9", False, ""),
])
def test_deskery_suite_advice(scn, version, syncwell, text):
    fc.appliance(scn)
    scn.kv("/var/packages/Tablery/INFO", {"version": version})
    if syncwell:
        scn.kv("/var/packages/Syncwell/INFO", {"version": "1.0"})
    r = run(scn)
    assert r.rc == (62 if text else 0)
    assert reason(r) == {"can_continue": "yes", "reason": text}


def test_all_advice_together_in_order(scn):
    fc.appliance(scn, package_kb=10 ** 9)
    fc.enabled(scn, "Calltern")
    scn.kv("/var/packages/Tablery/INFO", {"version": "2.0"})
    r = run(scn)
    assert r.rc == 62
    assert reason(r)["reason"] == (TEXTS["never_support_desc"] + item("Calltern") + "<br>"
                                   + "Not enough space on the volume.<br>" + "Update Deskery first.<br>")


def test_internal_failures_leave_no_verdict(scn):
    fc.appliance(scn)
    scn.write(f"{PATCH}/VERSION", "unique=kest_x86_64_ds\n")
    scn.write(fc.REASON, "can_continue=no\n")
    r = run(scn)
    assert r.rc == 62
    assert reason(r) is None
    assert logged(r, "Failed to get patch info, errorNum = ")
    assert logged(r, "soft check failed")


def test_unreadable_system_version(scn):
    fc.appliance(scn)
    scn.write("/etc.defaults/VERSION", "")
    r = run(scn)
    assert r.rc == 62
    assert reason(r) is None
    assert logged(r, "Failed to parse version to update")


# ---- -l and the strings file ------------------------------------------------

def test_language_code_picks_the_strings_file(scn):
    fc.appliance(scn, build=7000, major=6, minor=2)
    fc.strings(scn, lang="ger", texts={"not_enough_version": "Bitte zuerst %s installieren."})
    r = run(scn, "-l", "ger")
    assert r.rc == 62
    assert reason(r)["reason"] == "Bitte zuerst KOS 6.0-7321 installieren."


def test_missing_strings_file(scn):
    fc.appliance(scn)
    r = run(scn, "-l", "fre")
    assert r.rc == 62
    assert reason(r) is None
    assert logged(r, f"Failed to get strings! {PATCH}/texts/fre/strings[0x")


@pytest.mark.parametrize("code", ["../evil", "..", "a/b", "a b", "x%n"])
def test_hostile_language_code_fails_like_a_missing_strings_file(scn, code):
    fc.appliance(scn, build=7000, major=6, minor=2)
    # What a path walk would reach: a strings file that would give a verdict.
    fc.strings(scn, lang="x", texts={"not_enough_version": "walked %s"})
    scn.write(f"{PATCH}/evil/strings", "not_enough_version=walked %s\n")
    scn.write(f"{PATCH}/texts/a/b/strings", "not_enough_version=walked %s\n")
    scn.write(f"{PATCH}/strings", "not_enough_version=walked %s\n")
    r = run(scn, "-l", code)
    assert r.rc == 62
    assert reason(r) is None
    assert logged(r, "Failed to get strings! ")


@pytest.mark.parametrize("text,expected", [
    ("%n%n%s%n", "%n%nKOS 6.0-7321%n"),
    ("%s and %s and %s", "KOS 6.0-7321 and %s and %s"),
    ("100%% %d %x %p %s", "100%% %d %x %p KOS 6.0-7321"),
    ("no placeholder %n", "no placeholder %n"),
])
def test_patch_texts_are_never_formats(scn, text, expected):
    fc.appliance(scn, build=7000, major=6, minor=2)
    fc.strings(scn, texts={"not_enough_version": text})
    r = run(scn)
    assert r.rc == 62
    assert reason(r) == {"can_continue": "no", "reason": expected}


def test_package_list_text_is_never_a_format(scn):
    fc.appliance(scn)
    fc.pair(scn)
    fc.installed(scn, "Vmcraft")
    fc.strings(scn, texts={"not_supported_pkg_for_tandem": "%s%s%n%s"})
    r = run(scn)
    assert r.rc == 62
    assert reason(r)["reason"] == "Vmcraft%s%n%s"


def test_reason_file_planted_as_symlink_is_not_written_through(scn):
    fc.appliance(scn, build=7000, major=6, minor=2)
    scn.write("/etc/precious", "keep me")
    scn.symlink(fc.REASON, "/etc/precious")
    r = run(scn)
    assert r.rc == 62
    assert r.read("/etc/precious") == "keep me"
    assert reason(r) == {"can_continue": "no", "reason": "Please update to KOS 6.0-7321 first."}
