#!/usr/bin/env bash
# Measures kvarnel against its reference windows on a private Xvfb and under a private headless
# sway, and rewrites docs/performance.md with the figures. Usage: scripts/bench.sh [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

runs=${1:-5}
ensure_packages "${KVARNEL_BUILD_PACKAGES[@]}"
build_preset default

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# A lost move makes the harness fail, and with it this script, before the figures are written.
table=$(build/default/bench/kvarnel_xbench --runs "$runs")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
micro=$(build/default/bench/paint_path_bench --benchmark_min_time=0.2 2>/dev/null \
    | grep -E '^[a-zA-Z]' | grep -vE '^(Running|Run on|CPU|Load|\*\*\*|Benchmark)')
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
sway_version=$(sway --version 2>/dev/null | head -1)

cat >docs/performance.md <<DOC
# Performance

Regenerate with \`scripts/bench.sh\` (about half an hour). Each program runs on a display server
of its own: on Xvfb with input through XTest, and natively on Wayland under headless sway with
input through a virtual pointer. Every budget is a ratio to a reference measured in the same run,
over $runs runs; figures in brackets are the spread over the runs (lowest–highest).

Measured on $(date -u +%Y-%m-%d): $cpu, $(nproc) cores, $(uname -sr), $(Xvfb -version 2>&1 | grep -m1 -i 'X.Org X Server' || echo Xvfb), $sway_version (pixman renderer).
The machine was shared with other work: its load average (1, 5 and 15 minutes) was $load_before
when the measurement began and $load_after when it ended, and each run below says how much of
its CPU other processes took.

The programs:
- **kvarnel**: the program itself.
- **floor**: the same Qt window with every move delivered and dropped: the toolkit's cost of
  receiving moves.
- **direct**: the same Qt window, which strokes each ring into an image with QPainter and asks
  with \`update()\` for the ring's rectangle to be repainted: the latency reference.
- **xlib**: a plain Xlib client drawing each ring with \`XDrawArc\`, for context (X11 only).

$table

## How CPU is measured

CPU is a process's time over all its threads, read at nanosecond resolution from
\`/proc/PID/task/*/schedstat\`, for the program and for its display server (Xvfb or sway), while
the harness sends a paced flood with the left button held over 117 ring positions 30 px apart:
500 moves at 1 kHz, 2,000 at 8 kHz. The server's figure is the work each move costs it: the
input itself, the events it sends, and the pictures the program puts on the screen. A run starts
three instances of every program, each on a server of its own, and then floods them in 15 rounds
at both rates, taking turns in an order that rotates from round to round, so that a busy moment
of the machine falls on all of them alike. The harness, the programs and the servers are pinned to
three cores of their own, the same for every program (other processes on the machine are not kept
off them). Each program's figures are the medians of all its trials over all runs, and its
server's likewise; the program + server column is the sum of the two, and a ratio is the quotient
of two columns. Its 95% interval comes from resampling the trials, each kept with the floor
window's of the same round, and its spread over the runs (each run's ratio of its own medians) is
in brackets; the table after each server's gives every run's ratio and interval, and how busy the
machine was during it. A budget is met or missed only when the whole interval lies on one side of
it; otherwise the verdict says it is not resolved, rather than one that the machine's load could
flip.

Every move was painted when the last pass of rings of every instance shows the colours that the
fixed colour sequence gives them, worked out apart from the program: a dropped move would shift
all later colours, and the harness would fail.

Why so much machinery: one flood a program and run, as the benchmark did before, gave ratios that
moved by a fifth from run to run on a busy machine, more than any change they were meant to show,
and a verdict that followed the machine's load. The machine has no hardware counters (\`perf
stat\` counts no instructions), so the figures come from time, and on a shared machine time moves:
single trials of half a second move by about a quarter when others keep the machine busy, and
what settles a ratio is many trials, taken in turns. How well this run resolved each ratio is in
its interval and in the runs' spread.

## Latency, start-up and memory

Latency is from sending a move (and waiting until the server has handled it) until a pixel on the
new ring's left edge changes on the screen, with moves 30 ms apart: 117 isolated moves over the
grid, and a slow stroke right to left, 3 px a move, whose rings overlap the last dozen. The
programs run side by side, each on its own server, unpinned, and take turns move by move, so that
a busy moment of the machine falls on all alike. The figures are the median over the runs of each
run's p50 and p95, with their spread. On X11 the pixels are polled with \`XGetImage\`. On
Wayland they are polled with \`grim\` through the compositor, which shows a change only with its
next output frame, at 60 Hz: Wayland latencies are counted in frames and include the
compositor's own delay, so they compare the two windows with each other but not with X11.
Start-up is from \`exec\` until the client area shows the button.

Memory is the resident size after start, and its growth from ring 50,000 to ring 200,000 of a
flood at 8 kHz, for the program and for the floor window under the same moves. The flood is no
faster because a window that falls behind then measures its backlog: on X11, Qt's event reader
thread takes every event off the connection at once and queues it until the window gets to it,
and at 20 kHz on a busy machine the program's resident size grew by up to 56 MiB over a million
rings, the floor window's by over 1 MiB, outside the main heap, in the malloc arena of a thread
(the reader allocates every event it queues); on Wayland, sway dropped a client that fell that far
behind, the floor window and the program alike.

When this was looked into, over a million rings and five runs on each server, the program's
resident size grew after warm-up by 40 to 208 KiB on X11 and up to 148 KiB on Wayland, and the
floor window's by 0 to 108 KiB. Read from \`/proc/PID/smaps\` and the thread count, the
program's extra growth was threads: Qt blended a tall rectangle of a repaint span by span on its
thread pool when the painter's clip held many rectangles, as a frame of a fast stroke's tiles
does, and every pool thread it started brought a stack and a malloc arena of its own, and after
30 idle seconds went, to be started again later. The canvas now clips each rectangle it paints to
itself, and no pool thread starts. What remains is the same in the floor window, which paints
nothing: the allocator's high-water marks in the main heap and in the arena of Qt's event reader
thread, and library code first run late (64 KiB of QtGui in some runs). The budget is therefore
the floor window's highest growth over the runs, plus 128 KiB.

## Where the time goes

In a \`perf record -e cpu-clock -a -g\` profile taken while the harness runs, kvarnel's own code
(the ring raster, the repaint tiles, the random source and the brush) takes under 1% of the
process's samples. The rest is the toolkit's side of each move, which the floor window pays as
well: Qt's event delivery (QtGui, QtCore, QtWidgets and the xcb platform, about half), the
kernel's socket reads, \`poll\` and wake-ups, and at start-up fontconfig. Two changes made the
difference to the user-visible figures. Rings are drawn by a small raster instead of QPainter
(about 9.5 µs a ring through QPainter, under 1 µs through the raster, below), which also took the
sanitizer build's storm test inside its deadline. And the screen is updated at most once per
display frame, or at once after an idle frame, with the changed area kept as tiles rather than a
growing \`QRegion\`: repainting, the largest cost of the direct window, is paid about 60 times a
second instead of once a move. A ring shown after an idle frame is
repainted as exactly the pixels the raster wrote: on X11, Qt's shared-memory backing store makes a
round trip to the server before it paints over anything it flushed since the last one, and
rectangles rounded out to tiles, or given a margin, overlapped the last ring's even 30 px away.
Exact rectangles brought the p50 latency of isolated moves from above the direct window's (1.24
times, in the run before the change) to below it. Under a flood the once-a-frame repaint still overlaps the last one and pays that round trip, about 60
times a second. Latency p95 is the noisiest figure here: on a shared machine it
follows the machine's load more than either program, hence the turns move by move and the
spreads. On Wayland both windows reach the screen with the compositor's next frame, which hides
any difference under a millisecond between them.

The thin ring is the edge of a disk of pixel centres, row by row, so that it is closed at every
centre: the raster before it, one pixel per column and per row up to the 45° points, left a gap at
each of them. Measured against it on one machine, built alike and run alternately on one pinned
core (the machine was busy): \`ringRaster\` 389 ns before and 409 ns after (medians of 7 runs, each
run's figures moving by ±30%), and by instruction count, which load does not change (callgrind,
200,000 rings at the benchmark's centres), 3,190 instructions a ring before and 3,330 after.

Microbenchmarks of the painting path (\`build/default/bench/paint_path_bench\`, offscreen):

\`\`\`
$micro
\`\`\`
DOC
echo "wrote docs/performance.md"
