#pragma once
// A timer base that runs deferred callbacks on the thread of its ticks (the
// message thread). A derived class starts the framework timer at its own rate and
// calls setTimeout(callback, ms, id); each tick runs the callbacks whose time has
// come. A non-zero id replaces a pending request with the same id, which turns
// repeated requests into one.

#include <JuceHeader.h>

#include <functional>
#include <vector>

class ExtendedTimer;

// One pending callback.
struct CB
{
    std::function<void()> callback;
    juce::int64 dueMs = 0; // time on the owner's clock at which it becomes due
    ExtendedTimer* owner = nullptr;
    int id = 0; // 0: no id
};

class ExtendedTimer : public juce::Timer
{
public:
    // Milliseconds (only differences count). Tests and the engine pass their own
    // clock; the default is juce::Time::currentTimeMillis.
    using Clock = std::function<juce::int64()>;

    explicit ExtendedTimer(Clock clock = nullptr);
    ~ExtendedTimer() override;

    // The tick: runs the due callbacks. A derived class that overrides it calls triggerTimeouts() itself.
    void timerCallback() override;
    // Schedules the callback to run once, ms milliseconds from now (ms >= 0).
    virtual void setTimeout(std::function<void()> callback, long long ms, int id);
    // Runs every callback that is due, oldest request first.
    virtual void triggerTimeouts();
    // The callbacks waiting to run.
    int getNumPendingTimeouts() const;

protected:
    // Replaces the clock (before any callback is scheduled); null restores the default.
    void setTimeoutClock(Clock newClock);

private:
    juce::int64 now() const;

    juce::CriticalSection lock;
    std::vector<CB> pending; // insertion order
    Clock clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ExtendedTimer)
};
