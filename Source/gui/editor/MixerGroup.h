#pragma once
// One effect box of the mixer: the strip of group bus A (section 20) or B (21), the
// send reverb (15), the echo (16) or the main strip (22). Its knobs, sliders and
// distortion-type chooser are bound to the section's parameters. A chooser's pick
// reaches the host through the box's own handler of the chooser's announcement.

#include "gui/SectionPage.h"

#include <atomic>

class MixerGroup : public SectionPage
{
public:
    MixerGroup(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont,
               std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventAggregator,
               juce::AudioProcessorEditor* editor, juce::String name, const Images& images, ParamValue* params,
               int sectionNr);
    ~MixerGroup() override;

    virtual void placeKnobs();

    void receiveEvent(EventType type, int value) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

private:
    bool placeKnobsDone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MixerGroup)
};
