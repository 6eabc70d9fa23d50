#pragma once
// The step sequencer's pattern store: 12 patterns x 16 steps x 10 lanes, one
// SequencerPoint each, step-major inside a pattern (index = 160 p + 10 s + lane).
//
// The audio thread reads single points while the editor and a state restore write
// them, so each flag is an atomic with relaxed loads and stores: no ordering between
// points is needed, a step may come from the old or the new contents of a pattern.

#include <atomic>

// A bool shared between threads without ordering. Copies copy the value.
class RelaxedFlag
{
public:
    RelaxedFlag(bool v = false) noexcept : value(v) {}
    RelaxedFlag(const RelaxedFlag& other) noexcept : value(other.load()) {}
    RelaxedFlag& operator=(const RelaxedFlag& other) noexcept
    {
        store(other.load());
        return *this;
    }
    RelaxedFlag& operator=(bool v) noexcept
    {
        store(v);
        return *this;
    }
    operator bool() const noexcept { return load(); }
    bool load() const noexcept { return value.load(std::memory_order_relaxed); }
    void store(bool v) noexcept { value.store(v, std::memory_order_relaxed); }

private:
    std::atomic<bool> value;
};

struct SequencerPoint
{
    SequencerPoint() = default;
    SequencerPoint(bool trigIn, bool openIn) : trig(trigIn), open(openIn) {}

    void reset()
    {
        trig = false;
        open = false;
    }

    bool operator==(const SequencerPoint& other) const
    {
        return trig.load() == other.trig.load() && open.load() == other.open.load();
    }
    bool operator!=(const SequencerPoint& other) const { return !(*this == other); }

    RelaxedFlag trig; // the lane plays at this step
    RelaxedFlag open; // plays the lane's second note (open hi-hat); only together with trig
};

static_assert(sizeof(SequencerPoint) == 2, "a step is two flags");

constexpr int SEQUENCER_PATTERNS = 12;
constexpr int SEQUENCER_STEPS = 16;
constexpr int SEQUENCER_LANES = 10;
constexpr int SEQUENCER_POINTS_PER_PATTERN = SEQUENCER_STEPS * SEQUENCER_LANES; // 160
constexpr int SEQUENCER_STORE_SIZE = SEQUENCER_PATTERNS * SEQUENCER_POINTS_PER_PATTERN; // 1920

// The point of a lane at a step inside a pattern: pattern + lane + 10 x step.
inline SequencerPoint* pointInPattern(SequencerPoint* pattern, int lane, int step)
{
    return pattern + lane + SEQUENCER_LANES * step;
}

// The first point of pattern p (0 to 11) in a store of SEQUENCER_STORE_SIZE points.
// Any other p is logged and answered with pattern 0.
SequencerPoint* patternInStore(SequencerPoint* store, int p);

// Clears every point of a store of SEQUENCER_STORE_SIZE points.
void resetPatternStore(SequencerPoint* store);

// The pattern store with the playback settings that the sequencer page, the
// state and the audio thread share.
struct SequencerStore
{
    // Per lane: the chance of a hit on a clear step, and of dropping a set step.
    // Written by the sequencer page, read per step by the audio thread.
    std::atomic<float> extraProbability[12] = {};
    std::atomic<float> skipProbability[12] = {};
    // Read by the audio thread, written by the sequencer page and the state.
    std::atomic<bool> sequencerMode{false};
    std::atomic<int> sequencerLoopMode{0};
    std::atomic<float> sequencerShuffle{0.0f};
    std::atomic<bool> sequencerAutoPlayMode{false};
    SequencerPoint patternData[SEQUENCER_STORE_SIZE];

    // The first point of pattern n (0 to 11; not checked).
    SequencerPoint* getSequencerPattern(int n) { return patternData + n * SEQUENCER_POINTS_PER_PATTERN; }
};
