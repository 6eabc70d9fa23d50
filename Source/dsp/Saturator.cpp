/*
 * Derives the distortion settings from a level and runs the chosen kind over a block in place. The
 * tube kind alone carries state from block to block, in its envelope, which reset restarts.
 */
#include "dsp/Saturator.h"

#include <cmath>

Saturator::Saturator()
{
    reset(0.0f);
}

void Saturator::reset(float level)
{
    saturationLevel = level;
    tubeEnvelope = 0.4f * level;
    tubeEnvelopeSpeed = lowpassIIRFactor(200.0f);
    driveGain = static_cast<float>(0.05 + 1.7 * static_cast<double>(level));
    // At level 0 this is 1 / 0.05 = 20, which cancels the drive for quiet samples; level 1 gives
    // about 0.57 + 0.85 = 1.42.
    makeUpGain = static_cast<float>(1.0 / driveGain + 0.85 * std::pow(static_cast<double>(level), 0.2));
}

const juce::StringArray& Saturator::getDistTexts()
{
    // Built once, thread-safely, on the first call.
    static const juce::StringArray texts { "dist 1", "dist 2", "tube", "crush" };
    return texts;
}

void Saturator::blockBasedSaturate(float* samples, int count, const double& kindValue)
{
    const long kind = std::lroundf(100.0f * static_cast<float>(kindValue));
    const float drive = 20.0f * saturationLevel * saturationLevel;
    // The negated test also returns on a NaN level, which a plain <= would let through.
    if (!(drive > 0.001f))
        return;
    switch (kind)
    {
        case 0:
            for (int i = 0; i < count; ++i)
                basicSaturate(samples[i]);
            break;
        case 1:
            for (int i = 0; i < count; ++i)
                dist2(samples[i]);
            break;
        case 2:
        {
            Saturator* const self[1] = { this };
            dist3Blocks(self, &samples, 1, count);
            break;
        }
        default:
            for (int i = 0; i < count; ++i)
                dist4(samples[i]);
            break;
    }
}
