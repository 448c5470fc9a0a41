#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kwin {

// A Wayland socket of its own in front of a compositor's, passing every byte and descriptor
// through unchanged, that keeps a copy of the last shm buffer each client committed to its
// top-level surface. It reads what a client asked the compositor to show, not what the
// compositor then composed of it.
class ShmProxy final {
public:
    // Listens at `listenPath`; each client that connects there is connected on to `upstreamPath`.
    ShmProxy(const std::string& listenPath, const std::string& upstreamPath);
    ~ShmProxy();
    ShmProxy(const ShmProxy&) = delete;
    ShmProxy& operator=(const ShmProxy&) = delete;

    struct Picture {
        int width = 0; // in the buffer's pixels
        int height = 0;
        // The surface's size in the compositor's logical pixels, from the viewport's destination
        // or else the buffer's scale.
        double logicalWidth = 0;
        double logicalHeight = 0;
        std::vector<std::uint32_t> pixels; // 0xRRGGBB, premultiplied over black
        std::uint64_t commits = 0;
    };
    // The top-level picture that process `pid` committed last, if it has shown one.
    std::optional<Picture> shown(pid_t pid) const;
    // Whether process `pid` is connected through the proxy now.
    bool connected(pid_t pid) const;
    // The process that connected last of those connected now; 0 if none is.
    pid_t newest() const;

    // Empty while it runs; else why it stopped.
    std::string trouble() const;

    struct Connection;

private:
    void run();

    int listener_ = -1;
    std::string upstream_;
    mutable std::mutex mutex_;
    std::map<pid_t, Picture> shown_;
    std::map<pid_t, int> connected_;
    std::vector<pid_t> order_;
    std::string trouble_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::thread thread_;
};

} // namespace kwin
