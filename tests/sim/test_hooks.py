"""The pre- and post-update hooks run by the updater (-k pre, -k post): the
hook tables, the virtual-machine cluster actions, and the key vault re-keyed
on a real ext2 boot partition."""
import pytest

import sim_cluster as cl
from sim_hooks import (PACKAGE_LIBS, VAULT_PLAIN, Machine, boot_partition, hook_logged, image_file, image_mode,
                       image_names, package_libraries, running_build, seal, unseal)

HOOK = "updater_hook"
PRE = "updater_hook_pre_lib"
POST = "updater_hook_post_lib"


def vault_scenario(scn, build=23722, machine=None, vault="legacy", netif_num=None):
    """An appliance outside any cluster, with a sealed vault and the package
    library copies. Returns (machine, boot image)."""
    m = machine or Machine()
    m.install(scn, netif_num=netif_num)
    running_build(scn, build)
    package_libraries(scn)
    box = None
    if vault == "legacy":
        box = seal(VAULT_PLAIN, m.nonce(), m.legacy_key())
    elif vault == "current":
        box = seal(VAULT_PLAIN, m.nonce(), m.current_key())
    elif isinstance(vault, bytes):
        box = vault
    return m, boot_partition(scn, box)


def libraries_left(r):
    return [lib for lib in PACKAGE_LIBS if r.exists(lib)]


def test_legacy_vault_is_rekeyed_and_package_libraries_removed(scn, updater):
    # The vault was sealed while the processor ran at another frequency: the
    # legacy key leaves those lines out.
    sealed_on = Machine(mhz="3400.125", bogo="4001.17")
    m, img = vault_scenario(scn, machine=Machine(), vault=seal(VAULT_PLAIN, sealed_on.nonce(), sealed_on.legacy_key()))
    r = scn.run(updater, "-k", "pre")
    assert r.rc == 0, r.log_texts()
    assert hook_logged(r, HOOK, "execute hook action for version: 23722")
    assert not r.logged("fail (")
    box = image_file(img, "Sone.9")
    assert len(box) == 512
    assert unseal(box, m.nonce(), m.current_key()) == VAULT_PLAIN
    assert unseal(box, m.nonce(), m.legacy_key()) is None
    assert image_mode(img, "Sone.9") & 0o7777 == 0o400
    assert image_names(img) == ["Sone.9"], "no temporary seal is left on the boot partition"
    assert libraries_left(r) == []
    assert r.exists("/var/packages/Contora/target/lib/libother.so")

    # The next run finds the vault current and changes nothing.
    r2 = scn.run(updater, "-k", "pre")
    assert r2.rc == 0
    assert hook_logged(r2, PRE, "new vault, skip update")
    assert image_file(img, "Sone.9") == box
    assert libraries_left(r2) == PACKAGE_LIBS


def test_current_vault_is_left_alone(scn, updater):
    m, img = vault_scenario(scn, vault="current")
    before = image_file(img, "Sone.9")
    r = scn.run(updater, "-k", "pre")
    assert r.rc == 0
    assert hook_logged(r, PRE, "new vault, skip update")
    assert image_file(img, "Sone.9") == before
    assert libraries_left(r) == PACKAGE_LIBS


@pytest.mark.parametrize("vault,netif,messages", [
    (None, None, ["unable to load the Vault (open), No such file or directory"]),
    (b"\x01" * 511, None, ["invalid Vault: st_size"]),
    ("legacy", 0, ["fail to get legacy key"]),
], ids=["no-vault", "511-bytes", "no-netif"])
def test_vault_that_cannot_be_loaded_stays_as_it_was(scn, updater, vault, netif, messages):
    m, img = vault_scenario(scn, vault=vault, netif_num=netif)
    before = image_file(img, "Sone.9")
    r = scn.run(updater, "-k", "pre")
    assert r.rc == 0, "the vault hook is soft"
    for msg in messages:
        assert r.logged(msg), msg
    assert hook_logged(r, PRE, "UpdateKestPKIVaultKey fail (load)")
    assert hook_logged(r, HOOK, "failed to execute action: 23722")
    assert image_file(img, "Sone.9") == before
    assert libraries_left(r) == PACKAGE_LIBS


def test_mac_addresses_in_upper_case_give_the_same_key(scn, updater):
    m = Machine(macs=("001132AABBCC",))
    m_lower = Machine(macs=("001132aabbcc",))
    _, img = vault_scenario(scn, machine=m, vault=seal(VAULT_PLAIN, m_lower.nonce(), m_lower.legacy_key()))
    r = scn.run(updater, "-k", "pre")
    assert r.rc == 0
    assert unseal(image_file(img, "Sone.9"), m.nonce(), m.current_key()) == VAULT_PLAIN


def test_boot_partition_mount_is_tried_five_times(scn, updater):
    Machine().install(scn)
    running_build(scn, 23000)
    package_libraries(scn)
    scn.write("/proc/sys/kernel/kest_install_flag", "0\n")
    r = scn.run(updater, "-k", "pre")   # no /dev/kestboot2 at all
    assert r.rc == 0
    # One line per attempt (the vfat attempt's other reason follows in a line of its own).
    assert len([t for t in r.log_texts() if "failed to mount boot device /dev/kestboot2 /tmp/bootmnt (errno:" in t]) == 5
    assert hook_logged(r, PRE, "UpdateKestPKIVaultKey fail (open)")
    assert not r.logged("fail (close)")
    assert hook_logged(r, HOOK, "failed to execute action: 23722")
    assert libraries_left(r) == PACKAGE_LIBS


def test_newer_build_skips_the_vault_hook(scn, updater):
    m, img = vault_scenario(scn, build=23723)
    before = image_file(img, "Sone.9")
    r = scn.run(updater, "-k", "pre")
    assert r.rc == 0
    assert not r.logged("execute hook action")
    assert not r.logged("UpdateKestPKIVaultKey")
    assert image_file(img, "Sone.9") == before
    assert libraries_left(r) == PACKAGE_LIBS


def test_unreadable_build_number_runs_every_pre_hook(scn, updater):
    m, img = vault_scenario(scn)
    scn.write("/etc.defaults/VERSION", "majorversion=7\n")
    r = scn.run(updater, "-k", "pre")
    assert r.rc == 0
    assert hook_logged(r, HOOK, "Failed to get buildnum from /etc.defaults/VERSION")
    assert hook_logged(r, HOOK, "execute hook action for version: 23722")
    assert unseal(image_file(img, "Sone.9"), m.nonce(), m.current_key()) == VAULT_PLAIN
    assert r.exists("/tmp/.ha.not.running"), "the cluster-pair hook ran too"


@pytest.mark.parametrize("prepare_rc,status", [(2, 56), (3, 58), (5, 57)])
def test_vm_cluster_failure_stops_the_pre_hooks(scn, updater, prepare_rc, status):
    m, img = vault_scenario(scn)
    cl.ccc_member(scn, build=23000)
    cl.ccc_programs(scn, system=prepare_rc)
    cl.ha_pair(scn)
    before = image_file(img, "Sone.9")
    r = scn.run(updater, "-k", "pre")
    assert r.rc == status
    assert hook_logged(r, HOOK, f"upgrade flow is interruptted by hard type pre-hook, err={status}")
    assert len(r.calls_of("kestcccupgradeprepare")) == 1
    assert r.calls_of("kestha") == [], "the cluster-pair hook did not run"
    assert image_file(img, "Sone.9") == before


def test_vm_cluster_prepared_then_cluster_pair_failure_stops(scn, updater):
    m, img = vault_scenario(scn, build=23000)
    cl.ccc_member(scn, build=23000)
    cl.ccc_programs(scn, system=0, tool=0)
    cl.ha_pair(scn, remote_name="")
    r = scn.run(updater, "-k", "pre")
    assert r.rc == 255
    assert len(r.calls_of("kestcccupgradeprepare")) == 1
    assert ["--status"] in r.calls_of("kestha")
    assert hook_logged(r, HOOK, "upgrade flow is interruptted by hard type pre-hook, err=255")
    assert not r.logged("UpdateKestPKIVaultKey")


def test_outside_any_cluster_both_actions_do_nothing(scn, updater):
    running_build(scn, 30000)
    r = scn.run(updater, "-k", "post")
    assert r.rc == 0
    assert r.calls == []
    assert not r.logged("post-hook")
    r = scn.run(updater, "-k", "pre")
    assert r.rc == 0
    assert r.calls == []


def test_post_hook_failure_is_logged_and_ignored(scn, updater):
    cl.ccc_member(scn, build=30000)   # no cluster tool installed: the rollback fails
    r = scn.run(updater, "-k", "post")
    assert r.rc == 0
    assert hook_logged(r, POST, "Failed to rollback upgrade prepare, ret: -1")
    assert hook_logged(r, HOOK, "post-hook of version 0 failed, err=255")


def test_post_hook_rolls_the_cluster_back(scn, updater):
    cl.ccc_member(scn, build=30000)
    cl.ccc_programs(scn, tool=0)
    r = scn.run(updater, "-k", "post")
    assert r.rc == 0
    assert r.calls_of("kestccctool") == [["--kos-upgrade-prepare-rollback"]]
    assert not r.logged("post-hook of version")


def test_network_install_runs_no_hook(scn, updater):
    m, img = vault_scenario(scn)
    scn.set(NETWORK_INSTALL=1)
    before = image_file(img, "Sone.9")
    r = scn.run(updater, "-k", "pre")
    assert not r.logged("execute hook action")
    assert image_file(img, "Sone.9") == before
