// wayland-scanner writes C. Built here as C++ with C linkage, as the virtual pointer's is.
#include "fake-input-client-protocol.h"

extern "C" {
#include "fake-input-protocol.c"
}
