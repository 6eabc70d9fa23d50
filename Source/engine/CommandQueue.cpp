/*
 * Hands commands from several threads to a fixed ring, one writer at a time.
 */
#include "engine/CommandQueue.h"

#include "core/debug.h"

bool EngineCommandQueue::push(Type type, int value)
{
    const juce::SpinLock::ScopedLockType sl(writeLock);
    // Destroyed before the lock, so a slot is published only once filled.
    const auto scope = fifo.write(1);
    if (scope.blockSize1 + scope.blockSize2 < 1)
    {
        DBG2("WARNING: command queue full, dropped %i %i", static_cast<int>(type), value);
        return false;
    }
    auto& slot = commands[static_cast<size_t>(scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    slot.type = type;
    slot.value = value;
    return true;
}
