#include "voices/HiHatVoice.h"

#include "core/ParameterLabels.h"
#include "core/debug.h"
#include "core/globalStuff.h"

#include <algorithm>

#include <emmintrin.h>

namespace
{
struct EnvelopePair
{
    double env[2];
    double smoothed[2];
};

// Samples [from, to) of both channels under one envelope coefficient c. The
// recurrences env' = c env, smoothed' = c smoothed + (1 - c) env' have the closed
// form env_k = c^k env_0 and smoothed_k = c^k smoothed_0 + k (1 - c) c^k env_0;
// four samples at a time from the state at the group's start, so the serial
// chain moves four samples per step instead of one. In double, so the result
// differs from the sample-by-sample float recurrence only by that recurrence's
// own rounding noise. lowest takes the smallest smoothed value rendered.
void runEnvelopePair(EnvelopePair& state, float coefficient, const float* const src[2], float* const out[2], int from,
                     int to, float gain, bool smoothedOut, double& lowest)
{
    if (from >= to)
        return;
    const double c = coefficient;
    double power[5], ramp[5];
    power[0] = 1.0;
    ramp[0] = 0.0;
    for (int k = 1; k <= 4; ++k)
    {
        power[k] = power[k - 1] * c;
        ramp[k] = (double) k * (1.0 - c) * power[k];
    }
    // Lanes hold samples 1-2 and 3-4 of a group of four.
    const __m128d power12 = _mm_loadu_pd(power + 1), power34 = _mm_loadu_pd(power + 3);
    const __m128d ramp12 = _mm_loadu_pd(ramp + 1), ramp34 = _mm_loadu_pd(ramp + 3);
    const __m128 gain4 = _mm_set1_ps(gain);
    __m128d lowest2 = _mm_set1_pd(lowest);
    double envA = state.env[0], envB = state.env[1];
    double smoothedA = state.smoothed[0], smoothedB = state.smoothed[1];
    const float* srcA = src[0];
    const float* srcB = src[1];
    float* outA = out[0];
    float* outB = out[1];

    // One channel's four output samples from the group's start state.
    auto group = [&](const float* in, float* o, double env, double smoothed) {
        const __m128d e = _mm_set1_pd(env), s = _mm_set1_pd(smoothed);
        const __m128d s12 = _mm_add_pd(_mm_mul_pd(s, power12), _mm_mul_pd(e, ramp12));
        const __m128d s34 = _mm_add_pd(_mm_mul_pd(s, power34), _mm_mul_pd(e, ramp34));
        lowest2 = _mm_min_pd(lowest2, _mm_min_pd(s12, s34));
        const __m128d v12 = smoothedOut ? s12 : _mm_mul_pd(e, power12);
        const __m128d v34 = smoothedOut ? s34 : _mm_mul_pd(e, power34);
        const __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(v12), _mm_cvtpd_ps(v34));
        _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_mul_ps(gain4, _mm_loadu_ps(in)), v)));
    };
    auto advance = [&](int n) {
        const double nextA = smoothedA * power[n] + envA * ramp[n];
        const double nextB = smoothedB * power[n] + envB * ramp[n];
        envA *= power[n];
        envB *= power[n];
        smoothedA = nextA;
        smoothedB = nextB;
    };

    int i = from;
    for (; i + 4 <= to; i += 4)
    {
        group(srcA + i, outA + i, envA, smoothedA);
        group(srcB + i, outB + i, envB, smoothedB);
        advance(4);
    }
    // The last one to three samples one at a time, the same closed form.
    const int n = to - i;
    for (int k = 0; k < n; ++k)
    {
        const double eA = envA * power[k + 1], eB = envB * power[k + 1];
        const double sA = smoothedA * power[k + 1] + envA * ramp[k + 1];
        const double sB = smoothedB * power[k + 1] + envB * ramp[k + 1];
        outA[i + k] += gain * srcA[i + k] * (float) (smoothedOut ? sA : eA);
        outB[i + k] += gain * srcB[i + k] * (float) (smoothedOut ? sB : eB);
        lowest = std::min(lowest, std::min(sA, sB));
    }
    if (n > 0)
        advance(n);

    lowest2 = _mm_min_pd(lowest2, _mm_unpackhi_pd(lowest2, lowest2));
    lowest = std::min(lowest, _mm_cvtsd_f64(lowest2));
    state = { { envA, envB }, { smoothedA, smoothedB } };
}
} // namespace

HiHatVoice::HiHatVoice(std::shared_ptr<GranularBuffer> granularBuffer_, ParamValue* params_, int sectionNr_,
                       std::string name_, std::shared_ptr<EventAggregator> eventBus,
                       std::shared_ptr<AnalogHihatBuffer> analogBuffer)
    : BaseVoice(sectionNr_, params_),
      EventListener(eventBus),
      granularBuffer(std::move(granularBuffer_)),
      analogVoice(params_, sectionNr_, name_, std::move(analogBuffer))
{
    BaseVoice::name = std::move(name_);
    EventListener::name = juce::String(BaseVoice::name);
    if (granularBuffer == nullptr)
        DBG2("WARNING: granularBuffer is uninitialized!");
    reset();
    if (eventAggregator != nullptr)
        eventAggregator->registerForEvent(EVENT_SAMPLERATE_CHANGED, this);
}

HiHatVoice::~HiHatVoice() = default;

int HiHatVoice::randomWindowStart(float maxOffset)
{
    return (int) randomBetween<float>(0.0f, maxOffset) + 256;
}

void HiHatVoice::reset()
{
    holdCoefficient = decayCoefficientForHz(1.5f);
    decayCoefficient = decayCoefficientForHz(5.0f);
    tailOffCoefficient = decayCoefficientForHz(30.0f);
    fastTailOffCoefficient = decayCoefficientForHz(100.0f);
}

void HiHatVoice::setDefaultParams()
{
    if (voiceParams == nullptr)
    {
        DBG2("WARNING: voiceParams is null");
        return;
    }
    writeDrumTypeDefaults(DRUM_TYPE_HIHAT, sectionNr, voiceParams);
}

void HiHatVoice::startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                           int currentPitchWheelPosition)
{
    const bool stereo = voiceParams[39] > 0.0;
    const int size = granularBuffer != nullptr ? granularBuffer->getGranularBufferSize() : 0;
    readPos[0] = readPos[1] = randomWindowStart((float) size / 2.0f);
    if (stereo)
        readPos[1] = randomWindowStart((float) size / 2.0f);

    tailOff = false;
    secondTailOff = false;
    for (int ch = 0; ch < 2; ++ch)
    {
        envelope[ch] = 1.0f;
        smoothedEnvelope[ch] = 1.0f;
    }
    velocityGain = getVelocity(velocity, params);
    if (velocityGain == 0.0f)
        DBG2("this seems wierd, shold not trigger voices with 0 velocity");
    analogVoice.startNote(midiNoteNumber, velocity, sound, currentPitchWheelPosition);
}

void HiHatVoice::setOpenHihat(bool open)
{
    openHihat = open;
    const ParamValue* p = voiceParams;
    const float r = normalRandomBetween(-0.7f, 1.8f);
    float speed;
    if (open)
    {
        speed = (float) (1.0 + r * p[1] * p[1]) * (float) (4.0 - 2.0 * p[0]);
        holdSamples = (int) (g_samplerate * p[0] / 10.0);
    }
    else
    {
        speed = (float) (1.0 + r * p[3] * p[3]) * (float) (10.0 - 5.0 * p[2]);
        holdSamples = 0;
    }
    decayCoefficient = decayCoefficientForHz(speed);
    analogVoice.setOpenHihat(open);
}

void HiHatVoice::stopNote(float velocity, bool allowTailOff)
{
    holdSamples = 0;
    if (allowTailOff)
    {
        if (tailOff && secondTailOff)
        {
            stopNote(velocity, false);
            return;
        }
        if (tailOff)
            secondTailOff = true;
        tailOff = true;
        analogVoice.stopNote(velocity, true);
        return;
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        envelope[ch] = 1.0f;
        smoothedEnvelope[ch] = 1.0f;
    }
    clearCurrentNote();
    readPos[0] = readPos[1] = 0;
    analogVoice.stopNote(velocity, false);
}

void HiHatVoice::renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    renderGranularBlock(output, startSample, numSamples);
    analogVoice.renderNextBlock(output, startSample, numSamples);
}

void HiHatVoice::renderGranularBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (granularBuffer == nullptr)
    {
        clearCurrentNote();
        return;
    }
    const float gain = (float) (voiceParams[4] * velocityGain);
    const int size = granularBuffer->getGranularBufferSize();
    const int remaining = size - std::max(readPos[0], readPos[1]);

    bool ended = false;
    int count = numSamples;
    if (count > remaining)
    {
        count = std::max(remaining, 0);
        ended = true;
    }
    if (remaining <= 0)
        ended = true;

    float blockCoefficient = holdCoefficient;
    if (holdSamples <= 0)
        blockCoefficient = decayCoefficient;
    if (tailOff)
    {
        blockCoefficient = tailOffCoefficient;
        holdSamples = 0;
    }
    if (secondTailOff)
        blockCoefficient = fastTailOffCoefficient;
    const int rememberedHold = holdSamples;

    if (readPos[0] < granularBuffer->getNumSamples() && remaining > 0 && count > 0)
    {
        // The texture is in channel 0; each output channel reads its own window of it.
        const float* texture = granularBuffer->getReadPointer(0);
        const int channels = std::min({ granularBuffer->getNumChannels(), output.getNumChannels(), 2 });
        float afterHold = decayCoefficient;
        if (tailOff)
            afterHold = tailOffCoefficient;
        if (secondTailOff)
            afterHold = fastTailOffCoefficient;
        if (channels == 2)
        {
            // Both channels together, envelope in closed form (see runEnvelopePair).
            const float* src[2] = { texture + readPos[0], texture + readPos[1] };
            float* out[2] = { output.getWritePointer(0, startSample), output.getWritePointer(1, startSample) };
            EnvelopePair state { { envelope[0], envelope[1] }, { smoothedEnvelope[0], smoothedEnvelope[1] } };
            double lowest = 1.0e30;
            // Sample i (from 0) uses blockCoefficient while rememberedHold - 1 - i > 0,
            // afterHold from then on.
            const int switchAt = std::clamp(rememberedHold - 1, 0, count);
            runEnvelopePair(state, blockCoefficient, src, out, 0, switchAt, gain, useSmoothedEnvelope, lowest);
            runEnvelopePair(state, afterHold, src, out, switchAt, count, gain, useSmoothedEnvelope, lowest);
            ended = ended || lowest <= (double) 0.0005f;
            for (int ch = 0; ch < 2; ++ch)
            {
                envelope[ch] = (float) state.env[ch];
                smoothedEnvelope[ch] = (float) state.smoothed[ch];
            }
            holdSamples = rememberedHold - count;
        }
        else
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* src = texture + readPos[ch];
                float* out = output.getWritePointer(ch, startSample);
                // Envelope state in locals while the block runs (the output
                // stores could otherwise alias the float members).
                int hold = rememberedHold;
                float c = blockCoefficient;
                float env = envelope[ch];
                float smoothed = smoothedEnvelope[ch];
                for (int i = 0; i < count; ++i)
                {
                    hold -= 1;
                    if (hold <= 0)
                        c = afterHold;
                    env *= c;
                    smoothed = c * smoothed + (1.0f - c) * env;
                    out[i] += gain * src[i] * (useSmoothedEnvelope ? smoothed : env);
                    ended = ended || smoothed <= 0.0005f;
                }
                envelope[ch] = env;
                smoothedEnvelope[ch] = smoothed;
                holdSamples = hold;
            }
        }
    }
    else
    {
        ended = true;
    }

    readPos[0] += count;
    readPos[1] += count;

    // The voice lives as long as its grain layer; the analog layer stops with it.
    if (ended)
        clearCurrentNote();
}

void HiHatVoice::receiveEvent(EventType type, int value)
{
    DBG2("%s type %i value %i", BaseVoice::name.c_str(), (int) type, value);
    if (type != EVENT_SAMPLERATE_CHANGED)
        return;
    analogVoice.reset();
    reset();
}

void HiHatVoice::prepareForDestruction()
{
    if (granularBuffer != nullptr)
    {
        DBG2("clearing peers on granularBuffer");
        granularBuffer->peers.clear();
    }
    if (eventAggregator != nullptr)
        eventAggregator->deRegisterListener(this);
}
