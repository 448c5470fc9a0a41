#pragma once

// Settings that only take effect once the QApplication exists.
void configureApplication();
