#pragma once

// The libraries that mean a process has loaded an OpenGL driver, or Qt's EGL integration that
// loads one. QtGui links glvnd's dispatch libraries on every platform; those load no driver
// alone, and are not among these.

#include <string_view>

namespace screen {

inline bool isOpenGlDriver(std::string_view file)
{
    for (const std::string_view part :
         {"libEGL_", "libGLX_", "_dri.so", "libgallium", "libglapi", "libgbm", "libLLVM",
          "libQt6OpenGL", "EglClientHwIntegration", "wayland-egl"}) {
        if (file.find(part) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

} // namespace screen
