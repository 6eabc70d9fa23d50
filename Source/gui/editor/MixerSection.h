#pragma once
// One row of the mixer: the slot's selection button (radio group with the other
// rows), its drum-type chooser, its group-bus chooser and the volume (local 47) and
// pan (local 46) knobs. A section page whose section is the slot.
//
// The redraw handler may run on any thread: it only sets flags; the re-reading of
// the knobs and the renaming run on the message thread.

#include "gui/SectionPage.h"
#include "gui/MultiChoice.h"
#include "gui/controls/OzmiTextButton.h"

#include <atomic>
#include <memory>
#include <vector>

class MixerSection : public SectionPage, public OzmiTextButtonListener
{
public:
    static constexpr int volumeParam = 47;
    static constexpr int panParam = 46;
    static constexpr int groupParam = 0;

    MixerSection(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont,
                 std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventAggregator,
                 juce::AudioProcessorEditor* editor, juce::String name, const Images& images, ParamValue* params,
                 int slot);
    ~MixerSection() override;

    void placeKnobs();
    void addOtherSection(std::shared_ptr<MixerSection> other);
    void clearOtherSections();
    // Makes this row the selected one (deselecting the others) and asks for its page.
    void setActive(bool makeActive);
    bool getActive();
    void enableSwitching(bool enable);
    // Knobs re-read from the bank, the choosers from the slot's group and drum type,
    // the title from the drum setup. Message thread.
    void reReadFromModel();
    // The group chooser from the slot's bus, the type chooser from the drum setup. Message thread.
    void reReadChoosers();
    // Takes the title from the drum setup unless a state call is writing it (then
    // the title stays stale for a later try). Message thread.
    void reReadName();
    bool isNameStale() const { return nameStale; }

    void OzmiTextButtonCallback(OzmiTextButton* button) override;
    void receiveEvent(EventType type, int value) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button*) override {}
    void doDebugThing() override {}

    OzmiTextButton* getActiveButton() const { return activeButton.get(); }
    MultiChoice& getDrumTypeChoice() { return drumTypeChoice; }

protected:
    void onNeedRedraw() override;
    void onControlsReRead() override;

private:
    void groupChosen(MultiChoice* choice);
    void drumTypeChosen(MultiChoice* choice);
    void sendToBus(EventType type, int value);

    std::shared_ptr<OzmiTextButton> activeButton;
    bool active = false;
    bool nameStale = false;
    MultiChoice drumTypeChoice;
    std::atomic<bool> backgroundDirty{ true };
    juce::Image backgroundImage;
    std::vector<std::shared_ptr<MixerSection>> otherSections;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MixerSection)
};
