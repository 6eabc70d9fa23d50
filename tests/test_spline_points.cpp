// The points of a drawn envelope curve and its parameter block: the numbers the
// writer produces, reading a block back (good and bad blocks), the validity test,
// the chain check's repairs, moves within their limits, insertion, deletion,
// normalising and the fraction texts of the menus.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "SplineCurveHelpers.h"
#include "TestHelpers.h"
#include "gui/ColorSet.h"
#include "gui/controls/SplineOscillatorEditor.h"
#include "gui/controls/SplineOscillatorPoint.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using taplo_test::Curve;
using taplo_test::sameCurve;

namespace
{
constexpr auto START = SPLINE_POINT_START;
constexpr auto LINEAR = SPLINE_POINT_LINEAR;
constexpr auto QUADRATIC = SPLINE_POINT_QUADRATIC;
constexpr auto CUBIC = SPLINE_POINT_CUBIC;

// start, quadratic, cubic, linear, cubic end on a 420 x 100 editor.
const Curve curveA = {
    { START, 0, 50 },
    { QUADRATIC, 140, 20, 70, 90 },
    { CUBIC, 280, 60, 180, 10, 240, 95 },
    { LINEAR, 350, 40 },
    { CUBIC, 420, 70, 370, 20, 400, 90 },
};

// An editor that is never shown (so it pushes nothing) on a block of its own.
struct CurveEditor
{
    // Starts on an all-zero block and makes no points yet; a test fills the block and calls
    // makePointsFromParams(), or asks for the default points. The editor keeps a pointer into this
    // struct's own block, so a copy of the struct would point at the block of the original.
    CurveEditor(int w, int h) : editor("curve", nullptr, nullptr, nullptr, nullptr, 0)
    {
        editor.setSize(w, h);
        editor.setSplineDataParams(block.data());
    }
    // The curve is given in pixels and stored as fractions of w and h, so the size must match that
    // of the editor: x = 140 on a width of 420 becomes 1/3 in the block and 140 again when it is
    // read.
    CurveEditor(int w, int h, const Curve& curve) : CurveEditor(w, h)
    {
        taplo_test::writeCurve(block.data(), curve, w, h);
        editor.makePointsFromParams();
    }

    // Walks the chain from the first point instead of using pointNr, so it also finds points whose
    // number is wrong. Past the end it gives a null pointer.
    SplineOscillatorPoint* point(int n)
    {
        auto* p = editor.getFirstPoint();
        for (int i = 0; i < n && p != nullptr; ++i)
            p = p->nextPoint;
        return p;
    }
    // Gives field f of a slot of 30 doubles, so field(1, 7) is the type of the second point, at
    // index 37.
    double& field(int slot, int f) { return block[static_cast<size_t>(30 * slot + f)]; }
    int nodes() const { return editor.getFirstPoint() == nullptr ? 0 : editor.getFirstPoint()->nrOfPoints(); }

    // The block is declared before the editor, so it exists before the editor is built and is
    // destroyed after it. The editor's pointer stays good for its whole life.
    std::vector<double> block = std::vector<double>(1024, 0.0);
    SplineOscillatorEditor editor;
};

// Paints the editor once (which builds its curve) into an image.
juce::Image paintOnce(SplineOscillatorEditor& editor)
{
    // The image starts cleared, so each visible pixel in it comes from the editor.
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g(image);
    editor.paintEntireComponent(g, true);
    return image;
}
} // namespace

//==============================================================================
TEST(SplineBlock, DefaultCurveWritesItsThreeSlotsExactlyAtThePagesSizes)
{
    // The default curve is stored as fractions, so both heights must give the same numbers in the
    // block. Only the pixel positions checked at the end scale with h.
    for (const int h : { 100, 200 })
    {
        SCOPED_TRACE(h);
        CurveEditor e(420, h);
        // Slots behind the curve hold old numbers, which the writer keeps.
        for (int slot = 3; slot < 16; ++slot)
            for (int f = 0; f < 30; ++f)
                e.field(slot, f) = 0.25;
        e.editor.makeDefaultPoints();

        // The columns are present, x, y, first control x and y, second control x and y, and type /
        // 100. The last row is the cubic end point with controls at 0.7 and 0.8 of the width,
        // which is 294 and 336 of 420 pixels.
        const double expected[3][8] = { { 1, 0, 0, 0, 0, 0, 0, 0 },
                                        { 1, 0.5, 0.05, 0, 0, 0, 0, 0.01 },
                                        { 1, 1, 1, 0.7, 0.1, 0.8, 0.95, 0.03 } };
        for (int slot = 0; slot < 3; ++slot)
        {
            for (int f = 0; f < 8; ++f)
                EXPECT_EQ(e.field(slot, f), expected[slot][f]) << "slot " << slot << " field " << f;
            // Fields 8 to 22 hold three modulation records of five values each. Field 16 is the
            // speed of record 1 (8 + 5 + 3), and it is the one modulation value of the default
            // curve that is not zero.
            for (int f = 8; f < 23; ++f)
                EXPECT_EQ(e.field(slot, f), f == 16 ? 0.49751243781094534 : 0.0) << "slot " << slot << " field " << f;
            // The speed that is written lies very close to 100.0 / 201.0 but is not the same
            // double. The exact comparisons in these tests would fail if it were computed in that
            // simpler form.
            EXPECT_NE(e.field(slot, 16), 100.0 / 201.0);
            for (int f = 23; f < 30; ++f)
                EXPECT_EQ(e.field(slot, f), 0.0) << "reserved field " << f;
        }
        // For unused slots the writer sets the type to off and leaves the other 29 fields alone.
        for (int slot = 3; slot < 16; ++slot)
            for (int f = 0; f < 30; ++f)
                EXPECT_EQ(e.field(slot, f), f == 7 ? 0.1 : 0.25) << "slot " << slot << " field " << f;
        // The points themselves now carry the record-1 speed that was written.
        EXPECT_EQ(e.point(1)->modulationPoint[1].speed, 0.49751243781094534);
        EXPECT_TRUE(e.editor.paramsValuesIsSane());
        EXPECT_TRUE(sameCurve(taplo_test::curveOf(e.editor),
                              { { START, 0, 0 },
                                { LINEAR, 210, 0.05 * h },
                                { CUBIC, 420, double(h), 294, 0.1 * h, 336, 0.95 * h } }));
    }
}

TEST(SplineBlock, WrittenCurveReadsBackWithItsRecords)
{
    CurveEditor first(420, 100, curveA);
    // Changes a record of a point in memory only. The block keeps its old values until
    // updateParamsValues() runs.
    auto set = [](ModulationPoint& m, int status, double amount, int source, double speed, ModulationShape shape) {
        m.status = status;
        m.amount = amount;
        m.source = source;
        m.speed = speed;
        m.shape = shape;
    };
    set(first.point(1)->modulationPoint[0], 2, 0.3, 1, 3.0 / 512.0, MODULATION_SQUARE);
    set(first.point(2)->modulationPoint[1], 2, 0.1, 8, 0.3, MODULATION_RANDOM_SAMPLE_AND_HOLD);
    set(first.point(2)->modulationPoint[2], 2, 0.5, 6, 0.0, MODULATION_RANDOM_SAMPLE_AND_GLIDE);
    // Record 1 treats a speed of 0 differently from the other two: it is replaced by a default
    // when the curve is written. Record 2 of point 2 has speed 0 as well and must keep it.
    first.point(3)->modulationPoint[1].speed = 0.0;
    first.editor.getFirstPoint()->updateParamsValues();

    EXPECT_EQ(first.field(1, 8), 0.02);
    // The amount is halved on its way into the block, 0.3 to 0.15, and doubled again when it is
    // read, so that the comparison of both editors below holds.
    EXPECT_EQ(first.field(1, 9), 0.15);
    EXPECT_EQ(first.field(1, 12), 0.04);
    EXPECT_EQ(first.field(2, 21), 0.0); // a zero speed in records 0 and 2 stays 0
    EXPECT_EQ(first.field(3, 16), 0.49751243781094534);
    // The curve has five points in slots 0 to 4, so slot 5 is the first one marked as off.
    EXPECT_EQ(first.field(5, 7), 0.1);

    CurveEditor second(420, 100);
    second.block = first.block;
    // Assigning a vector may give it new storage, so the editor is handed the address again before
    // it reads.
    second.editor.setSplineDataParams(second.block.data());
    second.editor.makePointsFromParams();
    EXPECT_TRUE(sameCurve(taplo_test::curveOf(second.editor), taplo_test::curveOf(first.editor)));
    for (int n = 0; n < 5; ++n)
    {
        for (int j = 0; j < 3; ++j)
        {
            const auto& a = second.point(n)->modulationPoint[j];
            const auto& b = first.point(n)->modulationPoint[j];
            EXPECT_EQ(a.status, b.status) << n << "/" << j;
            EXPECT_EQ(a.amount, b.amount) << n << "/" << j;
            EXPECT_EQ(a.source, b.source) << n << "/" << j;
            // This also holds for record 1 of point 3, whose speed was set to 0, because writing
            // the block put the default speed into the first editor's point too.
            EXPECT_EQ(a.speed, b.speed) << n << "/" << j;
            EXPECT_EQ(a.shape, b.shape) << n << "/" << j;
        }
    }
    EXPECT_EQ(second.point(3)->modulationPoint[1].speed, 0.49751243781094534);
    // 480 values are the 16 slots of 30. The small tolerance covers the way from fraction to pixel
    // and back, where a value like 140 / 420 may be rounded differently in its last bit.
    for (size_t i = 0; i < 480; ++i)
        EXPECT_NEAR(second.block[i], first.block[i], 1e-15) << i; // reading writes the same block back
}

TEST(SplineBlock, IntegerFieldsAreReadAsNearestIntegerInSinglePrecision)
{
    struct Case
    {
        int field;
        double value;
        int expected; // status of record 0, or type
    };
    // A value is multiplied by 100, taken to single precision and then rounded. 0.0249999999
    // becomes 2.49999999, which a float can only hold as 2.5, so it rounds up to cubic; 0.0249
    // becomes 2.49 and stays quadratic.
    const Case cases[] = {
        { 8, 0.01, 1 },         { 8, 0.02, 2 },
        { 8, 0.015, 2 },        // a half goes away from zero
        { 8, 0.0149, 1 },       { 8, 0.004999, 0 },
        { 8, 0.0049999999, 1 }, // 0.49999999 is 0.5 in single precision
        { 7, 0.01, LINEAR },    { 7, 0.02, QUADRATIC },
        { 7, 0.03, CUBIC },     { 7, 0.0249, QUADRATIC },
        { 7, 0.025, CUBIC },    { 7, 0.0249999999, CUBIC },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.field) + " " + juce::String(c.value, 12));
        CurveEditor e(420, 100);
        // The middle point gets both control points, in order and left of its x, although it is
        // linear. When its type code is read as quadratic or cubic, the controls are already valid
        // and nothing needs repair.
        taplo_test::writeCurve(e.block.data(), { { START, 0, 50 }, { LINEAR, 210, 50, 100, 50, 150, 50 }, { LINEAR, 420, 50 } },
                               420, 100);
        e.field(1, c.field) = c.value;
        e.editor.makePointsFromParams();
        auto* p = e.point(1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(c.field == 7 ? static_cast<int>(p->type) : p->modulationPoint[0].status, c.expected);
    }
}

TEST(SplineBlock, ValidityTestNeedsTwoPointsAndClampsEveryValue)
{
    struct Case
    {
        const char* name;
        // Damages a good block in one place, so that the result can be traced to that one change.
        std::function<void(std::vector<double>&)> spoil;
        bool sane;
        // Index into the whole block, slot times 30 plus field: 62 is the y of slot 2, and 30 * 4
        // + 25 is a reserved field of slot 4.
        int index;            // a value to look at afterwards (-1: none)
        double valueAfter;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Two kinds of fault behave differently. Values outside 0 to 1 are clamped in place, with NaN
    // going to 0, while header faults, such as a missing second point or two points at one x, are
    // reported and stay. Reserved fields are clamped like the rest, but index 600 lies behind the
    // 16 slots and is left alone.
    const Case cases[] = {
        { "good", [](std::vector<double>&) {}, true, -1, 0 },
        { "all zero", [](std::vector<double>& b) { std::fill(b.begin(), b.end(), 0.0); }, false, -1, 0 },
        { "slot 1 not present", [](std::vector<double>& b) { b[30] = 0.0; }, false, -1, 0 },
        { "slots 0 and 1 at one x", [](std::vector<double>& b) { b[31] = b[1]; }, false, -1, 0 },
        { "above 1", [](std::vector<double>& b) { b[62] = 1.5; }, false, 62, 1.0 },
        { "below 0", [](std::vector<double>& b) { b[62] = -0.5; }, false, 62, 0.0 },
        { "NaN", [nan](std::vector<double>& b) { b[62] = nan; }, false, 62, 0.0 },
        { "infinity", [inf](std::vector<double>& b) { b[62] = inf; }, false, 62, 1.0 },
        { "minus infinity", [inf](std::vector<double>& b) { b[62] = -inf; }, false, 62, 0.0 },
        { "reserved field", [](std::vector<double>& b) { b[30 * 4 + 25] = 2.0; }, false, 30 * 4 + 25, 1.0 },
        { "beyond the 480 values", [](std::vector<double>& b) { b[600] = 2.0; }, true, 600, 2.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> block(1024, 0.0);
        taplo_test::writeCurve(block.data(), curveA, 420, 100);
        c.spoil(block);
        taplo_test::LogCapture log;
        // The test changes the block it looks at. A block with a bad value fails this call even
        // though the value is repaired during it, and passes the next one.
        EXPECT_EQ(splineBlockIsSane(block.data()), c.sane);
        if (c.index >= 0)
            EXPECT_EQ(block[static_cast<size_t>(c.index)], c.valueAfter);
        if (c.index >= 0 && c.index < 480)
            EXPECT_TRUE(log.contains("WARNING, bad value at " + std::to_string(c.index)));
        // once clamped, only a header fault remains
        EXPECT_EQ(splineBlockIsSane(block.data()), c.sane || c.index >= 0);
    }
    taplo_test::LogCapture log;
    // A null block is refused with a message before any value is read.
    EXPECT_FALSE(splineBlockIsSane(nullptr));
    EXPECT_TRUE(log.contains("WARNING, no params"));
}

// Whatever the block holds, the editor shows a curve of 2 to 16 points and
// nothing crashes; a block that fails the validity test gives the default curve.
TEST(SplineBlock, BadBlocksGiveACurveOfAtMostSixteenPoints)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Points 1 to 14 stand 20 pixels apart, at 20 to 280, and the last one at the right edge, so
    // each slot is in use and no off mark ends the curve.
    auto sixteen = [](std::vector<double>& b) {
        Curve c = { { START, 0, 50 } };
        for (int k = 1; k < 16; ++k)
            c.push_back({ LINEAR, k == 15 ? 420.0 : 20.0 * k, double(k * 5) });
        taplo_test::writeCurve(b.data(), c, 420, 100);
    };
    struct Case
    {
        const char* name;
        std::function<void(std::vector<double>&)> make;
        int points;         // expected points from first to end; 0: the default curve
    };
    // A failed validity test replaces the whole curve, even where the value itself was clamped.
    // Faults that only concern the chain, such as a bad type code or an x going back, keep the
    // usable points: with a bad code in slot 3 the points 0, 1 and 2 remain.
    const Case cases[] = {
        { "good", [](std::vector<double>& b) { taplo_test::writeCurve(b.data(), curveA, 420, 100); }, 5 },
        { "never written", [](std::vector<double>&) {}, 0 },
        { "slots 0 and 1 at one x", [](std::vector<double>& b) { taplo_test::writeCurve(b.data(), curveA, 420, 100); b[31] = 0.0; }, 0 },
        { "NaN", [nan](std::vector<double>& b) { taplo_test::writeCurve(b.data(), curveA, 420, 100); b[35] = nan; }, 0 },
        { "infinity", [inf](std::vector<double>& b) { taplo_test::writeCurve(b.data(), curveA, 420, 100); b[2] = inf; }, 0 },
        { "value above 1", [](std::vector<double>& b) { taplo_test::writeCurve(b.data(), curveA, 420, 100); b[66] = 7.0; }, 0 },
        // an unknown type code ends the curve before it; the point before it goes to the right edge
        { "unknown type code", [](std::vector<double>& b) { taplo_test::writeCurve(b.data(), curveA, 420, 100); b[30 * 3 + 7] = 0.05; }, 3 },
        { "start code on a later point", [](std::vector<double>& b) { taplo_test::writeCurve(b.data(), curveA, 420, 100); b[30 * 2 + 7] = 0.0; }, 2 },
        { "first point not a start", [](std::vector<double>& b) { taplo_test::writeCurve(b.data(), curveA, 420, 100); b[7] = 0.03; }, 5 },
        { "x going back", [](std::vector<double>& b) { taplo_test::writeCurve(b.data(), curveA, 420, 100); b[30 * 3 + 1] = 0.1; }, 5 },
        { "first point at the right edge", [](std::vector<double>& b) { taplo_test::writeCurve(b.data(), curveA, 420, 100); b[1] = 1.0; }, 0 },
        { "all sixteen slots present", sixteen, 16 },
        { "sixteen slots, none at the right edge", [sixteen](std::vector<double>& b) { sixteen(b); b[30 * 15 + 1] = 0.9; }, 16 },
    };
    // The editors get a pointer to these colours, so they are declared outside the loop and
    // outlive each editor.
    ColorSet colours;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> block(1024, 0.0);
        c.make(block);
        // The block is handed over before the editor has a size, so the pixel positions cannot be
        // right yet; they are checked only after setSize() and the first paint.
        SplineOscillatorEditor editor("bad", nullptr, &colours, block.data(), nullptr, 0);
        editor.setSize(420, 100);
        const auto image = paintOnce(editor);
        ASSERT_NE(editor.getFirstPoint(), nullptr);
        EXPECT_LE(editor.getFirstPoint()->nrOfPoints(), 16);
        const auto curve = taplo_test::curveOf(editor);
        if (c.points == 0)
        {
            EXPECT_TRUE(sameCurve(curve, { { START, 0, 0 }, { LINEAR, 210, 5 }, { CUBIC, 420, 100, 294, 10, 336, 95 } }));
            // The default curve is also written back, replacing the bad block: the second point at
            // half the width and a cubic third point.
            EXPECT_EQ(block[31], 0.5);
            EXPECT_EQ(block[67], 0.03);
        }
        else
        {
            EXPECT_EQ(static_cast<int>(curve.size()), c.points);
            EXPECT_EQ(curve.front().type, START);
            // Whatever x the last usable point had, it ends up at the right edge, 420. In the case
            // with 0.9 in slot 15 it moves there from 378.
            EXPECT_EQ(curve.back().x, 420.0);
        }
        // the curve was drawn in colour 0
        int curvePixels = 0;
        // Counts pixels close to the curve's colour instead of equal to it, since smoothed edges
        // blend with the background. The limit of 50 is far below the 420 columns a curve crosses.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                curvePixels += taplo_test::sameColour(image.getPixelAt(x, y), colours.colorParts[0], 40) ? 1 : 0;
        EXPECT_GT(curvePixels, 50);
    }
}

//==============================================================================
TEST(SplineChain, RepairsOnlyWhatItNamesAndStopsAtTheFirstFault)
{
    struct Case
    {
        const char* name;
        // The point handed to spoil and repaired. For the misnumbered case the damage is done to
        // the point after it, because the check compares a point's number with that of its
        // neighbour.
        int point;
        std::function<void(SplineOscillatorPoint&)> spoil;
        std::function<bool(SplineOscillatorPoint&)> repaired; // null: reported, not repaired
        const char* log;
    };
    // All cases start from curveA, whose point 2 has x 280 and controls at 180 and 240. A second
    // control at 170 therefore crosses the first one, and moving point 1 to 300 puts it behind
    // point 2. Positions grow downwards, so a controlY of 130 is below the bottom and is set to
    // 100.
    const Case cases[] = {
        { "end point off the right edge", 4, [](SplineOscillatorPoint& p) { p.x = 410; },
          [](SplineOscillatorPoint& p) { return p.x == 420; }, "WARNING, x too low" },
        { "first point numbered 3", 0, [](SplineOscillatorPoint& p) { p.pointNr = 3; },
          [](SplineOscillatorPoint& p) { return p.pointNr == 0; }, "WARNING, firstPoint should be number 0" },
        { "negative controlY", 1, [](SplineOscillatorPoint& p) { p.controlY = -3; },
          [](SplineOscillatorPoint& p) { return p.controlY == 0; }, "WARNING, bad controlY" },
        { "controlY below the bottom", 1, [](SplineOscillatorPoint& p) { p.controlY = 130; },
          [](SplineOscillatorPoint& p) { return p.controlY == 100; }, "WARNING, bad controlY" },
        { "controlX right of x", 1, [](SplineOscillatorPoint& p) { p.controlX = 150; },
          [](SplineOscillatorPoint& p) { return p.controlX == 140; }, "WARNING, controlX" },
        { "controlY2 above the top", 2, [](SplineOscillatorPoint& p) { p.controlY2 = -1; },
          [](SplineOscillatorPoint& p) { return p.controlY2 == 0; }, "WARNING, bad controlY2" },
        { "next point misnumbered", 2, [](SplineOscillatorPoint& p) { p.nextPoint->pointNr = 9; },
          [](SplineOscillatorPoint& p) { return p.nextPoint->pointNr == 3; }, "WARNING: setting new pointNr" },
        { "bad y", 3, [](SplineOscillatorPoint& p) { p.y = 120; }, nullptr, "WARNING, bad y" },
        { "x beyond the next point", 3, [](SplineOscillatorPoint& p) { p.x = 430; }, nullptr, "WARNING, bad x" },
        { "x order", 1, [](SplineOscillatorPoint& p) { p.x = 300; p.controlX = 70; }, nullptr, "WARNING, wierd point order" },
        { "controls of a cubic crossed", 2, [](SplineOscillatorPoint& p) { p.controlX2 = 170; }, nullptr, "WARNING, controlX2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CurveEditor e(420, 100, curveA);
        auto& p = *e.point(c.point);
        c.spoil(p);
        taplo_test::LogCapture log;
        // The check returns false when it finds a fault, even if it has just repaired it. A caller
        // that wants to know whether the chain is good now has to call it again, as is done below.
        EXPECT_FALSE(e.editor.getFirstPoint()->sanityCheckAndFixPoints());
        EXPECT_TRUE(log.contains(c.log));
        if (c.repaired != nullptr)
        {
            EXPECT_TRUE(c.repaired(p));
            EXPECT_TRUE(e.editor.getFirstPoint()->sanityCheckAndFixPoints());
        }
        else
        {
            EXPECT_FALSE(e.editor.getFirstPoint()->sanityCheckAndFixPoints()); // reported, left as it is
        }
    }
}

TEST(SplineChain, ReservedFieldsAreNeverTouched)
{
    CurveEditor e(420, 100, curveA);
    // The values 0.125 to 0.875 differ from field to field, are exact in binary and lie within 0
    // to 1. Clamping cannot change them, and equality can be tested without a tolerance.
    for (int slot = 0; slot < 16; ++slot)
        for (int f = 23; f < 30; ++f)
            e.field(slot, f) = 0.125 * (f - 22);
    e.editor.getFirstPoint()->updateParamsValues();
    // The second editor checks the reading side: making points from the block also writes the
    // block back, and that must keep the reserved fields as well, in used and unused slots.
    CurveEditor reread(420, 100);
    reread.block = e.block;
    reread.editor.setSplineDataParams(reread.block.data());
    reread.editor.makePointsFromParams();
    for (int slot = 0; slot < 16; ++slot)
        for (int f = 23; f < 30; ++f)
            EXPECT_EQ(reread.field(slot, f), 0.125 * (f - 22));
}

//==============================================================================
TEST(SplineEditing, MovesStayWithinTheirLimitsAndRefusalsChangeNothing)
{
    // The order must match the values array further down, which is indexed with the operation.
    enum Op
    {
        X,
        Y,
        CX,
        CY,
        CX2,
        CY2
    };
    struct Case
    {
        int point;
        Op op;
        double value;
        bool accepted;
        // Above 0 this turns on a horizontal modulation of point 1. The limits must then leave
        // room for the whole swing and not just for the resting position.
        double horizontalSwing = 0.0; // record 0 of point 1 swings horizontally this far (amount)
    };
    // Neighbours limit a move through their control points as well. Point 1 has its own control at
    // 70 and the next one at 180, so 179.5 is accepted and 180 is not. With a swing of 21 pixels,
    // 165 would reach 186 and 90 would reach 69, so both are refused, while 150 covers 129 to 171
    // and fits. The first control of point 2 must likewise stay right of 140 + 21 = 161.
    const Case cases[] = {
        { 0, X, 10, false },     { 4, X, 400, false },  // first and end point never move horizontally
        { 0, Y, 30, true },      { 4, Y, 100, true },     { 4, Y, 100.5, false }, { 1, Y, -0.1, false },
        { 1, X, 100, true },     { 1, X, 70, false },    // not onto its control point
        { 1, X, 180, false },    { 1, X, 179.5, true },  // not onto the next point's control point
        { 3, X, 280, false },    { 3, X, 300, true },     { 3, X, 370, false },
        { 2, X, 240, false },    { 2, X, 345, true },     { 2, X, 350, false },
        { 2, CX, 140, false },   { 2, CX, 150, true },    { 2, CX, 240, false },
        { 2, CX2, 180, false },  { 2, CX2, 200, true },   { 2, CX2, 280, false },
        { 1, CX, 0, false },     { 1, CX, 10, true },     { 1, CX, 140, false },
        { 2, CY, 100.5, false }, { 2, CY, 100, true },    { 2, CY2, 0, true },      { 2, CY2, -1, false },
        // a swing of 0.1 x 420 / 2 = 21 pixels to either side of point 1
        { 1, X, 165, false, 0.1 }, { 1, X, 150, true, 0.1 }, { 1, X, 90, false, 0.1 },
        { 2, CX, 160, false, 0.1 }, { 2, CX, 162, true, 0.1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.point) + " op " + juce::String((int) c.op) + " " + juce::String(c.value));
        CurveEditor e(420, 100, curveA);
        if (c.horizontalSwing > 0)
        {
            // Status 1 is the horizontal swing; a vertical one has status 2.
            e.point(1)->modulationPoint[0].status = 1;
            e.point(1)->modulationPoint[0].amount = c.horizontalSwing;
        }
        const auto before = taplo_test::curveOf(e.editor);
        auto& p = *e.point(c.point);
        bool accepted = false;
        switch (c.op)
        {
            case X: accepted = p.setX(c.value); break;
            case Y: accepted = p.setY(c.value); break;
            case CX: accepted = p.setControlX(c.value); break;
            case CY: accepted = p.setControlY(c.value); break;
            case CX2: accepted = p.setControlX2(c.value); break;
            case CY2: accepted = p.setControlY2(c.value); break;
        }
        EXPECT_EQ(accepted, c.accepted);
        const double values[] = { p.x, p.y, p.controlX, p.controlY, p.controlX2, p.controlY2 };
        if (c.accepted)
        {
            // An accepted value is stored exactly as given. A move is either taken whole or
            // refused, not shortened to the nearest limit.
            EXPECT_EQ(values[c.op], c.value);
        }
        else
        {
            // The tolerance of 0 shows that a refusal changes no coordinate of the whole curve,
            // neighbours included.
            EXPECT_TRUE(sameCurve(taplo_test::curveOf(e.editor), before, 0.0));
        }
    }
}

TEST(SplineEditing, StartAndEndShareTheirHeightOnlyWhenNotIndependent)
{
    CurveEditor e(420, 100, curveA);
    // End points are independent by default, so this leaves the end point at 70. With the flag
    // off, a change of either one is copied to the other.
    e.point(0)->setY(10);
    EXPECT_EQ(e.point(4)->y, 70);
    e.editor.independentEndPoints = false;
    e.point(0)->setY(20);
    EXPECT_EQ(e.point(4)->y, 20);
    e.point(4)->setY(33);
    EXPECT_EQ(e.point(0)->y, 33);
}

TEST(SplineEditing, InsertionsAndDeletionsRelinkAndRenumber)
{
    // Fixes the sequence of std::rand, so that code drawing from it behaves the same in each run.
    std::srand(7);
    {
        SCOPED_TRACE("a linear point between two others");
        CurveEditor e(420, 100, curveA);
        // Argument 0 deletes the point itself, 1 and 2 its control points. The old end point moves
        // up to number 3 and its back link must skip the deleted point.
        EXPECT_TRUE(e.point(3)->deletePoint(0));
        EXPECT_TRUE(sameCurve(taplo_test::curveOf(e.editor), { curveA[0], curveA[1], curveA[2], curveA[4] }));
        EXPECT_EQ(e.point(3)->pointNr, 3);
        EXPECT_EQ(e.point(3)->previousPoint, e.point(2));
        // written at once: four points, the freed slot off
        EXPECT_EQ(e.field(3, 1), 1.0);
        EXPECT_EQ(e.field(4, 7), 0.1);
    }
    {
        SCOPED_TRACE("the end point's main point");
        CurveEditor e(420, 100, curveA);
        taplo_test::LogCapture log;
        // The curve must keep a point at the right edge, so the end point itself cannot be
        // deleted, while its control points can.
        EXPECT_FALSE(e.point(4)->deletePoint(0));
        EXPECT_TRUE(log.contains("can't delete last point!"));
        EXPECT_TRUE(sameCurve(taplo_test::curveOf(e.editor), curveA, 0.0));
    }
    {
        SCOPED_TRACE("control point 1 of a cubic point");
        CurveEditor e(420, 100, curveA);
        // Deleting a control point lowers the type by one step instead of removing the point. The
        // cubic becomes quadratic, and the second control, at (240, 95), takes the place of the
        // first.
        e.point(2)->deletePoint(1);
        auto expected = curveA;
        expected[2] = { QUADRATIC, 280, 60, 240, 95 };
        EXPECT_TRUE(sameCurve(taplo_test::curveOf(e.editor), expected));
    }
    {
        SCOPED_TRACE("control point 2 of the end point, then its main point");
        CurveEditor e(420, 100, curveA);
        e.point(4)->deletePoint(2);
        EXPECT_EQ(e.point(4)->type, QUADRATIC);
        EXPECT_FALSE(e.point(4)->deletePoint(0));
        EXPECT_EQ(e.point(4)->type, QUADRATIC);
    }
    {
        SCOPED_TRACE("inserting");
        CurveEditor e(420, 100, curveA);
        // The curve has 5 points, so 11 insertions fill it up. The loop allows more tries than
        // that and ends when an insertion returns null.
        for (int i = 0; i < 30; ++i)
        {
            auto* quadratic = e.point(1);
            auto* next = quadratic->nextPoint;
            // Read before the insertion, while the next point is still the direct neighbour. It is
            // the leftmost position that the point, its controls or its swing can take, and the
            // new point must not lie beyond it.
            const double limit = next->leftMostPointWithModulation();
            auto* added = AddSplinePointAfterPoint(quadratic, LINEAR);
            if (e.nodes() > 16 || added == nullptr)
                break;
            ASSERT_EQ(added->previousPoint, quadratic);
            ASSERT_EQ(added->nextPoint, next);
            ASSERT_EQ(next->previousPoint, added);
            EXPECT_GE(added->x, quadratic->x);
            EXPECT_LE(added->x, limit);
        }
        EXPECT_EQ(e.nodes(), 16); // never a 17th
        int n = 0;
        // Inserting in the middle shifts the numbers of the points behind it, so the whole chain
        // is checked for gaps and repeats.
        for (auto* p = e.editor.getFirstPoint(); p != nullptr; p = p->nextPoint)
            EXPECT_EQ(p->pointNr, n++);
        taplo_test::LogCapture log;
        // A full curve gives a null pointer and a message, so callers have to test the result
        // before they use it.
        EXPECT_EQ(AddSplinePointAfterPoint(e.point(1), CUBIC), nullptr);
        EXPECT_TRUE(log.contains("have enough points"));
    }
    {
        SCOPED_TRACE("after the end point");
        CurveEditor e(420, 100, curveA);
        auto* oldEnd = e.point(4);
        // Adding behind the end makes the new point the end at the right edge. The first point's
        // endPoint must follow, or it would go on naming a point that is no longer last.
        auto* added = AddSplinePointAfterPoint(oldEnd, LINEAR);
        ASSERT_NE(added, nullptr);
        EXPECT_FALSE(oldEnd->isLastPoint());
        EXPECT_TRUE(added->isLastPoint());
        EXPECT_EQ(added->x, 420.0);
        EXPECT_EQ(e.editor.getFirstPoint()->endPoint, added);
    }
}

TEST(SplineEditing, NormalisingSpansTheFullHeightWithTheSwings)
{
    {
        // All points and the control lie at height 40, so the range to stretch is zero and there
        // is no factor to compute. The curve must stay as it is, and the normalizing flag must be
        // cleared on this early way out too.
        CurveEditor flat(420, 100, { { START, 0, 40 }, { LINEAR, 200, 40 }, { QUADRATIC, 420, 40, 300, 40 } });
        const auto before = taplo_test::curveOf(flat.editor);
        taplo_test::LogCapture log;
        flat.editor.normalizePoints();
        EXPECT_TRUE(log.contains("highest == lowest"));
        EXPECT_TRUE(sameCurve(taplo_test::curveOf(flat.editor), before, 0.0));
        EXPECT_FALSE(flat.editor.isNormalizing());
    }
    CurveEditor e(420, 100, curveA);
    // a vertical swing of 0.2 x 100 / 2 = 10 pixels reaches above the linear point
    e.point(3)->modulationPoint[0].status = 2;
    // Point 3 lies at 40 and swings between 30 and 50, inside the range of 10 to 95 that the
    // controls of point 2 span. The swing therefore does not set the range here, but it has to be
    // scaled with it.
    e.point(3)->modulationPoint[0].amount = 0.2;
    e.editor.normalizePoints();
    auto* first = e.editor.getFirstPoint();
    // Highest means the smallest y, as y grows downwards: the top of the curve goes to 0 and its
    // bottom to the editor's height of 100.
    EXPECT_NEAR(first->getHighestPoint(), 0.0, 1e-9);
    EXPECT_NEAR(first->getLowestPoint(), 100.0, 1e-9);
    // 10 (control, top) .. 95 (control, bottom) became 0 .. 100
    EXPECT_NEAR(e.point(2)->controlY, (10.0 - 10.0) * 100.0 / 85.0, 1e-9);
    // The factor is 100 / 85, about 1.176, applied to the distance from the old top: 40 - 10 = 30
    // pixels become about 35.3.
    EXPECT_NEAR(e.point(3)->y, 30.0 * 100.0 / 85.0, 1e-9);
    // The amount grows by the same factor, from 0.2 to about 0.235, so the swing keeps its
    // proportion to the curve.
    EXPECT_NEAR(e.point(3)->modulationPoint[0].amount, 0.2 * 100.0 / 85.0, 1e-12);
    EXPECT_NEAR(e.field(2, 6), 1.0, 1e-9); // written
}

TEST(SplineFraction, FractionTexts)
{
    // Values that are a whole number of 512ths or coarser are shown as a reduced fraction, so
    // 0.1875 gives 3/16 and a whole number keeps the denominator 1. 0.001 matches no such fraction
    // and is shown with five decimals, and so is 0.
    const std::pair<double, const char*> cases[] = {
        { 0.1875, "3/16" }, { 0.5, "1/2" }, { 0.00390625, "1/256" }, { 2.0, "2/1" },
        { 3.0 / 512.0, "3/512" }, { 0.001, "0.00100" }, { 0.0, "0.00000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimalToFraction(c.first), c.second) << c.first;
    // Two values count as equal when they differ by 0.00009 but not when they differ by 0.0002, so
    // the tolerance lies between these two.
    EXPECT_TRUE(closeEnough(1.0, 1.00009));
    EXPECT_FALSE(closeEnough(1.0, 1.0002));
}
