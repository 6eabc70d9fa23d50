/*
 * Each block turns the amount into a threshold, input gain and coefficients, then feeds every
 * sample through the header's step(). The three running gains are copied into locals for the loop
 * and stored back afterwards, so the envelope continues across blocks. prepare() has to come
 * before coefficients(), which copies what it has just set.
 */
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

float Compressor::prepare(float amount)
{
    // Amount 0.25 gives threshold 0.55 and input gain 1.25: a sample of 0.88 becomes 1.1, so the
    // target gain is 0.5.
    float threshold = 1.0f - 0.9f * std::sqrt(amount);
    if (std::isnan(threshold))
        DBG2("WARNING: bad threshold!");
    // Amount 1.21 would give 0.01 and is raised to 0.1.
    if (threshold < 0.1f)
    {
        DBG2("WARNING: Threshold can not be less than 0.1");
        threshold = 0.1f;
    }
    inputGain = 1.0f + amount;
    calculateCutoff(amount);
    return threshold;
}

void Compressor::runBlock(float* samples, int numSamples, float amount)
{
    const float threshold = prepare(amount);
    State s { compressorGain, smoothedGain, targetGain };
    const Coefficients c = coefficients();
    for (int i = 0; i < numSamples; ++i)
        samples[i] = step(samples[i], threshold, s, c);
    compressorGain = s.gain;
    smoothedGain = s.smoothed;
    targetGain = s.target;
}

void Compressor::runBlockPair(Compressor& first, float* firstSamples, Compressor& second, float* secondSamples,
                              int numSamples, float amount, float outputGain)
{
    const float threshold = first.prepare(amount);
    // The threshold is dropped because the same amount yields the same one, but second still needs
    // its own gain and coefficients set.
    second.prepare(amount);
    State a { first.compressorGain, first.smoothedGain, first.targetGain };
    State b { second.compressorGain, second.smoothedGain, second.targetGain };
    const Coefficients ca = first.coefficients();
    const Coefficients cb = second.coefficients();
    for (int i = 0; i < numSamples; ++i)
    {
        // outputGain is applied after step(), so it never influences the detected level or the
        // running gains.
        firstSamples[i] = step(firstSamples[i], threshold, a, ca) * outputGain;
        secondSamples[i] = step(secondSamples[i], threshold, b, cb) * outputGain;
    }
    first.compressorGain = a.gain;
    first.smoothedGain = a.smoothed;
    first.targetGain = a.target;
    second.compressorGain = b.gain;
    second.smoothedGain = b.smoothed;
    second.targetGain = b.target;
}
