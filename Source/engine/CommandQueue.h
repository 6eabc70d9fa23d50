#pragma once
// The engine's command queue: hits and sequencer commands that threads other
// than the audio thread hand to the engine, which acts on them at the start of
// its next block, so only the audio thread ever starts voices or moves the
// sequencer. Any number of threads push (a spin lock serialises them; the
// audio thread never takes it); the audio thread alone drains. The capacity is
// fixed and nothing is allocated after construction; a push to a full queue is
// dropped and logged.

#include <JuceHeader.h>

#include <array>

class EngineCommandQueue
{
public:
    enum class Type : int
    {
        playNote,         // value: the note to play
        sequencerStart,   // value: the note that starts a pattern
        sequencerPattern  // value: the pattern to switch to while auto-play runs
    };
    struct Command
    {
        Type type = Type::playNote;
        int value = 0;
    };

    // Any thread. False when the queue is full (the command is dropped).
    bool push(Type type, int value);

    // Audio thread: hands each queued command to handle, oldest first.
    template <typename Handler>
    void drain(Handler&& handle)
    {
        const int ready = fifo.getNumReady();
        if (ready <= 0)
            return;
        const auto scope = fifo.read(ready);
        for (int k = 0; k < scope.blockSize1; ++k)
            handle(Command(commands[static_cast<size_t>(scope.startIndex1 + k)]));
        for (int k = 0; k < scope.blockSize2; ++k)
            handle(Command(commands[static_cast<size_t>(scope.startIndex2 + k)]));
    }

    static constexpr int capacity = 256;

private:
    juce::AbstractFifo fifo{ capacity };
    std::array<Command, capacity> commands;
    juce::SpinLock writeLock;
};
