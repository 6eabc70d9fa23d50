#pragma once
// Bus processing of the mixer. Strips 0 and 1 (group buses, sections 20 and
// 21): drive, distortion, pre-gain and limiter. Strip 2 (main pair, section
// 22): drive, warm EQ, distortion, compressor, pre-gain and limiter.
//
// update() may run on any thread while the audio thread runs the strip: it
// derives the settings from the bank and publishes them through a triple
// buffer; the audio thread takes the latest complete set at the start of its
// next block, so it never sees a half-written set.

#include "core/ParamValue.h"
#include "dsp/Compressor.h"
#include "dsp/Limiter.h"
#include "dsp/Saturator.h"
#include "dsp/TripleBuffer.h"
#include "dsp/WarmEq.h"
#include "dsp/filter.h"

class ChannelStrip
{
public:
    ChannelStrip(ParamValue* params, int stripIndex);

    // Sets up filters, limiters and saturators, then update(). Construction only.
    void reset();
    // Re-reads locals 2 and 4 to 9 of the section; any thread.
    void update();
    // Zeroes what the strip remembers of past samples (filter, EQ and envelope
    // memories, limiter and compressor gains) and keeps its settings. Audio thread;
    // used after the signal went non-finite, so the strip does not stay silent.
    void clearSignalState();

    // Group strip over channels 0 and 1 of the stretch, in place. Audio thread.
    void runStrip(juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    // runStrip of two group strips over their own buffers: the same steps per
    // strip, but the tube stage of both strips (four channels) runs in one
    // pass. Audio thread.
    static void runStripPair(ChannelStrip& first, juce::AudioBuffer<float>& firstBuffer, ChannelStrip& second,
                             juce::AudioBuffer<float>& secondBuffer, int startSample, int numSamples);
    // Main strip over channels 0 and 1 of the stretch, in place. Audio thread.
    void runMainGroupStrip(juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    // Distortion kind 0 with the strip's own gains.
    void saturate(float& x) const { x = Saturator::softClip(x, satDriveGain, satMakeUpGain); }

    // Band-passes a block (400 Hz to 4000 Hz) through the first filter.
    void strip(float* samples, int numSamples);

    Limiter limiters[2];
    ZeroDelayBandPassFilter filters[2];
    Saturator saturators[2];
    WarmEq warmEqs[2];

    // The settings in force on the audio thread (taken from the last update).
    float eqLow = 0.0f;
    float eqMid = 0.0f;
    float eqHigh = 0.0f;
    float compressorAmount = 0.0f;
    ParamValue* params = nullptr;
    ParamValue* sectionParams = nullptr;
    int stripIndex = 0;
    float stripDrive = 1.0f;
    float satDriveGain = 1.0f;
    float satMakeUpGain = 1.0f;
    float previousLimiterThreshold = 1.0f;
    float limiterThreshold = 1.0f;
    float limiterPreGain = 1.0f;
    Compressor compressors[2];

private:
    // One complete set of values derived by update().
    struct Settings
    {
        float saturationLevel = 0.0f;
        float satDriveGain = 1.0f;
        float satMakeUpGain = 1.0f;
        float stripDrive = 1.0f;
        float limiterThreshold = 1.0f;
        float limiterPreGain = 1.0f;
        float eqLow = 0.5f;
        float eqMid = 0.5f;
        float eqHigh = 0.5f;
        float compressorAmount = 0.0f;
    };

    // Audio thread: adopts the latest published set, if any.
    void applyPendingUpdate();
    // Audio thread: the distortion stage on both channels.
    void distort(float* left, float* right, int numSamples) { distortWith(distortionKind(), left, right, numSamples); }
    // The distortion kind in force now, or -1 for none (amount not above 0.01).
    long distortionKind() const;
    void distortWith(long kind, float* left, float* right, int numSamples);
    // runStrip's steps before the distortion (settings, drive); false if the stretch is invalid.
    bool beginGroupStrip(juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    // runStrip's steps after the distortion (pre-gain, limiter).
    void endGroupStrip(juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    // endGroupStrip runs the pre-gain and the limiter.
    bool limiterRuns() const;
#if defined(__SSE2__)
    // runStripPair's tube, pre-gain and limiter stages of `first` (channels 0,
    // 1) and this strip (2, 3) in one pass, when both run all three and every
    // tube step; false (nothing done) otherwise.
    bool runStripPairFused(ChannelStrip& first, float* const channels[4], int numSamples);
#endif
    // runMainGroupStrip's compressor and limiter stages in one pass, with the
    // tube before them if `tube` (only when it runs every step).
    void runMainCompressAndLimit(float* left, float* right, int numSamples, bool tube);

    TripleBuffer<Settings> pending;

    JUCE_LEAK_DETECTOR(ChannelStrip)
};
