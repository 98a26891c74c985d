#!/usr/bin/env bash
# Runs tools/check-doc-links on a small fixture tree: documents whose links and contents list are
# whole pass, and each planted fault fails naming its file and line.
set -euo pipefail
check="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT

# Two documents: a repeated heading is reached as "-1", a tag gives an anchor, a heading inside a
# code block is no section, and a link from one document reaches a section of the other.
make_tree() {
  rm -rf "$root"/*
  mkdir -p "$root/docs"
  cat >"$root/docs/note.md" <<'EOF'
# Note

## Contents

- [The `rtl` layer: streams](#the-rtl-layer-streams)
  - [Units](#units)
- [Faults](#faults)
  - [Units](#units-1)

## The `rtl` layer: streams

### Units

```
## not a section
```

## Faults

### Units

| <a id="f1"></a>F1 | see [the layer](#the-rtl-layer-streams) |
EOF
  printf '# Read me\n\nSee [F1](docs/note.md#f1) and [the note](docs/note.md).\n' >"$root/README.md"
}

expect_pass() {
  if ! "$check" "$root" >/dev/null; then
    echo "FAIL: a whole tree was refused:"
    "$check" "$root" || true
    exit 1
  fi
}

# $1: the file to append to, $2: the text to plant, $3: the text the report must hold.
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
expect_fault README.md 'See [F2](docs/note.md#f2).' '"docs/note.md#f2" names a section that does not exist'
expect_fault docs/note.md 'Back to [units](#units-2).' '"#units-2" names a section that does not exist'
expect_fault docs/note.md '### Limits' 'the contents list does not reach "Limits" (#limits) in its place'
echo "check-doc-links fixture: all cases behave"
