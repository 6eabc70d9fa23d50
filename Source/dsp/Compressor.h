#pragma once
// Bus compressor of the main strip: the amount raises the input gain (up to 2)
// and lowers the threshold (down to 0.1), with slow one-pole attack and
// release and a 12 Hz smoother on the applied gain.

#include "dsp/DSPCommon.h"

#include <cmath>

class Compressor
{
public:
    Compressor();

    // Gains to 1 and coefficients for amount 0.
    void reset();
    // Attack 4..8 Hz, release 2.5..4 Hz, smoothing 12 Hz at the current rate.
    void calculateCutoff(float amount);
    // Compresses a block in place. Logs a warning for a threshold that is not
    // a number or below 0.1 (then 0.1 is used).
    void runBlock(float* samples, int numSamples, float amount);
    // runBlock of two compressors over two blocks (usually the two channels)
    // in one loop, so that their recurrences overlap, each output sample then
    // multiplied by `outputGain` as a separate step.
    static void runBlockPair(Compressor& first, float* firstSamples, Compressor& second, float* secondSamples,
                             int numSamples, float amount, float outputGain);

    void runCompressor(float& x, float threshold)
    {
        State s { compressorGain, smoothedGain, targetGain };
        x = step(x, threshold, s, coefficients());
        compressorGain = s.gain;
        smoothedGain = s.smoothed;
        targetGain = s.target;
    }

    float inputGain = 1.0f;
    float compressorGain = 1.0f;
    float smoothedGain = 1.0f;
    float targetGain = 1.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float smoothingCoefficient = 0.0f;

    // The per-sample parts of runBlockPair (public for loops that run the
    // compressor as one stage of several per sample).
    // The threshold of `amount` (warns about a bad one), with the input gain
    // and the coefficients set for it.
    float prepare(float amount);

    // The running gains, held in locals over a block (stores into the samples
    // could otherwise alias the float members).
    struct State
    {
        float gain, smoothed, target;
    };
    // The gain and coefficients, copied into locals for a block for the same reason.
    struct Coefficients
    {
        float input, attack, release, smoothing;
    };
    Coefficients coefficients() const
    {
        return { inputGain, attackCoefficient, releaseCoefficient, smoothingCoefficient };
    }
    static float step(float x, float threshold, State& s, const Coefficients& c)
    {
        x = c.input * x;
        const float magnitude = std::abs(x);
        if (magnitude > threshold)
        {
            if (s.gain > threshold / magnitude)
                s.target = threshold / magnitude;
            s.gain += (s.target - s.gain) * c.attack;
        }
        else
        {
            s.target = 1.0f;
            s.gain += (1.0f - s.gain) * c.release;
        }
        s.smoothed += (s.gain - s.smoothed) * c.smoothing;
        return s.smoothed * x;
    }
};
