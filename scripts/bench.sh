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
# Start-up and memory on every session, and what a frame of a stroke copies on Wayland.
startup=$(build/default/bench/kvarnel_start_probe --runs 7 build/default/shell/kvarnel \
    | sed 's#build/default/shell/kvarnel#kvarnel#')
copies=$(build/default/bench/kvarnel_start_probe --stroke 3 --runs 3 \
    --kinds Sway,KWinWayland,MutterWayland build/default/shell/kvarnel \
    | sed 's#build/default/shell/kvarnel#kvarnel#')
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
sway_version=$(sway --version 2>/dev/null | head -1)

cat >docs/performance.md <<DOC
# Performance

Regenerate with \`scripts/bench.sh\` (about forty minutes). Each program runs on a display server
of its own: on Xvfb with input through XTest, and natively on Wayland under headless sway with
input through a virtual pointer. Every budget is a ratio to a reference measured in the same run,
over $runs runs; figures in brackets are the spread over the runs (lowest–highest).

Measured on $(date -u +%Y-%m-%d): $cpu, $(nproc) cores, $(uname -sr), $(Xvfb -version 2>&1 | grep -m1 -i 'X.Org X Server' || echo Xvfb), $sway_version (pixman renderer).
The machine was shared with other work: its load average (1, 5 and 15 minutes) was $load_before
when the measurement began and $load_after when it ended, and each run below says how much of
its CPU other processes took.

The programs:
- **kvarnel**: the program itself.
- **presenting**: the same Qt window, which counts every move and once a display frame shows a
  square of 3 pixels at the last move's place in a colour that is the count, paced as the program
  paces its frames (at once after an idle frame, else at the frame's end, by the screen's refresh
  rate): the least any painting program must do, and what the budgets are judged against.
- **floor**: the same Qt window with every move delivered and dropped: the toolkit's cost of
  receiving moves, which never presents.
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
flip. The budgets are ratios to the presenting floor, 1.1 at both rates, the same as for
instructions below; the ratio to the toolkit floor is beside them.

Every move was painted when the last pass of rings of every instance shows the colours that the
fixed colour sequence gives them, worked out apart from the program: a dropped move would shift
all later colours, and the harness would fail. The presenting floor's square must show the
harness's own count of the moves it sent.

Why so much machinery: one flood a program and run, as the benchmark did before, gave ratios that
moved by a fifth from run to run on a busy machine, more than any change they were meant to show,
and a verdict that followed the machine's load. The machine has no hardware counters (\`perf
stat\` counts no instructions), so the figures come from time, and on a shared machine time moves:
single trials of half a second move by about a quarter when others keep the machine busy, and
what settles a ratio is many trials, taken in turns. How well this run resolved each ratio is in
its interval and in the runs' spread.

## How instructions are counted

Callgrind counts what a program executes, which the machine's load does not move. The harness
(\`kvarnel_xbench --instructions-only\`, part of every full run) starts kvarnel, the presenting
floor and the toolkit floor under \`valgrind --tool=callgrind\`, each on a server of its own,
sends 117 moves to warm up, and then the CPU trials' floods twice each, 500 moves at 1 kHz and
2,000 at 8 kHz, with a dump of callgrind's counts (\`callgrind_control -d\`) after each. A figure
is the lower of the two floods' instructions, of all the program's threads, over the moves: work
done once only adds (a late expose of the window, at which fontconfig built its fonts, once made
a flood cost 900,000 instructions a move).

Callgrind runs a Qt program some 50 times slower, so the stream is sent 48 times slower, and the
display's frames are slowed alike, so that a frame holds as many moves as at full speed (about
17 at 1 kHz, 133 at 8 kHz). On sway the output's refresh rate is lowered to 1.25 Hz
(\`output HEADLESS-1 mode 1280x1024@1.25Hz\`), which Qt reports, by which the program paces its
frames, and at which sway sends its frame events. Xvfb has no refresh rate to lower: its one mode
has no clock, and Qt takes 60 Hz. There the program's clock is slowed 48 times instead, by
libfaketime (\`FAKETIME="+0 x0.02083"\`), and its timers and their waits with it. Nothing in the
program changes. The repaints a move (calls of \`QWidget::repaint\`) are given beside the counts,
to show that the frames held what they hold at full speed, and a count is not resolved when they
are outside 0.8 to 1.25 times that, or when the event loop turned fewer times than it was sent
moves (\`QEventLoop::processEvents\`): a program that falls behind reads several moves a wake-up,
which costs less than a move at a time, as moves come at full speed. (Slowed 4 times instead of
48, so that callgrind fell behind, X11's count at 8 kHz fell from about 28,000 instructions a
move to 20,200, at the same repaints a move and 0.73 wake-ups a move.) Every move is checked as
in the CPU trials.

**Where the program stands.** On Debian 12 (Qt 6.4, Xvfb 21.1, sway 1.7), on 2026-12-19,
instructions a move, the lower of two floods, and in brackets a run of one flood at each rate:

| server | rate | kvarnel | presenting | floor | ratio to presenting | to the floor | goal ≤ 1.1 × presenting |
|---|---|---|---|---|---|---|---|
| X11 | 1 kHz | 29,706 (29,859) | 25,348 (25,393) | 23,138 (23,196) | 1.17 (1.18) | 1.28 (1.29) | **missed** |
| X11 | 8 kHz | 27,758 (27,776) | 23,850 (23,378) | 23,534 (23,603) | 1.16 (1.19) | 1.18 (1.18) | **missed** |
| Wayland | 1 kHz | 77,149 (76,356) | 72,349 (72,329) | 31,796 (32,323) | 1.07 (1.06) | 2.43 (2.36) | met |
| Wayland | 8 kHz | 41,251 (41,413) | 36,873 (36,685) | 31,575 (31,855) | 1.12 (1.13) | 1.31 (1.30) | **missed** |

Every move was painted in every run, and the repaints a move were 0.060–0.062 at 1 kHz and
0.0080–0.0085 at 8 kHz for both painting windows. The counts of one window moved by 1–2% from run
to run. The short CPU run beside them (one instance, four rounds, on a machine of which others
took a quarter) put the program at 0.94 and 0.99 × the presenting floor's CPU on X11 and 0.99
and 0.91 on Wayland, intervals 0.65 to 1.18: time does not resolve a difference of this size.
Callgrind counts only what runs in the process, not the kernel's socket reads, polls and
wake-ups, which both windows pay alike and which time includes, so the excess in instructions is
a smaller share of the CPU time.

What kvarnel spends beyond the presenting floor, from callgrind's inclusive costs a move (the
run in brackets):

| a move | X11, 1 kHz | X11, 8 kHz | Wayland, 1 kHz | Wayland, 8 kHz |
|---|---|---|---|---|
| kvarnel's excess over the presenting floor | 4,466 | 4,398 | 4,027 | 4,728 |
| what the goal allows (a tenth of the presenting floor's) | 2,539 | 2,338 | 7,233 | 3,669 |
| handling the move (\`QGuiApplicationPrivate::processMouseEvent\`) | 3,601 | 3,648 | 3,608 | 3,651 |
| of it the ring (\`kvarnel::strokeRing\`) | 2,866 | 2,866 | 2,866 | 2,866 |
| of it the pacer's tiles (\`RepaintPacer::changed\`) | 423 | 313 | 1,511 | 591 |
| the frame's repaint (\`QWidgetRepaintManager::paintAndFlush\`) | 910 | 512 | 402 | 723 |

The rest of the move's handling is the brush and the canvas around the ring (about 300). On
Wayland \`RepaintPacer::changed\` includes the repaint at once that starts each flood, which the
presenting floor pays in its own handler as well. The frame's repaint costs more than the
presenting floor's because it paints the frame's tiles, about 17 rings' worth at 1 kHz, from the
canvas, where the floor paints two squares of 3 pixels. On Wayland both windows' frames are
dominated by Qt 6.4's copy of the whole window into the next buffer (\`memcpy\`, about 34,500
instructions a move at 1 kHz, 4,700 at 8 kHz), which is why the goal is met there at 1 kHz: it
swells the presenting floor's count.

The ring alone takes more than the goal allows on X11. At the raster's budget of 1,500
instructions a ring (below), kvarnel would stand at about 1.12 to 1.13 × the presenting floor on
X11 and 1.09 on Wayland at 8 kHz; what would remain beyond the floor on X11 is the ring, the
frame's repaint of tiles rather than of two squares (500–900), and the brush, canvas and pacer
(about 700).

**Debian 13** (Qt 6.8, g++ 14, sway 1.10, mutter 48), counted in a Debian 13 root with the same
build options: the lower of two floods, and in brackets a run of one flood at each rate:

| server | rate | kvarnel | presenting | floor | ratio to presenting | to the floor | goal ≤ 1.1 × presenting |
|---|---|---|---|---|---|---|---|
| X11 | 1 kHz | 52,166 (51,737) | 47,380 (46,367) | 44,808 (45,655) | 1.10 (1.12) | 1.16 (1.13) | **missed**, by 0.1% (by 2%) |
| X11 | 8 kHz | 50,584 (51,754) | 46,414 (45,850) | 44,933 (44,942) | 1.09 (1.13) | 1.13 (1.15) | met (**missed**) |
| Wayland | 1 kHz | 46,356 (46,262) | 40,230 (40,501) | 32,412 (32,579) | 1.15 (1.14) | 1.43 (1.42) | **missed** |
| Wayland | 8 kHz | 38,448 (38,052) | 32,971 (33,338) | 32,302 (32,446) | 1.17 (1.14) | 1.19 (1.17) | **missed** |

Every move was painted, with the repaints and wake-ups a move as on Debian 12. The counts
moved by up to 2.5% from run to run there, which on X11 is the difference between meeting the
goal and missing it. The ring takes 3,183 instructions there, built by g++ 14, and
the move's handling 3,900 more than the presenting floor's on both servers. Qt 6.8's toolkit
costs more a move on X11 (45,000 against 23,000), and on Wayland it no longer copies the whole
window each frame: a frame's copies (\`memcpy\`) cost the presenting floor 115 instructions a move
at 1 kHz, against 34,800 with Qt 6.4. kvarnel's cost 1,262, as Qt 6.8 copies what the frame
changed, and kvarnel's frame changes the tiles of some 17 rings: with the repaint of those tiles,
its frame costs 2,200 more a move than the presenting floor's at 1 kHz, 1,100 at 8 kHz (the run in
brackets).

Start-up and memory there (\`kvarnel_start_probe --runs 5\`; KWin 6 does not run in that root, for it
renders only on a GPU's render node):

| session | program | resident after start (KiB) | libraries mapped | exec to first committed buffer (ms) | OpenGL drivers mapped |
|---|---|---|---|---|---|
| X11 | kvarnel | 31788 (31436–31912) | 65 | – | none |
| sway | kvarnel | 31292 (31004–32208) | 49 | 55.0 (40.3–55.9) | none |
| mutter | kvarnel | 32324 (31632–32720) | 50 | 88.6 (58.6–94.4) | none |

With Qt 6.8 no OpenGL driver is mapped on sway or mutter, and the resident size on Wayland is
within 1 MiB of X11's. The probe reads the first commit from libwayland 1.23's log, which names
the queue before each request and writes an object's id after \`#\`; before, it found none there.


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
Start-up is from \`exec\` until the client area shows the button, polled with \`XGetImage\` on X11
and through the compositor on sway.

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

## Wayland: start-up, memory and the copy each frame

\`build/default/bench/kvarnel_start_probe\` starts a program seven times on each session and gives
medians with their range: its resident size 1.5 s after its window shows, the libraries it has
mapped, the OpenGL drivers among them (a driver of Mesa's or a vendor's, or Qt's EGL integration
that loads one; QtGui links glvnd's dispatch libraries on every platform, and those load no
driver alone), and on Wayland the time from exec to its first committed buffer, read from
libwayland's own log of the program's requests (\`WAYLAND_DEBUG\`, which slows every start
alike).

$startup

On Wayland, Qt 6.4 loads its EGL integration, and with it Mesa's software driver and LLVM,
the first time a window asks whether it could draw its own decorations, though the program
paints in software. Where the compositor offers to draw decorations itself
(\`zxdg_decoration_manager_v1\`: sway, KWin), the program now tells Qt, before Qt starts, to leave
them to it (\`QT_WAYLAND_DISABLE_WINDOWDECORATION\`), and the compositor's decorations are the
ones shown, as they were before. It asks only when built with a Qt older than 6.8: later Qt
asks without loading the integration, and under Qt 6.8 the issue found the drivers mapped with
the integration refused too, so that there the question would gain nothing. A user's own
\`QT_WAYLAND_*\` settings are left as they are.
Measured before and after the change in one run on Debian 12 (Qt 6.4, sway 1.7, mutter 43,
KWin 5.27), with the program before it with Qt's integration refused
(\`QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none\`, which prints a warning) as the shm-only start:

| session | program | resident after start (KiB) | libraries mapped | exec to first committed buffer (ms) | OpenGL drivers mapped |
|---|---|---|---|---|---|
| X11 (Xvfb) | before | 29196 (29120–29244) | 70 | – | none |
| X11 (Xvfb) | after | 29332 (29240–29372) | 73 | – | none |
| sway | before | 81520 (81448–81656) | 85 | 84.4 (65.7–96.9) | swrast_dri, libEGL_mesa, libLLVM-15, libgbm, libglapi, Qt's EGL integration |
| sway | after | 28472 (28428–28560) | 55 | 35.0 (29.5–47.3) | none |
| sway | shm-only | 28496 (28400–28580) | 55 | 40.2 (25.9–54.9) | none |
| KWin | before | 82448 (82372–82520) | 84 | 144.5 (126.8–204.3) | as on sway |
| KWin | after | 29332 (29296–29408) | 54 | 149.6 (140.5–179.4) | none |
| KWin | shm-only | 29436 (29364–29532) | 54 | 103.1 (95.6–125.7) | none |
| mutter | before | 82980 (82380–83028) | 86 | 131.5 (106.4–240.6) | as on sway |
| mutter | after | 82444 (82200–83044) | 86 | 155.0 (101.3–325.2) | as on sway |
| mutter | shm-only | 28256 (28164–28824) | 55 | 75.8 (49.7–135.7) | none |

Verdicts on Debian 12, against the goals of no OpenGL driver, a resident size within 4 MiB of
X11's and a first frame within 1.2 times the shm-only start:
- **sway**: met. 28.5 MiB against X11's 29.3; 35 ms against the shm-only 40.
- **KWin**: memory and drivers met (29.3 MiB); the first frame not: 150 ms against 103. The
  question costs it: KWin takes 20 to 60 ms over any new connection, and the program asks over a
  connection of its own before Qt opens one, for Qt 6.4 gives an application no way to ask over
  Qt's. With the variable set outside the program, so that it asks nothing, the same build's
  first frame came at 93 ms (81–107) against the shm-only 91 (77–120), in a run of its own. Qt 6.5
  and later let an application reach Qt's own connection (\`QNativeInterface::QWaylandApplication\`),
  which would take the cost away where Qt is that new.
- **mutter**: not met, and no clean way on Qt 6.4. mutter draws no decorations and expects the
  client to, and Qt 6.4 draws them only once its client-buffer integration has loaded: refused,
  the window has no title bar at all. The scenarios' check that no OpenGL driver is mapped
  (\`MapsNoOpenGLDriver\`) therefore skips on mutter with Qt 6.4, saying why.
- X11 pays for the question's library: libwayland-client and what it links, three more mapped and
  about 130 KiB resident.
- **Debian 13** (Qt 6.8, sway 1.10, mutter 48, KWin 6) was not measured here: the issue found
  49 MB resident and OpenGL drivers mapped under sway there, with the integration refused or not,
  so something other than the decorations' question loads them in Qt 6.8. Run
  \`kvarnel_start_probe\` and the scenario test in the Debian 13 root to fill in these rows.

**The whole window copied each frame.** With a stroke held over the window for 3 s at 1 kHz and
a counter of large copies preloaded (\`kvarnel_start_probe --stroke 3\`, three runs), Qt 6.4's
shared-memory backing store copies the whole window every frame on sway and KWin: at each frame
the compositor still holds the buffer committed last, so Qt paints into another and first copies
the whole of the last one into it (\`QWaylandShmBackingStore::beginPaint\` → \`resize\`).

$copies

Measured before and after the change in one run on Debian 12:

| session | program | whole-window copies a second | KiB each | µs each |
|---|---|---|---|---|
| sway | before | 58.7 (58.3–59.0) | 543 | 80.5 (78.1–81.3) |
| sway | after | 59.0 (59.0–59.0) | 543 | 76.1 (75.9–76.2) |
| KWin | before | 58.3 (58.3–58.9) | 543 | 85.0 (81.2–93.2) |
| KWin | after | 58.3 (58.3–58.3) | 543 | 97.9 (92.6–104.7) |
| mutter | before | 10.3 (9.6–10.3) | 604 | 144.1 (121.0–164.3) |
| mutter | after | 8.3 (8.0–9.0) | 604 | 113.6 (102.5–115.7) |

The copy is Qt's alone: the buffers, and when one may be reused, belong to Qt's backing store, and
a widget has no way into them short of Qt's private interfaces. What a Debian 12 user pays while
painting on sway or KWin is one copy of the window's buffer a frame, 543 KiB at the designed size
and 4 bytes a device pixel more as the window grows: 60 copies a second of 75 to 100 µs each on
this machine, about 0.5% of a core, whatever the stroke. mutter draws its frames less often here
(headless, with nobody watching its screen), and copies the larger buffer that the client's own
decorations need at each. Whether Qt 6.8 copies only what changed was not measured here: the
same stroke in the Debian 13 root shows it as fewer KiB a copy.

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

The thin ring is the edge of a disk of pixel centres: of the pixels whose centres lie within half
a pixel outside the circle, those beside one that does not, so that it is closed at every centre
(the raster before it, one pixel per column and per row up to the 45° points, left a gap at each
of them). A wider pen gives the pixels whose centres lie within half its width of the circle.

Each ring is worked out afresh, row by row, wherever its centre lies, and nothing is kept between
calls. A row of the disk takes one square root, and its two ends follow from it by truncation
alone: where no edge of the image cuts the ring, every end lies right of column 0, where
truncating is flooring, and only a cut ring pays the comparison that floors a value below zero.
The thin ring is walked in two halves from its top and bottom rows towards the centre row, as the
raster before it did; rows widen on the way in, so each half skips the rows before its first
pixel, writes that first row whole, and then every row as its two ends and the columns past the
ends of the row before, with no test of whether the row is empty. The box of what was written
comes from the rows each half wrote and, since rows nest, the columns of the row nearest the
centre. A wide ring is each row's span, less its hole. Runs are written by storing both of their
ends and then two pixels a store between them, because nearly every run of a ring is one or two
pixels long. Rows and columns are pointer-wide, so no end has to be widened before it indexes a
row.

Before this, the ring's rows were kept as runs for the latest four shapes, each under its radius,
pen, place within its pixel, stride and rows. That made a ring whose centre sits on whole logical
pixels mostly stores, but the program hands the raster the pointer's position as a fraction
(\`QMouseEvent::position()\`: Wayland reports 1/256 px, XInput2 fractions, accelerated motion
anything), so in use the centre falls somewhere new within its pixel nearly every move, and a
ring worked out afresh through the kept shapes cost 22% more than the raster before them. The
direct path is now cheaper for any centre than that one was even at whole pixels at a ratio of
1, and within 41% of it at whole pixels (1,511 against 1,075 instructions), so the kept shapes
and the hidden state that went with them are gone. At ratios 1.5 and 2 a whole-pixel centre
still went faster through a kept shape (1,784 and 2,688 instructions, against 3,527 and 4,898
now), but only XTest and other synthetic input stays on whole pixels there, so this is not the
case to build for.

Held against the raster on main (the one before the kept shapes) over a million random rings
(radii, pens at and around one pixel, ratios, places within a pixel, half-pixel centres, strides
wider than the image, and cuts by every edge), and again over further millions while the raster
changed, the pixels written were the same in every ring, and the box returned was exactly the box
of the pixels written, where the one on main could take in more of a side when an edge cut the
ring. The thin ring's rule for a pixel centre exactly on the disk's edge is main's again: in at a
row's right end, out at its left, as the square root rounds (the kept-shape raster had left it
out at both ends); no sample ring had such a pixel, and the symmetry tests' radii never make one.
A few roundings differ from main's within an ulp: a wide ring's row offset is taken as
\`y - (cy - 0.5)\` rather than \`(y + 0.5) - cy\`, and its ends as \`(cx - 0.5) ± reach\` rather than
\`cx ± reach - 0.5\`, and main's thin ring added 2 to each end before truncating it; a pixel could
go the other way only where its centre lies within about 1e-15 px of the edge. A ring
whose radius and pen come to more than 2^28 pixels touches nothing: main's raster overflowed int
arithmetic on such rings, and with a radius of 1e300 and a pen wider than a pixel wrote outside
the image (found by AddressSanitizer in a like comparison over huge radii; the program's own rings
are never near that size).

By instruction count, which load does not change (\`bench/count-instructions.sh\`: callgrind over
\`strokeRing\` while paint_path_bench runs one benchmark, the ring as the canvas calls it), main's
raster, the kept-shape raster that came between, and this one, built alike and counted in one run
on each system (2026-12-19; Debian 13 in its root on the same machine, where the kept-shape
raster was not rebuilt; its figures there were 1,248, 2,075, 3,011 and 4,051 for the whole-pixel
rows and the fractional ring at ratio 1). \`ringRaster\` is the ring as pointers that report
fractions put it, its centre stepping by 1/16 and 1/13 of a pixel; \`ringRasterWholePixels\` is
the same ring with the centre on whole logical pixels, as XTest's moves, which the display-server
benchmark sends on X11, put it.

| benchmark | ring | Debian 12 (g++ 12) main | kept shapes | now | Debian 13 (g++ 14) main | now | budget | |
|---|---|---|---|---|---|---|---|---|
| \`ringRaster/percent:100\` | ratio 1, pen 1 px, centres anywhere | 2,845 | 3,481 | **1,496** | 3,147 | **1,523** | ≤ 1,500 | met on Debian 12; 1.5% over on Debian 13 |
| \`ringRaster/percent:150\` | ratio 1.5, pen 1.5 px, centres anywhere | 8,072 | 5,447 | 3,530 | 8,180 | 3,656 | | |
| \`ringRaster/percent:200\` | ratio 2, pen 2 px, centres anywhere | 11,057 | 7,463 | 4,828 | 11,094 | 5,100 | | |
| \`ringRasterWholePixels/percent:100\` | ratio 1, centres on whole pixels | 2,866 | 1,075 | 1,511 | 3,183 | 1,549 | | |
| \`ringRasterWholePixels/percent:150\` | ratio 1.5, centres on whole pixels | 8,061 | 1,784 | 3,527 | 8,175 | 3,655 | | |
| \`ringRasterWholePixels/percent:200\` | ratio 2, centres on whole pixels | 11,204 | 2,688 | 4,898 | 11,238 | 5,203 | | |

Where the 1,496 go, on Debian 12, from callgrind's per-line counts (\`--dump-instr=yes\`): about 480 in the
rows' square roots and truncations (some 30 rows and the row outside each half), about 480 in
writing the runs (the two ends of each, and the pairs between them in the long runs at the top and
bottom), about 190 in each row's steps and the ends of its runs against the row before, and the
rest in the checks on entry, the two halves' set-up and the box. g++ 14 spent some 80 more, most
of them checking each square root's argument for errno until the root was taken only of a value
known to be positive; the 27 it still spends beyond g++ 12 are spread thinly over the loop.
The wider pens cost so much on main because each row rounded
its ends with \`std::floor\` and \`std::ceil\`, which GCC expands to some 17 instructions each for
the baseline x86-64, four of them in a row with a hole; they cost twice the thin ring now because
a wide ring at ratio 1.5 has half as many rows again, and a second square root and two more ends
in each row with a hole.

Microbenchmarks of the painting path (\`build/default/bench/paint_path_bench\`, offscreen):

\`\`\`
$micro
\`\`\`
DOC
echo "wrote docs/performance.md"
