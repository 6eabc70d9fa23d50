/*
 * Limits blocks of samples in place, carrying a gain and a hold counter from one block to the
 * next. Each block first tries a shortcut: if onlyScales shows that no sample can trigger and the
 * gain has settled, scale applies the whole block at once. Otherwise step runs sample by sample on
 * local copies of the state, which are written back at the end. The pair version does this for two
 * limiters in one loop.
 */
#include "dsp/Limiter.h"

Limiter::Limiter(int maxHold, float cutoff)
{
    reset();
    limiterMaxHold = maxHold;
    limiterCutoff = cutoff;
}

void Limiter::reset()
{
    limiterGain = 1.0f;
    limiterHold = 0.0f;
}

bool Limiter::onlyScales(const float* x, int count, float threshold) const
{
    // The negated test also turns away a NaN hold. Below -2^24 a float can't represent every whole
    // number, so subtracting count once could differ from counting down sample by sample.
    if (!(limiterHold <= 0.0f) || limiterHold - static_cast<float>(count) < -16777216.0f)
        return false;
    float gain = limiterGain;
    gain += (1.0f - gain) * limiterCutoff;
    // One recovery step towards 1 must leave the gain unchanged, either because it is 1 or because
    // the increment rounds away. Only then does one constant gain fit the whole block.
    if (gain != limiterGain)
        return false;
    // A NaN compares false here as in step, where it does not trigger either.
    // An int accumulator, so that the compiler vectorises the scan (it does
    // not with a bool).
    int above = 0;
    for (int i = 0; i < count; ++i)
        above |= std::abs(x[i]) > threshold ? 1 : 0;
    return above == 0;
}

void Limiter::scale(float* x, int count)
{
    const float gain = limiterGain;
    // At rest the gain is 1, which leaves every sample as it is.
    if (gain != 1.0f)
        for (int i = 0; i < count; ++i)
            x[i] = gain * x[i];
    // Keeps counting below zero, which onlyScales still accepts as an expired hold.
    limiterHold -= static_cast<float>(count);
}

void Limiter::runLimiterBlock(float* samples, int count, float startThreshold, float endThreshold)
{
    if (count <= 0)
        return;
    // A gliding threshold never takes the shortcut, since onlyScales compares against a single
    // value.
    if ((startThreshold == 1.0f || startThreshold == endThreshold)
        && onlyScales(samples, count, startThreshold == 1.0f ? 1.0f : endThreshold))
    {
        scale(samples, count);
        return;
    }
    float gain = limiterGain;
    float hold = limiterHold;
    if (startThreshold == 1.0f)
    {
        for (int i = 0; i < count; ++i)
            samples[i] = step(samples[i], 1.0f, gain, hold);
    }
    else if (startThreshold == endThreshold)
    {
        for (int i = 0; i < count; ++i)
            samples[i] = step(samples[i], endThreshold, gain, hold);
    }
    else
    {
        // The glide stops one step short of the end: 0.5 to 0.9 over 4 samples uses 0.5, 0.6, 0.7,
        // 0.8, so a following block starting at 0.9 continues evenly.
        const float stepSize = (endThreshold - startThreshold) / static_cast<float>(count);
        float threshold = startThreshold;
        for (int i = 0; i < count; ++i)
        {
            samples[i] = step(samples[i], threshold, gain, hold);
            threshold += stepSize;
        }
    }
    limiterGain = gain;
    limiterHold = hold;
}

void Limiter::runLimiterBlockPair(Limiter& first, float* firstSamples, Limiter& second, float* secondSamples,
                                  int count, float startThreshold, float endThreshold)
{
    if (count <= 0)
        return;
    if (startThreshold == 1.0f || startThreshold == endThreshold)
    {
        const float threshold = startThreshold == 1.0f ? 1.0f : endThreshold;
        // Both must qualify before either is scaled; if one fails, both take the loop below with
        // their state untouched.
        if (first.onlyScales(firstSamples, count, threshold) && second.onlyScales(secondSamples, count, threshold))
        {
            first.scale(firstSamples, count);
            second.scale(secondSamples, count);
            return;
        }
    }
    float gainA = first.limiterGain, holdA = first.limiterHold;
    float gainB = second.limiterGain, holdB = second.limiterHold;
    // The thresholds of runLimiterBlock: 1 throughout for a start of exactly 1,
    // otherwise gliding from start to end (constant when they are equal).
    const bool glide = startThreshold != 1.0f && startThreshold != endThreshold;
    const float fixedThreshold = startThreshold == 1.0f ? 1.0f : endThreshold;
    const float stepSize = glide ? (endThreshold - startThreshold) / static_cast<float>(count) : 0.0f;
    float threshold = glide ? startThreshold : fixedThreshold;
    for (int i = 0; i < count; ++i)
    {
        firstSamples[i] = first.step(firstSamples[i], threshold, gainA, holdA);
        secondSamples[i] = second.step(secondSamples[i], threshold, gainB, holdB);
        if (glide)
            threshold += stepSize;
    }
    first.limiterGain = gainA;
    first.limiterHold = holdA;
    second.limiterGain = gainB;
    second.limiterHold = holdB;
}
