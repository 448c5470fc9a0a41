// A private KWin on a virtual output (`kwin_wayland --virtual`), driven through KWin's fake
// input (`org_kde_kwin_fake_input`, defined by plasma-wayland-protocols; without that definition
// at configure time the build leaves KWin out). This file is the session's input path: moves,
// buttons and keys go through one fake device, whose buttons and keys stay held across calls,
// and touch through the same device's touch_down, touch_motion and touch_up, each in a
// touch_frame of its own. The rest is in files of its own: the start (KWinServer.cpp), the
// windows, found, activated, closed, resized and minimised by KWin scripts (KWinScripts.cpp),
// and the screen, through KWin's screenshots or the program's own pictures (KWinScreen.cpp).
#include "Backends.h"

#if KVARNEL_KWIN_WAYLAND

#include "FakeInput.h"
#include "KWinScreen.h"
#include "KWinServer.h"
#include "Waiting.h"

namespace session {

namespace {

using namespace std::chrono_literals;

std::uint32_t keyCode(Key key)
{
    // Linux input event codes, which KWin maps through its keymap as a keyboard's own.
    switch (key) {
    case Key::Alt:
        return 56;
    case Key::E:
        return 18;
    case Key::D:
        return 32;
    case Key::R:
        return 19;
    case Key::Return:
        return 28;
    case Key::Space:
        return 57;
    case Key::F4:
        return 62;
    }
    return 0;
}

class KWinDesktop final : public Desktop {
public:
    // As on sway, the output has the options' size in pixels, and so a logical size of that
    // divided by its scale.
    explicit KWinDesktop(const Options& options)
        : width_(static_cast<int>(options.width / options.scale)),
          height_(static_cast<int>(options.height / options.scale)), scale_(options.scale),
          kwin_(width_, height_, scale_),
          // Before any program, so that the seat already has a pointer and a keyboard for it.
          input_(kwin_.socketPath())
    {
    }

    void moveTo(int x, int y) override { input_.moveTo(x, y); }
    void button(Button button, bool down) override
    {
        input_.button(button == Button::Left ? kwin::FakeInput::left : kwin::FakeInput::right,
                      down);
    }
    bool touch(Touch phase, int id, int x, int y) override
    {
        const auto finger = static_cast<std::uint32_t>(id);
        switch (phase) {
        case Touch::Down:
            input_.touchDown(finger, x, y);
            break;
        case Touch::Move:
            input_.touchMove(finger, x, y);
            break;
        case Touch::Up:
            input_.touchUp(finger);
            break;
        }
        return true;
    }
    void chord(const std::vector<Key>& keys) override
    {
        for (const Key key : keys) {
            input_.key(keyCode(key), true);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            input_.key(keyCode(*it), false);
        }
    }
    void flush() override { input_.flush(); }
    void sync() override { input_.sync(); }

    void park() override
    {
        // Screenshots are asked to leave the pointer out, which KWin 5.27 does; the screen's
        // last pixel keeps it out of them also where it would draw it in, as that lies off any
        // window that opens at its own size, and no corner action is configured to fire there.
        input_.moveTo(width_ - 1, height_ - 1);
        input_.sync();
    }

    Kind kind() const override { return Kind::KWinWayland; }
    pid_t serverPid() const override { return kwin_.pid(); }

    Environment programEnvironment() const override
    {
        return {{"XDG_RUNTIME_DIR", kwin_.runtimeDir()},
                {"WAYLAND_DISPLAY", kwin_.programSocket()},
                {"XDG_SESSION_TYPE", "wayland"},
                {"DBUS_SESSION_BUS_ADDRESS", kwin_.busAddress()},
                {"DISPLAY", std::nullopt},
                {"QT_QPA_PLATFORM", "wayland"},
                {"QT_SCALE_FACTOR", std::nullopt}};
    }

    std::optional<Window> window(pid_t pid, std::chrono::milliseconds timeout) override
    {
        // KWin lists a window once it is placed; a second look that agrees shows it has
        // settled. A look at the deadline stands on its own.
        std::optional<Window> last;
        const auto agreed = screen::poll(
            [&]() -> std::optional<Window> {
                const auto found = kwin_.scripts().windowOf(pid);
                if (!found || found->client.width <= 0 || found->client.height <= 0) {
                    last.reset();
                    return std::nullopt;
                }
                if (last && last->client == found->client && last->title == found->title) {
                    return found;
                }
                last = found;
                return std::nullopt;
            },
            timeout);
        return agreed ? agreed : last;
    }

    bool activate(pid_t pid, std::chrono::milliseconds timeout) override
    {
        return kwin_.scripts().activate(pid)
               && screen::poll([&] { return kwin_.scripts().isActive(pid); }, timeout, 10ms);
    }

    Snapshot snapshot(const Rect& area) override
    {
        return kwin_.proxy() ? committedPictures(*kwin_.proxy(), kwin_.scripts(), area, scale_)
                             : screenshot(kwin_.bus(), area);
    }

    bool close(pid_t pid) override { return kwin_.scripts().close(pid); }
    bool resize(pid_t pid, int width, int height) override
    {
        return kwin_.scripts().resize(pid, width, height);
    }
    bool cover(const Rect&) override { return false; }
    bool uncover() override { return false; }
    bool minimise(pid_t pid, bool minimised) override
    {
        return kwin_.scripts().minimise(pid, minimised);
    }

    std::string trouble() override { return kwin_.trouble(); }
    void killServer() override { kwin_.kill(); }

private:
    // The output in logical pixels.
    int width_;
    int height_;
    double scale_;
    KWinServer kwin_;
    kwin::FakeInput input_;
};

} // namespace

std::unique_ptr<Desktop> startKWinWayland(const Options& options)
{
    return std::make_unique<KWinDesktop>(options);
}

} // namespace session

#else

namespace session {

std::unique_ptr<Desktop> startKWinWayland(const Options&)
{
    notInstalled("built without KWin: plasma-wayland-protocols' fake-input.xml was missing "
                 "when the build was configured");
}

} // namespace session

#endif
