/*
 * A framework slider with a double-click reset of its own and a paint that gives the look and feel
 * the whole component area, so the thumb position comes from the value and the full width.
 */
#include "gui/OzmiJuceSlider.h"

#include "core/debug.h"
#include "gui/AlvendiLookAndFeel.h"

OzmiJuceSlider::OzmiJuceSlider(const juce::String& name, bool biPolarIn) : juce::Slider(name), biPolar(biPolarIn)
{
    setPopupMenuEnabled(false);
}

OzmiJuceSlider::~OzmiJuceSlider() = default;

bool OzmiJuceSlider::isRotary() const
{
    const auto style = getSliderStyle();
    return style == Rotary || style == RotaryHorizontalDrag || style == RotaryVerticalDrag
           || style == RotaryHorizontalVerticalDrag;
}

void OzmiJuceSlider::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (e.getNumberOfClicks() >= 2)
    {
        setValue(biPolar ? 0.5 : 0.0, juce::sendNotificationAsync);
        DBG2("double click!");
        repaint();
        // The base class never sees the second press, so it starts no drag from it.
        return;
    }
    juce::Slider::mouseDown(e);
}

void OzmiJuceSlider::paint(juce::Graphics& g)
{
    const float width = (float) getWidth();
    // A drawable position of 0.25 on a slider 200 pixels wide puts the thumb at 50.
    getLookAndFeel().drawLinearSlider(g, 0, 0, getWidth(), getHeight(),
                                      AlvendiLookAndFeel::drawablePosition(getValue()) * width, 0.0f, width,
                                      getSliderStyle(), *this);
}
