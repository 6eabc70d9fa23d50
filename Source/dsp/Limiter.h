#pragma once
// Sample-exact peak limiter with a hold time and a two-speed release.

#include <cmath>

class Limiter
{
public:
    // Hold in samples and release coefficient (normally lowpassIIRFactor of a
    // frequency). The defaults are the values every owner builds it with
    // before setting its own.
    explicit Limiter(int maxHold = 1000, float cutoff = 0.001f);

    // Gain 1, hold 0.
    void reset();
    void setLimiterMaxHold(int maxHold) { limiterMaxHold = maxHold; }
    void setLimiterCutoff(float cutoff) { limiterCutoff = cutoff; }

    // One sample against a threshold of 1.
    void runLimiter(float& x) { runLimiter(x, 1.0f); }

    // One sample against the given threshold. The attack is instant and
    // applies to the sample that caused it; the release waits for half the
    // hold, runs at a sixteenth of its speed for the second half, then at
    // full speed.
    void runLimiter(float& x, float threshold) { x = step(x, threshold, limiterGain, limiterHold); }

    // A block in place, the threshold gliding from startThreshold to
    // endThreshold across it. A start of exactly 1 limits the whole block at 1.
    void runLimiterBlock(float* samples, int count, float startThreshold, float endThreshold);
    // runLimiterBlock of two limiters over two different blocks (usually the
    // two channels) in one loop, so that their recurrences overlap.
    static void runLimiterBlockPair(Limiter& first, float* firstSamples, Limiter& second, float* secondSamples,
                                    int count, float startThreshold, float endThreshold);

    float limiterGain = 1.0f;
    float limiterHold = 0.0f;
    int limiterMaxHold = 1000;
    float limiterCutoff = 0.001f;

private:
    // True if `count` samples against a fixed threshold would only be scaled by
    // the gain: no hold running (and the hold's count stays exact in a float),
    // the gain where its release no longer moves it, and no sample above the
    // threshold. The block loops then multiply by the gain and count the hold
    // down in one go, with the same results as step by step.
    bool onlyScales(const float* x, int count, float threshold) const;
    void scale(float* x, int count);

    // One sample with the gain and hold passed in, so the block loops can keep
    // them in locals (a store into the samples could otherwise alias the
    // float members and force them through memory every sample).
    float step(float x, float threshold, float& gain, float& hold) const
    {
        hold -= 1.0f;
        if (hold <= 0.0f)
            gain += (1.0f - gain) * limiterCutoff;
        else if (hold < static_cast<float>(limiterMaxHold / 2))
            gain += (1.0f - gain) * limiterCutoff / 16.0f;

        const float magnitude = std::abs(x);
        if (magnitude > threshold)
        {
            const float needed = threshold / magnitude;
            if (gain > needed)
            {
                gain = needed;
                hold = static_cast<float>(limiterMaxHold);
            }
        }
        return gain * x;
    }
};
