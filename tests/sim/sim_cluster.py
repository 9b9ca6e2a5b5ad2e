"""Scenario builders for the virtual-machine cluster check and the
cluster-pair pre-hook (driven through build/tests/cluster_probe)."""
import simlib

PROBE = simlib.binary("tests/cluster_probe")

CCC_DIR = "/usr/kest/etc/ccc"
VMCRAFT_BIN = "/var/packages/Vmcraft/target/bin"
PREPARE_SYSTEM = "/usr/kest/bin/kestcccupgradeprepare"
PREPARE_PACKAGE = f"{VMCRAFT_BIN}/kestcccupgradeprepare"
CCC_TOOL = f"{VMCRAFT_BIN}/kestccctool"
CCC_GUEST = f"{VMCRAFT_BIN}/kestcccguest"

HA_TOOL = "/usr/kest/kestha/sbin/kestha"
HANDLER = "/tmp/ha/handle_ais.sh"
HANDLER_TEXT = (
    '#!/bin/sh\n'
    'case "$1" in\n'
    '"PING")\n'
    '  log "[PING]"\n'
    '  ;;\n'
    '"STRUCT  ")\n'
    '  do_struct\n'
    '  ;;\n'
    'esac\n'
)


def answer(scn, key, out=None, exit=None, signal=None):
    """Scenario data for a stand-in: what KEY prints and its exit status (or
    the signal it dies of)."""
    if signal is not None:
        scn.write(f"/run/sim/standin/{key}.signal", f"{signal}\n")
    if out is not None:
        scn.write(f"/run/sim/standin/{key}.out", out)
    if exit is not None:
        scn.write(f"/run/sim/standin/{key}.exit", f"{exit}\n")


def probe(scn, op):
    """Runs one operation; returns (its result, the run's Result)."""
    r = scn.run(PROBE, op)
    assert r.rc == 0, r.stderr
    return int(r.stdout.split()[0]), r


def version(scn, build=None, smallfix=None):
    pairs = {}
    if build is not None:
        pairs["buildnumber"] = build
    if smallfix is not None:
        pairs["smallfixnumber"] = smallfix
    scn.kv("/etc.defaults/VERSION", {"majorversion": "7", **pairs})


def ccc_member(scn, build=23527, smallfix=0, runccc="yes"):
    scn.kv(f"{CCC_DIR}/cccinfo.conf", {"runccc": runccc})
    version(scn, build, smallfix)


def ccc_programs(scn, system=None, package=None, tool=None, guest=None):
    """Installs the cluster programs given an exit status (None: absent)."""
    for dest, name, key, rc in ((PREPARE_SYSTEM, "kestcccupgradeprepare", "kestcccupgradeprepare.system", system),
                                (PREPARE_PACKAGE, "kestcccupgradeprepare", "kestcccupgradeprepare.package", package),
                                (CCC_TOOL, "kestccctool", None, tool),
                                (CCC_GUEST, "kestcccguest", "kestcccguest", guest)):
        if rc is None:
            continue
        scn.standin(name, dest)
        if key:
            answer(scn, key, exit=rc)
    if tool is not None:
        answer(scn, "kestccctool.kos-upgrade-prepare", exit=tool)


def ha_pair(scn, active=True, status="healthy\n", remote_name="peer-node\n",
            drbdip="169.254.1.2\n", handler=HANDLER_TEXT):
    """The active (or passive) node of a running pair with its tools."""
    scn.write("/tmp/.ha.running", "")
    if active:
        scn.write("/tmp/ha_role_active", "")
    scn.standin("kestha", HA_TOOL)
    for opt, out in (("status", status), ("remote-name", remote_name), ("remote-drbdip", drbdip)):
        if out is not None:
            answer(scn, f"kestha.{opt}", out=out)
    scn.standin("rsync", "/usr/bin/rsync")
    scn.standin("crm_node", "/usr/bin/crm_node")
    # The real sed does the edit; a recording wrapper goes in front of it.
    scn.setup("mkdir -p /usr/local/libexec/sim && cp /usr/bin/sed /usr/local/libexec/sim/sed"
              " && cp --remove-destination /sim/standins/sed /usr/bin/sed")
    if handler is not None:
        scn.write(HANDLER, handler, 0o755)
