#pragma once
// Tom voice: three sine partials gliding down to the tuned pitch, the main one
// frequency-modulated by the phases of the other two, band-passed noise, a
// smoothed exponential envelope, a high-pass, one of four distortions and a
// per-channel peak limiter. The snare voice builds on it.

#include <JuceHeader.h>

#include "core/ParamValue.h"
#include "dsp/FastMath.h"
#include "dsp/Limiter.h"
#include "dsp/Saturator.h"
#include "dsp/SseLanes.h"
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
    void saturate(float& x) const { x = Saturator::softClip(x, drive, makeUp); }
    // Samples a new peak holds the limiter gain (fixed at 44100 / 40).
    static constexpr int limiterMaxHold = (int) (44100.0f / 40.0f);
    // Release coefficient of the limiter (a sixteenth of it in the hold's second half).
    static constexpr float limiterRelease = 0.01f;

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
    // Per-channel peak limiter with hold, against a threshold of 1.
    Limiter limiters[2] = { Limiter(limiterMaxHold, limiterRelease), Limiter(limiterMaxHold, limiterRelease) };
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

    // advanceBody for both channels at once in SSE lanes: lanes 0 and 1 of
    // every vector are channels 0 and 1; increment02 and phase02 hold partials
    // 0 and 2 (lanes 2 and 3 are partial 2). Each lane runs the same float
    // operations in the same order as advanceBody, so the values are identical.
    // Kept in a local object, the state stays in registers across a loop.
    struct BodyLanes
    {
        __m128 coefficient, oneMinusCoefficient, fmDecay, target02, glide02, target1, glide1;
        __m128 envelope, smoothed, fmDepth, increment02, phase02, increment1, phase1;

        __attribute__((always_inline)) BodyLanes(const BodyState* s, const BodyConstants* k)
        {
            const BodyState& a = s[0];
            const BodyState& b = s[1];
            coefficient = pair(k[0].coefficient, k[1].coefficient);
            oneMinusCoefficient = pair(1.0f - k[0].coefficient, 1.0f - k[1].coefficient);
            fmDecay = pair(k[0].fmDecay, k[1].fmDecay);
            target02 = _mm_setr_ps(k[0].base / 2.0f, k[1].base / 2.0f, k[0].base, k[1].base);
            glide02 = _mm_setr_ps(k[0].glide[0], k[1].glide[0], k[0].glide[2], k[1].glide[2]);
            target1 = pair(k[0].base, k[1].base);
            glide1 = pair(k[0].glide[1], k[1].glide[1]);
            envelope = pair(a.envelope, b.envelope);
            smoothed = pair(a.smoothedEnvelope, b.smoothedEnvelope);
            fmDepth = pair(a.fmDepth, b.fmDepth);
            increment02 = _mm_setr_ps(a.increment[0], b.increment[0], a.increment[2], b.increment[2]);
            phase02 = _mm_setr_ps(a.phase[0], b.phase[0], a.phase[2], b.phase[2]);
            increment1 = pair(a.increment[1], b.increment[1]);
            phase1 = pair(a.phase[1], b.phase[1]);
        }

        // One sample. The phase wrap's second step (below 0: plus 1) only where
        // a phase can be negative.
        template <bool canBeNegative>
        __attribute__((always_inline)) void advance()
        {
            const __m128 one = _mm_set1_ps(1.0f);
            envelope = _mm_mul_ps(envelope, coefficient);
            smoothed = _mm_add_ps(_mm_mul_ps(coefficient, smoothed), _mm_mul_ps(oneMinusCoefficient, envelope));
            fmDepth = _mm_mul_ps(fmDepth, fmDecay);

            increment02 = _mm_sub_ps(increment02, _mm_mul_ps(_mm_sub_ps(increment02, target02), glide02));
            phase02 = _mm_add_ps(phase02, increment02);
            // (1 + phase0 d) + 0.5 (phase2 d), from the phases before the wrap.
            const __m128 scaled = _mm_mul_ps(phase02, fmDepth);
            const __m128 fm = _mm_add_ps(_mm_add_ps(one, scaled), _mm_mul_ps(_mm_set1_ps(0.5f), _mm_movehl_ps(scaled, scaled)));
            increment1 = _mm_sub_ps(increment1, _mm_mul_ps(_mm_sub_ps(increment1, target1), glide1));
            phase1 = _mm_add_ps(phase1, _mm_mul_ps(increment1, fm));
            phase02 = wrap<canBeNegative>(phase02);
            phase1 = wrap<canBeNegative>(phase1);
        }

        // The lanes' end state back into the two channels' states.
        void store(BodyState* s) const
        {
            alignas(16) float lanes[4];
            auto unpack = [&lanes](__m128 v, float& first, float& second) {
                _mm_store_ps(lanes, v);
                first = lanes[0];
                second = lanes[1];
            };
            unpack(envelope, s[0].envelope, s[1].envelope);
            unpack(smoothed, s[0].smoothedEnvelope, s[1].smoothedEnvelope);
            unpack(fmDepth, s[0].fmDepth, s[1].fmDepth);
            unpack(increment02, s[0].increment[0], s[1].increment[0]);
            unpack(phase02, s[0].phase[0], s[1].phase[0]);
            unpack(_mm_movehl_ps(increment02, increment02), s[0].increment[2], s[1].increment[2]);
            unpack(_mm_movehl_ps(phase02, phase02), s[0].phase[2], s[1].phase[2]);
            unpack(increment1, s[0].increment[1], s[1].increment[1]);
            unpack(phase1, s[0].phase[1], s[1].phase[1]);
        }

    private:
        static __m128 pair(float first, float second) { return _mm_setr_ps(first, second, first, second); }
        // wrapPhase lane by lane: p > 1 ? p - 1 : p, then p < 0 ? p + 1 : p.
        // The selects are GCC vector conditionals: blends where the processor
        // has them.
        template <bool canBeNegative>
        __attribute__((always_inline)) static __m128 wrap(__m128 p)
        {
            const __m128 one = _mm_set1_ps(1.0f);
            p = p > one ? p - one : p;
            if constexpr (canBeNegative)
                p = p < _mm_setzero_ps() ? p + one : p;
            return p;
        }
    };

    // False if wrapPhase's second step (below 0: plus 1) cannot fire from
    // these states and constants on (both channels), so that
    // BodyLanes::advance<false> gives the values of advance<true>. Once
    // false, it stays false for the states the body recurrence leads to, so
    // the check at a block's start holds for the whole block.
    static bool phasesCanGoNegative(const BodyState* s, const BodyConstants* k);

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

    // Distortion by dist type (local 8) and the limiter over both channels of body.
    void distortAndLimit(int numSamples);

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
    // runBody of both channels, one per SSE lane: `count` samples (at most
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
    // canBeNegative: phasesCanGoNegative of the states at the block's start
    // (it stays false from there on).
    static bool runBodyLanes(BodyState* s, const BodyConstants* k, InterleavedChunk& chunk, int count,
                             FilterLanes& filters, const FilterWork& work, bool canBeNegative);
    // Always inlined into runBodyLanes, so that its AVX2 build covers this loop too.
    template <bool canBeNegative>
    [[gnu::always_inline]] static inline bool runBodyLanesOf(BodyState* s, const BodyConstants* k, InterleavedChunk& chunk, int count,
                               FilterLanes& filters, const FilterWork& work);

    // distortAndLimit; with tinyTubeProduct the tube takes
    // Saturator::TinyEnvelope::product (the tom's own blocks; the snare keeps
    // distortAndLimit as it is).
    void distortAndLimitWith(int numSamples, bool tinyTubeProduct);

    // The work of renderNextBlock, built for the baseline and for AVX2 (a
    // virtual function cannot be).
    void renderBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples);

    JUCE_LEAK_DETECTOR(TomVoice)
};
