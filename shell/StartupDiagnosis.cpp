/*
 * Turns the facts gathered about a start into a verdict: the causes, a message for the user and,
 * where there is a cause, an exit status. diagnose() goes by how far Qt got. A failed start is
 * passed to diagnoseFailure(), which walks the platforms that were asked for, or else those the
 * session points to, and leaves Wayland and X11 to functions of their own. They all write to one
 * Lines object, which keeps causes and message in the same order. No display is probed and no
 * variable read here; everything comes from StartFacts.
 */
#include "StartupDiagnosis.h"

#include "ExitStatus.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kvarnel {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test:
// "wayland-egl" counts as Wayland too.
bool isWayland(const std::string& platform)
{
    return platform.rfind("wayland", 0) == 0;
}

// The platforms that QT_QPA_PLATFORM asks for, in order, without their options.
std::vector<std::string> askedPlatforms(const std::string& value)
{
    // For example, "Wayland-EGL ;xcb:opt;xcb" gives "wayland-egl" and "xcb": options are cut at
    // the colon, blanks trimmed, letters lowered to match installedPlatforms, and the repeated xcb
    // dropped.
    std::vector<std::string> names;
    std::size_t start = 0;
    // The last entry ends at size(), which sets start to size() + 1 and ends the loop. An empty
    // value makes one pass, whose empty entry is dropped, so the list stays empty.
    while (start <= value.size()) {
        const std::size_t end = std::min(value.find(';', start), value.size());
        std::string entry = value.substr(start, end - start);
        entry = entry.substr(0, entry.find(':'));
        // Taken as unsigned char because isspace and tolower are undefined for negative values,
        // which bytes beyond ASCII would give where char is signed.
        const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
        entry.erase(entry.begin(), std::find_if_not(entry.begin(), entry.end(), space));
        entry.erase(std::find_if_not(entry.rbegin(), entry.rend(), space).base(), entry.end());
        std::transform(entry.begin(), entry.end(), entry.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A platform listed twice would otherwise have its causes reported twice.
        if (!entry.empty() && !contains(names, entry)) {
            names.push_back(entry);
        }
        start = end + 1;
    }
    return names;
}

// The platforms to blame where Qt chose for itself: it tries Wayland, then X11, and each is to
// blame where the session names it. X11 is also where Wayland lacks its plugin, for then X11
// through Xwayland is how such a desktop runs the program.
std::vector<std::string> ownChoice(const StartFacts& facts)
{
    const DisplayEnvironment& env = facts.environment;
    std::vector<std::string> names;
    const bool wayland = !env.waylandDisplay.empty() || !env.waylandSocket.empty();
    if (wayland) {
        names.push_back("wayland");
    }
    // With WAYLAND_DISPLAY set, DISPLAY unset and no wayland plugin, the result is wayland and
    // xcb, so the user hears of the missing plugin and of the unset DISPLAY.
    if (!env.display.empty() || (wayland && !contains(facts.installedPlatforms, "wayland"))) {
        names.push_back("xcb");
    }
    return names;
}

bool paintable(int depth)
{
    // The depths of the X visuals that Qt's backing store has an image format for.
    return depth == 15 || depth == 16 || depth == 24 || depth == 30 || depth == 32;
}

std::string joined(const std::vector<std::string>& names, const char* between)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : between) + name;
    }
    return text;
}

// Builds a verdict line by line. A line from add() counts as a cause; one from addPlain() is mere
// text and cannot stop a start by itself.
class Lines {
public:
    void add(Cause cause, const std::string& line)
    {
        verdict_.causes.push_back(cause);
        verdict_.message += "kvarnel: " + line + "\n";
    }
    void addPlain(const std::string& line) { verdict_.message += line + "\n"; }
    // The status is set only if a cause was added; otherwise it stays unset, which lets the start
    // go on. The verdict is moved out, so this must be the last call on the object.
    Verdict done(int status)
    {
        if (!verdict_.causes.empty()) {
            verdict_.status = status;
        }
        return std::move(verdict_);
    }
    bool has(Cause cause) const { return contains(verdict_.causes, cause); }
    bool empty() const { return verdict_.causes.empty(); }

private:
    // Inside the class this name hides the function for strings above, so causes need a search of
    // their own.
    static bool contains(const std::vector<Cause>& causes, Cause cause)
    {
        return std::find(causes.begin(), causes.end(), cause) != causes.end();
    }

    Verdict verdict_;
};

std::string plugin(const std::string& name)
{
    return "the Qt platform plugin \"" + name + "\"";
}

// Reports what the probe of the compositor found, even if the plugin is missing as well: the user
// then learns of both obstacles at once.
void diagnoseWayland(const StartFacts& facts, const std::string& name, bool installed, Lines& lines)
{
    const DisplayEnvironment& env = facts.environment;
    const std::string named =
        env.waylandDisplay.empty() ? "" : " (WAYLAND_DISPLAY=" + env.waylandDisplay + ")";
    switch (facts.wayland.kind) {
    case WaylandAnswer::Kind::unreachable:
        lines.add(Cause::waylandUnreachable, "cannot connect to the Wayland compositor at "
                                                 + facts.wayland.socketPath + named
                                                 + "; is the desktop running?");
        break;
    case WaylandAnswer::Kind::noRuntimeDir:
        lines.add(Cause::noRuntimeDir, "cannot find the Wayland compositor's socket" + named
                                           + ": XDG_RUNTIME_DIR is not set");
        break;
    case WaylandAnswer::Kind::handedSocketClosed:
        lines.add(Cause::handedSocketClosed, "cannot connect to the Wayland compositor: "
                                             "WAYLAND_SOCKET="
                                                 + env.waylandSocket + " is no open socket");
        break;
    // The display is not known to be at fault here, which leaves the plugin. If that is not
    // installed, the caller has already said so, and nothing is added.
    case WaylandAnswer::Kind::answered:
    case WaylandAnswer::Kind::notAsked:
        if (installed) {
            lines.add(Cause::pluginFailed, plugin(name) + " was found but cannot be loaded");
        }
        break;
    }
}

void diagnoseX11(const StartFacts& facts, bool installed, Lines& lines)
{
    const std::string& display = facts.environment.display;
    // Decided before the probe's answer is looked at, since without DISPLAY there is no server to
    // name in the other messages.
    if (display.empty()) {
        lines.add(Cause::xUnset, "cannot connect to an X server: DISPLAY is not set");
        return;
    }
    switch (facts.x11.kind) {
    case X11Answer::Kind::unreachable:
        lines.add(Cause::xUnreachable, "cannot connect to the X server at DISPLAY=" + display
                                           + "; is the desktop running?");
        break;
    case X11Answer::Kind::refused:
        lines.add(Cause::xRefused,
                  "the X server at DISPLAY=" + display + " refused the connection"
                      + (facts.x11.reason.empty() ? "" : ": " + facts.x11.reason)
                      + "; run kvarnel as the user whose desktop it is, or set XAUTHORITY to "
                        "that desktop's authority file");
        break;
    case X11Answer::Kind::answered:
    case X11Answer::Kind::notAsked:
        if (installed) {
            lines.add(Cause::pluginFailed,
                      plugin("xcb") + " was found but cannot be loaded (DISPLAY=" + display + ")");
        }
        break;
    }
}

Verdict diagnoseFailure(const StartFacts& facts)
{
    const DisplayEnvironment& env = facts.environment;
    const std::vector<std::string> asked = askedPlatforms(env.qtQpaPlatform);
    // Goes by the parsed list, not the raw value: a QT_QPA_PLATFORM of ";" asks for nothing, so it
    // is treated like an unset one and ownChoice() decides.
    const std::string askedBy = asked.empty() ? "" : " (QT_QPA_PLATFORM=" + env.qtQpaPlatform + ")";
    Lines lines;
    // With "wayland;xcb" asked for, no wayland plugin, a compositor that answers and DISPLAY
    // unset, the causes are pluginMissing, then xUnset.
    for (const std::string& name : asked.empty() ? ownChoice(facts) : asked) {
        const bool installed = contains(facts.installedPlatforms, name);
        if (!installed) {
            lines.add(Cause::pluginMissing, plugin(name) + " is not installed" + askedBy
                                                + (isWayland(name) ? "; install qt6-wayland" : ""));
        }
        if (isWayland(name)) {
            diagnoseWayland(facts, name, installed, lines);
        } else if (name == "xcb") {
            // Any other platform has no probe to consult, so an installed plugin is itself to
            // blame.
            diagnoseX11(facts, installed, lines);
        } else if (installed) {
            lines.add(Cause::pluginFailed,
                      plugin(name) + " was found but cannot be loaded" + askedBy);
        }
    }
    // Added once after the loop, however many plugins are missing.
    if (lines.has(Cause::pluginMissing)) {
        lines.addPlain("Available platform plugins are: " + joined(facts.installedPlatforms, ", ")
                       + ".");
    }
    // Reached, for instance, when Qt chose for itself and no variable names a display, as the loop
    // then has nothing to walk.
    if (lines.empty()) {
        // Nothing here explains it: Qt's own first line does, with where it looked.
        std::vector<std::string> tried;
        for (const auto& [name, value] : {std::pair{"QT_QPA_PLATFORM", env.qtQpaPlatform},
                                          {"WAYLAND_DISPLAY", env.waylandDisplay},
                                          {"WAYLAND_SOCKET", env.waylandSocket},
                                          {"DISPLAY", env.display}}) {
            if (!value.empty()) {
                tried.push_back(std::string(name) + "=" + value);
            }
        }
        const std::string& text = facts.qt.fatalText;
        // Without a newline, find() gives npos and substr() keeps the whole text.
        lines.add(Cause::qtFailed, text.substr(0, text.find('\n'))
                                       + (tried.empty() ? "" : " (" + joined(tried, " ") + ")"));
    }
    // The fallback above guarantees at least one cause, so a failed start always gets a status.
    return lines.done(exitStatus::cannotStart);
}

} // namespace

// One such cause among several is enough: xUnset with pluginFailed gives true, xUnset alone false.
bool Verdict::passesOnQtMessages() const
{
    return std::any_of(causes.begin(), causes.end(), [](Cause cause) {
        return cause == Cause::pluginFailed || cause == Cause::noScreen || cause == Cause::qtFailed;
    });
}

Verdict diagnose(const StartFacts& facts)
{
    const DisplayEnvironment& env = facts.environment;
    Lines lines;
    switch (facts.qt.outcome) {
    case QtStart::Outcome::notTried:
        // QT_QPA_PLATFORM alone is enough to go on, since it may ask for a platform that needs no
        // display. Whether the named display answers is not judged at this stage.
        if (env.display.empty() && env.waylandDisplay.empty() && env.waylandSocket.empty()
            && env.qtQpaPlatform.empty()) {
            lines.add(Cause::noDisplay, "no display: set DISPLAY or WAYLAND_DISPLAY to a running "
                                        "desktop");
        }
        return lines.done(exitStatus::cannotStart);
    case QtStart::Outcome::started:
        // Checked before the depth, which means nothing without a screen.
        if (!facts.qt.hasScreen) {
            lines.add(Cause::noScreen,
                      plugin(facts.qt.platform) + " started but found no screen"
                          + (env.qtQpaPlatform.empty()
                                 ? ""
                                 : " (QT_QPA_PLATFORM=" + env.qtQpaPlatform + ")"));
            return lines.done(exitStatus::cannotStart);
        }
        // Only X11 is judged by depth. An xcb screen of depth 8 is turned down; one of depth 24
        // adds no cause, so done() leaves the status unset despite the argument it is given.
        if (facts.qt.platform == "xcb" && !paintable(facts.qt.depth)) {
            lines.add(Cause::depthUnsupported,
                      "the X screen at DISPLAY=" + env.display + " has a depth of "
                          + std::to_string(facts.qt.depth)
                          + " bits, which kvarnel cannot paint on; start the X server at a "
                            "depth of 16 or 24 bits");
        }
        return lines.done(exitStatus::depthUnsupported);
    case QtStart::Outcome::failed:
        break;
    }
    return diagnoseFailure(facts);
}

} // namespace kvarnel
