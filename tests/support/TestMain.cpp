#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
// JUCE needs its message manager and singletons for most of the system.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// The framework loads the X libraries at run time and unloads them at shutdown;
// kept loaded, their own leaks stay attributable to them in sanitizer reports.
void keepXLibrariesLoaded()
{
    for (const char* name : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                              "libXrender.so.1", "libXrandr.so.2" })
        dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}
} // namespace

int main(int argc, char** argv)
{
    keepXLibrariesLoaded();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
    return RUN_ALL_TESTS();
}
