#pragma once

// What every end-to-end test knows of the program under test, whatever display server it
// runs on.

#include <cstdlib>
#include <string>

#ifndef KVARNEL_PATH
#error "KVARNEL_PATH must name the program under test"
#endif

namespace e2e {

// Deadlines for the program's answers. A sanitizer build of the program runs several times
// slower, for ASan's allocator serves every one of Qt's allocations too; its suite checks for
// memory errors under the same load, not for speed.
#ifdef KVARNEL_SANITIZED
inline constexpr int slowdown = 5;
#else
inline constexpr int slowdown = 1;
#endif

// The program under test: the one just built, unless KVARNEL_EXECUTABLE names another, such as
// the one unpacked from the package.
inline std::string programPath()
{
    const char* other = std::getenv("KVARNEL_EXECUTABLE");
    return other != nullptr && *other != '\0' ? other : KVARNEL_PATH;
}

inline const std::string title = "Программа Кварнел";

} // namespace e2e
