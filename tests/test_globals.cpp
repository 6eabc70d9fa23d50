/*
 * Checks the global sample rate and tempo, the note and wave tables, and the small helpers for
 * note names, velocity, pointers, random numbers and clamping. The rate and the tables are
 * process-wide state that the tests share, so a test that changes the rate has to put 44100 back
 * before it ends. The table tests go through a fixture that fills the frequency table and then the
 * wave tables, once for the whole suite.
 */
#include "core/debug.h"
#include "core/globalStuff.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct WaveTables : ::testing::Test
{
    static void SetUpTestSuite()
    {
        setupFreqTab();
        createWaveTables();
    }
};
} // namespace

// Reads the globals as they stand at start, so it holds while the rate is untouched or has been
// set back to 44100.
TEST(Globals, StartValuesBeforeAnyHostRate)
{
    EXPECT_FLOAT_EQ(g_samplerate, 44100.0f);
    EXPECT_FLOAT_EQ(g_samplerateFactor, 1.0f);
    EXPECT_DOUBLE_EQ(g_bpm, 120.0);
    EXPECT_EQ(MAX_HANDLED_SIZE_FROM_HOST, 8096);
    EXPECT_EQ(MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES, 882000);
}

TEST(Globals, SampleRateFactorIsSinglePrecision)
{
    setGlobalSampleRate(48000.0);
    // Exact equality pins a division done in floats; a quotient kept in double would not equal the
    // rounded float.
    EXPECT_EQ(g_samplerateFactor.load(), 48000.0f / 44100.0f);
    EXPECT_NEAR(g_samplerateFactor, 1.0884354, 1e-6);
    EXPECT_DOUBLE_EQ(g_samplerate_double, 48000.0);
    setGlobalSampleRate(44100.0);
}

TEST_F(WaveTables, FreqTabHasTheExactExtendedPrecisionValues)
{
    EXPECT_EQ(freqtab[0], 8.175798915643709);
    // The value sits just above 440, and this tiny excess decides which note the search below
    // gives for 440 Hz.
    EXPECT_EQ(freqtab[69], 440.00000000000136);
    EXPECT_GT(freqtab[69], 440.0);
}

TEST_F(WaveTables, ClosestNoteSearch)
{
    struct Case { float hz; int note; double expected; };
    // The expected note is the first one not below the frequency, not the nearest: 440 stays under
    // freqtab[69] and gives 69, while 441 has passed it and gives 70. Above the top note the
    // result falls back to note 0.
    const Case cases[] = {
        { 441.0f, 70, 466.16376 },
        { 440.0f, 69, 440.0 },
        { 20000.0f, 0, 8.1758 },
    };
    for (const auto& c : cases)
    {
        int note = -1;
        const float f = getClosestNoteAsHz(note, c.hz);
        EXPECT_EQ(note, c.note) << c.hz;
        EXPECT_NEAR(f, c.expected, 1e-3) << c.hz;
    }
    int note = -1;
    // This form takes and returns the frequency as a fraction of the sample rate, here 0.01, hence
    // the factor 44100 below.
    const float x = getClosestNote(note, 441.0f / 44100.0f);
    EXPECT_EQ(note, 70);
    EXPECT_NEAR(x * 44100.0f, 466.16376, 1e-2);
}

TEST_F(WaveTables, TablesHaveTheirShapes)
{
    // Table 11 is one sine at weight 0.2, so its peak is 0.2 * 2 / pi.
    EXPECT_NEAR(bandLimitedSawtooth[11][256], -0.127, 1e-3);
    // Twice the saw's value: 0.2 * 4 / pi is about 0.255.
    EXPECT_NEAR(bandLimitedSquare[11][256], -0.255, 1e-3);
    // Rich tables form a rising saw through 0 at the middle.
    EXPECT_EQ(bandLimitedSawtooth[0][0], 0.0f);
    EXPECT_NEAR(bandLimitedSawtooth[0][512], 0.0f, 1e-4);
    EXPECT_NEAR(bandLimitedSawtooth[0][8], -1.0f, 0.1f);
    EXPECT_NEAR(bandLimitedSawtooth[0][1016], 1.0f, 0.1f);
    EXPECT_NEAR(bandLimitedSquare[3][256], -1.0f, 0.1f);
    EXPECT_NEAR(bandLimitedSquare[3][768], 1.0f, 0.1f);
    EXPECT_FLOAT_EQ(triangleWave[256], 1.0f);
    EXPECT_FLOAT_EQ(triangleWave[768], -1.0f);
    EXPECT_FLOAT_EQ(triangleWave[0], 0.0f);
}

// Relies on the fixture having built the tables already, so this call is the second one.
TEST_F(WaveTables, SecondBuildOnlyLogs)
{
    taplo_test::LogCapture log;
    createWaveTables();
    EXPECT_TRUE(log.contains("already created wavetables before, skipping"));
}

TEST(Globals, NoteNames)
{
    EXPECT_EQ(noteToString(60), "C4");
    EXPECT_EQ(noteToString(0), "C-1");
    EXPECT_EQ(noteToString(61), "C#4");
    EXPECT_EQ(noteToString(127), "G9");
    // The octave is the truncated note / 12, less 1: -13 gives -1 - 1 = -2. A negative remainder
    // has no note name and shows as *.
    EXPECT_EQ(noteToString(-13), "*-2");
}

TEST(Globals, VelocityDepth)
{
    // Entry 1110 sets how far velocity counts, as 1 - depth * (1 - velocity): depth 0.5 at
    // velocity 0.5 gives 0.75, and depth 0 gives full level.
    ParamValue params[2048] = {};
    params[1110] = 0.5;
    EXPECT_FLOAT_EQ(getVelocity(0.5f, params), 0.75f);
    params[1110] = 0.0;
    EXPECT_FLOAT_EQ(getVelocity(0.5f, params), 1.0f);
    params[1110] = 1.0;
    EXPECT_FLOAT_EQ(getVelocity(0.3f, params), 0.3f);
}

TEST(Globals, PointerPlausibility)
{
    const auto p = [](std::uintptr_t v) { return reinterpret_cast<const void*>(v); };
    {
        taplo_test::LogCapture log;
        EXPECT_FALSE(okPointer(nullptr));
        EXPECT_TRUE(log.lines().empty());
    }
    taplo_test::LogCapture log;
    EXPECT_TRUE(okPointer(p(4096)));
    // Both limits, 4096 and 2^48, are themselves accepted; one step outside is refused with a
    // warning, whereas null is refused silently.
    EXPECT_FALSE(okPointer(p(4095)));
    EXPECT_TRUE(okPointer(p(std::uintptr_t(1) << 48)));
    EXPECT_FALSE(okPointer(p((std::uintptr_t(1) << 48) + 1)));
    EXPECT_TRUE(log.contains("WARNING, strangely small pointer value"));
    EXPECT_TRUE(log.contains("WARNING, strangely large pointer value"));
}

TEST(Globals, RandomBetweenStaysInRangeAndHandlesEmptyRange)
{
    EXPECT_EQ(randomBetween(5, 5), 5);
    EXPECT_EQ(randomBetween(-3, -3), -3);
    for (int i = 0; i < 2000; ++i)
    {
        const int r = randomBetween(0, 10000);
        EXPECT_GE(r, 0);
        EXPECT_LE(r, 10000);
        const double d = randomBetween(-1.0, 1.0);
        EXPECT_GE(d, -1.0);
        EXPECT_LE(d, 1.0);
        const float f = randomBetween(0.2f, 0.4f);
        EXPECT_GE(f, 0.2f);
        EXPECT_LE(f, 0.4f);
    }
}

TEST(Globals, Clamps)
{
    struct Case { double in, out; };
    for (const Case c : { Case { 0.3, 0.3 }, Case { -0.1, 0.0 }, Case { 1.7, 1.0 } })
    {
        double d = c.in;
        setBetween0and1(d);
        EXPECT_EQ(d, c.out);
        float f = static_cast<float>(c.in);
        setBetween0and1(f);
        EXPECT_FLOAT_EQ(f, static_cast<float>(c.out));
    }
    float nan = std::numeric_limits<float>::quiet_NaN();
    setBetween(nan, 0.0f, 1.0f);
    // NaN passes through unclamped, so callers cannot count on a number in range afterwards.
    EXPECT_TRUE(std::isnan(nan));
    float v = -3.0f;
    setBetweenMinus1and1(v);
    EXPECT_EQ(v, -1.0f);
    double w = 12.0;
    setBetween(w, 2.0, 10.0);
    EXPECT_EQ(w, 10.0);
}
