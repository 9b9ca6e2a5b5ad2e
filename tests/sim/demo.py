"""Demo on the simulated appliance: what the updater does, shown from the
outside (exit status, progress file, update log, system log)."""
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import simlib  # noqa: E402


def show(title, r, files=()):
    print(f"\n=== {title}")
    print(f"exit status: {r.rc}")
    if r.stdout:
        print("standard output:\n  " + r.stdout.rstrip().replace("\n", "\n  "))
    for f in files:
        if r.exists(f):
            print(f"{f}: {r.read(f)!r}")
    print("system log:")
    for line in r.syslog:
        print(f"  <{line.priority}> {line.ident}: {line.text}")


def main():
    base = Path(tempfile.mkdtemp(prefix="kest-demo-", dir="/var/tmp"))
    updater = simlib.binary("updater/updater")
    scn = simlib.Scenario(base)
    scn.kv("/etc.defaults/kestinfo.conf", {"unique": "kest_x86_64_ds", "support_emmc_boot": "no"})
    r = scn.run(updater, "-h")
    show("updater -h", r, ["/var/log/kestupdate.log"])
    r = simlib.Scenario(base).run(updater, "-k", "other")
    show("updater -k other (refused)", r, ["/tmp/update.progress", "/var/log/kestupdate.log"])
    import sim_staging
    sim_staging.demo(base, show)


if __name__ == "__main__":
    main()
