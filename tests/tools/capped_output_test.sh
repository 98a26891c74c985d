#!/usr/bin/env bash
# Runs tests/tools/capped_output.py on small commands: short output passes whole, a flood is cut
# from the middle under the cap, the command's exit status and signal come back, and a command
# killed while it floods (as ctest's time limit kills a hung test) has shown no more than half the
# cap.
set -euo pipefail
capped="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
cd "$root"
cap=10000
fail() {
  echo "FAIL: $*"
  exit 1
}

# Short output, status kept.
status=0
python3 "$capped" $cap sh -c 'echo one; echo two >&2; exit 3' >"$root/out" || status=$?
[ "$status" -eq 3 ] || fail "exit status $status, not 3"
[ "$(cat "$root/out")" = "$(printf 'one\ntwo')" ] || fail "short output changed: $(cat "$root/out")"

# A flood: under the cap, the first and the last lines kept, the cut said.
status=0
python3 "$capped" $cap sh -c 'i=0; while [ $i -lt 20000 ]; do echo "line $i"; i=$((i + 1)); done; exit 1' \
  >"$root/out" || status=$?
[ "$status" -eq 1 ] || fail "flood exit status $status, not 1"
size=$(wc -c <"$root/out")
[ "$size" -le $cap ] || fail "flood output of $size bytes passes the cap of $cap"
[ "$(head -n 1 "$root/out")" = "line 0" ] || fail "the first line is gone"
[ "$(tail -n 1 "$root/out")" = "line 19999" ] || fail "the last line is gone"
grep -q "bytes of output left out: the output is capped at $cap bytes" "$root/out" || fail "the cut is not said"

# A signal ends the wrapper as it ended the command.
status=0
(python3 "$capped" $cap sh -c 'kill -TERM $$' >"$root/out") 2>/dev/null || status=$?
[ "$status" -eq $((128 + 15)) ] || fail "a termination came back as status $status"

# Killed while flooding, with the command it runs: no more than half the cap was shown.
status=0
(timeout -s KILL 2 python3 "$capped" $cap sh -c 'while :; do echo flooding; done' >"$root/out") 2>/dev/null ||
  status=$?
[ "$status" -ne 0 ] || fail "the endless command ended by itself"
size=$(wc -c <"$root/out")
[ "$size" -le $((cap / 2)) ] || fail "a killed flood showed $size bytes"
echo "capped_output: every case passed"
