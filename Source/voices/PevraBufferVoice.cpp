/*
 * Mixes the valid frames of a shared KickBuffer into the output, from playPosition on. startNote
 * rewinds and resets the fade state, which must happen before a reused voice renders again.
 * stopNote with tail-off only sets flags; renderNextBlock then runs the fade block by block. The
 * voice frees itself once the frames run out or the fade is quiet enough.
 */
#include "voices/PevraBufferVoice.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"

// The fade coefficient is computed once here; startNote does not refresh it.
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
    // Both envelopes return to 1 before the flags are looked at, so a second request while the
    // fade stands at 0.3 jumps back to full level.
    for (int c = 0; c < 2; ++c)
        envelope[c] = smoothedEnvelope[c] = 1.0f;

    if (allowTailOff)
    {
        // The nested call passes false, so it skips this branch and frees the voice.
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
    // A rejected block leaves playPosition and the note as they were.
    if (numSamples < 0 || startSample < 0 || startSample + numSamples > out.getNumSamples())
    {
        DBG2("WARNING: block %i + %i does not fit the buffer of %i samples", startSample, numSamples,
             out.getNumSamples());
        return;
    }

    // With length 1000, playPosition 900 and a 256-sample block, the last 100 frames are mixed and
    // the note ends. If the frames fit exactly, it ends in the next block, with count 0.
    const int remaining = kickBuffer->length.load() - playPosition;
    const int count = std::max(0, std::min(numSamples, remaining));
    bool finished = numSamples > remaining || remaining <= 0;
    // The cap of 2 matches the size of the envelope arrays.
    const int channels = std::min({ kickBuffer->getNumChannels(), out.getNumChannels(), 2 });

    if (count > 0 && ! tailOff)
    {
        for (int c = 0; c < channels; ++c)
            out.addFrom(c, startSample, *kickBuffer, c, playPosition, count, velocityGain);
    }
    else if (count > 0)
    {
        // The envelopes live in locals while the block runs (stores to the
        // output could otherwise alias the float members and force a memory
        // round trip per sample), and both channels go in one loop so that
        // their recurrences overlap. The same steps per channel.
        const float k = tailOffCoefficient;
        const float gain = velocityGain;
        if (channels == 2)
        {
            const float* sourceA = kickBuffer->getReadPointer(0, playPosition);
            const float* sourceB = kickBuffer->getReadPointer(1, playPosition);
            float* targetA = out.getWritePointer(0, startSample);
            float* targetB = out.getWritePointer(1, startSample);
            float envA = envelope[0], envB = envelope[1];
            float smoothedA = smoothedEnvelope[0], smoothedB = smoothedEnvelope[1];
            bool done = false;
            for (int i = 0; i < count; ++i)
            {
                // The envelope steps before use. With k = 0.5, the first two samples get 0.5 and
                // 0.25, while the smoothed copy lags at 0.75 and 0.5.
                envA *= k;
                envB *= k;
                smoothedA = k * smoothedA + (1.0f - k) * envA;
                smoothedB = k * smoothedB + (1.0f - k) * envB;
                targetA[i] += sourceA[i] * envA * gain;
                targetB[i] += sourceB[i] * envB * gain;
                // The lagging copy only decides the end and is never heard. Reaching 0.01 does not
                // cut the loop: the block's remaining samples still fade.
                done = done || smoothedA <= 0.01f || smoothedB <= 0.01f;
            }
            envelope[0] = envA;
            envelope[1] = envB;
            smoothedEnvelope[0] = smoothedA;
            smoothedEnvelope[1] = smoothedB;
            finished = finished || done;
        }
        else
        {
            for (int c = 0; c < channels; ++c)
            {
                const float* source = kickBuffer->getReadPointer(c, playPosition);
                float* target = out.getWritePointer(c, startSample);
                float env = envelope[c], smoothed = smoothedEnvelope[c];
                bool done = false;
                for (int i = 0; i < count; ++i)
                {
                    env *= k;
                    smoothed = k * smoothed + (1.0f - k) * env;
                    target[i] += source[i] * env * gain;
                    done = done || smoothed <= 0.01f;
                }
                envelope[c] = env;
                smoothedEnvelope[c] = smoothed;
                finished = finished || done;
            }
        }
    }

    // The note is cleared only after mixing, so the last frames are heard.
    playPosition += count;
    if (finished)
        clearCurrentNote();
}
