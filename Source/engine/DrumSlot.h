#pragma once
// One of the twelve instrument positions of the voice engine. A slot holds one
// drum type, the voices of that type and the sources they share (the kick's
// pre-rendered buffer and thump players, granular buffers, sample buffers,
// spline blocks). The engine asks it for a voice at each hit and renders its
// active voices into the slot's own buffer; pages reach its sources through the
// getters, which hand out owning pointers so a rebuild never frees what a
// reader holds.

#include <JuceHeader.h>

#include "core/DrumSetup.h"
#include "core/EngineClock.h"
#include "core/EventAggregator.h"
#include "core/ExtenedTimer.h"
#include "core/ParamValue.h"
#include "voices/AnalogHiHat.h"
#include "voices/BaseVoice.h"
#include "voices/GranularBuffer.h"
#include "voices/KickBuffer.h"
#include "voices/PevraBufferVoice.h"
#include "voices/PevraVoice.h"
#include "voices/SplineEnvelope.h"
#include "voices/ThumpPlayer.h"
#include "voices/UpdateKickBufferThread.h"
#include "voices/allThumps.h"

#include <atomic>
#include <memory>
#include <vector>

class PevraSynthesizer;
class SamplePlayerVoice;
class ZintuVoice;

class DrumSlot : public ExtendedTimer
{
public:
    // Length of each spline parameter block (16 points x 30 values, padded).
    static constexpr int splineBlockSize = 1024;

    DrumSlot();
    ~DrumSlot() override;

    void setSynth(PevraSynthesizer* owner);
    void setSectionNr(int slotNumber);
    void setParams(ParamValue* bank);
    void setEventAggregator(std::shared_ptr<EventAggregator> aggregator);
    // The clock of the kick's hold and of its pre-render thread (the real clock by
    // default; nullptr restores it). It must outlive the slot's use of it.
    void setClock(const EngineClock* engineClock);

    // Throws the voice set away and builds the one of `type`; the new voices write
    // the type's defaults into the slot's fifty parameters. With `values` (fifty of
    // them, a restored state's), those replace the defaults before the slot is
    // unlocked, so the new voices never sound with the defaults.
    void setDrumType(DRUM_TYPE type, const double* values = nullptr);
    DRUM_TYPE getDrumType() const { return drumType.load(); }
    // Walk it only while holding slotLock.
    std::vector<std::shared_ptr<BaseVoice>>& getVoices() { return voices; }
    std::vector<std::shared_ptr<PevraBufferVoice>>& getBufferVoicesLocked() { return pevraBufferVoices; }

    // Number, parameters and a built drum type are set and at least one voice exists.
    bool initialized() const;
    // A complete voice set with parameters: note-ons may reach the slot.
    bool readyForNotes() const;

    void timerCallback() override;

    //==========================================================================
    // Voice choice. Chokes the sounding voices and returns a free one, or null.
    // Never waits for a slot that another thread is rebuilding: a busy slot
    // drops the hit (null).
    juce::SynthesiserVoice* noteOn(const juce::MidiMessage& message);

    // Kick pre-render protocol. setDirty only records the request (any thread,
    // lock-free); the audio thread applies it to the pre-render thread's flags
    // at its next stretch (applyPendingDirty, with slotLock held).
    void setDirty(bool dirty);
    void applyPendingDirty();
    bool isDirty() const;
    // A setDirty request the audio thread has not applied yet.
    bool hasPendingDirty() const { return pendingDirty.load(); }
    bool dirtyApplicable() const;
    bool readyToHandleDirty();
    std::shared_ptr<PevraVoice> getCleanMakingVoice();
    void handleDirty();
    bool hasBufferedKick();
    std::vector<std::shared_ptr<PevraBufferVoice>> getBufferedKickVoices();

    //==========================================================================
    // Getters for pages, displays and the state code (any non-audio thread). They
    // take the sources' lock, never slotLock: a reader off the audio thread that
    // held slotLock, even briefly, could make the audio thread skip the slot.
    std::shared_ptr<KickBuffer> getKickBuffer();
    std::shared_ptr<ThumpPlayer> getThumpPlayer();
    std::shared_ptr<GranularBuffer> getGranularBuffer();
    std::shared_ptr<SamplePlayerVoice> getSamplerVoice();
    std::shared_ptr<ZintuVoice> getZintuVoice();
    std::shared_ptr<juce::AudioBuffer<float>> getSamplerVoiceCleanBuffer();
    std::shared_ptr<juce::AudioBuffer<float>> getSamplerVoiceProcessedBuffer();
    int getSampleLengthInSamples();
    float getFloatPosition();
    bool updateSamplerSplineAmplitudeData(double* block);
    // A copy of channel 0 of the granular buffer (getGranularBufferSize()
    // samples) or of the played thump (THUMP_FRAMES samples), taken when called.
    // It owns its samples: later loads and rebuilds neither change nor free them.
    std::shared_ptr<const float> getReadPointer();

    // Loads a sample into every voice of a sample-player slot. The sources' lock is held
    // only to look the voices up: the file is decoded outside it (and outside the bus
    // lock), and the voices swap the sample in under their own short lock.
    void loadThump(const ThumpData& descriptor);

    int getSectionNr() const { return sectionNr; }
    double* getSamplerAmplitudeSplineParams() const { return samplerAmplitudeSplineParams; }
    double* getZintuAmplitudeSplineParams() const { return zintuAmplitudeSplineParams; }
    double* getZintuPitchSplineParams() const { return zintuPitchSplineParams; }
    juce::int64 getBufferedHoldUntilMs() const { return bufferedHoldUntilMs.load(); }
    UpdateKickBufferThread& getUpdateKickBufferThread() { return updateKickBufferThread; }

    // Held by whoever changes the slot's voices or sources; the audio thread only
    // tries it and skips the slot for a stretch (and drops its note) when busy.
    juce::CriticalSection slotLock;
    juce::CriticalSection voiceLock;

private:
    void clearVectorsAndBuffers();
    void create_kick();
    void create_hihat();
    void create_tom();
    void create_snare();
    void create_cymbal();
    void create_samplePlayer();
    void create_zintu();
    // Joins the pre-render thread after an exit request; it checks the request
    // between small chunks and is never killed.
    void joinPreRenderThread();
    juce::int64 nowMs() const { return clock.load()->nowMs(); }

    // Held, inside slotLock, while the voice set and the sources are replaced; the
    // getters for other threads take it instead of slotLock. The audio thread never
    // takes it.
    juce::CriticalSection sourceLock;
    std::vector<std::shared_ptr<BaseVoice>> voices;
    PevraSynthesizer* synth = nullptr;
    std::atomic<DRUM_TYPE> drumType{DRUM_TYPE_DUMMY};
    std::vector<std::shared_ptr<PevraBufferVoice>> pevraBufferVoices;
    std::vector<std::shared_ptr<GranularBuffer>> granularBuffers;
    std::shared_ptr<AnalogHihatBuffer> analogBuffer;
    std::shared_ptr<EventAggregator> eventAggregator;
    std::shared_ptr<PevraVoice> cleanMakingVoice;
    std::shared_ptr<KickBuffer> kickBuffer;
    std::shared_ptr<ThumpPlayer> thumpPlayer;
    std::atomic<juce::int64> bufferedHoldUntilMs{0}; // on `clock`
    std::atomic<const EngineClock*> clock{&EngineClock::real()};
    std::atomic<int> sectionNr{-1};
    ParamValue* params = nullptr;
    std::atomic<bool> setSectionNrIsRun{false};
    std::atomic<bool> setParamsIsRun{false};
    std::atomic<bool> setDrumTypeIsRun{false};
    std::atomic<bool> pendingDirty{false};
    std::shared_ptr<juce::AudioBuffer<float>> samplerVoiceProcessedBuffer;
    std::shared_ptr<juce::AudioBuffer<float>> samplerVoiceCleanBuffer;
    // The spline blocks are owned jointly by the slot and by every voice that
    // points at them, so a voice a page still holds never reads freed memory.
    std::shared_ptr<double> samplerAmplitudeSplineStorage;
    std::shared_ptr<double> zintuAmplitudeSplineStorage;
    std::shared_ptr<double> zintuPitchSplineStorage;
    double* samplerAmplitudeSplineParams = nullptr;
    double* zintuAmplitudeSplineParams = nullptr;
    double* zintuPitchSplineParams = nullptr;
    SplineEnvelope splineEnvelope;
    // Declared last: destroyed first, so the thread has ended before anything it
    // could reach through the slot goes.
    UpdateKickBufferThread updateKickBufferThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DrumSlot)
};
