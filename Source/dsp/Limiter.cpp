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
    if (startThreshold == 1.0f)
    {
        for (int i = 0; i < count; ++i)
            runLimiter(samples[i]);
        return;
    }
    if (startThreshold == endThreshold)
    {
        for (int i = 0; i < count; ++i)
            runLimiter(samples[i], endThreshold);
        return;
    }
    const float step = (endThreshold - startThreshold) / static_cast<float>(count);
    float threshold = startThreshold;
    for (int i = 0; i < count; ++i)
    {
        runLimiter(samples[i], threshold);
        threshold += step;
    }
}
