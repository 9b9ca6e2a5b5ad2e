"""Scenario builders for the full pre-update compatibility check (-p): an
update patch directory with its VERSION and per-language strings file, the
running system, packages, services, volumes, the cluster pair and the package
tool stand-in; and a reader of the customized reason file."""
import simlib
import sim_volumes as sv

PATCH = "/volume1/upd@te"
REASON = "/tmp/customized_reason"
UNIT = "updater_util"

TEXTS = {
    "not_enough_version": "Please update to %s first.",
    "full_volume_desc": "Not enough space on the volume.",
    "ldap_with_tandem_desc": "Disable the directory server first.",
    "not_supported_pkg_for_tandem": "Remove these packages: %s.",
    "block_new_kos_dr_desc": "Stop the disaster recovery first.",
    "incompatible_desc": "These packages are incompatible:",
    "never_support_desc": "These packages are no longer supported:",
    "update_to_deskery3": "Update Deskery first.",
    "update_to_deskery3_and_replace_cloud": "Update Deskery and replace the sync package.",
}


def item(name):
    return f'<li style="list-style-position: inside;">{name}</li>'


def strings(scn, lang="enu", texts=None, path=PATCH):
    """The strings file texts/<lang>/strings of the patch (TEXTS by default;
    None values leave a key out)."""
    t = dict(TEXTS)
    t.update(texts or {})
    scn.write(f"{path}/texts/{lang}/strings", "".join(f"{k}={v}\n" for k, v in t.items() if v is not None))


def patch(scn, package_kb=1024, path=PATCH):
    """An update patch directory whose updater is the program under test."""
    scn.symlink(f"{path}/updater", simlib.binary("updater/updater"))
    scn.kv(f"{path}/VERSION", {
        "unique": "kest_x86_64_ds", "majorversion": 7, "minorversion": 2, "buildphase": 0,
        "productversion": "7.2", "buildnumber": 30000, "extractsize": 1024,
        "packageextractsize": package_kb, "indexdbextractsize": 0, "kesthdpackimgextractsize": 0,
    })


def system(scn, build=20000, major=7, minor=1, os_name=None):
    facts = {"unique": "kest_x86_64_ds"}
    if os_name:
        facts["os_name"] = os_name
    scn.kv("/etc.defaults/kestinfo.conf", facts)
    scn.kv("/etc.defaults/VERSION", {"majorversion": major, "minorversion": minor, "buildphase": 0,
                                     "productversion": f"{major}.{minor}", "buildnumber": build})


def appliance(scn, build=20000, package_kb=1024, **kw):
    """A healthy single appliance and its patch: nothing to report."""
    system(scn, build=build, **kw)
    patch(scn, package_kb=package_kb)
    strings(scn)
    scn.standin("kestpkg", "/usr/kest/bin/kestpkg")
    scn.set(COLLECT="/tmp /var/log /etc /etc.defaults /run /volume1")


def enabled(scn, pkg):
    scn.write(f"/var/packages/{pkg}/enabled", "")


def installed(scn, pkg):
    scn.write(f"/run/sim/kestpkg/installed/{pkg}", "")


def pair(scn, active=True):
    scn.write("/tmp/.ha.running", "")
    if active:
        scn.write("/tmp/ha_role_active", "")


def service(scn, name, auto_start="yes"):
    scn.write(f"/usr/kest/etc/kestservice.d/{name}.cfg",
              '{"auto_start":"%s","init_job_map":{"upstart":["%s"]}}' % (auto_start, name))


def lun_volume(scn, path, free_bytes, conf="[lun0]\nname=a\n", where="@iSCSITrg/iscsi_lun.conf"):
    """An internal volume in the table holding a LUN configuration, with
    exactly free_bytes left (a tmpfs: 4 KiB pages)."""
    assert free_bytes % 4096 == 0
    sv.volume_table(scn, [sv.row("/dev/md2", "/volume1"), sv.row("/dev/md3", path)])
    kb = free_bytes // 1024 + (4 if conf is not None else 0)
    scn.setup(f"mkdir -p '{path}' && mount -t tmpfs -o size={kb}k,mode=755 vol '{path}'")
    if conf is not None:
        scn.setup(f"mkdir -p \"$(dirname '{path}/{where}')\" && printf '%s' '{conf}' > '{path}/{where}'")
    scn.setup(f"[ $(( $(stat -f -c '%a*%S' '{path}') )) -eq {free_bytes} ]")


def reason(r):
    """The customized reason file as a dict, or None when there is none."""
    if not r.exists(REASON):
        return None
    out = {}
    for line in r.read(REASON).splitlines():
        k, _, v = line.partition("=")
        out[k] = v
    return out


def logged(r, fragment):
    return any(t.startswith(UNIT + ":") and fragment in t for t in r.log_texts())
