#pragma once
// A slider drawn as a curve from startLevel at the left edge to endLevel at the
// right edge (fractions of the height), bent by the value. A disabled one ignores
// the mouse.

#include <JuceHeader.h>

#include "core/EventAggregator.h"

#include <memory>

class SplineComponent : public juce::Slider
{
public:
    SplineComponent(const juce::String& name, std::shared_ptr<EventAggregator> eventAggregator);
    ~SplineComponent() override;

    void setStartLevel(float level) { startLevel = level; }
    void setEndLevel(float level) { endLevel = level; }
    void setDisabled(bool shouldBeDisabled) { disabled = shouldBeDisabled; }
    float getStartLevel() const { return startLevel; }
    float getEndLevel() const { return endLevel; }
    bool isDisabled() const { return disabled; }

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

private:
    float startLevel = 1.0f;
    float endLevel = 0.0f;
    bool disabled = false;
    std::shared_ptr<EventAggregator> eventAggregator; // kept, not used

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SplineComponent)
};
