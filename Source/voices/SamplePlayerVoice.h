#pragma once
// Voice of the sample-player drum type: plays one WAV sample from its start at
// every hit, optionally shaped by a drawn amplitude envelope, then through a
// warm EQ and a saturator per channel.
//
// The three voices of a slot share the slot's clean and processed sample
// buffers, its SplineEnvelope and its spline parameter block, and know each
// other as peers: a load and the envelope switch on one voice hold for all.
// All sample-player voices of the process serialise their audio work on
// g_samplePlayerLock. Loads and envelope edits decode and build outside that
// lock and only swap the result in under it, so the audio thread never waits
// for a decode or an envelope pass; the retired storage is freed afterwards by
// the thread that swapped it out.

#include <JuceHeader.h>

#include "core/ParamValue.h"
#include "dsp/Saturator.h"
#include "dsp/WarmEq.h"
#include "voices/BaseVoice.h"
#include "voices/SplineEnvelope.h"
#include "voices/allThumps.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

extern juce::CriticalSection g_samplePlayerLock;

class SamplePlayerVoice : public BaseVoice
{
public:
    using SampleBuffer = juce::AudioBuffer<float>;

    SamplePlayerVoice(ParamValue* params, int sectionNr, std::string name, std::shared_ptr<SampleBuffer> cleanBuffer,
                      std::shared_ptr<SampleBuffer> processedBuffer, SplineEnvelope& envelope);
    ~SamplePlayerVoice() override;

    // Adds a voice of the same slot as peer (skips itself and duplicates) and
    // offers the newcomer to every peer.
    void addPeer(std::shared_ptr<SamplePlayerVoice> peer);
    // Drops the peers; the slot calls it before releasing the voices.
    void prepareForDestruction() override;

    // Loads a sample descriptor (WAV bytes, else its file) and, unless the call
    // comes from a peer, repeats it on the peers. A descriptor equal in name and
    // path to the last one loaded does nothing. The descriptor is recorded only
    // when it loaded; a failed load keeps the current sample playing.
    void loadFromThumpData(const ThumpData& thumpData, bool fromPeer);
    // Loads a WAV file; the peers, which share the buffers, follow.
    bool loadFromFile(std::string path);
    bool loadWav(const juce::File& file);
    // Loads from an open reader (null: nothing changes). The flag has no effect.
    bool loadWavFromReader(juce::AudioFormatReader* reader, bool flag);

    // The record itself, for the loading thread and single-threaded callers.
    ThumpData* getLastLoadedThump() { return &lastLoadedThump; }
    // A private copy of the record (bytes included), taken under the lock its
    // writers hold: for readers on other threads, such as the state writer.
    void copyLastLoadedThumpTo(ThumpData& target);
    int getCleanSampleLength() const { return cleanSampleLength.load(); }

    // Builds the slot's envelope from a spline parameter block for the loaded
    // sample and rebuilds the processed sample with it. False when no sample is
    // loaded. Runs without the slot's lock and without g_samplePlayerLock.
    bool updateEnvelope(const double* block);
    // Rebuilds the processed sample from the clean one and the envelope (a plain
    // copy while the envelope is off or not ready). One pass serves every peer:
    // it is built off g_samplePlayerLock and only swapped in under it.
    void applyProcessing();
    // The same rebuild without the envelope.
    void copyCleanToProcessedWithNoEnvelope();
    // Switches the envelope here and on every peer, with one rebuild.
    void setAmpEnvelopeActive(bool active);
    // Rebuilds of the processed sample made by this voice (diagnostics and tests).
    int getProcessingPasses() const { return processingPasses.load(); }
    bool getAmpEnvelopeActive() const { return ampEnvelopeActive.load(); }

    void setDefaultParams() override;
    bool canPlaySound(juce::SynthesiserSound*) override { return true; }
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using BaseVoice::renderNextBlock;

    // Play head within the processed sample, 0 to 1; -1 while there is none.
    float getFloatPosition();
    // makeup x d / (1 + |d|) with d = drive x v.
    void saturate(float& v) const;

    std::atomic<bool> readyToFillBlock { false };
    std::string lastDirOpened;
    std::atomic<bool> sampleLoaded { false };
    // The slot's amplitude spline parameter block (1024 doubles), set by the slot.
    double* splineDataParams = nullptr;
    // The same pointer under the name the slot, the page and the state code use.
    double*& splineParams = splineDataParams;

private:
    // A sample decoded and processed off the lock, ready to be swapped in.
    struct PreparedSample
    {
        SampleBuffer clean;
        SampleBuffer processed;
        int length = 0;
        int numChannels = 0;
    };

    bool decode(juce::AudioFormatReader* reader, PreparedSample& prepared);
    void buildProcessed(PreparedSample& prepared);
    // Under g_samplePlayerLock: swaps the shared buffers and sets this voice and
    // every peer to the new sample.
    void commit(PreparedSample& prepared);
    void setLoadedSample(int length, int numChannels);
    void rebuildProcessed(bool envelopeWanted);
    std::vector<std::shared_ptr<SamplePlayerVoice>> getPeers();

    std::vector<std::shared_ptr<SamplePlayerVoice>> peers;
    ThumpData lastLoadedThump;
    // Guards lastLoadedThump against readers on other threads; held only while
    // the record is written or copied.
    juce::CriticalSection recordLock;
    std::atomic<int> processingPasses { 0 };
    std::string voiceName;
    bool loadInProgress = false;

    bool tailOff = false;
    bool fastTailOff = false;
    float tailTarget[2] = { 1.0f, 1.0f };
    float tailGain[2] = { 1.0f, 1.0f };
    float holdCoefficient = 1.0f;
    float slowTailCoefficient = 1.0f;
    float fastTailCoefficient = 1.0f;

    Saturator saturators[2];
    float drive = 0.1f;
    float makeup = 10.0f;

    std::atomic<int> playPosition { 0 };
    std::atomic<int> cleanSampleLength { 0 };
    std::atomic<int> processedSampleLength { 0 };
    int sampleNumChannels = 1;

    SampleBuffer workBuffer;
    std::shared_ptr<SampleBuffer> cleanBuffer;
    std::shared_ptr<SampleBuffer> processedBuffer;
    float velocityGain = 1.0f;
    SplineEnvelope& splineEnvelope;
    std::atomic<bool> ampEnvelopeActive { true };
    WarmEq warmEqs[2];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SamplePlayerVoice)
};
