#include "dsp/ChannelStrip.h"

#include "core/debug.h"
#include "core/globalStuff.h"

#include <cmath>

namespace
{
bool validStretch(const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples <= 0)
        return false;
    if (startSample < 0 || startSample + numSamples > buffer.getNumSamples() || buffer.getNumChannels() < 2)
    {
        DBG2("WARNING: strip stretch %i + %i outside buffer of %i samples, %i channels", startSample, numSamples,
             buffer.getNumSamples(), buffer.getNumChannels());
        return false;
    }
    return true;
}
} // namespace

ChannelStrip::ChannelStrip(ParamValue* params_, int stripIndex_)
    : params(params_), stripIndex(stripIndex_)
{
    sectionParams = params != nullptr ? params + 1000 + 50 * stripIndex : nullptr;
    reset();
}

void ChannelStrip::reset()
{
    for (auto& filter : filters)
    {
        filter.lowPassCoefficient = static_cast<float>(lowpassIIRFactor(4000.0, 44100.0));
        filter.highPassCoefficient = static_cast<float>(lowpassIIRFactor(400.0, 44100.0));
    }
    for (auto& limiter : limiters)
    {
        limiter.reset();
        limiter.setLimiterMaxHold(static_cast<int>(static_cast<float>(g_samplerate) / 100.0f));
        limiter.setLimiterCutoff(lowpassIIRFactor(8.0f));
    }
    DBG2("lowpassIIRFactor(10) %f", static_cast<double>(lowpassIIRFactor(10.0f)));
    DBG2("lowpassIIRFactor(100) %f", static_cast<double>(lowpassIIRFactor(100.0f)));
    for (auto& saturator : saturators)
        saturator.reset(1.0f);
    update();
    // Construction happens before any audio runs: adopt the first set now.
    applyPendingUpdate();
}

void ChannelStrip::clearSignalState()
{
    for (auto& limiter : limiters)
        limiter.reset();
    for (auto& filter : filters)
        for (int stage = 0; stage < 2; ++stage)
        {
            filter.integrator[stage] = 0.0f;
            filter.stepValue[stage] = 0.0f;
            filter.stageOutput[stage] = 0.0f;
        }
    for (auto& compressor : compressors)
    {
        compressor.compressorGain = 1.0f;
        compressor.smoothedGain = 1.0f;
        compressor.targetGain = 1.0f;
    }
    for (auto& eq : warmEqs)
        for (int i = 0; i < 4; ++i)
        {
            eq.stageOut[i] = 0.0;
            eq.stageIn[i] = 0.0;
        }
    for (auto& saturator : saturators)
        saturator.tubeEnvelope = 0.0f;
}

void ChannelStrip::update()
{
    if (sectionParams == nullptr)
    {
        DBG2("WARNING: channel strip %i has no parameters", stripIndex);
        return;
    }
    const ParamValue* s = sectionParams;
    const double amount = s[2].load();
    const double drive = s[4].load();
    const double limit = s[5].load();

    Settings next;
    next.saturationLevel = static_cast<float>(amount);
    next.satDriveGain = static_cast<float>(0.05 + 1.7 * amount);
    next.satMakeUpGain = static_cast<float>(1.0 / next.satDriveGain + 0.85 * std::pow(amount, 0.2));
    next.stripDrive = static_cast<float>(0.5 + drive);
    next.limiterThreshold = static_cast<float>(1.0 - 0.4 * limit);
    next.limiterPreGain = static_cast<float>(1.0 + limit / 3.0);
    next.eqLow = static_cast<float>(s[7].load());
    next.eqMid = static_cast<float>(s[8].load());
    next.eqHigh = static_cast<float>(s[9].load());
    next.compressorAmount = static_cast<float>(s[6].load());
    pending.publish(next);
}

void ChannelStrip::applyPendingUpdate()
{
    Settings next;
    if (!pending.take(next))
        return;
    satDriveGain = next.satDriveGain;
    satMakeUpGain = next.satMakeUpGain;
    stripDrive = next.stripDrive;
    limiterThreshold = next.limiterThreshold;
    limiterPreGain = next.limiterPreGain;
    eqLow = next.eqLow;
    eqMid = next.eqMid;
    eqHigh = next.eqHigh;
    compressorAmount = next.compressorAmount;
    // A new setting restarts the saturators (and their tube envelopes).
    for (auto& saturator : saturators)
        saturator.reset(next.saturationLevel);
}

long ChannelStrip::distortionKind() const
{
    if (sectionParams == nullptr)
        return -1;
    const double amount = sectionParams[2].load();
    if (!(amount > 0.01))
        return -1;
    return std::lroundf(100.0f * static_cast<float>(sectionParams[3].load()));
}

void ChannelStrip::distortWith(long kind, float* left, float* right, int numSamples)
{
    if (kind < 0)
        return;
    if (kind == 2)
    {
        // Both channels in one loop: their envelope recurrences overlap.
        Saturator::dist3BlockPair(saturators[0], left, saturators[1], right, numSamples);
        return;
    }
    float* channels[2] = { left, right };
    for (int channel = 0; channel < 2; ++channel)
    {
        float* samples = channels[channel];
        Saturator& saturator = saturators[channel];
        switch (kind)
        {
            case 0:
                for (int i = 0; i < numSamples; ++i)
                    saturate(samples[i]);
                break;
            case 1:
                for (int i = 0; i < numSamples; ++i)
                    saturator.dist2(samples[i]);
                break;
            default:
                for (int i = 0; i < numSamples; ++i)
                    saturator.dist4(samples[i]);
                break;
        }
    }
}

bool ChannelStrip::beginGroupStrip(juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    applyPendingUpdate();
    if (!validStretch(buffer, startSample, numSamples))
        return false;

    const double drive = stripDrive;
    if (drive > 1.05 || drive < 0.95)
        buffer.applyGain(startSample, numSamples, stripDrive);
    return true;
}

void ChannelStrip::endGroupStrip(juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (previousLimiterThreshold != 1.0f || limiterThreshold != 1.0f || limiterPreGain != 1.0f)
    {
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::multiply(buffer.getWritePointer(channel, startSample), limiterPreGain,
                                                  numSamples);
        Limiter::runLimiterBlockPair(limiters[0], buffer.getWritePointer(0, startSample), limiters[1],
                                     buffer.getWritePointer(1, startSample), numSamples, previousLimiterThreshold,
                                     limiterThreshold);
    }
    previousLimiterThreshold = limiterThreshold;
}

void ChannelStrip::runStrip(juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!beginGroupStrip(buffer, startSample, numSamples))
        return;
    distort(buffer.getWritePointer(0, startSample), buffer.getWritePointer(1, startSample), numSamples);
    endGroupStrip(buffer, startSample, numSamples);
}

void ChannelStrip::runStripPair(ChannelStrip& first, juce::AudioBuffer<float>& firstBuffer, ChannelStrip& second,
                                juce::AudioBuffer<float>& secondBuffer, int startSample, int numSamples)
{
    // The strips share no state, so running stage by stage across both gives
    // each strip's stages the same inputs as running one strip after the other.
    const bool firstValid = first.beginGroupStrip(firstBuffer, startSample, numSamples);
    const bool secondValid = second.beginGroupStrip(secondBuffer, startSample, numSamples);
    const long firstKind = firstValid ? first.distortionKind() : -1;
    const long secondKind = secondValid ? second.distortionKind() : -1;
    if (firstKind == 2 && secondKind == 2)
    {
        Saturator* const saturators[4] = { &first.saturators[0], &first.saturators[1], &second.saturators[0],
                                           &second.saturators[1] };
        float* const samples[4] = { firstBuffer.getWritePointer(0, startSample),
                                    firstBuffer.getWritePointer(1, startSample),
                                    secondBuffer.getWritePointer(0, startSample),
                                    secondBuffer.getWritePointer(1, startSample) };
        Saturator::dist3BlockQuad(saturators, samples, numSamples);
    }
    else
    {
        if (firstValid)
            first.distortWith(firstKind, firstBuffer.getWritePointer(0, startSample),
                              firstBuffer.getWritePointer(1, startSample), numSamples);
        if (secondValid)
            second.distortWith(secondKind, secondBuffer.getWritePointer(0, startSample),
                               secondBuffer.getWritePointer(1, startSample), numSamples);
    }
    if (firstValid)
        first.endGroupStrip(firstBuffer, startSample, numSamples);
    if (secondValid)
        second.endGroupStrip(secondBuffer, startSample, numSamples);
}

void ChannelStrip::runMainGroupStrip(juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    applyPendingUpdate();
    if (!validStretch(buffer, startSample, numSamples))
        return;

    buffer.applyGain(startSample, numSamples, stripDrive);

    for (int channel = 0; channel < 2; ++channel)
        warmEqs[channel].blockBasedWarmEq(buffer.getWritePointer(channel, startSample), numSamples, eqLow, eqMid,
                                          eqHigh);

    distort(buffer.getWritePointer(0, startSample), buffer.getWritePointer(1, startSample), numSamples);
    Compressor::runBlockPair(compressors[0], buffer.getWritePointer(0, startSample), compressors[1],
                             buffer.getWritePointer(1, startSample), numSamples, compressorAmount, limiterPreGain);
    Limiter::runLimiterBlockPair(limiters[0], buffer.getWritePointer(0, startSample), limiters[1],
                                 buffer.getWritePointer(1, startSample), numSamples, previousLimiterThreshold,
                                 limiterThreshold);
    previousLimiterThreshold = limiterThreshold;
}

void ChannelStrip::strip(float* samples, int numSamples)
{
    filters[0].bandPassBuffer(samples, numSamples);
}
