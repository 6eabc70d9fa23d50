/*
 * Starts cymbal notes on the two layers inherited from the hi-hat voice: startNote draws speed and
 * hold, resets the grain layer's state and then starts the analog layer, while rendering and
 * release stay inherited.
 */
#include "voices/CymbalVoice.h"

#include "core/ParameterLabels.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"

void CymbalVoice::setDefaultParams()
{
    if (voiceParams == nullptr)
    {
        DBG2("WARNING: voiceParams is null");
        return;
    }
    writeDrumTypeDefaults(DRUM_TYPE_CYMBAL, sectionNr, voiceParams);
    if (granularBuffer != nullptr)
        granularBuffer->loadThumpFromName("cymbal2");
}

void CymbalVoice::setOpenHihat(bool)
{
    DBG2("Not needed in cymbalvoice");
}

void CymbalVoice::calculateSpeed()
{
    const ParamValue* p = voiceParams;
    const float r = normalRandomBetween(-0.7f, 1.8f);
    // At p[0] = 0.5 and p[1] = 0 the speed is 1.25 whatever r is; squaring p[1] keeps the random
    // spread small at low settings.
    const float speed = (float) (1.0 + r * p[1] * p[1]) * (float) (2.0 - 1.5 * p[0]);
    holdSamples = (int) (g_samplerate * withinKnobRange(p[0]) / 10.0);
    decayCoefficient = decayCoefficientForHz(speed);
    analogVoice.setCymbal(speed, holdSamples);
}

void CymbalVoice::startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                            int currentPitchWheelPosition)
{
    const bool stereo = voiceParams[39] > 0.0;
    calculateSpeed();
    readPos[0] = readPos[1] = randomWindowStart(256.0f);
    // Without this second draw both channels would play the same window. Starts lie between 256
    // and 512.
    if (stereo)
        readPos[1] = randomWindowStart(256.0f);

    tailOff = false;
    secondTailOff = false;
    for (int ch = 0; ch < 2; ++ch)
    {
        envelope[ch] = 1.0f;
        smoothedEnvelope[ch] = 1.0f;
    }
    velocityGain = getVelocity(velocity, params);
    if (velocityGain == 0.0f)
        DBG2("this seems wierd, should not trigger voices with 0 velocity");
    analogVoice.startNote(midiNoteNumber, velocity, sound, currentPitchWheelPosition);
    useSmoothedEnvelope = true;
    analogVoice.useSmoothedEnvelope = true;
}
