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

Regenerate with \`scripts/bench.sh\` (about four minutes). Figures are medians over $runs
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
second instead of once a move. Latency p95 is the noisiest figure here; over repeated runs it
has fallen on either side of the direct window's.

Microbenchmarks of the painting path (\`build/default/bench/paint_path_bench\`, offscreen):

\`\`\`
$micro
\`\`\`
DOC
echo "wrote docs/performance.md"
