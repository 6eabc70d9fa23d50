#pragma once
// The page of a snare slot: a "body" box (level, decay, FM and tune with their random
// spreads, the "lock to note" toggle that changes the tune display only), a "grain"
// box (the waveform of the rattle's granular buffer, its sample chooser, level and
// grain envelope), a "noise" box (noise, rattle, the warm EQ sliders, distortion
// amount and type) and a "clap" box, plus the stereo choice, the logo and the display.

#include "gui/controls/OzmiTextButton.h"
#include "gui/controls/ThumpChooserMultiChoice.h"
#include "gui/controls/ThumpWaveShower.h"
#include "gui/pages/DrumPage.h"

#include <memory>

class SnarePage : public DrumPage, public OzmiTextButtonListener, public ThumpChooserMultiChoiceListener
{
public:
    SnarePage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont,
              std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventAggregator,
              juce::AudioProcessorEditor* editor, juce::String pageName, const Images& images, ParamValue* params,
              int sectionNr);
    ~SnarePage() override;

    // The layout step: logo, knobs, toggle, wave view, chooser, sliders and choosers.
    void placeKnobs();
    // The toggle writes local 10 (1 on, 0 off) to the host, sends EVENT_PARAM_UPDATE 0
    // and marks the slot dirty.
    void OzmiTextButtonCallback(OzmiTextButton* button) override;
    // A picked sample rebuilds the slot's granular buffer (nothing when it has none).
    void fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser) override;
    // The settings menu's debug item opens the sample file dialog.
    void doDebugThing() override;
    juce::String valueText(int paramNr, float value) override;

    // The sample file dialog (start folder: the user's home folder).
    void openFileDialog();

    OzmiTextButton* getLockToNoteButton() const { return lockToNoteButton.get(); }
    ThumpChooserMultiChoice& getThumpChooser() { return thumpChooser; }
    GrainWaveShower& getGrainWaveShower() { return grainWaveShower; }

protected:
    void drawBoxes(juce::Graphics& g) override;

private:
    void loadChosenSample(const ThumpData& sample);
    void showPlayingSample();
    void sampleFileChosen(const juce::File& chosen);

    ThumpChooserMultiChoice thumpChooser;
    GrainWaveShower grainWaveShower;
    std::unique_ptr<OzmiTextButton> lockToNoteButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SnarePage)
};
