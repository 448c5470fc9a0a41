#pragma once

// A process's resident size as the kernel counts it, for the soak test's own process and for
// the benchmark's programs alike.

#include <sys/types.h>

#include <cctype>
#include <fstream>
#include <string>

namespace memory {

// In KiB, split as the kernel counts it, with the part of the anonymous memory that is the
// allocator's main heap.
struct Resident {
    long total = 0;
    long anonymous = 0;
    long file = 0;
    long shared = 0;
    long heap = 0;
    // A thread that starts late brings a stack and, with glibc, a malloc arena of its own.
    long threads = 0;
};

// All zero once the process has gone.
inline Resident resident(pid_t pid)
{
    const auto kib = [](const std::string& line) {
        return std::stol(line.substr(line.find(':') + 1));
    };
    const std::string proc = "/proc/" + std::to_string(pid);
    Resident r;
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            r.total = kib(line);
        } else if (line.rfind("RssAnon:", 0) == 0) {
            r.anonymous = kib(line);
        } else if (line.rfind("RssFile:", 0) == 0) {
            r.file = kib(line);
        } else if (line.rfind("RssShmem:", 0) == 0) {
            r.shared = kib(line);
        } else if (line.rfind("Threads:", 0) == 0) {
            r.threads = kib(line);
        }
    }
    std::ifstream smaps(proc + "/smaps");
    bool inHeap = false;
    while (std::getline(smaps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) != 0
            && line.find('-') < line.find(' ')) {
            inHeap = line.find("[heap]") != std::string::npos;
        } else if (inHeap && line.rfind("Rss:", 0) == 0) {
            r.heap += kib(line);
        }
    }
    return r;
}

} // namespace memory
