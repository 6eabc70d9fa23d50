#pragma once
// The voice engine of one plug-in instance: twelve drum slots, each rendering into
// a buffer of its own, summed into two group buses and the main pair, with copies
// to the extra outputs. MIDI note-ons are mapped to slots by note modulo 24.

#include <JuceHeader.h>

#include "core/DrumSetup.h"
#include "core/EventAggregator.h"
#include "core/ExtenedTimer.h"
#include "core/globalStuff.h"
#include "engine/DrumSlot.h"

#include <array>
#include <atomic>
#include <memory>

class OzmiTaploAudioProcessor;

// A slot's stereo render buffer with what the mixer reads of it.
class InstrumentBuffer : public juce::AudioBuffer<float>
{
public:
    InstrumentBuffer();

    // Starts a new stretch: not used, no peak.
    void reset();
    // Keeps the peak magnitude of frames start .. start + num - 1 for the meters.
    void findMaxLevel(int start, int num);
    int getGroup() const { return group.load(); }
    void setGroup(int newGroup) { group = newGroup; }

    std::atomic<bool> usedThisBlock{false};
    std::atomic<float> maxLevel{0.0f};
    std::atomic<bool> levelRead{false};
    float gains[2] = {1.0f, 1.0f};
    std::atomic<int> group{0}; // 0: bus A, any other value: bus B

private:
    JUCE_LEAK_DETECTOR(InstrumentBuffer)
};

constexpr int TAPLO_NUM_SLOTS = 12;
using InstrumentBuffers = std::array<InstrumentBuffer, TAPLO_NUM_SLOTS>;

class PevraSynthesizer : public juce::Synthesiser, public EventListener, public ExtendedTimer
{
public:
    PevraSynthesizer(double* params, std::shared_ptr<EventAggregator> aggregator, OzmiTaploAudioProcessor* owner,
                     DrumSetup& setup);
    ~PevraSynthesizer() override;

    // Renders frames startSample .. startSample + numSamples - 1 (at most
    // MAX_HANDLED_SIZE_FROM_HOST) with the block's MIDI, under the engine's lock.
    void renderNextBlock(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int startSample,
                         int numSamples);

    // Gives the twelve slots the drum types of the setup; acts on the first call only.
    void setCorrectDrumTypesInsteadOfDummysIfNeeded();
    // -1: every slot and strip; 0..11: that slot; 20, 21, 22: a strip; anything else: nothing.
    void setDirtyBuffer(bool dirty, int section);

    // The engine's lock, held for a whole block.
    juce::CriticalSection& getLock() { return juce::Synthesiser::lock; }

    std::shared_ptr<InstrumentBuffers> getInstrumentBuffers() const { return instrumentBuffers; }
    DrumSlot& getDrumSlot(int slot) { return drumSlots[static_cast<size_t>(slot)]; }
    DRUM_TYPE getDrumTypeForSlot(int slot) { return getDrumSlot(slot).getDrumType(); }

    void receiveEvent(EventType type, int value) override;
    // The tick delivers the events that the audio thread queued, then the deferred callbacks.
    void timerCallback() override;

    void updateNoteToSlot();
    void onNoteOn(const juce::MidiMessage& message);
    void pevraHandleMidiEvent(const juce::MidiMessage& message);
    void renderBlocks(juce::AudioBuffer<float>& out, int startSample, int numSamples, int numThisTime);
    void handleBuffersAndGroups(juce::AudioBuffer<float>& out, int start, int num);
    void copyDrumsBuffersToOutputs(juce::AudioBuffer<float>& out, int start, int num);

    std::atomic<bool> panDirty{true};
    std::atomic<bool> skipNoteOn{false};

private:
    // Updates the process-wide sample-rate values when the host's rate changed and
    // queues the sample-rate event for this instance and for every instance.
    void checkSampleRate();
    void recomputePanGains();

    bool needSetCorrectDrumTypes = true;
    std::atomic<int> noteToSlot[DrumSetup::numNotes];
    OzmiTaploAudioProcessor* owner;
    double* params;
    std::atomic<bool> constructorFinished{false};
    juce::AudioBuffer<float> groupBufferA;
    juce::AudioBuffer<float> groupBufferB;
    std::shared_ptr<InstrumentBuffers> instrumentBuffers;
    std::array<DrumSlot, TAPLO_NUM_SLOTS> drumSlots;
    DrumSetup* drumSetup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PevraSynthesizer)
};
