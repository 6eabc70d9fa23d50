#pragma once
// A transparent strip laid over a waveform display: a five-pixel bar that ends at
// the play position of the slot's sample-player or Zintu voice and fades out to the
// left. Nothing is drawn while no voice plays. The position is read through the
// slot's getter, which never takes the lock the audio thread tries. Message thread
// only.
//
// On its page's repaint timer it asks for frames only while the position moves or
// a bar that is drawn has to go. The note that starts the voice wakes a resting
// timer: it makes the page's logo, on the same timer, pulse.

#include <JuceHeader.h>

#include "gui/ComponentRepaintTimer.h"

class DrumSlot;

class SamplePositionShower : public juce::Component, public FrameSource
{
public:
    explicit SamplePositionShower(DrumSlot& drumSlot);

    void paint(juce::Graphics& g) override;
    // The play position differs from the one the last paint drew.
    bool wantsFrame() override;

private:
    DrumSlot& drumSlot;
    // The position the last paint drew the bar at; -1 when it drew none.
    float paintedPosition = -1.0f;
};
