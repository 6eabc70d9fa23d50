/*
 * Samples a curve given as a list of points, one segment between each neighbouring pair, into a
 * float array. setOsc4Data and setSharedSplineData hand over the source points and the change
 * counter first; makeNewEnvelopeOfSize then refreshes a working copy of the points when needed and
 * lets the linear, quadratic or cubic maker write each segment. calculateFullEnvelope uses that
 * for a one-shot envelope, inverted and filled to its full length, while
 * calculateBlockFixedSplineSize reads the same curve as a repeating cycle. There is no locking
 * here, so callers must keep rendering and changes to the points apart.
 */
#include "voices/SplineOscillator.h"

#include "core/debug.h"
#include "core/globalStuff.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
// Every renderer built takes the next number (diagnostics only).
std::atomic<int32_t> splineNR { 0 };

// Nearest integer (halves away from zero) of 100 x value, taken in float.
int32_t hundredths(double value)
{
    // Rounding matters because the product can fall just short: 0.29 gives 28.999999999999996 in
    // double and must become 29, not 28.
    return static_cast<int32_t>(std::lroundf(static_cast<float>(100.0 * value)));
}

const char* debugTypeText(int32_t type)
{
    switch (type)
    {
        case SPLINE_POINT_START: return "START";
        case SPLINE_POINT_LINEAR: return "LINEAR";
        case SPLINE_POINT_QUADRATIC: return "QUADRATIC";
        case SPLINE_POINT_CUBIC: return "CUBIC";
        case SPLINE_POINT_OFF: return "OFF";
        default: return "unknown type";
    }
}

// sanityCheckModulatedPoints turns a type that fails here into OFF, so a new point type has to be
// listed here too or it will cut the curve short.
bool isKnownType(int32_t type)
{
    return type == SPLINE_POINT_START || type == SPLINE_POINT_LINEAR || type == SPLINE_POINT_QUADRATIC
           || type == SPLINE_POINT_CUBIC || type == SPLINE_POINT_OFF;
}

// Number of samples a segment of width dx covers in an envelope of `size`
// samples, truncated toward zero; never negative and never above `room`.
// Out-of-range or NaN coordinates (a restored state can hold them) stay inside.
int segmentLength(int size, float dx, int room)
{
    const float exact = static_cast<float>(size) * dx;
    // Written as a negated test so that NaN, for which every comparison is false, also gives 0.
    if (! (exact > 0.0f))
        return 0;
    // Compared as float before the cast, because converting a float beyond the range of int is
    // undefined.
    if (exact >= static_cast<float>(room))
        return room;
    // For example, size 1000 and dx 0.2505 give 250.5, so 250 samples.
    return static_cast<int>(exact);
}
} // namespace

const char* SplinePointType2string(SplinePointType type)
{
    switch (type)
    {
        case SPLINE_POINT_START: return "start";
        case SPLINE_POINT_LINEAR: return "linear";
        case SPLINE_POINT_QUADRATIC: return "quadratic";
        case SPLINE_POINT_CUBIC: return "cubic";
        case SPLINE_POINT_OFF: return "off";
        default: return "unknown type";
    }
}

bool operator==(const Osc4ModulationData& a, const Osc4ModulationData& b)
{
    return a.shape == b.shape && a.source == b.source && a.speed == b.speed && a.status == b.status;
}

bool operator!=(const Osc4ModulationData& a, const Osc4ModulationData& b)
{
    return ! (a == b);
}

bool operator==(const Osc4Data& a, const Osc4Data& b)
{
    // The comparison is exact: unchanged parameters convert to the same floats each time. A NaN
    // coordinate is unequal even to itself, so points holding one always count as changed.
    for (int i = 0; i < 3; ++i)
        if (a.x[i] != b.x[i] || a.y[i] != b.y[i] || a.modulationData[i] != b.modulationData[i])
            return false;
    return a.type == b.type;
}

bool operator!=(const Osc4Data& a, const Osc4Data& b)
{
    return ! (a == b);
}

// Fills all SPLINE_MAX_POINTS points, so both the array and the block must be full size, and
// neither pointer is checked here. Within a point's values, index 0 is not read, 1 to 6 are three
// x, y pairs, 7 is the type, and three groups of five modulation values start at 8, 13 and 18.
void updateOsc4DataFromParams(Osc4Data* points, const double* block, SharedSplineData)
{
    for (int j = 0; j < SPLINE_MAX_POINTS; ++j)
        points[j].type = SPLINE_POINT_OFF;

    for (int j = 0; j < SPLINE_MAX_POINTS; ++j)
    {
        const double* v = block + SPLINE_VALUES_PER_POINT * j;
        Osc4Data& p = points[j];
        for (int k = 0; k < 3; ++k)
        {
            p.x[k] = static_cast<float>(v[1 + 2 * k]);
            p.y[k] = static_cast<float>(v[2 + 2 * k]);
        }
        p.type = hundredths(v[7]);
        for (int k = 0; k < 3; ++k)
        {
            const double* m = v + 8 + 5 * k;
            Osc4ModulationData& md = p.modulationData[k];
            md.status = hundredths(m[0]);
            md.amount = static_cast<float>(m[1]);
            md.source = hundredths(m[2]);
            md.speed = static_cast<float>(m[3]);
            md.shape = hundredths(m[4]);
        }
    }
}

SplineOscillator::SplineOscillator()
    : id(splineNR.fetch_add(1))
{
    reset();
}

void SplineOscillator::reset()
{
    phase = 0.0;
    pitchFactor = 1.0f;
    pitchWheelFactor = 1.0f;
    fractionalSampleCarry = 0.0;
    readPosition = 0.0f;
    // Zero makes calculateBlockFixedSplineSize build a fresh cycle at its next sample instead of
    // playing the old one.
    cycleSamplesMade = 0;
    currentPoint = 0;
    for (int i = 0; i < SPLINE_MAX_POINTS; ++i)
        for (int k = 0; k < 3; ++k)
        {
            modulationPhases[i][k] = 0.0f;
            modulationValues[i][k] = 0.0f;
            modulationIncrements[i][k] = 0.0f;
        }
    sanityCheckModulatedPoints();
}

// Works on the copy, not on the source points. Descending x is only reported, since segmentLength
// gives such a segment no samples. An unknown type is changed to OFF, which ends the curve at that
// point because rendering stops at the first OFF.
void SplineOscillator::sanityCheckModulatedPoints()
{
    for (int i = 1; i < SPLINE_MAX_POINTS; ++i)
    {
        if (modulatedPoints[i].type == SPLINE_POINT_OFF)
            continue;
        if (modulatedPoints[i - 1].x[0] > modulatedPoints[i].x[0])
        {
            DBG2("WARNING, i %i - type %i", i, static_cast<int>(modulatedPoints[i].type));
            DBG2("WARNING, previous point has bigger x than the following. modulatedPoints[i-1].x %f modulatedPoints[i].x %f",
                 static_cast<double>(modulatedPoints[i - 1].x[0]), static_cast<double>(modulatedPoints[i].x[0]));
        }
    }
    for (int i = 0; i < SPLINE_MAX_POINTS; ++i)
    {
        if (! isKnownType(modulatedPoints[i].type))
        {
            DBG2("WARNING, unknown type %i", static_cast<int>(modulatedPoints[i].type));
            DBG2("resetting to OFF!!!");
            modulatedPoints[i].type = SPLINE_POINT_OFF;
        }
    }
}

// Keeps the pointer without owning it: the array needs SPLINE_MAX_POINTS entries and must outlive
// its use here, because copyOsc4Data reads it again later. A null pointer leaves the earlier
// source in place.
void SplineOscillator::setOsc4Data(Osc4Data* points)
{
    if (points == nullptr)
    {
        DBG2("WARNING: no points to use");
        return;
    }
    sourcePoints = points;
    osc4DataSet = true;
    copyOsc4Data();
    sanityCheckModulatedPoints();
}

// Rendering reads only modulatedPoints, so an edit to the source array has no effect until the
// next copy. The check has to follow each copy, as the source may bring unknown types along.
void SplineOscillator::copyOsc4Data()
{
    if (sourcePoints != nullptr)
        for (int i = 0; i < SPLINE_MAX_POINTS; ++i)
            modulatedPoints[i] = sourcePoints[i];
    sanityCheckModulatedPoints();
}

// Only the pointer is stored, so the owner can raise a change by altering changeCounter. A
// rejected pointer leaves the previous one in use.
void SplineOscillator::setSharedSplineData(SharedSplineData* shared)
{
    if (! okPointer(shared))
    {
        DBG2("WARNING, bad sharedSplineData %p", static_cast<void*>(shared));
        return;
    }
    DBG2("sharedSplineData_in %p", static_cast<void*>(shared));
    sharedSplineData = shared;
}

void SplineOscillator::calculateFullEnvelope(int count, float* values)
{
    if (values == nullptr || count < 1)
    {
        DBG2("WARNING: no envelope to fill, count %i", count);
        return;
    }
    const int made = makeNewEnvelopeOfSize(count, 0, values);
    // Turns the curve upside down: a point drawn at y = 0.25 gives 0.75. All count samples are
    // inverted, not just those made, so the caller should clear the array first.
    for (int i = 0; i < count; ++i)
        values[i] = 1.0f - values[i];

    if (made == 0)
    {
        DBG2("WARNING: samplesMade == 0");
        return;
    }
    // Three segments of width 1/3 in 1000 samples make 333 each, 999 in all, leaving one to fill.
    // The filling comes after the inversion, so it repeats a value that is already inverted.
    if (made < count)
    {
        // The truncated segment lengths leave a few samples at the end (or the
        // curve stops early): they hold the value the curve reached.
        std::fill(values + made, values + count, values[made - 1]);
        DBG2("fill up %i more samples", count - made);
    }
}

// Returns how many samples the segments cover, which can be less than size. A null out selects the
// internal cycleBuffer, the one case where size is checked against a capacity; otherwise the
// caller's array must hold size samples.
int SplineOscillator::makeNewEnvelopeOfSize(int size, int offset, float* out)
{
    juce::ignoreUnused(offset); // used only by the modulation pass, which envelopes never run
    if (out == nullptr)
    {
        if (size > cycleBufferSize)
        {
            DBG2("WARNING: trying to make to large envelope %i", size);
            return 0;
        }
        out = cycleBuffer;
    }
    if (size < 1)
        return 0;

    if (okPointer(sharedSplineData))
    {
        // The copy is skipped while the counter stands still, which preserves changes made to
        // modulatedPoints; in envelopeMode the points are copied every time.
        if (sharedSplineData->changeCounter != seenChangeCounter || envelopeMode)
        {
            copyOsc4Data();
            seenChangeCounter = sharedSplineData->changeCounter;
        }
    }
    else
    {
        DBG2("WARNING, bad sharedSplineData %p", static_cast<void*>(sharedSplineData));
        DBG2("setting to nullptr");
        // Rendering goes on with the points copied earlier.
        sharedSplineData = nullptr;
    }

    int made = 0;
    // The type of a segment's end point selects its shape. With x at 0, 0.25 and 1 and size 1000,
    // the first pass writes 250 samples and the second 750.
    for (int j = 1; j < SPLINE_MAX_POINTS && modulatedPoints[j].type != SPLINE_POINT_OFF; ++j)
    {
        const Osc4Data& from = modulatedPoints[j - 1];
        const Osc4Data& to = modulatedPoints[j];
        if (to.type == SPLINE_POINT_START)
            return made; // a start point after the first ends the curve

        const int room = size - made;
        const int n = segmentLength(size, to.x[0] - from.x[0], room);
        // The makers write one sample even when n is 0, so without this test a segment after a
        // full envelope would write one element past the end.
        if (room < 1)
            continue; // the envelope is full: nothing more can be written
        switch (to.type)
        {
            case SPLINE_POINT_LINEAR: makeLinear(out + made, n, from, to); break;
            case SPLINE_POINT_QUADRATIC: makeQuadratic(out + made, n, from, to); break;
            case SPLINE_POINT_CUBIC: makeCubic(out + made, n, from, to); break;
            default: break;
        }
        // The single sample of an empty segment is not counted, so the next segment overwrites it.
        made += n;
    }

    if (debugEnabled)
        debugPoints();
    return made;
}

void SplineOscillator::makeLinear(float* out, int n, const Osc4Data& from, const Osc4Data& to)
{
    if (n < 1)
    {
        out[0] = from.y[0];
        return;
    }
    const float y0 = from.y[0];
    const float y1 = to.y[0];
    const float count = static_cast<float>(n);
    for (int i = 0; i < n; ++i)
    {
        // t stops at (n - 1) / n, leaving the end value to the next segment's first sample: n = 4
        // from 0 to 1 gives 0, 0.25, 0.5, 0.75.
        const float t = static_cast<float>(i) / count;
        out[i] = (1.0f - t) * y0 + t * y1;
    }
}

void SplineOscillator::makeQuadratic(float* out, int n, const Osc4Data& from, const Osc4Data& to)
{
    const float dx = to.x[0] - from.x[0];
    // Also catches NaN, and guards the division by dx below.
    if (! (dx > 0.0f))
    {
        // No width (or x going backwards): the segment has no shape to sample.
        std::fill(out, out + std::max(n, 1), from.y[0]);
        return;
    }
    // x is rescaled to run from 0 to 1 across the segment while y stays as it is. From x 0.2 to
    // 0.6, a control point at 0.3 lands at (0.3 - 0.2) / 0.4 = 0.25.
    const SimplePoint controls[3] = { { 0.0f, from.y[0] },
                                      { (to.x[1] - from.x[0]) / dx, to.y[1] },
                                      { 1.0f, to.y[0] } };
    makeBezier(out, n, controls, 2, 15.0f);
}

// Same scheme as makeQuadratic with a second control point, taken from entry 2 of the end point;
// entry 0 is the end itself.
void SplineOscillator::makeCubic(float* out, int n, const Osc4Data& from, const Osc4Data& to)
{
    const float dx = to.x[0] - from.x[0];
    if (! (dx > 0.0f))
    {
        std::fill(out, out + std::max(n, 1), from.y[0]);
        return;
    }
    const SimplePoint controls[4] = { { 0.0f, from.y[0] },
                                      { (to.x[1] - from.x[0]) / dx, to.y[1] },
                                      { (to.x[2] - from.x[0]) / dx, to.y[2] },
                                      { 1.0f, to.y[0] } };
    makeBezier(out, n, controls, 3, 12.0f);
}

void SplineOscillator::makeBezier(float* out, int n, const SimplePoint* controls, int order, float subSteps)
{
    // The curve is sampled at even steps of u (its horizontal position within
    // the segment), not of its parameter s: s sweeps finely and a value is
    // emitted each time u has moved on by one step. The accumulator keeps the
    // overshoot and emits a value twice when it has built up a whole step.
    const int count = std::max(n, 1);
    // For n = 99 the step is 0.01, and with 15 subSteps s moves by about 0.00067, so the curve is
    // evaluated roughly 1500 times. The n + 1 also keeps the divisor above zero when n is 0.
    const float step = 1.0f / static_cast<float>(n + 1);
    const float increment = step / subSteps;
    float accumulator = 1e-6f;
    float lastU = 0.0f;
    float lastY = controls[0].y;
    int emitted = 0;

    for (float s = 0.0f; s <= 1.0f && emitted < count;)
    {
        // de Casteljau with weights 1 - s and s
        SimplePoint p[4];
        // A fresh copy is needed for each s, because the interpolation overwrites p in place.
        for (int i = 0; i <= order; ++i)
            p[i] = controls[i];
        for (int level = order; level > 0; --level)
            for (int i = 0; i < level; ++i)
            {
                p[i].x = (1.0f - s) * p[i].x + s * p[i + 1].x;
                p[i].y = (1.0f - s) * p[i].y + s * p[i + 1].y;
            }
        const float u = p[0].x;
        const float difference = u - lastU;
        // lastU moves to the real position, past the ideal one, so the excess has to be
        // remembered. With a step of 0.01 and differences of 0.0104, each emission adds 0.0004,
        // and after about 25 of them one value is written twice. Where the curve runs back in x,
        // nothing is emitted until it has passed lastU again.
        if (difference > step)
        {
            lastY = p[0].y;
            out[emitted++] = lastY;
            lastU = u;
            accumulator += difference - step;
            if (accumulator >= step)
            {
                accumulator -= step;
                if (emitted < count)
                    out[emitted++] = lastY;
            }
        }
        const float next = s + increment;
        if (next == s)
            break; // the step is below float resolution: the sweep cannot go on
        s = next;
    }
    // The caller counts on n samples being written, so any shortfall repeats the last value, or
    // the start value if none was emitted.
    while (emitted < count)
        out[emitted++] = lastY;
}

void SplineOscillator::debugPoints()
{
    // Lowered first, so each request prints the points once rather than at every render.
    debugEnabled = false;
    for (int i = 0; i < SPLINE_MAX_POINTS && modulatedPoints[i].type != SPLINE_POINT_OFF; ++i)
    {
        const Osc4Data& p = modulatedPoints[i];
        DBG2("nr %i", i);
        DBG2("type=%s", debugTypeText(p.type));
        const int entries = p.type == SPLINE_POINT_QUADRATIC ? 2 : (p.type == SPLINE_POINT_CUBIC ? 3 : 1);
        for (int k = 0; k < entries; ++k)
        {
            const Osc4ModulationData& m = p.modulationData[k];
            DBG2("x,y[%i] %f, %f", k, static_cast<double>(p.x[k]), static_cast<double>(p.y[k]));
            DBG2("modulationData amount %f, speed %f, status %i, shape %i, source %i", static_cast<double>(m.amount),
                 static_cast<double>(m.speed), static_cast<int>(m.status), static_cast<int>(m.shape),
                 static_cast<int>(m.source));
        }
    }
    DBG2("%s", "\n");
}

void SplineOscillator::setSamplesPerBeat(int samples)
{
    sanityCheckModulatedPoints();
    samplesPerBeat = samples;
}

void SplineOscillator::setParams(double* params)
{
    DBG2("obsolete");
    sanityCheckModulatedPoints();
    if (okPointer(params))
        oscillatorParams = params;
}

void SplineOscillator::setEnvelopes(float* amplitude, float* filter)
{
    amplitudeEnvelope = amplitude;
    filterEnvelope = filter;
}

void SplineOscillator::calculateBlock(int count, float* out, float frequency, float amplitude)
{
    amplitude *= 2.0f;
    if (! osc4DataSet)
    {
        DBG2("Osc4Dat not set");
        return;
    }
    calculateBlockVariableSplineSize(count, out, frequency, amplitude);
}

void SplineOscillator::calculateBlockVariableSplineSize(int, float*, float, float)
{
    DBG2("WARNING: Should not be used");
}

void SplineOscillator::calculateBlockFixedSplineSize(int count, float* out, float frequency, float amplitude)
{
    constexpr int fixedSplineSize = 256;
    if (out == nullptr || count < 1)
        return;
    // Cycle positions per output sample: a frequency of 440 advances by 110. A negative frequency
    // is held at 0.
    const float advance = std::max(frequency / 4.0f, 0.0f);
    for (int i = 0; i < count; ++i)
    {
        const float target = readPosition + advance;
        float sum = 0.0f;
        int passed = 0;
        do
        {
            if (cycleSamplesMade == 0 || readPosition >= static_cast<float>(fixedSplineSize))
            {
                if (readPosition >= static_cast<float>(fixedSplineSize))
                    readPosition -= static_cast<float>(fixedSplineSize);
                cycleSamplesMade = makeNewEnvelopeOfSize(fixedSplineSize, 0, nullptr);
                // What out already holds stays as it is, and since cycleSamplesMade is 0 the next
                // call tries to build the cycle again.
                if (cycleSamplesMade == 0)
                {
                    DBG2("bad osc4 values so muting it, fixedSplineSize %i", fixedSplineSize);
                    return;
                }
            }
            // Truncated segments can make fewer than 256 entries; with 255 made, position 255
            // reads entry 254 again.
            const int index = std::clamp(static_cast<int>(readPosition), 0, cycleSamplesMade - 1);
            sum += cycleBuffer[index];
            ++passed;
            readPosition += 1.0f;
        } while (readPosition < target);
        readPosition = target;
        // Averages the entries passed over and adds the result to what out holds. Subtracting 0.5
        // centres a curve drawn between 0 and 1: an average of 0.75 at amplitude 0.8 adds 0.2. The
        // curve is not inverted here, unlike in calculateFullEnvelope.
        out[i] += amplitude * (sum / static_cast<float>(passed) - 0.5f);
    }
}

// Not a pure query: when both factors are within 0.0001 of 1, both are set to exactly 1. A
// pitchFactor of 1.00005 is snapped this way, while 1.0002 returns true and leaves both untouched.
bool SplineOscillator::isPitchWheeled()
{
    if (std::abs(pitchFactor - 1.0f) > 0.0001f || std::abs(pitchWheelFactor - 1.0f) > 0.0001f)
        return true;
    pitchFactor = 1.0f;
    pitchWheelFactor = 1.0f;
    return false;
}

void SplineOscillator::makeNewEnvelope(float, int offset)
{
    const double whole = std::floor(cycleLength);
    // A cycleLength of 100.25 renders 100 samples into cycleBuffer and adds 0.25 to the carry,
    // which grows with each call until reset clears it.
    fractionalSampleCarry += cycleLength - whole;
    makeNewEnvelopeOfSize(static_cast<int>(whole), offset, nullptr);
}

void SplineOscillator::modulateAllOsc4Data(int, int offset)
{
    if (sourcePoints == nullptr)
        return;
    bool restarted = false;
    for (int i = 0; i < SPLINE_MAX_POINTS && sourcePoints[i].type != SPLINE_POINT_OFF; ++i)
    {
        currentPoint = i;
        const Osc4Data& source = sourcePoints[i];
        if (source.modulationData[0].status == 0 && source.modulationData[1].status == 0
            && source.modulationData[2].status == 0)
            continue;
        // The copy must match its source before a point is modulated. On a mismatch everything is
        // copied again and the walk restarts, with i = -1 becoming 0 through the loop's increment.
        // The restarted flag allows this once per call, as a type the check turns OFF would differ
        // again and loop forever.
        if (source.type != modulatedPoints[i].type
            || source.modulationData[0].status != modulatedPoints[i].modulationData[0].status)
        {
            DBG2("wierd mismatch");
            if (restarted)
                break; // the copy cannot match (an unknown type was turned off)
            copyOsc4Data();
            restarted = true;
            i = -1;
            continue;
        }
        // The number of x, y entries each type uses: none for a start, the end point alone for
        // linear, and one or two control points more for the curves.
        const int entries = source.type == SPLINE_POINT_START ? 0
                            : (source.type == SPLINE_POINT_LINEAR ? 1 : (source.type == SPLINE_POINT_QUADRATIC ? 2 : 3));
        if (source.type == SPLINE_POINT_START)
            DBG2("modulated start, currentPoint %i", currentPoint);
        for (int k = 0; k < entries; ++k)
            if (source.type == SPLINE_POINT_LINEAR || source.modulationData[k].status != 0)
                modulateSubPoint(&sourcePoints[i], &modulatedPoints[i], i, k, offset);
    }
    sanityCheckModulatedPoints();
}

void SplineOscillator::modulateSubPoint(Osc4Data*, Osc4Data*, int, int, int)
{
    DBG2("WARNING: should not be used");
}
