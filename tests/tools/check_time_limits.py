#!/usr/bin/env python3
"""Fails when a ctest entry of the build has no time limit (TIMEOUT property).

    check_time_limits.py <ctest> <build folder>

Without a limit a hanging entry holds the whole run instead of failing; ctest lists every entry of
every folder with its properties, so an entry declared where no limit is set is found here."""

import json
import subprocess
import sys


def main(args):
    ctest, build = args
    listing = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build], check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    unlimited = [test["name"] for test in tests
                 if not any(p["name"] == "TIMEOUT" and float(p["value"]) > 0 for p in test.get("properties", []))]
    for name in unlimited:
        print(f"ctest entry {name} has no time limit (TIMEOUT)")
    if not unlimited:
        print(f"{len(tests)} ctest entries, each with a time limit")
    return 1 if unlimited or not tests else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
