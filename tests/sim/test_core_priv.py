"""The privilege section's LOG_AUTH lines, and those of the credential switch
of the process runners, as the appliance's system log receives them. The
cases run as single tests of the unit test programs inside the simulator."""
import re

import simlib

LOG_AUTH = 4
LOG_ERR = 3
LOG_INFO = 6
SOURCE = simlib.SRC / "tests" / "unit" / "core_priv_test.cpp"


def source_lines(word):
    return {i for i, text in enumerate(SOURCE.read_text().splitlines(), 1) if word + "(u, g);" in text}


def run_case(scn, program, case):
    r = scn.run(simlib.binary(f"tests/{program}"), f"--gtest_filter={case}")
    assert r.rc == 0, r.stdout + r.stderr
    assert "[  PASSED  ] 1 test" in r.stdout
    return r


def auth_lines(r):
    return [(l.severity, l.text) for l in r.syslog if l.facility == LOG_AUTH]


def split_line(text):
    m = re.fullmatch(r"core_priv_test\.cpp:(\d+) (.*)", text)
    assert m, text
    return int(m.group(1)), m.group(2)


def test_root_section_logs_nothing(scn):
    r = run_case(scn, "core_priv_test", "PrivilegeSection.AsRootChangesNothing")
    assert auth_lines(r) == []


def test_raise_from_user_logs_group_then_user_and_leave_goes_through_root(scn):
    r = run_case(scn, "core_priv_test", "PrivilegeSection.RaisesFromUserAndPutsBack")
    lines = auth_lines(r)
    assert [(sev, split_line(t)[1]) for sev, t in lines] == [
        (LOG_INFO, "WARNING: setresgid(-1, 0, -1)"),
        (LOG_INFO, "WARNING: setresuid(-1, 0, -1)"),
        # leave: root first so the group may change; the group and user ids
        # going back to 100 and 1000 are not changes to 0 and are not logged
        (LOG_INFO, "WARNING: setresuid(-1, 0, -1)"),
    ]
    enter = {split_line(t)[0] for _, t in lines[:2]}
    leave = {split_line(t)[0] for _, t in lines[2:]}
    assert len(enter) == 1 and enter <= source_lines("ENTERCriticalSection")
    assert len(leave) == 1 and leave <= source_lines("LEAVECriticalSection")
    assert enter != leave


def test_without_the_right_enter_logs_the_failure_and_stops(scn):
    r = run_case(scn, "core_priv_test", "PrivilegeSection.WithoutTheRightTheWorkStillRuns")
    lines = auth_lines(r)
    assert [(sev, split_line(t)[1]) for sev, t in lines] == [
        (LOG_ERR, "ERROR: setresgid(-1, 0, -1) [Operation not permitted]"),
        (LOG_ERR, "ERROR: ENTERCriticalSection"),
    ]
    assert len({split_line(t)[0] for _, t in lines}) == 1
    assert split_line(lines[0][1])[0] in source_lines("ENTERCriticalSection")


def test_only_the_ids_that_differ_change(scn):
    # first effective 0/100 (group only), then 1000/0 (user only, raised again at leave)
    r = run_case(scn, "core_priv_test", "PrivilegeSection.GroupOnlyAndUserOnly")
    lines = [split_line(t) for _, t in auth_lines(r)]
    assert [text for _, text in lines] == [
        "WARNING: setresgid(-1, 0, -1)",
        "WARNING: setresuid(-1, 0, -1)",
        "WARNING: setresuid(-1, 0, -1)",
    ]
    assert lines[0][0] == lines[1][0] and lines[0][0] in source_lines("ENTERCriticalSection")
    assert lines[2][0] in source_lines("LEAVECriticalSection")


def test_credential_switch_failures_are_logged_to_auth(scn):
    r = run_case(scn, "core_proc_test", "ResetCredentials.TakesTheOwnersIds")
    lines = auth_lines(r)
    texts = [t for _, t in lines]
    assert all(sev == LOG_ERR for sev, _ in lines)
    assert "ERROR: getpwuid(4242) [UID not found]" in texts
    assert "ERROR: stat(/tmp/no-such) [No such file or directory]" in texts
    assert "ERROR: path shall NOT be NULL" in texts
    assert len(texts) == 3, texts
