#include "voices/PevraBufferVoice.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"

PevraBufferVoice::PevraBufferVoice(std::shared_ptr<KickBuffer> kickBuffer_, ParamValue* params_, int sectionNr_)
    : sectionNr(sectionNr_),
      kickBuffer(std::move(kickBuffer_)),
      params(params_),
      tailOffCoefficient(1.0f - lowpassIIRFactor(15.0f))
{
}

void PevraBufferVoice::startNote(int, float velocity, juce::SynthesiserSound*, int)
{
    playPosition = 0;
    tailOff = secondTailOff = false;
    for (int c = 0; c < 2; ++c)
        envelope[c] = smoothedEnvelope[c] = 1.0f;
    velocityGain = getVelocity(velocity, params);
    if (velocityGain == 0.0f)
        DBG2("this seems wierd, shold not trigger voices with 0 velocity");
}

void PevraBufferVoice::stopNote(float velocity, bool allowTailOff)
{
    for (int c = 0; c < 2; ++c)
        envelope[c] = smoothedEnvelope[c] = 1.0f;

    if (allowTailOff)
    {
        if (tailOff && secondTailOff)
            stopNote(velocity, false);
        else if (tailOff)
            secondTailOff = true;
        else
            tailOff = true;
        return;
    }
    clearCurrentNote();
    playPosition = 0;
}

void PevraBufferVoice::renderNextBlock(juce::AudioBuffer<float>& out, int startSample, int numSamples)
{
    if (kickBuffer == nullptr)
    {
        DBG2("WARNING: no kickBuffer");
        return;
    }
    if (numSamples < 0 || startSample < 0 || startSample + numSamples > out.getNumSamples())
    {
        DBG2("WARNING: block %i + %i does not fit the buffer of %i samples", startSample, numSamples,
             out.getNumSamples());
        return;
    }

    const int remaining = kickBuffer->length.load() - playPosition;
    const int count = std::max(0, std::min(numSamples, remaining));
    bool finished = numSamples > remaining || remaining <= 0;
    const int channels = std::min({ kickBuffer->getNumChannels(), out.getNumChannels(), 2 });

    if (count > 0 && ! tailOff)
    {
        for (int c = 0; c < channels; ++c)
            out.addFrom(c, startSample, *kickBuffer, c, playPosition, count, velocityGain);
    }
    else if (count > 0)
    {
        for (int c = 0; c < channels; ++c)
        {
            const float* source = kickBuffer->getReadPointer(c, playPosition);
            float* target = out.getWritePointer(c, startSample);
            for (int k = 0; k < count; ++k)
            {
                envelope[c] *= tailOffCoefficient;
                smoothedEnvelope[c] = tailOffCoefficient * smoothedEnvelope[c] + (1.0f - tailOffCoefficient) * envelope[c];
                target[k] += source[k] * envelope[c] * velocityGain;
                if (smoothedEnvelope[c] <= 0.01f)
                    finished = true;
            }
        }
    }

    playPosition += count;
    if (finished)
        clearCurrentNote();
}
