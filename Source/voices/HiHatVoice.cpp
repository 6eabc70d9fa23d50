/*
 * Plays a hi-hat note as two layers added to the same output: a randomly placed window of the
 * granular texture, shaped by an envelope here, and an analog voice that receives the same starts,
 * stops and open setting. startNote places the window and refills the envelope but leaves decay
 * and hold alone; those come from setOpenHihat, which has to run for a note that needs its own.
 * Rendering advances both layers until the envelope fades out or the texture ends, and repeated
 * stops speed up the fade before cutting the note.
 */
#include "voices/HiHatVoice.h"

#include "core/ParameterLabels.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "dsp/EnvelopePair.h"

#include <algorithm>

HiHatVoice::HiHatVoice(std::shared_ptr<GranularBuffer> granularBuffer_, ParamValue* params_, int sectionNr_,
                       std::string name_, std::shared_ptr<EventAggregator> eventBus,
                       std::shared_ptr<AnalogHihatBuffer> analogBuffer)
    : BaseVoice(sectionNr_, params_),
      EventListener(eventBus),
      granularBuffer(std::move(granularBuffer_)),
      analogVoice(params_, sectionNr_, name_, std::move(analogBuffer))
{
    // Both base classes have a name, so each is set explicitly. The argument can be moved from
    // here because analogVoice has already been given it in the initialiser list; the next line
    // therefore reads the stored name.
    BaseVoice::name = std::move(name_);
    EventListener::name = juce::String(BaseVoice::name);
    if (granularBuffer == nullptr)
        DBG2("WARNING: granularBuffer is uninitialized!");
    reset();
    // The bus is handed this object's address, which prepareForDestruction withdraws again.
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
    // The four rates run from slow to fast: hold, the note's own decay, first release, second
    // release. The 5.0 is a starting value that setOpenHihat replaces, and it returns whenever the
    // sample rate changes.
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
    // Starting in the first half leaves room to play: with 176400 samples the start is at most
    // 88456, so at least 87944 samples remain, about two seconds at 44100 Hz.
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
        // With p[0] = 0.5 and p[1] = 0 an open note gets speed 3.0; a closed one with p[2] = 0.5
        // and p[3] = 0 gets 7.5 and no hold. The squared knob keeps the random spread small at low
        // settings: 0.1 scales r by 0.01.
        speed = (float) (1.0 + r * p[1] * p[1]) * (float) (4.0 - 2.0 * p[0]);
        holdSamples = (int) (g_samplerate * withinKnobRange(p[0]) / 10.0);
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
    // Any stop ends the hold, so the fade starts with the next block.
    holdSamples = 0;
    if (allowTailOff)
    {
        // The first soft stop sets tailOff, the second adds secondTailOff, and the third cuts the
        // note. tailOff is tested before it is set below; the other order would set both flags on
        // the first stop.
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
    // The grain layer goes first and may end the voice, yet the analog layer still adds its part
    // of this block.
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
    // Measured from the window that is further along, so neither channel reads past the end. If
    // the positions are 176300 and 400 in 176400 samples, 100 remain and a block of 512 is cut to
    // 100 and ends the voice.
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

    // Later tests override earlier ones: the second release beats the first, which beats decay and
    // hold.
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
    // The single-channel path counts the hold down once per channel, and each channel must start
    // from the same value.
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
            using namespace envelopepair;
            EnvelopePair state { { envelope[0], envelope[1] }, { smoothedEnvelope[0], smoothedEnvelope[1] } };
            double lowest = 1.0e30;
            // Sample i (from 0) uses blockCoefficient while rememberedHold - 1 - i > 0,
            // afterHold from then on.
            const int switchAt = std::clamp(rememberedHold - 1, 0, count);
            // A hold of 10 in a block of 64 gives switchAt = 9, so samples 0 to 8 use the hold
            // rate and the rest afterHold. A hold of 100 covers the whole block, and 0 covers none
            // of it.
            runEnvelopePair<EnvelopeProduct::gainTimesSource>(state, blockCoefficient, src, out, 0, switchAt, gain, useSmoothedEnvelope, lowest);
            runEnvelopePair<EnvelopeProduct::gainTimesSource>(state, afterHold, src, out, switchAt, count, gain, useSmoothedEnvelope, lowest);
            ended = ended || lowest <= (double) 0.0005f;
            for (int ch = 0; ch < 2; ++ch)
            {
                envelope[ch] = (float) state.env[ch];
                smoothedEnvelope[ch] = (float) state.smoothed[ch];
            }
            // This may fall below zero, which the tests for <= 0 accept; the per-sample loop
            // arrives at the same value.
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
                    // The smoothed value trails the plain one: with c = 0.9 and both at 1, the
                    // first sample gives env 0.9 but smoothed 0.99, the second 0.81 and 0.972.
                    smoothed = c * smoothed + (1.0f - c) * env;
                    out[i] += gain * src[i] * (useSmoothedEnvelope ? smoothed : env);
                    // The end is judged on the smoothed value even when the plain one is heard.
                    // Reaching the threshold, about -66 dB, only sets the flag, so the block is
                    // still rendered to its end.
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
    // Only rates are recomputed, so a sounding note keeps its position and envelope.
    reset();
}

void HiHatVoice::prepareForDestruction()
{
    if (granularBuffer != nullptr)
    {
        DBG2("clearing peers on granularBuffer");
        // Peers are held by shared pointers, so buffers that list each other would keep one
        // another alive if the lists were not emptied.
        granularBuffer->peers.clear();
    }
    if (eventAggregator != nullptr)
        eventAggregator->deRegisterListener(this);
}
