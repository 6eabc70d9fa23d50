#include "core/ExtenedTimer.h"

#include "core/debug.h"

#include <algorithm>

ExtendedTimer::ExtendedTimer(Clock clockIn) : clock(std::move(clockIn)) {}

ExtendedTimer::~ExtendedTimer()
{
    DBGCLASS_SCOPE();
    const juce::ScopedLock sl(lock);
    stopTimer();
    // Pending callbacks are dropped without running.
    pending.clear();
}

juce::int64 ExtendedTimer::now() const
{
    return clock ? clock() : juce::Time::currentTimeMillis();
}

void ExtendedTimer::setTimeoutClock(Clock newClock)
{
    const juce::ScopedLock sl(lock);
    clock = std::move(newClock);
}

void ExtendedTimer::timerCallback()
{
    triggerTimeouts();
}

void ExtendedTimer::setTimeout(std::function<void()> callback, long long ms, int id)
{
    DBGCLASS_SCOPE();
    const juce::ScopedLock sl(lock);

    if (id != 0)
    {
        // At most one entry per id: each request with an id replaces the previous one.
        auto it = std::find_if(pending.begin(), pending.end(), [id](const CB& c) { return c.id == id; });
        if (it != pending.end())
            pending.erase(it);
    }

    CB entry;
    entry.callback = std::move(callback);
    entry.dueMs = now() + (juce::int64) ms;
    entry.owner = this;
    entry.id = id;
    pending.push_back(std::move(entry));
}

void ExtendedTimer::triggerTimeouts()
{
    const juce::ScopedLock sl(lock);
    const juce::int64 passTime = now();

    for (;;)
    {
        // Oldest request first (list order), among those strictly before this pass's time.
        auto it = std::find_if(pending.begin(), pending.end(), [passTime](const CB& c) { return c.dueMs < passTime; });
        if (it == pending.end())
            return;

        // The entry leaves the list before it runs, so it may re-schedule itself with its own id.
        auto callback = std::move(it->callback);
        pending.erase(it);
        if (callback)
            callback();
    }
}

int ExtendedTimer::getNumPendingTimeouts() const
{
    const juce::ScopedLock sl(lock);
    return (int) pending.size();
}
