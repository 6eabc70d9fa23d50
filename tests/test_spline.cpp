// Spline envelopes: reading the parameter block, rendering curves into exactly
// N samples, the rebuild cache, and curves that a restored state can hold.

#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/globalStuff.h"
#include "voices/SplineEnvelope.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// A spline parameter block as the curve editor writes it: 16 points of 30
// doubles, point type / 100 at index 7, 0.1 (off) after the last point.
class SplineBlock
{
public:
    // Marks all 16 slots as off, because a type field left at zero would read as a start point.
    // point() overwrites the type of each slot it fills, so a curve ends at the first slot a test
    // leaves alone.
    SplineBlock() : values(1024, 0.0)
    {
        for (int j = 0; j < 16; ++j)
            values[static_cast<size_t>(30 * j + 7)] = 0.1;
    }

    // Sets fields 0 to 7 of slot j and leaves the modulation fields from 8 on as they were.
    // Returning the block lets a test chain its points. The caller keeps j within 0 to 15.
    SplineBlock& point(int j, int type, double x, double y, double cx1 = 0, double cy1 = 0, double cx2 = 0,
                       double cy2 = 0)
    {
        double* p = at(j);
        p[0] = 1.0;
        p[1] = x;
        p[2] = y;
        p[3] = cx1;
        p[4] = cy1;
        p[5] = cx2;
        p[6] = cy2;
        p[7] = type / 100.0;
        return *this;
    }

    // The vector gets its size once, in the constructor, so this pointer stays valid as long as
    // the block lives. Tests use it for fields that point() does not take, such as the modulation
    // records.
    double* at(int j) { return values.data() + 30 * j; }
    double* data() { return values.data(); }

private:
    std::vector<double> values;
};

float sampleAt(SplineEnvelope& envelope, int i)
{
    return envelope.getBuffer()->getSample(0, i);
}

// Counts lines, not occurrences: a line that holds the text twice still counts once.
int countLinesContaining(const std::vector<std::string>& lines, const std::string& needle)
{
    int count = 0;
    for (const auto& line : lines)
        if (line.find(needle) != std::string::npos)
            ++count;
    return count;
}
} // namespace

// The y axis points down, so the level is 1 - y: this line gives 0.8 at sample 0 and 0.6 at sample
// 500. Positions are i / n, not i / (n - 1), so the end level 0.4 is approached but not written;
// sample 999 is 0.4004.
TEST(SplineEnvelope, StraightTwoPointCurveFillsExactlyNSamplesOnTheLine)
{
    SplineBlock block;
    block.point(0, SPLINE_POINT_START, 0.0, 0.2).point(1, SPLINE_POINT_LINEAR, 1.0, 0.6);
    SplineEnvelope envelope;
    EXPECT_FALSE(envelope.ready());

    const int n = 1000;
    EXPECT_TRUE(envelope.update(block.data(), n));
    EXPECT_TRUE(envelope.ready());
    EXPECT_EQ(envelope.getBufferedSampleFrames(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(sampleAt(envelope, i), 1.0 - (0.2 + 0.4 * i / n), 1e-6) << "sample " << i;
}

TEST(SplineEnvelope, BlockNeverWrittenHoldsFullLevel)
{
    // A type value of 0 means start, so slot 1 already ends the curve before a single sample is
    // made. There is no reached value to hold then, and the whole length gets level 1.
    std::vector<double> zeros(1024, 0.0);
    SplineEnvelope envelope;
    taplo_test::LogCapture log;
    EXPECT_TRUE(envelope.update(zeros.data(), 4410));
    EXPECT_TRUE(log.contains("WARNING: samplesMade == 0"));
    for (int i = 0; i < 4410; ++i)
        ASSERT_EQ(sampleAt(envelope, i), 1.0f);
}

// Control points placed so that y grows exactly like the horizontal position u
// (y = u), while the curve parameter does not: sampling at even steps of u gives
// a straight line, sampling at even parameter steps would not. The sweep's
// overshoot carry lets a value lag by up to two steps before it is re-synced.
TEST(SplineOscillator, BezierSegmentWritesExactlyNValuesAtEvenHorizontalSteps)
{
    struct Case
    {
        int type;
        int n;
    };
    // Lengths 1, 2 and 7 test segments with hardly any room for the sweep, 300 and 4410 those
    // where a drift would add up.
    const Case cases[] = { { SPLINE_POINT_QUADRATIC, 1 },   { SPLINE_POINT_QUADRATIC, 2 },
                           { SPLINE_POINT_QUADRATIC, 7 },   { SPLINE_POINT_QUADRATIC, 300 },
                           { SPLINE_POINT_QUADRATIC, 4410 }, { SPLINE_POINT_CUBIC, 1 },
                           { SPLINE_POINT_CUBIC, 2 },       { SPLINE_POINT_CUBIC, 7 },
                           { SPLINE_POINT_CUBIC, 300 },     { SPLINE_POINT_CUBIC, 4410 } };
    // One oscillator renders all the cases in turn, so state left over from one segment would show
    // up in the next.
    SplineOscillator oscillator;
    for (const auto& c : cases)
    {
        Osc4Data from, to;
        from.type = SPLINE_POINT_START;
        to.type = c.type;
        // With both controls on the start point, x and y are both t squared for a quadratic and t
        // cubed for a cubic. Halfway through the parameter that is 0.25 or 0.125, while halfway
        // across the segment the value must be 0.5.
        to.x[0] = 1.0f;
        to.y[0] = 1.0f; // controls stay at (0, 0): the start of the segment
        // A value the curve cannot take, as it stays within 0 to 1. The 8 extra floats behind the
        // segment must still hold it afterwards.
        const float sentinel = -123.0f;
        std::vector<float> out(static_cast<size_t>(c.n) + 8, sentinel);
        if (c.type == SPLINE_POINT_QUADRATIC)
            oscillator.makeQuadratic(out.data(), c.n, from, to);
        else
            oscillator.makeCubic(out.data(), c.n, from, to);

        // The n values lie strictly between the two end points, which is why the width is divided
        // by n + 1. For n = 7 they are expected near 1/8, 2/8 and so on up to 7/8.
        const float step = 1.0f / static_cast<float>(c.n + 1);
        for (int i = 0; i < c.n; ++i)
            ASSERT_NEAR(out[static_cast<size_t>(i)], (i + 1) * step, 2.05f * step + 1e-5f)
                << "type " << c.type << " n " << c.n << " value " << i;
        for (size_t i = static_cast<size_t>(c.n); i < out.size(); ++i)
            ASSERT_EQ(out[i], sentinel) << "type " << c.type << " n " << c.n << " wrote past the segment";
    }
}

TEST(SplineOscillator, SegmentNarrowerThanOneSampleWritesOneValue)
{
    // A length of 0 still writes one value, so a caller needs room for one float even then. Start
    // and end share one x here, which would turn a division by the segment's width into infinity
    // or NaN.
    SplineOscillator oscillator;
    Osc4Data from, to;
    from.y[0] = 0.25f;
    to.x[0] = 0.0f;
    to.y[0] = 0.75f;
    for (int type : { (int) SPLINE_POINT_LINEAR, (int) SPLINE_POINT_QUADRATIC, (int) SPLINE_POINT_CUBIC })
    {
        to.type = type;
        float out[3] = { -1.0f, -1.0f, -1.0f };
        if (type == SPLINE_POINT_LINEAR)
            oscillator.makeLinear(out, 0, from, to);
        else if (type == SPLINE_POINT_QUADRATIC)
            oscillator.makeQuadratic(out, 0, from, to);
        else
            oscillator.makeCubic(out, 0, from, to);
        EXPECT_TRUE(std::isfinite(out[0])) << type;
        EXPECT_EQ(out[1], -1.0f) << type;
    }
}

// A point of type start after the first, or of an unknown type (turned off with
// two warnings), ends the curve there; the rest of the envelope holds the value
// the curve reached.
TEST(SplineEnvelope, CurveEndsAtStartOrUnknownPointType)
{
    // typeValue goes into the block as it is, without the division by 100 that point() does.
    struct Case
    {
        double typeValue;
        bool warns;
    };
    // These round to the types 0, 4, 9, 11, 99 and -1. Only 0, a start point, ends the curve
    // without a warning; 0.1 is missing because it is the regular off mark.
    const Case cases[] = { { 0.0, false }, { 0.04, true }, { 0.09, true }, { 0.11, true }, { 0.99, true }, { -0.01, true } };
    for (const auto& c : cases)
    {
        SplineBlock block;
        block.point(0, SPLINE_POINT_START, 0.0, 0.5).point(1, SPLINE_POINT_LINEAR, 0.5, 0.0);
        block.point(2, SPLINE_POINT_LINEAR, 1.0, 1.0);
        block.at(2)[7] = c.typeValue;
        block.point(3, SPLINE_POINT_LINEAR, 1.0, 1.0); // never reached

        SplineEnvelope envelope;
        taplo_test::LogCapture log;
        envelope.update(block.data(), 1000);
        const int expectedType = static_cast<int>(std::lround(100.0 * c.typeValue));
        EXPECT_EQ(log.contains("WARNING, unknown type " + std::to_string(expectedType)), c.warns) << c.typeValue;
        EXPECT_EQ(log.contains("resetting to OFF!!!"), c.warns) << c.typeValue;

        EXPECT_NEAR(sampleAt(envelope, 0), 0.5f, 1e-6);
        const float reached = sampleAt(envelope, 499);
        // The segment covers samples 0 to 499 and its end point would be sample 500. The value
        // that is held is therefore the one at 499/500 of the way, 0.999, and not the full 1.0 of
        // the end point.
        EXPECT_NEAR(reached, 1.0 - 0.5 * (1.0 - 499.0 / 500.0), 1e-5);
        for (int i = 500; i < 1000; ++i)
            ASSERT_EQ(sampleAt(envelope, i), reached) << "type value " << c.typeValue << " sample " << i;
    }
}

TEST(SplineEnvelope, CurveEndingEarlyHoldsItsLastValueAndLogsTheFillOnce)
{
    // The curve stops at x = 0.75, so 750 of the 1000 samples come from the segment and 250 from
    // the fill.
    SplineBlock block;
    block.point(0, SPLINE_POINT_START, 0.0, 1.0).point(1, SPLINE_POINT_LINEAR, 0.75, 0.0);
    SplineEnvelope envelope;
    taplo_test::LogCapture log;
    envelope.update(block.data(), 1000);
    // The first count allows one fill message of any length, the second checks that this one names
    // 250. Together they rule out a fill logged piece by piece.
    EXPECT_EQ(countLinesContaining(log.lines(), "fill up"), 1);
    EXPECT_EQ(countLinesContaining(log.lines(), "fill up 250 more samples"), 1);
    const float reached = sampleAt(envelope, 749);
    EXPECT_NEAR(reached, 749.0 / 750.0, 1e-5);
    for (int i = 750; i < 1000; ++i)
        ASSERT_EQ(sampleAt(envelope, i), reached);
}

TEST(SplineEnvelope, RebuildsOnlyWhenPointsOrLengthChange)
{
    // The return value of update() tells whether the curve was rendered again. Each step below
    // changes one thing and compares with the block of the last rebuild.
    SplineBlock block;
    block.point(0, SPLINE_POINT_START, 0.0, 0.0).point(1, SPLINE_POINT_CUBIC, 1.0, 1.0, 0.3, 0.1, 0.6, 0.9);
    SplineEnvelope envelope;
    EXPECT_TRUE(envelope.update(block.data(), 500));
    EXPECT_FALSE(envelope.update(block.data(), 500)); // unchanged: renders once

    block.at(1)[9] = 0.7; // a modulation amount is not compared
    EXPECT_FALSE(envelope.update(block.data(), 500));

    block.at(1)[11] = 0.3; // a modulation speed is
    EXPECT_TRUE(envelope.update(block.data(), 500));
    block.at(1)[5] = 0.5; // so is a control point
    EXPECT_TRUE(envelope.update(block.data(), 500));

    taplo_test::LogCapture log;
    // The length belongs to the cache key as much as the points do. The message names the old
    // length, 500, so it is logged before the new one is stored.
    EXPECT_TRUE(envelope.update(block.data(), 800)); // same points, other N
    EXPECT_TRUE(log.contains("bufferedSampleFrames 500"));
    EXPECT_EQ(envelope.getBufferedSampleFrames(), 800);
}

TEST(SplineEnvelope, UpdateFromCachedDataRendersTheSameCurveOverANewLength)
{
    SplineBlock block;
    block.point(0, SPLINE_POINT_START, 0.0, 0.0).point(1, SPLINE_POINT_LINEAR, 1.0, 1.0);
    SplineEnvelope envelope;
    {
        taplo_test::LogCapture log;
        // Without an earlier update() there are no points to render, so the call only logs and the
        // envelope stays not ready.
        envelope.updateFromCachedData(100);
        EXPECT_TRUE(log.contains("have no cached data to use!"));
        EXPECT_FALSE(envelope.ready());
    }
    envelope.update(block.data(), 100);
    // The points are rendered anew, not the 100 samples stretched: neighbouring samples must
    // differ by 1/400, whereas stretched ones would keep the old steps of 1/100.
    envelope.updateFromCachedData(400);
    EXPECT_TRUE(envelope.ready());
    EXPECT_EQ(envelope.getBufferedSampleFrames(), 400);
    for (int i = 0; i < 400; ++i)
        ASSERT_NEAR(sampleAt(envelope, i), 1.0 - i / 400.0, 1e-6);
}

// A restored state can hold any coordinates: the build stays inside its N samples.
TEST(SplineEnvelope, OutOfRangeCoordinatesNeverWritePastTheEnvelope)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        // Rows may be shorter than seven numbers; the missing ones become 0 before the point is
        // written.
        std::vector<std::vector<double>> points; // type, x, y, cx1, cy1, cx2, cy2
    };
    const std::vector<Case> cases = {
        { "beyond the end", { { 0, 0, 0 }, { 1, 2.0, 1 } } },
        { "far beyond", { { 0, 0, 0 }, { 1, 1e30, 1 } } },
        { "infinite", { { 0, 0, 0 }, { 1, inf, 1 } } },
        { "not a number", { { 0, 0, 0 }, { 1, nan, nan } } },
        { "going backwards", { { 0, 0.5, 0 }, { 1, 0.2, 1 }, { 1, 1.5, 0 } } },
        { "negative start", { { 0, -5, 0 }, { 1, 3, 1 } } },
        { "quadratic beyond", { { 0, 0, 0 }, { 2, 3.0, 1, -2, 5 } } },
        { "cubic beyond", { { 0, 0, 0 }, { 3, 1.5, 1, 1e9, -3, -1e9, 4 } } },
        { "huge type", { { 0, 0, 0 }, { 1e300, 1, 1 } } },
        { "sixteen points past the end",
          { { 0, 0, 0 }, { 1, 0.5, 1 }, { 2, 0.9, 0, 0.7, 1 }, { 3, 1.2, 1, 1, 0, 1.1, 1 }, { 1, 2, 0 }, { 1, 3, 1 },
            { 1, 4, 0 }, { 1, 5, 1 }, { 2, 6, 0, 5.5, 1 }, { 3, 7, 1, 6, 0, 6.5, 1 }, { 1, 8, 0 }, { 1, 9, 1 },
            { 1, 10, 0 }, { 1, 11, 1 }, { 1, 12, 0 }, { 1, 13, 1 } } },
    };

    // This long build fills 2000 samples with a known level. The short build that follows in the
    // same envelope may touch only the first 100, so a write past its end shows up as a changed
    // sample.
    SplineBlock flat;
    flat.point(0, SPLINE_POINT_START, 0.0, 0.75).point(1, SPLINE_POINT_LINEAR, 1.0, 0.75);
    for (const auto& c : cases)
    {
        SplineEnvelope envelope;
        envelope.update(flat.data(), 2000); // level 0.25 on 2000 samples
        // A copy is needed, because the next update() renders into the same envelope.
        std::vector<float> before(envelope.getBuffer()->getReadPointer(0), envelope.getBuffer()->getReadPointer(0) + 2000);

        SplineBlock block;
        for (size_t j = 0; j < c.points.size(); ++j)
        {
            std::vector<double> p = c.points[j];
            p.resize(7, 0.0);
            // The type is passed as 0 and then written directly, since a type such as 1e300 does
            // not fit the int parameter of point().
            block.point(static_cast<int>(j), 0, p[1], p[2], p[3], p[4], p[5], p[6]);
            block.at(static_cast<int>(j))[7] = p[0] / 100.0;
        }
        envelope.update(block.data(), 100);
        EXPECT_TRUE(envelope.ready()) << c.what;
        for (int i = 100; i < 2000; ++i)
            ASSERT_EQ(sampleAt(envelope, i), before[static_cast<size_t>(i)]) << c.what << ": sample " << i << " was written";
    }
}

TEST(SplineEnvelope, BadLengthsAndMissingBlockAreRefused)
{
    SplineBlock block;
    block.point(0, SPLINE_POINT_START, 0.0, 0.0).point(1, SPLINE_POINT_LINEAR, 1.0, 0.0);
    SplineEnvelope envelope;
    taplo_test::LogCapture log;
    EXPECT_FALSE(envelope.update(nullptr, 100));
    EXPECT_FALSE(envelope.update(block.data(), 0));
    EXPECT_FALSE(envelope.update(block.data(), -5));
    EXPECT_FALSE(envelope.ready());
    // A length that is too large is cut to the maximum and rendered, unlike zero, negative lengths
    // and a null block, which are refused and leave the envelope not ready.
    EXPECT_TRUE(envelope.update(block.data(), MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES + 10));
    EXPECT_EQ(envelope.getBufferedSampleFrames(), MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
    EXPECT_TRUE(log.contains("WARNING"));
}

TEST(SplineBlockReader, ReadsPointsTypesAndModulationRecords)
{
    SplineBlock block;
    block.point(0, SPLINE_POINT_START, 0.0, 0.25).point(1, SPLINE_POINT_CUBIC, 1.0, 0.5, 0.2, 0.3, 0.6, 0.7);
    // Modulation record 0 takes fields 8 to 12. Status, source and shape are stored as hundredths
    // of an integer, so 0.08 reads back as 8, while amount and speed are stored as they are.
    double* p = block.at(1);
    p[8] = 0.02;   // status
    p[9] = 0.375;  // amount
    p[10] = 0.08;  // source
    p[11] = 0.125; // speed
    p[12] = 0.045; // shape: 4.5 rounds away from zero
    Osc4Data points[16];
    updateOsc4DataFromParams(points, block.data(), SharedSplineData());
    EXPECT_EQ(points[0].type, SPLINE_POINT_START);
    EXPECT_EQ(points[1].type, SPLINE_POINT_CUBIC);
    EXPECT_EQ(points[2].type, SPLINE_POINT_OFF);
    // Index 0 of x and y is the point itself, 1 and 2 are its control points, so x[2] comes from
    // field 5 and y[1] from field 4.
    EXPECT_FLOAT_EQ(points[1].x[2], 0.6f);
    EXPECT_FLOAT_EQ(points[1].y[1], 0.3f);
    EXPECT_EQ(points[1].modulationData[0].status, 2);
    EXPECT_FLOAT_EQ(points[1].modulationData[0].amount, 0.375f);
    EXPECT_EQ(points[1].modulationData[0].source, 8);
    EXPECT_FLOAT_EQ(points[1].modulationData[0].speed, 0.125f);
    EXPECT_EQ(points[1].modulationData[0].shape, 5);
    EXPECT_STREQ(SplinePointType2string(SPLINE_POINT_QUADRATIC), "quadratic");
    // 5 matches no named type, so the cast value must reach the fallback text.
    EXPECT_STREQ(SplinePointType2string(static_cast<SplinePointType>(5)), "unknown type");
}
