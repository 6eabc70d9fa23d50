#pragma once
// Tom voice: three sine partials gliding down to the tuned pitch, the main one
// frequency-modulated by the phases of the other two, band-passed noise, a
// smoothed exponential envelope, a high-pass, one of four distortions and a
// per-channel peak limiter. The snare voice builds on it.

#include <JuceHeader.h>

#include "core/ParamValue.h"
#include "dsp/FastMath.h"
#include "dsp/Saturator.h"
#include "dsp/filter.h"
#include "voices/BaseVoice.h"

#include <string>

class TomVoice : public BaseVoice
{
public:
    TomVoice(ParamValue* params, int sectionNr, std::string name);
    ~TomVoice() override;

    bool canPlaySound(juce::SynthesiserSound*) override { return true; }
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using BaseVoice::renderNextBlock;
    void setDefaultParams() override;

    // Draws the decay of the note (called by startNote).
    virtual void setTailOffSpeed();
    // Tunes the body high-pass and the noise band-pass to the note's frequency.
    virtual void resetFilters(float hz);

    // The voice's own soft clip (distortion kind 0).
    void saturate(float& x) const { x = makeUp * (drive * x / (1.0f + std::abs(drive * x))); }
    // Per-channel peak limiter with hold.
    void runLimiter(float& x, int channel);

    // Samples a new peak holds the limiter gain (fixed at 44100 / 40).
    static constexpr int limiterMaxHold = (int) (44100.0f / 40.0f);

    bool tailOff = false;
    bool secondTailOff = false;
    float envelope[2] = { 1.0f, 1.0f };
    float smoothedEnvelope[2] = { 1.0f, 1.0f };
    float fmDepth[2] = { 0.0f, 0.0f };
    float baseIncrement[2] = { 0.0f, 0.0f };
    float glideCoefficient[3] = { 0.5f, 0.5f, 0.5f };
    float decayCoefficient = 0.0f;
    float tailOffCoefficient = 0.0f;
    float fastTailOffCoefficient = 0.0f;
    float fmDecayCoefficient = 0.0f;
    ZeroDelayBandPassFilter bodyHighPass[2];
    ZeroDelayBandPassFilter noiseBandPass[2];
    Saturator saturators[2];
    float drive = 0.1f;
    float makeUp = 10.0f;
    juce::AudioBuffer<float> body;
    juce::AudioBuffer<float> noise;
    float phase[2][3] = { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } };
    float increment[2][3] = { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } };
    float limiterGain[2] = { 1.0f, 1.0f };
    int limiterHold[2] = { 0, 0 };
    float velocityGain = 1.0f;
    fastmath::NoiseGenerator noiseGenerator; // audio-rate noise of the body and the claps

protected:
    // The envelope coefficient of this sample: decay, or a tail-off stage.
    float currentCoefficient() const
    {
        if (secondTailOff)
            return fastTailOffCoefficient;
        if (tailOff)
            return tailOffCoefficient;
        return decayCoefficient;
    }
    // The per-channel running values of the body, copied into locals for a
    // block: the sample loop then keeps them in registers instead of reloading
    // the members after every store into a float buffer (which might alias them).
    struct BodyState
    {
        float envelope, smoothedEnvelope, fmDepth;
        float increment[3], phase[3];
    };
    // What stays constant over a block.
    struct BodyConstants
    {
        float coefficient, fmDecay, base;
        float glide[3];
    };
    BodyState loadBody(int ch) const;
    void storeBody(int ch, const BodyState& s);
    BodyConstants bodyConstants(int ch) const;

    // Envelopes, FM decay, the three glides, the FM factor and the phase wrap
    // of one sample (shared with the snare).
    static void advanceBody(BodyState& s, const BodyConstants& k)
    {
        const float c = k.coefficient;
        s.envelope *= c;
        s.smoothedEnvelope = c * s.smoothedEnvelope + (1.0f - c) * s.envelope;
        s.fmDepth *= k.fmDecay;

        float* inc = s.increment;
        float* ph = s.phase;
        inc[0] -= (inc[0] - k.base / 2.0f) * k.glide[0];
        ph[0] += inc[0];
        inc[2] -= (inc[2] - k.base) * k.glide[2];
        ph[2] += inc[2];
        // The raw phases, not their sines, modulate the main partial.
        const float d = s.fmDepth;
        const float fm = (1.0f + ph[0] * d) + 0.5f * (ph[2] * d);
        inc[1] -= (inc[1] - k.base) * k.glide[1];
        ph[1] += inc[1] * fm;
        // Written out with constant indices so the state stays in registers.
        ph[0] = wrapPhase(ph[0]);
        ph[1] = wrapPhase(ph[1]);
        ph[2] = wrapPhase(ph[2]);
    }
    // Above 1: minus 1; then below 0: plus 1. As selects, not branches.
    static float wrapPhase(float p)
    {
        const float down = p - 1.0f;
        p = p > 1.0f ? down : p;
        const float up = p + 1.0f;
        return p < 0.0f ? up : p;
    }

    // Body values of up to bodyChunk samples. The serial recurrence fills
    // them first, so that the sines and tanh after it run as plain loops over
    // fixed-size arrays, which the compiler vectorises.
    static constexpr int bodyChunk = 32;
    struct BodyChunk
    {
        float phase[3][bodyChunk];
        float envelope[bodyChunk];
        float smoothedEnvelope[bodyChunk];
    };
    // Advances the body `count` samples (at most bodyChunk) into chunk and
    // zeroes the rest of it. True if the smoothed envelope reached 0.001 or less.
    static bool runBody(BodyState& s, const BodyConstants& k, BodyChunk& chunk, int count);
    // runBody of both channels in one loop, so that their recurrences overlap.
    static bool runBodyPair(BodyState* s, const BodyConstants* k, BodyChunk* chunk, int count);

    // Distortion by dist type (local 8) and the limiter over both channels of body.
    void distortAndLimit(int numSamples);
    // runLimiter over a block of both channels.
    void runLimiterPair(float* left, float* right, int numSamples);

private:
    // The body values of one chunk with the two channels interleaved (index
    // 2 i + channel), as runBodyLanes leaves them.
    static constexpr int laneChunk = 32;
    struct InterleavedChunk
    {
        alignas(16) float phase[3][2 * laneChunk];
        alignas(16) float envelope[2 * laneChunk];
        alignas(16) float smoothedEnvelope[2 * laneChunk];
    };
    // runBodyPair with the two channels in SSE lanes: `count` samples (at most
    // laneChunk) into chunk, the rest of it zeroed. True if a smoothed
    // envelope reached 0.001 or less.
    // Alongside, it runs the filters (FilterLanes, TomVoice.cpp): the noise
    // band-pass of this chunk's `count` samples and the body high-pass of the
    // chunk before.
    struct FilterLanes;
    struct FilterWork;
    // The lanes' end state back into noiseBandPass and bodyHighPass, as
    // bandPassPair and highPassPair leave them.
    void storeFilters(const FilterLanes& filters);
    static bool runBodyLanes(BodyState* s, const BodyConstants* k, InterleavedChunk& chunk, int count,
                             FilterLanes& filters, const FilterWork& work);
    // Always inlined into runBodyLanes, so that its AVX2 build covers this loop too.
    template <bool canBeNegative>
    [[gnu::always_inline]] static inline bool runBodyLanesOf(BodyState* s, const BodyConstants* k, InterleavedChunk& chunk, int count,
                               FilterLanes& filters, const FilterWork& work);

    // distortAndLimit; with tinyTubeProduct the tube takes
    // Saturator::dist3BlockPairTinyProduct (the tom's own blocks; the snare
    // keeps distortAndLimit as it is).
    void distortAndLimitWith(int numSamples, bool tinyTubeProduct);

    // The work of renderNextBlock, built for the baseline and for AVX2 (a
    // virtual function cannot be).
    void renderBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples);

    JUCE_LEAK_DETECTOR(TomVoice)
};
