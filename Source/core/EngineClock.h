#pragma once
// The engine's millisecond clock: the kick slot's hold after a pre-render, the
// re-run delay of the pre-render thread and the engine's deferred callbacks read
// it. The real one is monotonic; tests and benchmarks hand the engine a clock
// they advance themselves, because they render faster than real time.

#include <JuceHeader.h>

#include <atomic>
#include <chrono>

class EngineClock
{
public:
    virtual ~EngineClock() = default;
    // Milliseconds on a monotonic scale. Called on the audio thread: it must not
    // allocate, lock or make a blocking call.
    virtual juce::int64 nowMs() const noexcept = 0;

    // The process's steady clock; lives for the whole process.
    static const EngineClock& real() noexcept;

private:
    class RealClock;
};

class EngineClock::RealClock final : public EngineClock
{
public:
    juce::int64 nowMs() const noexcept override
    {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<juce::int64>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
};

inline const EngineClock& EngineClock::real() noexcept
{
    static const RealClock clock;
    return clock;
}

// A clock that moves only when told to (tests and benchmarks). Any thread may
// read or advance it.
class ManualEngineClock final : public EngineClock
{
public:
    explicit ManualEngineClock(juce::int64 startMs = 1000000) : ms(startMs) {}
    juce::int64 nowMs() const noexcept override { return ms.load(std::memory_order_acquire); }
    void advanceMs(juce::int64 delta) noexcept { ms.fetch_add(delta, std::memory_order_acq_rel); }
    void setMs(juce::int64 value) noexcept { ms.store(value, std::memory_order_release); }

private:
    std::atomic<juce::int64> ms;
};
