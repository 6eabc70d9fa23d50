// Entry point of the Standalone program. The framework's window code needs an
// X display and crashes without one, so the program first checks that a display
// can be opened; when none can, it says so and exits with status 1.

// Xlib's type names (Font, Time, ...) collide with the framework's once its
// namespace is pulled in, so it stays qualified here.
#define DONT_SET_USING_JUCE_NAMESPACE 1
#include <JuceHeader.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

// Defined by the framework's Standalone wrapper: creates its application object.
juce::JUCEApplicationBase* juce_CreateApplication();

int main(int argc, char* argv[])
{
    if (Display* display = XOpenDisplay(nullptr))
    {
        XCloseDisplay(display);
    }
    else
    {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == 0)
            std::fprintf(stderr, "OzmiTaplo2: the Standalone needs a display, and DISPLAY is not set.\n");
        else
            std::fprintf(stderr, "OzmiTaplo2: the Standalone needs a display, and display \"%s\" cannot be opened.\n",
                         name);
        std::fprintf(stderr, "Start it in a desktop session, or load the plug-in (VST3 or LV2) into a host.\n");
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
