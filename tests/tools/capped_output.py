#!/usr/bin/env python3
"""Runs a test program and passes on at most a cap of its output.

    capped_output.py <bytes> <command> [<argument> ...]

ctest keeps and prints the whole output of an entry, however large: a program that hangs in a loop
that prints filled the log with gigabytes before its time limit ended it. This runs the command
with its output and error output through one pipe, passes on the first half of the cap as it comes
(so that a program the time limit kills has shown its start), and keeps only the last half of the
cap of the rest, printed when the program ends behind a line that says how much was left out: the
failures' lines and GoogleTest's closing list of failed tests both stay. It ends as the command
did: with its exit status, or by the same signal."""

import collections
import os
import resource
import signal
import subprocess
import sys


def main(args):
    cap = int(args[0])
    command = args[1:]
    head = cap // 2
    # Room for the line that says what was left out.
    tail_size = max(cap - head - 200, 0)
    out = sys.stdout.buffer
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    passed = 0
    seen = 0  # bytes after the first half
    tail = collections.deque()
    kept = 0
    source = process.stdout.fileno()
    while True:
        chunk = os.read(source, 1 << 20)
        if not chunk:
            break
        if passed < head:
            part = chunk[:head - passed]
            out.write(part)
            out.flush()
            passed += len(part)
            chunk = chunk[len(part):]
        if chunk:
            tail.append(chunk)
            kept += len(chunk)
            seen += len(chunk)
            while tail and kept - len(tail[0]) >= tail_size:
                kept -= len(tail.popleft())
    status = process.wait()
    last = b"".join(tail)[-tail_size:] if tail_size else b""
    if seen > len(last):
        out.write(f"\n[... {seen - len(last)} bytes of output left out: the output is capped at {cap} bytes ...]\n".encode())
    out.write(last)
    out.flush()
    if status < 0:
        # The command dumped its own core if it was to; this process dumps none.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
