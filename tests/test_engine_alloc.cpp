// Counts the heap allocations the audio thread makes inside processBlock. The
// global allocation functions of this test binary are replaced by counting ones.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "test_engine_rig.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countAllocations = false;
std::atomic<long> allocationsCounted{0};

void* allocate(std::size_t size)
{
    if (countAllocations)
        ++allocationsCounted;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (countAllocations)
        ++allocationsCounted;
    const auto a = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

using namespace engine_test;

namespace
{
// Renders `seconds` of audio; counts allocations from `countFrom` seconds on.
long allocationsWhileRendering(Rig& rig, double seconds, double countFrom, bool sequencer)
{
    const int block = 256;
    juce::AudioBuffer<float> buffer(rig.channels(), block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    const int blocks = static_cast<int>(seconds * 44100.0 / block);
    const int firstCounted = static_cast<int>(countFrom * 44100.0 / block);
    long before = 0;
    for (int b = 0; b < blocks; ++b)
    {
        midi.clear();
        if (sequencer)
        {
            if (b == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 0, 1.0f), 0);
        }
        else
        {
            // Every mapped note, a note-off, a controller and a pitch-wheel message.
            midi.addEvent(juce::MidiMessage::noteOn(1, b % 12, 0.8f), (b * 31) % block);
            midi.addEvent(juce::MidiMessage::noteOff(1, b % 12), (b * 47) % block);
            if (b % 5 == 0)
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 3), 9);
            if (b % 7 == 0)
                midi.addEvent(juce::MidiMessage::pitchWheel(1, 9000), 11);
        }
        if (b == firstCounted)
            before = allocationsCounted.load();
        buffer.clear();
        countAllocations = b >= firstCounted;
        rig.processor->processBlock(buffer, midi);
        countAllocations = false;
        if (b % 64 == 0)
            rig.synth()->timerCallback(); // the message thread delivers what was posted
    }
    return allocationsCounted.load() - before;
}

void fullKitPattern(Rig& rig)
{
    rig.processor->sequencerMode = true;
    rig.processor->sequencerLoopMode = 1;
    rig.processor->sequencerShuffle = 0.3f;
    for (int lane = 0; lane < 10; ++lane)
        for (int step = 0; step < 16; ++step)
            pointInPattern(rig.processor->getSequencerPattern(0), lane, step)->trig = true;
    pointInPattern(rig.processor->getSequencerPattern(0), 3, 2)->open = true;
    rig.processor->setParameter(1000, 0.5f);
    rig.processor->setParameter(1051, 0.5f);
}
} // namespace

// After the first second, processBlock allocates nothing: MIDI notes on every
// slot, with the effects on.
TEST(EngineAllocation, MidiNotesAllocateNothingAfterFirstSecond)
{
    Rig rig;
    rig.processor->setParameter(1000, 0.5f);
    rig.processor->setParameter(1001, 0.5f);
    EXPECT_EQ(allocationsWhileRendering(rig, 6.0, 1.0, false), 0);
}

// The same with the whole kit playing sixteenths through the sequencer, loops
// included, and a stop with its deferred redraw.
TEST(EngineAllocation, SequencerAllocatesNothingAfterFirstSecond)
{
    Rig rig;
    fullKitPattern(rig);
    EXPECT_EQ(allocationsWhileRendering(rig, 6.0, 1.0, true), 0);

    // A stop posts its redraw without allocating.
    juce::AudioBuffer<float> buffer(rig.channels(), 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::allNotesOff(1), 10);
    const long before = allocationsCounted.load();
    countAllocations = true;
    rig.processor->processBlock(buffer, midi);
    countAllocations = false;
    EXPECT_EQ(allocationsCounted.load() - before, 0);
    EXPECT_FALSE(rig.synth()->sequencerPatternPlaying.load());
}
