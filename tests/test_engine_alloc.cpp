// Counts the heap allocations the audio thread makes inside processBlock. The
// global allocation functions of this test binary are replaced by counting ones,
// and so (outside the sanitizer builds, whose run-time owns them) are malloc,
// calloc, realloc and the aligned forms, so C allocations count as well.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "test_engine_rig.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAPLO_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TAPLO_COUNT_MALLOC 0
#endif
#endif
#ifndef TAPLO_COUNT_MALLOC
#define TAPLO_COUNT_MALLOC 1
#endif

namespace
{
thread_local bool countAllocations = false;
std::atomic<long> allocationsCounted{0};

void noteAllocation() noexcept
{
    if (countAllocations)
        allocationsCounted.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size)
{
#if !TAPLO_COUNT_MALLOC
    noteAllocation(); // malloc below is not counted in this build
#endif
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
#if !TAPLO_COUNT_MALLOC
    noteAllocation();
#endif
    const auto a = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

#if TAPLO_COUNT_MALLOC
// The C allocator's entry points, counted, over glibc's own implementation.
extern "C"
{
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc(p, size);
}
void free(void* p) noexcept
{
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}
#endif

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
// What the kick slots did while the allocations were counted.
struct KickPaths
{
    int passes = 0;          // pre-render passes run
    int bufferedBlocks = 0;  // blocks after which a pre-rendered voice sounded
};

// Renders `seconds` of audio; counts allocations from `countFrom` seconds on.
// The engine's clock follows the audio, so the kick slots' holds end and their
// re-runs fall due as they would in a host; after each block the test waits for
// a pre-render pass that block started (outside the count), so the pre-rendered
// voices play whatever the machine's speed.
long allocationsWhileRendering(Rig& rig, double seconds, double countFrom, bool sequencer, KickPaths* kicks = nullptr)
{
    const int block = 256;
    juce::AudioBuffer<float> buffer(rig.channels(), block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    const int blocks = static_cast<int>(seconds * 44100.0 / block);
    const int firstCounted = static_cast<int>(countFrom * 44100.0 / block);
    long before = 0;
    juce::int64 audioMicroseconds = 0;
    int passesBefore = 0;
    auto passesRun = [&] {
        int n = 0;
        for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
            n += rig.synth()->getDrumSlot(i).getUpdateKickBufferThread().getPassesRun();
        return n;
    };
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
        {
            before = allocationsCounted.load();
            passesBefore = passesRun();
        }
        buffer.clear();
        countAllocations = b >= firstCounted;
        rig.processor->processBlock(buffer, midi);
        countAllocations = false;

        const juce::int64 after = (static_cast<juce::int64>(b) + 1) * block * 1000000 / 44100;
        rig.advanceClock(after / 1000 - audioMicroseconds / 1000);
        audioMicroseconds = after;
        for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
        {
            auto& slot = rig.synth()->getDrumSlot(i);
            if (slot.getDrumType() != DRUM_TYPE_KICK)
                continue;
            while (!slot.getUpdateKickBufferThread().waitForPass(1000))
            {
            }
            if (kicks != nullptr && b >= firstCounted)
            {
                const juce::ScopedLock sl(slot.slotLock);
                for (auto& v : slot.getBufferVoicesLocked())
                    if (v->isVoiceActive())
                    {
                        ++kicks->bufferedBlocks;
                        break;
                    }
            }
        }
        if (b % 64 == 0)
            rig.synth()->timerCallback(); // the message thread delivers what was posted
    }
    if (kicks != nullptr)
        kicks->passes = passesRun() - passesBefore;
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
// Counted: pre-rendered kicks after their hold, and the re-runs that fall due
// 2250 ms after each kick slot was built.
TEST(EngineAllocation, MidiNotesAllocateNothingAfterFirstSecond)
{
    Rig rig;
    rig.processor->setParameter(1000, 0.5f);
    rig.processor->setParameter(1001, 0.5f);
    KickPaths kicks;
    EXPECT_EQ(allocationsWhileRendering(rig, 6.0, 1.0, false, &kicks), 0);
    EXPECT_GT(kicks.bufferedBlocks, 0);
    EXPECT_GE(kicks.passes, 1); // a re-run
}

// The same with the whole kit playing sixteenths through the sequencer, loops
// included, and a stop with its deferred redraw.
TEST(EngineAllocation, SequencerAllocatesNothingAfterFirstSecond)
{
    Rig rig;
    fullKitPattern(rig);
    KickPaths kicks;
    EXPECT_EQ(allocationsWhileRendering(rig, 6.0, 1.0, true, &kicks), 0);
    EXPECT_GT(kicks.bufferedBlocks, 0);
    EXPECT_GE(kicks.passes, 1);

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

// The counter sees what it is meant to catch: operator new and, outside the
// sanitizer builds, the C allocator's functions.
TEST(EngineAllocation, CounterSeesNewAndMalloc)
{
    auto counted = [](auto&& allocateSomething) {
        const long before = allocationsCounted.load();
        countAllocations = true;
        allocateSomething();
        countAllocations = false;
        return allocationsCounted.load() - before;
    };
    EXPECT_GE(counted([] {
                  int* volatile q = new int(3);
                  delete q;
              }),
              1);
#if TAPLO_COUNT_MALLOC
    // Through a volatile pointer, so the compiler cannot leave the calls out.
    void* (*volatile mallocFn)(std::size_t) = &std::malloc;
    void* (*volatile callocFn)(std::size_t, std::size_t) = &std::calloc;
    void* (*volatile reallocFn)(void*, std::size_t) = &std::realloc;
    EXPECT_EQ(counted([&] { std::free(mallocFn(24)); }), 1);
    EXPECT_EQ(counted([&] { std::free(callocFn(3, 8)); }), 1);
    void* p = mallocFn(8);
    EXPECT_EQ(counted([&] { p = reallocFn(p, 4096); }), 1);
    std::free(p);
#else
    GTEST_SKIP() << "the sanitizer's run-time owns malloc in this build";
#endif
}
