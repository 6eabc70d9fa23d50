#pragma once
// Filters shared by the voices and the strips: a state-variable high-pass and
// a trapezoidal (zero-delay) one-pole band-pass working on float blocks, and
// the one step of each that every kernel (scalar or on SIMD lanes) runs.

#include "dsp/DSPCommon.h"

#include <cmath>
#include "dsp/SseLanes.h"

// One step of the state-variable high-pass with frequency factor f and
// damping q:
//     low += f band;  high = x - low - q band;  band += f high;  output high.
// T is double (the scalar step) or __m128d (two filters, one per lane: the
// same double operations in the same order, so each lane's values are the
// scalar ones). Every state-variable kernel runs this step.
template <class T>
inline T stateVariableHighPassStep(T x, T f, T q, T& low, T& high, T& band)
{
    low = low + f * band;
    high = x - low - q * band;
    band = f * high + band;
    return high;
}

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
    // The damping of a resonance in double, as the per-sample forms use it.
    static double damping(double resonance) { return 1.0 - 0.95 * resonance; }
    // The same rounded to float, as the block forms use it.
    static float blockDamping(float resonance) { return static_cast<float>(damping(static_cast<double>(resonance))); }
    double resonantHighpassStep(double input, double f, double resonance)
    {
        stateVariableHighPassStep(input, f, damping(resonance), low, high, band);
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

// One trapezoidal one-pole step with coefficient c, scale = (c/2) / (1 + c/2):
//     v = (x - s) scale;  low-pass output v + s;  s += 2 v,
// the integrator update written s = a s + b x (a = 1 - 2 scale, b = 2 scale),
// so that the chain from one sample to the next is one multiply and one add.
// T is float (the scalar step) or FloatLanes (one filter per lane: the same float
// operations in the same order, so each lane's values are the scalar ones).
// Every one-pole kernel runs this step.
template <class T>
struct OnePoleStep
{
    // The low-pass output of x; advances s.
    T run(T x, T& s) const
    {
        const T v = (x - s) * scale;
        const T lp = v + s;
        s = a * s + b * x;
        return lp;
    }

    T scale {}, a {}, b {};
};

// The scalar step's coefficients for c.
inline OnePoleStep<float> onePoleStep(float c)
{
    const float scale = (c / 2.0f) / (1.0f + c / 2.0f);
    return { scale, 1.0f - 2.0f * scale, 2.0f * scale };
}

// Four floats as one SIMD vector: __m128 without the attributes that a
// template argument would drop (the two convert into each other freely).
typedef float FloatLanes __attribute__((vector_size(16)));

// The step on two lanes (usually the two channels), c0 in lane 0 and c1 in
// lane 1; lanes 2 and 3 hold zeros.
struct OnePoleTwoLanes : OnePoleStep<FloatLanes>
{
    OnePoleTwoLanes() = default;
    OnePoleTwoLanes(float c0, float c1) { set(c0, c1); }

    void set(float c0, float c1)
    {
        const OnePoleStep<float> k0 = onePoleStep(c0), k1 = onePoleStep(c1);
        scale = _mm_setr_ps(k0.scale, k1.scale, 0.0f, 0.0f);
        a = _mm_setr_ps(k0.a, k1.a, 0.0f, 0.0f);
        b = _mm_setr_ps(k0.b, k1.b, 0.0f, 0.0f);
    }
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

private:
    void runStage(int stage, float coefficient, float* samples, int count, bool highPass);
};
