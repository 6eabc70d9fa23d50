#pragma once
// The curve renderer behind the spline envelopes. A curve is up to 16 points;
// each point after the first ends one segment (straight, quadratic or cubic
// Bezier) that runs from the previous point to it. The renderer turns the curve
// into a run of samples; SplineEnvelope keeps the result.
//
// Coordinates are fractions of the curve editor: x runs left to right, y top to
// bottom (0 is the top), so the envelope level is 1 - y.

#include <JuceHeader.h>

#include <cstdint>

// The kind of the segment that ends at a point (stored as a 32-bit int).
enum SplinePointType : int32_t
{
    SPLINE_POINT_START = 0,
    SPLINE_POINT_LINEAR = 1,
    SPLINE_POINT_QUADRATIC = 2,
    SPLINE_POINT_CUBIC = 3,
    SPLINE_POINT_OFF = 10
};

// "start", "linear", "quadratic", "cubic", "off", else "unknown type".
const char* SplinePointType2string(SplinePointType type);

// One modulation record of a (control) point. Carried, copied and compared, but
// no envelope applies it.
struct Osc4ModulationData
{
    int32_t status = 0; // 0: no modulation
    float amount = 0.0f;
    float speed = 0.0f;
    int32_t shape = 0;
    int32_t source = 0;
};

// amount is not compared.
bool operator==(const Osc4ModulationData& a, const Osc4ModulationData& b);
bool operator!=(const Osc4ModulationData& a, const Osc4ModulationData& b);

// One spline point: the point itself (entry 0) and the control points 1 and 2 of
// the segment that ends here (quadratic segments use 1, cubic ones 1 and 2).
struct Osc4Data
{
    float x[3] = { 0.0f, 0.0f, 0.0f };
    float y[3] = { 0.0f, 0.0f, 0.0f };
    int32_t type = SPLINE_POINT_OFF; // a SplinePointType; other values are reset to off
    Osc4ModulationData modulationData[3];
};

// Exact float comparison (a NaN never equals).
bool operator==(const Osc4Data& a, const Osc4Data& b);
bool operator!=(const Osc4Data& a, const Osc4Data& b);

// Shared between an envelope and its renderer: the renderer re-copies the
// points when the counter differs from the one it saw last.
struct SharedSplineData
{
    uint8_t changeCounter : 4;
    uint8_t hasModulation : 1;
    SharedSplineData() : changeCounter(0), hasModulation(0) {}
};

struct SimplePoint
{
    float x = 0.0f;
    float y = 0.0f;
};

// Number of points in a curve and of doubles per point in a spline parameter block.
constexpr int SPLINE_MAX_POINTS = 16;
constexpr int SPLINE_VALUES_PER_POINT = 30;

// Reads 16 points from a spline parameter block (16 x 30 doubles: per point x, y,
// the two control points, type / 100 and three modulation records). The shared
// record does not affect the result.
void updateOsc4DataFromParams(Osc4Data* points, const double* block, SharedSplineData shared);

class SplineOscillator
{
public:
    static constexpr int cycleBufferSize = 8192;

    SplineOscillator();

    // Zeroes the oscillator-mode state and the modulation pass, then checks the points.
    void reset();
    // Warns about points whose x goes backwards and turns unknown types off.
    void sanityCheckModulatedPoints();
    // The owner's 16 points; copied into the working points at every build.
    void setOsc4Data(Osc4Data* points);
    void copyOsc4Data();
    void setSharedSplineData(SharedSplineData* shared);

    // Renders a whole envelope of count samples (level = 1 - y); the samples the
    // curve does not reach hold its last value.
    void calculateFullEnvelope(int count, float* values);
    // Renders the curve segment by segment into out (into cycleBuffer when out is
    // null); returns the number of samples made, never more than size.
    int makeNewEnvelopeOfSize(int size, int offset, float* out);

    // One segment of n samples (at least one value is written; n must not exceed
    // the room left in the output).
    void makeLinear(float* out, int n, const Osc4Data& from, const Osc4Data& to);
    void makeQuadratic(float* out, int n, const Osc4Data& from, const Osc4Data& to);
    void makeCubic(float* out, int n, const Osc4Data& from, const Osc4Data& to);

    // Logs the points up to the first off one.
    void debugPoints();

    // Periodic-waveform mode. The envelopes never use it.
    void setSamplesPerBeat(int samples);
    void setParams(double* params);
    void setEnvelopes(float* amplitudeEnvelope, float* filterEnvelope);
    bool usingAmpEnvelope() { return false; }
    void calculateBlock(int count, float* out, float frequency, float amplitude);
    void calculateBlockVariableSplineSize(int count, float* out, float frequency, float amplitude);
    void calculateBlockFixedSplineSize(int count, float* out, float frequency, float amplitude);
    bool isPitchWheeled();
    void makeNewEnvelope(float frequency, int offset);
    void modulateAllOsc4Data(int size, int offset);
    void modulateSubPoint(Osc4Data* source, Osc4Data* target, int pointNr, int subPoint, int offset);

    const Osc4Data* getModulatedPoints() const { return modulatedPoints; }

private:
    // Shared by the two Bezier segments: samples the curve at even steps of u.
    void makeBezier(float* out, int n, const SimplePoint* controls, int order, float subSteps);

    int32_t id = 0;
    bool envelopeMode = true;
    bool debugEnabled = false;
    SharedSplineData* sharedSplineData = nullptr;
    uint8_t seenChangeCounter = 0;
    float cycleBuffer[cycleBufferSize] = {};
    int32_t currentPoint = 0;
    Osc4Data* sourcePoints = nullptr;
    Osc4Data modulatedPoints[SPLINE_MAX_POINTS];
    bool osc4DataSet = false;

    // Oscillator-mode state.
    double phase = 0.0;
    float pitchFactor = 1.0f;
    float pitchWheelFactor = 1.0f;
    int samplesPerBeat = 22050;
    double cycleLength = 100.0;
    double fractionalSampleCarry = 0.0;
    float readPosition = 0.0f;
    int cycleSamplesMade = 0;
    float modulationPhases[SPLINE_MAX_POINTS][3] = {};
    float modulationValues[SPLINE_MAX_POINTS][3] = {};
    float modulationIncrements[SPLINE_MAX_POINTS][3] = {};
    double* oscillatorParams = nullptr;
    float* amplitudeEnvelope = nullptr;
    float* filterEnvelope = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SplineOscillator)
};
