#!/usr/bin/env bash
# Runs tools/check-doc-links on a small fixture tree: documents whose links, contents list and text
# are whole pass, and each planted fault fails naming its file and line.
set -euo pipefail
check="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT

# Two documents: a repeated heading is reached as "-1", a tag gives an anchor, a heading inside a
# code block is no section, and a link from one document reaches a section of the other. Lines no
# merge left pass too: repeated lines inside a code block, table rows that begin alike, one
# "Tests:" line in each section, and a fault table whose rows their layers list in order (a list
# may wrap).
make_tree() {
  rm -rf "$root"/*
  mkdir -p "$root/docs"
  cat >"$root/docs/note.md" <<'EOF'
# Note

## Contents

- [The `rtl` layer: streams](#the-rtl-layer-streams)
  - [Units](#units)
- [The `gl` layer](#the-gl-layer)
- [Faults](#faults)
  - [Units](#units-1)

## The `rtl` layer: streams

### Units

```
## not a section
  }
  }
A line of code that is long enough to be compared, kept twice.
A line of code that is long enough to be compared, kept twice.
```

| unit | job |
|---|---|
| `streams`: the stream classes and their file and memory kinds | bytes in and out |
| `streams`: the stream classes and their file and memory kinds, buffered | the same, buffered |

A save writes a sibling first and renames it over the target ([F1](#f1)).

Recorded fault fixes of this layer: [F1](#f1), [F2](#f2).

Tests: `tests/rtl`.

## The `gl` layer

Recorded fault fixes of this layer:
[F3](#f3).

Tests: `tests/gl`.

## Faults

### Units

| id | where |
|---|---|
| <a id="f1"></a>F1 | [the layer](#the-rtl-layer-streams) |
| <a id="f2"></a>F2 | [the layer](#the-rtl-layer-streams) |
| <a id="f3"></a>F3 | [the layer](#the-gl-layer) |

EOF
  printf '# Read me\n\nSee [F1](docs/note.md#f1) and [the note](docs/note.md).\n' >"$root/README.md"
  # The architecture note's Units tables and the sources they place: a unit with its header,
  # source and part files (one named by its suffix, one by its own name), a header-only unit, and a
  # subfolder's table.
  cat >"$root/docs/architecture.md" <<'EOF'
# Architecture

## source/rtl: the runtime

### Units of source/rtl

| unit | part files | what it holds |
|---|---|---|
| `streams` | `.File.cpp`, `buffers.inc` | Byte streams. |
| `scope` |  | A guard. |

`rtl/sub`:

| unit | part files | what it holds |
|---|---|---|
| `deep` |  | A unit of a subfolder. |

### Streams

The stream classes.
EOF
  mkdir -p "$root/source/rtl/sub"
  touch "$root"/source/rtl/{streams.h,streams.cpp,streams.File.cpp,buffers.inc,scope.h} \
        "$root"/source/rtl/sub/{deep.h,deep.cpp}
}

expect_pass() {
  if ! "$check" "$root" >/dev/null; then
    echo "FAIL: a whole tree was refused:"
    "$check" "$root" || true
    exit 1
  fi
}

# $1: the file to append to, $2: the text to plant, $3: the text the report must hold for the
# plant's last line.
expect_fault() {
  make_tree
  printf '%s\n' "$2" >>"$root/$1"
  local line output
  line=$(wc -l <"$root/$1")
  if output=$("$check" "$root" 2>&1); then
    echo "FAIL: '$2' in $1 passed"
    exit 1
  fi
  if ! grep -qF "$1:$line: $3" <<<"$output"; then
    echo "FAIL: '$2' in $1 was not reported as '$1:$line: $3'; got:"
    echo "$output"
    exit 1
  fi
}

make_tree
expect_pass
expect_fault README.md 'See [gone](docs/gone.md).' '"docs/gone.md" names a file that does not exist'
expect_fault README.md 'See [F9](docs/note.md#f9).' '"docs/note.md#f9" names a section that does not exist'
expect_fault docs/note.md 'Back to [units](#units-2).' '"#units-2" names a section that does not exist'
expect_fault docs/note.md '### Limits' 'the contents list does not reach "Limits" (#limits) in its place'

# What a merge that keeps both sides' lines leaves: each plant (\n between its lines) at the end of
# the fault section of a copy of the note of its own, and the report on its last line. One run
# checks all copies.
row() { printf '| <a id="f%s"></a>F%s | [the layer](#%s) |' "$1" "$2" "$3"; }
merge_debris=(
  'A line kept twice.\nA line kept twice.'
  'the line before is the same line'
  'Each row is one fault that the project fixed and\nEach row is one fault that the project fixed and the test that shows it.'
  'begins as line'
  'Tests: `tests/faults`.\n\nTests: `tests/more`.'
  'a second "Tests:" line in one section'
  'Recorded fault fixes of this layer: [F1](#f1).\n\nRecorded fault fixes of this layer: [F2](#f2).'
  'a second "Recorded fault fixes" line in one section'
  'Recorded fault fixes of this layer: [F2](#f2), [F1](#f1).'
  'the fault rows of "Recorded fault fixes" are not in ascending order'
  "$(row 2 2 the-rtl-layer-streams)"
  'fault row F2 comes after F3 (rows out of order)'
  "$(row 3 3 the-gl-layer)\n$(row 3 3 the-gl-layer)"
  'the line before is the same line'
  "$(row 4 4 the-rtl-layer-streams)"
  "fault row F4 is linked from no section's \"Recorded fault fixes\" line"
  "Recorded fault fixes of this layer: [F4](#f4).\n\n$(row 4 4 the-gl-layer)"
  'fault row F4 is missing from the "Recorded fault fixes" line of its section (#the-gl-layer)'
  "$(row 4 5 the-gl-layer)"
  'row F5 has the anchor f4'
)
make_tree
expected=()
for ((i = 0; i < ${#merge_debris[@]}; i += 2)); do
  copy="docs/case$i.md"
  cp "$root/docs/note.md" "$root/$copy"
  printf '%b\n' "${merge_debris[i]}" >>"$root/$copy"
  expected+=("$copy:$(wc -l <"$root/$copy"): ${merge_debris[i + 1]}")
done
if output=$("$check" "$root" 2>&1); then
  echo "FAIL: the notes with merge debris passed"
  exit 1
fi
for report in "${expected[@]}"; do
  if ! grep -qF "$report" <<<"$output"; then
    echo "FAIL: '$report' was not reported; got:"
    echo "$output"
    exit 1
  fi
done

# The Units tables and the files under source/: each change to a whole tree, and what the report
# must say (a command is split at blanks, so a planted row has none).
units_cases=(
  'touch source/rtl/stray.cpp'
  'docs/architecture.md: source/rtl/stray.cpp has no row in the Units table of its folder'
  'touch source/rtl/sub/extra.h'
  'docs/architecture.md: source/rtl/sub/extra.h has no row in the Units table of its folder'
  'rm source/rtl/scope.h'
  'docs/architecture.md:10: the row of `scope` names no file in source/rtl'
  'rm source/rtl/streams.File.cpp'
  'docs/architecture.md:9: the part file `.File.cpp` of `streams` (source/rtl/streams.File.cpp) does not exist'
  'rm source/rtl/buffers.inc'
  'docs/architecture.md:9: the part file `buffers.inc` of `streams` (source/rtl/buffers.inc) does not exist'
  'sed -i 10a|`streams.File`||A_part_file_as_a_unit_too.| docs/architecture.md'
  'docs/architecture.md:11: source/rtl/streams.File.cpp is named by the row at line 9 too'
)
for ((i = 0; i < ${#units_cases[@]}; i += 2)); do
  make_tree
  (cd "$root" && ${units_cases[i]})
  if output=$("$check" "$root" 2>&1); then
    echo "FAIL: '${units_cases[i]}' passed"
    exit 1
  fi
  if ! grep -qF "${units_cases[i + 1]}" <<<"$output"; then
    echo "FAIL: '${units_cases[i]}' was not reported as '${units_cases[i + 1]}'; got:"
    echo "$output"
    exit 1
  fi
done
echo "check-doc-links fixture: all cases behave"
