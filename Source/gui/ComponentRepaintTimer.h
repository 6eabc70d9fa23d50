#pragma once
// A timer that repaints a list of components at its owner's rate. It does not own
// them: a component leaves the list (or the list is cleared) before it is destroyed.
// A ParameterShower on the list is repainted only while its fade needs frames, a
// FrameSource only while it says its next frame would differ from its last.
//
// A tick that repaints nothing stops the ticks, so a window at rest is not woken;
// wake() (and addComponent) starts them again at the rate the owner set, before the
// next frame is due. A component that starts to move on its own therefore calls
// wake(): a ParameterShower given a new text, a FrameSource told of a change.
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

class ComponentRepaintTimer : public juce::Timer, private juce::AsyncUpdater
{
public:
    ComponentRepaintTimer();
    ~ComponentRepaintTimer() override;

    // Appends the component unless it is listed already (null is refused), and wakes the ticks.
    void addComponent(juce::Component* component);
    // Removes every occurrence; null is refused, an unlisted component is no error.
    void removeComponent(juce::Component* component);
    // Stops the ticks until the owner starts them again (wake() does not), empties the list.
    void stopAndClear();
    // Starts the ticks again after they stopped at rest. On the message thread at
    // once, from any other thread posted there. Does nothing before the owner has
    // started them or after stopAndClear.
    void wake();
    // Whether the ticks stopped at rest and wait for wake().
    bool isResting() const { return restingPeriodMs > 0 && !isTimerRunning(); }
    bool contains(const juce::Component* component) const;
    int getNumComponents() const;

    void timerCallback() override;

private:
    void handleAsyncUpdate() override;

    std::vector<juce::Component*> components;
    // The owner's period while the ticks rest (0: not started, or stopped by stopAndClear). Message thread.
    int restingPeriodMs = 0;
    juce::CriticalSection listLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ComponentRepaintTimer)
};
