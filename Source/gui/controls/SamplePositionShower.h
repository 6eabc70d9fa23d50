#pragma once
// A transparent strip laid over a waveform display: a five-pixel bar that ends at
// the play position of the slot's sample-player or Zintu voice and fades out to the
// left. Nothing is drawn while no voice plays. The position is read under the slot's
// lock, only tried: a busy slot draws no bar this time (the page's repaint timer asks
// again). Message thread only.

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
