#include "dsp/filter.h"

#include <cmath>

Filter::Filter() = default;

void Filter::reset()
{
    // Only the state of the ladder and resonant low-pass variants would be
    // cleared here; the state-variable values deliberately run on.
}

double Filter::resonantHighpassFilter(const double& input, const double& cutoff, const double& resonance)
{
    const double f = 2.0 * std::sin(1.570796 * (cutoff / 4.0));
    const double q = 1.0 - 0.95 * resonance;
    low = low + f * band;
    high = input - low - q * band;
    band = f * high + band;
    notch = high + low;
    return high;
}

void Filter::highPassBlockSimpler(float f, float* samples, int count, float resonance)
{
    const float q = static_cast<float>(1.0 - 0.95 * static_cast<double>(resonance));
    for (int i = 0; i < count; ++i)
    {
        low = low + f * band;
        high = samples[i] - low - q * band;
        band = f * high + band;
        samples[i] = static_cast<float>(high);
    }
}

ZeroDelayBandPassFilter::ZeroDelayBandPassFilter()
{
    reset();
}

ZeroDelayBandPassFilter ZeroDelayBandPassFilter::fromHz(float highPassHz, float lowPassHz)
{
    ZeroDelayBandPassFilter filter;
    filter.highPassCoefficient = lowpassIIRFactor(highPassHz);
    filter.lowPassCoefficient = lowpassIIRFactor(lowPassHz);
    return filter;
}

void ZeroDelayBandPassFilter::reset()
{
    for (int stage = 0; stage < 2; ++stage)
    {
        integrator[stage] = 0.0f;
        halfCoefficient[stage] = 0.0f;
        stepValue[stage] = 0.0f;
        stageOutput[stage] = 0.0f;
    }
}

void ZeroDelayBandPassFilter::runStage(int stage, float coefficient, float* samples, int count, bool highPass)
{
    if (count <= 0)
        return;
    const float g = coefficient / 2.0f;
    const float scale = g / (1.0f + g);
    float s = integrator[stage];
    float v = stepValue[stage];
    float lp = stageOutput[stage];
    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        v = (x - s) * scale;
        lp = v + s;
        s = lp + v;
        samples[i] = highPass ? x - lp : lp;
    }
    integrator[stage] = s;
    halfCoefficient[stage] = g;
    stepValue[stage] = v;
    stageOutput[stage] = lp;
}

void ZeroDelayBandPassFilter::lowPassBuffer(float* samples, int count)
{
    runStage(0, lowPassCoefficient, samples, count, false);
}

void ZeroDelayBandPassFilter::highPassBuffer(float* samples, int count)
{
    runStage(1, highPassCoefficient, samples, count, true);
}

void ZeroDelayBandPassFilter::bandPassBuffer(float* samples, int count)
{
    lowPassBuffer(samples, count);
    highPassBuffer(samples, count);
}
