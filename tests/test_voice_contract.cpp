/*
 * Checks how a voice uses the shared parameter array. It gets a pointer to the whole array and a
 * slot number, works in place on that slot's 50 values, and must leave the rest alone. DummyDrum
 * serves as the concrete voice, so the tests also require that starting, rendering and stopping a
 * placeholder changes neither the audio nor the parameters. The array in each test is declared
 * before its voice and so outlives it.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "voices/BaseVoice.h"

#include <vector>

TEST(VoiceContract, VoiceReadsItsSlotAndIsNamedAfterIt)
{
    std::vector<ParamValue> params(2048, 0.5);
    DummyDrum voice(params.data(), 3, "DUMMYDRUM");
    // Slots are 50 values apart, so slot 3 starts at 3 * 50 = 150 and ends at index 199.
    EXPECT_EQ(voice.voiceParams, params.data() + 150);
    EXPECT_EQ(voice.params, params.data());
    EXPECT_EQ(voice.sectionNr, 3);
    EXPECT_EQ(voice.name, "sectionNr 3");
    params[199] = 0.125; // the slot's last value, read in place
    EXPECT_EQ(voice.voiceParams[49], 0.125);
}

TEST(VoiceContract, ResetAllParamsTouchesOnlyTheSlot)
{
    std::vector<ParamValue> params(2048, 0.25);
    DummyDrum voice(params.data(), 0, "DUMMYDRUM");
    voice.resetAllParams();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(params[static_cast<size_t>(i)], 0.5) << i;
    for (int i = 50; i < 2048; ++i)
        ASSERT_EQ(params[static_cast<size_t>(i)], 0.25) << i;
}

TEST(VoiceContract, PlaceholderStaysSilentAndOnlyLogs)
{
    std::vector<ParamValue> params(2048, 0.5);
    DummyDrum voice(params.data(), 7, "DUMMYDRUM");
    EXPECT_TRUE(voice.canPlaySound(nullptr));

    juce::AudioBuffer<float> buffer(2, 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            buffer.setSample(c, i, 0.01f * static_cast<float>(i - c));
    // A deep copy of the non-zero ramp. With a silent buffer, a voice that cleared its output
    // would go unnoticed.
    juce::AudioBuffer<float> before(buffer);

    taplo_test::LogCapture log;
    voice.startNote(36, 1.0f, nullptr, 8192);
    EXPECT_TRUE(log.contains("WARNING: should not start notes on dummy drums"));
    voice.renderNextBlock(buffer, 0, 64);
    voice.stopNote(0.0f, false);
    voice.setDefaultParams();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(buffer.getSample(c, i), before.getSample(c, i));
    for (double v : params)
        ASSERT_EQ(v, 0.5);
}

TEST(VoiceContract, DummySoundAppliesToEverything)
{
    juce::SynthesiserSound::Ptr sound(new DummySound());
    for (int note : { 0, 64, 127 })
        EXPECT_TRUE(sound->appliesToNote(note));
    for (int channel : { 0, 1, 16 })
        EXPECT_TRUE(sound->appliesToChannel(channel));
}
