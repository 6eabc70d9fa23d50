#include "dsp/ChannelStrip.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/CpuDispatch.h"

#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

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

// The thresholds runLimiterBlockPair uses over a block: 1 throughout for a
// start of exactly 1, else gliding from start to end by a fixed step added
// per sample (a step of 0 when they are equal, which adds nothing).
struct ThresholdGlide
{
    ThresholdGlide(float start, float end, int count)
    {
        const bool glide = start != 1.0f && start != end;
        first = glide ? start : (start == 1.0f ? 1.0f : end);
        step = glide ? (end - start) / static_cast<float>(count) : 0.0f;
    }
    float first, step;
};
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
        filter.reset();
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
        Saturator* const tubes[2] = { &saturators[0], &saturators[1] };
        float* const samples[2] = { left, right };
        Saturator::dist3Blocks(tubes, samples, 2, numSamples);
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

bool ChannelStrip::limiterRuns() const
{
    return previousLimiterThreshold != 1.0f || limiterThreshold != 1.0f || limiterPreGain != 1.0f;
}

#if defined(__SSE2__)
namespace
{
// The fused pass of runStripPairFused: one channel per lane, lanes 0 and 1
// with glide `a` and pre-gain `preGainA`, lanes 2 and 3 with `b`. The lane
// states live in locals here, where stores into the samples cannot touch them.
TAPLO_AVX2_CLONES void tubeGainAndLimitLanes(Saturator* const saturators[4], Limiter* const limiters[4],
                                             float* const samples[4], int numSamples, ThresholdGlide a,
                                             ThresholdGlide b, float preGainA, float preGainB)
{
    Saturator::TubeLanes tube(saturators);
    LimiterLanes limit(limiters);
    __m128 threshold = _mm_setr_ps(a.first, a.first, b.first, b.first);
    const __m128 thresholdStep = _mm_setr_ps(a.step, a.step, b.step, b.step);
    const __m128 preGain = _mm_setr_ps(preGainA, preGainA, preGainB, preGainB);
    forEachFrameOfFourInTwoStages(
        samples, numSamples,
        [&](__m128 x) __attribute__((always_inline)) { return _mm_mul_ps(tube.step(x), preGain); },
        [&](__m128 x) __attribute__((always_inline)) {
            const __m128 y = limit.step(x, threshold);
            threshold = _mm_add_ps(threshold, thresholdStep);
            return y;
        });
    tube.store();
    limit.store();
}
} // namespace

bool ChannelStrip::runStripPairFused(ChannelStrip& first, float* const samples[4], int numSamples)
{
    // Tube, pre-gain and limiter of both strips in one pass, one channel per
    // SSE2 lane: each stage does per sample what its own pass would do (the
    // same float operations in the same order, but for the fused multiply-adds
    // of the AVX2 build), and a sample of a stage needs only that sample of the
    // stage before and its own state, so the values are those of the
    // stage-by-stage passes; the stages' recurrences overlap.
    ChannelStrip& second = *this;
    if (!first.limiterRuns() || !second.limiterRuns())
        return false;
    Saturator* const saturators[4] = { &first.saturators[0], &first.saturators[1], &second.saturators[0],
                                       &second.saturators[1] };
    if (!Saturator::TubeLanes::runsFull(saturators, samples, numSamples))
        return false;
    Limiter* const limiters[4] = { &first.limiters[0], &first.limiters[1], &second.limiters[0], &second.limiters[1] };
    tubeGainAndLimitLanes(saturators, limiters, samples, numSamples,
                          ThresholdGlide(first.previousLimiterThreshold, first.limiterThreshold, numSamples),
                          ThresholdGlide(second.previousLimiterThreshold, second.limiterThreshold, numSamples),
                          first.limiterPreGain, second.limiterPreGain);
    first.previousLimiterThreshold = first.limiterThreshold;
    second.previousLimiterThreshold = second.limiterThreshold;
    return true;
}
#endif

namespace
{
// runMainCompressAndLimit's loop: per sample and channel `pre` (the tube or
// nothing), the compressor with the pre-gain, then the limiter. Always
// inlined, so that it takes the instruction set of its caller.
template <class Pre>
[[gnu::always_inline]] inline void compressAndLimit(ChannelStrip& strip, float* left, float* right, int numSamples, Pre pre)
{
    Compressor* const compressors = strip.compressors;
    Limiter* const limiters = strip.limiters;
    const float threshold = compressors[0].prepare(strip.compressorAmount);
    compressors[1].prepare(strip.compressorAmount);
    Compressor::State compL { compressors[0].compressorGain, compressors[0].smoothedGain, compressors[0].targetGain };
    Compressor::State compR { compressors[1].compressorGain, compressors[1].smoothedGain, compressors[1].targetGain };
    const Compressor::Coefficients coefL = compressors[0].coefficients();
    const Compressor::Coefficients coefR = compressors[1].coefficients();
    const float outputGain = strip.limiterPreGain;
    float gainL = limiters[0].limiterGain, holdL = limiters[0].limiterHold;
    float gainR = limiters[1].limiterGain, holdR = limiters[1].limiterHold;
    const Limiter limiterL = limiters[0], limiterR = limiters[1];
    const ThresholdGlide glide(strip.previousLimiterThreshold, strip.limiterThreshold, numSamples);
    float limit = glide.first;
    for (int i = 0; i < numSamples; ++i)
    {
        float l = left[i], r = right[i];
        pre(l, r);
        l = Compressor::step(l, threshold, compL, coefL) * outputGain;
        r = Compressor::step(r, threshold, compR, coefR) * outputGain;
        left[i] = limiterL.step(l, limit, gainL, holdL);
        right[i] = limiterR.step(r, limit, gainR, holdR);
        limit += glide.step;
    }
    compressors[0].compressorGain = compL.gain;
    compressors[0].smoothedGain = compL.smoothed;
    compressors[0].targetGain = compL.target;
    compressors[1].compressorGain = compR.gain;
    compressors[1].smoothedGain = compR.smoothed;
    compressors[1].targetGain = compR.target;
    limiters[0].limiterGain = gainL;
    limiters[0].limiterHold = holdL;
    limiters[1].limiterGain = gainR;
    limiters[1].limiterHold = holdR;
    strip.previousLimiterThreshold = strip.limiterThreshold;
}

TAPLO_AVX2_CLONES void mainCompressAndLimit(ChannelStrip& strip, float* left, float* right, int numSamples,
                                            bool tube)
{
    if (!tube)
    {
        compressAndLimit(strip, left, right, numSamples, [](float&, float&) __attribute__((always_inline)) {});
        return;
    }
    const Saturator::Tube tubeL(strip.saturators[0]), tubeR(strip.saturators[1]);
    float envelopeL = strip.saturators[0].tubeEnvelope, envelopeR = strip.saturators[1].tubeEnvelope;
    compressAndLimit(strip, left, right, numSamples, [&](float& l, float& r) __attribute__((always_inline)) {
        l = tubeL.step(l, envelopeL);
        r = tubeR.step(r, envelopeR);
    });
    strip.saturators[0].tubeEnvelope = envelopeL;
    strip.saturators[1].tubeEnvelope = envelopeR;
}
} // namespace

void ChannelStrip::runMainCompressAndLimit(float* left, float* right, int numSamples, bool tube)
{
    // The tube (if asked), the compressor (with the pre-gain) and the limiter
    // in one loop, per sample and channel the same steps as dist3Blocks,
    // runBlockPair and runLimiterBlockPair (a stage's step needs only that
    // sample of the stage before and its own state), so the values are the
    // same, but for the fused multiply-adds of the AVX2 build, and the
    // recurrences overlap.
    mainCompressAndLimit(*this, left, right, numSamples, tube);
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
#if defined(__SSE2__)
        float* const channels[4] = { firstBuffer.getWritePointer(0, startSample),
                                     firstBuffer.getWritePointer(1, startSample),
                                     secondBuffer.getWritePointer(0, startSample),
                                     secondBuffer.getWritePointer(1, startSample) };
        if (second.runStripPairFused(first, channels, numSamples))
            return;
#endif
        Saturator* const saturators[4] = { &first.saturators[0], &first.saturators[1], &second.saturators[0],
                                           &second.saturators[1] };
        float* const samples[4] = { firstBuffer.getWritePointer(0, startSample),
                                    firstBuffer.getWritePointer(1, startSample),
                                    secondBuffer.getWritePointer(0, startSample),
                                    secondBuffer.getWritePointer(1, startSample) };
        Saturator::dist3Blocks(saturators, samples, 4, numSamples);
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

    // Channels 0 and 1 only: a multi-output block's other channels hold the
    // buses' own outputs, which the strip does not touch.
    for (int channel = 0; channel < 2; ++channel)
        buffer.applyGain(channel, startSample, numSamples, stripDrive);

    for (int channel = 0; channel < 2; ++channel)
        warmEqs[channel].blockBasedWarmEq(buffer.getWritePointer(channel, startSample), numSamples, eqLow, eqMid,
                                          eqHigh);

    float* const left = buffer.getWritePointer(0, startSample);
    float* const right = buffer.getWritePointer(1, startSample);
    // A tube that takes every step runs in the compressor's pass.
    const long kind = distortionKind();
    const bool tubeInPass = kind == 2 && saturators[0].tubeRunsFull(left, numSamples)
                            && saturators[1].tubeRunsFull(right, numSamples);
    if (!tubeInPass)
        distortWith(kind, left, right, numSamples);
    runMainCompressAndLimit(left, right, numSamples, tubeInPass);
}

void ChannelStrip::strip(float* samples, int numSamples)
{
    filters[0].bandPassBuffer(samples, numSamples);
}
