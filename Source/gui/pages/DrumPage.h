#pragma once
// Shared frame of the drum pages (one page class per drum type, shown on the left
// 460 x 600 pixels of the editor for the selected slot).
//
// What the frame gives a page:
//   - the fading parameter display, the section logo, the cached background
//     (palette colour 3, the metal texture when shadows are on, a radial gradient,
//     then the page's boxes through drawBoxes) redrawn only when flagged;
//   - event handling: host changes of the page's block go into the update queue
//     (drained at the end of paint); a redraw request flags the background and,
//     with a value above 0, re-reads every knob and slider on the message thread;
//     a chooser of the page writes its value to the host inside a gesture;
//   - the parameter display's skeleton: mute until constructed and for 1000 ms
//     after, a chooser's long text, else the page's valueText;
//   - the settings menu on a right or modifier click;
//   - the sample file dialog: asynchronous, JUCE's own browser (files and folders),
//     WAV files only in any letter case, one open dialog per page type, owned by
//     the page (a page that goes with its dialog open closes it and clears the flag).
//
// A page class derives from DrumPage, places its controls in its constructor with
// place*OrReposition(..., getSectionOffset()), and ends its constructor with
// finishConstruction(...) (which joins the event bus). Its destructor starts with
// prepareTeardown(). Event handlers off the message thread only set atomics.

#include <JuceHeader.h>

#include "gui/LogoComponent.h"
#include "gui/ParameterShower.h"
#include "gui/SectionPage.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class OzmiTextButton;
class OzmiTextButtonListener;

// The open flag of one page type's sample dialog: a static of that page's source,
// shared by every page of the type in the process. Message thread.
struct SampleDialogState
{
    std::atomic<bool> fileDialogOpen{ false };
    // Counts the dialogs opened; an answer for an older dialog is ignored.
    int generation = 0;
};

class DrumPage : public SectionPage
{
public:
    // Milliseconds on a monotonic clock; the parameter display's mute and the kick
    // page's settle time read it. Tests install their own.
    using Clock = std::function<juce::int64()>;
    // Waits ms milliseconds (the kick page's destructor). Tests install their own.
    using Sleeper = std::function<void(int ms)>;
    // Each returns the previous one; null restores the default.
    static Clock setClock(Clock clock);
    static Sleeper setSleeper(Sleeper sleeper);
    static juce::int64 now();
    static void sleepMs(int ms);

    static constexpr int pageWidth = 460;
    static constexpr int pageHeight = 600;
    static constexpr int muteMs = 1000;

    // Posted to the editor (juce::Component::postCommandMessage) by a page that wants
    // to be built anew for its slot: the base plus the slot number.
    static constexpr int rebuildPageCommand = 0x7a700;

    static const char* const sampleDialogTitle;
    static const char* const sampleDialogPattern;

    DrumPage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont,
             std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventAggregator,
             juce::AudioProcessorEditor* editor, juce::String pageName, const Images& images, ParamValue* params,
             int sectionNr, const juce::String& showerName);
    ~DrumPage() override;

    // The frame's handling (queue, redraw, choosers), then commonEvent. Any thread.
    void receiveEvent(EventType type, int value) override;
    // Cached background, overlays, then the update queue drained.
    void paint(juce::Graphics& g) override;
    // Right button or a modifier key: the settings menu; anything else nothing.
    void mouseDown(const juce::MouseEvent& e) override;
    void buttonClicked(juce::Button* button) override;
    void setParameterShowerText(int paramNr, float value) override;

    // The display text of a local number without a chooser; "%.3f" of the value by default.
    virtual juce::String valueText(int paramNr, float value);

    bool isConstructed() const { return constructed.load(); }
    juce::int64 getInitTime() const { return initTime; }
    ParameterShower& getParameterShower() { return parameterShower; }
    LogoComponent* getLogo() const { return logo.get(); }
    bool getNeedToRedrawGeneratedBackground() const { return needToRedrawGeneratedBackground.load(); }
    const juce::Image& getBackgroundImage() const { return backgroundImage; }

    //==========================================================================
    // Sample dialog.
    // A folder, or an existing file named *.wav in any letter case.
    static bool isWavFileOrFolder(const juce::File& file);
    // Opens the dialog unless one of this page type is open ("already open,
    // skipping."; false). onResult runs later on the message thread, while the page
    // lives, with the chosen WAV file or folder, or an empty file when the user
    // cancelled or chose something else (refused with a warning); the flag is
    // cleared after it. Message thread.
    bool openSampleDialog(SampleDialogState& state, const juce::File& startFolder,
                          std::function<void(const juce::File& chosen)> onResult);
    bool hasOpenSampleDialog() const { return dialogState != nullptr; }

protected:
    // The section logo at the bounds, added to the page.
    void makeLogo(juce::Rectangle<int> bounds);
    // The distortion chooser's texts (short and long alike).
    static std::vector<std::string> distortionTexts();
    // The EQ sliders (locals 0 to 2) from base + 30, the distortion knob (3) below
    // them and its chooser (4) below that. False, with a warning, when the EQ's
    // last slider could not be placed (the rest is then left out).
    bool placeEqAndDistortion(int base, int offset);
    // The tom body's column, shared by the tom and snare pages: the decay, FM and
    // pitch knobs (locals 1, 3, 5) at x from top down, each with its random knob
    // (2, 4, 6), then the "lock to note" toggle for local 10 (made once, for the listener).
    void placeTomBody(int x, int top, const juce::String& pitchLabel, std::unique_ptr<OzmiTextButton>& lockButton,
                      OzmiTextButtonListener* listener, int offset);
    // A click on that toggle: local 10 written as a user's move, the pages told, the slot rendered again.
    void lockToNoteClicked(const OzmiTextButton& button);
    // An EQ slider's display text of a value: "+/- 0", "boost x" or "cut x".
    static juce::String eqText(float value);
    // The tom body's pitch as text: hertz, with the nearest note when locked to it.
    juce::String tomPitchText() const;
    // The construction's last steps: the display on the repaint timer (started at
    // repaintHz), bounds (50, 100, 360, 45), forwarding clicks to the page; the
    // events registered; the first text; initTime and constructed; the bus joined.
    // The last call of the most derived constructor.
    void finishConstruction(int repaintHz, std::initializer_list<EventType> events, const juce::String& firstText);
    // Frame steps 1 to 3 of an event (no commonEvent). Any thread.
    void frameEvent(EventType type, int value);
    // Fills the background image: colour 3, texture, gradient, then drawBoxes.
    void redrawBackgroundImage();
    virtual void drawBoxes(juce::Graphics&) {}
    virtual void paintOverlays(juce::Graphics&) {}
    // Whether the display goes on with valueText for a number without a control.
    virtual bool showsTextWithoutControl() const { return false; }
    // Asks the editor to build this slot's page anew, later on the message thread. The
    // editor does so only while it still shows this slot and no switch to another slot
    // is pending, so a row the user picked meanwhile stays shown. Message thread.
    void askEditorForRebuild();
    // Closes this page's dialog, if it has one open, and clears the flag. Message thread.
    void dropSampleDialog();
    // Stores the path as the processor's lastOpenedThumpFileOrDir, which state calls
    // read and write under the state-call lock: at once when that lock is free, else
    // when the state call holding it ends (the page never waits for it).
    void rememberOpenedPath(const std::string& path);

    juce::int64 initTime = 0;
    ParameterShower parameterShower;
    std::shared_ptr<LogoComponent> logo;
    std::atomic<bool> needToRedrawGeneratedBackground{ true };
    juce::Image backgroundImage;
    std::atomic<bool> constructed{ false };
    ParamValue* voiceParams = nullptr;

private:
    void finishSampleDialog(int generation, const juce::File& chosen,
                            const std::function<void(const juce::File&)>& onResult);

    SampleDialogState* dialogState = nullptr;
    int dialogGeneration = 0;
    std::shared_ptr<void> dialogHandle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DrumPage)
};
