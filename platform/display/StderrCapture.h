#pragma once

#include <string>

namespace kvarnel {

// Holds what is written to standard error, by any thread or library of the process, until
// finish(): libxcb and libwayland write their complaints there themselves. A file, not a pipe,
// so that no writer ever blocks on it. Captures nest.
class StderrCapture final {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // How many bytes it holds so far.
    long size() const;
    // Gives standard error back, and what was written to it meanwhile.
    std::string finish();

private:
    int held_ = -1;
    int saved_ = -1;
};

} // namespace kvarnel
