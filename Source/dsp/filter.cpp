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
    return resonantHighpassStep(input, frequencyFactor(cutoff), resonance);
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

void Filter::highPassBlockSimplerPair(Filter& first, float* firstSamples, Filter& second, float* secondSamples,
                                      float f, int count, float resonance)
{
    const float q = static_cast<float>(1.0 - 0.95 * static_cast<double>(resonance));
    double low0 = first.low, high0 = first.high, band0 = first.band;
    double low1 = second.low, high1 = second.high, band1 = second.band;
    for (int i = 0; i < count; ++i)
    {
        low0 = low0 + f * band0;
        high0 = firstSamples[i] - low0 - q * band0;
        band0 = f * high0 + band0;
        firstSamples[i] = static_cast<float>(high0);

        low1 = low1 + f * band1;
        high1 = secondSamples[i] - low1 - q * band1;
        band1 = f * high1 + band1;
        secondSamples[i] = static_cast<float>(high1);
    }
    first.low = low0;
    first.high = high0;
    first.band = band0;
    second.low = low1;
    second.high = high1;
    second.band = band1;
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

namespace
{
// One trapezoidal one-pole step. The integrator update s += 2 v, with
// v = scale (x - s), is written as s = a s + b x so that the chain from one
// sample to the next is a single multiply-add; v and the output hang off it.
struct OnePoleStep
{
    explicit OnePoleStep(float coefficient)
        : scale((coefficient / 2.0f) / (1.0f + coefficient / 2.0f)),
          a(1.0f - 2.0f * scale),
          b(2.0f * scale)
    {
    }

    // Returns the low-pass output of x and advances s.
    float run(float x, float& s, float& v) const
    {
        v = (x - s) * scale;
        const float lp = v + s;
        s = a * s + b * x;
        return lp;
    }

    float scale, a, b;
};
} // namespace

void ZeroDelayBandPassFilter::runStage(int stage, float coefficient, float* samples, int count, bool highPass)
{
    if (count <= 0)
        return;
    const OnePoleStep step(coefficient);
    float s = integrator[stage];
    float v = 0.0f;
    float lp = 0.0f;
    if (highPass)
    {
        for (int i = 0; i < count; ++i)
        {
            const float x = samples[i];
            lp = step.run(x, s, v);
            samples[i] = x - lp;
        }
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            lp = step.run(samples[i], s, v);
            samples[i] = lp;
        }
    }
    integrator[stage] = s;
    halfCoefficient[stage] = coefficient / 2.0f;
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
    if (count <= 0)
        return;
    // Both stages in one pass: their two recurrences overlap in the pipeline.
    // Per sample this computes exactly what lowPassBuffer then highPassBuffer do.
    const OnePoleStep low(lowPassCoefficient), high(highPassCoefficient);
    float s0 = integrator[0], s1 = integrator[1];
    float v0 = 0.0f, v1 = 0.0f, lp0 = 0.0f, lp1 = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        lp0 = low.run(samples[i], s0, v0);
        lp1 = high.run(lp0, s1, v1);
        samples[i] = lp0 - lp1;
    }
    integrator[0] = s0;
    integrator[1] = s1;
    halfCoefficient[0] = lowPassCoefficient / 2.0f;
    halfCoefficient[1] = highPassCoefficient / 2.0f;
    stepValue[0] = v0;
    stepValue[1] = v1;
    stageOutput[0] = lp0;
    stageOutput[1] = lp1;
}

void ZeroDelayBandPassFilter::highPassPair(ZeroDelayBandPassFilter& first, float* firstSamples,
                                           ZeroDelayBandPassFilter& second, float* secondSamples, int count)
{
    if (count <= 0)
        return;
    const OnePoleStep a(first.highPassCoefficient), b(second.highPassCoefficient);
    float s0 = first.integrator[1], s1 = second.integrator[1];
    float v0 = 0.0f, v1 = 0.0f, lp0 = 0.0f, lp1 = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const float x0 = firstSamples[i];
        const float x1 = secondSamples[i];
        lp0 = a.run(x0, s0, v0);
        lp1 = b.run(x1, s1, v1);
        firstSamples[i] = x0 - lp0;
        secondSamples[i] = x1 - lp1;
    }
    first.integrator[1] = s0;
    first.halfCoefficient[1] = first.highPassCoefficient / 2.0f;
    first.stepValue[1] = v0;
    first.stageOutput[1] = lp0;
    second.integrator[1] = s1;
    second.halfCoefficient[1] = second.highPassCoefficient / 2.0f;
    second.stepValue[1] = v1;
    second.stageOutput[1] = lp1;
}

void ZeroDelayBandPassFilter::resonantHighPassAndBandPass(Filter& resonant, double f, double resonance,
                                                          ZeroDelayBandPassFilter& band, float* samples,
                                                          float* highOut, int count)
{
    if (count <= 0)
        return;
    const OnePoleStep low(band.lowPassCoefficient), high(band.highPassCoefficient);
    float s0 = band.integrator[0], s1 = band.integrator[1];
    float v0 = 0.0f, v1 = 0.0f, lp0 = 0.0f, lp1 = 0.0f;
    Filter r = resonant;
    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        highOut[i] = (float) r.resonantHighpassStep((double) x, f, resonance);
        lp0 = low.run(x, s0, v0);
        lp1 = high.run(lp0, s1, v1);
        samples[i] = lp0 - lp1;
    }
    resonant = r;
    band.integrator[0] = s0;
    band.integrator[1] = s1;
    band.halfCoefficient[0] = band.lowPassCoefficient / 2.0f;
    band.halfCoefficient[1] = band.highPassCoefficient / 2.0f;
    band.stepValue[0] = v0;
    band.stepValue[1] = v1;
    band.stageOutput[0] = lp0;
    band.stageOutput[1] = lp1;
}

void ZeroDelayBandPassFilter::bandPassThenHighPass(ZeroDelayBandPassFilter& band, ZeroDelayBandPassFilter& high,
                                                   float* samples, int count)
{
    if (count <= 0)
        return;
    const OnePoleStep low(band.lowPassCoefficient), bandHigh(band.highPassCoefficient),
        highStage(high.highPassCoefficient);
    float s0 = band.integrator[0], s1 = band.integrator[1], s2 = high.integrator[1];
    float v0 = 0.0f, v1 = 0.0f, v2 = 0.0f, lp0 = 0.0f, lp1 = 0.0f, lp2 = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        lp0 = low.run(samples[i], s0, v0);
        lp1 = bandHigh.run(lp0, s1, v1);
        const float banded = lp0 - lp1;
        lp2 = highStage.run(banded, s2, v2);
        samples[i] = banded - lp2;
    }
    band.integrator[0] = s0;
    band.integrator[1] = s1;
    band.halfCoefficient[0] = band.lowPassCoefficient / 2.0f;
    band.halfCoefficient[1] = band.highPassCoefficient / 2.0f;
    band.stepValue[0] = v0;
    band.stepValue[1] = v1;
    band.stageOutput[0] = lp0;
    band.stageOutput[1] = lp1;
    high.integrator[1] = s2;
    high.halfCoefficient[1] = high.highPassCoefficient / 2.0f;
    high.stepValue[1] = v2;
    high.stageOutput[1] = lp2;
}

void ZeroDelayBandPassFilter::bandPassPair(ZeroDelayBandPassFilter& first, float* firstSamples,
                                           ZeroDelayBandPassFilter& second, float* secondSamples, int count)
{
    if (count <= 0)
        return;
    // Plain scalars throughout (arrays indexed by filter ended up in memory).
    const OnePoleStep low0(first.lowPassCoefficient), high0(first.highPassCoefficient);
    const OnePoleStep low1(second.lowPassCoefficient), high1(second.highPassCoefficient);
    float s00 = first.integrator[0], s01 = first.integrator[1];
    float s10 = second.integrator[0], s11 = second.integrator[1];
    float v00 = 0.0f, v01 = 0.0f, v10 = 0.0f, v11 = 0.0f;
    float lp00 = 0.0f, lp01 = 0.0f, lp10 = 0.0f, lp11 = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        lp00 = low0.run(firstSamples[i], s00, v00);
        lp01 = high0.run(lp00, s01, v01);
        firstSamples[i] = lp00 - lp01;
        lp10 = low1.run(secondSamples[i], s10, v10);
        lp11 = high1.run(lp10, s11, v11);
        secondSamples[i] = lp10 - lp11;
    }
    const float stateFirst[3][2] = { { s00, s01 }, { v00, v01 }, { lp00, lp01 } };
    const float stateSecond[3][2] = { { s10, s11 }, { v10, v11 }, { lp10, lp11 } };
    for (int stage = 0; stage < 2; ++stage)
    {
        first.integrator[stage] = stateFirst[0][stage];
        first.stepValue[stage] = stateFirst[1][stage];
        first.stageOutput[stage] = stateFirst[2][stage];
        second.integrator[stage] = stateSecond[0][stage];
        second.stepValue[stage] = stateSecond[1][stage];
        second.stageOutput[stage] = stateSecond[2][stage];
    }
    for (ZeroDelayBandPassFilter* filter : { &first, &second })
    {
        filter->halfCoefficient[0] = filter->lowPassCoefficient / 2.0f;
        filter->halfCoefficient[1] = filter->highPassCoefficient / 2.0f;
    }
}
