/*
 * Draws a fading bar at the slot's play position. wantsFrame compares the current position with
 * the one paint last recorded, so frames stop once the bar rests or has gone.
 */
#include "gui/controls/SamplePositionShower.h"

#include "engine/DrumSlot.h"

SamplePositionShower::SamplePositionShower(DrumSlot& slot) : drumSlot(slot)
{
    setInterceptsMouseClicks(false, false);
}

bool SamplePositionShower::wantsFrame()
{
    const float position = drumSlot.getFloatPosition();
    // Written as a negated test so that NaN, like a negative position, counts as no bar. One more
    // frame is then wanted if a bar is still on screen.
    if (!(position * (float) getWidth() >= 0.0f))
        return paintedPosition >= 0.0f;
    return position != paintedPosition;
}

void SamplePositionShower::paint(juce::Graphics& g)
{
    // Never the slot's lock: the audio thread would skip the slot while it is held.
    const float position = drumSlot.getFloatPosition();
    const float x = position * (float) getWidth();
    if (!(x >= 0.0f))
    {
        paintedPosition = -1.0f;
        return;
    }
    paintedPosition = position;
    const float h = (float) getHeight();
    g.setGradientFill(juce::ColourGradient(juce::Colour(250, 250, 250), x, 0.0f,
                                           juce::Colour((juce::uint8) 100, (juce::uint8) 100, (juce::uint8) 100,
                                                        (juce::uint8) 0),
                                           x - 5.0f, 0.0f, false));
    g.fillRect(juce::Rectangle<float>(x - 5.0f, 0.0f, 5.0f, h));
}
