#pragma once
// The page of a hi-hat slot: a "grain" box (open and closed decay with their random
// spreads, the grain volume, the waveform of the slot's granular noise and the
// chooser of the sample it is grained from), an "analog" box (volume, complexity)
// and a "noise" box (level, colour), the stereo choice, the logo and the display.
//
// Built in two steps: the constructor makes the members only, init() places
// everything through a fixed sequence of virtual steps that the cymbal page
// replaces in part. The page joins the event bus at the end of init(), so a page
// whose init() never ran receives nothing.

#include "gui/controls/OzmiTextButton.h"
#include "gui/controls/ThumpChooserMultiChoice.h"
#include "gui/controls/ThumpWaveShower.h"
#include "gui/pages/DrumPage.h"

#include <list>
#include <memory>
#include <string>

class HiHatPage : public DrumPage, public OzmiTextButtonListener, public ThumpChooserMultiChoiceListener
{
public:
    HiHatPage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont,
              std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventAggregator,
              juce::AudioProcessorEditor* editor, juce::String pageName, const Images& images, ParamValue* params,
              int sectionNr, std::shared_ptr<std::list<ThumpData>> thumpList = getHihatThumps());
    ~HiHatPage() override;

    // Places everything; called once, right after construction. Message thread.
    virtual void init();

    // The page has no text buttons: logged only.
    void OzmiTextButtonCallback(OzmiTextButton* button) override;
    // A sample picked in the chooser goes into the slot's granular buffer.
    void fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser) override;
    // The settings menu's debug item opens the sample file dialog.
    void doDebugThing() override;
    // Mute for 1000 ms after init(); a chooser's long text, else the value with "%.3f".
    void setParameterShowerText(int paramNr, float value) override;

    // The sample file dialog (start folder: the user's home folder).
    void openFileDialog();

    ThumpChooserMultiChoice& getThumpChooser() { return thumpChooser; }
    GrainWaveShower& getGrainWaveShower() { return grainWaveShower; }
    bool isInitDone() const { return isConstructed(); }

protected:
    virtual void placeComponents();
    virtual void placeKnobs();
    virtual void placeLogo();
    // The name of the sample the slot's granular buffer holds ("unknown" without one).
    virtual std::string getThumpNameFromSynth();
    virtual void endOfInit() {}
    virtual void setBoxes();

    void drawBoxes(juce::Graphics& g) override;
    // Loads the sample into the slot's granular buffer (nothing without one, nor when
    // requiredType is given and the slot is of another type); when it cannot be read
    // the chooser goes back to the sample the slot plays.
    void loadChosenSample(const ThumpData& sample, int requiredType = -1);
    // Sets the chooser to the sample the slot plays.
    void showPlayingSample();
    // The dialog's answer: a WAV file or folder, or an empty file (cancelled, refused).
    void sampleFileChosen(const juce::File& chosen);

    ThumpChooserMultiChoice thumpChooser;
    GrainWaveShower grainWaveShower;
    // x in `x`, height in `height`; the other values are not read.
    BoxPos grainBox, analogBox, noiseBox;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HiHatPage)
};
