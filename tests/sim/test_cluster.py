"""Virtual-machine cluster check and the cluster-pair pre-hook, run inside the
simulator against recording stand-ins of the cluster programs."""
import re

import pytest

from sim_cluster import (PROBE, CCC_DIR, CCC_GUEST, CCC_TOOL, HA_TOOL, HANDLER, HANDLER_TEXT, PREPARE_PACKAGE,
                         PREPARE_SYSTEM, answer, ccc_member, ccc_programs, ha_pair, probe, version)

OVERRIDE = "/tmp/ccc.compatibility.record.overwrite.qc"
FORCE = "/tmp/.ccc.force.incompatible.upgrade"
MARKER = f"{CCC_DIR}/incompatible.upgrading"


def ccc_lines(r):
    return [l.text for l in r.syslog if l.text.startswith("ccc:")]


# ---- membership and versions -------------------------------------------------

@pytest.mark.parametrize("content,member", [
    ('runccc="yes"\n', 1),
    ("runccc=YES\n", 1),
    ('runccc="no"\n', 0),
    ('other="yes"\n', 0),
    (None, 0),
])
def test_membership_from_cccinfo(scn, content, member):
    if content is not None:
        scn.write(f"{CCC_DIR}/cccinfo.conf", content)
    got, r = probe(scn, "ccc-running")
    assert got == member
    assert not r.calls


@pytest.mark.parametrize("op,expected", [("ccc-running", 1), ("ccc-incompatible-upgrading", 1)])
def test_tests_run_with_raised_ids_and_put_them_back(scn, op, expected):
    # Readable by root only: the answer proves the ids were raised.
    scn.kv(f"{CCC_DIR}/cccinfo.conf", {"runccc": "yes"}).chmod(0o600)
    scn.write(MARKER, "")
    scn.setup(f"chmod 700 {CCC_DIR}")
    r = scn.run(PROBE, "--euid", "4242", op)
    assert r.rc == 0, r.stderr
    assert int(r.stdout) == expected
    auth = [l for l in r.syslog if l.facility == 4]  # LOG_AUTH
    raised = [l.text for l in auth if "WARNING: set" in l.text]
    assert any(re.match(r"ccc:\d+ WARNING: setresgid\(-1, 0, -1\)", t) for t in raised), raised
    assert any(re.match(r"ccc:\d+ WARNING: setresuid\(-1, 0, -1\)", t) for t in raised), raised
    assert all(l.severity == 6 for l in auth if "WARNING" in l.text)
    assert not any("ERROR" in l.text for l in auth)


@pytest.mark.parametrize("marker,expected", [("file", 1), ("dir", 0), (None, 0)])
def test_incompatible_upgrading_marker_must_be_a_regular_file(scn, marker, expected):
    if marker == "file":
        scn.write(MARKER, "")
    elif marker == "dir":
        scn.mkdir(MARKER)
    assert probe(scn, "ccc-incompatible-upgrading")[0] == expected


@pytest.mark.parametrize("build,smallfix,override,expected", [
    ("23526", "0", None, 2),
    ("23527", "0", None, 0),
    ("23527", None, None, 0),
    ("23528", "0", None, 0),
    ("23527", "0", {"vernum_compatible": "23527", "critnum_compatible": "2"}, 2),
    ("23527", "2", {"vernum_compatible": "23527", "critnum_compatible": "2"}, 0),
    ("23527", "0", {"vernum_compatible": "30000"}, 0),  # one key only: defaults
    ("30000", "0", {"vernum_compatible": "30001", "critnum_compatible": "0"}, 2),
])
def test_version_compatibility(scn, build, smallfix, override, expected):
    version(scn, build, smallfix)
    if override is not None:
        scn.kv(OVERRIDE, override)
    got, r = probe(scn, "ccc-version-check")
    assert got == expected
    full = override is not None and len(override) == 2
    assert r.logged("use compatibility.record.overwrite.qc") == full
    if full:
        assert r.logged(f"use compatibility.record.overwrite.qc {override['vernum_compatible']}:"
                        f"{override['critnum_compatible']}")


def test_versions_read_as_decimal_with_defaults(scn):
    version(scn, "023530", None)
    got, r = probe(scn, "ccc-versions")
    assert r.stdout.split() == ["0", "23530", "0", "0", "23527", "0"]


def test_unreadable_running_version_is_reported_with_the_error_state(scn):
    r = scn.run(PROBE, "ccc-versions")
    fields = r.stdout.split()
    assert fields[0] == "-1"
    line = [t for t in ccc_lines(r) if "Get buildnumber fail[0x" in t]
    assert line and line[0].endswith("]")
    assert probe(scn, "ccc-version-check")[0] == 1


# ---- host upgrade prepare ----------------------------------------------------

def test_already_incompatible_runs_nothing(scn):
    ccc_member(scn, build=23000)
    ccc_programs(scn, system=0, tool=0, guest=0)
    scn.write(MARKER, "")
    got, r = probe(scn, "ccc-prepare")
    assert got == 1
    assert r.calls == []
    assert r.logged("Cluster is already under incompatible upgrading...")


def test_compatible_shuts_guests_down_and_clears_the_boot_flag(scn):
    ccc_member(scn, build=23527, smallfix=0)
    ccc_programs(scn, system=0, tool=0, guest=9)
    got, r = probe(scn, "ccc-prepare")
    assert got == 0
    assert r.calls == [["kestcccguest", "-S"], ["kestccctool", "--bootup-init-flag-remove"]]
    texts = ccc_lines(r)
    order = ["CCC host upgrade preparing...", "New version KOS is compatible with current cluster",
             "Start to shutdown guests before upgrading"]
    pos = [next(i for i, t in enumerate(texts) if t.endswith(o)) for o in order]
    assert pos == sorted(pos)
    assert all(l.severity == 3 for l in r.syslog if l.text.startswith("ccc:"))


def test_compatible_without_guest_program_is_only_logged(scn):
    ccc_member(scn, build=24000)
    ccc_programs(scn)
    got, r = probe(scn, "ccc-prepare")
    assert got == 0
    assert r.calls == []
    assert r.logged(f"Failed to exec {CCC_GUEST}, file not exist")


@pytest.mark.parametrize("programs,status,result,ran,flag_removed", [
    # only the cluster tool, upgrade prepare exits 3: passed on, no flag removal
    (dict(tool=3), None, 3, "kestccctool", False),
    (dict(tool=0), None, 0, "kestccctool", True),
    (dict(system=0, package=5, tool=0), None, 0, PREPARE_SYSTEM, True),
    (dict(package=2, tool=0), None, 2, PREPARE_PACKAGE, False),
    (dict(system=0), None, 0, PREPARE_SYSTEM, False),  # no tool: nothing to clear
])
def test_incompatible_runs_the_first_prepare_program(scn, programs, status, result, ran, flag_removed):
    ccc_member(scn, build=23526)
    ccc_programs(scn, guest=0, **programs)
    got, r = probe(scn, "ccc-prepare")
    assert got == result
    assert r.logged("New version KOS is INCOMPATIBLE")
    if ran == "kestccctool":
        assert r.calls_of("kestccctool")[0] == ["--kos-upgrade-prepare"]
        assert r.calls_of("kestcccupgradeprepare") == []
    else:
        # Run once, from its first place, without arguments.
        assert r.read("/run/sim/ran").splitlines() == [f"{ran} 0"]
        assert ["--kos-upgrade-prepare"] not in r.calls_of("kestccctool")
    assert (["--bootup-init-flag-remove"] in r.calls_of("kestccctool")) == flag_removed
    assert r.calls_of("kestcccguest") == []
    if result == 0:
        assert r.logged("CCC upgrade prepare success")
    else:
        assert r.logged(f"CCC upgrade prepare result[{result}]")


def test_prepare_program_killed_gives_4_and_guest_killed_is_only_logged(scn):
    ccc_member(scn, build=23526)
    ccc_programs(scn, system=0, tool=0)
    answer(scn, "kestcccupgradeprepare.system", signal="KILL")
    got, r = probe(scn, "ccc-prepare")
    assert got == 4
    assert r.logged("CCC upgrade prepare failed")
    assert ["--bootup-init-flag-remove"] not in r.calls_of("kestccctool")

    scn2 = type(scn)(scn.dir.parent)
    ccc_member(scn2, build=23600)
    ccc_programs(scn2, tool=0, guest=0)
    answer(scn2, "kestcccguest", signal="KILL")
    got, r = probe(scn2, "ccc-prepare")
    assert got == 0
    assert r.logged("Failed to shutdown guests before upgrading")
    assert r.calls_of("kestccctool") == [["--bootup-init-flag-remove"]]


def test_incompatible_without_any_prepare_program_gives_4(scn):
    ccc_member(scn, build=23526)
    ccc_programs(scn, guest=0)
    got, r = probe(scn, "ccc-prepare")
    assert got == 4
    texts = ccc_lines(r)
    i = next(i for i, t in enumerate(texts) if t.endswith("Failed to find upgrade prepare binary"))
    assert texts[i + 1].endswith("CCC upgrade prepare failed")
    assert r.calls == []


def test_force_marker_takes_the_incompatible_path_even_without_versions(scn):
    scn.kv(f"{CCC_DIR}/cccinfo.conf", {"runccc": "yes"})
    scn.write(FORCE, "")
    ccc_programs(scn, tool=0, guest=0)
    got, r = probe(scn, "ccc-prepare")
    assert got == 0
    assert r.calls == [["kestccctool", "--kos-upgrade-prepare"], ["kestccctool", "--bootup-init-flag-remove"]]


def test_force_marker_overrides_a_compatible_version(scn):
    ccc_member(scn, build=25000)
    scn.write(FORCE, "")
    ccc_programs(scn, system=7, guest=0)
    got, r = probe(scn, "ccc-prepare")
    assert got == 7
    assert r.calls_of("kestcccguest") == []


def test_unreadable_version_without_force_gives_minus_one(scn):
    scn.kv(f"{CCC_DIR}/cccinfo.conf", {"runccc": "yes"})
    ccc_programs(scn, system=0, tool=0, guest=0)
    got, r = probe(scn, "ccc-prepare")
    assert got == -1
    assert r.logged("Failed to check compatible version")
    assert r.calls == []


@pytest.mark.parametrize("tool_rc", [0, 6])
def test_rollback_runs_the_tool_and_ignores_its_status(scn, tool_rc):
    ccc_programs(scn, tool=0)
    answer(scn, "kestccctool.kos-upgrade-prepare-rollback", exit=tool_rc)
    got, r = probe(scn, "ccc-rollback")
    assert got == 0
    assert r.calls == [["kestccctool", "--kos-upgrade-prepare-rollback"]]
    assert r.logged("CCC upgrade prepare rollback result[0]")


def test_rollback_without_the_tool_fails(scn):
    got, r = probe(scn, "ccc-rollback")
    assert got == -1
    assert r.logged(f"Failed to exec {CCC_TOOL}, file not exist")


# ---- cluster-pair facts --------------------------------------------------------

@pytest.mark.parametrize("running,not_running,support,runha,expected", [
    (True, False, None, None, 1),
    (True, True, None, None, 1),
    (False, False, "yes", "YES", 1),
    (False, True, "yes", "yes", 0),
    (False, False, "yes", "no", 0),
    (False, False, "no", "yes", 0),
    (False, False, None, None, 0),
])
def test_pair_running(scn, running, not_running, support, runha, expected):
    if running:
        scn.write("/tmp/.ha.running", "")
    if not_running:
        scn.write("/tmp/.ha.not.running", "")
    if support is not None:
        scn.kv("/etc.defaults/kestinfo.conf", {"support_ha": support})
    if runha is not None:
        scn.kv("/etc/kestinfo.conf", {"runha": runha})
    got, r = probe(scn, "ha-running")
    assert got == expected
    # Not running: the negative marker is left for the next caller.
    assert r.exists("/tmp/.ha.not.running") == (not_running or expected == 0)


def test_not_running_marker_is_not_created_through_a_planted_link(scn):
    scn.symlink("/tmp/.ha.not.running", "/etc/planted")
    got, r = probe(scn, "ha-pre")
    assert got == 0
    assert not r.exists("/etc/planted")


@pytest.mark.parametrize("role,expected", [(True, 1), (False, 0)])
def test_pair_active_needs_the_role_marker(scn, role, expected):
    scn.write("/tmp/.ha.running", "")
    if role:
        scn.write("/tmp/ha_role_active", "")
    assert probe(scn, "ha-active")[0] == expected


# ---- cluster-pair pre-hook -----------------------------------------------------

# The inserted branch, one piece per line of the handler; the doubled
# backslashes become single ones in the handler.
PIECES = [
    '/"STRUCT  ")/ i "UPDT_PRE")',
    'log "[UPDT_PRE]"',
    '{',
    'while [ 1 ]; do',
    'if ([ -f /upd@te.pat ] || [ -f /upd@te_passv.pat ]) && [ "" != "$(/bin/crm status|grep standby|grep '
    '"\\\\<$($HA_PREFIX/sbin/kestha --local-name)\\\\>")" ]; then',
    'break',
    'fi',
    'sleep 1',
    'done',
    'count=0',
    'while [ 1 ]; do',
    'if [ -f /tmp/ha/ha_remote_busy ]; then',
    '/bin/rm /tmp/ha/ha_remote_busy',
    'fi',
    'if [ $count -ge 10 ]; then',
    'if [ "" != "$(/bin/crm status|grep Online|grep "\\\\<$($HA_PREFIX/sbin/kestha --local-name)\\\\>")" ]; then',
    'break',
    'fi',
    'count=0',
    'else',
    'count=$(( count + 1 ))',
    'sleep 1',
    'fi',
    'done',
    '}&',
    ';;',
]
PROGRAM = "\\n".join(PIECES)
RSYNC_ARGS = ["--port=874", "-ltsRcp", "--password-file=/xbe/hzix/xtnsqm/cjr/wyqndowf/qmlck.dg", HANDLER]


def inserted_branch():
    lines = ['"UPDT_PRE")'] + [p.replace("\\\\", "\\") for p in PIECES[1:]]
    return "\n".join(lines) + "\n"


def edited_handler(times=1):
    head, tail = HANDLER_TEXT.split('"STRUCT  ")\n')
    return head + inserted_branch() * times + '"STRUCT  ")\n' + tail


def test_program_is_561_characters_without_line_ends():
    assert len(PROGRAM) == 561
    assert "\n" not in PROGRAM


def test_active_healthy_node_prepares_the_partner(scn):
    ha_pair(scn)
    scn.post("bash -n /tmp/ha/handle_ais.sh && touch /run/sim/handler-syntax-ok")
    got, r = probe(scn, "ha-pre")
    assert got == 0
    assert r.calls_of("kestha") == [["--status"], ["--remote-name"], ["--remote-drbdip"]]
    assert r.calls_of("sed") == [["-i", PROGRAM, HANDLER]]
    assert r.calls_of("rsync") == [RSYNC_ARGS + ["root@169.254.1.2::kestha_root"]]
    assert r.calls_of("crm_node") == [["--node=peer-node", "--mesg=UPDT_PRE"]]
    assert [c[0] for c in r.calls] == ["kestha", "kestha", "kestha", "sed", "rsync", "crm_node"]
    assert r.read(HANDLER) == edited_handler()
    assert r.read("/run/sim/rsync-sent/handle_ais.sh") == edited_handler(), "the edited handler is what is sent"
    assert r.exists("/run/sim/handler-syntax-ok")


def test_running_twice_inserts_the_branch_twice(scn):
    ha_pair(scn)
    scn.post(f"{PROBE} ha-pre >/dev/null")
    got, r = probe(scn, "ha-pre")
    assert got == 0
    assert r.read(HANDLER) == edited_handler(2)


@pytest.mark.parametrize("setup", ["passive", "package", "single"])
def test_nothing_to_do_runs_no_tool(scn, setup):
    if setup == "single":
        scn.standin("kestha", HA_TOOL)
    else:
        ha_pair(scn, active=setup != "passive")
        if setup == "package":
            scn.write("/var/packages/Failpair/INFO", "package=Failpair\n")
    got, r = probe(scn, "ha-pre")
    assert got == 0
    assert r.calls == []
    if setup == "single":
        assert r.exists("/tmp/.ha.not.running")
    else:
        assert r.read(HANDLER) == HANDLER_TEXT


@pytest.mark.parametrize("word", ["degraded", "healthy-ish", "Healthy"])
def test_unhealthy_pair_is_skipped(scn, word):
    ha_pair(scn, status=f"{word}\n")
    got, r = probe(scn, "ha-pre")
    assert got == 0
    assert r.logged(f"HA is not healthy({word}), skip run pre hook", "cluster_probe")
    assert r.calls == [["kestha", "--status"]]
    line = [l for l in r.syslog if "not healthy" in l.text][0]
    assert line.text.startswith("updater_hook_pre_lib:") and line.severity == 3


def test_words_may_follow_blank_lines(scn):
    ha_pair(scn, status="\n  healthy  \n", remote_name="\n\tpeer-2 extra\n")
    got, r = probe(scn, "ha-pre")
    assert got == 0
    assert r.calls_of("crm_node") == [["--node=peer-2", "--mesg=UPDT_PRE"]]


@pytest.mark.parametrize("status,name,ip,message,calls", [
    ("", "peer\n", "1.2.3.4\n", "Failed to get HA status", 1),
    ("h" * 64 + "\n", "peer\n", "1.2.3.4\n", "Failed to get HA status", 1),
    ("healthy\n", "", "1.2.3.4\n", "Failed to get remote host name", 2),
    ("healthy\n", "  \n", "1.2.3.4\n", "Failed to get remote host name", 2),
    ("healthy\n", "n" * 1024 + "\n", "1.2.3.4\n", "Failed to get remote host name", 2),
    ("healthy\n", "peer\n", "", "Failed to get remote drbd ip", 3),
    ("healthy\n", "peer\n", "\n", "Failed to get remote drbd ip", 3),
    ("healthy\n", "peer\n", "1" * 1100 + "\n", "Failed to get remote drbd ip", 3),
])
def test_failed_queries_stop_before_the_edit(scn, status, name, ip, message, calls):
    ha_pair(scn, status=status, remote_name=name, drbdip=ip)
    got, r = probe(scn, "ha-pre")
    assert got == -1
    assert r.logged(message)
    assert len(r.calls_of("kestha")) == calls
    assert r.calls_of("sed") == [] and r.calls_of("rsync") == []
    assert r.read(HANDLER) == HANDLER_TEXT


def test_missing_pair_tool_fails(scn):
    ha_pair(scn)
    scn.setup(f"rm -f {HA_TOOL}")
    got, r = probe(scn, "ha-pre")
    assert got == -1
    assert r.logged("Failed to get HA status")


def test_longest_allowed_words_pass(scn):
    name = "n" * 1023
    ha_pair(scn, status="healthy", remote_name=name, drbdip="10.0.0.9")
    got, r = probe(scn, "ha-pre")
    # The name fits its buffer, but "--node=" and it do not: refused rather than cut.
    assert got == -1
    assert r.logged("Failed to send ais to remote")
    assert r.calls_of("rsync") == [RSYNC_ARGS + ["root@10.0.0.9::kestha_root"]]
    assert r.calls_of("crm_node") == []


def test_rsync_failure_leaves_the_local_edit(scn):
    ha_pair(scn)
    answer(scn, "rsync", exit=12)
    got, r = probe(scn, "ha-pre")
    assert got == -1
    assert r.logged("Failed to sync the updated handle ais file to remote")
    assert r.read(HANDLER) == edited_handler()
    assert r.calls_of("crm_node") == []


def test_exit_statuses_of_sed_and_crm_node_are_not_failures(scn):
    ha_pair(scn, handler=None)  # sed fails on the missing handler
    scn.mkdir("/tmp/ha")  # in root's own folder
    answer(scn, "crm_node", exit=1)
    got, r = probe(scn, "ha-pre")
    assert got == 0
    assert len(r.calls_of("sed")) == 1
    assert r.calls_of("crm_node") == [["--node=peer-node", "--mesg=UPDT_PRE"]]


def test_words_from_the_pair_tool_stay_single_arguments(scn):
    ha_pair(scn, remote_name="$(touch${IFS}/tmp/pwned1);x\n", drbdip="1.2.3.4;touch /tmp/pwned2`id`\n")
    got, r = probe(scn, "ha-pre")
    assert got == 0
    assert r.calls_of("rsync") == [RSYNC_ARGS + ["root@1.2.3.4;touch /tmp/pwned2`id`::kestha_root"]]
    assert r.calls_of("crm_node") == [["--node=$(touch${IFS}/tmp/pwned1);x", "--mesg=UPDT_PRE"]]
    assert not r.exists("/tmp/pwned1") and not r.exists("/tmp/pwned2")


def test_pipes_are_closed_and_children_reaped(scn):
    ha_pair(scn)
    scn.post("ps -eo stat= | grep -c '^Z' > /run/sim/zombies || true")
    got, r = probe(scn, "ha-pre")
    assert got == 0
    assert r.read("/run/sim/zombies").strip() == "0"
