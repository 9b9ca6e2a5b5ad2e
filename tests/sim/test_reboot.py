"""The updater installed as /sbin/reboot."""
import os


def test_started_as_reboot_schedules_then_powers_off_only_on_success(scn, updater):
    # No kestbios driver in the simulator: the power-on cannot be set, so the
    # machine must not be powered off.
    scn.standin("poweroff", "/usr/sbin/poweroff",
                script="#!/bin/bash\n. /sim/standins/record.sh\nrecord_call \"$@\"\n")
    scn.setup(f"mkdir -p /tmp/bin && ln -s {updater} /tmp/bin/reboot")
    r = scn.run("/tmp/bin/reboot")
    assert r.rc == 0
    assert r.logged("Failed to set next power-on. please do it manually.", "reboot")
    assert r.calls_of("poweroff") == []
    assert not r.logged("Start of the updater...")
    assert not r.exists("/var/log/kestupdate.log")
