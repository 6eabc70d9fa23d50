#pragma once
// One of the twelve instrument positions of the voice engine. A slot holds one
// drum type and the voices of that type; the engine asks it for a voice at each
// hit and renders its active voices into the slot's own buffer.

#include <JuceHeader.h>

#include "core/DrumSetup.h"
#include "core/EventAggregator.h"
#include "core/ExtenedTimer.h"
#include "voices/BaseVoice.h"

#include <atomic>
#include <memory>
#include <vector>

class PevraSynthesizer;

class DrumSlot : public ExtendedTimer
{
public:
    DrumSlot();
    ~DrumSlot() override;

    void setSynth(PevraSynthesizer* owner);
    void setSectionNr(int slotNumber);
    void setParams(double* bank);
    void setEventAggregator(std::shared_ptr<EventAggregator> aggregator);

    // Throws the voice set away and builds the one of `type`; the new voices write
    // the type's defaults into the slot's fifty parameters.
    void setDrumType(DRUM_TYPE type);
    DRUM_TYPE getDrumType() const { return drumType.load(); }
    std::vector<std::shared_ptr<BaseVoice>>& getVoices() { return voices; }

    // Number, parameters and a built drum type are set and at least one voice exists.
    bool initialized() const;
    // A complete voice set with parameters: note-ons may reach the slot.
    bool readyForNotes() const;

    // Chokes the sounding voices and returns a free one, or null.
    BaseVoice* noteOn(const juce::MidiMessage& message);

    // Pre-rendering applies to kick slots only; the others are never dirty in that sense.
    void setDirty(bool dirty);
    bool isDirty() const;
    bool dirtyApplicable() const;

    int getSectionNr() const { return sectionNr; }

    juce::CriticalSection slotLock;
    juce::CriticalSection voiceLock;

private:
    void clearVectorsAndBuffers();

    std::vector<std::shared_ptr<BaseVoice>> voices;
    PevraSynthesizer* synth = nullptr;
    std::atomic<DRUM_TYPE> drumType{DRUM_TYPE_DUMMY};
    std::shared_ptr<EventAggregator> eventAggregator;
    juce::int64 bufferedHoldUntilMs = 0;
    int sectionNr = -1;
    double* params = nullptr;
    std::atomic<bool> setSectionNrIsRun{false};
    std::atomic<bool> setParamsIsRun{false};
    std::atomic<bool> setDrumTypeIsRun{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DrumSlot)
};
