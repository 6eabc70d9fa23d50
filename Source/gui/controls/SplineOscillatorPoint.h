#pragma once
// The points of a drawn envelope curve while it is edited, and the spline
// parameter block through which the curve reaches the voices.
//
// A curve is a doubly linked list of up to 16 points in the editor's pixels
// (x to the right, y downwards: the top edge is full level). Each point after
// the first ends one segment: straight, quadratic (one control point) or cubic
// (two control points). The editor owns every node; nodes delete each other
// only through deleteAllNextPoints and deletePoint.
//
// The block is 16 slots of 30 doubles. Slot k holds point k:
//   0 present flag (1.0)       1..6 x, y, controlX, controlY, controlX2, controlY2
//   7 type / 100                   (as fractions of the editor's width and height)
//   8..12, 13..17, 18..22  modulation records 0, 1, 2: status / 100, amount / 2,
//                          source / 100, speed, shape / 100
//   23..29 reserved (never written, never read)
// Slots after the end point hold 0.1 (off) in field 7 and keep their other old
// values. Integer fields read back as the nearest integer to 100 v taken in
// single precision.
//
// Message thread only.

#include <JuceHeader.h>

#include "voices/SplineOscillator.h"

#include <cstdint>

class EventAggregator;
class SplineOscillatorEditor;

constexpr int SPLINE_BLOCK_POINTS = 16;
constexpr int SPLINE_BLOCK_VALUES_PER_POINT = 30;
constexpr int SPLINE_BLOCK_VALUES = SPLINE_BLOCK_POINTS * SPLINE_BLOCK_VALUES_PER_POINT;
// Written as the speed of a point's modulation record 1 while that speed is 0.
// The printed value, one ulp above what 100.0 / 201.0 gives.
constexpr double SPLINE_DEFAULT_RECORD_ONE_SPEED = 0.49751243781094534;

// Wave shapes of a sub-point's own modulation oscillator.
enum ModulationShape : int
{
    MODULATION_SINE = 0,
    MODULATION_TRIANGLE = 1,
    MODULATION_SAW = 2,
    MODULATION_REVERSE_SAW = 3,
    MODULATION_SQUARE = 4,
    MODULATION_OSC4 = 5,
    MODULATION_OH_SNAP = 6,
    MODULATION_RANDOM_SAMPLE_AND_HOLD = 7,
    MODULATION_RANDOM_SAMPLE_AND_GLIDE = 8
};

// The modulation of one sub-point. status: 0 off, 1 horizontal, 2 vertical.
// source: 0 own oscillator relative to the note, 1 relative to the beat, 2 LFO 1,
// 3 LFO 2, 4 amplitude envelope, 5 filter envelope, 6 and 7 the same inversed,
// 8 own oscillator in Hz. The swing reaches amount x maxX / 2 (or maxY / 2) to
// either side.
struct ModulationPoint
{
    int status = 0;
    ModulationShape shape = MODULATION_SINE;
    double amount = 0.0;
    double speed = 0.0;
    int source = 0;
    bool beingDragged = false;
};

class SplineOscillatorPoint
{
public:
    // Links the new point in after previous (the old next point's previousPoint
    // is the caller's to fix), joins start's chain and renumbers it from 0.
    SplineOscillatorPoint(SplinePointType type, SplineOscillatorPoint* previous, SplineOscillatorPoint* start);

    //==========================================================================
    // Setters that act on this point and every point after it.
    void setMaxXY(double w, double h);
    void setEventAggregator(EventAggregator* aggregator);
    void setSplineOscillatorEditor(SplineOscillatorEditor* owner);
    void setStartPoint(SplineOscillatorPoint* start);
    void setEndPoint(SplineOscillatorPoint* end);
    // A non-null block is stored; then the stored block is set on the chain.
    void setParams(double* block);
    // Numbers the chain n, n + 1, ...
    void setPointNr(int n);
    void setNextPoint(SplineOscillatorPoint* next) { nextPoint = next; }

    SplineOscillatorEditor* getSplineOscillatorEditor() const { return editor; }
    // The next point, or null at the end of the curve.
    SplineOscillatorPoint* getNext();
    // As getNext, and null also when the next point is off.
    SplineOscillatorPoint* getNextNotOff();
    bool isFirstPoint() const { return startPoint == this; }
    // Whether this is the end point. An end point followed by a point that is not
    // off first hands the end over to it.
    bool isLastPoint();
    SplineOscillatorPoint* getFirstPoint();
    // Nodes from this one along nextPoint, off nodes included.
    int nrOfPoints() const;
    // The last node before the first off node becomes the end point of all.
    void findAndSetEndPoint();
    SplineOscillatorPoint* getPointNr(int n);

    //==========================================================================
    // The block. Writing runs down the list from the first point and pushes the
    // block to the voice at the end; reading appends the points it finds.
    void updateParamsValues();
    void updateValuesFromParams();

    // The chain check from this point to the end: repairs what it can, stops at
    // the first failed test and then returns false.
    bool sanityCheckAndFixPoints();
    // Shrinks horizontal swings that reach a neighbour; true when all fitted.
    bool makeSureModulationWithinLimits();
    double leftMostPointWithModulation() const;
    double rightMostPointWithModulation() const;
    // The free x range of sub-point sub.
    void getHorizontalModulationLimits(int sub, double* left, double* right);

    // Sets all six coordinates without limits; the chain check's result.
    bool setPoints(double x, double y, double controlX, double controlY, double controlX2, double controlY2);
    void getSubPointCoordinate(int sub, double& xOut, double& yOut) const;

    void deleteAllNextPoints();
    void suicide();

    bool anyModulation() const;
    static void setSourceSelfNoteIfNotSourceSelf(ModulationPoint* m);
    static juce::String getShapeText(ModulationShape shape);
    juce::String getModulationInfoString() const;
    void debugPoints();
    void printDebugInfo() const;
    void debugThisCoordinates() const;

    //==========================================================================
    // Editing. Moves within the limits that keep every segment's x order,
    // modulation swings included; a refused move changes nothing (false).
    bool setX(double v);
    bool setY(double v);
    bool setControlX(double v);
    bool setControlY(double v);
    bool setControlX2(double v);
    bool setControlY2(double v);
    void setModulationFromCoordinates(double mx, double my, int sub);

    // Inserts a point of the type with random values after this one; null when
    // the curve already has 16 points.
    SplineOscillatorPoint* addRandomPointAfterThis(SplinePointType newType);
    void randomValues();
    // Removes a sub-point, or the point itself. True when the point deleted
    // itself: the caller must not touch it any more.
    bool deletePoint(int sub);

    double getHighestPoint();
    double getLowestPoint();
    double getLocalHighestPoint() const;
    double getLocalLowestPoint() const;
    void multiplyYValues(double f);
    void moveYValues(double d);

    // Hit test of the editor: sets the over-flags (5 px around the point, 4 px
    // around the control points the type has); true when any is set.
    bool hitTest(double mx, double my);
    // Drops the over-flags of sub-points the type does not have.
    void sanityFixSelectionStatus();
    bool anyOver() const { return overPoint || overControl || overControl2; }
    void clearOver() { overPoint = overControl = overControl2 = false; }
    void clearSelected() { selectedPoint = selectedControl = selectedControl2 = false; }

    // Identifies the node for the lifetime of the process (an address may be reused).
    std::uint64_t getUid() const { return uid; }

    //==========================================================================
    bool overPoint = false, overControl = false, overControl2 = false;
    bool selectedPoint = false, selectedControl = false, selectedControl2 = false;
    SplinePointType type = SPLINE_POINT_OFF;
    SplineOscillatorPoint* previousPoint = nullptr;
    SplineOscillatorPoint* nextPoint = nullptr;
    SplineOscillatorPoint* startPoint = nullptr;
    SplineOscillatorPoint* endPoint = nullptr;
    ModulationPoint modulationPoint[3];
    double x = 0.0, y = 0.0;
    double controlX = 0.0, controlY = 0.0;
    double controlX2 = 0.0, controlY2 = 0.0;
    double maxX = 999.0, maxY = 999.0;
    int pointNr = -1;
    SplineOscillatorEditor* editor = nullptr;
    EventAggregator* eventAggregator = nullptr;
    double* params = nullptr;

private:
    bool horizontal(int j) const { return modulationPoint[j].status == 1; }
    bool vertical(int j) const { return modulationPoint[j].status == 2; }
    // Half the horizontal swing of record j, 0 when it is not horizontal.
    double hSwing(int j) const { return horizontal(j) ? modulationPoint[j].amount * maxX / 2.0 : 0.0; }
    bool independentEndPoints() const;
    void writeSlot();
    void readSlot();
    void repaintEditor();

    std::uint64_t uid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SplineOscillatorPoint)
};

// Inserts a point of the type with random values after point and relinks the
// list; null when the curve already has 16 points.
SplineOscillatorPoint* AddSplinePointAfterPoint(SplineOscillatorPoint* point, SplinePointType type);

// The validity test of a block: slots 0 and 1 present and at different x, and
// every one of the 480 values within 0..1. Values outside (NaN and infinities
// too) are logged and clamped in the block (NaN to 0); the result is then false.
bool splineBlockIsSane(double* block);

// Speeds of the own-oscillator modulation sources, stored as 0..1.
double osc4PointSpeedinBeatTo0to1(double beats);
double osc4PointSpeedinBeatFrom0to1(double speed);
double osc4PointSpeedinHzTo0to1(double hz);
double osc4PointSpeedinHzFrom0to1(double speed);

// The first fraction j/k (j up to 64, k up to 512, smallest j first) within a
// relative 1/10000 of v as "j/k", else v with five decimals.
juce::String decimalToFraction(double v);
// a = b, or |a - b| < a / 10000.
bool closeEnough(double a, double b);
double smallest(double a, double b);
double biggest(double a, double b);
bool between(double v, double lo, double hi);
