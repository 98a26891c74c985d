#!/usr/bin/env python3
"""Fails when a ctest entry of the build has no time limit (TIMEOUT property), or one below the
default limit.

    check_time_limits.py <ctest> <build folder> [<default limit in seconds>]

Without a limit a hanging entry holds the whole run instead of failing; ctest lists every entry of
every folder with its properties, so an entry declared where no limit is set is found here. A limit
is for hangs only: the default leaves room for a slow machine, and no entry is given less, so that
a machine slower than the one an entry was timed on never fails a working test by its clock."""

import json
import subprocess
import sys


def main(args):
    ctest, build = args[:2]
    least = float(args[2]) if len(args) > 2 else 0
    listing = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build], check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    limits = {test["name"]: max([float(p["value"]) for p in test.get("properties", []) if p["name"] == "TIMEOUT"],
                                default=0)
              for test in tests}
    unlimited = [name for name, limit in limits.items() if limit <= 0]
    short = [name for name, limit in limits.items() if 0 < limit < least]
    for name in unlimited:
        print(f"ctest entry {name} has no time limit (TIMEOUT)")
    for name in short:
        print(f"ctest entry {name} has a time limit of {limits[name]:g} s, below the default {least:g} s")
    if not unlimited and not short:
        print(f"{len(tests)} ctest entries, each with a time limit of at least {least:g} s")
    return 1 if unlimited or short or not tests else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
