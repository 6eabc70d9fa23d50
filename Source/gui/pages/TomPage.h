#pragma once
// The page of a tom slot: one "body" box with the pitch, decay, FM and noise knobs
// and their random spreads, a "lock to note" toggle that makes the pitch display
// show the note at or above the tuned frequency (the sound does not read it), the
// distortion amount and type, the stereo choice and the logo.

#include "gui/controls/OzmiTextButton.h"
#include "gui/pages/DrumPage.h"

#include <memory>

class TomPage : public DrumPage, public OzmiTextButtonListener
{
public:
    TomPage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont, std::shared_ptr<juce::Font> bigFont,
            std::shared_ptr<EventAggregator> eventAggregator, juce::AudioProcessorEditor* editor, juce::String pageName,
            const Images& images, ParamValue* params, int sectionNr);
    ~TomPage() override;

    // The layout step: logo, knobs, toggle, chooser and stereo choice.
    void placeKnobs();
    // The toggle writes local 10 (1 on, 0 off) to the host, sends EVENT_PARAM_UPDATE 0
    // and marks the slot dirty.
    void OzmiTextButtonCallback(OzmiTextButton* button) override;
    juce::String valueText(int paramNr, float value) override;

    OzmiTextButton* getLockToNoteButton() const { return lockToNoteButton.get(); }
    // x of the box (centred on the page at construction) and its width.
    static int boxX();
    static int boxWidth();

protected:
    void drawBoxes(juce::Graphics& g) override;

private:
    std::unique_ptr<OzmiTextButton> lockToNoteButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TomPage)
};
