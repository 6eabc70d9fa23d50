#pragma once
// Filters shared by the voices and the strips: a state-variable high-pass and
// a trapezoidal (zero-delay) one-pole band-pass working on float blocks.

#include "dsp/DSPCommon.h"

#include <cmath>
#include "dsp/SseLanes.h"

// State-variable filter, one per channel. Double-precision state.
class Filter
{
public:
    Filter();

    // Kept for the owners' reset call; the state-variable values run on
    // across it (they are cleared only by construction).
    void reset();

    // One sample of the resonant state-variable high-pass; also updates notch.
    double resonantHighpassFilter(const double& input, const double& cutoff, const double& resonance);
    // The same with the frequency factor of the cutoff computed once by the caller.
    static double frequencyFactor(double cutoff) { return 2.0 * std::sin(1.570796 * (cutoff / 4.0)); }
    double resonantHighpassStep(double input, double f, double resonance)
    {
        const double q = 1.0 - 0.95 * resonance;
        low = low + f * band;
        high = input - low - q * band;
        band = f * high + band;
        notch = high + low;
        return high;
    }

    // The state-variable high-pass over a block in place; f is the owner's
    // precomputed frequency factor.
    void highPassBlockSimpler(float f, float* samples, int count, float resonance);
    // highPassBlockSimpler of two filters over two blocks in one loop, so the
    // two recurrences (usually the two channels) overlap.
    static void highPassBlockSimplerPair(Filter& first, float* firstSamples, Filter& second, float* secondSamples,
                                         float f, int count, float resonance);

    double low = 0.0;
    double high = 0.0;
    double band = 0.0;
    double notch = 0.0;
};

// One trapezoidal one-pole step of ZeroDelayBandPassFilter on two SSE lanes
// (usually the two channels): the same operations in the same order as its
// scalar step, so each lane's values are the scalar ones.
struct OnePoleTwoLanes
{
    OnePoleTwoLanes() = default;
    OnePoleTwoLanes(float c0, float c1) { set(c0, c1); }

    void set(float c0, float c1)
    {
        const float sc0 = (c0 / 2.0f) / (1.0f + c0 / 2.0f), sc1 = (c1 / 2.0f) / (1.0f + c1 / 2.0f);
        scale = _mm_setr_ps(sc0, sc1, 0.0f, 0.0f);
        a = _mm_setr_ps(1.0f - 2.0f * sc0, 1.0f - 2.0f * sc1, 0.0f, 0.0f);
        b = _mm_setr_ps(2.0f * sc0, 2.0f * sc1, 0.0f, 0.0f);
    }

    // The low-pass output of x; advances s, v holds the step value.
    __m128 run(__m128 x, __m128& s, __m128& v) const
    {
        v = _mm_mul_ps(_mm_sub_ps(x, s), scale);
        const __m128 lp = _mm_add_ps(v, s);
        s = _mm_add_ps(_mm_mul_ps(a, s), _mm_mul_ps(b, x));
        return lp;
    }

    __m128 scale = _mm_setzero_ps(), a = _mm_setzero_ps(), b = _mm_setzero_ps();
};

// Trapezoidal one-pole low-pass and high-pass stages, each with its own
// integrator, so the result does not depend on how a stream is cut into calls.
class ZeroDelayBandPassFilter
{
public:
    ZeroDelayBandPassFilter();

    // A filter with highPassCoefficient = lowpassIIRFactor(highPassHz) and
    // lowPassCoefficient = lowpassIIRFactor(lowPassHz).
    static ZeroDelayBandPassFilter fromHz(float highPassHz, float lowPassHz);

    // Clears the state; the coefficients stay.
    void reset();

    void lowPassBuffer(float* samples, int count);
    void highPassBuffer(float* samples, int count);
    // Low-pass stage then high-pass stage over the same samples.
    void bandPassBuffer(float* samples, int count);
    // highPassBuffer of two filters over two blocks of the same length in one
    // loop: the two recurrences (usually the two channels) overlap.
    static void highPassPair(ZeroDelayBandPassFilter& first, float* firstSamples, ZeroDelayBandPassFilter& second,
                             float* secondSamples, int count);
    // bandPassBuffer of two filters over two different blocks in one loop.
    static void bandPassPair(ZeroDelayBandPassFilter& first, float* firstSamples, ZeroDelayBandPassFilter& second,
                             float* secondSamples, int count);
    // For each sample of `samples`: first the resonant high-pass step of
    // `resonant` (f, resonance) into highOut, then bandPassBuffer's step in
    // place; one loop, so the recurrences overlap. The same values as calling
    // resonantHighpassStep sample by sample and then bandPassBuffer.
    static void resonantHighPassAndBandPass(Filter& resonant, double f, double resonance,
                                            ZeroDelayBandPassFilter& band, float* samples, float* highOut,
                                            int count);
    // bandPassBuffer of `band`, then highPassBuffer of `high`, over the same
    // samples in one loop (three recurrences that overlap).
    static void bandPassThenHighPass(ZeroDelayBandPassFilter& band, ZeroDelayBandPassFilter& high, float* samples,
                                     int count);

    float lowPassCoefficient = 0.1f;
    float highPassCoefficient = 0.1f;
    float integrator[2] = { 0.0f, 0.0f }; // 0: low-pass stage, 1: high-pass stage

    // Scratch of the last sample processed, per stage.
    float halfCoefficient[2] = { 0.0f, 0.0f };
    float stepValue[2] = { 0.0f, 0.0f };
    float stageOutput[2] = { 0.0f, 0.0f };

private:
    void runStage(int stage, float coefficient, float* samples, int count, bool highPass);
};
