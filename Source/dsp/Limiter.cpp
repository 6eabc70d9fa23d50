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

void Limiter::runLimiterBlock(float* samples, int count, float startThreshold, float endThreshold)
{
    if (count <= 0)
        return;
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
