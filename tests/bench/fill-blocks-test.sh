#!/usr/bin/env bash
# scripts/bench.sh's filler of a document's generated blocks: it fills the blocks it is given,
# keeps every other byte, and refuses a document whose markers are out of place without touching
# it; and the harness's report split into those blocks. Usage: fill-blocks-test.sh BENCH_SH
set -euo pipefail
# shellcheck source=scripts/bench.sh
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Whatever the filler does, it leaves nothing beside the document.
no_leftovers() {
    local left
    left=$(find "$work/doc" -mindepth 1 -not -name doc.md)
    [[ -z $left ]] || fail "$1: left behind: $left"
}

# A document with prose around and between its blocks, one block of the other release, and an
# empty one; the prose quotes a marker, indents, and holds backslashes and a tab.
mkdir "$work/doc"
cat >"$work/doc/doc.md" <<'DOC'
# Figures

Prose the document owns, which quotes a marker: `<!-- bench:debian12-cpu -->`.
<!-- bench:debian12-cpu -->

| figure | value |
|---|---|
| old | 1.00 |

<!-- /bench:debian12-cpu -->
<!-- bench:debian13-cpu -->

| figure | value |
|---|---|
| other release | 2.00 |

<!-- /bench:debian13-cpu -->
Prose between the blocks.
<!-- bench:debian12-micro -->
<!-- /bench:debian12-micro -->

Prose after the last block,
  indented, with a backslash \\ and a tab	here,

and a last paragraph.
DOC
chmod 640 "$work/doc/doc.md"
cat >"$work/cpu" <<'BLOCK'

| figure | value |
|---|---|
| new, longer than the old | 3.00 |
| a second row | 4.00 |

BLOCK
# With no newline at its end, which the filler must add before the closing marker.
printf 'micro: 5 ns' >"$work/micro"

cat >"$work/expected.md" <<'DOC'
# Figures

Prose the document owns, which quotes a marker: `<!-- bench:debian12-cpu -->`.
<!-- bench:debian12-cpu -->

| figure | value |
|---|---|
| new, longer than the old | 3.00 |
| a second row | 4.00 |

<!-- /bench:debian12-cpu -->
<!-- bench:debian13-cpu -->

| figure | value |
|---|---|
| other release | 2.00 |

<!-- /bench:debian13-cpu -->
Prose between the blocks.
<!-- bench:debian12-micro -->
micro: 5 ns
<!-- /bench:debian12-micro -->

Prose after the last block,
  indented, with a backslash \\ and a tab	here,

and a last paragraph.
DOC

# Given out of the document's order, as the filler must not rely on it.
if ! bench_fill_blocks "$work/doc/doc.md" debian12-micro "$work/micro" \
    debian12-cpu "$work/cpu"; then
    fail "filling: refused a well-formed document"
elif ! cmp -s "$work/doc/doc.md" "$work/expected.md"; then
    fail "filling: the document is not as expected:"
    diff -u "$work/expected.md" "$work/doc/doc.md" || true
fi
[[ $(stat -c %a "$work/doc/doc.md") == 640 ]] \
    || fail "filling: the document's mode became $(stat -c %a "$work/doc/doc.md")"
no_leftovers filling

# Each document is refused, untouched, with a message that names the block at fault: the one
# with a marker out of place, even where another block is the one filled.
# Usage: refused CASE CULPRIT BLOCK_FILLED LINE...
refused() {
    local case=$1 culprit=$2 block=$3
    shift 3
    printf '%s\n' "$@" >"$work/doc/doc.md"
    cp "$work/doc/doc.md" "$work/before.md"
    if bench_fill_blocks "$work/doc/doc.md" "$block" "$work/cpu" 2>"$work/message"; then
        fail "$case: accepted"
    fi
    cmp -s "$work/doc/doc.md" "$work/before.md" || fail "$case: the document was changed"
    grep -qE "block $culprit([^-0-9A-Za-z]|$)" "$work/message" \
        || fail "$case: the message does not name block $culprit: $(cat "$work/message")"
    no_leftovers "$case"
}
refused "never closed" debian12-x11 debian12-x11 \
    '<!-- bench:debian12-x11 -->' old
refused "closed, never opened" debian12-x11 debian12-x11 \
    text '<!-- /bench:debian12-x11 -->'
refused "closed as another" debian12-x11 debian12-x11 \
    '<!-- bench:debian12-x11 -->' '<!-- /bench:debian12-x1 -->'
refused "another opened inside" debian12-x11 debian12-cpu \
    '<!-- bench:debian12-x11 -->' '<!-- bench:debian12-cpu -->' \
    '<!-- /bench:debian12-cpu -->' '<!-- /bench:debian12-x11 -->'
refused "opened twice" debian12-x11 debian12-x11 \
    '<!-- bench:debian12-x11 -->' '<!-- /bench:debian12-x11 -->' \
    '<!-- bench:debian12-x11 -->' '<!-- /bench:debian12-x11 -->'
refused "missing" debian12-x11 debian12-x11 \
    '<!-- bench:debian13-x11 -->' other '<!-- /bench:debian13-x11 -->'
refused "another block unbalanced" debian13-cpu debian12-x11 \
    '<!-- bench:debian12-x11 -->' old '<!-- /bench:debian12-x11 -->' \
    '<!-- bench:debian13-cpu -->' rest
refused "marker mistyped" debian12-x11 debian12-x11 \
    '<!-- bench:debian12-x11 -->' old '<!-- /bench:debian12-x11-->'

# The harness's report split into blocks: each section under its heading, with the release and
# then the stamp, the pinned cores in the CPU trials' blocks, and the closing count a block of its
# own. A section the report leaves out (Wayland here) gets no block, and one it does not know is
# refused rather than dropped.
mkdir "$work/report"
cat >"$work/report.txt" <<'REPORT'
Pinned to cores: harness 1, programs 2, display servers 3.

### X11 (Xvfb, input through XTest)

| x11 cpu |

| x11 latency |

### Start-up and memory

| memory |

Moves not painted in order: 0.
REPORT
if ! bench_report_blocks "$work/report.txt" "$work/report" "Debian 12" "Measured then."; then
    fail "report: refused"
fi
printf '%s\n' "" "### X11 (Xvfb, input through XTest), Debian 12" "" \
    "Measured then. Pinned to cores: harness 1, programs 2, display servers 3." "" \
    "| x11 cpu |" "" "| x11 latency |" "" >"$work/expected-x11"
printf '%s\n' "" "### Start-up and memory, Debian 12" "" "Measured then." "" "| memory |" "" \
    >"$work/expected-memory"
printf '%s\n' "" "Measured then." "Moves not painted in order: 0." "" >"$work/expected-painted"
for part in x11 memory painted; do
    cmp -s "$work/report/$part" "$work/expected-$part" \
        || { fail "report: block $part:"; diff -u "$work/expected-$part" "$work/report/$part"; }
done
left=$(find "$work/report" -mindepth 1 -not -name x11 -not -name memory -not -name painted)
[[ -z $left ]] || fail "report: blocks it does not hold: $left"
printf '%s\n' "### X11 (Xvfb, input through XTest)" "| x11 |" "### Frames per second" "| fps |" \
    >"$work/report.txt"
if bench_report_blocks "$work/report.txt" "$work/report" "Debian 12" "Measured." \
    2>"$work/message"; then
    fail "report: a section with no block was taken"
fi
grep -q "Frames per second" "$work/message" \
    || fail "report: the refusal does not name the section: $(cat "$work/message")"

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
