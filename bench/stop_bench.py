#!/usr/bin/env python3
"""How long the run command takes to stop while other processes keep the simulator's core busy.

The simulated CPU keeps its host threads on one core. This starts the run command in each
of its modes, waits until it has booted, starts BUSY processes that spin on that very core
(at nice -20 where the benchmark may raise their priority, else at nice 0), stops the run
the way a person or a CI job does, and measures the wall time from the stop to the end of
the process. Each case runs REPEAT times; the table gives the median and the longest.

    bench/stop_bench.py [SIMULATOR] [BUSY] [REPEAT]
"""

import atexit
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SIMULATOR = sys.argv[1] if len(sys.argv) > 1 else "build/bench/sim/board/kovalume-sim"
BUSY = int(sys.argv[2]) if len(sys.argv) > 2 else 3
REPEAT = int(sys.argv[3]) if len(sys.argv) > 3 else 5
BOOT_SECONDS = 2.5  # the run has booted and settled (real time)
BUSY_SECONDS = 0.5  # the busy processes have the core before the stop
WORK = tempfile.mkdtemp(prefix="kovalume-stop-bench-")
atexit.register(shutil.rmtree, WORK, ignore_errors=True)
FLASH = os.path.join(WORK, "flash.img")
SCRIPT = os.path.join(WORK, "script.txt")
with open(SCRIPT, "w") as script:
    script.write("uptime\nfree\n" * 100000)


def simulator_core(pid):
    """The core the simulated CPU's threads are kept on: the one core of its pinned tasks."""
    pids = [pid]
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            pids += [int(child) for child in children.read().split()]
    except OSError:
        pass
    for candidate in pids:
        try:
            tasks = os.listdir(f"/proc/{candidate}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{candidate}/task/{task}/status") as status:
                    for line in status:
                        if line.startswith("Cpus_allowed_list:"):
                            cores = line.split()[1]
                            if cores.isdigit():
                                return int(cores)
            except OSError:
                continue
    return None


def start_busy(core):
    """BUSY spinning processes on `core`, at the highest priority the benchmark may give."""
    spin = ["python3", "-c", "while True: pass"]
    nice = "-20" if os.geteuid() == 0 else "0"
    return nice, [subprocess.Popen(["taskset", "-c", str(core), "nice", "-n", nice] + spin) for _ in range(BUSY)]


def drain(fd, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                os.read(fd, 65536)
            except OSError:
                return


def wait_end(pid, fd=None):
    while True:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return
        if fd is not None:
            drain(fd, 0.001)
        else:
            time.sleep(0.001)


def one_stop(mode):
    """Seconds from the stop to the end of the run, the busy processes' nice value."""
    fd = None
    if mode in ("ctrl-bracket", "ctrl-bracket-top", "outside-ctrl-c"):
        args = [SIMULATOR, "--flash", FLASH, "--erase", "--log", os.path.join(WORK, "log.txt")]
        if mode == "outside-ctrl-c":
            args += ["--link-pty"]
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(SIMULATOR, args)
        drain(fd, BOOT_SECONDS)
        if mode == "ctrl-bracket-top":
            os.write(fd, b"top 1\r")  # a new screen every millisecond: the device is busy
            drain(fd, 0.5)
    else:
        args = [SIMULATOR, "--flash", FLASH, "--erase"]
        stdin = subprocess.DEVNULL
        if mode == "outside-sigterm":
            args += ["--link-socket", os.path.join(WORK, "link.sock")]
        elif mode == "scripted-busy-sigterm":
            stdin = open(SCRIPT)  # commands back to back: the simulator runs flat out
        else:
            stdin = subprocess.PIPE  # a script that has not ended: the device waits for its next line
        process = subprocess.Popen(args, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pid = process.pid
        time.sleep(BOOT_SECONDS)
    core = simulator_core(pid)
    nice, busy = start_busy(core if core is not None else 0)
    time.sleep(BUSY_SECONDS)
    start = time.monotonic()
    if mode in ("ctrl-bracket", "ctrl-bracket-top"):
        os.write(fd, b"\x1d")
    elif mode == "outside-ctrl-c":
        os.write(fd, b"\x03")
    else:
        os.kill(pid, signal.SIGTERM)
    wait_end(pid, fd)
    took = time.monotonic() - start
    for process in busy:
        process.kill()
        process.wait()
    if fd is not None:
        os.close(fd)
    return took, nice


CASES = [
    ("outside-sigterm", "SIGTERM, outside main processor on the socket"),
    ("scripted-sigterm", "SIGTERM, scripted run waiting for its next line"),
    ("scripted-busy-sigterm", "SIGTERM, scripted run with commands back to back"),
    ("ctrl-bracket", "Ctrl+] at the terminal (the remote shell) at the prompt"),
    ("ctrl-bracket-top", "Ctrl+] at the terminal while `top 1` redraws"),
    ("outside-ctrl-c", "Ctrl+C at the terminal, outside main processor on the pty"),
]

print(f"| stop ({BUSY} busy processes on the simulator's core) | nice | median | longest |")
print("|---|---|---|---|")
for mode, label in CASES:
    times = []
    nice = "0"
    for _ in range(REPEAT):
        took, nice = one_stop(mode)
        times.append(took)
    print(f"| {label} | {nice} | {statistics.median(times):.3f} s | {max(times):.3f} s |")
