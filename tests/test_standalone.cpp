// The Standalone program's build: the audio systems its settings offer.

#include <JuceHeader.h>
#include <gtest/gtest.h>

// Linux musicians run JACK (or PipeWire's JACK) as well as plain ALSA: both are
// built in, so the Standalone's audio settings list both.
TEST(StandaloneBuild, AudioSettingsOfferAlsaAndJack)
{
    juce::AudioDeviceManager devices;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    devices.createAudioDeviceTypes(types);
    juce::StringArray names;
    for (auto* type : types)
        names.add(type->getTypeName());
    EXPECT_TRUE(names.contains("ALSA")) << names.joinIntoString(", ");
    EXPECT_TRUE(names.contains("JACK")) << names.joinIntoString(", ");
}
