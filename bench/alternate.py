# SPDX-License-Identifier: Apache-2.0
"""Times commands in turn, round after round, so that a drift of the machine
touches all of them alike, and checks after each timed run, outside the
time, that it did the work it is named for; a run that did not stops the
benchmark. Prints, for each command, its median wall time in milliseconds
and the median of its per-round ratio to the first command.

    alternate.py ROUNDS PLAN_FILE

The plan has a line per step; a command has one or more variants, run in
turn (two lengths, so that each run changes the file):

    command NAME
    prepare SHELL      before each run of this variant, outside the time
    run ARGV           the timed process (shell words, no shell)
    run-each N ARGV    N processes one after another, {} in ARGV the index
    run-burst DIR N TEXT  renames DIR/Q1.ppd.N ... DIR/QN.ppd.N into place,
                       then waits until each DIR/Qi.ppd holds TEXT
    check SHELL        after each run, outside the time; must succeed
    check-new PATH...  each PATH must be another inode after the run
    variant            starts the command's next variant
"""
import ctypes
import os
import select
import shlex
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BURST_BOUND_S = 120


def parse(path):
    commands = []
    with open(path, encoding="utf-8") as plan:
        for line in plan:
            word, _, rest = line.strip().partition(" ")
            if not word or word.startswith("#"):
                continue
            if word == "command":
                commands.append({"name": rest, "variants": [{}]})
            elif word == "variant":
                commands[-1]["variants"].append({})
            else:
                commands[-1]["variants"][-1][word] = rest
    return commands


def spawn(argv):
    """Runs argv; what it says goes to a scratch file, shown if it fails."""
    with open(os.devnull, "wb") as null, tempfile.TemporaryFile() as said:
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                                           (os.POSIX_SPAWN_DUP2, said.fileno(), 2)])
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            said.seek(0)
            sys.exit(f"failed: {shlex.join(argv)}\n{said.read().decode(errors='replace')}")


libc = ctypes.CDLL(None, use_errno=True)
IN_MOVED_TO, IN_CLOSE_WRITE = 0x80, 0x8


def burst(directory, count, text):
    """Renames the prepared files into place and returns once every queue's
    PPD holds text: woken by the directory's events, never by a clock."""
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, directory.encode(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0:
        sys.exit("cannot watch " + directory)
    pending = {f"Q{i}.ppd" for i in range(1, count + 1)}
    needle = text.encode()
    start = time.perf_counter_ns()
    for name in sorted(pending):
        os.rename(os.path.join(directory, name + ".N"), os.path.join(directory, name))
    deadline = time.monotonic() + BURST_BOUND_S
    try:
        while pending:
            if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
                sys.exit(f"the burst was not set again: {len(pending)} queues left")
            data = os.read(fd, 65536)
            changed = set()
            while data:
                _, _, _, size = struct.unpack_from("iIII", data)
                changed.add(data[16:16 + size].rstrip(b"\0").decode())
                data = data[16 + size:]
            for name in changed & pending:
                with open(os.path.join(directory, name), "rb") as ppd:
                    if needle in ppd.read():
                        pending.discard(name)
        return (time.perf_counter_ns() - start) / 1e6
    finally:
        os.close(fd)


def timed(variant):
    if "run-burst" in variant:
        directory, count, text = variant["run-burst"].split(" ", 2)
        return burst(directory, int(count), text)
    start = time.perf_counter_ns()
    if "run-each" in variant:
        count, _, argv = variant["run-each"].partition(" ")
        for i in range(1, int(count) + 1):
            spawn([word.replace("{}", str(i)) for word in shlex.split(argv)])
    else:
        spawn(shlex.split(variant["run"]))
    return (time.perf_counter_ns() - start) / 1e6


def inodes(paths):
    return [os.stat(path).st_ino for path in paths]


def run(command, counter):
    variant = command["variants"][counter % len(command["variants"])]
    if "prepare" in variant:
        subprocess.run(["bash", "-c", variant["prepare"]], check=True)
    watched = shlex.split(variant.get("check-new", ""))
    before = inodes(watched)
    elapsed = timed(variant)
    if any(a == b for a, b in zip(before, inodes(watched))):
        sys.exit(f"{command['name']}: a file was not stored anew")
    if "check" in variant and subprocess.run(["bash", "-c", variant["check"]]).returncode != 0:
        sys.exit(f"{command['name']}: did not do its work ({variant['check']})")
    return elapsed


def main():
    rounds, commands = int(sys.argv[1]), parse(sys.argv[2])
    counters = [0] * len(commands)

    def next_run(i):
        counters[i] += 1
        return run(commands[i], counters[i] - 1)

    for i in range(len(commands)):
        for _ in range(2):
            next_run(i)  # warm-up
    times = [[] for _ in commands]
    for r in range(rounds):
        order = list(range(len(commands)))
        order = order[r % len(order):] + order[:r % len(order)]
        for i in order:
            times[i].append(next_run(i))
    for i in range(len(commands)):
        ratio = statistics.median(t / f for t, f in zip(times[i], times[0]))
        print(f"{statistics.median(times[i]):.2f} {ratio:.3f}")


main()
