/*
 * Reads window properties through XGetWindowProperty and hands them back as C++ values. Each
 * direct reader keeps Xlib's reply in a local Reply and copies what it needs before that is
 * destroyed, so callers have nothing to free. A missing property is nullopt from longsOf and
 * wmStateOf, but an empty string from the two text readers.
 */
#include "Properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <clocale>

namespace x11 {

namespace {

// Xlib hands the items back in memory of its own, which must be freed whatever came.
struct Reply {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Covers the early returns too; data is still null where the call failed before setting it.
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
    // The length is counted in 32-bit units, so for format 32 `most` is a number of items. A
    // property of another type comes back with a count of 0 and so ends in nullopt; a vector that
    // is returned has at least one item.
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
    // 1024 units of 32 bits are at most 4096 bytes; what lies beyond is left unread. A property of
    // another type yields zero items, hence an empty string.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &r.type, &r.format, &r.count,
                           &r.after, &r.data)
            != Success
        || r.data == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(r.data), r.count);
}

std::string textOf(Display* display, Window window, const char* name)
{
    Reply r;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           AnyPropertyType, &r.type, &r.format, &r.count, &r.after, &r.data)
            != Success
        || r.data == nullptr || r.format != 8) {
        return {};
    }
    const std::string bytes(reinterpret_cast<const char*>(r.data), r.count);
    if (r.type == XA_STRING) {
        std::string utf8;
        for (const char signedByte : bytes) {
            const auto c = static_cast<unsigned char>(signedByte);
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else {
                // Latin-1 from 0x80 up takes two bytes in UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3, then
                // 0x80 | 0x29 = 0xA9.
                utf8 += static_cast<char>(0xC0 | (c >> 6));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return utf8;
    }
    if (r.type == XInternAtom(display, "UTF8_STRING", False)) {
        return bytes;
    }
    if (r.type == XInternAtom(display, "COMPOUND_TEXT", False)) {
        // Xlib converts through the locale's tables, so under one that has UTF-8.
        const std::string before = std::setlocale(LC_CTYPE, nullptr);
        std::setlocale(LC_CTYPE, "C.UTF-8");
        XTextProperty property{r.data, r.type, r.format, r.count};
        char** list = nullptr;
        int count = 0;
        std::string text = "(COMPOUND_TEXT that Xlib cannot convert)";
        // Success is 0. A positive result counts characters that could not be converted, and then
        // the placeholder stays. Of several strings in the property, the first is used.
        if (Xutf8TextPropertyToTextList(display, &property, &list, &count) == Success
            && count > 0) {
            text = list[0];
        }
        if (list != nullptr) {
            XFreeStringList(list);
        }
        // The locale belongs to the whole process, so the earlier one is put back before
        // returning.
        std::setlocale(LC_CTYPE, before.c_str());
        return text;
    }
    char* type = XGetAtomName(display, r.type);
    const std::string named = std::string("(a property of type ") + type + ")";
    XFree(type);
    return named;
}

std::optional<long> wmStateOf(Display* display, Window window)
{
    const auto state = longsOf(display, window, "WM_STATE", "WM_STATE");
    return state ? std::optional<long>(state->front()) : std::nullopt;
}

} // namespace x11
