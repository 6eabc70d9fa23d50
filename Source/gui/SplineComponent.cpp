/*
 * Lets mouse input reach the JUCE slider only while the control is usable, resets the value on a
 * double click, and leaves the drawing to the program's look and feel.
 */
#include "gui/SplineComponent.h"

#include "core/debug.h"
#include "gui/AlvendiLookAndFeel.h"

SplineComponent::SplineComponent(const juce::String& name, std::shared_ptr<EventAggregator> aggregator)
    : juce::Slider(name), eventAggregator(std::move(aggregator))
{
    setSliderStyle(RotaryVerticalDrag);
    setPopupMenuEnabled(false);
}

SplineComponent::~SplineComponent() = default;

void SplineComponent::mouseDown(const juce::MouseEvent& e)
{
    if (disabled || !isEnabled())
        return;
    // The press that completes a double click ends here, so the base class does not also handle
    // it; listeners hear of the new value asynchronously, after this handler.
    if (e.getNumberOfClicks() >= 2)
    {
        setValue(0.5, juce::sendNotificationAsync);
        DBG2("double click!");
        repaint();
        return;
    }
    juce::Slider::mouseDown(e);
}

void SplineComponent::mouseDrag(const juce::MouseEvent& e)
{
    // A drag begun before the control was disabled must not move it either.
    if (!disabled && isEnabled())
        juce::Slider::mouseDrag(e);
}

void SplineComponent::paint(juce::Graphics& g)
{
    if (auto* laf = dynamic_cast<AlvendiLookAndFeel*>(&getLookAndFeel()))
        laf->drawSplineComponent(g, *this);
    else
        DBG2("WARNING: spline component without the program's look and feel, nothing drawn");
}
