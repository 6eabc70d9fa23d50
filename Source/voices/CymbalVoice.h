#pragma once
// Cymbal voice: the hi-hat voice with one decay that holds, a window near the
// start of the (longer) granular texture, lower-tuned oscillators and a softer,
// smoothed envelope on both layers.

#include "voices/HiHatVoice.h"

class CymbalVoice : public HiHatVoice
{
public:
    using HiHatVoice::HiHatVoice;

    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void setDefaultParams() override;
    // Cymbals have no open note; the voice engine never calls this for them.
    void setOpenHihat(bool open) override;

    // Draws the decay of the next note and gives both layers the same speed and hold.
    void calculateSpeed();

private:
    JUCE_LEAK_DETECTOR(CymbalVoice)
};
