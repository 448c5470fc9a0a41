// The input path of mutter's Wayland session: every move, button, key and touch goes in as a
// call on org.gnome.Mutter.RemoteDesktop.Session, the positions on the screencast's stream, in
// its device pixels.
//
// What mutter does that the input must allow for:
// - It makes the session's pointer and keyboard at their first use, and its touchscreen at the
//   first touch; a program that started before then sees a seat without them, and binds a
//   keyboard too late for the first keys, or wl_touch not at all. So start() uses all three.
// - With hundreds of calls waiting on its bus, it falls behind, and tells the window that the
//   pointer has left it, button held and all; the moves until it comes back go nowhere. So a
//   call waits for a round trip every 64. mutter answers its bus's calls in order, so a reply
//   comes once the input before it has been taken. A call mutter refuses goes unseen.
// - Even so, mutter 48 at times drops moves of a flood before they reach the window, now and
//   then with a leave and an enter part way; the window's own protocol log shows them missing.
//   So the floods there check the rings against the moves the program was told.
// - It keeps only the last of a finger's moves that reach it within one frame, and lost taps
//   whose down and lift came within one: so at most one touch change goes a frame, each waiting
//   for the frame that shows it (at most 100 ms, for a change that shows nothing) and at least
//   20 ms.
#include "MutterInput.h"

#include "ScreenCastReader.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

#include <stdexcept>
#include <thread>

namespace session {

namespace {

const QString remoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString remoteSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

// Linux's codes for the buttons.
constexpr int leftButton = 0x110;
constexpr int rightButton = 0x111;
constexpr std::uint32_t shiftKeysym = 0xffe1;

// Calls sent since the last round trip, at most.
constexpr int mostUnanswered = 64;
// One frame of a 60 Hz monitor, and a little more; and how long a touch waits for its frame.
constexpr auto touchFrame = std::chrono::milliseconds(20);
constexpr auto touchFrameWait = std::chrono::milliseconds(100);

} // namespace

std::uint32_t keysymOf(Key key)
{
    switch (key) {
    case Key::Alt:
        return 0xffe9; // Alt_L
    case Key::E:
        return 0x65;
    case Key::D:
        return 0x64;
    case Key::R:
        return 0x72;
    case Key::Return:
        return 0xff0d;
    case Key::Space:
        return 0x20;
    case Key::F4:
        return 0xffc1;
    }
    return 0;
}

MutterInput::MutterInput(const QString& busName, MutterScaling scaling,
                         std::function<std::string()> mutterLog)
    : busName_(busName), scaling_(scaling), mutterLog_(std::move(mutterLog))
{
    QDBusMessage create = QDBusMessage::createMethodCall(
        remoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), remoteDesktop,
        QStringLiteral("CreateSession"));
    const QDBusMessage reply = QDBusConnection(busName_).call(create, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw std::runtime_error("mutter refused CreateSession: "
                                 + reply.errorMessage().toStdString() + "\nmutter printed:\n"
                                 + mutterLog_());
    }
    path_ = reply.arguments().value(0).value<QDBusObjectPath>().path();
}

QString MutterInput::sessionId()
{
    return call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                {remoteSession, QStringLiteral("SessionId")})
        .arguments()
        .value(0)
        .value<QDBusVariant>()
        .variant()
        .toString();
}

void MutterInput::start(const std::string& stream, const screen::Rect& screen)
{
    stream_ = QString::fromStdString(stream);
    call(remoteSession, QStringLiteral("Start"));
    // Shift alone does nothing; nor does a tap on the empty desktop's far corner.
    moveTo(0, 0);
    press({shiftKeysym});
    touch(Touch::Down, 0, screen.x + screen.width - 1, screen.y + screen.height - 1);
    touch(Touch::Up, 0, 0, 0);
    sync();
}

void MutterInput::moveTo(int x, int y)
{
    queue(QStringLiteral("NotifyPointerMotionAbsolute"),
          {stream_, scaling_.toStream(x), scaling_.toStream(y)});
}

void MutterInput::button(Button which, bool down)
{
    queue(QStringLiteral("NotifyPointerButton"),
          {which == Button::Left ? leftButton : rightButton, down});
}

void MutterInput::touch(Touch phase, int id, int x, int y)
{
    const auto slot = static_cast<unsigned>(id);
    // A frame that shows the last change tells; one that shows nothing new, such as a
    // touch-down, waits a while.
    sync();
    if (reader_ != nullptr) {
        reader_->waitForNewer(touchSeen_, lastTouch_ + touchFrameWait);
    }
    std::this_thread::sleep_until(lastTouch_ + touchFrame);
    lastTouch_ = Clock::now();
    touchSeen_ = reader_ != nullptr ? reader_->latest().number : 0;
    switch (phase) {
    case Touch::Down:
        queue(QStringLiteral("NotifyTouchDown"),
              {stream_, slot, scaling_.toStream(x), scaling_.toStream(y)});
        break;
    case Touch::Move:
        queue(QStringLiteral("NotifyTouchMotion"),
              {stream_, slot, scaling_.toStream(x), scaling_.toStream(y)});
        break;
    case Touch::Up:
        queue(QStringLiteral("NotifyTouchUp"), {slot});
        break;
    }
}

void MutterInput::press(const std::vector<std::uint32_t>& keysyms)
{
    for (const std::uint32_t keysym : keysyms) {
        key(keysym, true);
    }
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) {
        key(*it, false);
    }
}

void MutterInput::key(std::uint32_t keysym, bool down)
{
    queue(QStringLiteral("NotifyKeyboardKeysym"), {keysym, down});
}

void MutterInput::click(int x, int y)
{
    moveTo(x, y);
    button(Button::Left, true);
    button(Button::Left, false);
    sync();
}

// Sent without waiting for replies, so that a burst goes out in one go, but for the round
// trips that keep mutter from falling behind.
void MutterInput::flush()
{
    QDBusConnection bus(busName_);
    for (const QDBusMessage& message : pending_) {
        bus.send(message);
        if (++unanswered_ >= mostUnanswered) {
            roundTrip();
        }
    }
    pending_.clear();
}

void MutterInput::sync()
{
    flush();
    roundTrip();
}

void MutterInput::queue(const QString& method, const QVariantList& args)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(remoteDesktop, path_, remoteSession, method);
    message.setArguments(args);
    pending_.push_back(std::move(message));
}

void MutterInput::roundTrip()
{
    unanswered_ = 0;
    call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
         {remoteSession, QStringLiteral("SessionId")});
}

QDBusMessage MutterInput::call(const QString& interface, const QString& method,
                               const QVariantList& args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(remoteDesktop, path_, interface, method);
    message.setArguments(args);
    const QDBusMessage reply = QDBusConnection(busName_).call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw std::runtime_error("mutter refused " + method.toStdString() + ": "
                                 + reply.errorMessage().toStdString() + "\nmutter printed:\n"
                                 + mutterLog_());
    }
    return reply;
}

} // namespace session
