/*
 * Connects a component to the event bus and to its colours, and turns redraw events into repaints.
 * Registration happens in the constructor with deliveries off, and joinEventBus switches them on.
 * A redraw event goes through receiveEvent to safeRepaint, which either repaints or sets
 * needRepaint for safeRepaintIfNeedRepaint to pick up later.
 */
#include "gui/Colorable.h"

#include "core/debug.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/ColorSet.h"

Colorable::Colorable(juce::String componentName, std::shared_ptr<EventAggregator> aggregator)
    : juce::Component(componentName), EventListener(std::move(aggregator))
{
    name = "Colorable" + componentName;
    // Held back until the most derived constructor has finished (joinEventBus).
    setWantEvents(false);
    if (eventAggregator != nullptr)
        eventAggregator->registerForEvent(EVENT_NEED_REDRAW, this);
    else
        DBG2("WARNING: no eventAggregator!!");
}

Colorable::~Colorable()
{
    // Does nothing if the derived destructor has already left the bus.
    leaveEventBus();
}

void Colorable::joinEventBus()
{
    setWantEvents(true);
}

void Colorable::leaveEventBus()
{
    // Deliveries are turned off before the early return, so a joinEventBus call made after leaving
    // is undone too.
    setWantEvents(false);
    if (leftBus)
        return;
    leftBus = true;
    // Waits for a delivery in progress on another thread: it holds the bus lock.
    if (eventAggregator != nullptr)
        eventAggregator->deRegisterListener(this);
}

AlvendiLookAndFeel* Colorable::getAlvendiLookAndFeel()
{
    if (auto* laf = dynamic_cast<AlvendiLookAndFeel*>(&getLookAndFeel()))
        return laf;

    if (eventAggregator != nullptr)
    {
        DBG2("bad look and feel");
        // receiveEvent ignores the value 0, so a paint that finds no look and feel doesn't trigger
        // another repaint of itself through this event.
        eventAggregator->sendGlobalEvent(EVENT_NEED_REDRAW, 0);
    }
    else
    {
        DBG2("WARNING: no eventAggregator!!");
    }
    DBG2("WARNING: getAlvendiLookAndFeel failed! returning 0!");
    return nullptr;
}

ColorSet& Colorable::getDefaultColors()
{
    static ColorSet defaults; // built on first use, kept until the process ends
    return defaults;
}

ColorSet* Colorable::getColors()
{
    if (auto* laf = getAlvendiLookAndFeel())
        return &laf->colorSet;
    DBG2("WARNING, getting default static colors!");
    return &getDefaultColors();
}

void Colorable::receiveEvent(EventType type, int value)
{
    if (type == EVENT_NEED_REDRAW && value >= 1)
        safeRepaint();
}

void Colorable::safeRepaint()
{
    needRepaint.store(false);
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
    {
        DBG2("WARNING: MessageManager is nullptr");
        return;
    }
    // True on the message thread and on a thread that holds the message manager lock.
    if (mm->currentThreadHasLockedMessageManager())
    {
        needRepaint.store(false);
        repaint();
    }
    else
    {
        needRepaint.store(true);
        DBG2("WARNING: could not lock for repaint");
    }
}

void Colorable::safeRepaintIfNeedRepaint()
{
    if (needRepaint.load())
        safeRepaint();
}
