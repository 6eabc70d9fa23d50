#pragma once
// The page of a cymbal slot: the hi-hat page with a shorter "grain" box holding one
// decay, the built-in cymbal samples in the chooser, a check of the slot's drum type
// before its granular buffer is touched, and the first text "cymbal".

#include "gui/pages/HiHatPage.h"

class CymbalPage : public HiHatPage
{
public:
    CymbalPage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont,
               std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventAggregator,
               juce::AudioProcessorEditor* editor, juce::String pageName, const Images& images, ParamValue* params,
               int sectionNr);
    ~CymbalPage() override;

    // Loads the picked sample only while the slot is still a cymbal.
    void fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser) override;

protected:
    void placeKnobs() override;
    // Empty (logged) when the slot is no longer a cymbal or has no granular buffer.
    std::string getThumpNameFromSynth() override;
    void endOfInit() override;
    void setBoxes() override;

private:
    bool slotIsCymbal();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CymbalPage)
};
