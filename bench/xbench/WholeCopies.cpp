// Preloaded into a program to count the large copies that Qt's Wayland backing store makes, so
// that the benchmark can tell whether a frame copies the whole window. Each copy of at least
// 64 KiB made from libQt6WaylandClient adds to the counts in the file named by
// KVARNEL_COPY_LOG: copies, bytes and nanoseconds spent, rewritten after each copy, as the
// program ends without running destructors.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Memcpy = void* (*)(void*, const void*, std::size_t);
Memcpy realMemcpy = nullptr;
unsigned long copies = 0;
unsigned long long bytes = 0;
unsigned long long nanoseconds = 0;
int logFd = -2;

bool fromQtWayland(const void* caller)
{
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr
           && std::strstr(info.dli_fname, "libQt6WaylandClient") != nullptr;
}

unsigned long long now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull
           + static_cast<unsigned long long>(t.tv_nsec);
}

} // namespace

extern "C" void* memcpy(void* to, const void* from, std::size_t n)
{
    if (realMemcpy == nullptr) {
        realMemcpy = reinterpret_cast<Memcpy>(dlsym(RTLD_NEXT, "memcpy"));
    }
    if (n < 65536 || !fromQtWayland(__builtin_return_address(0))) {
        return realMemcpy(to, from, n);
    }
    const unsigned long long begin = now();
    void* result = realMemcpy(to, from, n);
    nanoseconds += now() - begin;
    ++copies;
    bytes += n;
    if (logFd == -2) {
        const char* path = std::getenv("KVARNEL_COPY_LOG");
        logFd = path != nullptr ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    }
    if (logFd >= 0) {
        char line[96];
        const int length =
            std::snprintf(line, sizeof line, "%lu %llu %llu\n", copies, bytes, nanoseconds);
        if (length > 0 && pwrite(logFd, line, static_cast<std::size_t>(length), 0) < 0) {
            logFd = -1;
        }
    }
    return result;
}
