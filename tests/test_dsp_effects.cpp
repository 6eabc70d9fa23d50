// Compressor, channel strips, send reverb and tempo-synced echo.

#include "core/globalStuff.h"
#include "dsp/ChannelStrip.h"
#include "dsp/ColorEcho.h"
#include "dsp/Compressor.h"
#include "dsp/OzmiReverb2.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
// The sample rate is global state that the filters and delays derive their values from. Setting it
// before and after each test keeps a test that changes the rate from affecting the next one. The
// suites below are aliases of this one fixture.
class DspAt44100 : public ::testing::Test
{
protected:
    void SetUp() override { setGlobalSampleRate(44100.0); }
    void TearDown() override { setGlobalSampleRate(44100.0); }
};

// A parameter bank with the strip, reverb and echo sections at their defaults.
std::vector<ParamValue> defaultBank()
{
    // Each strip section starts 50 entries after the last: 1000 and 1050 for the two groups, 1100
    // for the main strip. Entries 750 to 753 are the reverb's size, colour, gate and ducking.
    // Whatever is not set here stays at 0.5.
    std::vector<ParamValue> bank(2048, 0.5);
    const double group[] = { 0.05, 0.0, 0.4, 0.02, 0.55, 0.25, 0.5, 0.5, 0.5, 0.5, 0.5 };
    const double groupB[] = { 0.15, 0.0, 0.2, 0.02, 0.55, 0.25, 0.5, 0.5, 0.5, 0.5, 0.5 };
    const double main[] = { 0.5, 0.5, 0.1, 0.02, 0.5, 0.1, 0.1, 0.5, 0.5, 0.5, 0.5 };
    for (int i = 0; i < 11; ++i)
    {
        bank[static_cast<size_t>(1000 + i)] = group[i];
        bank[static_cast<size_t>(1050 + i)] = groupB[i];
        bank[static_cast<size_t>(1100 + i)] = main[i];
    }
    bank[750] = 0.2;
    bank[751] = 0.4;
    bank[752] = 0.0;
    bank[753] = 0.45;
    return bank;
}

// A strip section with everything neutral: no drive change, no distortion,
// no limiter, neutral EQ, no compression.
void neutralStrip(std::vector<ParamValue>& bank, int strip)
{
    // Strip 0 or 1 is a group, 2 the main strip. Drive 0.5 gives a gain of 0.5 + 0.5 = 1, and
    // limiter 0 gives threshold 1 and pre-gain 1. This changes the bank alone: a strip built
    // earlier takes the values over after update() and its next block.
    ParamValue* s = bank.data() + 1000 + 50 * strip;
    s[2] = 0.0;
    s[3] = 0.02;
    s[4] = 0.5;
    s[5] = 0.0;
    s[6] = 0.0;
    s[7] = s[8] = s[9] = 0.5;
}

juce::AudioBuffer<float> constantBuffer(int samples, float left, float right)
{
    juce::AudioBuffer<float> buffer(2, samples);
    for (int i = 0; i < samples; ++i)
    {
        buffer.setSample(0, i, left);
        buffer.setSample(1, i, right);
    }
    return buffer;
}

float peakOf(const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    return buffer.getMagnitude(channel, start, count);
}

// Uniform noise from -amplitude up to amplitude. The values are drawn channel by channel, so the
// same seed and buffer shape give the same signal.
void fillNoise(juce::AudioBuffer<float>& buffer, float amplitude, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
}
} // namespace

// ---------------------------------------------------------------- compressor

using BusCompressor = DspAt44100;

// The input gain is 1 + amount and acts before the threshold. Amount 1.5 turns 0.4 into 1.0, which
// is then pulled down to the lowest threshold, 0.1.
TEST_F(BusCompressor, AmountSetsThresholdInputGainAndWarnings)
{
    struct Case { float amount; float input; float settled; const char* warning; };
    const Case cases[] = {
        { 0.0f, 0.5f, 0.5f, nullptr },   // threshold 1, input gain 1: untouched
        { 0.0f, 2.0f, 1.0f, nullptr },   // pulled down to the threshold 1
        { 1.0f, 0.5f, 0.1f, nullptr },   // input gain 2, threshold 0.1 without a warning
        { 1.5f, 0.4f, 0.1f, "WARNING: Threshold can not be less than 0.1" },
        { -0.5f, 4.0f, 2.0f, "WARNING: bad threshold!" }, // no reduction, only the input gain 0.5
    };
    for (const auto& c : cases)
    {
        Compressor compressor;
        // Three seconds give the slow attack time to settle, so the last sample shows the steady
        // level. They divide into exactly 300 blocks of 441, so no block reaches past the end.
        std::vector<float> samples(44100 * 3, c.input);
        taplo_test::LogCapture log;
        for (size_t start = 0; start < samples.size(); start += 441)
            compressor.runBlock(samples.data() + start, 441, c.amount);
        EXPECT_FLOAT_EQ(compressor.inputGain, 1.0f + c.amount) << c.amount;
        EXPECT_NEAR(samples.back(), c.settled, c.settled * 0.01f) << c.amount;
        if (c.warning != nullptr)
            EXPECT_TRUE(log.contains(c.warning)) << c.amount;
        else
            EXPECT_FALSE(log.contains("WARNING")) << c.amount;
    }
}

TEST_F(BusCompressor, SlowAttackAndRelease)
{
    Compressor compressor;
    std::vector<float> loud(4410, 1.0f); // amount 1: the signal is 2, ten times the threshold
    compressor.runBlock(loud.data(), 4410, 1.0f);
    EXPECT_GT(loud[0], 1.99f);       // the attack is a slow one-pole, not instant
    // A tenth of a second later the gain has fallen by more than half.
    EXPECT_LT(loud[4409], loud[0] * 0.5f);

    // The same compressor goes on, so its reduced gain carries over. The new signal is 0.01 * 2 =
    // 0.02, below the threshold of 0.1, so the gain can only recover: under 60 percent at first,
    // within a tenth of full level after one second.
    std::vector<float> quiet(44100, 0.01f);
    compressor.runBlock(quiet.data(), 44100, 1.0f);
    EXPECT_LT(quiet[0], 0.02f * 0.6f);     // still reduced right after
    EXPECT_NEAR(quiet.back(), 0.02f, 0.002f); // released after a second
    EXPECT_FLOAT_EQ(compressor.attackCoefficient, lowpassIIRFactor(8.0f));
    EXPECT_FLOAT_EQ(compressor.releaseCoefficient, lowpassIIRFactor(4.0f));
    EXPECT_FLOAT_EQ(compressor.smoothingCoefficient, lowpassIIRFactor(12.0f));
}

// ---------------------------------------------------------------- channel strips

using StripTest = DspAt44100;

// The constructor alone has to leave the settings ready, without an update(). For strip 0 the
// drive is 0.5 + 0.55 = 1.05, the limiter threshold 1 - 0.4 * 0.25 = 0.9 and the saturator's drive
// gain 0.05 + 1.7 * 0.4 = 0.73.
TEST_F(StripTest, ConstructionDerivesSettingsFromTheSection)
{
    auto bank = defaultBank();
    for (int index = 0; index < 3; ++index)
    {
        ChannelStrip strip(bank.data(), index);
        const ParamValue* s = bank.data() + 1000 + 50 * index;
        EXPECT_EQ(strip.sectionParams, s);
        EXPECT_FLOAT_EQ(strip.stripDrive, static_cast<float>(0.5 + s[4]));
        EXPECT_FLOAT_EQ(strip.limiterThreshold, static_cast<float>(1.0 - 0.4 * s[5]));
        EXPECT_FLOAT_EQ(strip.limiterPreGain, static_cast<float>(1.0 + s[5] / 3.0));
        EXPECT_FLOAT_EQ(strip.satDriveGain, static_cast<float>(0.05 + 1.7 * s[2]));
        EXPECT_FLOAT_EQ(strip.compressorAmount, static_cast<float>(s[6]));
        EXPECT_EQ(strip.limiters[0].limiterMaxHold, 441);
        EXPECT_FLOAT_EQ(strip.limiters[1].limiterCutoff, lowpassIIRFactor(8.0f));
        EXPECT_FLOAT_EQ(strip.filters[0].lowPassCoefficient, 0.43442f);
        EXPECT_FLOAT_EQ(strip.saturators[0].saturationLevel, static_cast<float>(s[2]));
        // The glide starts from 1 whatever the section asks for, so the first block moves from 1
        // to the section's own threshold.
        EXPECT_EQ(strip.previousLimiterThreshold, 1.0f);
    }
}

// A group strip leaves the signal alone when its drive gain is close to 1: 0.96 and 1.05 count as
// 1, while 0.94 and 1.06 are applied as they are.
TEST_F(StripTest, GroupDriveSkipWindow)
{
    struct Case { double drive; float gain; };
    const Case cases[] = {
        { 0.55, 1.0f }, // 1.05 in single precision lies just inside the window
        { 0.46, 1.0f }, { 0.5, 1.0f }, { 0.44, 0.94f }, { 0.56, 1.06f }, { 0.0, 0.5f }, { 1.0, 1.5f },
    };
    for (const auto& c : cases)
    {
        auto bank = defaultBank();
        neutralStrip(bank, 0);
        bank[1004] = c.drive;
        ChannelStrip strip(bank.data(), 0);
        auto buffer = constantBuffer(64, 0.1f, -0.2f);
        strip.runStrip(buffer, 0, 64);
        EXPECT_FLOAT_EQ(buffer.getSample(0, 63), 0.1f * c.gain) << c.drive;
        EXPECT_FLOAT_EQ(buffer.getSample(1, 63), -0.2f * c.gain) << c.drive;
    }

    // The main strip has no window.
    auto bank = defaultBank();
    neutralStrip(bank, 2);
    bank[1104] = 0.55;
    // The same 0.55 that a group strip skips is applied here, from the first sample on.
    ChannelStrip main(bank.data(), 2);
    auto buffer = constantBuffer(64, 0.1f, 0.1f);
    main.runMainGroupStrip(buffer, 0, 64);
    EXPECT_FLOAT_EQ(buffer.getSample(0, 0), 0.1f * 1.05f);
}

// The amount alone switches the stage, and exactly 0.01 still counts as off. The kind selects the
// shape but cannot switch it on, as the row with amount 0 and kind 0.03 shows.
TEST_F(StripTest, DistortionSwitchesOnAboveOnePercent)
{
    struct Case { double amount; double kind; bool changes; };
    const Case cases[] = { { 0.01, 0.0, false }, { 0.011, 0.0, true }, { 0.011, 0.01, true },
                           { 0.5, 0.02, true },  { 0.5, 0.05, true },  { 0.0, 0.03, false } };
    for (const auto& c : cases)
    {
        auto bank = defaultBank();
        neutralStrip(bank, 1);
        bank[1052] = c.amount;
        bank[1053] = c.kind;
        ChannelStrip strip(bank.data(), 1);
        auto buffer = constantBuffer(32, 0.7f, 0.7f);
        strip.runStrip(buffer, 0, 32);
        // The rest of the strip is neutral, so the input must come back bit for bit unless the
        // distortion ran. That is why this is an exact comparison.
        EXPECT_EQ(buffer.getSample(0, 31) != 0.7f, c.changes) << c.amount << " kind " << c.kind;
        // Both channels get the same input and have to stay identical.
        EXPECT_EQ(buffer.getSample(0, 31), buffer.getSample(1, 31));
    }
}

TEST_F(StripTest, LimiterChangeGlidesAcrossOneBlock)
{
    auto bank = defaultBank();
    neutralStrip(bank, 0);
    bank[1005] = 0.25; // threshold 0.9
    ChannelStrip strip(bank.data(), 0);
    auto first = constantBuffer(256, 1.0f, -1.0f);
    strip.runStrip(first, 0, 256); // a glide that starts at exactly 1 limits at 1
    EXPECT_NEAR(peakOf(first, 0, 255, 1), 1.0f, 1e-5f);
    // After the block the threshold it moved towards becomes the starting point of the next glide.
    EXPECT_EQ(strip.previousLimiterThreshold, 0.9f);

    bank[1005] = 1.0; // threshold 0.6, pre-gain 4/3
    strip.update();
    auto glide = constantBuffer(256, 1.0f, -1.0f);
    strip.runStrip(glide, 0, 256);
    // The input times 4/3 is above the threshold throughout, so the output follows the threshold
    // itself: 0.9 - 0.3 * i / 256, which is 0.75 at sample 128 and about 0.6 at sample 255.
    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_NEAR(std::abs(glide.getSample(channel, 0)), 0.9f, 1e-3f);
        EXPECT_NEAR(std::abs(glide.getSample(channel, 128)), 0.75f, 2e-3f);
        EXPECT_NEAR(std::abs(glide.getSample(channel, 255)), 0.6f, 2e-3f);
        // Being close at three points is not enough: no sample may rise above the falling line.
        for (int i = 0; i < 256; ++i)
            ASSERT_LE(std::abs(glide.getSample(channel, i)), 0.9f - 0.3f * i / 256.0f + 1e-5f) << i;
    }

    // With no new update the glide has both ends at 0.6, so the whole block is held there from the
    // first sample.
    auto next = constantBuffer(256, 1.0f, -1.0f);
    strip.runStrip(next, 0, 256);
    EXPECT_LE(peakOf(next, 0, 0, 256), 0.6f + 1e-6f);
    EXPECT_LE(peakOf(next, 1, 0, 256), 0.6f + 1e-6f);
    EXPECT_NEAR(next.getSample(0, 0), 0.6f, 1e-4f);
}

// The strips run their tube, compressor and limiter stages in one pass: every
// sample and every state must equal those of the stages run one after the
// other (the strip's own parts copied before each block), across limiter
// glides, level changes and stretches that end in an incomplete 4-frame group.
// The one-pass loops are built for AVX2 too, where multiply-adds are fused, so
// they agree to a rounding (relative to each signal's or state's size).
TEST_F(StripTest, OnePassStagesMatchStageByStage)
{
    auto bank = defaultBank();
    for (int strip = 0; strip < 3; ++strip)
    {
        bank[static_cast<size_t>(1000 + 50 * strip + 3)] = 0.02; // tube
        bank[static_cast<size_t>(1000 + 50 * strip + 4)] = 0.5;  // no drive change
    }
    ChannelStrip groupA(bank.data(), 0), groupB(bank.data(), 1), main(bank.data(), 2);
    struct Block { int count; float amplitude; double limitA, limitB, limitMain, amount; };
    // The counts 7 and 130 are the ones that leave an incomplete group: 4 + 3 frames and 32 * 4 +
    // 2. The limiter values change between blocks so that the thresholds move, for example group A
    // from 0.9 to 0.6 at the third block.
    const Block blocks[] = {
        { 256, 1.6f, 0.25, 0.25, 0.1, 0.4 }, { 256, 0.9f, 0.25, 0.25, 0.1, 0.4 },
        { 7, 2.5f, 1.0, 0.5, 0.6, 0.9 },     { 130, 1.2f, 1.0, 0.0, 0.6, 0.9 },
        { 64, 0.3f, 0.4, 0.1, 1.0, 0.0 },
    };
    juce::Random random(5);
    for (const auto& b : blocks)
    {
        bank[1005] = b.limitA;
        bank[1055] = b.limitB;
        bank[1105] = b.limitMain;
        bank[1106] = b.amount;
        bank[1102] = 0.2 + 0.5 * b.amplitude / 2.5; // a new tube level restarts the envelopes
        for (auto* strip : { &groupA, &groupB, &main })
            strip->update();
        // Settings from update() take effect when a strip next runs. A run of zero frames brings
        // them in without using up any audio, so the copies taken below start from the same
        // settings and state as the strips.
        juce::AudioBuffer<float> empty(2, 1);
        ChannelStrip::runStripPair(groupA, empty, groupB, empty, 0, 0); // adopts the new settings
        main.runMainGroupStrip(empty, 0, 0);

        juce::AudioBuffer<float> bufA(2, b.count), bufB(2, b.count), bufMain(2, b.count);
        for (auto* buffer : { &bufA, &bufB, &bufMain })
            fillNoise(*buffer, b.amplitude, random);
        // Copies of the noise itself: the strips and the separate stages both work in place and
        // need the same input.
        juce::AudioBuffer<float> refA(bufA), refB(bufB), refMain(bufMain);

        // Stage by stage on copies of the parts.
        Saturator tubes[6] = { groupA.saturators[0], groupA.saturators[1], groupB.saturators[0],
                               groupB.saturators[1], main.saturators[0],   main.saturators[1] };
        Limiter limiters[6] = { groupA.limiters[0], groupA.limiters[1], groupB.limiters[0],
                                groupB.limiters[1], main.limiters[0],   main.limiters[1] };
        Compressor compressors[2] = { main.compressors[0], main.compressors[1] };
        // The tube stage takes the four group channels in one call, in the order A left, A right,
        // B left, B right. The later checks rely on that order when they index channel c of strip
        // k as 2 * k + c.
        Saturator* const quad[4] = { &tubes[0], &tubes[1], &tubes[2], &tubes[3] };
        float* const quadSamples[4] = { refA.getWritePointer(0), refA.getWritePointer(1), refB.getWritePointer(0),
                                        refB.getWritePointer(1) };
        Saturator::dist3Blocks(quad, quadSamples, 4, b.count);
        const ChannelStrip* groups[2] = { &groupA, &groupB };
        juce::AudioBuffer<float>* groupRefs[2] = { &refA, &refB };
        // A group strip is tube, pre-gain, limiter. The pre-gain is a separate multiplication here
        // and must come before the limiter, or the peaks it raises would escape the threshold.
        for (int g = 0; g < 2; ++g)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::multiply(groupRefs[g]->getWritePointer(c), groups[g]->limiterPreGain,
                                                      b.count);
            Limiter::runLimiterBlockPair(limiters[2 * g], groupRefs[g]->getWritePointer(0), limiters[2 * g + 1],
                                         groupRefs[g]->getWritePointer(1), b.count,
                                         groups[g]->previousLimiterThreshold, groups[g]->limiterThreshold);
        }
        Saturator* const mainTubes[2] = { &tubes[4], &tubes[5] };
        float* const mainSamples[2] = { refMain.getWritePointer(0), refMain.getWritePointer(1) };
        Saturator::dist3Blocks(mainTubes, mainSamples, 2, b.count);
        // The main strip has a compressor between tube and limiter, and its pre-gain is handed to
        // that call instead of being multiplied in separately.
        Compressor::runBlockPair(compressors[0], refMain.getWritePointer(0), compressors[1],
                                 refMain.getWritePointer(1), b.count, main.compressorAmount, main.limiterPreGain);
        Limiter::runLimiterBlockPair(limiters[4], refMain.getWritePointer(0), limiters[5], refMain.getWritePointer(1),
                                     b.count, main.previousLimiterThreshold, main.limiterThreshold);

        // The strips run after the reference, because a run moves their previousLimiterThreshold
        // on to the new value and the reference still needs the old one for its glide.
        ChannelStrip::runStripPair(groupA, bufA, groupB, bufB, 0, b.count);
        main.runMainGroupStrip(bufMain, 0, b.count);

        const juce::AudioBuffer<float>* got[3] = { &bufA, &bufB, &bufMain };
        const juce::AudioBuffer<float>* want[3] = { &refA, &refB, &refMain };
        // Treats one state value as a signal of length 1, so the allowed error scales with the
        // value. An expected 0 accepts nothing but 0.
        auto same = [](float want, float got) {
            return taplo_test::relativeDifference(&want, &got, 1) <= taplo_test::roundingLevel;
        };
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 2; ++c)
                EXPECT_LE(taplo_test::relativeDifference(want[k]->getReadPointer(c), got[k]->getReadPointer(c),
                                                         b.count),
                          taplo_test::roundingLevel)
                    << "strip " << k << " channel " << c << " of " << b.count;
        ChannelStrip* strips[3] = { &groupA, &groupB, &main };
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 2; ++c)
            {
                EXPECT_TRUE(same(tubes[2 * k + c].tubeEnvelope, strips[k]->saturators[c].tubeEnvelope)) << k << c;
                EXPECT_TRUE(same(limiters[2 * k + c].limiterGain, strips[k]->limiters[c].limiterGain)) << k << c;
                // The hold is compared for equality, without the rounding allowance given to the
                // gains.
                EXPECT_EQ(strips[k]->limiters[c].limiterHold, limiters[2 * k + c].limiterHold) << k << c;
            }
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_TRUE(same(compressors[c].compressorGain, main.compressors[c].compressorGain)) << c;
            EXPECT_TRUE(same(compressors[c].smoothedGain, main.compressors[c].smoothedGain)) << c;
            EXPECT_TRUE(same(compressors[c].targetGain, main.compressors[c].targetGain)) << c;
        }
    }
}

// With the limiter setting at 0 both strips have threshold 1 and pre-gain 1. A group then passes
// 1.5 untouched, while the main strip still holds its output to 1.
TEST_F(StripTest, LimiterOffSkipsGroupButMainStillLimits)
{
    auto bank = defaultBank();
    neutralStrip(bank, 0);
    neutralStrip(bank, 2);
    ChannelStrip group(bank.data(), 0);
    ChannelStrip main(bank.data(), 2);
    EXPECT_EQ(group.limiterThreshold, 1.0f);
    EXPECT_EQ(group.limiterPreGain, 1.0f);

    auto loudGroup = constantBuffer(128, 1.5f, -1.5f);
    group.runStrip(loudGroup, 0, 128);
    EXPECT_EQ(loudGroup.getSample(0, 127), 1.5f);
    EXPECT_EQ(loudGroup.getSample(1, 127), -1.5f);

    auto loudMain = constantBuffer(128, 1.5f, -1.5f);
    main.runMainGroupStrip(loudMain, 0, 128);
    EXPECT_LE(peakOf(loudMain, 0, 0, 128), 1.0f);
    EXPECT_LE(peakOf(loudMain, 1, 0, 128), 1.0f);
}

TEST_F(StripTest, NeutralMainStripIsBitTransparentAndEqWorks)
{
    auto bank = defaultBank();
    neutralStrip(bank, 2);
    ChannelStrip main(bank.data(), 2);
    juce::Random random(3);
    juce::AudioBuffer<float> buffer(2, 512);
    fillNoise(buffer, 0.9f, random);
    juce::AudioBuffer<float> input(buffer);
    // Runs on samples 100 to 399 only, but all 512 are compared. That checks the neutral path
    // inside the stretch and that nothing outside it is written. The noise stays within 0.9, below
    // the threshold of 1, so the limiter has no reason to act.
    main.runMainGroupStrip(buffer, 100, 300);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(buffer.getSample(c, i), input.getSample(c, i)) << c << " " << i;

    // With all three band gains at zero nothing may be left, not even a rounding residue.
    bank[1107] = bank[1108] = bank[1109] = 0.0; // all bands removed
    main.update();
    main.runMainGroupStrip(buffer, 0, 512);
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);
}

// 0.4 * 0.4 = 0.16 is the envelope value right after a restart. The restart waits for the next
// run, even one of zero frames, and leaves the limiter's gain where it was; a limiter restart
// would make the level jump at each settings change.
TEST_F(StripTest, UpdateRestartsTheSaturatorsOnly)
{
    auto bank = defaultBank();
    ChannelStrip strip(bank.data(), 0);
    auto buffer = constantBuffer(1024, 0.9f, 0.9f);
    strip.runStrip(buffer, 0, 1024); // "tube" moves the envelope
    EXPECT_NE(strip.saturators[0].tubeEnvelope, 0.4f * 0.4f);
    const float limiterGain = strip.limiters[0].limiterGain;
    strip.update();
    EXPECT_NE(strip.saturators[0].tubeEnvelope, 0.4f * 0.4f); // not before the next block
    auto empty = constantBuffer(1, 0.0f, 0.0f);
    strip.runStrip(empty, 0, 0);
    EXPECT_FLOAT_EQ(strip.saturators[0].tubeEnvelope, 0.4f * 0.4f);
    EXPECT_EQ(strip.limiters[0].limiterGain, limiterGain);
}

TEST_F(StripTest, BadStretchIsRejected)
{
    auto bank = defaultBank();
    ChannelStrip strip(bank.data(), 0);
    auto buffer = constantBuffer(64, 0.3f, 0.3f);
    taplo_test::LogCapture log;
    // Start 32 plus 64 samples would end at 96, past the buffer's 64. The next call starts before
    // the buffer. Either must leave the samples alone, although this strip's default settings
    // would change them.
    strip.runStrip(buffer, 32, 64);
    strip.runMainGroupStrip(buffer, -1, 8);
    EXPECT_EQ(buffer.getSample(0, 63), 0.3f);
    EXPECT_TRUE(log.contains("WARNING"));
}

// update() runs on other threads than the strip: every block must see one
// complete set of settings, never a mix of two.
TEST(ChannelStripThreads, AudioThreadNeverSeesAHalfWrittenSet)
{
    // This test does not use the fixture, so it sets the rate itself before the strip derives
    // anything from it.
    setGlobalSampleRate(44100.0);
    auto bank = defaultBank();
    neutralStrip(bank, 0);
    ParamValue* s = bank.data() + 1000;
    auto write = [](ParamValue* p, double v) { p->store(v); };
    // Two settings sets, told apart by drive, limiter and EQ together.
    struct Set { double drive, limit, eq; };
    // The sets share no derived value: the first gives drive 0.5, threshold 1, pre-gain 1 and low
    // EQ 0.1, the second 1.5, 0.6, 4/3 and 0.9. Any mix of the two therefore matches neither.
    const Set sets[2] = { { 0.0, 0.0, 0.1 }, { 1.0, 1.0, 0.9 } };
    // The bank needs a complete set before the strip is built, otherwise the constructor would
    // read default values and the first blocks could count as mixed.
    write(s + 4, sets[0].drive);
    write(s + 5, sets[0].limit);
    write(s + 7, sets[0].eq);
    ChannelStrip strip(bank.data(), 0);
    std::atomic<bool> stop { false };
    std::atomic<int> updates { 0 };
    auto writer = [&](int first) {
        // The writers start on different sets and each alternates, so the settings keep changing
        // under the running strip.
        for (int n = 0; !stop.load(); ++n, ++updates)
        {
            // Writers serialise their bank writes and updates so each update reads one set.
            static std::mutex bankLock;
            // Both threads run the same lambda, so its static mutex is one object for the two of
            // them. The strip's own thread does not take it: the lock orders the writers among
            // themselves and does not shield the blocks.
            const std::lock_guard<std::mutex> guard(bankLock);
            const Set& set = sets[(n + first) % 2];
            write(s + 4, set.drive);
            write(s + 5, set.limit);
            write(s + 7, set.eq);
            strip.update();
        }
    };
    std::thread writerA(writer, 0), writerB(writer, 1);

    auto buffer = constantBuffer(64, 0.1f, 0.1f);
    int mixed = 0, blocks = 0;
    // Until both the blocks and the updates are many, however the threads are scheduled.
    while (blocks < 2000 || updates.load() < 2000)
    {
        // The fields are read after the block on the thread that ran it, so they show the settings
        // that block worked with.
        strip.runStrip(buffer, 0, 64);
        ++blocks;
        bool matches = false;
        for (const auto& set : sets)
            matches = matches
                      || (strip.stripDrive == static_cast<float>(0.5 + set.drive)
                          && strip.limiterThreshold == static_cast<float>(1.0 - 0.4 * set.limit)
                          && strip.limiterPreGain == static_cast<float>(1.0 + set.limit / 3.0)
                          && strip.eqLow == static_cast<float>(set.eq));
        mixed += matches ? 0 : 1;
    }
    // The writers use local variables by reference and must be joined before these go. Joining
    // also ends their writes, so the 0.25 below cannot be overwritten.
    stop = true;
    writerA.join();
    writerB.join();
    EXPECT_EQ(mixed, 0) << "of " << blocks << " blocks";

    // The last update is in force from the next block on.
    write(s + 4, 0.25);
    strip.update();
    strip.runStrip(buffer, 0, 64);
    EXPECT_FLOAT_EQ(strip.stripDrive, 0.75f);
}

// ---------------------------------------------------------------- reverb

using SendReverb = DspAt44100;

// One reverb goes through all the rates, since the last row depends on the one before it: 80000
// has no coefficient of its own and keeps the 0.002122 set at 96000. The rate has to be set before
// updateReverb(), which reads it.
TEST_F(SendReverb, WetHighPassCoefficientPerRate)
{
    struct Case { double rate; float coefficient; };
    const Case cases[] = { { 32000.0, 0.0f },     { 44100.0, 0.003644f }, { 48000.0, 0.003644f },
                           { 88200.0, 0.002122f }, { 96000.0, 0.002122f }, { 80000.0, 0.002122f } };
    auto bank = defaultBank();
    OzmiReverb2 reverb;
    reverb.setParams(bank.data());
    for (const auto& c : cases) // in order: 80000 keeps the previous value
    {
        setGlobalSampleRate(c.rate);
        reverb.updateReverb();
        EXPECT_EQ(reverb.wetHighPassCoefficient[0], c.coefficient) << c.rate;
        EXPECT_EQ(reverb.wetHighPassCoefficient[1], c.coefficient) << c.rate;
    }
}

TEST_F(SendReverb, DerivedGateAndDuckingSettings)
{
    struct Case { double gate, duck; float gateThreshold, duckThreshold, duckScale; };
    // The rows agree with a gate threshold of gate cubed / 4, a ducking threshold of 0.6 - 0.45 *
    // duck and a scale of 2 * duck. For the last row that is 0.125 / 4 = 0.03125, 0.6 - 0.2025 =
    // 0.3975 and 0.9.
    const Case cases[] = { { 0.0, 0.0, 0.0f, 0.6f, 0.0f }, { 1.0, 1.0, 0.25f, 0.15f, 2.0f },
                           { 0.5, 0.45, 0.03125f, 0.3975f, 0.9f } };
    for (const auto& c : cases)
    {
        auto bank = defaultBank();
        bank[752] = c.gate;
        bank[753] = c.duck;
        OzmiReverb2 reverb;
        reverb.setParams(bank.data());
        reverb.updateReverb();
        EXPECT_FLOAT_EQ(reverb.gateThreshold, c.gateThreshold);
        EXPECT_FLOAT_EQ(reverb.duckThreshold, c.duckThreshold);
        EXPECT_FLOAT_EQ(reverb.duckInputScale, c.duckScale);
        EXPECT_FLOAT_EQ(reverb.gateSpeed, lowpassIIRFactor(static_cast<float>(1.0 + c.gate)));
        EXPECT_FLOAT_EQ(reverb.multiTap.size, static_cast<float>(bank[750]));
    }

    // Without setParams() there is nothing to derive from: the call has to report that and return.
    OzmiReverb2 unattached;
    taplo_test::LogCapture log;
    unattached.updateReverb();
    EXPECT_TRUE(log.contains("WARNING: no params"));
}

// Noise of up to 20 times full scale runs for 200 blocks, over 100000 frames, so the feedback has
// time to build up. The bound is checked on each block, not just at the end.
TEST_F(SendReverb, PeakNeverAboveOne)
{
    struct Case { double size, colour, gate, duck; float level; };
    const Case cases[] = { { 1.0, 1.0, 0.0, 0.0, 4.0f }, { 0.2, 0.4, 0.0, 0.45, 1.0f }, { 1.0, 0.0, 1.0, 1.0, 20.0f } };
    juce::Random random(9);
    for (const auto& c : cases)
    {
        auto bank = defaultBank();
        bank[750] = c.size;
        bank[751] = c.colour;
        bank[752] = c.gate;
        bank[753] = c.duck;
        OzmiReverb2 reverb;
        reverb.setParams(bank.data());
        reverb.updateReverb();
        juce::AudioBuffer<float> buffer(2, 512);
        for (int block = 0; block < 200; ++block)
        {
            fillNoise(buffer, c.level, random);
            reverb.blockMultiTapBasedReverbWithDuckingAndGate(buffer, 0, 512);
            ASSERT_LE(buffer.getMagnitude(0, 512), 1.0f) << "size " << c.size << " block " << block;
        }
    }
}

// The all-pass network frame by frame on one interleaved ring, as the chunked
// kernel's equivalence argument states it: per frame the pair steps in order
// (in float, the line's precision), the sums, then the damped feedback and the
// new frame.
class ReferenceNetwork
{
public:
    void run(double& left, double& right, double size, double colour)
    {
        static const int tapsLeft[18] = { 7, 108, 180, 361, 1, 372, 377, 568, 801, 1078, 377, 1457, 1888, 2355, 2384, 2437, 2450, 3559 };
        static const int tapsRight[18] = { 9, 116, 140, 333, 1, 346, 351, 574, 813, 1106, 351, 1503, 1900, 2363, 2400, 2471, 2448, 3599 };
        const int* taps[2] = { tapsLeft, tapsRight };
        frame = (frame + 1) % frames;
        // Refers to the frame written `back` frames ago. Adding the ring length before the
        // remainder keeps the index from going negative; the longest reach, 11337, is well inside
        // the 32768 frames.
        auto at = [&](int channel, int back) -> float& { return line[static_cast<size_t>(2 * ((frame - back + frames) % frames) + channel)]; };
        double sums[2] = { 0.0, 0.0 };
        for (int first = 2; first < 18; first += 2)
            for (int channel = 0; channel < 2; ++channel)
            {
                float& a = at(channel, 3 * taps[channel][first]);
                float& b = at(channel, 3 * taps[channel][first + 1]);
                // The order matters: b is updated from the new a, not from the value a had before
                // this line.
                a = a - 0.4f * b;
                b = b + 0.4f * a;
                // After three of the pairs one more value is read, one frame older than b. That is
                // the slot the previous frame updated as its b, so the sum uses finished values.
                if (first == 4 || first == 10 || first == 16)
                    sums[channel] += at(channel, 3 * taps[channel][first + 1] + 1);
            }
        // Size 0 to 1 gives a feedback of 0.2 to 0.8, below 1 so that the tail decays. With the
        // test's size 0.9 and colour 0.3 the feedback is 0.74 and the damping 0.1 + 0.9 * 0.09 =
        // 0.181.
        const double feedback = 0.2 + 0.6 * size;
        const double damping = 0.1 + 0.9 * colour * colour;
        dampedLeft = damping * at(0, 10851) + (1.0 - damping) * dampedLeft;
        dampedRight = damping * at(1, 11337) + (1.0 - damping) * dampedRight;
        // The feedback crosses over: the left line gets the damped right signal and the right line
        // the damped left one. This has to come before left and right are overwritten with the
        // output.
        at(0, 0) = static_cast<float>(left + feedback * dampedRight);
        at(1, 0) = static_cast<float>(right + feedback * dampedLeft);
        // The sums cross over too, so what enters on the left is heard first on the right.
        left = dampedLeft + 0.5 * sums[1];
        right = dampedRight + 0.5 * sums[0];
    }

private:
    static constexpr int frames = 32768;
    std::vector<float> line = std::vector<float>(2 * frames, 0.0f);
    int frame = 0;
    double dampedLeft = 0.0, dampedRight = 0.0;
};

TEST_F(SendReverb, ChunkedNetworkMatchesFrameByFrame)
{
    // Chunks of every length, over more frames than the line holds (so its
    // history moves to the front several times), with a loud start and a tail.
    MultiTapAllPassFilter network;
    network.size = 0.9f;
    network.colour = 0.3f;
    ReferenceNetwork reference;
    juce::Random random(23);
    int frame = 0;
    double difference = 0.0;
    for (int chunk = 0; frame < 150000; ++chunk)
    {
        // The lengths run from 1 to chunkFrames and start over, so chunk borders fall at ever
        // different places in the line.
        const int count = 1 + chunk % MultiTapAllPassFilter::chunkFrames;
        double left[MultiTapAllPassFilter::chunkFrames];
        double right[MultiTapAllPassFilter::chunkFrames];
        double expectedLeft[MultiTapAllPassFilter::chunkFrames];
        double expectedRight[MultiTapAllPassFilter::chunkFrames];
        for (int k = 0; k < count; ++k)
        {
            // Noise for the first 20000 frames, then silence, so most of the run compares the
            // decaying tail.
            const double level = frame + k < 20000 ? 0.5 : 0.0;
            left[k] = expectedLeft[k] = level * (2.0 * random.nextDouble() - 1.0);
            right[k] = expectedRight[k] = level * (2.0 * random.nextDouble() - 1.0);
            // The reference works in place on its own copy of the input, one frame at a time,
            // while the network takes the whole chunk afterwards.
            reference.run(expectedLeft[k], expectedRight[k], static_cast<double>(network.size),
                          static_cast<double>(network.colour));
        }
        network.processChunk(left, right, count);
        // Against the loud start's level, so that the tail is held to it too.
        for (int k = 0; k < count; ++k)
            difference = std::max({ difference, std::abs(left[k] - expectedLeft[k]) / 0.5,
                                    std::abs(right[k] - expectedRight[k]) / 0.5 });
        frame += count;
        // The input ended 120000 frames earlier. If the tail had already reached zero, the
        // comparison would be between silences and prove nothing.
        if (frame > 140000)
            EXPECT_NE(left[0], 0.0) << "the tail should still ring";
    }
    EXPECT_LE(difference, taplo_test::roundingLevel);
}

TEST_F(SendReverb, LeftImpulseReachesRightOutputFirst)
{
    auto bank = defaultBank();
    OzmiReverb2 reverb;
    reverb.setParams(bank.data());
    reverb.updateReverb();
    juce::AudioBuffer<float> buffer(2, 8192);
    buffer.clear();
    buffer.setSample(0, 0, 1.0f);
    reverb.blockMultiTapBasedReverbWithDuckingAndGate(buffer, 0, 8192);
    // Returns 8192 for a channel that stays silent, so a dead right channel fails the first check
    // below.
    auto firstNonZero = [&](int channel) {
        for (int i = 0; i < 8192; ++i)
            if (buffer.getSample(channel, i) != 0.0f)
                return i;
        return 8192;
    };
    EXPECT_LT(firstNonZero(1), 10);
    EXPECT_GT(firstNonZero(0), firstNonZero(1));
}

TEST_F(SendReverb, GateClosesOnSilenceAndSmallMixPassesUnchanged)
{
    auto bank = defaultBank();
    bank[752] = 1.0; // threshold 0.25, hold 1470 samples
    OzmiReverb2 reverb;
    reverb.setParams(bank.data());
    reverb.updateReverb();
    juce::AudioBuffer<float> buffer(2, 1024);
    // About 4.6 seconds of silence, far more than the hold, so the gate has time to close. Its
    // target is exactly 0, while the gain only approaches it and is checked against a small bound.
    for (int block = 0; block < 200; ++block)
    {
        buffer.clear();
        reverb.blockMultiTapBasedReverbWithDuckingAndGate(buffer, 0, 1024);
    }
    EXPECT_EQ(buffer.getMagnitude(0, 1024), 0.0f);
    EXPECT_EQ(reverb.gateTarget, 0.0f);
    EXPECT_LT(reverb.gateGain, 0.01f);

    reverb.setReverbMix(0.01f); // 0.004
    auto send = constantBuffer(64, 0.5f, -0.5f);
    reverb.blockMultiTapBasedReverbWithDuckingAndGate(send, 0, 64);
    EXPECT_EQ(send.getSample(0, 10), 0.5f);
    EXPECT_EQ(send.getSample(1, 10), -0.5f);
}

// With both sends closed the owner keeps running the reverb on an empty send
// while soundReverberating() holds: the tail decays instead of freezing, and
// once it has died away nothing of it is left to replay.
TEST_F(SendReverb, TailRingsOutAfterTheSendsCloseThenStops)
{
    auto bank = defaultBank();
    // The largest size gives a long tail, so the decay spans many blocks.
    bank[750] = 1.0;
    OzmiReverb2 reverb;
    reverb.setParams(bank.data());
    reverb.updateReverb();
    EXPECT_FALSE(reverb.soundReverberating());

    juce::AudioBuffer<float> buffer(2, 512);
    juce::Random random(4);
    fillNoise(buffer, 0.8f, random);
    reverb.blockMultiTapBasedReverbWithDuckingAndGate(buffer, 0, 512);
    EXPECT_TRUE(reverb.soundReverberating());

    buffer.clear(); // sends closed
    reverb.blockMultiTapBasedReverbWithDuckingAndGate(buffer, 0, 512);
    EXPECT_GT(buffer.getMagnitude(0, 512), 1e-3f); // the tail goes on

    int blocks = 0;
    // The limit of 60 seconds, 5167 blocks, turns a tail that never ends into a failed check
    // instead of a hanging test.
    while (reverb.soundReverberating() && blocks < 44100 * 60 / 512)
    {
        buffer.clear();
        reverb.blockMultiTapBasedReverbWithDuckingAndGate(buffer, 0, 512);
        ++blocks;
    }
    EXPECT_FALSE(reverb.soundReverberating());
    EXPECT_GT(blocks, 44100 / 512); // at least a second after the last audible wet sample
    // Once the reverb has reported the end, further runs must give exact zeros. Any remainder in
    // its lines would be heard the next time a send opens.
    for (int block = 0; block < 100; ++block)
    {
        buffer.clear();
        reverb.blockMultiTapBasedReverbWithDuckingAndGate(buffer, 0, 512);
        ASSERT_EQ(buffer.getMagnitude(0, 512), 0.0f); // both channels
    }
}

// ---------------------------------------------------------------- echo

using TempoEcho = DspAt44100;

TEST_F(TempoEcho, DelayInSamplesFollowsTempoTimeAndStereo)
{
    struct Case { double bpm, time, stereo; int left, right; };
    // At 120 bpm a beat is 22050 samples, and time 0.5 is one beat, time 1 two. Stereo moves the
    // sides apart by delay * stereo * 0.05: 22050 * 0.5 * 0.05 = 551.25, so left is 21498.75 and
    // right 22601.25, each rounded. The shortest delay is 22050 / 64, rounded to 345.
    const Case cases[] = {
        { 120.0, 0.5, 0.0, 22050, 22050 },
        { 120.0, 0.5, 0.5, 21499, 22601 }, // spread 551.25
        { 120.0, 0.0, 0.5, 345, 345 },     // the sixty-fourth-beat minimum
        { 120.0, 1.0, 1.0, 41895, 46305 },
        { 10.0, 1.0, 0.0, 529200, 529200 }, // longer than the line: wraps
    };
    for (const auto& c : cases)
    {
        ColorEcho echo;
        echo.updateEchoValues(1.0, 0.5, c.time, c.stereo, 0.5, c.bpm / 60.0);
        EXPECT_EQ(echo.delayFrames[0], c.left) << c.bpm << " bpm time " << c.time << " stereo " << c.stereo;
        EXPECT_EQ(echo.delayFrames[1], c.right) << c.bpm << " bpm time " << c.time << " stereo " << c.stereo;
    }
}

TEST_F(TempoEcho, HugeOrNonFiniteSettingsAreBoundedBeforeConversion)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double time, stereo; };
    // Converting a double to int is undefined when the value does not fit or is NaN, so the limits
    // have to apply first. NaN makes every ordered comparison false and can slip through a plain
    // clamp, which is why it has its own rows.
    const Case cases[] = { { 1e300, 0.5 }, { inf, 0.0 }, { -inf, 0.0 }, { nan, 0.5 },
                           { 0.5, 1e300 }, { 0.5, nan }, { 0.5, -inf }, { 3e5, 0.0 } };
    for (const auto& c : cases)
    {
        ColorEcho echo;
        echo.updateEchoValues(1.0, 0.5, c.time, c.stereo, 1.0, 2.0);
        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_GE(echo.delayFrames[channel], 345) << c.time << " " << c.stereo;
            EXPECT_LE(echo.delayFrames[channel], 1 << 30) << c.time << " " << c.stereo;
        }
        // Runs right up to the end of the line and across it.
        std::vector<float> left(4096, 0.5f), right(4096, 0.5f);
        // Starting 100 samples before the end makes the block of 4096 wrap in its middle, where a
        // wrong index would read or write outside the line.
        echo.writePosition = ColorEcho::lineLength - 100;
        echo.blockBasedColorEcho(left.data(), right.data(), 4096);
        EXPECT_TRUE(std::isfinite(left[4095]) && std::isfinite(right[4095]));
    }

    // Within int range a long delay keeps wrapping around the line.
    ColorEcho echo;
    echo.updateEchoValues(1.0, 0.0, 3e5, 0.0, 1.0, 2.0);
    EXPECT_EQ(echo.delayFrames[0], 1 << 30);
}

TEST_F(TempoEcho, FeedbackClamp)
{
    struct Case { double feedback; double stored; bool warns; };
    // Exactly 1 is lowered to 0.99 without a warning, so that the repeats still die away. Values
    // outside 0 to 1 and NaN are reported and replaced by 0, which leaves a single repeat.
    const Case cases[] = { { 0.5, 0.5, false },  { 0.0, 0.0, false }, { 1.0, 0.99, false },
                           { 1.2, 0.0, true },    { -0.1, 0.0, true },
                           { std::numeric_limits<double>::quiet_NaN(), 0.0, true } };
    for (const auto& c : cases)
    {
        ColorEcho echo;
        taplo_test::LogCapture log;
        echo.updateEchoValues(1.0, c.feedback, 0.5, 0.5, 0.5, 2.0);
        EXPECT_EQ(echo.echoFeedback, c.stored) << c.feedback;
        EXPECT_EQ(log.contains("WARNING: bad feedback value"), c.warns) << c.feedback;
    }
}

TEST_F(TempoEcho, ImpulseReturnsAfterExactlyTheDelay)
{
    struct Case { int length; double colour; float size; };
    // Colour 1 returns the impulse at full size, colour 0 at a quarter of it, and in both cases as
    // one single sample.
    const Case cases[] = { { 44100, 1.0, 1.0f }, { 44100, 0.0, 0.25f } };
    for (const auto& c : cases)
    {
        ColorEcho echo;
        echo.updateEchoValues(1.0, 0.0, 0.5, 0.5, c.colour, 2.0); // 21499 / 22601
        // The colour in use follows its setting gradually; writing the state directly spares the
        // test the wait and makes the expected size exact.
        echo.colourState = c.colour;                              // settled
        std::vector<float> left(static_cast<size_t>(c.length), 0.0f), right(left);
        left[0] = 1.0f;
        right[0] = 1.0f;
        // In blocks of 512 to cross block edges.
        for (int start = 0; start < c.length; start += 512)
            echo.blockBasedColorEcho(left.data() + start, right.data() + start, std::min(512, c.length - start));
        // Checks each sample, not just the peak. The impulse itself must be missing at sample 0,
        // as the output is the echo alone, and with feedback 0 there may be no second left repeat
        // at 2 * 21499 = 42998, which still lies inside the run.
        for (int i = 0; i < c.length; ++i)
        {
            const float expectedLeft = i == 21499 ? c.size : 0.0f;
            const float expectedRight = i == 22601 ? c.size : 0.0f;
            ASSERT_FLOAT_EQ(left[static_cast<size_t>(i)], expectedLeft) << "left sample " << i;
            ASSERT_FLOAT_EQ(right[static_cast<size_t>(i)], expectedRight) << "right sample " << i;
        }
    }
}

TEST_F(TempoEcho, DelayLongerThanTheLineWraps)
{
    ColorEcho echo;
    echo.updateEchoValues(1.0, 0.0, 1.0, 0.0, 1.0, 10.0 / 60.0); // 529200 samples asked
    echo.colourState = 1.0;
    // 529200 is three times 176400, and the impulse comes back after 176400 samples. The ten extra
    // samples let the run go just past that point.
    std::vector<float> left(176400 + 10, 0.0f), right(left);
    left[0] = 1.0f;
    for (size_t start = 0; start < left.size(); start += 4096)
    {
        const int n = static_cast<int>(std::min<size_t>(4096, left.size() - start));
        echo.blockBasedColorEcho(left.data() + start, right.data() + start, n);
    }
    EXPECT_FLOAT_EQ(left[176400], 1.0f);
    // The neighbour before it must be exactly silent, which rules out a wrap that is one sample
    // short.
    EXPECT_EQ(left[176399], 0.0f);
}

TEST_F(TempoEcho, MixSwitchesAndClears)
{
    ColorEcho echo;
    echo.updateEchoValues(1.0, 0.5, 0.5, 0.5, 1.0, 2.0);
    std::vector<float> left(1000, 0.5f), right(1000, 0.5f);
    echo.blockBasedColorEcho(left.data(), right.data(), 1000);
    // The write position moves on by one for each sample, so the zero expected after the next
    // update shows a real reset.
    EXPECT_EQ(echo.writePosition, 1000);

    echo.updateEchoValues(0.005, 0.5, 0.5, 0.5, 1.0, 2.0); // below 0.01: lines cleared
    EXPECT_EQ(echo.writePosition, 0);
    // Spot checks across the line; a step of 997 is enough to notice a stretch that was left
    // uncleared.
    for (int i = 0; i < ColorEcho::lineLength; i += 997)
        ASSERT_EQ(echo.lineLeft[static_cast<size_t>(i)], 0.0);

    echo.updateEchoValues(0.004, 0.5, 0.5, 0.5, 1.0, 2.0); // below 0.005: the send passes unchanged
    std::vector<float> send(64, 0.3f), sendRight(64, -0.3f);
    echo.blockBasedColorEcho(send.data(), sendRight.data(), 64);
    EXPECT_EQ(send[10], 0.3f);
    EXPECT_EQ(sendRight[10], -0.3f);
}

TEST_F(TempoEcho, TailCounterFollowsTheRepeats)
{
    ColorEcho echo;
    echo.updateEchoValues(1.0, 0.5, 0.05, 0.0, 1.0, 2.0); // 2205 samples, feedback 0.5
    echo.colourState = 1.0;
    EXPECT_FALSE(echo.soundEchoing());
    std::vector<float> left(512, 0.0f), right(512, 0.0f);
    // The burst is longer than the delay of 2205 samples, so repeats are already sounding when the
    // input stops.
    for (int block = 0; block < 8; ++block) // a burst of 4096 samples
    {
        std::fill(left.begin(), left.end(), 0.5f);
        std::fill(right.begin(), right.end(), 0.5f);
        echo.blockBasedColorEcho(left.data(), right.data(), 512);
    }
    EXPECT_TRUE(echo.soundEchoing());

    // Sends closed: runs on silence until the repeats fade, then about 20 s more.
    int blocks = 0;
    // Stops after 60 seconds at the latest, so a counter that never runs out fails the upper bound
    // below and does not hang the test.
    while (blocks < 44100 * 60 / 512)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        echo.blockBasedColorEcho(left.data(), right.data(), 512);
        ++blocks;
        if (!echo.soundEchoing())
            break;
    }
    const double seconds = blocks * 512.0 / 44100.0;
    // The repeats come every 50 ms and halve each time, so after one second, 20 repeats, they are
    // about a millionth of their level. Nearly all of the measured time is therefore the counter
    // itself, and the bounds leave room for the fade and for whole blocks.
    EXPECT_GT(seconds, 19.0);
    EXPECT_LT(seconds, 23.0);

    // Blocks shorter than ten samples never count down.
    ColorEcho small;
    // The counter is set by hand so that only the countdown is tested. A hundred silent blocks of
    // 9 samples, 900 in all, must leave it at 100.
    small.tailCounter = 100;
    std::vector<float> tiny(9, 0.0f), tinyRight(9, 0.0f);
    for (int i = 0; i < 100; ++i)
        small.blockBasedColorEcho(tiny.data(), tinyRight.data(), 9);
    EXPECT_EQ(small.tailCounter, 100);
}
