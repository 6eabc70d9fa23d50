#pragma once
// The component on which the user draws an envelope curve of up to 16 points:
// drag points and control points, double-click to add or remove detail, and a
// point menu and a background menu (delete, insert, normalise, randomise). The
// curve is written into a spline parameter block (SplineOscillatorPoint.h) and
// pushed to the voice: through voiceUpdateCallback when it is set, otherwise to
// the drum slot sectionNr (the sample player's amplitude envelope).
//
// Hosting: construct it with the page's bus, the palette of its look and feel,
// the block, the processor and the slot; set its bounds, add it and make it
// visible; call setSplineDataParams with the same block. The curve is built at
// the first paint (from the block when it passes the validity test, else the
// default curve) at the size the editor has then. The editor keeps a plain
// pointer to the block: whoever builds it keeps the block's owner alive.
//
// While the mouse is pressed the block is written at every step, but pushed at
// most once per 100 ms (the write-back timer's pushes included) and once more at
// mouse-up; a push may rebuild a whole sample.
//
// Message thread only.

#include <JuceHeader.h>

#include "gui/controls/SplineOscillatorPoint.h"

#include <cstdint>
#include <functional>

class ColorSet;
class EventAggregator;
class EditorOwner;
class ParameterShower;
class SplineOscillatorEditor;

// Writes the block 1000 ms after the first edit of a burst, then every 500 ms
// while edits keep coming.
class UpdateParamsFromPointsTimer : public juce::Timer
{
public:
    void restartCountDown(SplineOscillatorPoint* first);
    void timerCallback() override;

    bool editedWhileRunning = false;
    SplineOscillatorPoint* firstPoint = nullptr;
};

// What a popup menu acts on.
struct PointPopupMenuData
{
    int pointNr = 0;
    SplineOscillatorEditor* editor = nullptr;
    SplineOscillatorPoint* point = nullptr;
    SplineOscillatorPoint* firstPoint = nullptr;
    int subPoint = 0;
};

// The record of the menu opened last, process-wide; every editor constructor
// empties it. Filled for the log and for compatibility only: each menu's result
// handler acts on the copy it was opened with.
extern PointPopupMenuData global_pointPopupMenuData;

// The copy a menu carries: the record, the point's identity and a safe pointer
// to the editor.
struct PointMenuRecord
{
    PointPopupMenuData data;
    std::uint64_t pointUid = 0;
    juce::Component::SafePointer<SplineOscillatorEditor> editor;
};

// Result handler of both menus; editor is null when it was deleted meanwhile.
void pointPopupMenuCallback(int result, SplineOscillatorEditor* editor, const PointMenuRecord& record);
// Inserts a point of the type after the record's point.
SplineOscillatorPoint* AddSplinePoint(PointPopupMenuData* record, SplinePointType type);

class SplineOscillatorEditor : public juce::Component, public juce::Slider::Listener
{
public:
    using Clock = std::function<double()>;

    SplineOscillatorEditor(juce::String name, EventAggregator* eventAggregator, const ColorSet* colorSet,
                           double* block, EditorOwner* processor, int sectionNr);
    ~SplineOscillatorEditor() override;

    // Also the block the points write from now on.
    void setSplineDataParams(double* block);
    double* getSplineDataParams() const { return splineDataParams; }
    void setParameterShower(ParameterShower* shower) { parameterShower = shower; }
    const ColorSet* getColors() const { return colorSet; }
    // The optional rotary slider of the point menu's Hz speed; null for none.
    void setSpeedSlider(juce::Slider* slider);
    juce::Slider* getSpeedSlider() const { return speedSlider; }

    // Pushes the block to the voice (skipped while invisible or disabled).
    void updateVoiceWithParams();

    bool paramsValuesIsSane();
    void makePointsFromParams();
    void makeDefaultPoints();
    // Deletes the present curve and starts a new one at (0, startY).
    SplineOscillatorPoint* startNewCurve(double startY);
    void makeRandomPoints();
    void randomizePoints();
    void normalizePoints();

    SplineOscillatorPoint* updateStates(const juce::MouseEvent& e);
    void makeNewPointAt(const juce::MouseEvent& e);
    void showPointPopupMenu(SplineOscillatorPoint* p);
    void showNonPointPopupMenu();
    // Whether p is a node of this editor's list with that identity.
    bool containsPoint(const SplineOscillatorPoint* p, std::uint64_t uid) const;

    void sliderValueChanged(juce::Slider* slider) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    SplineOscillatorPoint* getFirstPoint() const { return firstPoint; }
    int getSectionNr() const { return sectionNr; }
    bool isNormalizing() const { return normalizing; }
    bool getMouseIsOver() const { return mouseIsOver; }
    UpdateParamsFromPointsTimer& getUpdateTimer() { return updateTimer; }

    // The clock of the push limit, in milliseconds (default: the framework's
    // high-resolution counter).
    void setPushClock(Clock clock);
    // Called after every push with the push clock's time at its start.
    std::function<void(double)> onPush;

    static constexpr double minPushIntervalMs = 100.0;

    bool independentEndPoints = true;
    bool modulationEnabled = false;
    std::function<void(double*)> voiceUpdateCallback;
    bool showPointLabels = false;
    // Label text for a point from its relative height (0 at the top).
    std::function<juce::String(float)> pointToLabelCallback;

private:
    // The push itself, without the limit.
    void pushNow();
    void paintPointParts(juce::Graphics& g, SplineOscillatorPoint* p);
    SplineOscillatorPoint* lastNode() const;

    int sectionNr;
    EditorOwner* audioProcessor;
    UpdateParamsFromPointsTimer updateTimer;
    juce::Slider* speedSlider = nullptr;
    // The record of the menu that showed the speed slider last.
    PointMenuRecord speedSliderRecord;
    ParameterShower* parameterShower = nullptr;
    const ColorSet* colorSet;
    bool mouseIsOver = false;
    SplineOscillatorPoint* firstPoint = nullptr;
    double* splineDataParams;
    EventAggregator* eventAggregator;
    bool normalizing = false;

    Clock pushClock;
    bool mousePressed = false;
    bool pushPending = false;
    bool pushedOnce = false;
    double lastPushMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SplineOscillatorEditor)
};
