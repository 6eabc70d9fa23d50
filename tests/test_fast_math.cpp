// The inline sine, tanh and noise source that the voices use on every sample
// in place of the library calls: they must stay as accurate (or, for the
// noise, as uniform and white) as what they replace.

#include "dsp/FastMath.h"
#include "dsp/FastMathLanes.h"
#include "dsp/NoisePair.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

TEST(FastMath, SineOfTurnsMatchesTheLibraryAcrossPhases)
{
    double worst = 0.0;
    // Whole turns, both signs, and the wrapped 0..1 range the voices use.
    for (int i = -300000; i <= 300000; ++i)
    {
        const float phase = static_cast<float>(i) * 1.0e-5f;
        const double exact = std::sin(6.283185307179586 * static_cast<double>(phase));
        worst = std::max(worst, std::abs(static_cast<double>(fastmath::sin2pi(phase)) - exact));
    }
    EXPECT_LT(worst, 2.5e-7);
    EXPECT_EQ(fastmath::sin2pi(0.0f), 0.0f);
    EXPECT_NEAR(fastmath::sin2pi(0.25f), 1.0f, 2e-7f);
    EXPECT_NEAR(fastmath::sin2pi(-0.25f), -1.0f, 2e-7f);
}

// Up to 2^30 turns whole turns still give 0. Beyond (and for infinities and
// NaN, which a voice fed absurd values reaches) there is no sine to give, but
// the turn count still converts to an int without undefined behaviour, which
// the sanitizer build checks.
TEST(FastMath, SineOfTurnsAtAndBeyondTheEdgeOfItsRange)
{
    for (float phase : { 1073741760.0f, 1073741824.0f, -1073741824.0f })
        EXPECT_EQ(fastmath::sin2pi(phase), 0.0f) << phase;
    const float inf = std::numeric_limits<float>::infinity();
    for (float phase : { 3.0e9f, -3.0e9f, 1e30f, -1e30f, inf, -inf })
    {
        volatile float result = fastmath::sin2pi(phase); // kept, so the conversion runs
        (void) result;
    }
    EXPECT_TRUE(std::isnan(fastmath::sin2pi(std::nanf(""))));
}

TEST(FastMath, TanhMatchesTheLibraryAndSaturates)
{
    double worst = 0.0;
    for (int i = -200000; i <= 200000; ++i)
    {
        const float x = static_cast<float>(i) * 1.0e-4f; // -20 .. 20
        worst = std::max(worst, std::abs(static_cast<double>(fastmath::tanh(x)) - std::tanh(static_cast<double>(x))));
    }
    EXPECT_LT(worst, 5e-7);
    EXPECT_EQ(fastmath::tanh(0.0f), 0.0f);
    EXPECT_LT(fastmath::tanh(-1e-6f), 0.0f);
    // Far outside the fitted range the result stays at the rails, never beyond.
    for (float x : { 50.0f, 1e30f, std::numeric_limits<float>::infinity() })
    {
        EXPECT_NEAR(fastmath::tanh(x), 1.0f, 1e-6f) << x;
        EXPECT_NEAR(fastmath::tanh(-x), -1.0f, 1e-6f) << x;
    }
}

// The eight-lane forms the voices' loops run give the scalar values bit for
// bit, at the edges of the range and beyond it too; the tom's short tanh stays
// within two float steps of the scalar tanh where it is used.
TEST(FastMath, LaneFormsGiveTheScalarValuesBitForBit)
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> inputs;
    for (int i = -300000; i <= 300000; i += 7)
        inputs.push_back(static_cast<float>(i) * 1.0e-5f);
    for (int i = -2000; i <= 2000; ++i)
        inputs.push_back(static_cast<float>(i) * 1.0e-2f);
    for (float x : { 0.0f, -0.0f, 0.25f, 0.49999997f, 0.5f, -0.5f, 1.0f, 0.99999994f, 7.99881172f, -8.0f, 50.0f,
                     1073741760.0f, 1073741824.0f, -1073741824.0f, 3.0e9f, -3.0e9f, 1e30f, -1e30f, inf, -inf,
                     std::nanf("") })
        inputs.push_back(x);
    inputs.resize((inputs.size() + 7) / 8 * 8, 0.0f);

    auto same = [](float a, float b) {
        std::uint32_t x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x == y || (std::isnan(a) && std::isnan(b));
    };
    int sineMismatches = 0, tanhMismatches = 0;
    float lanes[8];
    for (size_t i = 0; i < inputs.size(); i += 8)
    {
        fastmath::store8(lanes, fastmath::sin2pi8(fastmath::load8(&inputs[i])));
        for (int j = 0; j < 8; ++j)
            sineMismatches += same(lanes[j], fastmath::sin2pi(inputs[i + j])) ? 0 : 1;
        fastmath::store8(lanes, fastmath::tanh8(fastmath::load8(&inputs[i])));
        for (int j = 0; j < 8; ++j)
            tanhMismatches += same(lanes[j], fastmath::tanh(inputs[i + j])) ? 0 : 1;
    }
    EXPECT_EQ(sineMismatches, 0);
    EXPECT_EQ(tanhMismatches, 0);

    // The short sine over its whole range [-0.25, 2^29]: every 251st float
    // (both signs), the table above where it falls in range, and the ends.
    std::vector<float> within;
    for (float x : inputs)
        if (x >= -0.25f && x <= 0x1p29f)
            within.push_back(x);
    for (float x : { -0.25f, -0.24999999f, 0x1p29f, 536870848.0f, 0.49999997f, 1.4999999f, 1.5f, 2.4999998f })
        within.push_back(x);
    for (std::uint32_t bits = 0; bits <= 0x4e000000u; bits += 251)
    {
        float x;
        std::memcpy(&x, &bits, sizeof x);
        within.push_back(x);
        if (bits <= 0x3e800000u) // down to -0.25
            within.push_back(-x);
    }
    within.resize((within.size() + 7) / 8 * 8, 0.0f);
    int shortSineMismatches = 0;
    for (size_t i = 0; i < within.size(); i += 8)
    {
        fastmath::store8(lanes, fastmath::sin2pi8WithinRange(fastmath::load8(&within[i])));
        for (int j = 0; j < 8; ++j)
            shortSineMismatches += same(lanes[j], fastmath::sin2pi(within[i + j])) ? 0 : 1;
    }
    EXPECT_EQ(shortSineMismatches, 0);

    double worst = 0.0;
    for (int i = -7100; i < 7100; i += 8)
    {
        float x[8];
        for (int j = 0; j < 8; ++j)
            x[j] = static_cast<float>(i + j) * 1.0e-4f;
        fastmath::store8(lanes, fastmath::tanhWithinSevenTenths8(fastmath::load8(x)));
        for (int j = 0; j < 8; ++j)
            worst = std::max(worst, std::abs(static_cast<double>(lanes[j]) - static_cast<double>(fastmath::tanh(x[j]))));
    }
    EXPECT_LT(worst, 1.25e-7);
}

TEST(FastMath, ClampMagnitudeKeepsTheSign)
{
    struct Row
    {
        float x, limit, expected;
    };
    for (const Row& r : { Row { 0.5f, 1.0f, 0.5f }, Row { -0.5f, 1.0f, -0.5f }, Row { 3.0f, 2.0f, 2.0f },
                          Row { -3.0f, 2.0f, -2.0f }, Row { 0.0f, 2.0f, 0.0f } })
        EXPECT_EQ(fastmath::clampMagnitude(r.x, r.limit), r.expected) << r.x;
}

TEST(FastMath, NoiseIsUniformWhiteAndDiffersBetweenGenerators)
{
    fastmath::NoiseGenerator a, b;
    constexpr int n = 400000;
    std::vector<float> x(n);
    a.fillBipolar(x.data(), n, 0.5f);
    double sum = 0.0, sumSquares = 0.0, lag1 = 0.0;
    int same = 0;
    int histogram[10] = {};
    for (int i = 0; i < n; ++i)
    {
        ASSERT_GE(x[i], -0.5f);
        ASSERT_LT(x[i], 0.5f);
        sum += x[i];
        sumSquares += static_cast<double>(x[i]) * x[i];
        if (i > 0)
            lag1 += static_cast<double>(x[i]) * x[i - 1];
        histogram[std::min(9, static_cast<int>((x[i] + 0.5f) * 10.0f))]++;
        if (b.nextBetween(-0.5f, 0.5f) == x[i])
            ++same;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.003);
    EXPECT_NEAR(sumSquares / n, 1.0 / 12.0, 0.001); // variance of a uniform 1 wide
    EXPECT_NEAR(lag1 / n, 0.0, 0.001);              // no correlation between neighbours
    for (int count : histogram)
        EXPECT_NEAR(count, n / 10, n / 100);
    EXPECT_LT(same, 10);

    // A given seed repeats its sequence.
    fastmath::NoiseGenerator c(1234), d(1234);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(c.nextUint(), d.nextUint());
}

// Two blocks drawn side by side must be the generator's own sequence: the
// same values and the same state after, for short blocks (plain and two-chain
// paths), the chains' path (sixteen chains on AVX-512 processors, eight
// elsewhere and in the builds without clones) with every remainder after the
// parts (0 to 31 scalar draws after the quarters, and before them up to 56
// draws of the last of sixteen chains), block sizes with many set bits
// (several jumps) and the longest blocks.
TEST(FastMath, NoisePairDrawsTheSameSequenceAsTwoFills)
{
    for (int count : { 1, 7, 8, 31, 32, 33, 63, 64, 65, 71, 72, 95, 96, 127, 255, 256, 511, 4097, 8095, 8096,
                       16384, 20000 })
    {
        fastmath::NoiseGenerator plain(987654321u + static_cast<unsigned>(count)), paired = plain;
        std::vector<float> a(static_cast<size_t>(count)), b(a.size()), c(a.size()), d(a.size());
        plain.fillBipolar(a.data(), count, 0.7f);
        plain.fillBipolar(b.data(), count, 0.7f);
        noisepair::fillBipolarPair(paired, c.data(), d.data(), count, 0.7f);
        ASSERT_LE(taplo_test::relativeDifference(a.data(), c.data(), count), taplo_test::roundingLevel) << count;
        ASSERT_LE(taplo_test::relativeDifference(b.data(), d.data(), count), taplo_test::roundingLevel) << count;
        ASSERT_EQ(plain.nextUint(), paired.nextUint()) << count;
    }
}

TEST(FastMath, NoiseDiscardLandsWhereTheDrawsWould)
{
    // Counts below, at and across the 32 where the jump matrices take over,
    // with many set bits, and beyond one block.
    for (const std::uint32_t count : { 0u, 1u, 5u, 31u, 32u, 33u, 255u, 256u, 257u, 1000u, 8095u, 70001u })
    {
        fastmath::NoiseGenerator drawn(0x1234567890abcdefull), jumped(0x1234567890abcdefull);
        for (std::uint32_t i = 0; i < count; ++i)
            drawn.nextUint();
        jumped.discard(count);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(jumped.nextUint(), drawn.nextUint()) << count;
    }
}
