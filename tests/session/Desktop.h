#pragma once

// One display session a user could sit at: a display server, with the desktop's window manager
// or compositor where it has one, and one pointer and keyboard that play the user. Every
// end-to-end scenario and the benchmark drive the program through this, so each is written once
// and runs wherever it can.

#include "Process.h"
#include "Snapshot.h"

#include <sys/types.h>

#include <chrono>
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace session {

using Environment = std::map<std::string, std::optional<std::string>>;
using screen::Snapshot;

using screen::Rect;

enum class Kind {
    X11,           // a bare Xvfb, with no window manager
    Openbox,       // Xvfb under openbox
    MutterX11,     // Xvfb under GNOME's window manager
    KWinX11,       // Xvfb under KDE's window manager
    Sway,          // a headless sway
    MutterWayland, // GNOME's compositor, headless
    KWinWayland,   // KDE's compositor, virtual
    SwayXwayland,  // a headless sway, the program on X11 through its Xwayland
};

inline constexpr Kind everyKind[] = {Kind::X11,         Kind::Openbox,     Kind::MutterX11,
                                     Kind::KWinX11,     Kind::Sway,        Kind::MutterWayland,
                                     Kind::KWinWayland, Kind::SwayXwayland};

// A name fit for a test's name: letters only.
const char* nameOf(Kind kind);
// A scale as the compositors' command lines take it: "2", "1.5", "1.25".
std::string scaleText(double scale);
// So that a failing test's parameter reads as its session, not as the bytes of an enum.
inline void PrintTo(Kind kind, std::ostream* out)
{
    *out << nameOf(kind);
}
// Whether the program speaks Wayland there: under Xwayland it is an X11 client of the
// compositor's own X server.
bool isWayland(Kind kind);

// What a session was started with. Sessions started alike are alike, so tests may share one.
struct Options {
    int width = 1280;
    int height = 1024;
    // The output's scale, where the compositor has one; X11 has none. A fraction, as laptops'
    // 1.25 and 1.5 are.
    double scale = 1;
    // The X screen's bits per pixel, on X11's sessions alone.
    int depth = 24;
    // sway's commands, run in order once it has started and before any program: sway alone
    // makes and arranges outputs at run time. Other sessions than sway's two take none.
    std::vector<std::vector<std::string>> swayCommands;

    auto operator<=>(const Options&) const = default;
};

enum class Button { Left, Right };
enum class Touch { Down, Move, Up };
// Keys by their place, named as a US layout names them; the session's layout gives them its own
// symbols, as it does a real keyboard's.
enum class Key { Alt, E, D, R, Return, Space, F4 };

// The program's window as the session shows it.
struct Window {
    std::string title;
    std::string appId; // Wayland's; empty on X11
    Rect client;       // the client area on the screen, in the compositor's logical pixels
};

// Thrown by start() when the session cannot run here, its packages missing among the reasons:
// its tests skip and say so.
struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws Unavailable for a missing package, `what` saying which, with the Debian package that
// brings it; start() turns that into a failure where KVARNEL_REQUIRE_DESKTOPS is set, as
// scripts/test.sh sets it once it has installed the desktops, so that a package missing from its
// lists is not a skip that leaves a green run that tested nothing there.
[[noreturn]] void notInstalled(const std::string& what);

class Desktop {
public:
    virtual ~Desktop() = default;

    virtual Kind kind() const = 0;
    // The display server's own process, whose work for the program is part of its cost.
    virtual pid_t serverPid() const = 0;
    // What a program needs to run on this session, natively and at the session's own scale,
    // in a runtime directory of the session's.
    virtual Environment programEnvironment() const = 0;

    // The mapped top-level window of process `pid`, once it has a size; nullopt if it has
    // none by the deadline.
    virtual std::optional<Window> window(pid_t pid, std::chrono::milliseconds timeout) = 0;
    // Whether the screen shows a window of process `pid` now, at one look.
    virtual bool shows(pid_t pid) { return window(pid, std::chrono::milliseconds(0)).has_value(); }
    // Makes the window active, with the keyboard focus, as a user's click on it would, without
    // painting; false if it never became so, where the session can tell: mutter on Wayland
    // tells no one, so there it is taken on trust.
    virtual bool activate(pid_t pid, std::chrono::milliseconds timeout) = 0;

    // Input in the compositor's logical pixels, which on X11 are the screen's. Buffered until
    // flush() or sync(), so that a burst can go in one go.
    virtual void moveTo(int x, int y) = 0;
    virtual void button(Button button, bool down) = 0;
    // One finger, `id`, on a touchscreen over the whole screen; Up takes no position. Buffered
    // as the pointer is, but on mutter, which takes at most one change a frame. False, sending
    // nothing, where the session has no touch to send.
    virtual bool touch(Touch, int /*id*/, int /*x*/, int /*y*/) { return false; }
    // Presses the keys in order, then releases them in the reverse order.
    virtual void chord(const std::vector<Key>& keys) = 0;
    // Sends what is buffered without waiting.
    virtual void flush() = 0;
    // Returns once the server has handled everything sent.
    virtual void sync() = 0;
    // Moves the pointer where no screenshot of a window sees it: compositors draw it in.
    virtual void park() = 0;

    // The screen's pixels in `area`, of logical pixels: at scale 2 a snapshot has twice its
    // width and height. Empty when it could not be read.
    virtual Snapshot snapshot(const Rect& area) = 0;

    // What a session may lack. Each returns false, doing nothing, where the session has no way
    // to do it; lacks() says why.
    // Asks the window to close, as its title bar's close button does.
    virtual bool close(pid_t pid) = 0;
    // Sets the client area's size, as a user dragging the window's edge does.
    virtual bool resize(pid_t pid, int width, int height) = 0;
    // Puts another window over `area` of the screen, or takes it away again.
    virtual bool cover(const Rect& area) = 0;
    virtual bool uncover() = 0;
    // Minimises the window, or restores it.
    virtual bool minimise(pid_t pid, bool minimised) = 0;
    // Gives the keyboard the layout that `setxkbmap -layout layout -variant variant` sets
    // ("ru", "ru,us"; "us" and "dvorak"), for the programs that start and the keys sent from
    // then on.
    virtual bool keyboardLayout(const std::string& /*layout*/, const std::string& /*variant*/)
    {
        return false;
    }

    // Starts watching how the window of `pid` ends, where the session can tell whether its
    // window manager lets go of it before it is destroyed; false where it cannot.
    virtual bool watchEnding(pid_t) { return false; }
    // Once the program has ended: empty if its manager let go of the window first.
    virtual std::string endingFault() { return {}; }

    // Empty while the session's own processes run; else which of them ended, and what it
    // printed. A desktop that ends by itself has crashed.
    virtual std::string trouble() = 0;
    // Ends the display server abruptly, as a crash would.
    virtual void killServer() = 0;
};

// What the scenarios may ask of a session beyond input and screenshots.
enum class Ability {
    Placement, // the window opens where the program asks
    Caption,   // window() reports the caption, and on Wayland the app id
    Close,     // close()
    AltF4,     // the desktop closes the active window on Alt+F4
    Resize,    // resize(), to any size the program allows, 1x1 and 8000x8000 among them
    Cover,     // cover()
    Minimise,  // minimise()
    FastInput, // moves at 8 kHz, for seconds, each reaching the window or seen lost on the way
    Storm,     // hundreds of thousands of moves in a few flushes
    NoOpenGl,  // the window, decorated as the desktop wants, maps no OpenGL driver
    Touch,     // touch()
    Layouts,   // keyboardLayout()
};

inline constexpr Ability everyAbility[] = {
    Ability::Placement, Ability::Caption,  Ability::Close,    Ability::AltF4,
    Ability::Resize,    Ability::Cover,    Ability::Minimise, Ability::FastInput,
    Ability::Storm,     Ability::NoOpenGl, Ability::Touch,    Ability::Layouts};

// Empty if `kind` can; else why not, for the test's skip message.
std::string lacks(Kind kind, Ability ability);

// Starts a session of `kind`. Throws Unavailable when its packages are missing, and
// std::runtime_error when it is installed but does not start. Under KVARNEL_REQUIRE_DESKTOPS
// every session that does not start fails, whatever the reason.
std::unique_ptr<Desktop> start(Kind kind, const Options& options = {});

} // namespace session
