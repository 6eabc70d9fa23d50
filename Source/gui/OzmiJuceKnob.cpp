#include "gui/OzmiJuceKnob.h"

#include "core/debug.h"

#include <cmath>

OzmiJuceKnob::OzmiJuceKnob(const juce::String& name, bool biPolarIn) : OzmiJuceKnob(name, biPolarIn, nullptr) {}

OzmiJuceKnob::OzmiJuceKnob(const juce::String& name, bool biPolarIn, Callback callbackIn)
    : juce::Slider(name), biPolar(biPolarIn), callback(std::move(callbackIn))
{
    // Every popup menu of the program goes through the menu seam; the slider's own stays off.
    setPopupMenuEnabled(false);
}

OzmiJuceKnob::~OzmiJuceKnob() = default;

void OzmiJuceKnob::mouseDown(const juce::MouseEvent& e)
{
    // A disabled knob (or one on a disabled page, which the editor retires) ignores the mouse.
    if (!isEnabled())
        return;
    const auto kind = callback == nullptr ? juce::sendNotification : juce::dontSendNotification;

    if (e.getNumberOfClicks() >= 2)
    {
        setValue(doubleClickValue, juce::sendNotificationAsync);
        DBG2("double click!");
        repaint();
    }
    else
    {
        // Passing through other values makes a press that does not move a bound
        // knob still deliver one (collapsed, asynchronous) change with its value.
        // A value that is not a number is re-sent as 0, never as itself.
        double v = getValue();
        if (!std::isfinite(v))
            v = 0.0;
        if (v == 0.0)
            setValue(1.0, kind);
        setValue(0.0, kind);
        setValue(v, kind);
        juce::Slider::mouseDown(e);
    }

    if (callback != nullptr)
        callback(this);
}

void OzmiJuceKnob::mouseMove(const juce::MouseEvent& e)
{
    if (callback != nullptr && isEnabled())
        callback(this);
    juce::Slider::mouseMove(e);
}

void OzmiJuceKnob::mouseDrag(const juce::MouseEvent& e)
{
    // A drag begun before the knob was disabled does not move it either.
    if (!isEnabled())
        return;
    if (callback != nullptr)
        callback(this);
    juce::Slider::mouseDrag(e);
}

void OzmiJuceKnob::enablementChanged()
{
    DBG2("isEnabled() %i", isEnabled() ? 1 : 0);
    setAlpha(isEnabled() ? 1.0f : 0.5f);
}
