#pragma once
// The step grid of the sequencer page: ten lanes of sixteen toggle buttons showing
// one pattern of the processor's pattern store, lane i editing drum slot i; a
// hi-hat lane has an open row above its closed row. Beside each lane an "extra" and
// a "skip" knob set the lane's chances (0 to 0.5). While the shown pattern plays a
// play head moves over the steps (repainted 25 times a second). The grid also keeps
// a one-pattern buffer for the page's copy and paste.
//
// Every click rewrites the whole shown pattern from the buttons. Whole-pattern reads
// and writes go under the store's own lock, and a click that finds the store changed
// by a restore since the grid last read it re-reads the pattern first, then applies
// itself: a click never writes back a pattern from before a restore.
//
// Message thread only. The lanes are built from the drum setup, and built again when
// it changed (a restore while the page is open): followDrumSetup.

#include "core/DrumSetup.h"
#include "core/SequencerPattern.h"
#include "gui/GuiPage.h"
#include "gui/controls/OzmiTextButton.h"

#include <memory>
#include <vector>

class PevraSynthesizer;
class SequencerComponet;

// One lane: one row of step buttons, two (open above closed) for a hi-hat.
class SequencerButtonLine : public juce::Component, public OzmiTextButtonListener
{
public:
    SequencerButtonLine(DRUM_TYPE drumType, int drumNr, int numberOfSteps, std::shared_ptr<juce::Font> font,
                        std::shared_ptr<EventAggregator> eventBus, SequencerComponet* owner,
                        std::vector<SequencerPoint> points);
    ~SequencerButtonLine() override;

    // Shows one point per step. A point with open set and trig clear shows no button.
    void setData(const std::vector<SequencerPoint>& points);
    // The buttons read back as one point per step, step 0 first.
    std::vector<SequencerPoint> getSequenceLine() const;
    void OzmiTextButtonCallback(OzmiTextButton* button) override;
    void paint(juce::Graphics&) override {}

    // On a hi-hat lane a button that is on turns the other row's button of its step off.
    void excludeOtherRow(OzmiTextButton* button);

    bool isHiHat() const { return drumType == DRUM_TYPE_HIHAT; }
    DRUM_TYPE getDrumType() const { return drumType; }
    int getDrumNr() const { return drumNr; }
    int getNumRows() const { return (int) buttonRows.size(); }
    OzmiTextButton* getButton(int row, int step) const;

private:
    std::vector<std::vector<std::shared_ptr<OzmiTextButton>>> buttonRows;
    DRUM_TYPE drumType;
    int drumNr;
    std::shared_ptr<juce::Font> font;
    SequencerComponet* grid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SequencerButtonLine)
};

class SequencerComponet : public GuiPage
{
public:
    static constexpr int numLanes = SEQUENCER_LANES;
    static constexpr int numSteps = SEQUENCER_STEPS;

    SequencerComponet(EditorOwner* processor, std::shared_ptr<EventAggregator> eventBus,
                      std::shared_ptr<juce::Font> font, std::shared_ptr<juce::Font> bigFont,
                      juce::AudioProcessorEditor* editor, const Images& images, ParamValue* params);
    ~SequencerComponet() override;

    // Writes the whole shown pattern from the buttons into the store.
    void updateSequenceData();
    // Writes the buttons into the 160 points at pattern.
    void storeCurrentPatternToPatternData(SequencerPoint* pattern);
    // Shows pattern showingPattern of the store.
    void reReadData();
    // Shows the 160 points at pattern (writes nothing).
    void readFromPatternData(SequencerPoint* pattern);
    void storePatternToCopyPasteBuffer();
    void pasteCopyPasteBufferToPattern();
    int getShowingPattern() const { return showingPattern; }

    // A step button's click, after the button flipped itself: catches up with a
    // restore, keeps a hi-hat step's rows exclusive and stores the pattern.
    void applyClick(SequencerButtonLine& line, OzmiTextButton& button);
    // True when a restore changed the store since the grid last read or wrote it.
    bool storeChangedSinceRead();
    // Builds anew each lane whose slot changed drum type, lays the lanes and chance
    // knobs out again (componentHeightNeeded with them) and shows the stored pattern.
    // True when a lane changed: the page then lays itself out again.
    bool followDrumSetup();

    void mouseMove(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    SequencerButtonLine* getLine(int lane) const;
    OzmiJuceKnob* getExtraKnob(int lane) const;
    OzmiJuceKnob* getSkipKnob(int lane) const;
    bool hasCopy() const { return hasCopyPasteData; }
    // The play head's x in grid coordinates, or a negative value when none is drawn.
    float playHeadX() const;

    int componentHeightNeeded = 0;
    // Written by the page (0 to 11) before it calls reReadData.
    int showingPattern = 0;

private:
    SequencerPoint* shownPatternInStore();
    // The slot's drum type in the atomic drum setup.
    DRUM_TYPE setupTypeOf(int lane) const;
    // Lane bounds, chance-knob positions and componentHeightNeeded from the lanes' types.
    void layOutLanes();
    std::vector<SequencerPoint> laneOf(SequencerPoint* pattern, int lane) const;

    SequencerPoint copyPasteBuffer[SEQUENCER_POINTS_PER_PATTERN];
    bool hasCopyPasteData = false;
    EditorOwner* processor;
    std::vector<std::shared_ptr<SequencerButtonLine>> lines;
    std::vector<std::shared_ptr<OzmiJuceKnob>> extraKnobs;
    std::vector<std::shared_ptr<OzmiJuceKnob>> skipKnobs;
    // The play head's source: the engine's position, playing flag and pattern.
    std::shared_ptr<PevraSynthesizer> synth;
    // The store's generation when the grid last read or wrote the shown pattern.
    int readGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SequencerComponet)
};
