#pragma once

#include <cstdint>
#include <string>

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

namespace kwin {

// KWin's own device for input from another process, which it offers to any client once that
// client says who it is. One object stands for the whole seat's pointer and keyboard, so the
// buttons and keys it holds down stay held across calls.
class FakeInput final {
public:
    explicit FakeInput(const std::string& socketPath);
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    // Linux input event codes.
    static constexpr std::uint32_t left = 0x110;
    static constexpr std::uint32_t right = 0x111;

    // Requests are buffered until flush() or sync(), as a burst sent in one go needs.
    void moveTo(int x, int y);
    void button(std::uint32_t code, bool down);
    void key(std::uint32_t code, bool down);
    // One finger of the touchscreen, each change in a frame of its own.
    void touchDown(std::uint32_t id, int x, int y);
    void touchMove(std::uint32_t id, int x, int y);
    void touchUp(std::uint32_t id);
    // Sends what is buffered without waiting for the compositor.
    void flush();
    // Returns once the compositor has handled everything sent.
    void sync();

    // For the registry's callback.
    void offered(wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t version);

private:
    // Calls of at most 28 bytes each (a touch and its frame), in libwayland-client's buffer
    // of 4096.
    static constexpr int flushEvery = 128;
    void sent();

    int unflushed_ = 0;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
};

} // namespace kwin
