#include "dsp/Compressor.h"

#include "core/debug.h"

#include <cmath>

Compressor::Compressor()
{
    reset();
}

void Compressor::reset()
{
    compressorGain = 1.0f;
    smoothedGain = 1.0f;
    targetGain = 1.0f;
    calculateCutoff(0.0f);
}

void Compressor::calculateCutoff(float amount)
{
    attackCoefficient = lowpassIIRFactor(4.0f + 4.0f * amount);
    releaseCoefficient = lowpassIIRFactor(2.5f + 1.5f * amount);
    smoothingCoefficient = lowpassIIRFactor(12.0f);
}

void Compressor::runBlock(float* samples, int numSamples, float amount)
{
    float threshold = 1.0f - 0.9f * std::sqrt(amount);
    if (std::isnan(threshold))
        DBG2("WARNING: bad threshold!");
    if (threshold < 0.1f)
    {
        DBG2("WARNING: Threshold can not be less than 0.1");
        threshold = 0.1f;
    }
    inputGain = 1.0f + amount;
    calculateCutoff(amount);
    State s { compressorGain, smoothedGain, targetGain };
    for (int i = 0; i < numSamples; ++i)
        samples[i] = step(samples[i], threshold, s);
    compressorGain = s.gain;
    smoothedGain = s.smoothed;
    targetGain = s.target;
}
