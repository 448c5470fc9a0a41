/*
 * Reads window properties through XGetWindowProperty and turns them into plain values, with a
 * missing property given as nullopt or an empty string. The overload by type name and wmStateOf
 * both end in the longsOf that takes an Atom, while utf8Of makes its own request for bytes.
 */
#include "Properties.h"

namespace x11 {

namespace {

// Xlib hands the items back in memory of its own, which must be freed whatever came.
struct Reply {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    ~Reply()
    {
        if (data != nullptr) {
            XFree(data);
        }
    }
};

} // namespace

std::optional<std::vector<long>> longsOf(Display* display, Window window, const char* name,
                                         Atom type, long most)
{
    Reply r;
    // For a property of another type the call still succeeds, but with no items, so the count is
    // checked too. A vector returned from here has at least one item, and callers may take
    // front().
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, most, False, type,
                           &r.type, &r.format, &r.count, &r.after, &r.data)
            != Success
        || r.data == nullptr || r.format != 32 || r.count == 0) {
        return std::nullopt;
    }
    // Xlib gives 32-bit items as longs, whatever a long's size.
    const long* items = reinterpret_cast<const long*>(r.data);
    return std::vector<long>(items, items + r.count);
}

std::optional<std::vector<long>> longsOf(Display* display, Window window, const char* name,
                                         const char* type, long most)
{
    return longsOf(display, window, name, XInternAtom(display, type, False), most);
}

std::string utf8Of(Display* display, Window window, const char* name)
{
    Reply r;
    // The length is in 32-bit units, so 1024 reads at most 4096 bytes; a longer text is cut there.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &r.type, &r.format, &r.count,
                           &r.after, &r.data)
            != Success
        || r.data == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(r.data), r.count);
}

std::optional<long> wmStateOf(Display* display, Window window)
{
    const auto state = longsOf(display, window, "WM_STATE", "WM_STATE");
    return state ? std::optional<long>(state->front()) : std::nullopt;
}

} // namespace x11
