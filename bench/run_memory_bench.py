#!/usr/bin/env python3
"""The run command's resident memory over a long scripted run.

Starts the run command scripted (standard input a pipe) on a flash image of its own and
types COMMANDS shell commands (uptime, free, echo hello and help in turn; each runs on a
thread of its own on the device) one at a time: each line is written once the prompt of
the one before has come back, so the run holds no read-ahead of the script. At each
checkpoint it reads the simulator's resident memory (VmRSS) and its peak so far (VmHWM)
from /proc and prints one row of a table; the last row is the end of the run.

    bench/run_memory_bench.py [SIMULATOR] [COMMANDS]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SIMULATOR = sys.argv[1] if len(sys.argv) > 1 else "build/bench/sim/board/kovalume-sim"
COMMANDS = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
CHECKPOINTS = [n for n in (1000, 10000, 50000, 100000, 200000, 500000, 1000000) if n < COMMANDS] + [COMMANDS]
LINES = [b"uptime\n", b"free\n", b"echo hello\n", b"help\n"]
PROMPT = b"917>: "


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for process {pid}")


class Prompts:
    """Counts the prompts on the run's standard output, a prompt cut across reads included."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.seen = 0
        self.tail = b""

    def wait_for(self, count):
        while self.seen < count:
            chunk = os.read(self.fd, 65536)
            if not chunk:
                raise RuntimeError(f"the run ended after {self.seen} prompts")
            text = self.tail + chunk
            self.seen += text.count(PROMPT)
            # Bytes that may begin a prompt the next read completes (never a whole one).
            keep = len(PROMPT) - 1
            self.tail = text[-keep:] if not text.endswith(PROMPT) else b""


def main():
    work = tempfile.mkdtemp(prefix="kovalume-memory-bench-")
    try:
        run = subprocess.Popen(
            [SIMULATOR, "--flash", os.path.join(work, "flash.img")],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        prompts = Prompts(run.stdout)
        prompts.wait_for(1)
        print("| commands | resident (VmRSS) | peak (VmHWM) | wall time |")
        print("|---|---|---|---|")
        start = time.monotonic()
        checkpoints = iter(CHECKPOINTS)
        next_checkpoint = next(checkpoints)
        for typed in range(1, COMMANDS + 1):
            run.stdin.write(LINES[(typed - 1) % len(LINES)])
            run.stdin.flush()
            prompts.wait_for(typed + 1)
            if typed == next_checkpoint:
                rss = status_kib(run.pid, "VmRSS")
                hwm = status_kib(run.pid, "VmHWM")
                print(f"| {typed} | {rss} KiB | {hwm} KiB | {time.monotonic() - start:.1f} s |", flush=True)
                next_checkpoint = next(checkpoints, None)
        run.stdin.close()
        run.wait(timeout=60)
        if run.returncode != 0:
            raise RuntimeError(f"the run exited with {run.returncode}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
