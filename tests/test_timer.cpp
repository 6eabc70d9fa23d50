#include "core/ExtenedTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A timer on a hand-driven clock; tick() stands for one framework tick.
class ManualTimer : public ExtendedTimer
{
public:
    explicit ManualTimer(juce::int64& nowMs) : ExtendedTimer([&nowMs] { return nowMs; }) {}
    void tick() { timerCallback(); }
};

class DeferredTimer : public ::testing::Test
{
protected:
    juce::int64 now = 1000000;
    std::vector<std::string> ran;
    ManualTimer timer{now};

    std::function<void()> record(const std::string& what)
    {
        return [this, what] { ran.push_back(what); };
    }
};
} // namespace

TEST_F(DeferredTimer, UnnamedRequestsRunOnceEachInRequestOrder)
{
    timer.setTimeout(record("slow"), 500, 0); // list order, not due order
    timer.setTimeout(record("a"), 100, 0);
    timer.setTimeout(record("b"), 100, 0);

    now += 100;
    timer.tick(); // due at exactly now: not yet
    EXPECT_TRUE(ran.empty());

    now += 1;
    timer.tick();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));

    now += 1000;
    timer.tick();
    timer.tick();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "slow"}));
}

TEST_F(DeferredTimer, RepeatedIdRunsOnceAsTheLastRequest)
{
    timer.setTimeout(record("first"), 100, 1);
    now += 40;
    timer.setTimeout(record("second"), 100, 1);
    now += 40;
    timer.setTimeout(record("third"), 100, 1);

    now += 100; // the first two would be due by now
    timer.tick();
    EXPECT_TRUE(ran.empty());

    now += 1;
    timer.tick();
    now += 1000;
    timer.tick();
    EXPECT_EQ(ran, (std::vector<std::string>{"third"}));
}

TEST_F(DeferredTimer, ReplacingAnIdKeepsTheOthers)
{
    timer.setTimeout(record("A id 2"), 10, 2);
    timer.setTimeout(record("B id 1"), 10, 1);
    timer.setTimeout(record("unnamed"), 10, 0);
    timer.setTimeout(record("C id 1"), 10, 1);

    now += 11;
    timer.tick();
    EXPECT_EQ(ran, (std::vector<std::string>{"A id 2", "unnamed", "C id 1"}));
}

TEST_F(DeferredTimer, ZeroDelayWaitsForALaterMillisecond)
{
    timer.setTimeout(record("zero"), 0, 0);
    EXPECT_TRUE(ran.empty());
    timer.tick();
    EXPECT_TRUE(ran.empty());
    now += 1;
    timer.tick();
    EXPECT_EQ(ran, (std::vector<std::string>{"zero"}));
}

TEST_F(DeferredTimer, CallbackThatReschedulesItselfRunsAgainOnlyAtALaterTick)
{
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        timer.setTimeout(again, 0, 7);
    };
    timer.setTimeout(again, 0, 7);

    now += 1;
    timer.tick();
    EXPECT_EQ(runs, 1);
    timer.tick(); // same millisecond: the new request is not due yet
    EXPECT_EQ(runs, 1);
    now += 1;
    timer.tick();
    EXPECT_EQ(runs, 2);
}

TEST_F(DeferredTimer, DestroyingTheTimerRunsNothing)
{
    bool ran2 = false;
    {
        ManualTimer local(now);
        local.setTimeout([&] { ran2 = true; }, 0, 0);
        local.setTimeout([&] { ran2 = true; }, 10, 3);
        now += 100;
    }
    EXPECT_FALSE(ran2);
}

// The default clock is the wall clock: a request with no delay runs at a tick
// once the wall clock has reached a later millisecond (waited for as long as it
// takes), never in the millisecond it was made.
TEST_F(DeferredTimer, DefaultClockIsTheWallClock)
{
    ExtendedTimer wall;
    bool done = false;
    const auto requested = juce::Time::currentTimeMillis();
    wall.setTimeout([&] { done = true; }, 0, 0);
    juce::int64 ranAt = 0;
    while (!done)
    {
        ranAt = juce::Time::currentTimeMillis();
        wall.timerCallback();
        if (!done)
            juce::Thread::sleep(1);
    }
    EXPECT_GT(ranAt, requested);
}

// Requests arrive from other threads (audio, pre-render) while the message
// thread ticks and runs the ones that fall due. The named requests wait longer
// than the ticks can advance the clock, so all of them are pending together:
// replacement leaves exactly one, the last request of one of the threads.
TEST(TimerThreads, RequestsFromOtherThreadsWhileTicking)
{
    std::atomic<juce::int64> now{0};
    class AtomicClockTimer : public ExtendedTimer
    {
    public:
        explicit AtomicClockTimer(std::atomic<juce::int64>& n) : ExtendedTimer([&n] { return n.load(); }) {}
    } timer(now);

    std::atomic<int> unnamedRuns{0};
    std::atomic<int> namedRuns{0};
    std::atomic<int> namedIndex{-1};
    constexpr int threads = 3;
    constexpr int perThread = 300;
    constexpr juce::int64 namedDelay = 1000000000000; // far beyond what the ticker adds
    std::atomic<bool> stop{false};

    std::thread ticker([&] {
        while (!stop.load())
        {
            now.fetch_add(1);
            timer.timerCallback();
        }
    });

    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < perThread; ++i)
            {
                timer.setTimeout([&] { unnamedRuns.fetch_add(1); }, 0, 0);
                timer.setTimeout(
                    [&, i] {
                        namedRuns.fetch_add(1);
                        namedIndex = i;
                    },
                    namedDelay, 9);
            }
        });
    for (auto& t : senders)
        t.join();
    stop.store(true);
    ticker.join();
    EXPECT_EQ(namedRuns.load(), 0);

    now.fetch_add(2 * namedDelay);
    timer.triggerTimeouts();
    EXPECT_EQ(unnamedRuns.load(), threads * perThread);
    EXPECT_EQ(namedRuns.load(), 1);
    EXPECT_EQ(namedIndex.load(), perThread - 1);
}
