#pragma once

#include <JuceHeader.h>

#include "core/ParamValue.h"
#include "voices/KickBuffer.h"

#include <memory>

// Plays a slot's pre-rendered kick from its KickBuffer, scaled by the note's
// velocity, and fades it out when choked. Adds to the slot buffer.
class PevraBufferVoice : public juce::SynthesiserVoice
{
public:
    PevraBufferVoice(std::shared_ptr<KickBuffer> kickBuffer, ParamValue* params, int sectionNr);

    bool canPlaySound(juce::SynthesiserSound*) override { return true; }
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    // The first request starts the fade, the second restarts it from the note's
    // level, the third (or a request without tail-off) frees the voice.
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    int sectionNr = 0;
    bool tailOff = false;
    bool secondTailOff = false;
    float envelope[2] = { 1.0f, 1.0f };
    float smoothedEnvelope[2] = { 1.0f, 1.0f };
    int playPosition = 0;
    std::shared_ptr<KickBuffer> kickBuffer;
    float velocityGain = 1.0f;
    ParamValue* params = nullptr;
    float tailOffCoefficient = 1.0f;

private:
    JUCE_LEAK_DETECTOR(PevraBufferVoice)
};
