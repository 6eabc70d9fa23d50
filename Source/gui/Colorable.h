#pragma once
// Base of the program's own components: a named component that listens on its
// plug-in instance's event bus, finds its look and feel's colour set, and repaints
// on EVENT_NEED_REDRAW (value 1 or more) only where the framework allows it.
//
// Events arrive on the sender's thread (a restore or host automation sends from the
// host's threads). So that a delivery never meets an object under construction or
// destruction, a Colorable subscribes with deliveries held back:
//   - the most derived constructor calls joinEventBus() as its last step;
//   - the most derived destructor calls leaveEventBus() as its first step.
// Handlers that may run off the message thread only set atomics or call safeRepaint().
//
// The colours come from the look and feel the component resolves to: its own, a
// parent's, else the process default (the editor built last). A component built for
// an editor before it is added to it (a page under construction) sets that editor's
// look and feel on itself first, so it never meets another editor's palette; it
// must then go before that look and feel does.

#include <JuceHeader.h>

#include "core/EventAggregator.h"

#include <atomic>
#include <memory>

class AlvendiLookAndFeel;
class ColorSet;

class Colorable : public juce::Component, public EventListener
{
public:
    Colorable(juce::String name, std::shared_ptr<EventAggregator> eventAggregator);
    ~Colorable() override;

    // The component's look and feel when it is the program's own, else null (logged,
    // and a redraw with value 0 goes to every instance).
    AlvendiLookAndFeel* getAlvendiLookAndFeel();
    // The colour set to draw with, never null: the set of the look and feel that the
    // component resolves to at this moment (its own, a parent's, else the default),
    // else the process-wide default set. It is looked up at every call, so a
    // component that moves between editors, or outlives the editor whose look and
    // feel it found earlier, never draws from a destroyed set. Use the pointer within
    // the paint that asked for it. Message thread.
    virtual ColorSet* getColors();
    // EVENT_NEED_REDRAW with a value of 1 or more: safeRepaint(). Any thread.
    void receiveEvent(EventType type, int value) override;
    // Repaints now on a thread that may touch the GUI, else marks the repaint for
    // the next safeRepaintIfNeedRepaint() on the message thread. Any thread.
    virtual void safeRepaint();
    virtual void safeRepaintIfNeedRepaint();

    bool getNeedRepaint() const { return needRepaint.load(); }
    // The set used when no program look and feel is found (scheme 0, all flags on).
    static ColorSet& getDefaultColors();

protected:
    // Lets deliveries through; the last step of the most derived constructor.
    void joinEventBus();
    // Deregisters from the bus; the first step of the most derived destructor. Once it
    // returns no delivery to this object is running on another thread. Idempotent.
    void leaveEventBus();

private:
    std::atomic<bool> needRepaint{false};
    bool leftBus = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Colorable)
};
