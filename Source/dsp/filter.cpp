/*
 * Runs the high-pass and band-pass kernels over float blocks. Each block kernel copies the filter
 * state into locals, advances it sample by sample through the shared step functions and stores it
 * back after the loop, so the next call continues where this one stopped. The combined kernels
 * interleave several of these recurrences in one loop, each on its own state.
 */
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
    // Computes a sine on every call. A loop with a fixed cutoff can call frequencyFactor once and
    // use resonantHighpassStep instead; a cutoff of 1 gives a factor of about 0.765.
    return resonantHighpassStep(input, frequencyFactor(cutoff), resonance);
}

void Filter::highPassBlockSimpler(float f, float* samples, int count, float resonance)
{
    // Damping falls from 1 at resonance 0 to 0.05 at resonance 1. Unlike resonantHighpassStep, the
    // block forms leave notch unchanged.
    const double q = blockDamping(resonance);
    // With f = 0.5, q = 1 and cleared state, two input samples of 1 give 1 and then 0.25: band
    // becomes 0.5, low then 0.25, and high is 1 - 0.25 - 0.5.
    for (int i = 0; i < count; ++i)
        samples[i] = static_cast<float>(stateVariableHighPassStep<double>(samples[i], f, q, low, high, band));
}

void Filter::highPassBlockSimplerPair(Filter& first, float* firstSamples, Filter& second, float* secondSamples,
                                      float f, int count, float resonance)
{
    const double q = blockDamping(resonance);
    // The two filters must be different objects: each runs on its own copy of the state, and with
    // one object the second store would overwrite the first.
    double low0 = first.low, high0 = first.high, band0 = first.band;
    double low1 = second.low, high1 = second.high, band1 = second.band;
    for (int i = 0; i < count; ++i)
    {
        firstSamples[i] = static_cast<float>(stateVariableHighPassStep<double>(firstSamples[i], f, q, low0, high0, band0));
        secondSamples[i] =
            static_cast<float>(stateVariableHighPassStep<double>(secondSamples[i], f, q, low1, high1, band1));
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
    // The constructor has already cleared both integrators, so the new filter starts from silence.
    ZeroDelayBandPassFilter filter;
    filter.highPassCoefficient = lowpassIIRFactor(highPassHz);
    filter.lowPassCoefficient = lowpassIIRFactor(lowPassHz);
    return filter;
}

void ZeroDelayBandPassFilter::reset()
{
    integrator[0] = integrator[1] = 0.0f;
}

void ZeroDelayBandPassFilter::runStage(int stage, float coefficient, float* samples, int count, bool highPass)
{
    const OnePoleStep<float> step = onePoleStep(coefficient);
    // The samples are floats too, so writes through the pointer might alias the member; a local
    // lets the integrator stay in a register.
    float s = integrator[stage];
    if (highPass)
    {
        for (int i = 0; i < count; ++i)
        {
            const float x = samples[i];
            // The high-pass output is the input minus the low-pass output, so the two always add
            // back to x.
            samples[i] = x - step.run(x, s);
        }
    }
    else
    {
        for (int i = 0; i < count; ++i)
            samples[i] = step.run(samples[i], s);
    }
    integrator[stage] = s;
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
    // Both stages in one pass: their two recurrences overlap in the pipeline.
    // Per sample this computes exactly what lowPassBuffer then highPassBuffer do.
    const OnePoleStep<float> low = onePoleStep(lowPassCoefficient), high = onePoleStep(highPassCoefficient);
    // These are the integrators the separate low-pass and high-pass calls use, so a stream may
    // switch between those calls and this one.
    float s0 = integrator[0], s1 = integrator[1];
    for (int i = 0; i < count; ++i)
    {
        const float lp0 = low.run(samples[i], s0);
        // The high-pass stage takes lp0 of the same sample, with no delay between stages. With
        // both coefficients at 0.1 and cleared state, an input of 1 gives lp0 of about 0.0476 and
        // an output of about 0.0454.
        samples[i] = lp0 - high.run(lp0, s1);
    }
    integrator[0] = s0;
    integrator[1] = s1;
}

void ZeroDelayBandPassFilter::highPassPair(ZeroDelayBandPassFilter& first, float* firstSamples,
                                           ZeroDelayBandPassFilter& second, float* secondSamples, int count)
{
    const OnePoleStep<float> a = onePoleStep(first.highPassCoefficient), b = onePoleStep(second.highPassCoefficient);
    // Only the high-pass integrators take part; the low-pass state of both filters stays as it
    // was.
    float s0 = first.integrator[1], s1 = second.integrator[1];
    for (int i = 0; i < count; ++i)
    {
        const float x0 = firstSamples[i];
        const float x1 = secondSamples[i];
        firstSamples[i] = x0 - a.run(x0, s0);
        secondSamples[i] = x1 - b.run(x1, s1);
    }
    first.integrator[1] = s0;
    second.integrator[1] = s1;
}

void ZeroDelayBandPassFilter::resonantHighPassAndBandPass(Filter& resonant, double f, double resonance,
                                                          ZeroDelayBandPassFilter& band, float* samples,
                                                          float* highOut, int count)
{
    const OnePoleStep<float> low = onePoleStep(band.lowPassCoefficient), high = onePoleStep(band.highPassCoefficient);
    float s0 = band.integrator[0], s1 = band.integrator[1];
    // Works on a copy of the whole filter, notch included, which is stored back after the loop.
    Filter r = resonant;
    for (int i = 0; i < count; ++i)
    {
        // Both paths filter the same unprocessed input, so it is read before samples[i] is
        // overwritten. highOut must be a separate block, or the band-pass result would replace the
        // high-pass one.
        const float x = samples[i];
        highOut[i] = (float) r.resonantHighpassStep((double) x, f, resonance);
        const float lp0 = low.run(x, s0);
        samples[i] = lp0 - high.run(lp0, s1);
    }
    resonant = r;
    band.integrator[0] = s0;
    band.integrator[1] = s1;
}

void ZeroDelayBandPassFilter::bandPassThenHighPass(ZeroDelayBandPassFilter& band, ZeroDelayBandPassFilter& high,
                                                   float* samples, int count)
{
    const OnePoleStep<float> low = onePoleStep(band.lowPassCoefficient),
                             bandHigh = onePoleStep(band.highPassCoefficient),
                             highStage = onePoleStep(high.highPassCoefficient);
    // The extra high-pass uses only the second integrator of its filter. band and high must be
    // different objects, or s2 would overwrite s1 in the final stores.
    float s0 = band.integrator[0], s1 = band.integrator[1], s2 = high.integrator[1];
    for (int i = 0; i < count; ++i)
    {
        const float lp0 = low.run(samples[i], s0);
        const float banded = lp0 - bandHigh.run(lp0, s1);
        samples[i] = banded - highStage.run(banded, s2);
    }
    band.integrator[0] = s0;
    band.integrator[1] = s1;
    high.integrator[1] = s2;
}

void ZeroDelayBandPassFilter::bandPassPair(ZeroDelayBandPassFilter& first, float* firstSamples,
                                           ZeroDelayBandPassFilter& second, float* secondSamples, int count)
{
    // Plain scalars throughout (arrays indexed by filter ended up in memory).
    const OnePoleStep<float> low0 = onePoleStep(first.lowPassCoefficient),
                             high0 = onePoleStep(first.highPassCoefficient);
    const OnePoleStep<float> low1 = onePoleStep(second.lowPassCoefficient),
                             high1 = onePoleStep(second.highPassCoefficient);
    float s00 = first.integrator[0], s01 = first.integrator[1];
    float s10 = second.integrator[0], s11 = second.integrator[1];
    for (int i = 0; i < count; ++i)
    {
        // Each filter has its own coefficients and state, so the two may be tuned differently;
        // both blocks need count samples.
        const float lp00 = low0.run(firstSamples[i], s00);
        firstSamples[i] = lp00 - high0.run(lp00, s01);
        const float lp10 = low1.run(secondSamples[i], s10);
        secondSamples[i] = lp10 - high1.run(lp10, s11);
    }
    // With a count of 0 the loop is skipped and these stores put back the values just loaded.
    first.integrator[0] = s00;
    first.integrator[1] = s01;
    second.integrator[0] = s10;
    second.integrator[1] = s11;
}
