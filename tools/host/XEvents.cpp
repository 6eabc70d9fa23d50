// Delivering X events that the framework's message loop has not seen. Kept apart
// from the other files: it needs the framework's X declarations, which bring in
// Xlib's headers and their macros.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace taplo_host
{
bool deliverQueuedXEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (x->xEventsQueued(display, QueuedAlready) <= 0)
            return false;
    }
    // The framework's own handler for the connection reads every queued event.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(x->xConnectionNumber(display));
    return true;
}
} // namespace taplo_host
