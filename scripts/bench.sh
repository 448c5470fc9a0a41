#!/usr/bin/env bash
# Measures kvarnel against its reference windows on a private Xvfb and rewrites
# docs/performance.md with the figures. Usage: scripts/bench.sh [runs, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

runs=${1:-3}
ensure_packages "${KVARNEL_BUILD_PACKAGES[@]}"
build_preset default

table=$(build/default/bench/kvarnel_xbench --runs "$runs")
micro=$(build/default/bench/paint_path_bench --benchmark_min_time=0.2 2>/dev/null \
    | grep -E '^[a-zA-Z]' | grep -vE '^(Running|Run on|CPU|Load|\*\*\*|Benchmark)')
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')

cat >docs/performance.md <<DOC
# Performance

Regenerate with \`scripts/bench.sh\` (about three minutes). Figures are medians over $runs
alternating runs of each program on its own Xvfb, with input through XTest; every budget is a
ratio to a reference measured in the same run.

Measured on $(date -u +%Y-%m-%d): $cpu, $(nproc) cores, $(uname -sr), $(Xvfb -version 2>&1 | grep -m1 -i 'X.Org X Server' || echo Xvfb).

The programs:
- **kvarnel**: the program itself.
- **floor**: the same Qt window with every move delivered and dropped: the toolkit's cost of
  receiving moves.
- **direct**: the same Qt window, which strokes each ring into an image with QPainter and asks
  for that rectangle to be repainted at once: the latency reference.
- **xlib**: a plain Xlib client drawing each ring with \`XDrawArc\`, for context.

$table

CPU is the process's time over all its threads, read at nanosecond resolution from
\`/proc/PID/task/*/schedstat\`, during a paced flood with the left button held: 2,000 moves at
1 kHz and 8,000 at 8 kHz, over 117 ring positions. Every move was painted when the last pass
of rings shows the colours that the fixed colour sequence gives them: a dropped move would shift
all later colours. Latency is from sending an isolated move (after \`XSync\`) until a pixel of
the new ring changes, polled with \`XGetImage\`. Start-up is from \`exec\` until the client area
shows the button. Memory is the resident size after start, and its growth from ring 20,000 to
ring 100,000.

## Where the time goes

A \`perf record -e cpu-clock\` profile of kvarnel under the 8 kHz flood spends almost all of its
time in the toolkit's side of each move: waking up in \`poll\`, reading the event from the X
connection on Qt's reader thread, handing it to the main thread and building the \`QMouseEvent\`.
That is the floor window's cost too. What kvarnel adds per move is small: the ring raster, which
replaced QPainter (about 9.5 µs a ring through QPainter, under 1 µs through the raster, below), and
marking the ring's tiles. Repainting, the largest cost of the direct window, happens at most once
per display frame, or at once after an idle frame, so it is paid about 60 times a second rather
than once a move.

Microbenchmarks of the painting path (\`build/default/bench/paint_path_bench\`, offscreen):

\`\`\`
$micro
\`\`\`
DOC
echo "wrote docs/performance.md"
