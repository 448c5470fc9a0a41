#pragma once

#include "Desktop.h"
#include "MutterScaling.h"

#include <QtCore/QString>
#include <QtDBus/QDBusMessage>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace session {

class ScreenCastReader;

// The user's pointer, keyboard and finger on a mutter of the harness's own: a remote-desktop
// session of its org.gnome.Mutter.RemoteDesktop, on the session bus connection `busName`.
// Calls are buffered until flush() or sync(), as Desktop's input is.
class MutterInput final {
public:
    using Clock = std::chrono::steady_clock;

    // Creates the session, not yet started; throws, with `mutterLog()`, if mutter refuses.
    MutterInput(const QString& busName, MutterScaling scaling,
                std::function<std::string()> mutterLog);
    MutterInput(const MutterInput&) = delete;
    MutterInput& operator=(const MutterInput&) = delete;

    // What a screencast is created with to be part of this session.
    QString sessionId();
    // Starts the session, with the pointer's and the fingers' positions on the screencast's
    // `stream`, and makes mutter's pointer, keyboard and touchscreen at once, with nothing in
    // the way of a window: the touch on the desktop's far corner, `screen` logical pixels.
    void start(const std::string& stream, const screen::Rect& screen);
    // The screencast whose frames pace the touches; none until it runs.
    void pacedBy(const ScreenCastReader* reader) { reader_ = reader; }

    void moveTo(int x, int y);
    void button(Button which, bool down);
    void touch(Touch phase, int id, int x, int y);
    // Presses the keys, as X keysyms, in order, then releases them in the reverse order.
    void press(const std::vector<std::uint32_t>& keysyms);
    void key(std::uint32_t keysym, bool down);
    void click(int x, int y);

    void flush();
    void sync();

private:
    void queue(const QString& method, const QVariantList& args);
    void roundTrip();
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& args = {});

    QString busName_;
    MutterScaling scaling_;
    std::function<std::string()> mutterLog_;
    QString path_;
    QString stream_;
    const ScreenCastReader* reader_ = nullptr;
    std::vector<QDBusMessage> pending_;
    int unanswered_ = 0;
    Clock::time_point lastTouch_;
    std::uint64_t touchSeen_ = 0;
};

// What the harness's keys are as X keysyms, which the remote-desktop interface takes.
std::uint32_t keysymOf(Key key);
inline constexpr std::uint32_t superKeysym = 0xffeb; // Super_L

} // namespace session
