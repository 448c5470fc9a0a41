#include "StderrCapture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVARNEL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KVARNEL_SANITIZED 1
#endif
#ifdef KVARNEL_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace kvarnel {

namespace {

// A sanitizer's report goes where standard error first went, never into a capture that a
// failing start would throw away.
void keepSanitizerReportsOut()
{
#ifdef KVARNEL_SANITIZED
    static const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original >= 0) {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(original)));
    }
#endif
}

} // namespace

StderrCapture::StderrCapture()
{
    // Where standard error is closed there is nothing to hold, and a new file would take its
    // number.
    if (fcntl(STDERR_FILENO, F_GETFD) < 0) {
        return;
    }
    keepSanitizerReportsOut();
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    held_ = memfd_create("kvarnel-stderr", MFD_CLOEXEC);
    if (saved_ < 0 || held_ < 0 || dup2(held_, STDERR_FILENO) < 0) {
        if (saved_ >= 0) {
            close(saved_);
        }
        if (held_ >= 0) {
            close(held_);
        }
        saved_ = held_ = -1;
    }
}

StderrCapture::~StderrCapture()
{
    finish();
}

long StderrCapture::size() const
{
    struct stat status {};
    return held_ >= 0 && fstat(held_, &status) == 0 ? static_cast<long>(status.st_size) : 0;
}

std::string StderrCapture::finish()
{
    if (held_ < 0) {
        return {};
    }
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::string text(static_cast<std::size_t>(size()), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            pread(held_, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    close(held_);
    held_ = saved_ = -1;
    return text;
}

} // namespace kvarnel
