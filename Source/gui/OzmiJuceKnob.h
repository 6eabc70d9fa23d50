#pragma once
// The rotary knob of the pages. A bound knob reports to its page through the
// framework slider's listeners; an unbound knob calls its callback instead (after
// a press, at every mouse move and at every drag step).
//
// A single press on a bound knob delivers exactly one value-changed callback with
// the knob's value, so the page re-sends the value and shows it; a double click
// sets doubleClickValue. A disabled knob (or one on a disabled page) ignores the
// mouse: no value, no callback.

#include <JuceHeader.h>

#include <functional>

class OzmiJuceKnob : public juce::Slider
{
public:
    using Callback = std::function<void(OzmiJuceKnob*)>;

    OzmiJuceKnob(const juce::String& name, bool biPolar);
    OzmiJuceKnob(const juce::String& name, bool biPolar, Callback callback);
    ~OzmiJuceKnob() override;

    bool isBiPolar() const { return biPolar; }
    bool hasCallback() const { return callback != nullptr; }

    void mouseMove(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void enablementChanged() override;

    float doubleClickValue = 0.5f;

private:
    const bool biPolar;
    Callback callback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OzmiJuceKnob)
};
