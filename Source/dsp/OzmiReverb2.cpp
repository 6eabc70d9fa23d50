#include "dsp/OzmiReverb2.h"

#include "core/debug.h"
#include "core/globalStuff.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int lineMask = MultiTapAllPassFilter::lineValues - 1;
constexpr int feedbackTapLeft = 10851;
constexpr int feedbackTapRight = 11337;
// Below this (-100 dBFS) the send and the wet signal count as silent.
constexpr double tailSilence = 1.0e-5;

const int tapTableLeft[18] = { 7,   108,  180,  361,  1,    372,  377,  568,  801,
                               1078, 377, 1457, 1888, 2355, 2384, 2437, 2450, 3559 };
const int tapTableRight[18] = { 9,   116,  140,  333,  1,    346,  351,  574,  813,
                                1106, 351, 1503, 1900, 2363, 2400, 2471, 2448, 3599 };
} // namespace

MultiTapAllPassFilter::MultiTapAllPassFilter() : line(new double[lineValues]())
{
    setTapPoints();
    clearBuffers();
}

void MultiTapAllPassFilter::setTapPoints()
{
    tapCount = 18;
    for (int i = 0; i < tapCount; ++i)
    {
        tapsLeft[i] = tapTableLeft[i];
        tapsRight[i] = tapTableRight[i];
        tapOffsets[0][i] = lineValues - 2 * 3 * tapsLeft[i];
        tapOffsets[1][i] = lineValues - 2 * 3 * tapsRight[i];
    }
}

void MultiTapAllPassFilter::clearBuffers()
{
    std::fill(line.get(), line.get() + lineValues, 0.0);
    dampedLeft = 0.0;
    dampedRight = 0.0;
}

void MultiTapAllPassFilter::filter4(double& left, double& right)
{
    writeFrame = (writeFrame + 1) & (lineFrames - 1);
    const double feedback = 0.2 + 0.6 * static_cast<double>(size);
    const double damping = 0.1 + 0.9 * static_cast<double>(colour) * static_cast<double>(colour);
    double* const values = line.get();

    // Index of the value `framesBack` frames back for a channel (0 left, 1 right).
    auto at = [values](int base, int framesBack) -> double& {
        return values[(lineValues + base - 2 * framesBack) & lineMask];
    };

    double sums[2] = { 0.0, 0.0 };
    if (tapCount == 18)
    {
        // The loop below for the usual 18 taps, written out, left and right
        // interleaved (their values never share a slot: left ones are even,
        // right ones odd), each channel's steps in the loop's order.
        const int* const offsets[2] = { tapOffsets[0], tapOffsets[1] };
        auto pairStep = [values, offsets](int channel, int base, int first) {
            double& a = values[(base + offsets[channel][first]) & lineMask];
            double& b = values[(base + offsets[channel][first + 1]) & lineMask];
            a = a - 0.4 * b;
            b = b + 0.4 * a;
        };
        auto before = [values, offsets](int channel, int base, int second) {
            return values[(base + offsets[channel][second] - 2) & lineMask];
        };
        const int baseLeft = 2 * writeFrame;
        const int baseRight = baseLeft + 1;
#pragma GCC unroll 8
        for (int first = 2; first < 18; first += 2)
        {
            pairStep(0, baseLeft, first);
            pairStep(1, baseRight, first);
            if (first == 4 || first == 10 || first == 16)
            {
                sums[0] += before(0, baseLeft, first + 1);
                sums[1] += before(1, baseRight, first + 1);
            }
        }
    }
    else
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const int* offsets = tapOffsets[channel];
            const int base = 2 * writeFrame + channel;
            for (int first = 2; first < tapCount; first += 2)
            {
                const int second = first + 1;
                double& a = values[(base + offsets[first]) & lineMask];
                double& b = values[(base + offsets[second]) & lineMask];
                a = a - 0.4 * b;
                b = b + 0.4 * a;
                // The frame before the second tap: two values further back.
                if (second == 5 || second == 11 || second == 17)
                    sums[channel] += values[(base + offsets[second] - 2) & lineMask];
            }
        }
    }

    const int leftBase = 2 * writeFrame;
    const int rightBase = leftBase + 1;
    dampedLeft = damping * at(leftBase, feedbackTapLeft) + (1.0 - damping) * dampedLeft;
    dampedRight = damping * at(rightBase, feedbackTapRight) + (1.0 - damping) * dampedRight;

    values[leftBase] = left + feedback * dampedRight;
    values[rightBase] = right + feedback * dampedLeft;
    left = dampedLeft + 0.5 * sums[1];
    right = dampedRight + 0.5 * sums[0];
}

OzmiReverb2::OzmiReverb2()
{
    inputLimiter.setLimiterMaxHold(50);
    inputLimiter.setLimiterCutoff(lowpassIIRFactor(500.0f));
    for (auto& limiter : outputLimiters)
    {
        limiter.setLimiterMaxHold(50);
        limiter.setLimiterCutoff(lowpassIIRFactor(500.0f));
    }
}

void OzmiReverb2::setParams(ParamValue* newParams)
{
    params = newParams;
    multiTap.setParams(newParams);
}

void OzmiReverb2::clearBuffers()
{
    multiTap.clearBuffers();
}

void OzmiReverb2::updateReverb()
{
    if (params == nullptr)
    {
        DBG2("WARNING: no params");
        return;
    }
    const ParamValue* p = params;
    multiTap.colour = static_cast<float>(p[751]);
    multiTap.size = static_cast<float>(p[750]);

    const float rate = g_samplerate;
    if (rate > 40000.0f && rate < 80000.0f)
        wetHighPassCoefficient[0] = wetHighPassCoefficient[1] = 0.003644f;
    if (rate > 80000.0f)
        wetHighPassCoefficient[0] = wetHighPassCoefficient[1] = 0.002122f;

    gateSpeed = lowpassIIRFactor(static_cast<float>(1.0 + p[752]));
    gateThreshold = static_cast<float>(0.25 * p[752] * p[752] * p[752]);
    duckThreshold = static_cast<float>(0.6 - 0.45 * p[753]);
    duckInputScale = static_cast<float>(2.0 * p[753]);
}

void OzmiReverb2::blockMultiTapBasedReverbWithDuckingAndGate(juce::AudioBuffer<float>& buffer, int startSample,
                                                             int numSamples)
{
    if (reverbMix < 0.005f || numSamples <= 0)
        return;
    if (startSample < 0 || startSample + numSamples > buffer.getNumSamples() || buffer.getNumChannels() < 2)
    {
        DBG2("WARNING: reverb stretch %i + %i outside buffer of %i samples, %i channels", startSample, numSamples,
             buffer.getNumSamples(), buffer.getNumChannels());
        return;
    }

    float* left = buffer.getWritePointer(0, startSample);
    float* right = buffer.getWritePointer(1, startSample);
    inputLimiter.runLimiterBlock(left, numSamples, 1.0f, 1.0f);

    const int holdSamples = static_cast<int>(static_cast<float>(g_samplerate)) / 30;
    double loudest = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        double wetLeft = 0.25 * static_cast<double>(left[i]);
        double wetRight = 0.25 * static_cast<double>(right[i]);
        loudest = std::max(loudest, std::max(std::abs(wetLeft), std::abs(wetRight)));
        multiTap.filter4(wetLeft, wetRight);

        // Wet high-pass: subtract a slow one-pole low-pass.
        const double highLeft = wetHighPassCoefficient[0] * wetLeft + (1.0f - wetHighPassCoefficient[0]) * wetHighPassState[0];
        wetHighPassState[0] = static_cast<float>(highLeft);
        wetLeft -= highLeft;
        const double highRight = wetHighPassCoefficient[1] * wetRight + (1.0f - wetHighPassCoefficient[1]) * wetHighPassState[1];
        wetHighPassState[1] = static_cast<float>(highRight);
        wetRight -= highRight;
        loudest = std::max(loudest, std::max(std::abs(wetLeft), std::abs(wetRight)));

        // Ducking by the wet level plus the dry send.
        double level = std::abs(wetLeft) + std::abs(left[i]) * static_cast<double>(duckInputScale);
        level = std::clamp(level, 0.0, 1.0);
        if (level > duckThreshold && duckThreshold / level < duckGain)
            duckGain = static_cast<float>(duckThreshold / level);

        // Gate with a hold of a thirtieth of a second.
        if (gateHold > 0)
            --gateHold;
        if (std::abs(wetLeft) > gateThreshold)
        {
            gateTarget = 1.0f;
            gateHold = holdSamples;
        }
        else if (gateHold <= 0)
            gateTarget = 0.0f;

        duckGain = 0.9998f * duckGain + 0.0002f;
        const float speed = gateTarget == 1.0f ? 10.0f * gateSpeed : gateSpeed;
        gateGain += (gateTarget - gateGain) * speed;

        const double gain = static_cast<double>(duckGain) * static_cast<double>(gateGain);
        left[i] = static_cast<float>(gain * wetLeft);
        right[i] = static_cast<float>(gain * wetRight);
    }

    Limiter::runLimiterBlockPair(outputLimiters[0], left, outputLimiters[1], right, numSamples, 1.0f, 1.0f);

    if (loudest > tailSilence)
        tailCounter = static_cast<int>(static_cast<float>(g_samplerate));
    else if (tailCounter > 0)
    {
        tailCounter -= numSamples;
        if (tailCounter <= 0)
        {
            // The tail has died away: drop its inaudible rest for good.
            multiTap.clearBuffers();
            wetHighPassState[0] = wetHighPassState[1] = 0.0f;
        }
    }
}
