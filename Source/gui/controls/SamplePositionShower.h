#pragma once
// A transparent strip laid over a waveform display: a five-pixel bar that ends at
// the play position of the slot's sample-player or Zintu voice and fades out to the
// left. Nothing is drawn while no voice plays. The position is read through the
// slot's getter, which never takes the lock the audio thread tries. Message thread
// only.

#include <JuceHeader.h>

class DrumSlot;

class SamplePositionShower : public juce::Component
{
public:
    explicit SamplePositionShower(DrumSlot& drumSlot);

    void paint(juce::Graphics& g) override;

private:
    DrumSlot& drumSlot;
};
