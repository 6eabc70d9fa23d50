/*
 * Repaints the listed components on each tick and stops ticking once none of them needs a frame.
 * timerCallback stores the period in restingPeriodMs when it stops, and wake starts the timer
 * again from that value. The lock guards the list, which other threads may change, while timer
 * restarts are left to the message thread.
 */
#include "gui/ComponentRepaintTimer.h"

#include "core/debug.h"
#include "gui/ParameterShower.h"

#include <algorithm>

ComponentRepaintTimer::ComponentRepaintTimer() = default;

ComponentRepaintTimer::~ComponentRepaintTimer()
{
    // Drops a wake posted from another thread that hasn't been delivered yet.
    cancelPendingUpdate();
    stopAndClear();
}

void ComponentRepaintTimer::addComponent(juce::Component* component)
{
    {
        const juce::ScopedLock sl(listLock);
        if (component == nullptr)
        {
            DBG2("WARNING: empty component");
            return;
        }
        if (std::find(components.begin(), components.end(), component) == components.end())
            components.push_back(component);
    }
    // Runs after the list lock is released, and also when the component was listed already.
    wake();
}

void ComponentRepaintTimer::removeComponent(juce::Component* component)
{
    const juce::ScopedLock sl(listLock);
    if (component == nullptr)
    {
        DBG2("WARNING: empty component");
        return;
    }
    components.erase(std::remove(components.begin(), components.end(), component), components.end());
}

void ComponentRepaintTimer::stopAndClear()
{
    const juce::ScopedLock sl(listLock);
    stopTimer();
    // With the period at 0, a late wake can't restart the timer.
    restingPeriodMs = 0;
    components.clear();
}

void ComponentRepaintTimer::wake()
{
    if (!juce::MessageManager::existsAndIsCurrentThread())
    {
        triggerAsyncUpdate();
        return;
    }
    if (restingPeriodMs > 0 && !isTimerRunning())
        startTimer(restingPeriodMs);
}

void ComponentRepaintTimer::handleAsyncUpdate()
{
    wake();
}

bool ComponentRepaintTimer::contains(const juce::Component* component) const
{
    const juce::ScopedLock sl(listLock);
    return std::find(components.begin(), components.end(), component) != components.end();
}

int ComponentRepaintTimer::getNumComponents() const
{
    const juce::ScopedLock sl(listLock);
    return (int) components.size();
}

void ComponentRepaintTimer::timerCallback()
{
    const juce::ScopedLock sl(listLock);
    bool repainted = false;
    for (auto* component : components)
    {
        // repaint() only marks the area; the paint comes later, outside this walk.
        bool repaint = true;
        // A component of neither type is repainted on every tick, so while it is listed the timer
        // never rests. An empty list rests at the first tick.
        if (auto* shower = dynamic_cast<ParameterShower*>(component))
            repaint = shower->getNeedMoreRepaint();
        else if (auto* source = dynamic_cast<FrameSource*>(component))
            repaint = source->wantsFrame();
        if (repaint)
            component->repaint();
        repainted = repainted || repaint;
    }
    // Nothing moves: rest until something wakes the ticks.
    if (!repainted && isTimerRunning())
    {
        // Read before stopTimer, which sets the interval to 0. A 40 ms timer stores 40 here, and
        // wake restarts it at 40.
        restingPeriodMs = getTimerInterval();
        stopTimer();
    }
}
