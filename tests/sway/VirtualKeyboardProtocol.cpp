// wayland-scanner writes C. Built here as C++ with C linkage, so the project needs no C
// compiler of its own, and the sanitizer build no second one.
#include "virtual-keyboard-unstable-v1-client-protocol.h"

extern "C" {
#include "virtual-keyboard-unstable-v1-protocol.c"
}
