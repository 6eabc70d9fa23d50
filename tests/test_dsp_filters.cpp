// One-pole helpers, knob mappings, filters, saturator, warm EQ and limiter; the
// SSE2 lane operations the kernels are written in.

#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "dsp/Limiter.h"
#include "dsp/Saturator.h"
#include "dsp/SseLanes.h"
#include "dsp/WarmEq.h"
#include "dsp/filter.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Every test starts at 44100 Hz and leaves the process rate there.
class DspAt44100 : public ::testing::Test
{
protected:
    void SetUp() override { setGlobalSampleRate(44100.0); }
    // TearDown also runs after a fatal ASSERT has left the test body early, so a test that stops
    // at 96000 Hz cannot pass that rate on to the next one.
    void TearDown() override { setGlobalSampleRate(44100.0); }
};

// Uniform noise from -amplitude up to amplitude: nextFloat gives 0 up to but not including 1, so a
// draw of 0 maps to -amplitude. The same seed gives the same samples, which makes the exact
// comparisons below repeatable; different seeds give the lanes different data.
std::vector<float> noise(int count, float amplitude, unsigned seed = 1)
{
    juce::Random random(static_cast<juce::int64>(seed));
    std::vector<float> v(static_cast<size_t>(count));
    for (auto& x : v)
        x = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return v;
}

// The phase is computed in double from the sample index, so no rounding error builds up over the
// block. The rate is fixed at 44100 and does not follow the process rate, so hz is right only for
// code running at 44100.
std::vector<float> sine(int count, double hz, float amplitude = 0.5f)
{
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / 44100.0));
    return v;
}

// Root mean square from index `from` to the end, which lets a caller leave out a filter's settling
// time. `from` must be below v.size(): an equal value divides 0 by 0 and gives NaN.
double rms(const std::vector<float>& v, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - from));
}
} // namespace

// ---------------------------------------------------------------- one-pole factor

using OnePoleFactor = DspAt44100;

TEST_F(OnePoleFactor, FloatFormFollowsTheCurrentRate)
{
    struct Case { double rate; float hz; float expected; };
    // The expected values follow 1 - e^(-2 pi hz / rate). At 500 Hz and 44100 the exponent is
    // -0.071238, which gives 0.068760; at 48000 the same 500 Hz gives the smaller 0.063354.
    const Case cases[] = {
        { 44100.0, 0.0f, 0.0f },
        { 44100.0, 500.0f, 0.068760f },
        { 44100.0, 22050.0f, 0.956786f }, // 1 - e^-pi at half the rate
        { 48000.0, 500.0f, 0.063354f },
        { 96000.0, 8.0f, 0.000523453f },
    };
    for (const auto& c : cases)
    {
        // The float form has no rate argument and reads the process rate, so the rate has to be
        // set before the call.
        setGlobalSampleRate(c.rate);
        EXPECT_NEAR(lowpassIIRFactor(c.hz), c.expected, 2e-6f) << c.rate << " Hz rate, " << c.hz << " Hz";
    }
}

TEST_F(OnePoleFactor, DoubleFormUsesItsOwnRate)
{
    setGlobalSampleRate(96000.0); // must not matter
    EXPECT_NEAR(lowpassIIRFactor(4000.0, 44100.0), 0.434420, 1e-6);
    EXPECT_NEAR(lowpassIIRFactor(400.0, 44100.0), 0.055397, 1e-6);
    // Compared exactly, because at 0 Hz the exponential is 1 and the factor comes out as 0 with no
    // rounding.
    EXPECT_EQ(lowpassIIRFactor(0.0, 44100.0), 0.0);
}

// ---------------------------------------------------------------- knob mappings

using KnobMappings = DspAt44100;

TEST_F(KnobMappings, ColourKnobChoosesFilterAndFrequency)
{
    struct Case { float knob; float hz; bool lowPass; };
    // Each half of the knob runs from 50 to 10000 Hz along a square: knob 0.25 is halfway through
    // the lower half, so 50 + 9950 * 0.5^2 = 2537.5. Exactly 0.5 still belongs to the low-pass
    // half. At 0.5001 the high-pass half starts over, at 50 + 9950 * 0.0002^2 = 50.000398.
    const Case cases[] = {
        { 0.0f, 50.0f, true },        { 0.25f, 2537.5f, true }, { 0.5f, 10000.0f, true },
        { 0.5001f, 50.000398f, false }, { 0.75f, 2537.5f, false }, { 1.0f, 10000.0f, false },
    };
    for (const auto& c : cases)
    {
        // The flag is an output parameter. It starts with the wrong value, so the check passes
        // only if the call writes it.
        bool isLowPass = !c.lowPass;
        EXPECT_NEAR(paramToColorHz(c.knob, isLowPass), c.hz, c.hz * 1e-5f) << c.knob;
        EXPECT_EQ(isLowPass, c.lowPass) << c.knob;

        bool cutLowPass = !c.lowPass;
        // The cut form is the colour frequency turned into a one-pole factor at the current rate,
        // here 44100.
        EXPECT_FLOAT_EQ(paramToColorCut(c.knob, cutLowPass), lowpassIIRFactor(c.hz)) << c.knob;
        EXPECT_EQ(cutLowPass, c.lowPass);
    }
}

TEST_F(KnobMappings, ColourKnobNotANumberGivesZeroAndKeepsTheFlag)
{
    // Both start values are tried, because with only one a call that wrote a fixed value into the
    // flag could still pass.
    for (bool flag : { true, false })
    {
        bool isLowPass = flag;
        EXPECT_EQ(paramToColorHz(std::numeric_limits<float>::quiet_NaN(), isLowPass), 0.0f);
        EXPECT_EQ(isLowPass, flag);
    }
}

TEST_F(KnobMappings, TomFrequency)
{
    // The tom knob is squared over the span from 32 to 297 Hz: 0.5 gives 32 + 265 * 0.25 = 98.25.
    EXPECT_FLOAT_EQ(getTomHz(0.0f), 32.0f);
    EXPECT_FLOAT_EQ(getTomHz(0.5f), 98.25f);
    EXPECT_FLOAT_EQ(getTomHz(1.0f), 297.0f);
}

TEST_F(KnobMappings, KickPitchRangesAtAnyRate)
{
    struct Case { double knob; float startHz; float goalHz; };
    // The start pitch follows the square of the knob and the goal pitch is linear. At 0.5 that is
    // 100 + 2400 * 0.25 = 700 Hz for the start and 24 + 46 * 0.5 = 47 Hz for the goal.
    const Case cases[] = { { 0.0, 100.0f, 24.0f }, { 0.5, 700.0f, 47.0f }, { 1.0, 2500.0f, 70.0f } };
    for (double rate : { 44100.0, 96000.0 })
    {
        setGlobalSampleRate(rate);
        // The forms without Hz in their name return cycles per sample, that is Hz divided by the
        // process rate, so they change with the rate while the Hz forms below do not.
        EXPECT_FLOAT_EQ(g_minStartKickPitch(), 100.0f / static_cast<float>(rate));
        EXPECT_FLOAT_EQ(g_maxGoalKickPitch(), 70.0f / static_cast<float>(rate));
        for (const auto& c : cases)
        {
            // A slot's parameters begin at slot * 50, so slot 3 has its two pitch knobs at 150 and
            // 151. The rest of the array holds 0.5, so in the rows for 0 and 1 a read from a wrong
            // index gives a wrong pitch.
            std::vector<ParamValue> params(2048, 0.5);
            const int slot = 3;
            params[slot * 50] = c.knob;
            params[slot * 50 + 1] = c.knob;
            EXPECT_NEAR(getKickStartPitchAsHz(params.data(), slot), c.startHz, c.startHz * 1e-6f) << rate;
            EXPECT_NEAR(getKickGoalPitchAsHz(params.data(), slot), c.goalHz, c.goalHz * 1e-6f) << rate;
            EXPECT_NEAR(getKickStartPitch(params.data(), slot), c.startHz / rate, c.startHz / rate * 1e-6) << rate;
            EXPECT_NEAR(getKickGoalPitch(params.data(), slot), c.goalHz / rate, c.goalHz / rate * 1e-6) << rate;
        }
    }
}

// ---------------------------------------------------------------- buffer helpers

TEST(BufferNormalisation, GainRuleAndWarnings)
{
    struct Case { const char* name; float ch0; float ch1; bool result; float gain; const char* warning; };
    // The gain is 1 / peak of channel 0, capped at 1000, and is applied to both channels. A peak
    // of 0.0001 would need 10000, so it gets 1000 and the result is false; a peak of 0.01 gets 100
    // and the result is true. A silent channel 0 leaves the buffer as it was, even when channel 1
    // carries 0.8.
    const Case cases[] = {
        { "peak 0.5 doubles", -0.5f, 0.25f, true, 2.0f, nullptr },
        { "quiet capped at 1000", 0.0001f, 0.0001f, false, 1000.0f, nullptr },
        { "gain 100 still fine", 0.01f, -0.005f, true, 100.0f, nullptr },
        { "silent", 0.0f, 0.0f, false, 1.0f, "WARNING: seems audio buffer is silent" },
        { "only channel 0 counts", 0.0f, 0.8f, false, 1.0f, "WARNING: seems audio buffer is silent" },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer(2, 64);
        // A new AudioBuffer has undefined contents, so without the clear the peak could come from
        // stray values instead of the one sample set per channel.
        buffer.clear();
        buffer.setSample(0, 10, c.ch0);
        buffer.setSample(1, 20, c.ch1);
        // A new capture for each case, set up before the call, so a warning logged by an earlier
        // case cannot satisfy this one.
        taplo_test::LogCapture log;
        EXPECT_EQ(normalizeBuffer(buffer), c.result) << c.name;
        EXPECT_NEAR(buffer.getSample(0, 10), c.ch0 * c.gain, 1e-4f) << c.name;
        EXPECT_NEAR(buffer.getSample(1, 20), c.ch1 * c.gain, 1e-4f) << c.name;
        if (c.warning != nullptr)
            EXPECT_TRUE(log.contains(c.warning)) << c.name;
    }

    // A default-constructed buffer has no channels. That counts as success, with a warning,
    // whereas a buffer with a silent channel 0 returns false.
    juce::AudioBuffer<float> empty;
    taplo_test::LogCapture log;
    EXPECT_TRUE(normalizeBuffer(empty));
    EXPECT_TRUE(log.contains("WARNING, no channels"));
}

TEST(WavRegistration, RegistersOnlyWavAsDefault)
{
    juce::AudioFormatManager manager;
    registerFormatsForAudioFormatsManager(manager);
    ASSERT_EQ(manager.getNumKnownFormats(), 1);
    // The dynamic_cast gives null both for a missing default format and for one of another type,
    // so a single comparison covers both.
    EXPECT_NE(dynamic_cast<juce::WavAudioFormat*>(manager.getDefaultFormat()), nullptr);
}

// ---------------------------------------------------------------- filters

using BandPassFilter = DspAt44100;

TEST_F(BandPassFilter, SameOutputInOneBlockAsInSingleSamples)
{
    const auto input = noise(512, 0.8f);
    // The high-pass frequency comes first, then the low-pass frequency. The two pairs give a wide
    // band and a narrow one.
    for (auto [highHz, lowHz] : { std::pair { 100.0f, 4000.0f }, std::pair { 1000.0f, 1500.0f } })
    {
        auto block = input;
        auto single = input;
        auto a = ZeroDelayBandPassFilter::fromHz(highHz, lowHz);
        auto b = ZeroDelayBandPassFilter::fromHz(highHz, lowHz);
        // One call for 512 samples against 512 calls for one sample each. The results agree only
        // if the filter carries its whole state from one call to the next, as audio split into
        // blocks of varying size needs.
        a.bandPassBuffer(block.data(), 512);
        for (auto& x : single)
            b.bandPassBuffer(&x, 1);
        for (size_t i = 0; i < block.size(); ++i)
            ASSERT_EQ(block[i], single[i]) << "sample " << i;
    }
}

TEST_F(BandPassFilter, StagesOnAStepAndResetKeepsCoefficients)
{
    ZeroDelayBandPassFilter filter;
    // A default-constructed filter is usable at once, with both coefficients at 0.1; the step
    // bounds below depend on that value.
    EXPECT_EQ(filter.lowPassCoefficient, 0.1f);
    EXPECT_EQ(filter.highPassCoefficient, 0.1f);

    std::vector<float> high(2000, 1.0f), low(2000, 1.0f);
    // Both stages run on the same filter, high-pass first. After 2000 samples of 1 the high-pass
    // has settled, yet low[0] must be under 0.1, so the low-pass has to start from state of its
    // own.
    filter.highPassBuffer(high.data(), 2000);
    filter.lowPassBuffer(low.data(), 2000);
    EXPECT_GT(high[0], 0.9f);
    EXPECT_LT(high[1999], 1e-3f);
    EXPECT_LT(low[0], 0.1f);
    EXPECT_GT(low[1999], 0.999f);
    // The response to a step must fall without ever rising again, which rules out ringing.
    for (size_t i = 1; i < high.size(); ++i)
        ASSERT_LE(high[i], high[i - 1]);

    // Only the low-pass coefficient moves away from its default, so a reset that restored defaults
    // would show up. The high-pass coefficient has to stay at 0.1, because again[0] is compared
    // with the first output of the earlier run.
    filter.lowPassCoefficient = 0.3f;
    filter.reset();
    EXPECT_EQ(filter.lowPassCoefficient, 0.3f);
    std::vector<float> again(1, 1.0f);
    filter.highPassBuffer(again.data(), 1);
    EXPECT_EQ(again[0], high[0]); // the state was cleared

    const auto fromHz = ZeroDelayBandPassFilter::fromHz(200.0f, 3000.0f);
    EXPECT_EQ(fromHz.highPassCoefficient, lowpassIIRFactor(200.0f));
    EXPECT_EQ(fromHz.lowPassCoefficient, lowpassIIRFactor(3000.0f));
}

TEST(StateVariableFilter, BlockFormMatchesSampleFormAndRejectsDc)
{
    const double cutoff = 1.0;
    // The block form takes this ready-made factor, while the sample form takes the cutoff and
    // works the factor out itself. For cutoff 1 it is 2 * sin(0.392699) = 0.765367.
    const float f = static_cast<float>(2.0 * std::sin(1.570796 * (cutoff / 4.0)));
    EXPECT_NEAR(f, 0.765367f, 1e-5f);

    const auto input = noise(300, 0.5f, 7);
    // Two filters, since each keeps running state and must see the input exactly once. The
    // comparison has a tolerance because the block form gets its factor and damping as floats and
    // the sample form gets doubles.
    Filter a, b;
    auto block = input;
    b.highPassBlockSimpler(f, block.data(), 300, 0.75f);
    for (size_t i = 0; i < input.size(); ++i)
    {
        const double out = a.resonantHighpassFilter(static_cast<double>(input[i]), cutoff, 0.75);
        ASSERT_NEAR(out, block[i], 1e-5) << i;
    }
    // After a step the notch output is the sum of the high and low outputs, here checked after the
    // last sample.
    EXPECT_DOUBLE_EQ(a.notch, a.high + a.low);

    // A constant input is 0 Hz, so a high-pass must let it die away; 4000 samples leave time for
    // that even at the small factor 0.1.
    std::vector<float> dc(4000, 1.0f);
    Filter c;
    c.highPassBlockSimpler(0.1f, dc.data(), 4000, 0.3f);
    EXPECT_NEAR(dc.back(), 0.0f, 1e-4f);
}

TEST(FilterSteps, LaneFormsGiveTheScalarStepsValuesBitForBit)
{
    // The one-pole and the state-variable step on SIMD lanes, each lane with
    // its own coefficients, input and state, against the scalar step per lane.
    const std::vector<float> input[2] = { noise(500, 1.5f, 31), noise(500, 0.2f, 32) };
    // Two coefficients far apart, so that swapped lanes or one coefficient used for both would
    // give different values. The starting states are non-zero and differ per lane for the same
    // reason.
    const float c[2] = { 0.013f, 0.71f };
    const OnePoleTwoLanes onePoles(c[0], c[1]);
    const OnePoleStep<float> onePole[2] = { onePoleStep(c[0]), onePoleStep(c[1]) };
    __m128 s = _mm_setr_ps(0.1f, -0.3f, 0.0f, 0.0f);
    float scalarS[2] = { 0.1f, -0.3f };

    const double f[2] = { Filter::frequencyFactor(0.05), Filter::frequencyFactor(0.6) };
    // One lane takes its damping from the helper of the sample form and the other from that of the
    // block form, so both kinds of value go through the same step.
    const double q[2] = { Filter::damping(0.75), Filter::blockDamping(0.3f) };
    const __m128d fLanes = _mm_setr_pd(f[0], f[1]), qLanes = _mm_setr_pd(q[0], q[1]);
    __m128d low = _mm_setr_pd(0.2, -0.1), high = _mm_setzero_pd(), band = _mm_setr_pd(-0.05, 0.3);
    double scalarLow[2] = { 0.2, -0.1 }, scalarHigh[2] = { 0.0, 0.0 }, scalarBand[2] = { -0.05, 0.3 };

    for (size_t i = 0; i < input[0].size(); ++i)
    {
        // _mm_store_ps and _mm_store_pd need 16-byte aligned memory; without alignas these stores
        // could fault.
        alignas(16) float lp[4];
        _mm_store_ps(lp, onePoles.run(_mm_setr_ps(input[0][i], input[1][i], 0.0f, 0.0f), s));
        alignas(16) double hp[2];
        _mm_store_pd(hp, stateVariableHighPassStep(_mm_setr_pd(input[0][i], input[1][i]), fLanes, qLanes, low, high,
                                                   band));
        for (int lane = 0; lane < 2; ++lane)
        {
            ASSERT_EQ(lp[lane], onePole[lane].run(input[lane][i], scalarS[lane])) << "lane " << lane << " sample " << i;
            // The explicit double widens the float sample before the arithmetic, just as
            // _mm_setr_pd does for the lane. The state references go in again for every sample, so
            // a difference in state would also show in later outputs.
            ASSERT_EQ(hp[lane], stateVariableHighPassStep<double>(input[lane][i], f[lane], q[lane], scalarLow[lane],
                                                                  scalarHigh[lane], scalarBand[lane]))
                << "lane " << lane << " sample " << i;
        }
    }
}

TEST(StateVariableFilter, ResetLeavesTheRunningState)
{
    // Unlike the band-pass filter above, whose reset clears its state, this reset keeps low, high
    // and band. Callers cannot rely on it for a fresh start.
    Filter filter;
    const double one = 1.0;
    // Two steps move the state away from its starting values before it is recorded; otherwise a
    // reset that cleared it could go unnoticed.
    filter.resonantHighpassFilter(one, 1.0, 0.5);
    filter.resonantHighpassFilter(one, 1.0, 0.5);
    const double low = filter.low, high = filter.high, band = filter.band;
    filter.reset();
    EXPECT_EQ(filter.low, low);
    EXPECT_EQ(filter.high, high);
    EXPECT_EQ(filter.band, band);
}

// ---------------------------------------------------------------- saturator

using SaturatorKinds = DspAt44100;

TEST_F(SaturatorKinds, EachKindAtItsEdges)
{
    enum Kind { dist1, dist2, tube, crush };
    struct Case { Kind kind; float level; float in; float out; float tolerance; };
    // Worked rows: dist2 keeps values up to the knee and turns an excess d into d / (1 + d). Input
    // 2 exceeds 0.9 by 1.1, giving 0.9 + 1.1 / 2.1 = 1.42381, and the second pass gives 0.9 +
    // 0.52381 / 1.52381 = 1.24375. Crush rounds to steps of 1/1023 at level 0 and 1/3 at level 1:
    // 0.3 * 3 = 0.9 rounds to 1 and becomes 1/3, while 0.1 * 3 = 0.3 rounds to 0.
    const Case cases[] = {
        { dist1, 0.0f, 1.0f, 0.952381f, 1e-5f },        // x / (1 + 0.05 |x|)
        { dist1, 1.0f, 1e-4f, 2.4875e-4f, 1e-7f },      // small-signal gain about 2.49
        { dist1, 1.0f, 1e6f, 1.421429f, 1e-5f },        // approaches 1.4214
        { dist1, 1.0f, -1e6f, -1.421429f, 1e-5f },
        { dist2, 0.0f, 0.5f, 0.5f, 0.0f },              // below both knees
        { dist2, 0.0f, 2.0f, 1.243750f, 1e-5f },        // two knees at 0.9
        { dist2, 0.0f, -2.0f, -1.243750f, 1e-5f },
        { dist2, 1.0f, 0.5f, 0.685714f, 1e-5f },
        { dist2, 0.0f, 1e9f, 1.4f, 1e-5f },             // first knee saturates near 1.9, the second maps that to 1.4
        { tube, 0.0f, 0.5f, 0.5f, 0.0f },               // transparent at level 0 below the knee
        { crush, 0.0f, 0.3f, 307.0f / 1023.0f, 1e-7f },
        { crush, 1.0f, 0.3f, 1.0f / 3.0f, 1e-7f },
        { crush, 1.0f, 0.1f, 0.0f, 0.0f },
        { crush, 1.0f, -1.0f / 6.0f, -1.0f / 3.0f, 1e-7f }, // half rounds away from zero
    };
    for (const auto& c : cases)
    {
        Saturator saturator;
        // The level has to go in through reset, because setSaturationLevel alone leaves the dist1
        // gains as they were.
        saturator.reset(c.level);
        float x = c.in;
        switch (c.kind)
        {
            case dist1: saturator.basicSaturate(x); break;
            case dist2: saturator.dist2(x); break;
            case tube: saturator.dist3(x); break;
            case crush: saturator.dist4(x); break;
        }
        EXPECT_NEAR(x, c.out, c.tolerance) << "kind " << c.kind << " level " << c.level << " in " << c.in;
        // The knee sits at 0.9 - 0.2 * level, and the bent excess d / (1 + d) stays below 1, so
        // the output cannot reach knee + 1: 1.9 at level 0 and 1.7 at level 1.
        if (c.kind == dist2)
            EXPECT_LT(std::abs(x), 0.9f - 0.2f * c.level + 1.0f);
    }
}

TEST_F(SaturatorKinds, TubeEnvelopeFollowsTheLevel)
{
    Saturator saturator;
    saturator.reset(1.0f);
    EXPECT_FLOAT_EQ(saturator.tubeEnvelope, 0.4f);
    // The envelope moves at the one-pole factor for 200 Hz at the rate in force at reset, so its
    // timing in seconds does not depend on the sample rate.
    EXPECT_FLOAT_EQ(saturator.tubeEnvelopeSpeed, lowpassIIRFactor(200.0f));

    // Quiet signal: the envelope sinks towards -0.6 L, raising the gain.
    for (int i = 0; i < 44100; ++i)
    {
        float x = 0.01f;
        saturator.dist3(x);
    }
    EXPECT_LT(saturator.tubeEnvelope, -0.55f);
    float quiet = 0.01f;
    saturator.dist3(quiet);
    // The bound is 0.024, so the settled tube must amplify the quiet sample more than 2.4 times.
    EXPECT_GT(quiet, 0.01f * 1.6f * 1.5f);

    // Loud signal: the envelope climbs towards 1 and the output stays under the knee + 1.
    for (int i = 0; i < 44100; ++i)
    {
        float x = 2.0f;
        saturator.dist3(x);
        // At level 1 the knee is 0.7, which makes knee + 1 the 1.7 used here. It is checked on
        // every sample because the gain is still high from the quiet part when the loud signal
        // starts.
        ASSERT_LT(x, 1.7f);
    }
    EXPECT_GT(saturator.tubeEnvelope, 0.5f);
}

TEST_F(SaturatorKinds, BlockChoosesKindByValueAndSkipsTinyLevels)
{
    struct Case { double kindValue; int kind; };
    // The kind value counts in hundredths: 0.01 is kind 1 and 0.03 is kind 3. Larger values stay
    // at the last kind, as 0.07 shows.
    const Case cases[] = { { 0.004, 0 }, { 0.01, 1 }, { 0.02, 2 }, { 0.03, 3 }, { 0.07, 3 } };
    const auto input = noise(256, 1.5f, 3);
    for (const auto& c : cases)
    {
        // 0.005 lies under the level at which the block form starts to work and 0.01 lies above
        // it, so the switch is tested from both sides.
        for (float level : { 0.005f, 0.01f, 0.6f })
        {
            // New saturators for each level and kind, because the tube kind carries its envelope
            // from sample to sample.
            Saturator block, single;
            block.reset(level);
            single.reset(level);
            auto samples = input;
            block.blockBasedSaturate(samples.data(), 256, c.kindValue);
            for (size_t i = 0; i < input.size(); ++i)
            {
                float x = input[i];
                // Below the limit x stays equal to the input, so the final comparison demands that
                // the block is returned bit for bit unchanged.
                if (level > 0.0071f)
                {
                    if (c.kind == 0) single.basicSaturate(x);
                    else if (c.kind == 1) single.dist2(x);
                    else if (c.kind == 2) single.dist3(x);
                    else single.dist4(x);
                }
                ASSERT_EQ(samples[i], x) << "kind value " << c.kindValue << " level " << level << " sample " << i;
            }
        }
    }
}

TEST_F(SaturatorKinds, TubeQuadMatchesSingleStepsBitForBit)
{
    // Four tubes side by side (lanes) must give each tube's own dist3 values,
    // over whole 4-frame groups and a tail; the level-0 quiet lanes take the
    // pair path instead.
    struct Case { float levels[4]; float amplitude; int count; };
    // 256 and 64 frames are whole groups of four, while 7 is one group and a tail of three. In the
    // last row lanes 0 and 1 have level 0 and an amplitude of 0.5, which stays under the 0.9 knee.
    const Case cases[] = {
        { { 0.3f, 0.3f, 0.8f, 1.0f }, 1.5f, 256 },
        { { 0.05f, 0.6f, 0.2f, 0.9f }, 3.0f, 7 },
        { { 0.0f, 0.0f, 0.5f, 0.5f }, 0.5f, 64 },
    };
    for (const auto& c : cases)
    {
        Saturator quad[4], single[4];
        std::vector<float> blocks[4], expected[4];
        for (int lane = 0; lane < 4; ++lane)
        {
            quad[lane].reset(c.levels[lane]);
            single[lane].reset(c.levels[lane]);
            blocks[lane] = noise(c.count, c.amplitude, 11 + lane);
            expected[lane] = blocks[lane];
            for (float& x : expected[lane])
                single[lane].dist3(x);
        }
        // The two pointer arrays run in parallel: saturators[k] processes samples[k] in place. The
        // 4 in the call is the number of tubes and c.count the number of frames in each block.
        Saturator* const saturators[4] = { &quad[0], &quad[1], &quad[2], &quad[3] };
        float* const samples[4] = { blocks[0].data(), blocks[1].data(), blocks[2].data(), blocks[3].data() };
        Saturator::dist3Blocks(saturators, samples, 4, c.count);
        for (int lane = 0; lane < 4; ++lane)
        {
            // The envelope must match too, since the next block continues from it; equal samples
            // alone would not show an error that only appears later.
            EXPECT_EQ(quad[lane].tubeEnvelope, single[lane].tubeEnvelope) << "lane " << lane;
            for (int i = 0; i < c.count; ++i)
                ASSERT_EQ(blocks[lane][static_cast<size_t>(i)], expected[lane][static_cast<size_t>(i)])
                    << "lane " << lane << " sample " << i << " count " << c.count;
        }
    }
}

TEST_F(SaturatorKinds, TubeTinyEnvelopeProductFollowsTheSteps)
{
    // A tube pair where a tube at level 0 only carries a tiny envelope over a
    // quiet block: that envelope comes from a product instead of the steps
    // (same samples, the envelope equal but for rounding). Every other block
    // (a sample past the knee, a level, no envelope, a NaN) gets what
    // the steps give, bit for bit.
    struct Case { float level, envelope, amplitude; int count, nanAt; bool product; };
    // The product column says whether the shortcut applies. It does for envelopes of 2^-26 and
    // 2^-25 at level 0 when the samples stay under the 0.9 knee, which 0.89 just does. An envelope
    // of 2^-20 is already too large for it, and an amplitude of 1.5 passes the knee.
    const Case cases[] = {
        { 0.0f, 0x1p-26f, 0.5f, 256, -1, true },
        { 0.0f, 0x1p-25f, 0.89f, 13, -1, true },
        { 0.0f, 0x1p-26f, 1.5f, 256, -1, false },
        { 0.0f, 0x1p-20f, 0.5f, 64, -1, false },
        { 0.3f, 0x1p-26f, 0.5f, 64, -1, false },
        { 0.0f, 0.0f, 0.5f, 64, -1, false },
        { 0.0f, 0x1p-26f, 0.5f, 64, 17, false },
    };
    for (const auto& c : cases)
    {
        Saturator pair[2], single[2];
        std::vector<float> blocks[2], expected[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            pair[ch].reset(c.level);
            single[ch].reset(c.level);
            // Set after reset, because reset writes the envelope itself; in the other order the
            // tiny value would be lost.
            pair[ch].tubeEnvelope = single[ch].tubeEnvelope = c.envelope;
            blocks[ch] = noise(c.count, c.amplitude, 21 + ch);
            if (c.nanAt >= 0)
                blocks[ch][static_cast<size_t>(c.nanAt)] = std::numeric_limits<float>::quiet_NaN();
            expected[ch] = blocks[ch];
            // The reference runs each tube alone and without the TinyEnvelope argument, so it goes
            // through the ordinary steps.
            Saturator* const one[1] = { &single[ch] };
            float* const block[1] = { expected[ch].data() };
            Saturator::dist3Blocks(one, block, 1, c.count);
        }
        Saturator* const tubes[2] = { &pair[0], &pair[1] };
        float* const samples[2] = { blocks[0].data(), blocks[1].data() };
        Saturator::dist3Blocks(tubes, samples, 2, c.count, Saturator::TinyEnvelope::product);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < c.count; ++i)
            {
                const float got = blocks[ch][static_cast<size_t>(i)], want = expected[ch][static_cast<size_t>(i)];
                // NaN compares unequal to itself, so an expected NaN needs its own check; the
                // exact comparison would fail even for a correct result.
                if (std::isnan(want))
                    ASSERT_TRUE(std::isnan(got)) << "sample " << i;
                else
                    ASSERT_EQ(got, want) << "level " << c.level << " sample " << i << " count " << c.count;
            }
            const float envelope = pair[ch].tubeEnvelope, want = single[ch].tubeEnvelope;
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(envelope));
            else if (c.product)
            {
                // The reference envelope must really have decayed over the block. Otherwise a
                // shortcut that left the envelope alone could pass the check below, whose
                // tolerance is relative because the values are near 1e-8.
                EXPECT_LT(want, c.envelope);
                EXPECT_NEAR(envelope, want, 1e-5f * want) << "count " << c.count;
            }
            else
                EXPECT_EQ(envelope, want) << "level " << c.level << " amplitude " << c.amplitude;
        }
    }
}

TEST_F(SaturatorKinds, LevelWithoutResetKeepsTheDist1Gains)
{
    Saturator saturator;
    saturator.reset(0.2f);
    // reset computes these two gains from the level. setSaturationLevel changes the level but
    // leaves the gains, so dist1 keeps sounding as at 0.2 until the next reset.
    const float drive = saturator.driveGain, makeUp = saturator.makeUpGain;
    saturator.setSaturationLevel(1.0f);
    EXPECT_EQ(saturator.driveGain, drive);
    EXPECT_EQ(saturator.makeUpGain, makeUp);
    float x = 0.5f, expected = 0.5f;
    saturator.basicSaturate(x);
    // A second saturator that only ever saw level 0.2 shows that the unchanged gains also mean an
    // unchanged output.
    Saturator reference;
    reference.reset(0.2f);
    reference.basicSaturate(expected);
    EXPECT_EQ(x, expected);
    float crushed = 0.3f; // but "crush" uses the new level at once
    saturator.dist4(crushed);
    EXPECT_FLOAT_EQ(crushed, 1.0f / 3.0f);
}

TEST(SaturatorTexts, FourNames)
{
    const auto& texts = Saturator::getDistTexts();
    // A fatal check, since the indexing below relies on four entries. Their order matches the kind
    // numbers that blockBasedSaturate uses.
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(texts[0], "dist 1");
    EXPECT_EQ(texts[1], "dist 2");
    EXPECT_EQ(texts[2], "tube");
    EXPECT_EQ(texts[3], "crush");
    // The addresses are compared, not the contents: both calls must return the same object, so the
    // list is not built anew for each call.
    EXPECT_EQ(&texts, &Saturator::getDistTexts());
}

// ---------------------------------------------------------------- warm EQ

using WarmEqualiser = DspAt44100;

TEST(WarmEqCurve, ReshapesTheUpperHalf)
{
    struct Case { double in; bool gentle; double out; };
    // Up to 0.5 the value passes unchanged. Above that the gentle curve adds 0.7 times the squared
    // excess: 0.75 gives 0.5 + 0.7 * 0.0625 = 0.54375 and 1.0 gives 0.675. The other curve rises
    // less, to 0.60125 at 1.0.
    const Case cases[] = { { 0.2, true, 0.2 },     { 0.5, true, 0.5 },    { 0.75, true, 0.54375 },
                           { 1.0, true, 0.675 },   { 1.0, false, 0.60125 }, { 0.3, false, 0.3 } };
    for (const auto& c : cases)
    {
        double v = c.in;
        curveParam(v, c.gentle);
        EXPECT_NEAR(v, c.out, 1e-12) << c.in << " gentle " << c.gentle;
    }
}

TEST_F(WarmEqualiser, MiddleIsIdentityAndZeroIsSilence)
{
    // The fixture sets 44100 Hz before this constructor runs, and the expected split factors for
    // 300 and 800 Hz are taken at that same rate.
    WarmEq eq;
    EXPECT_NEAR(eq.lowSplitCoefficient, lowpassIIRFactor(300.0f), 1e-7);
    EXPECT_NEAR(eq.highSplitCoefficient, lowpassIIRFactor(800.0f), 1e-7);

    const auto input = noise(1024, 0.9f, 5);
    auto samples = input;
    // With the three knobs at 0.5 the samples must come back bit for bit, which splitting into
    // bands and adding them up again would not guarantee. This has to be the first call on a new
    // WarmEq, because the zero stage outputs below prove that no filtering took place.
    eq.blockBasedWarmEq(samples.data(), 1024, 0.5f, 0.5f, 0.5f);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(samples[i], input[i]);
    for (double s : eq.stageOut)
        EXPECT_EQ(s, 0.0); // the state did not advance

    // The samples still hold the noise, so exact zeros here come from the gains and not from a
    // silent input.
    eq.blockBasedWarmEq(samples.data(), 1024, 0.0f, 0.0f, 0.0f);
    for (float s : samples)
        ASSERT_EQ(s, 0.0f);
}

TEST_F(WarmEqualiser, BandsCutBelowAndBoostAboveTheMiddle)
{
    struct Case { double hz; float low, mid, high; double minRatio, maxRatio; };
    const Case cases[] = {
        { 50.0, 0.0f, 0.5f, 0.5f, 0.0, 0.4 },   // low band removed
        { 5000.0, 0.0f, 0.5f, 0.5f, 0.95, 1.05 }, // high tone untouched by the low knob
        { 5000.0, 0.5f, 0.5f, 0.0f, 0.0, 0.2 }, // high band removed
        { 5000.0, 0.5f, 0.5f, 1.0f, 1.5, 3.0 }, // boosted with a saturated copy
        { 50.0, 0.25f, 0.5f, 0.5f, 0.5, 0.95 }, // half cut
    };
    for (const auto& c : cases)
    {
        WarmEq eq;
        // 8820 samples are 0.2 seconds. The ratio uses only the second half, to leave out the
        // filters' start, and those 4410 samples hold whole periods of both tones: 5 at 50 Hz and
        // 500 at 5000 Hz.
        auto samples = sine(8820, c.hz);
        const auto input = samples;
        eq.blockBasedWarmEq(samples.data(), 8820, c.low, c.mid, c.high);
        const double ratio = rms(samples, 4410) / rms(input, 4410);
        EXPECT_GE(ratio, c.minRatio) << c.hz << " Hz " << c.low << "/" << c.mid << "/" << c.high;
        EXPECT_LE(ratio, c.maxRatio) << c.hz << " Hz " << c.low << "/" << c.mid << "/" << c.high;
    }
}

// ---------------------------------------------------------------- limiter

TEST(PeakLimiter, HoldThenSlowThenFastRelease)
{
    // A hold of 100 samples and a release speed of 0.1. The peak of 2 needs a gain of 0.5 to reach
    // the default threshold of 1 and loads the hold counter with 100.
    Limiter limiter(100, 0.1f);
    float peak = 2.0f;
    limiter.runLimiter(peak);
    EXPECT_EQ(peak, 1.0f);
    EXPECT_EQ(limiter.limiterHold, 100.0f);

    std::vector<float> gains;
    for (int k = 1; k <= 160; ++k)
    {
        // A quiet probe that cannot trigger the limiter again. Dividing by 0.25, a power of two,
        // gives back the gain without rounding; gains[k - 1] belongs to sample k after the peak.
        float x = 0.25f;
        limiter.runLimiter(x);
        gains.push_back(x / 0.25f);
    }
    // Samples 1 to 50 after the peak: held at 0.5.
    for (int k = 1; k <= 50; ++k)
        ASSERT_EQ(gains[static_cast<size_t>(k - 1)], 0.5f) << k;
    // Second half of the hold: a sixteenth of the release speed.
    EXPECT_NEAR(gains[50], 0.5f + 0.5f * 0.1f / 16.0f, 1e-6f);
    // After 49 slow steps the distance to 1 is 0.5 * (1 - 0.1 / 16)^49, about 0.368, so the gain
    // is near 0.632.
    EXPECT_GT(gains[98], 0.6f);
    EXPECT_LT(gains[98], 0.7f);
    // Hold over: full speed towards 1.
    EXPECT_NEAR(1.0f - gains[99], (1.0f - gains[98]) * 0.9f, 1e-6f);
    EXPECT_GT(gains[159], 0.999f);
    for (size_t i = 1; i < gains.size(); ++i)
        ASSERT_GE(gains[i], gains[i - 1]);
}

TEST(PeakLimiter, NoSampleAboveTheThreshold)
{
    for (float threshold : { 1.0f, 0.6f })
    {
        Limiter limiter(441, 0.01f);
        auto samples = noise(20000, 8.0f, 11);
        for (auto& x : samples)
        {
            limiter.runLimiter(x, threshold);
            // The margin of 2e-7 allows for float rounding when the sample is multiplied by the
            // gain, which can land just above the threshold.
            ASSERT_LE(std::abs(x), threshold * (1.0f + 2e-7f));
        }
    }
}

TEST(PeakLimiter, BlockThresholdGlides)
{
    struct Case { float start, end; float firstMax, lastMax; };
    // The threshold moves in equal steps from start towards end. From 0.9 to 0.5 over 100 samples
    // a step is 0.004, so the last sample gets 0.9 - 99 * 0.004 = 0.504; the end value itself is
    // not reached inside the block.
    const Case cases[] = {
        { 1.0f, 0.5f, 1.0f, 1.0f },   // a start of exactly 1 limits the whole block at 1
        { 0.9f, 0.5f, 0.9f, 0.504f }, // falls across the block
        { 0.7f, 0.7f, 0.7f, 0.7f },
    };
    for (const auto& c : cases)
    {
        Limiter limiter(1000, 0.001f);
        // A constant input above each threshold makes the output equal to the threshold of that
        // sample, so the glide can be read directly from the block.
        std::vector<float> samples(100, 1.2f);
        limiter.runLimiterBlock(samples.data(), 100, c.start, c.end);
        EXPECT_NEAR(samples[0], c.firstMax, 1e-6f) << c.start << " to " << c.end;
        EXPECT_NEAR(samples[99], c.lastMax, 1e-5f) << c.start << " to " << c.end;
        for (size_t i = 1; i < samples.size(); ++i)
            ASSERT_LE(samples[i], samples[i - 1]);
    }

    // A block of length 0 must touch neither the sample nor the limiter's state, although 5.0 is
    // far above both thresholds.
    Limiter limiter(1000, 0.001f);
    float untouched = 5.0f;
    limiter.runLimiterBlock(&untouched, 0, 0.5f, 0.2f);
    EXPECT_EQ(untouched, 5.0f);
    EXPECT_EQ(limiter.limiterGain, 1.0f);
    EXPECT_EQ(limiter.limiterHold, 0.0f);
}

// The kernels' lane operations keep their x86 meaning where they are built
// from portable vector code (arm64): the expected values are the x86 ones.
namespace
{
// Returns the lanes with the lowest first, the order in which _mm_setr_ps takes them, so that they
// compare and print as plain lists.
std::vector<float> lanes(__m128 v)
{
    alignas(16) float out[4];
    _mm_store_ps(out, v);
    return { out[0], out[1], out[2], out[3] };
}
} // namespace

TEST(SseLanes, LaneMovesAndConversions)
{
    const __m128 a = _mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f), b = _mm_setr_ps(5.0f, 6.0f, 7.0f, 8.0f);
    using V = std::vector<float>;
    // The outer parentheses around the expected list are needed: the preprocessor would otherwise
    // split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(lanes(_mm_movelh_ps(a, b)), (V { 1, 2, 5, 6 }));
    // The upper half of the second operand comes first here, the reverse of the order in movelh
    // above.
    EXPECT_EQ(lanes(_mm_movehl_ps(a, b)), (V { 7, 8, 3, 4 }));
    EXPECT_EQ(lanes(_mm_unpacklo_ps(a, b)), (V { 1, 5, 2, 6 }));
    EXPECT_EQ(lanes(_mm_unpackhi_ps(a, b)), (V { 3, 7, 4, 8 }));
    // _MM_SHUFFLE names the highest result lane first, and the two low lanes come from a, the two
    // high ones from b. So (3, 1, 2, 0) reads as a[0], a[2], b[1], b[3], which is 1, 3, 6, 8.
    EXPECT_EQ(lanes(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 2, 0))), (V { 1, 3, 6, 8 }));
    EXPECT_EQ(lanes(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3))), (V { 4, 4, 5, 5 }));

    __m128 r0 = a, r1 = b, r2 = _mm_setr_ps(9, 10, 11, 12), r3 = _mm_setr_ps(13, 14, 15, 16);
    // The macro transposes in place, so r0 to r3 are columns afterwards. The first and last are
    // checked.
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    EXPECT_EQ(lanes(r0), (V { 1, 5, 9, 13 }));
    EXPECT_EQ(lanes(r3), (V { 4, 8, 12, 16 }));

    alignas(16) float pairs[4] = { 20.0f, 21.0f, 22.0f, 23.0f };
    // Only the two low lanes are loaded from memory; the upper two, 7 and 8, come from b.
    EXPECT_EQ(lanes(_mm_loadl_pi(b, reinterpret_cast<const __m64*>(pairs + 2))), (V { 22, 23, 7, 8 }));
    _mm_storeh_pi(reinterpret_cast<__m64*>(pairs), a);
    _mm_storel_pi(reinterpret_cast<__m64*>(pairs + 2), b);
    // This must follow the storeh above: it overwrites the 4 written to pairs[1] with -1 and has
    // to leave the neighbouring values alone.
    _mm_store_ss(pairs + 1, _mm_set1_ps(-1.0f));
    EXPECT_EQ((V(pairs, pairs + 4)), (V { 3, -1, 5, 6 }));

    // float to double and back rounds to nearest; the upper float lanes are zero.
    const __m128d d = _mm_cvtps_pd(_mm_setr_ps(0.1f, -2.5f, 9.0f, 9.0f));
    alignas(16) double wide[2];
    _mm_store_pd(wide, d);
    // Widening is exact, so the result equals 0.1f as a double and not the double 0.1, which
    // differs from it.
    EXPECT_EQ(wide[0], static_cast<double>(0.1f));
    EXPECT_EQ(wide[1], -2.5);
    EXPECT_EQ(lanes(_mm_cvtpd_ps(_mm_setr_pd(0.1, 1.0 + 1e-12))), (V { 0.1f, 1.0f, 0, 0 }));
    // The upper halves are paired, a's first, giving 2 and 4; cvtsd then reads the lower one.
    EXPECT_EQ(_mm_cvtsd_f64(_mm_unpackhi_pd(_mm_setr_pd(1.0, 2.0), _mm_setr_pd(3.0, 4.0))), 2.0);
}

TEST(SseLanes, ComparisonsSignMasksAndMinimumWithNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Lanes: less, equal, greater, NaN.
    const __m128 le = _mm_cmple_ps(_mm_setr_ps(1.0f, 2.0f, 3.0f, nan), _mm_setr_ps(2.0f, 2.0f, 1.0f, 1.0f));
    // Bit 0 of the mask is lane 0. The comparison holds for less and for equal, and is false for
    // NaN.
    EXPECT_EQ(_mm_movemask_ps(le), 0b0011);
    // movemask takes the bare sign bit, so -0.0 counts as negative although it compares equal to
    // zero.
    EXPECT_EQ(_mm_movemask_ps(_mm_setr_ps(-0.0f, 1.0f, -3.0f, 0.0f)), 0b0101);
    // OR with -1.0 sets the sign bit of lane 3, adding bit 3 to the 0b0011 from the comparison.
    EXPECT_EQ(_mm_movemask_ps(_mm_or_ps(le, _mm_setr_ps(0.0f, 0.0f, 0.0f, -1.0f))), 0b1011);

    // minpd gives its second operand unless the first is less: NaN in either
    // place and equal zeros of either sign come from the second.
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    alignas(16) double out[2];
    _mm_store_pd(out, _mm_min_pd(_mm_setr_pd(dnan, 1.0), _mm_setr_pd(1.0, dnan)));
    EXPECT_EQ(out[0], 1.0);
    EXPECT_TRUE(std::isnan(out[1]));
    _mm_store_pd(out, _mm_min_pd(_mm_setr_pd(-0.0, 0.0), _mm_setr_pd(0.0, -0.0)));
    // The two zeros compare equal, so only signbit can tell which operand was returned.
    EXPECT_FALSE(std::signbit(out[0]));
    EXPECT_TRUE(std::signbit(out[1]));
    _mm_store_pd(out, _mm_min_pd(_mm_setr_pd(-1.0, 5.0), _mm_setr_pd(0.0, 4.0)));
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(out[1], 4.0);
}
