// Every scenario a user can meet, written once and run on every kind of display session that
// can run it: bare X11; X11 under openbox, mutter and kwin_x11; sway, mutter and KWin on Wayland;
// X11 through sway's Xwayland.
// A session that cannot run one says why in session::lacks(), and the test skips with that.
#include "OnDesktop.h"
#include "OpenGlDrivers.h"
#include "SessionSummary.h"
#include "WaylandLog.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <tuple>

namespace {

using namespace e2e;
using screen::ToldMotions;
using screen::ToldPosition;
using screen::toldMotions;

// The statuses that a desktop, a script or a user sees, written out here rather than taken from
// data/exit-status.txt, which the program and its man page are both made from: a change there
// would otherwise move the program and its tests together.
constexpr int endedByTheUser = 0;
constexpr int displayWentAway = 1;
constexpr int compositorWentAwayOnQt68 = 255;
using Clock = std::chrono::steady_clock;

// A test's name: the case, then the session, so a run of one session filters on "*_Kind".
template <typename Case> std::string nameOf(const std::tuple<Kind, Case>& param)
{
    return std::string(std::get<1>(param).name) + "_" + session::nameOf(std::get<0>(param));
}

// A failing case reads as its name, not as the bytes of its struct.
template <typename Case>
requires requires(const Case& c)
{
    c.name;
}
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// How many of the table's tests each session must run, on the Qt this is built with: all but
// those that session::lacks() excuses. A new excuse fails every run of the session until its
// pin here changes with it, in the same commit, where a reviewer sees both.
[[maybe_unused]] const bool pinned = e2e::pin({
    {Kind::X11, 33},
    {Kind::Openbox, 35},
    {Kind::MutterX11, 34},
    {Kind::KWinX11, 34},
    {Kind::Sway, 31},
    {Kind::MutterWayland, KVARNEL_QT_AT_LEAST_6_8 ? 25 : 24},
    {Kind::KWinWayland, 26},
    {Kind::SwayXwayland, 31},
});

class Scenario : public OnDesktop, public testing::WithParamInterface<Kind> {
protected:
    Kind kind() const override { return GetParam(); }
};

// Cases of a scenario that come in kinds, run on every session.
template <typename Case>
class Cases : public OnDesktop, public testing::WithParamInterface<std::tuple<Kind, Case>> {
protected:
    Kind kind() const override { return std::get<0>(this->GetParam()); }
    const Case& which() const { return std::get<1>(this->GetParam()); }
};

TEST_P(Scenario, OpensWithTheDesignedLayout)
{
    EXPECT_EQ(window.client.width, 402);
    EXPECT_EQ(window.client.height, 346);
    if (session::lacks(kind(), session::Ability::Caption).empty()) {
        EXPECT_EQ(window.title, title);
        if (session::isWayland(kind())) {
            EXPECT_EQ(window.appId, "org.kvarnel.kvarnel");
        }
    }
    if (session::lacks(kind(), session::Ability::Placement).empty()) {
        EXPECT_EQ(window.client.x, 215);
        EXPECT_EQ(window.client.y, 113);
    }
}

TEST_P(Scenario, ASecondStrokeGoesOnWithTheColours)
{
    const std::vector<Point> first{{60, 60}, {150, 90}};
    const std::vector<Point> second{{250, 60}, {340, 150}, {100, 200}};
    stroke(first);
    const Snapshot once = waitForRings(first);
    stroke(second);
    const Snapshot twice = waitForRings(once, second, ringRadius, 60);
    std::size_t checked = 0;
    const auto wrong = screen::wrongColours(
        twice, second, first.size(), golden::Sequence(first.size() + second.size()), &checked);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    // Apart, so each ring of the second stroke keeps pixels of its own to be checked.
    EXPECT_EQ(checked, second.size());
}

TEST_P(Scenario, AStrokePaintsAtEveryMoveAndNothingElse)
{
    const std::vector<Point> centres = loopingStroke();
    stroke(centres);
    // Moves after the release must not paint.
    moveTo({30, 320});
    moveTo({380, 320});
    desktop->sync();

    const Snapshot painted = waitForRings(centres);
    expectTheStroke(blank, painted, centres);
    if (const char* path = std::getenv("KVARNEL_PICTURE"); path != nullptr && kind() == Kind::X11) {
        EXPECT_TRUE(screen::savePng(painted, path));
    }
}

// The window paints in software, so no OpenGL driver, nor Qt's EGL integration that loads one,
// belongs in the program: on Wayland they cost it some 50 MiB, and under sway half its start.
TEST_P(Scenario, MapsNoOpenGLDriver)
{
    KVARNEL_NEEDS(NoOpenGl);
    std::ifstream maps("/proc/" + std::to_string(program->pid()) + "/maps");
    std::set<std::string> drivers;
    for (std::string line; std::getline(maps, line);) {
        const std::string file = line.substr(line.find_last_of(" /") + 1);
        if (screen::isOpenGlDriver(file)) {
            drivers.insert(file);
        }
    }
    std::ostringstream found;
    std::copy(drivers.begin(), drivers.end(), std::ostream_iterator<std::string>(found, " "));
    EXPECT_TRUE(drivers.empty()) << found.str();
}

// A finger does what the left button does, through the mouse events Qt makes of the touches
// the window leaves alone: every move paints a ring, and the touch-down, a press, paints
// nothing and takes no colour. It lands far from every ring, so that a ring there shows.
TEST_P(Scenario, ATouchDragPaintsAtEveryMoveAndTheTouchDownNothing)
{
    KVARNEL_NEEDS(Touch);
    const std::vector<Point> centres = loopingStroke();
    ASSERT_TRUE(touch(session::Touch::Down, {20, 150}));
    desktop->sync();
    for (const Point& c : centres) {
        touch(session::Touch::Move, c);
        desktop->sync();
    }
    touch(session::Touch::Up);
    desktop->sync();
    expectTheStroke(blank, waitForRings(centres), centres);
}

// Moves that must paint nothing and take no colour, so that the first ring painted after them
// still has the sequence's first colour.
struct Idle {
    const char* name;
    std::vector<Button> held;
};

using IdleMoves = Cases<Idle>;

TEST_P(IdleMoves, PaintNothingAndTakeNoColour)
{
    const std::vector<Point> centres{{60, 60}, {150, 90}, {250, 60}, {340, 150}, {100, 200}};
    const std::vector<Button>& held = which().held;
    moveTo({2, 2});
    for (const Button b : held) {
        desktop->button(b, true);
    }
    desktop->sync();
    for (const Point& c : centres) {
        moveTo(c);
        desktop->sync();
    }
    for (auto b = held.rbegin(); b != held.rend(); ++b) {
        desktop->button(*b, false);
    }
    EXPECT_TRUE(showsNothingNew(settled(2s)));

    stroke(centres);
    const Snapshot painted = waitForRings(centres);
    expectWholeRings(blank, painted, centres);
    EXPECT_EQ(changedElsewhere(blank, painted, centres), 0);
    std::size_t checked = 0;
    const auto wrong =
        screen::wrongColours(painted, centres, 0, golden::Sequence(centres.size()), &checked);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    EXPECT_EQ(checked, centres.size());
}

INSTANTIATE_TEST_SUITE_P(
    On, IdleMoves,
    testing::Combine(testing::ValuesIn(kindsToRun()),
                     testing::Values(Idle{"Hover", {}}, Idle{"RightButton", {Button::Right}},
                                     Idle{"LeftWithRight", {Button::Left, Button::Right}})),
    [](const auto& p) { return nameOf(p.param); });

struct Flood {
    const char* name;
    int moves;
    double hz; // 0: as fast as they can be sent
    // Moves sent in one flush before the server is waited for; 0: all of them.
    int burst;
};

// mutter, on a loaded machine, drops moves of a flood before they reach the window, telling it
// part way that the pointer left and came back; so there the rings are compared with the moves
// the program was told, as its own protocol log has them. A move that mutter lost does not fail
// the test; one that the program lost or added does.
class Floods : public Cases<Flood> {
protected:
    bool readsWhatItWasTold() const { return kind() == Kind::MutterWayland; }

    session::Environment extraEnvironment() const override
    {
        if (readsWhatItWasTold()) {
            return {{"WAYLAND_DEBUG", "client"}};
        }
        return {};
    }

    // The moves the program took for ones with the left button held, as places in the client
    // area: the grid's first point is the least of them, as it is of the grid.
    std::vector<Point> toldMoves(const std::vector<Point>& grid, ToldMotions* told = nullptr)
    {
        ToldMotions motions = toldMotions(program->stderrText());
        std::vector<Point> moves;
        if (motions.held.empty()) {
            return moves;
        }
        ToldPosition least = motions.held.front();
        for (const ToldPosition& p : motions.held) {
            least = {std::min(least.x, p.x), std::min(least.y, p.y)};
        }
        for (const ToldPosition& p : motions.held) {
            moves.push_back({static_cast<int>(std::lround(p.x - least.x)) + grid.front().x,
                             static_cast<int>(std::lround(p.y - least.y)) + grid.front().y});
        }
        if (told != nullptr) {
            *told = std::move(motions);
        }
        return moves;
    }
};

// Whether the ring around `c` shows `colour` on its upper left quarter, where a compositor that
// draws the pointer into its screenshots, below and right of the point it points at, leaves it.
bool showsQuarterOfRing(const Snapshot& shot, Point c, std::uint32_t colour)
{
    int found = 0;
    for (int y = c.y - 15; y <= c.y - 3; ++y) {
        for (int x = c.x - 15; x <= c.x - 3; ++x) {
            const double off = std::hypot(x - c.x, y - c.y) - screen::ringRadius;
            found += shot.contains(x, y) && std::abs(off) <= 1.0 && shot.at(x, y) == colour;
        }
    }
    return found >= 5;
}

// Every pass over the grid paints each ring over the last one at its place, so the last pass
// shows the colours of the last 117 rings. One lost move shifts all of them.
TEST_P(Floods, LoseNoMove)
{
    const Flood& flood = which();
    if (flood.hz > 0) {
        KVARNEL_NEEDS(FastInput);
    }
    const std::vector<Point> points = screen::separatedCentres();
    moveTo({2, 2});
    desktop->button(Button::Left, true);
    desktop->sync();
    const auto period = flood.hz > 0 ? std::chrono::duration<double>(1.0 / flood.hz)
                                     : std::chrono::duration<double>(0);
    const golden::Sequence colours(static_cast<std::size_t>(flood.moves));
    const auto start = Clock::now();
    for (int i = 0; i < flood.moves; ++i) {
        const Point at = points[static_cast<std::size_t>(i) % points.size()];
        moveTo(at);
        if (flood.burst > 0 && (i + 1) % flood.burst == 0) {
            desktop->sync();
            // The next burst goes once the program has painted this one's last move, so that no
            // more than a burst is ever queued for it, however slowly it is scheduled: a
            // compositor drops a client whose unread events fill its socket. Where moves can be
            // lost on the way, the last is the last it was told, if that is this one's.
            const auto painted = [&] {
                std::size_t last = static_cast<std::size_t>(i);
                if (readsWhatItWasTold()) {
                    const std::vector<Point> told = toldMoves(points);
                    if (told.empty() || told.back().x != at.x || told.back().y != at.y) {
                        return false;
                    }
                    last = told.size() - 1;
                }
                return last < colours.size()
                       && showsQuarterOfRing(desktop->snapshot(window.client), at,
                                             colours[last].rgb);
            };
            screen::poll(painted, slowdown * 10s, readsWhatItWasTold() ? 20ms : 5ms);
        }
        if (flood.hz > 0) {
            desktop->flush();
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<Clock::duration>(period * (i + 1)));
        }
    }
    // Told, not checked: on a loaded machine the sender can fall behind its pace.
    const double sentHz = flood.moves / std::chrono::duration<double>(Clock::now() - start).count();
    desktop->button(Button::Left, false);
    desktop->sync();

    // The rings that show: the last pass's, each the last painted at its place. Where moves can
    // be lost on the way, every move the program was told, of which later rings cover earlier.
    const std::size_t total = static_cast<std::size_t>(flood.moves);
    std::size_t first = total - points.size();
    std::vector<Point> shown;
    for (std::size_t n = first; n < total; ++n) {
        shown.push_back(points[n % points.size()]);
    }
    std::vector<screen::WrongColour> wrong;
    std::size_t checked = 0;
    ToldMotions told;
    // A flood can take a while to paint; it has settled when the colours are right.
    Snapshot painted;
    screen::poll(
        [&] {
            painted = settled(2s);
            if (readsWhatItWasTold()) {
                shown = toldMoves(points, &told);
                first = 0;
            }
            const golden::Sequence sequence(std::max(total, shown.size()));
            wrong = screen::wrongColours(painted, shown, first, sequence, &checked);
            return wrong.empty();
        },
        slowdown * 20s, 0ms);
    std::ostringstream what;
    what << " (" << flood.moves << " moves sent at " << static_cast<int>(sentHz) << " Hz";
    if (readsWhatItWasTold()) {
        what << "; the program was told " << told.held.size() << " with the button held, of "
             << told.all << " motions, and that the pointer left with it held "
             << told.leavesHeld << " times";
    }
    what << ")";
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong) << what.str();
    if (readsWhatItWasTold()) {
        ASSERT_FALSE(told.held.empty())
            << "the program's protocol log holds no move with the button held" << what.str();
        // Each a move of the grid's, or the log was not read as the moves sent.
        for (const Point& p : shown) {
            const bool onGrid = std::any_of(points.begin(), points.end(), [&](const Point& g) {
                return g.x == p.x && g.y == p.y;
            });
            ASSERT_TRUE(onGrid) << "the program was told a move to " << p.x << "," << p.y
                                << " off the grid" << what.str();
        }
    }
    expectWholeRings(blank, painted, points);
    EXPECT_EQ(changedElsewhere(blank, painted, points), 0);
    EXPECT_EQ(checked, points.size()) << what.str();
    // The end of what it printed: its protocol log, where it keeps one, is long.
    const std::string printed = program->stderrText();
    EXPECT_TRUE(stillRunning()) << "the program ended:\n"
                                << printed.substr(printed.size() - std::min<std::size_t>(
                                                      printed.size(), 4000));
}

// A whole grid in one flush, 18 times over, each once the last has been painted: as much as sway
// takes from one client at once on a loaded machine, for it drops a client whose unread events
// fill its buffer, a window that reads and drops every move as well as this program.
INSTANTIATE_TEST_SUITE_P(On, Floods,
                         testing::Combine(testing::ValuesIn(kindsToRun()),
                                          testing::Values(Flood{"BurstsOfAGrid", 18 * 117, 0, 117},
                                                          Flood{"Paced8kHz", 40 * 117, 8000, 0})),
                         [](const auto& p) { return nameOf(p.param); });

TEST_P(Scenario, ADragOffTheWindowPaintsWhereReportedAndAgainOnReturn)
{
    const Point edge{-5, 60};
    const Point back{200, 150};
    const session::Rect& c = window.client;
    moveTo({50, 60});
    desktop->button(Button::Left, true);
    desktop->sync();
    // Off the left edge, to the screen's corners, which lie far outside the client area, and
    // back in.
    for (const Point p :
         std::vector<Point>{edge, {-100, -50}, {-c.x, -c.y}, {1279 - c.x, 1023 - c.y}, back}) {
        moveTo(p);
        desktop->sync();
    }
    desktop->button(Button::Left, false);
    desktop->sync();
    const Snapshot painted = waitForRings({back});
    EXPECT_GE(changedOnRing(blank, painted, back), 60);
    // Only the arc right of x = 0 shows of the ring centred just off the edge.
    EXPECT_GE(changedOnRing(blank, painted, edge), 12);
    EXPECT_EQ(changedElsewhere(blank, painted, {edge, back}), 0);
    EXPECT_TRUE(stillRunning());
}

// Dragging off a pressed button takes the click back, and the moves stay the button's.
TEST_P(Scenario, APressOnExitDraggedOntoTheCanvasPaintsNothingAndDoesNotExit)
{
    moveTo({168 + 32, 296 + 16});
    desktop->button(Button::Left, true);
    desktop->sync();
    for (const Point p : std::vector<Point>{{200, 250}, {150, 200}, {100, 120}, {60, 60}}) {
        moveTo(p);
        desktop->sync();
    }
    desktop->button(Button::Left, false);
    // A move after the release, so that a late repaint has a turn to show.
    moveTo({380, 30});
    EXPECT_TRUE(showsNothingNew(settled(2s)));
    EXPECT_TRUE(stillRunning());
}

// Sizes a user can drag the window to, the extremes among them; then back to the designed one.
// The window may be held to limits of its own or of the desktop's: it must keep its picture.
TEST_P(Scenario, ThePictureSurvivesResizingToAnySize)
{
    KVARNEL_NEEDS(Resize);
    // Rings across the whole window, the corners that resizing cuts off among them.
    const std::vector<Point> centres{{20, 20}, {380, 20}, {200, 150}, {20, 270}, {380, 270}};
    stroke(centres);
    const Snapshot painted = waitForRings(centres);
    for (const auto& size :
         std::vector<std::pair<int, int>>{{200, 150}, {8000, 8000}, {1, 1}, {402, 346}}) {
        // Named: clang before 16 lets no lambda capture a structured binding.
        const int width = size.first;
        const int height = size.second;
        ASSERT_TRUE(desktop->resize(pid(), width, height));
        // Each size is waited for as long as a loaded machine takes to show it. An extreme one
        // may be held to a limit: then the new size counts once it has held still for a while,
        // so that the next resize never goes out while this one is on its way.
        const auto before = window.client;
        std::optional<session::Rect> held;
        Clock::time_point heldSince;
        const auto now = screen::poll(
            [&]() -> std::optional<session::Window> {
                const auto shown = desktop->window(pid(), 1s);
                if (!shown) {
                    return std::nullopt;
                }
                const session::Rect& c = shown->client;
                if (c.width == width && c.height == height) {
                    return shown;
                }
                const bool moved = c.width != before.width || c.height != before.height;
                if (!(width == 8000 || width == 1) || !moved) {
                    return std::nullopt;
                }
                if (!held || held->width != c.width || held->height != c.height) {
                    held = c;
                    heldSince = Clock::now();
                }
                return Clock::now() - heldSince >= 300ms ? shown : std::nullopt;
            },
            slowdown * 20s);
        ASSERT_TRUE(now) << "the window never took a size for " << width << "x" << height
                         << "; it stayed at " << before.width << "x" << before.height;
        window = *now;
        ASSERT_TRUE(stillRunning()) << "after resizing to " << width << "x" << height;
    }
    ASSERT_EQ(window.client.width, 402);
    ASSERT_EQ(window.client.height, 346);
    // The same pixels as before, the button's among them.
    EXPECT_TRUE(showsWithin(painted, slowdown * 20s));
}

// A user paints, makes the window small and paints there, then makes it larger than designed
// and paints in the area gained. The picture behind the window must keep what the small window
// hid, and grow with the window. Each size's ring shows before the next size is asked for, so the
// program has taken every size in, however a window system batches resizes.
TEST_P(Scenario, RingsPaintedAtEachSizeAllShowInTheLargest)
{
    KVARNEL_NEEDS(Resize);
    struct Step {
        int width;
        int height;
        std::vector<Point> centres;
    };
    const std::vector<Step> steps{
        {402, 346, {{20, 20}, {380, 20}, {200, 150}, {20, 270}, {380, 270}}},
        {200, 150, {{100, 75}}},
        // Beyond the designed size on the right, below it, and past both.
        {800, 700, {{600, 100}, {200, 500}, {700, 600}}},
    };
    // What the largest window shows before any ring: the designed one, with background beyond.
    const std::uint32_t background = blank.at(0, 0);
    Snapshot empty{800, 700, std::vector<std::uint32_t>(800 * 700, background)};
    for (int y = 0; y < blank.height; ++y) {
        for (int x = 0; x < blank.width; ++x) {
            empty.pixels[static_cast<std::size_t>(y * 800 + x)] = blank.at(x, y);
        }
    }
    std::vector<Point> all;
    for (const Step& step : steps) {
        if (window.client.width != step.width || window.client.height != step.height) {
            ASSERT_TRUE(desktop->resize(pid(), step.width, step.height));
            bool went = false;
            screen::poll(
                [&] {
                    const auto now = desktop->window(pid(), 1s);
                    went = !now;
                    window = now ? *now : window;
                    return went
                           || (window.client.width == step.width
                               && window.client.height == step.height);
                },
                slowdown * 20s);
            ASSERT_FALSE(went) << "the window went at " << step.width << "x" << step.height;
            ASSERT_EQ(window.client.width, step.width);
            ASSERT_EQ(window.client.height, step.height);
        }
        blank = settled(2s);
        stroke(step.centres);
        const Snapshot shown = waitForRings(step.centres);
        for (const Point& c : step.centres) {
            ASSERT_GE(changedOnRing(blank, shown, c), 60)
                << "ring at " << c.x << "," << c.y << " at " << step.width << "x" << step.height;
        }
        all.insert(all.end(), step.centres.begin(), step.centres.end());
    }
    expectTheStroke(empty, settled(2s), all);
}

TEST_P(Scenario, ThePictureSurvivesBeingCovered)
{
    KVARNEL_NEEDS(Cover);
    const std::vector<Point> centres{{100, 100}, {200, 150}, {300, 100}};
    stroke(centres);
    const Snapshot painted = waitForRings(centres);
    const session::Rect& c = window.client;
    ASSERT_TRUE(desktop->cover({c.x - 10, c.y - 10, c.width + 20, c.height + 20}));
    ASSERT_TRUE(desktop->uncover());
    EXPECT_TRUE(showsWithin(painted, slowdown * 5s));
}

TEST_P(Scenario, ThePictureSurvivesBeingMinimised)
{
    KVARNEL_NEEDS(Minimise);
    const std::vector<Point> centres{{100, 100}, {200, 150}, {300, 100}};
    stroke(centres);
    const Snapshot painted = waitForRings(centres);
    ASSERT_TRUE(desktop->minimise(pid(), true));
    // Hidden once the session no longer shows it.
    EXPECT_TRUE(screen::poll([&] { return !desktop->window(pid(), 0ms); }, slowdown * 10s))
        << "the window was never minimised";
    ASSERT_TRUE(desktop->minimise(pid(), false));
    const auto shown = desktop->window(pid(), slowdown * 10s);
    ASSERT_TRUE(shown) << "the window was never restored";
    window = *shown;
    EXPECT_TRUE(showsWithin(painted, slowdown * 5s));
    EXPECT_TRUE(stillRunning());
}

struct Ending {
    const char* name;
    enum class How { Click, Tap, Keys, Close } how;
    std::vector<Key> keys;
    int status;
};

using Endings = Cases<Ending>;

// A window that lingers after Exit is one a user sees stay: a few frames at most, with room for
// a desktop on a loaded machine and for the harness's own look at the screen. mutter's screen
// comes back through a screencast, frames behind: with seven runs on two cores it took up to
// 414 ms there, against 240 ms at most elsewhere.
std::chrono::milliseconds windowGoneWithin(Kind kind)
{
    return kind == Kind::MutterWayland ? 700ms : 300ms;
}

// Every way a user ends the program ends it within a second, with its status.
TEST_P(Endings, EndTheProgramWithinASecond)
{
    const Ending& ending = which();
    if (ending.keys == std::vector<Key>{Key::Alt, Key::F4}) {
        KVARNEL_NEEDS(AltF4);
    }
    if (ending.how == Ending::How::Tap) {
        KVARNEL_NEEDS(Touch);
    }
    stroke({{100, 100}, {200, 120}});
    const bool watched = desktop->watchEnding(pid());
    switch (ending.how) {
    case Ending::How::Click:
        clickAt({168 + 32, 296 + 16});
        break;
    case Ending::How::Tap:
        touch(session::Touch::Down, {168 + 32, 296 + 16});
        touch(session::Touch::Up);
        desktop->sync();
        break;
    case Ending::How::Keys:
        desktop->chord(ending.keys);
        desktop->sync();
        break;
    case Ending::How::Close:
        ASSERT_TRUE(desktop->close(pid()));
        break;
    }
    // Gone from the screen at once for the user, not only ended soon after.
    const auto sent = Clock::now();
    const bool gone = screen::poll([&] { return !desktop->shows(pid()); }, slowdown * 2s, 5ms);
    const auto goneAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_TRUE(gone) << "the window still shows 2 s later";
    // Once gone, it stays gone: a look taken apart from the wait, which a wait that gave up
    // looking would otherwise pass.
    EXPECT_FALSE(desktop->shows(pid())) << "the window shows after the wait for it to go";
    EXPECT_LE(goneAfter, slowdown * windowGoneWithin(kind()))
        << "the window still showed " << goneAfter.count() << " ms later";
    const auto ended = program->waitFor(slowdown * 1s);
    ASSERT_TRUE(ended) << "still running " << slowdown << " s later";
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal << ":\n"
                               << program->stderrText();
    EXPECT_EQ(ended->status, ending.status);
    // On X11 the manager must have let go of the window before it went, or it may touch what
    // is gone: mutter died of that.
    if (watched) {
        EXPECT_EQ(desktop->endingFault(), "");
    }
}

// Exit holds the focus from the start, so Return and Space press it.
INSTANTIATE_TEST_SUITE_P(
    On, Endings,
    testing::Combine(
        testing::ValuesIn(kindsToRun()),
        testing::Values(
            Ending{"ExitClicked", Ending::How::Click, {}, endedByTheUser},
            Ending{"ExitTapped", Ending::How::Tap, {}, endedByTheUser},
            Ending{"AltE", Ending::How::Keys, {Key::Alt, Key::E}, endedByTheUser},
            Ending{"ReturnOnExit", Ending::How::Keys, {Key::Return}, endedByTheUser},
            Ending{"SpaceOnExit", Ending::How::Keys, {Key::Space}, endedByTheUser},
            Ending{"CloseRequested", Ending::How::Close, {}, endedByTheUser},
            Ending{"AltF4", Ending::How::Keys, {Key::Alt, Key::F4}, endedByTheUser})),
    [](const auto& p) { return nameOf(p.param); });

// Keys by their place under a layout: Alt and the key that a US layout has E on end the program
// under a layout of another script alone, where no key gives E; under a Latin layout the key
// that gives E does, and Alt with a key that gives no letter, or another letter, presses nothing.
struct Layout {
    const char* name;
    const char* layout;
    const char* variant;
    std::vector<Key> keys;
    bool ends;
};

class Layouts : public Cases<Layout> {
protected:
    std::pair<std::string, std::string> keyboardLayout() const override
    {
        return {which().layout, which().variant};
    }
};

TEST_P(Layouts, AltAndTheKeyOfEPressExit)
{
    const Layout& layout = which();
    desktop->chord(layout.keys);
    desktop->sync();
    if (layout.ends) {
        const auto ended = program->waitFor(slowdown * 1s);
        ASSERT_TRUE(ended) << "still running " << slowdown << " s after the keys";
        EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
        EXPECT_EQ(ended->status, endedByTheUser);
        return;
    }
    // Input is handled in order, so once a stroke sent after the keys shows, a press of Exit
    // would have begun; Qt's access keys finish it 100 ms later.
    const std::vector<Point> after{{100, 100}};
    stroke(after);
    EXPECT_GE(changedOnRing(blank, waitForRings(after), after.front()), 60);
    std::this_thread::sleep_for(slowdown * 300ms);
    EXPECT_TRUE(stillRunning()) << "the keys pressed Exit";
}

INSTANTIATE_TEST_SUITE_P(
    On, Layouts,
    testing::Combine(
        testing::ValuesIn(kindsToRun()),
        testing::Values(Layout{"Russian", "ru", "", {Key::Alt, Key::E}, true},
                        Layout{"Ukrainian", "ua", "", {Key::Alt, Key::E}, true},
                        Layout{"Greek", "gr", "", {Key::Alt, Key::E}, true},
                        Layout{"Hebrew", "il", "", {Key::Alt, Key::E}, true},
                        Layout{"RussianWithLatin", "ru,us", "", {Key::Alt, Key::E}, true},
                        Layout{"RussianOtherLetter", "ru", "", {Key::Alt, Key::R}, false},
                        Layout{"Azerty", "fr", "", {Key::Alt, Key::E}, true},
                        Layout{"DvorakE", "us", "dvorak", {Key::Alt, Key::D}, true},
                        Layout{"DvorakPeriod", "us", "dvorak", {Key::Alt, Key::E}, false})),
    [](const auto& p) { return nameOf(p.param); });

TEST_P(Scenario, AStormOfMovesLeavesItAnsweringAltE)
{
    KVARNEL_NEEDS(Storm);
    moveTo({2, 2});
    desktop->button(Button::Left, true);
    constexpr int storm = 200'000;
    for (int i = 0; i < storm; ++i) {
        moveTo({10 + (i * 37) % 380, 10 + (i * 53) % 270});
        if (i % 1000 == 999) {
            desktop->flush();
        }
    }
    desktop->button(Button::Left, false);
    desktop->sync();
    const auto sent = Clock::now();
    desktop->chord({Key::Alt, Key::E});
    desktop->flush();
    // Waits longer than allowed, so that a failure says how late the answer came.
    const auto ended = program->waitFor(30s);
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    ASSERT_TRUE(ended) << "no answer to Alt+E 30 s after the storm";
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    EXPECT_LE(seconds, 2.0 * slowdown) << "Alt+E took effect " << seconds << " s after the storm";
    EXPECT_EQ(ended->status, endedByTheUser);
}

TEST_P(Scenario, AltEInTheMiddleOfA4kHzStormEndsItWithinASecond)
{
    moveTo({2, 2});
    desktop->button(Button::Left, true);
    desktop->sync();
    const auto period = std::chrono::microseconds(250);
    const auto start = Clock::now();
    std::optional<Clock::time_point> keysSent;
    for (int i = 0; stillRunning(); ++i) {
        std::this_thread::sleep_until(start + i * period);
        moveTo({10 + (i * 37) % 380, 10 + (i * 53) % 270});
        desktop->flush();
        if (!keysSent && Clock::now() - start > 500ms) {
            desktop->chord({Key::Alt, Key::E});
            desktop->flush();
            keysSent = Clock::now();
        }
        if (keysSent && Clock::now() - *keysSent > slowdown * 1s) {
            break;
        }
    }
    ASSERT_TRUE(keysSent);
    const auto ended = program->waitFor(0ms);
    ASSERT_TRUE(ended) << "still running " << slowdown << " s after Alt+E";
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    EXPECT_EQ(ended->status, endedByTheUser);
}

TEST_P(Scenario, SigtermEndsIt)
{
    program->signal(SIGTERM);
    const auto ended = program->waitFor(slowdown * 1s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGTERM);
}

// The program ends at once, without Qt's teardown. A desktop that still holds a window of it,
// such as the helper window Qt makes for the time of the last input, must not be left to touch
// one that has gone: mutter, GNOME's shell on X11, dies of that.
TEST_P(Scenario, ManyQuickExitsLeaveTheDesktopRunning)
{
    const int exits = kind() == Kind::MutterX11 ? 150 : 20;
    program.reset();
    for (int i = 0; i < exits; ++i) {
        harness::Process next({programPath()}, desktop->programEnvironment());
        ASSERT_TRUE(desktop->window(next.pid(), slowdown * 20s)) << "no window at start " << i + 1;
        ASSERT_TRUE(desktop->activate(next.pid(), slowdown * 5s)) << "start " << i + 1;
        desktop->chord({Key::Return});
        desktop->sync();
        // At once for the user, though on X11 it waits, briefly, for the manager to let go; a
        // busy manager on a loaded machine can take a while to.
        const auto ended = next.waitFor(slowdown * 2s);
        ASSERT_TRUE(ended) << "start " << i + 1 << " still running 2 s after Return";
        ASSERT_TRUE(ended->exited) << "start " << i + 1 << " killed by signal " << ended->signal;
        ASSERT_EQ(ended->status, endedByTheUser) << "start " << i + 1;
        ASSERT_EQ(desktop->trouble(), "") << "after " << i + 1 << " exits";
    }
    // One more window, for the desktop to show that it handled the last end too.
    harness::Process last({programPath()}, desktop->programEnvironment());
    EXPECT_TRUE(desktop->window(last.pid(), slowdown * 20s));
    EXPECT_EQ(desktop->trouble(), "");
}

INSTANTIATE_TEST_SUITE_P(On, Scenario, testing::ValuesIn(kindsToRun()),
                         [](const auto& p) { return std::string(session::nameOf(p.param)); });

// Killing the display server breaks the program's connection; it must not linger or hang. A
// session of the test's own, for it does not survive.
class ServerDeath : public testing::TestWithParam<Kind> {};

TEST_P(ServerDeath, EndsTheProgramPromptlyWithAFailureStatus)
{
    std::unique_ptr<session::Desktop> desktop;
    try {
        desktop = session::start(GetParam());
    } catch (const session::Unavailable& e) {
        GTEST_SKIP() << session::nameOf(GetParam()) << ": " << e.what();
    }
    harness::Process program({programPath()}, desktop->programEnvironment(),
                             harness::Process::Options{}.capturingStderr());
    ASSERT_TRUE(desktop->window(program.pid(), slowdown * 20s));
    desktop->killServer();
    // Qt's X11 plugin notices a lost connection on its next read, Wayland's at once.
    const auto allowed = slowdown * (session::isWayland(GetParam()) ? 1s : 5s);
    const auto ended = program.waitFor(allowed);
    ASSERT_TRUE(ended) << "still running " << allowed.count() << " s after the server died";
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    // Qt's Wayland plugin ends the program itself, with a status that changed in Qt 6.8.
    EXPECT_EQ(ended->status, session::isWayland(GetParam()) && KVARNEL_QT_AT_LEAST_6_8
                                 ? compositorWentAwayOnQt68
                                 : displayWentAway);
    // A line or two that say what went, not a screenful. A sanitizer's own warnings, which
    // begin with "==", are not the program's.
    const std::string text = program.stderrText();
    std::istringstream lines(text);
    int said = 0;
    for (std::string line; std::getline(lines, line);) {
        said += line.rfind("==", 0) == 0 ? 0 : 1;
    }
    EXPECT_LE(said, 2) << text;
}

INSTANTIATE_TEST_SUITE_P(On, ServerDeath, testing::ValuesIn(kindsToRun()),
                         [](const auto& p) { return std::string(session::nameOf(p.param)); });

} // namespace
