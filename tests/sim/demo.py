"""The main job on the simulated appliance: build a real update patch with
the patch builder, start the appliance and run the updater from the patch
as the update service does, with a live progress bar read from
/tmp/update.progress, then show the outcome."""
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import simlib  # noqa: E402
import sim_sequence as ss  # noqa: E402

HERE = Path(__file__).resolve().parent


def heading(text):
    print(f"\n=== {text}")


def show_verified(title, directory):
    lines, trailer = ss.parse_checksums((directory / "checksum.kest").read_text())
    names = ss.verify_dir(directory)
    heading(f"{title}: {len(names)} files verified against checksum.kest")
    for name in names:
        crc, size, _, _ = lines[name]
        print(f"  OK  {name:<24} {size:>10} bytes  crc {crc}")
    if trailer:
        print(f"  OK  trailer #Kestcksum {' '.join(map(str, trailer))}")


def listing(directory):
    for p in sorted(directory.iterdir()):
        kind = "dir " if p.is_dir() else "file"
        size = sum(q.stat().st_size for q in p.rglob("*") if q.is_file()) if p.is_dir() else p.stat().st_size
        print(f"  {kind} {p.name:<32} {size:>10} bytes")


def main():
    base = Path(tempfile.mkdtemp(prefix="kest-demo-", dir="/var/tmp"))
    updater = simlib.binary("updater/updater")
    scn = simlib.Scenario(base)

    heading("The appliance: build 7400 of kest_x86_64_kos, boot partitions kestboot1/kestboot2, "
            "root partition sda1, data volume /volume1")
    ss.appliance(scn, root_kb=131072)
    scn.set(VOLUME_KB=393216)
    old = scn.dir / "kestboot2.src"
    print("  old boot partition: " + ", ".join(sorted(p.name for p in old.iterdir())))

    heading("Patch builder: tools/mkpatch.py builds the update patch (build 7500) in /volume1/upd@te")
    patch_dir = scn.root / ss.PATCH.lstrip("/")
    cmd = [sys.executable if sys.executable else "/usr/bin/python3", str(simlib.SRC / "tools" / "mkpatch.py"),
           str(patch_dir), "--build", str(ss.PATCH_BUILD), "--unique", ss.UNIQUE, "--system-kb", "49152",
           "--packages", "3", "--indexdb", "--updater", updater]
    print("  $ " + " ".join(["tools/mkpatch.py", ss.PATCH, *cmd[3:-1], "build/updater/updater"]))
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    listing(patch_dir)

    heading(f"The update service starts {ss.PATCH}/updater (live progress from /tmp/update.progress)")
    scn.setup(f"/usr/bin/python3 {HERE}/progress_bar.py /tmp/update.progress /run/progress_bar.pid "
              "</dev/null & for i in $(seq 100); do [ -s /run/progress_bar.pid ] && break; sleep 0.02; done")
    scn.post("kill -TERM $(cat /run/progress_bar.pid); while kill -0 $(cat /run/progress_bar.pid) 2>/dev/null; "
             "do sleep 0.02; done")
    # Insert the reader's stop before the partitions are copied aside.
    scn.post_lines.insert(0, scn.post_lines.pop())
    sys.stdout.flush()
    r = scn.run(f"{ss.PATCH}/updater", capture=False)

    heading("Outcome")
    print(f"  exit status: {r.rc}")
    print(f"  /tmp/update.progress: {r.read('/tmp/update.progress')!r}")
    show_verified("Boot partition /dev/kestboot2", r.file("/tmp/kestboot2.after"))
    print("  boot partition files: " + ", ".join(sorted(p.name for p in r.file("/tmp/kestboot2.after").iterdir())))
    heading("Staged on /volume1 (installed at the next start)")
    listing(r.file("/volume1"))
    show_verified("Staged archive", r.file("/volume1"))
    heading("Recovery patch /.kest/patch on the root partition")
    listing(r.file("/tmp/sda1.after/.kest/patch"))
    show_verified("Recovery patch", r.file("/tmp/sda1.after/.kest/patch"))
    print(f"  boot image backup kestb@ckup left on the volume: {r.exists('/volume1/kestb@ckup')}")
    heading("Update log /var/log/kestupdate.log")
    for line in r.read("/var/log/kestupdate.log").splitlines():
        print("  " + line)
    heading("System log (the updater's lines)")
    for line in r.syslog:
        if line.ident == "updater":
            print(f"  <{line.priority}> {line.text}")
    return 0 if r.rc == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
