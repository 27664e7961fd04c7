#include "mapwatch.h"

#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {

namespace {

// A window gone before its properties are read is an answer, not a reason
// for Xlib to end the tests.
int IgnoreErrors(Display *, XErrorEvent *) { return 0; }

// The property's items as X hands them over, when it has `format`-bit items.
std::optional<std::string> ReadProperty(Display *display, Window window, const char *name,
                                        Atom wanted, int format)
{
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return std::nullopt;
    Atom type = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 1 << 16, False, wanted, &type, &actualFormat, &count,
                           &after, &data) != Success)
        return std::nullopt;
    std::optional<std::string> value;
    // Xlib hands 32-bit items over as longs.
    const size_t itemSize = actualFormat == 32 ? sizeof(long) : static_cast<size_t>(actualFormat / 8);
    if (type != None && actualFormat == format)
        value = data ? std::string(reinterpret_cast<char *>(data), count * itemSize) : std::string();
    if (data)
        XFree(data);
    return value;
}

} // namespace

MapWatch::MapWatch(const std::string &display)
{
    XSetErrorHandler(IgnoreErrors);
    display_ = XOpenDisplay(display.c_str());
    if (!display_)
        return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // The watch holds from here on.
    XSync(display_, False);
}

MapWatch::~MapWatch()
{
    if (display_)
        XCloseDisplay(display_);
}

void MapWatch::Poll()
{
    if (!display_)
        return;
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type != MapNotify || ev.xmap.event != DefaultRootWindow(display_))
            continue;
        Map m;
        m.window = ev.xmap.window;
        if (auto pid = ReadProperty(display_, ev.xmap.window, "_NET_WM_PID", XA_CARDINAL, 32);
            pid && pid->size() == sizeof(unsigned long)) {
            unsigned long value = 0;
            std::memcpy(&value, pid->data(), sizeof value);
            m.pid = value;
        }
        m.title = ReadProperty(display_, ev.xmap.window, "_NET_WM_NAME", AnyPropertyType, 8);
        if (!m.title)
            m.title = ReadProperty(display_, ev.xmap.window, "WM_NAME", AnyPropertyType, 8);
        maps_.push_back(m);
    }
}

} // namespace testsupport
