#pragma once
// A drawn curve turned into an envelope of exactly N samples (N = the length of
// the sound it shapes), kept until the curve's points or N change. The sample
// player's slot shares one between its voices; each Zintu voice owns two.
//
// Readers take channel 0 of getBuffer() and index it by their play position;
// they keep rendering and rebuilding apart with their own locks.

#include <JuceHeader.h>

#include "voices/SplineOscillator.h"

#include <atomic>

class SplineEnvelope
{
public:
    SplineEnvelope();

    // Rebuilds when the block's points or numSamples changed (the first call
    // always builds); marks the envelope ready. True when it rebuilt.
    bool update(const double* block, int numSamples);
    // The change test of update.
    bool checkNeedToUpdate(const double* block, int numSamples);
    // Re-renders the buffer from the cached points for numSamples samples.
    void updateNrOfSamples(int numSamples);
    // As updateNrOfSamples, but only once the envelope has been built.
    void updateFromCachedData(int numSamples);

    bool ready() const { return isReady.load(); }
    juce::AudioBuffer<float>* getBuffer() { return &buffer; }
    const juce::AudioBuffer<float>* getBuffer() const { return &buffer; }
    // Samples of the envelope held in the buffer.
    int getBufferedSampleFrames() const { return bufferedSampleFrames.load(); }

private:
    // numSamples limited to what the buffer holds; 0 (with a warning) when below 1.
    static int usableLength(int numSamples);

    juce::CriticalSection lock;
    std::atomic<int> bufferedSampleFrames { 0 };
    SplineOscillator oscillator;
    SharedSplineData sharedSplineData;
    Osc4Data cachedPoints[SPLINE_MAX_POINTS];
    juce::AudioBuffer<float> buffer;
    std::atomic<bool> isReady { false };
    bool hasCachedData = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SplineEnvelope)
};
