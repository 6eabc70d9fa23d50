#pragma once
// A timer that repaints a list of components at its owner's rate. It does not own
// them: a component leaves the list (or the list is cleared) before it is destroyed.
// A ParameterShower on the list is repainted only while its fade needs frames, a
// FrameSource only while it says its next frame would differ from its last.

#include <JuceHeader.h>

#include <vector>

// A listed component that knows whether a repaint would change anything: while
// nothing moves it is not repainted, so an untouched window costs no drawing.
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    // Message thread, from the timer's tick.
    virtual bool wantsFrame() = 0;
};

class ComponentRepaintTimer : public juce::Timer
{
public:
    ComponentRepaintTimer();
    ~ComponentRepaintTimer() override;

    // Appends the component unless it is listed already; null is refused.
    void addComponent(juce::Component* component);
    // Removes every occurrence; null is refused, an unlisted component is no error.
    void removeComponent(juce::Component* component);
    void stopAndClear();
    bool contains(const juce::Component* component) const;
    int getNumComponents() const;

    void timerCallback() override;

private:
    std::vector<juce::Component*> components;
    juce::CriticalSection listLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ComponentRepaintTimer)
};
