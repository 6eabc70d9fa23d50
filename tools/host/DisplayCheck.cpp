// Whether an X display can be opened. Kept apart from the framework's headers,
// whose names collide with Xlib's.

#include <X11/Xlib.h>

namespace taplo_host
{
bool displayOpens()
{
    if (Display* display = XOpenDisplay(nullptr))
    {
        XCloseDisplay(display);
        return true;
    }
    return false;
}
} // namespace taplo_host
