#pragma once

// Waiting for what a display server shows, whichever server it is: `take` returns a snapshot.

#include "Snapshot.h"

#include <chrono>
#include <string>
#include <thread>

namespace screen {

// Asks `ready` every `interval` until its answer holds (true, or an optional with a value) or
// time runs out, and returns its last answer.
template <typename Ready>
auto poll(Ready ready, std::chrono::milliseconds timeout,
          std::chrono::milliseconds interval = std::chrono::milliseconds(20)) -> decltype(ready())
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto answer = ready();
        if (answer || std::chrono::steady_clock::now() >= deadline) {
            return answer;
        }
        std::this_thread::sleep_for(interval);
    }
}

// Waits until two snapshots a short while apart agree, that is until painting has settled.
template <typename Take> screen::Snapshot settled(Take take, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    screen::Snapshot last = take();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        screen::Snapshot next = take();
        if (next == last) {
            return next;
        }
        last = std::move(next);
    }
    return last;
}

// A repaint after an expose or a resize may still be on its way, and a busy program can leave
// the screen still for a while before it; so this waits for the picture itself. Empty when it
// came, else what still differs.
template <typename Take>
std::string waitForPicture(Take take, const screen::Snapshot& expected,
                           std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    screen::Snapshot shot;
    do {
        shot = take();
        if (shot == expected) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    if (shot.width != expected.width || shot.height != expected.height) {
        return "the window shows " + std::to_string(shot.width) + "x" + std::to_string(shot.height)
               + ", not " + std::to_string(expected.width) + "x" + std::to_string(expected.height);
    }
    int differ = 0;
    for (std::size_t i = 0; i < shot.pixels.size(); ++i) {
        differ += shot.pixels[i] != expected.pixels[i] ? 1 : 0;
    }
    return std::to_string(differ) + " pixels differ after " + std::to_string(timeout.count())
           + " ms";
}

} // namespace screen
