#include "core/StateCallWrites.h"

#include <utility>

bool StateCallWrites::writeOrDefer(Write write)
{
    if (write != nullptr)
    {
        const std::lock_guard<std::mutex> guard(queueMutex);
        queue.push_back(std::move(write));
    }
    // Queued before the lock is tried: a holder that keeps it now sees the write
    // when it lets go (Scope's destructor checks the queue after its release).
    return runIfFree();
}

bool StateCallWrites::runIfFree()
{
    const juce::ScopedTryLock sl(lock);
    if (!sl.isLocked())
        return false;
    runQueued();
    return true;
}

bool StateCallWrites::hasPending() const
{
    const std::lock_guard<std::mutex> guard(queueMutex);
    return !queue.empty();
}

void StateCallWrites::runQueued()
{
    for (;;)
    {
        std::vector<Write> due;
        {
            const std::lock_guard<std::mutex> guard(queueMutex);
            due.swap(queue);
        }
        if (due.empty())
            return;
        for (auto& write : due)
            write();
    }
}

StateCallWrites::Scope::Scope(StateCallWrites& w) : writes(w)
{
    writes.lock.enter();
    writes.runQueued();
}

StateCallWrites::Scope::~Scope()
{
    writes.runQueued();
    writes.lock.exit();
    // A write queued between the last run and the release found the lock held and
    // was left to this scope. The message thread never waits for the lock (whoever
    // holds it now is a state call that runs the write itself); a host thread waits.
    while (writes.hasPending())
    {
        if (writes.runIfFree())
            continue;
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm != nullptr && mm->isThisTheMessageThread())
            return;
        const juce::ScopedLock sl(writes.lock);
        writes.runQueued();
    }
}
