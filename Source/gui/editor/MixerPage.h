#pragma once
// The right half of the editor window: ten mixer rows (slots 0 to 9), the frames of
// the five effect boxes, two upright text buttons (sequencer mode, sequencer page),
// a cached background with the routing wires, and over the rows a level meter and
// the flashing note name of each slot.
//
// Event handlers may run on any thread: they only store atomics; the toggle, the
// knobs and the background are brought up to date on the message thread.

#include "gui/GuiPage.h"
#include "gui/controls/OzmiTextButton.h"
#include "gui/editor/MixerGroup.h"
#include "gui/editor/MixerSection.h"

#include <atomic>
#include <memory>
#include <vector>

class MixerPage : public GuiPage, public OzmiTextButtonListener, public FrameSource
{
public:
    static constexpr int numRows = 10;
    static constexpr int numEntries = 12;

    MixerPage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont,
              std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventAggregator,
              juce::AudioProcessorEditor* editor, juce::String name, const Images& images, ParamValue* params,
              int width);
    ~MixerPage() override;

    bool selectFirstSectiontIfNoSelection();
    void setActiveSection(int n);
    int getActiveSection();
    void enableSections(bool enable);
    // After a state restore: every row re-reads its knobs and title, the toggle its flag. Message thread.
    void reReadAfterRestore();

    void OzmiTextButtonCallback(OzmiTextButton* button) override;
    void receiveEvent(EventType type, int value) override;
    void timerCallback() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    // True while a meter or a note name still moves, a level comes in, or an event
    // arrived in the last few ticks (the rows drain their update queues when painted).
    bool wantsFrame() override;
    void doDebugThing() override;

    MixerSection* getRow(int i) const { return i >= 0 && i < (int) mixerSections.size() ? mixerSections[(size_t) i].get() : nullptr; }
    MixerGroup& getGroupBox(int section)
    {
        return section == 20 ? group1Box : section == 21 ? group2Box : section == 15 ? reverbBox : section == 16 ? echoBox : mainBox;
    }
    OzmiTextButton& getSequencerModeButton() { return sequencerModeButton; }
    OzmiTextButton& getSequencerPageButton() { return sequencerPageButton; }
    float getNoteAlpha(int slot) const { return noteAlpha[slot].load(); }
    float getVuLevel(int slot) const { return vuLevel[slot]; }
    float getVuPeak(int slot) const { return vuPeak[slot]; }
    static juce::String noteNameFor(int noteIndex);
    juce::String noteTextFor(int slot) const;

protected:
    void onNeedRedraw() override;

private:
    void placeKnobs();
    // The background's base layer (colour, texture, shades), redrawn only when what it depends on changed.
    void drawBaseLayer();
    // Wires, box frames and the menu corner, over the base layer.
    void drawBackground(juce::Graphics& g);
    void drawVuMeter(juce::Graphics& g, int x, int y, int height, int slot);
    void drawNote(juce::Graphics& g, int x, int y, int slot);
    // The level the slot's meter shows now, 0 to 1 (markRead: tells the engine it was read).
    float meterInput(int slot, bool markRead);
    void syncToggle();
    // Note texts and row titles from the drum setup, unless a state call is writing it.
    void refreshFromSetup();

    std::atomic<float> noteAlpha[numEntries];
    float vuLevel[numEntries] = {};
    float vuPeak[numEntries] = {};
    int vuPeakHold[numEntries] = {};
    MixerGroup group1Box;
    MixerGroup group2Box;
    MixerGroup reverbBox;
    MixerGroup echoBox;
    MixerGroup mainBox;
    std::vector<std::shared_ptr<MixerSection>> mixerSections;
    std::atomic<bool> backgroundDirty{ true };
    std::atomic<bool> toggleStale{ false };
    std::atomic<bool> notesStale{ true };
    // Repaint-timer ticks that still repaint after the last event, whatever else moves.
    std::atomic<int> framesOwed{ 3 };
    juce::String noteTexts[numEntries];
    juce::Image backgroundImage;
    // The background's base layer, and what it was drawn for.
    struct BaseKey
    {
        juce::uint32 colour = 0;
        bool shadows = false;
        int width = 0, height = 0;
        bool operator==(const BaseKey& o) const
        {
            return colour == o.colour && shadows == o.shadows && width == o.width && height == o.height;
        }
    };
    juce::Image baseImage;
    BaseKey baseKey;
    std::atomic<bool> constructed{ false };
    int pageWidth;
    OzmiTextButton sequencerModeButton;
    OzmiTextButton sequencerPageButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MixerPage)
};
