/*
 * Plays a user's pointer, keyboard and touchscreen to KWin over a Wayland connection of its own.
 * The constructor connects, lets the registry's callbacks bind the fake input device through
 * offered(), and identifies itself before any input can go out. Each input call then only queues
 * requests and counts itself in sent(), which flushes when a burst grows long; flush() and sync()
 * empty the queue on demand. Failures to connect, bind or send are thrown as std::runtime_error.
 */
#include "FakeInput.h"

#include "WaylandClient.h"
#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <cstring>
#include <stdexcept>

namespace kwin {

namespace {

// Absolute motion came with version 3 and keys with version 4.
constexpr std::uint32_t neededVersion = 4;

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version)
{
    static_cast<FakeInput*>(data)->offered(registry, name, interface, version);
}

// Does nothing, but has to exist: libwayland aborts when an event arrives whose listener entry is
// null.
void globalRemove(void*, wl_registry*, std::uint32_t)
{
}

// Static, because libwayland keeps the pointer it is given and not a copy.
const wl_registry_listener registryListener{global, globalRemove};

} // namespace

FakeInput::FakeInput(const std::string& socketPath)
    : display_(wl_display_connect(socketPath.c_str()))
{
    if (display_ == nullptr) {
        throw std::runtime_error("cannot connect to " + socketPath);
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    // The globals are announced during this round trip, so offered() has run for each of them
    // before input_ is looked at.
    wl_display_roundtrip(display_);
    // A constructor that throws gets no destructor call, so what was opened so far is released
    // here by hand.
    if (input_ == nullptr) {
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
        throw std::runtime_error("the compositor offers no fake input of version 4");
    }
    // KWin drops every event of a client that has not said who it is.
    org_kde_kwin_fake_input_authenticate(input_, "kvarnel tests",
                                         "plays the user of the program under test");
    sync();
}

FakeInput::~FakeInput()
{
    org_kde_kwin_fake_input_destroy(input_);
    wl_registry_destroy(registry_);
    // The plain flush, not harness::flushAll, which can throw and must not do so from a
    // destructor.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

void FakeInput::offered(wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version)
{
    // An older device is passed over, which leaves input_ null for the constructor to report.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0
        && version >= neededVersion) {
        input_ = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, neededVersion));
    }
}

void FakeInput::moveTo(int x, int y)
{
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_int(x),
                                                    wl_fixed_from_int(y));
    sent();
}

void FakeInput::button(std::uint32_t code, bool down)
{
    org_kde_kwin_fake_input_button(input_, code, down ? 1 : 0);
    sent();
}

void FakeInput::key(std::uint32_t code, bool down)
{
    org_kde_kwin_fake_input_keyboard_key(input_, code, down ? 1 : 0);
    sent();
}

void FakeInput::touchDown(std::uint32_t id, int x, int y)
{
    org_kde_kwin_fake_input_touch_down(input_, id, wl_fixed_from_int(x), wl_fixed_from_int(y));
    org_kde_kwin_fake_input_touch_frame(input_);
    sent();
}

void FakeInput::touchMove(std::uint32_t id, int x, int y)
{
    org_kde_kwin_fake_input_touch_motion(input_, id, wl_fixed_from_int(x), wl_fixed_from_int(y));
    org_kde_kwin_fake_input_touch_frame(input_);
    sent();
}

void FakeInput::touchUp(std::uint32_t id)
{
    org_kde_kwin_fake_input_touch_up(input_, id);
    org_kde_kwin_fake_input_touch_frame(input_);
    sent();
}

void FakeInput::sent()
{
    // libwayland-client gives up on a request that finds its buffer full and the socket too,
    // so a burst longer than the buffer goes out in parts, each once the socket has room.
    if (++unflushed_ == flushEvery) {
        // At 28 bytes a call at most, 128 calls come to 3584, still within the buffer of 4096.
        flush();
    }
}

void FakeInput::flush()
{
    unflushed_ = 0;
    harness::flushAll(display_);
}

void FakeInput::sync()
{
    // The round trip flushes too, but only flush() resets the count.
    flush();
    harness::roundtrip(display_);
}

} // namespace kwin
