#pragma once
// Writes the editor makes to what the host's state calls read or write: the last
// opened sample path, a sample slot's envelope curve, a chosen sample. The editor
// never waits for a state call. A write runs at once, under the state-call lock,
// when that lock is free; otherwise it waits here and the state call that holds the
// lock runs it when it ends. A write is kept here, not by the page that made it, so
// a page replaced or an editor closed in the meantime loses nothing.
//
// A write runs on whichever thread finds the lock free or ends the state call
// (the message thread or a host thread): it touches no component (it may send
// events) and checks by itself whether it still applies (a restore in between may
// have replaced what it would change).

#include <JuceHeader.h>

#include <functional>
#include <mutex>
#include <vector>

class StateCallWrites
{
public:
    using Write = std::function<void()>;

    explicit StateCallWrites(juce::CriticalSection& stateCallLock) : lock(stateCallLock) {}

    // Queues the write, then runs every queued write, in order, when the state-call
    // lock can be had without waiting. True when they ran now.
    bool writeOrDefer(Write write);
    // Runs the queued writes when the lock can be had without waiting.
    bool runIfFree();
    bool hasPending() const;

    // What a state call holds: the state-call lock, with the writes queued before it
    // run on entry and those queued meanwhile run on its way out. Nested scopes on
    // one thread are fine (the lock is re-entrant).
    class Scope
    {
    public:
        explicit Scope(StateCallWrites& writes);
        ~Scope();

    private:
        StateCallWrites& writes;
        JUCE_DECLARE_NON_COPYABLE(Scope)
    };

private:
    // With the state-call lock held.
    void runQueued();

    juce::CriticalSection& lock;
    mutable std::mutex queueMutex; // held only to move writes in and out
    std::vector<Write> queue;
};
