#!/usr/bin/python3
"""Reader of the updater's progress file, as the appliance's user interface
would read it while an update runs: polls /tmp/update.progress and draws a
progress bar on standard error (one line per change when that is no
terminal). Reads without a lock: the updater writes each record at offset 0
in one call, and only the two fields up to the second colon count.

    progress_bar.py [PROGRESS_FILE] [PIDFILE]

Ends on SIGTERM, after drawing the last record once more."""
import os
import re
import signal
import sys
import time

RECORD = re.compile(r"^([APCRS]):(-?\d+):")
STAGES = {
    # letter: (name, start of the stage on the bar, its width)
    "A": ("analysis", 0, 10),
    "P": ("boot partition", 10, 40),
    "C": ("staging", 50, 50),
    "R": ("completed", 100, 0),
    "S": ("completed", 100, 0),
}
WIDTH = 40


def read(path):
    try:
        with open(path, "rb") as f:
            text = f.read(24).decode("ascii", "replace")
    except OSError:
        return None
    m = RECORD.match(text)
    return (m.group(1), int(m.group(2))) if m else None


def render(rec):
    letter, value = rec
    name, start, width = STAGES[letter]
    if value < 0:
        return f"[{'!' * WIDTH}] stage {letter} ({name}): FAILED, exit status {-value}"
    overall = start + width * min(value, 100) // 100
    filled = WIDTH * overall // 100
    bar = "#" * filled + "." * (WIDTH - filled)
    return f"[{bar}] {overall:3d}%  stage {letter} ({name}) {value}%"


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/update.progress"
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as f:
            f.write(f"{os.getpid()}\n")
    tty = os.isatty(2)
    state = {"last": None, "stop": False}

    def stop(*_):
        state["stop"] = True

    signal.signal(signal.SIGTERM, stop)
    while True:
        rec = read(path)
        if rec and rec != state["last"]:
            state["last"] = rec
            line = render(rec)
            sys.stderr.write(("\r\033[K" + line) if tty else (line + "\n"))
            sys.stderr.flush()
        if state["stop"]:
            break
        time.sleep(0.05)
    if tty:
        sys.stderr.write("\n")


if __name__ == "__main__":
    main()
