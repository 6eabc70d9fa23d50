/*
 * Splits a block into three bands by low-pass filtering and subtraction, weights each band by its
 * knob and sums them back in place. Each sample goes through the low pair of stages first, and
 * what remains goes through the mid pair. Their memory in stageIn and stageOut carries over from
 * block to block until reset, which the constructor also runs to set the coefficients.
 */
#include "dsp/WarmEq.h"

#include <algorithm>

void curveParam(double& value, bool gentle)
{
    if (value > 0.5)
    {
        // Stretches 0.5..1 to 0..1, so both curves start at 0.5 without a jump. The gentle one
        // takes 0.75 to u = 0.5 and then 0.54375.
        const double u = 2.0 * (value - 0.5);
        if (gentle)
            value = 0.5 + 0.35 * u * u / 2.0;
        else
        {
            const double shaped = 0.45 * u * u;
            value = 0.5 + shaped * shaped / 2.0;
        }
    }
}

WarmEq::WarmEq()
{
    reset();
}

void WarmEq::reset()
{
    for (int i = 0; i < 4; ++i)
    {
        stageOut[i] = 0.0;
        stageIn[i] = 0.0;
    }
    highSplitCoefficient = lowpassIIRFactor(800.0f);
    lowSplitCoefficient = lowpassIIRFactor(300.0f);
}

namespace
{
// Averaging one-pole stage: y = c/2 * (x + previous x) + (1 - c) * previous y.
inline double runStage(double x, double c, double& previousIn, double& previousOut)
{
    const double y = c / 2.0 * (x + previousIn) + (1.0 - c) * previousOut;
    previousIn = x;
    previousOut = y;
    return y;
}

// Adds a band at unity plus a soft-saturated copy above 0.5, or scaled by 2w.
inline void addBand(double& sum, double band, double w)
{
    if (w > 0.5)
    {
        // At w = 0.675 the drive is 2.1, so the copy clips once the band passes about 0.476. The
        // clamp keeps v where the parabola still rises.
        double v = std::clamp(band * (w - 0.5) * 12.0, -1.0, 1.0);
        v = v >= 0.0 ? 2.0 * v - v * v : 2.0 * v + v * v;
        sum += band;
        sum += 0.6 * v;
    }
    else
        sum += band * 2.0 * w;
}
} // namespace

void WarmEq::blockBasedWarmEq(float* samples, int count, float low, float mid, float high)
{
    if (low == 0.5f && mid == 0.5f && high == 0.5f)
        return;

    double lowValue = low, midValue = mid, highValue = high;
    curveParam(lowValue, true);
    curveParam(midValue, true);
    curveParam(highValue, true);

    const double lc = lowSplitCoefficient;
    const double hc = highSplitCoefficient;
    for (int i = 0; i < count; ++i)
    {
        const double x = samples[i];
        const double lowBand = runStage(runStage(x, lc, stageIn[0], stageOut[0]), lc, stageIn[1], stageOut[1]);
        const double rest = x - lowBand;
        const double midBand = runStage(runStage(rest, hc, stageIn[2], stageOut[2]), hc, stageIn[3], stageOut[3]);
        // The three bands add back to x, apart from rounding.
        const double highBand = rest - midBand;

        double sum = 0.0;
        addBand(sum, lowBand, lowValue);
        addBand(sum, midBand, midValue);
        addBand(sum, highBand, highValue);
        samples[i] = static_cast<float>(sum);
    }
}
