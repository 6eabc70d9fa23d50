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

    void runCompressor(float& x, float threshold)
    {
        x = inputGain * x;
        const float magnitude = std::abs(x);
        if (magnitude > threshold)
        {
            if (compressorGain > threshold / magnitude)
                targetGain = threshold / magnitude;
            compressorGain += (targetGain - compressorGain) * attackCoefficient;
        }
        else
        {
            targetGain = 1.0f;
            compressorGain += (1.0f - compressorGain) * releaseCoefficient;
        }
        smoothedGain += (compressorGain - smoothedGain) * smoothingCoefficient;
        x = smoothedGain * x;
    }

    float inputGain = 1.0f;
    float compressorGain = 1.0f;
    float smoothedGain = 1.0f;
    float targetGain = 1.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float smoothingCoefficient = 0.0f;
};
