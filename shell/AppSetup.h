#pragma once

namespace kvarnel {

// Settings that only take effect once the QApplication exists.
void configureApplication();

} // namespace kvarnel
