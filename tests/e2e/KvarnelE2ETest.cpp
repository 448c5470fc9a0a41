// The real program on a real X server, driven through XTest as a user would drive it.
#include "RunningProgram.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

TEST_F(RunningProgram, OpensWithTheDesignedLayout)
{
    EXPECT_EQ(client.x, 215);
    EXPECT_EQ(client.y, 113);
    EXPECT_EQ(client.width, 402);
    EXPECT_EQ(client.height, 346);
}

TEST_F(RunningProgram, AStrokePaintsAtEveryMoveAndNothingElse)
{
    std::vector<Point> centres;
    for (int i = 0; i < 150; ++i) {
        const double t = i / 150.0 * 2.0 * M_PI;
        centres.push_back({static_cast<int>(201 + 150 * std::sin(2 * t)),
                           static_cast<int>(140 + 110 * std::sin(3 * t + 0.5))});
    }
    moveTo({2, 2});
    x.button(1, true);
    x.sync();
    for (const Point& c : centres) {
        moveTo(c);
        x.sync();
    }
    x.button(1, false);
    // Moves after the release must not paint.
    moveTo({30, 320});
    moveTo({380, 320});
    x.sync();

    const Snapshot painted = waitForRings(centres, 60);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        EXPECT_GE(changedOnRing(blank, painted, centres[i]), 60) << "ring " << i;
    }
    EXPECT_EQ(changedElsewhere(blank, painted, centres), 0);
    std::size_t checked = 0;
    const auto wrong =
        screen::wrongColours(painted, centres, 0, golden::Sequence(centres.size()), &checked);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    // Most rings of the stroke keep some pixels that no later ring covers.
    EXPECT_GE(checked, centres.size() / 2);
    if (const char* path = std::getenv("KVARNEL_PICTURE")) {
        EXPECT_TRUE(xharness::savePng(painted, path));
    }
}

TEST_F(RunningProgram, ABurstSentInOneFlushPaintsEveryRing)
{
    // Rings 30 px apart cannot touch, so each one that is missing shows as its own gap.
    std::vector<Point> centres;
    for (int row = 0; row < 9; ++row) {
        for (int column = 0; column < 13; ++column) {
            centres.push_back({18 + 30 * column, 18 + 30 * row});
        }
    }
    moveTo({2, 2});
    x.button(1, true);
    x.sync();
    for (const Point& c : centres) {
        moveTo(c);
    }
    x.button(1, false);
    x.flush();

    const Snapshot painted = waitForRings(centres, 60);
    int missing = 0;
    for (const Point& c : centres) {
        missing += changedOnRing(blank, painted, c) >= 60 ? 0 : 1;
    }
    EXPECT_EQ(missing, 0) << "of " << centres.size() << " rings";
    EXPECT_EQ(changedElsewhere(blank, painted, centres), 0);
    std::size_t checked = 0;
    const auto wrong =
        screen::wrongColours(painted, centres, 0, golden::Sequence(centres.size()), &checked);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    EXPECT_EQ(checked, centres.size());
}

TEST_F(RunningProgram, ThePictureSurvivesBeingCovered)
{
    moveTo({2, 2});
    x.button(1, true);
    for (const Point& c : std::vector<Point>{{100, 100}, {200, 150}, {300, 100}}) {
        moveTo(c);
    }
    x.button(1, false);
    x.sync();
    const Snapshot painted = waitForRings({{100, 100}, {200, 150}, {300, 100}}, 60);

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(x.display(), DefaultScreen(x.display()));
    const Window cover =
        XCreateWindow(x.display(), DefaultRootWindow(x.display()), client.x - 10, client.y - 10,
                      static_cast<unsigned int>(client.width + 20),
                      static_cast<unsigned int>(client.height + 20), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(x.display(), cover);
    x.sync();
    std::this_thread::sleep_for(200ms);
    XDestroyWindow(x.display(), cover);
    x.sync();

    EXPECT_EQ(x.settledSnapshot(window, 5s), painted);
}

enum class Ending { ExitClicked, AltE, CloseRequested };

class EndingTest : public RunningProgram, public testing::WithParamInterface<Ending> {};

TEST_P(EndingTest, EndsWithStatusZeroWithinASecond)
{
    moveTo({2, 2});
    x.button(1, true);
    moveTo({100, 100});
    x.button(1, false);
    x.sync();
    switch (GetParam()) {
    case Ending::ExitClicked:
        clickAt({168 + 32, 296 + 16});
        break;
    case Ending::AltE:
        clickAt({50, 200});
        ASSERT_TRUE(x.waitForFocus(window, 5s)) << "the click did not give the window the focus";
        x.key(XK_Alt_L, true);
        x.key(XK_e, true);
        x.key(XK_e, false);
        x.key(XK_Alt_L, false);
        break;
    case Ending::CloseRequested:
        x.sendDeleteWindow(window);
        break;
    }
    x.sync();
    const auto ended = program.waitFor(slowdown * 1s);
    ASSERT_TRUE(ended) << "still running " << slowdown << " s later";
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->status, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndingTest,
                         testing::Values(Ending::ExitClicked, Ending::AltE,
                                         Ending::CloseRequested));

struct NoDisplayCase {
    const char* name;
    std::optional<std::string> display;
};

class NoDisplayTest : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, FailsWithStatusOneAndAMessage)
{
    xharness::Process program({programPath()},
                              {{"DISPLAY", GetParam().display},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt}},
                              -1, true);
    const auto ended = program.waitFor(10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    EXPECT_EQ(ended->status, 1);
    const std::string text = program.stderrText();
    EXPECT_NE(text.find("kvarnel: "), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplayTest,
                         testing::Values(NoDisplayCase{"unset", std::nullopt},
                                         NoDisplayCase{"unreachable", ":4093"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(NoDisplay, WithoutAnyDisplaySaysSoInOneLine)
{
    xharness::Process program({programPath()},
                              {{"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt}},
                              -1, true);
    ASSERT_TRUE(program.waitFor(10s));
    const std::string text = program.stderrText();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

} // namespace
