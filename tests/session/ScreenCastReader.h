#pragma once

#include "Process.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace session {

// The frames of a PipeWire video node, told by its serial, read as they come by one GStreamer
// pipeline that lives as long as this: a pipeline per picture costs a connection and a negotiation,
// some 400 ms. A screencast sends a frame only when the screen changes, so the latest frame is the
// screen.
class ScreenCastReader final {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        // 0x..RRGGBB, the top byte undefined.
        std::shared_ptr<const std::vector<std::uint32_t>> pixels;
        std::uint64_t number = 0; // from 1
        Clock::time_point at;
    };

    ScreenCastReader(const std::string& gstLaunch, unsigned serial, int width, int height,
                     const harness::Environment& env, const std::string& log);
    ~ScreenCastReader();
    ScreenCastReader(const ScreenCastReader&) = delete;
    ScreenCastReader& operator=(const ScreenCastReader&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // The latest frame; none before the first has come.
    Frame latest() const;
    // The latest frame once a frame later than `after` has come; the latest anyway at the
    // deadline.
    Frame waitForNewer(std::uint64_t after, Clock::time_point deadline) const;
    // The latest frame once none has come for `quiet`, counted from now at the least: a change
    // the program has just made is a frame or two on its way. The latest anyway at the deadline.
    Frame waitForQuiet(std::chrono::milliseconds quiet, Clock::time_point deadline) const;

    bool ended() const;

private:
    void readFrames(int fd);

    int width_;
    int height_;
    std::unique_ptr<harness::Process> pipeline_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    Frame latest_;
    bool ended_ = false;
    std::thread reader_;
};

} // namespace session
