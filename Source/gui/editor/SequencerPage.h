#pragma once
// The step sequencer's page, over the whole 1000 x 600 window: the step grid in a
// titled frame, a 12-way pattern selector, "autoplay", "copy pattern", "paste
// pattern", a "one shot"/"loop" choice, a "shuffle" knob, "sequencer mode" and
// "main page" (which asks the editor to close the page). The controls write plain
// fields of the processor and call the engine's auto-play operations; none of
// them is a host parameter.
//
// The editor builds the page anew each time it is shown; its destructor calls the
// close callback. Event handlers that run off the message thread only set atomics;
// the toggles, the shuffle knob and the grid catch up on the message thread, after
// a redraw request (toggles, and the lanes with the drum types) and after a state
// restore (all of them).

#include "gui/GuiPage.h"
#include "gui/controls/OzmiTextButton.h"
#include "gui/controls/OzmiTextMultiButton.h"
#include "gui/editor/SequencerComponet.h"

#include <atomic>
#include <functional>
#include <memory>

class SequencerPage : public GuiPage, public OzmiTextButtonListener
{
public:
    SequencerPage(EditorOwner* processor, std::shared_ptr<juce::Font> font,
                  std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventBus,
                  juce::AudioProcessorEditor* editor, juce::String name, const Images& images, ParamValue* params,
                  std::function<void()> onClose);
    ~SequencerPage() override;

    void receiveEvent(EventType type, int value) override;
    void OzmiTextButtonCallback(OzmiTextButton* button) override;
    void mouseMove(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    SequencerComponet& getGrid() { return sequencerComponent; }
    OzmiTextMultiButton& getPatternSelector() { return *activePatternButton; }
    OzmiTextButton& getAutoplayButton() { return autoplayButton; }
    OzmiTextButton& getCopyButton() { return copyButton; }
    OzmiTextButton& getPasteButton() { return pasteButton; }
    OzmiTextButton& getSequencerModeButton() { return sequencerModeButton; }
    OzmiTextButton& getMainPageButton() { return mainPageButton; }
    OzmiJuceKnob& getShuffleKnob() { return *shuffleKnob; }
    MultiChoice& getLoopChoice() { return *loopChoice; }
    // The framed area's top and height, as the constructor laid them out.
    static int boxYOffset();
    static int boxHeight();

protected:
    void onNeedRedraw() override;

private:
    void patternChosen();
    void shuffleTouched(OzmiJuceKnob* knob);
    void syncToggles();
    void catchUpWithRestore();
    // Places the grid, the frame and the controls around it from the grid's height.
    void layOut();
    void drawBackground(juce::Graphics& g);

    std::shared_ptr<OzmiTextMultiButton> activePatternButton;
    bool needsBackgroundRedraw = true;
    juce::Image backgroundImage;
    SequencerComponet sequencerComponent;
    OzmiTextButton autoplayButton;
    OzmiTextButton copyButton;
    OzmiTextButton pasteButton;
    std::function<void()> onClose;
    OzmiTextButton sequencerModeButton;
    OzmiTextButton mainPageButton;
    std::shared_ptr<MultiChoice> loopChoice;
    std::shared_ptr<OzmiJuceKnob> shuffleKnob;
    std::shared_ptr<juce::Label> shuffleLabel;
    // The shuffle value the knob last read or wrote: a knob write only replaces that
    // value, never one that a restore stored meanwhile.
    float shownShuffle = 0.0f;
    // A restore ended (any thread); the message thread re-reads what it restored.
    std::atomic<bool> restorePending{ false };
    std::atomic<bool> constructed{ false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SequencerPage)
};
