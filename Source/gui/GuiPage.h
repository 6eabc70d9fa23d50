#pragma once
// Base of every page of the editor. A page shows one block of 50 parameters of the
// bank; it places knobs, sliders, choosers and spline controls bound to local numbers
// 0..49 of that block, loads them from the bank without telling anybody, and keeps
// them current through an update queue that any thread may fill and the page's paint
// drains. It also holds the editor preferences (knob drag mode, velocity mode, 3d
// look, thin knob lines, colour scheme) kept in the settings file, the preferences
// menu, and the drawing of the titled page boxes.
//
// Writing to the host is left to the derived page (SectionPage): placing, re-reading
// or rebinding a control never writes anything.
//
// Lifetime: the most derived constructor ends with joinEventBus(); the most derived
// destructor starts with prepareTeardown() (sets destructing, leaves the bus, stops
// listening to the controls), then the controls go.

#include <JuceHeader.h>

#include "core/ExtenedTimer.h"
#include "core/ParamValue.h"
#include "gui/Colorable.h"
#include "gui/ComponentRepaintTimer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Images;
class MultiChoice;
class OzmiJuceKnob;
class OzmiJuceSlider;
class EditorOwner;
class PropertyProxy;
class SplineComponent;

// Layout record of a titled page box; each page reads the numbers as it needs.
struct BoxPos
{
    BoxPos() = default;
    BoxPos(int xIn, int yIn, bool visibleIn, int widthIn, int heightIn)
        : x(xIn), y(yIn), width(widthIn), height(heightIn), visible(visibleIn)
    {
    }
    int x, y, width, height;
    bool visible;
    bool extended = false;
    int extraWidth = 0;
};

// Flipped by the preferences menu's debug item.
extern std::atomic<bool> g_debugThing;

// v when v is 0 or more, else 0.
double returnAtleast0(double v);

class GuiPage : public Colorable,
                public juce::Slider::Listener,
                public juce::Button::Listener,
                public ExtendedTimer,
                private juce::AsyncUpdater
{
public:
    static constexpr int numLocalParams = 50;
    static constexpr int queueLength = 8;

    GuiPage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont, std::shared_ptr<juce::Font> bigFont,
            std::shared_ptr<EventAggregator> eventAggregator, juce::AudioProcessorEditor* editor, juce::String name,
            const Images& images, ParamValue* params);
    ~GuiPage() override;

    //==========================================================================
    // Bank to controls.
    // Queues local number n (numbers of 50 and more are brought down by steps of 50).
    // Any thread: one compare-exchange into a free entry; a full queue drops the
    // number and marks every control for a re-read at the next drain.
    void updateParameter(int paramNr);
    // Applies the queued numbers to their controls without notification. After the
    // queue overflowed, or once a restore has ended since the controls were read,
    // every control is re-read instead (reReadAllControls). Message thread.
    bool updateParameters(int paramsOffset);
    // Every bound control, choosers and spline controls included, read again from
    // the bank without notification, then onControlsReRead. Message thread.
    void reReadAllControls(int paramsOffset);
    // The queue overflowed or a restore ended since the controls were last read in full.
    bool isFullReReadDue() const;
    // Re-reads every knob and slider from the bank without notification. Message thread.
    void reReadAndRepaintSlidersAndKnobs(int paramsOffset);
    // Binds another bank and loads every control from it without notification. Message thread.
    void setParams(ParamValue* params, int paramsOffset);
    int getQueuedParam(int entry) const { return needUpdateParams[entry].load(); }
    // A bank value as a knob or slider shows it: NaN as 0, clamped to 0..1.
    static double shownValue(double bankValue);

    //==========================================================================
    // Preferences (settings file of the process).
    juce::Slider::SliderStyle getKnobSliderStyle();
    void setKnobSliderStyle(juce::Slider::SliderStyle style);
    bool getKnobVelocityBasedMode();
    void setKnobVelocityBasedMode(bool mode);
    void setDrawShadows(bool shadows);
    void setThinLineKnobs(bool thin);
    void updateKnobMode();
    // Opens the preferences menu through the menu seam; returns at once.
    void rightClickPopupMenu();

    // The web item of the preferences menu.
    static const char* webSiteItemText;
    static const char* webSiteAddress;
    using WebLauncher = std::function<void(const juce::URL&)>;
    // Replaces the browser launcher (null restores it); returns the previous one.
    static WebLauncher setWebLauncher(WebLauncher launcher);
    static void launchWebSite();

    //==========================================================================
    // Events and timers. A redraw with a value above 0 repaints and re-applies the
    // knob mode; off the message thread it is recorded and posted there.
    void receiveEvent(EventType type, int value) override;
    void commonEvent(EventType type, int value);
    void timerCallback() override;

    virtual void doDebugThing();
    virtual void prepareForReady() {}
    virtual void onSetParams() {}
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void paint(juce::Graphics&) override {}

    EditorOwner* getOwner();
    std::shared_ptr<EventAggregator> getEventAggregator() { return eventAggregator; }
    juce::AudioProcessorEditor* getEditor() const { return editor; }
    void setSkipRepaint() { skipRepaint = true; }
    bool getSkipRepaint() const { return skipRepaint.load(); }
    bool isDestructing() const { return destructing.load(); }
    // The repaint timer stopped because nothing on it moves (ComponentRepaintTimer::isResting).
    bool isRepaintTimerResting() const { return repaintTimer.isResting(); }

    //==========================================================================
    // Teardown.
    void clearComponents();
    void stopListenToComponents();
    void removeDeleteAndClearComponents();
    // Sets destructing, leaves the event bus and stops listening to the controls.
    // First step of the most derived destructor; idempotent.
    void prepareTeardown();

    //==========================================================================
    // Placing and finding controls. Local numbers outside 0..49 are refused (logged).
    OzmiJuceKnob* placeKnobOrReposition(int x, int y, int paramNr, juce::String title, int size, int steps,
                                        bool bipolar, int paramsOffset);
    OzmiJuceKnob* placeKnob(int x, int y, int paramNr, juce::String title, int size, int steps, bool bipolar,
                            int paramsOffset);
    void placeSliderOrReposition(int x, int y, int paramNr, juce::String title, bool bipolar, int steps, int width,
                                 int paramsOffset);
    void placeSlider(int x, int y, int paramNr, juce::String title, bool bipolar, int steps, int width,
                     int paramsOffset);
    MultiChoice* placeMultiChoiceOrReposition(int x, int y, int width, int paramNr,
                                              const std::vector<std::string>& texts,
                                              const std::vector<std::string>& longTexts, int paramsOffset);
    MultiChoice* placeMultiChoice(int x, int y, int width, int paramNr, const std::vector<std::string>& texts,
                                  const std::vector<std::string>& longTexts, int paramsOffset);
    MultiChoice* stereoMultiChoice(int x, int y, int paramNr, int paramsOffset);
    std::shared_ptr<OzmiJuceKnob> placeCallbackKnob(int x, int y, juce::String title,
                                                    std::function<void(OzmiJuceKnob*)>&& callback, float startValue,
                                                    int size, int steps, bool bipolar);
    std::shared_ptr<MultiChoice> placeCallbackMultiChoice(int x, int y, int width, const std::vector<std::string>& texts,
                                                          const std::vector<std::string>& longTexts,
                                                          std::function<void(MultiChoice*)>&& callback);
    void placeSpline(int x, int y, int paramNr, juce::String title, float startLevel, float endLevel, bool disabled,
                     int paramsOffset);

    juce::Component* getComponentFromParam(int paramNr);
    bool haveComponentOnParamNr(int paramNr);
    void setVisibleComponent(int paramNr, bool visible);
    void updateLabelsColors();

    OzmiJuceKnob* getKnob(int n) const { return inRange(n) ? knobs[n] : nullptr; }
    juce::Label* getKnobLabel(int n) const { return inRange(n) ? knobLabels[n] : nullptr; }
    OzmiJuceSlider* getSlider(int n) const { return inRange(n) ? sliders[n] : nullptr; }
    MultiChoice* getMultiChoice(int n) const { return inRange(n) ? multiChoices[n] : nullptr; }
    SplineComponent* getSpline(int n) const { return inRange(n) ? splines[n] : nullptr; }

    //==========================================================================
    // Page boxes (drawn by the pages' paint code).
    void drawPrettyBox(juce::Graphics& g, float x, float y, float width, float height, float r, juce::String title,
                       bool small, float indent);
    void drawPrettyBox2(juce::Graphics& g, float x, float y, float width, float height, float r,
                        const std::string& label);
    void paintPrettyBox2Label(juce::Graphics& g, float x, float y, float width, float height, float r,
                              const std::string& label);
    // Two boxes joined by a waist that dips in by a quarter of the height at top and bottom.
    void drawPrettyDoubleBox(juce::Graphics& g, float x, float y, float width1, float height, float x2,
                             float width2, float r, juce::String title1, juce::String title2, bool small);
    // A small-style box with a narrow groove cut down from the middle of its top edge; draws no titles.
    void drawPrettyDoubleSubBox(juce::Graphics& g, float x, float y, float width, float height, float r,
                                juce::String title1, juce::String title2);
    // A left and a right box of different heights on a shared bottom edge, the top joined by a curve.
    void drawPrettyMultiHeightBox(juce::Graphics& g, float x, float y, float width1, float height1, float x2,
                                  float width2, float height2, float r, juce::String title1, juce::String title2);
    void drawShadowOfPath(juce::Graphics& g, const juce::Path& path, float offset);
    void drawPatternToPath(juce::Graphics& g, const juce::Path& path, float offset);
    void drawShadowOfStrokePath(juce::Graphics& g, const juce::Path& path);
    static juce::Path roundedBoxPath(float x, float y, float w, float h, float r);

protected:
    static bool inRange(int n) { return n >= 0 && n < numLocalParams; }
    // The two titles of the joined boxes, each centred over its own part.
    void drawTwoBoxTitles(juce::Graphics& g, float x, float y, float w1, float x2, float w2, float r,
                          const juce::String& title1, const juce::String& title2);
    // Runs on the message thread after a redraw request with a value above 0 has
    // repainted the page and re-applied the knob mode.
    virtual void onNeedRedraw() {}
    // Runs after reReadAllControls: a page re-reads here what its bank block does not hold.
    virtual void onControlsReRead() {}
    // Repaints the page once when a full re-read is due (the page timer). Message thread.
    void repaintIfReReadDue();
    // Runs onWake on the message thread: at once there, from any other thread posted
    // there. A page whose timer rests while nothing is pending wakes it this way.
    void wake();
    virtual void onWake() {}
    // A refused repaint waits for the page timer's retry.
    bool isRepaintRetryDue() const { return getNeedRepaint(); }
    void applyKnobSettings(juce::Slider& knob, int size, int steps, int x, int y);
    static void setStepRule(juce::Slider& control, int steps);

    std::atomic<bool> destructing{ false };
    std::atomic<bool> skipRepaint{ false };
    ComponentRepaintTimer repaintTimer;
    const Images& images;
    juce::AudioProcessorEditor* editor;
    ParamValue* params;

    OzmiJuceKnob* knobs[numLocalParams];
    juce::Label* knobLabels[numLocalParams];
    std::vector<std::shared_ptr<OzmiJuceKnob>> callbackKnobs;
    std::vector<std::shared_ptr<juce::Label>> callbackKnobLabels;
    std::vector<std::shared_ptr<MultiChoice>> callbackMultiChoices;
    OzmiJuceSlider* sliders[numLocalParams];
    MultiChoice* multiChoices[numLocalParams];
    SplineComponent* splines[numLocalParams];

    EditorOwner* owner;
    std::shared_ptr<juce::Font> smallFont;
    std::shared_ptr<juce::Font> bigFont;
    std::atomic<int> needUpdateParams[queueLength];

private:
    void handleAsyncUpdate() override;
    void applyRedraw();
    PropertyProxy* settings();
    std::unique_ptr<juce::Label> makeCaption(const juce::String& title, int x, int y, int size);

    // The restore generation of the processor, or 0 without one.
    uint32_t currentRestoreGeneration() const;

    std::atomic<bool> redrawPending{ false };
    std::atomic<bool> wakePending{ false };
    // Set by a producer that found the queue full; cleared by the drain that re-reads.
    std::atomic<bool> fullReReadDue{ false };
    // The processor's restore generation when the controls were last read in full. Message thread.
    uint32_t restoreGenerationRead = 0;
    // The generation repaintIfReReadDue last asked a repaint for.
    uint32_t restoreGenerationNudged = 0;
    bool tornDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GuiPage)
};

// Result handler of the preferences menu; a null page (deleted meanwhile) is ignored.
void rightClickMenuCallback(int result, GuiPage* page);
