#pragma once
// The voice engine of one plug-in instance: twelve drum slots, each rendering into
// a buffer of its own, which the bus mixer (BusMixer) sums with volume and pan into
// two group buses with their strips, sends to a reverb and an echo, the main strip,
// and copies to the extra outputs. MIDI note-ons are mapped to slots by note modulo
// 24; in sequencer mode they start the built-in patterns instead (the sequencer
// playback, SequencerPlayback.cpp).
//
// Only the audio thread starts voices and moves the sequencer. Hits and sequencer
// commands from other threads go through a lock-free queue (EngineCommandQueue)
// that the audio thread reads at the start of each block; events the audio thread
// raises are posted to the event bus and delivered on the message thread by this
// object's timer. What the engine needs of its plug-in instance it asks through
// EngineHost.

#include <JuceHeader.h>

#include "core/DrumSetup.h"
#include "core/EventAggregator.h"
#include "core/ParamValue.h"
#include "core/SequencerPattern.h"
#include "core/ExtenedTimer.h"
#include "core/globalStuff.h"
#include "engine/BusMixer.h"
#include "engine/CommandQueue.h"
#include "engine/DrumSlot.h"

#include <array>
#include <atomic>
#include <memory>

class EngineHost;


class PevraSynthesizer : public juce::Synthesiser, public EventListener, public ExtendedTimer
{
public:
    PevraSynthesizer(ParamValue* params, std::shared_ptr<EventAggregator> aggregator, EngineHost* host,
                     DrumSetup& setup);
    ~PevraSynthesizer() override;

    // Renders frames startSample .. startSample + numSamples - 1 (at most
    // MAX_HANDLED_SIZE_FROM_HOST) with the block's MIDI, under the engine's lock.
    void renderNextBlock(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int startSample,
                         int numSamples);

    // Gives the slots the drum types of the setup; acts on the first call only.
    // A slot that already holds a real type (a state restored before this call)
    // keeps it, with its parameters and sounds.
    void setCorrectDrumTypesInsteadOfDummysIfNeeded();
    // -1: every slot and strip; 0..11: that slot; 20, 21, 22: a strip; anything else: nothing.
    void setDirtyBuffer(bool dirty, int section);

    // The engine's lock, held for a whole block.
    juce::CriticalSection& getLock() { return juce::Synthesiser::lock; }

    std::shared_ptr<InstrumentBuffers> getInstrumentBuffers() const { return mixer.getInstrumentBuffers(); }
    DrumSlot& getDrumSlot(int slot) { return drumSlots[static_cast<size_t>(slot)]; }
    DRUM_TYPE getDrumTypeForSlot(int slot) { return getDrumSlot(slot).getDrumType(); }

    void receiveEvent(EventType type, int value) override;
    // Delivers the events that the audio thread posted, the redraw after a
    // sequencer stop, then the deferred callbacks. It ticks at 10 Hz while the
    // engine renders blocks, events arrive, callbacks wait or an editor is open,
    // and at 2 Hz after a second without any of them (the processor's own timer
    // then sleeps: see OzmiTaploAudioProcessor::engineIdleChanged).
    void timerCallback() override;
    // The tick has slowed down: nothing has happened for a second.
    bool isIdle() const { return idle.load(); }
    static constexpr int activeTickMs = 100;
    static constexpr int idleTickMs = 500;
    static constexpr int quietTicksBeforeIdle = 10;

    // The clock of the kick slots' holds and pre-renders, of the redraw after a
    // sequencer stop and of the deferred callbacks (the real clock by default;
    // nullptr restores it). It must outlive the engine's use of it.
    void setClock(const EngineClock* engineClock);
    juce::int64 nowMs() const { return clock.load()->nowMs(); }

    // Plays slot `slot` at the start of the next block (any thread).
    void playDrumFromAnyThread(int slot);

    void updateNoteToSlot();
    void onNoteOn(const juce::MidiMessage& message);
    void pevraHandleMidiEvent(const juce::MidiMessage& message);
    void renderBlocks(juce::AudioBuffer<float>& out, int startSample, int numSamples, int numThisTime);
    void stopAllNotes();

    // Mixes the slots' rendered stretch into out (BusMixer::mix).
    void handleBuffersAndGroups(juce::AudioBuffer<float>& out, int start, int num) { mixer.mix(out, start, num); }

    // Sequencer playback (SequencerPlayback.cpp). The first two come from the
    // sequencer page (message thread) and take effect at the start of the next block.
    void startSequencerAutoPlay(int note);
    void setAutoplaySequencerPattern(int pattern);
    void sequencerMidiEvent(const juce::MidiMessage& message);
    void triggerSequencerPatternStep(bool shuffleOn, float swing, bool noteOnPending, double samplesPerStep);
    void updateShuffle();
    int getShuffleSamples() const { return shuffleSamples; }

    // Note-ons dropped, and slot stretches not rendered, because the slot's lock
    // was held elsewhere (a rebuild). Counted by the audio thread, read anywhere.
    int getBusySlotNotes() const { return busySlotNotes.load(std::memory_order_relaxed); }
    int getBusySlotStretches() const { return busySlotStretches.load(std::memory_order_relaxed); }

    std::atomic<bool> panDirty{true};
    // Read by the sequencer page's grid.
    std::atomic<double> sequencerPosition{0.0};
    std::atomic<bool> sequencerPatternPlaying{false};
    std::atomic<int> activeSequencerPattern{0};
    std::atomic<bool> skipNoteOn{false};

    // A pattern note-on drops the old pattern's steps that fall less than this
    // many samples before it.
    static constexpr int patternChangeGuardSamples = 100;

private:
    // Starts the hits and sequencer commands queued by other threads.
    void handleQueuedCommands();
    void renderSequencer(juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi, int start, int numSamples);
    void endOfPattern();
    // Updates the process-wide sample-rate values when the host's rate changed and
    // posts the sample-rate event for this instance and for every instance.
    void checkSampleRate();
    static float randomUnit();

    bool needSetCorrectDrumTypes = true;
    std::atomic<int> noteToSlot[DrumSetup::numNotes];
    // Start note of each sequencer lane, read with the note table so the audio
    // thread never reads the drum setup while the message thread rewrites it.
    std::atomic<int> laneStartNote[SEQUENCER_LANES];
    BusMixer mixer;
    EngineHost* host;
    SequencerStore& sequencer;
    ParamValue* params;
    std::atomic<bool> constructorFinished{false};
    std::array<DrumSlot, TAPLO_NUM_SLOTS> drumSlots;
    DrumSetup* drumSetup;
    float samplesUntilNextSequencerTrig = 0.0f;
    int shuffleSamples = 0;

    // The one sound every voice start carries, so starting a voice allocates nothing.
    juce::SynthesiserSound::Ptr dummySound;
    // A slot found busy is reported once until it renders again.
    std::array<bool, TAPLO_NUM_SLOTS> slotBusyReported{};
    std::atomic<int> busySlotNotes{0};
    std::atomic<int> busySlotStretches{0};
    // Audio thread: a kick pre-render was started in this block. Each start wakes
    // a thread and starts a voice, so a rebuilt kit with every kick slot dirty
    // spreads its starts over consecutive blocks instead of paying them in one.
    bool preRenderStartedThisBlock = false;
    // Time on `clock` at which the timer sends the redraw after a sequencer stop (0: none).
    std::atomic<juce::int64> redrawDueMs{0};
    std::atomic<const EngineClock*> clock{&EngineClock::real()};
    // Blocks begun (audio thread) and as the last tick saw them (message thread).
    std::atomic<unsigned> blocksRendered{0};
    unsigned blocksAtLastTick = 0;
    int quietTicks = 0;
    std::atomic<bool> idle{false};

    EngineCommandQueue commands;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PevraSynthesizer)
};
