/*
 * Runs a GStreamer pipeline that writes raw frames into a pipe, and a thread that cuts the byte
 * stream into frames by size alone. The thread publishes each whole frame as latest_ under mutex_
 * and signals arrived_. Callers get whatever is latest, so a slow one skips frames, and once the
 * stream has ended the waits return at once.
 */
#include "ScreenCastReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace session {

ScreenCastReader::ScreenCastReader(const std::string& gstLaunch, unsigned serial, int width,
                                   int height, const harness::Environment& env,
                                   const std::string& log)
    : width_(width), height_(height)
{
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // A frame is megabytes; a larger pipe takes it in fewer reads.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    // BGRx is four bytes a pixel, so rows carry no padding, and it is what mutter sends, so the
    // conversion copies. always-copy hands each buffer straight back to the compositor, which
    // drops a frame for which it finds no free buffer.
    const std::string size = std::to_string(width) + ",height=" + std::to_string(height);
    try {
        pipeline_ = std::make_unique<harness::Process>(
            std::vector<std::string>{gstLaunch, "-q", "pipewiresrc",
                                     "target-object=" + std::to_string(serial), "always-copy=true",
                                     "!", "videoconvert", "!",
                                     "video/x-raw,format=BGRx,width=" + size, "!", "fdsink",
                                     "sync=false", "fd=" + std::to_string(fds[1])},
            env, harness::Process::Options{}.keeping(fds[1]).loggingTo(log));
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // The child has its own copy of the write end. With this one left open, read() would never
    // report the end of the pipe and the destructor's join() would hang.
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { readFrames(fd); });
}

ScreenCastReader::~ScreenCastReader()
{
    // Its end is the end of the pipe, which ends the reading.
    pipeline_.reset();
    reader_.join();
}

void ScreenCastReader::readFrames(int fd)
{
    const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    const std::size_t bytes = count * sizeof(std::uint32_t);
    for (;;) {
        // A new buffer for each frame, so one already handed to a caller is not overwritten.
        auto frame = std::make_shared<std::vector<std::uint32_t>>(count);
        auto* data = reinterpret_cast<char*>(frame->data());
        std::size_t got = 0;
        // A read may return part of a frame: at 100 by 10 pixels a frame is 4000 bytes, and a
        // first read of 1500 leaves 2500 to ask for.
        while (got < bytes) {
            const ssize_t n = read(fd, data + got, bytes - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                close(fd);
                const std::lock_guard lock(mutex_);
                ended_ = true;
                arrived_.notify_all();
                return;
            }
            got += static_cast<std::size_t>(n);
        }
        const std::lock_guard lock(mutex_);
        latest_ = {std::move(frame), latest_.number + 1, Clock::now()};
        arrived_.notify_all();
    }
}

ScreenCastReader::Frame ScreenCastReader::latest() const
{
    const std::lock_guard lock(mutex_);
    return latest_;
}

ScreenCastReader::Frame ScreenCastReader::waitForNewer(std::uint64_t after,
                                                       Clock::time_point deadline) const
{
    std::unique_lock lock(mutex_);
    // The end of the stream and the deadline also end the wait, so callers compare the frame's
    // number with `after` to tell whether it is newer.
    arrived_.wait_until(lock, deadline, [&] { return ended_ || latest_.number > after; });
    return latest_;
}

ScreenCastReader::Frame ScreenCastReader::waitForQuiet(std::chrono::milliseconds quiet,
                                                       Clock::time_point deadline) const
{
    const auto asked = Clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        // Recomputed after every wakeup, as a new frame restarts the quiet time: asked at 0 ms
        // with `quiet` 50, a frame at 30 moves the return to 80, or to the deadline if that is
        // earlier.
        const auto since = std::max(asked, latest_.at) + quiet;
        const auto until = std::min(since, deadline);
        if (Clock::now() >= until || ended_) {
            return latest_;
        }
        arrived_.wait_until(lock, until);
    }
}

bool ScreenCastReader::ended() const
{
    const std::lock_guard lock(mutex_);
    return ended_;
}

} // namespace session
