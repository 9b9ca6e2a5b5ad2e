"""Python side of the appliance simulator: build a scenario, run a command in
the sandbox, read what it left behind (exit status, syslog, recorded calls,
files)."""
import os
import shlex
import stat
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

SRC = Path(os.environ.get("KEST_SRC", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("KEST_BUILD", SRC / "build"))
KESTSIM = SRC / "tests" / "sim" / "kestsim"
STANDINS = SRC / "tests" / "sim" / "standins"
SANITIZED = os.environ.get("KEST_SANITIZE", "0") in ("1", "ON", "TRUE", "true")


def binary(name):
    """Path of a built program, e.g. binary("updater/updater")."""
    return str(BUILD / name)


def run_terminating(cmd, capture, timeout, input, env):
    """subprocess.run for the simulator: it ends itself at its own --timeout;
    should it still run later, it gets SIGTERM (so that it detaches its loop
    devices) and only then SIGKILL."""
    pipe = subprocess.PIPE if capture else None
    with subprocess.Popen(cmd, stdin=subprocess.PIPE if input is not None else None, stdout=pipe, stderr=pipe,
                          text=True, env=env) as p:
        try:
            stdout, stderr = p.communicate(input, timeout=timeout + 30)
        except subprocess.TimeoutExpired:
            p.terminate()
            try:
                p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
            raise
    return subprocess.CompletedProcess(cmd, p.returncode, stdout, stderr)


@dataclass
class SyslogLine:
    priority: int
    ident: str
    text: str

    @property
    def severity(self):
        return self.priority & 7

    @property
    def facility(self):
        return self.priority >> 3


@dataclass
class Result:
    rc: int
    stdout: str
    stderr: str
    out: Path
    syslog: list = field(default_factory=list)
    calls: list = field(default_factory=list)

    def file(self, path):
        """Path on the host of a file as it was at the end of the run."""
        return self.out / "after" / path.lstrip("/")

    def read(self, path, mode="r"):
        return self.file(path).open(mode).read()

    def exists(self, path):
        p = self.file(path)
        return p.exists() or p.is_symlink()

    def log_texts(self, ident=None):
        return [l.text for l in self.syslog if ident is None or l.ident == ident]

    def logged(self, fragment, ident=None):
        return any(fragment in t for t in self.log_texts(ident))

    def calls_of(self, prog):
        return [c[1:] for c in self.calls if c[0] == prog]


class Scenario:
    """A simulated appliance: files under root/, disk images under dev/."""

    def __init__(self, base):
        self.dir = Path(tempfile.mkdtemp(prefix="scn-", dir=base))
        self.root = self.dir / "root"
        self.root.mkdir()
        (self.dir / "dev").mkdir()
        self.env = {}
        self.setup_lines = []
        self.post_lines = []

    # --- files -----------------------------------------------------------
    def write(self, path, content, mode=0o644):
        p = self.root / path.lstrip("/")
        p.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, str):
            content = content.encode()
        p.write_bytes(content)
        os.chmod(p, mode)
        return p

    def mkdir(self, path, mode=0o755):
        p = self.root / path.lstrip("/")
        p.mkdir(parents=True, exist_ok=True)
        os.chmod(p, mode)
        return p

    def symlink(self, path, target):
        p = self.root / path.lstrip("/")
        p.parent.mkdir(parents=True, exist_ok=True)
        p.symlink_to(target)

    def kv(self, path, pairs):
        """Key-value file: key="value" lines."""
        return self.write(path, "".join(f'{k}="{v}"\n' for k, v in pairs.items()))

    def kernel(self, name, value):
        """A platform kernel setting such as kest_install_flag."""
        return self.write(f"/proc/sys/kernel/{name}", f"{value}\n")

    def standin(self, name, dest=None, script=None):
        """Put a stand-in program (tests/sim/standins/NAME, or script text) at
        dest inside the sandbox (default /usr/bin/NAME)."""
        dest = dest or f"/usr/bin/{name}"
        text = script if script is not None else (STANDINS / name).read_text()
        return self.write(dest, text, 0o755)

    # --- devices and settings --------------------------------------------
    def image(self, name, size_kb, fstype="ext2", files=None):
        """Disk image dev/NAME.img bound at /dev/NAME: ext2 filled from files
        {path: bytes}, 'raw' (zeros) or 'garbage' (no file system)."""
        img = self.dir / "dev" / f"{name}.img"
        with open(img, "wb") as f:
            f.truncate(size_kb * 1024)
        if fstype == "ext2":
            with tempfile.TemporaryDirectory(dir=self.dir) as d:
                for rel, data in (files or {}).items():
                    q = Path(d) / rel.lstrip("/")
                    q.parent.mkdir(parents=True, exist_ok=True)
                    q.write_bytes(data.encode() if isinstance(data, str) else data)
                subprocess.run(["mkfs.ext2", "-q", "-F", "-d", d, str(img)], check=True)
        elif fstype == "garbage":
            with open(img, "r+b") as f:
                f.write(os.urandom(min(size_kb * 1024, 64 * 1024)))
        return img

    def set(self, **kw):
        self.env.update(kw)

    def setup(self, line):
        """Shell line run inside the sandbox before the command."""
        self.setup_lines.append(line)

    def post(self, line):
        """Shell line run inside the sandbox after the command ($1 = status)."""
        self.post_lines.append(line)

    def _finish(self):
        (self.dir / "sim.env").write_text("".join(f"{k}={shlex.quote(str(v))}\n" for k, v in self.env.items()))
        (self.dir / "setup.sh").write_text("set -e\n" + "\n".join(self.setup_lines) + "\n")
        (self.dir / "post.sh").write_text("\n".join(self.post_lines) + "\n")

    def run(self, *argv, timeout=300, input=None, env=None, capture=True):
        """capture=False leaves the standard streams to the caller's terminal
        (the result's stdout and stderr are then empty)."""
        self._finish()
        out = Path(tempfile.mkdtemp(prefix="out-", dir=self.dir.parent))
        cmd = [str(KESTSIM), "--scenario", str(self.dir), "--out", str(out), "--bind", str(SRC),
               "--timeout", str(int(timeout))]
        if not str(BUILD).startswith(str(SRC) + "/"):
            cmd += ["--bind", str(BUILD)]
        cmd += ["--", *map(str, argv)]
        e = dict(os.environ)
        e.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0")
        e.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        if env:
            e.update(env)
        p = run_terminating(cmd, capture, timeout, input, e)
        res = Result(p.returncode, p.stdout or "", p.stderr or "", out)
        if p.returncode == 125 and "kestsim" in p.stderr:
            raise RuntimeError("simulator failed: " + p.stderr)
        for line in (out / "syslog").read_text(errors="replace").splitlines():
            pri, ident, text = (line.split("\t", 2) + ["", ""])[:3]
            res.syslog.append(SyslogLine(int(pri), ident, text))
        calls = out / "calls"
        if calls.exists():
            res.calls = [l.split("\x1f") for l in calls.read_text(errors="replace").splitlines()]
        return res
