#include "gui/ComponentRepaintTimer.h"

#include "core/debug.h"
#include "gui/ParameterShower.h"

#include <algorithm>

ComponentRepaintTimer::ComponentRepaintTimer() = default;

ComponentRepaintTimer::~ComponentRepaintTimer()
{
    stopAndClear();
}

void ComponentRepaintTimer::addComponent(juce::Component* component)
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
    components.clear();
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
    for (auto* component : components)
    {
        // repaint() only marks the area; the paint comes later, outside this walk.
        if (auto* shower = dynamic_cast<ParameterShower*>(component))
        {
            if (shower->getNeedMoreRepaint())
                shower->repaint();
        }
        else if (auto* source = dynamic_cast<FrameSource*>(component))
        {
            if (source->wantsFrame())
                component->repaint();
        }
        else
        {
            component->repaint();
        }
    }
}
