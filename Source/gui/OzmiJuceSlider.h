#pragma once
// The horizontal slider of the pages (bar, track and thumb drawn by the look and
// feel from the slider's own top-left corner). A double click sets the centre
// (bipolar) or 0. Disabled (itself or its page), it ignores presses.

#include <JuceHeader.h>

class OzmiJuceSlider : public juce::Slider
{
public:
    OzmiJuceSlider(const juce::String& name, bool biPolar);
    ~OzmiJuceSlider() override;

    bool isBiPolar() const { return biPolar; }
    // True for the four rotary styles of the framework slider.
    bool isRotary() const;

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

private:
    const bool biPolar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OzmiJuceSlider)
};
