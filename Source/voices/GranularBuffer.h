#pragma once
// A long noise-like texture granulated from a short sample: Hann-windowed grains
// cut from the sample at a steadily advancing read position and laid down at
// slightly jittered distances. Hi-hat, cymbal and snare voices play random
// windows of it. The texture is in channel 0; channel 1 stays silent.

#include <JuceHeader.h>

#include "voices/allThumps.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class EventAggregator;

// The grain window: 4096 values of a periodic Hann window, filled once.
extern float cosWindowBuffer[4096];
extern std::atomic<bool> cosWindowBufferSet;
void createCosWindowBuffer();

// Held while any granular buffer of the process decodes and granulates a WAV file.
extern juce::CriticalSection g_granularLock;

class GranularBuffer : public juce::AudioBuffer<float>
{
public:
    // Builds the whole texture before returning. An empty sample falls back to
    // the built-in "ZB_Hat45_wav". A buffer that is not a layer mixes in four
    // layers of other grain sizes, filters, limits and normalises the result.
    GranularBuffer(std::shared_ptr<EventAggregator> eventAggregator, const ThumpData& sample = ThumpData(),
                   int grainSize = 383, float hopFraction = 0.25f, bool isSubBuffer = false,
                   int granularBufferSize = 176400, float readSpeed = 0.4f);
    ~GranularBuffer();

    // Loads the sample and rebuilds the texture from it, then passes it on to
    // every peer. Does nothing when the sample's name and path equal those of
    // the last successful load. Returns whether this buffer loaded it.
    bool loadFromThumpData(const ThumpData& sample);
    // The built-in sample of exactly this name, else the first whose name
    // contains it. An empty name changes nothing.
    void loadThumpFromName(const std::string& name);
    bool loadFromFile(juce::String path);
    // Decodes and granulates under g_granularLock.
    bool loadWav(const juce::File& file);
    // Reads at most MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES frames, conditions the
    // sound and granulates it. The texture is unchanged on failure.
    bool loadWavFromReader(juce::AudioFormatReader* reader);
    // Replaces the texture by the granulation of channel 0 of the source. A
    // source no longer than one grain, or one that yields no usable grain, is
    // refused and the texture stays.
    bool createFromRawBuffer(const juce::AudioBuffer<float>& source);
    // Cuts one windowed, normalised grain; false when it is unusable (silent,
    // or needed a gain above 150).
    bool getGrainFromBuffer(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& grain, int position);
    // The sample-specific extra high-pass of the whole buffer.
    void applyExtraHighPass();

    int getGranularBufferSize() const { return granularBufferSize; }
    // A copy of the texture (channel 0, getNumSamples() samples) that no later
    // load changes or frees. Takes neither the swap lock nor g_granularLock.
    std::shared_ptr<const float> copyChannelZero();
    void setDirty(bool d) { dirty = d; }

    // The lock that voices reading this buffer are kept out by (the owning
    // slot's lock). A new texture is built without it and swapped in under it.
    void setSwapLock(juce::CriticalSection* lock) { swapLock = lock; }

    // Grains laid by the last granulation (test and diagnostics).
    int getLastGrainCount() const { return lastGrainCount; }

    int grainSize;
    float hopFraction;
    // The sample of the last successful load; its name is the slot's sound name.
    // Written by the loading thread under recordLock; other threads read it
    // through getLastLoadedThump.
    ThumpData lastLoadedThump;
    // A copy of the record taken under the lock its writer holds (the copy refers
    // to the same bytes, as the record does).
    ThumpData getLastLoadedThump();
    int granularBufferSize;
    // Buffers that follow every sample loaded into this one (a snare slot's three).
    std::vector<std::shared_ptr<GranularBuffer>> peers;
    bool dirty = true;
    std::shared_ptr<EventAggregator> eventAggregator;
    bool isSubBuffer;
    float readSpeed;

private:
    bool decodeAndGranulate(juce::AudioFormatReader* reader, juce::AudioBuffer<float>& texture);
    bool granulate(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& texture);
    void applyExtraHighPassTo(juce::AudioBuffer<float>& texture, const std::string& sampleName);
    void swapInTexture(juce::AudioBuffer<float>& texture);
    bool sourceLongEnough(int length) const;

    juce::CriticalSection* swapLock = nullptr;
    juce::CriticalSection recordLock;
    // Held while the texture storage changes hands and while it is copied out.
    juce::CriticalSection textureLock;
    std::atomic<bool> loadInProgress { false };
    std::string loadingName; // name used by the extra high-pass while a load runs
    int lastGrainCount = 0;

    JUCE_LEAK_DETECTOR(GranularBuffer)
};
