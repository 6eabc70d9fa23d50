#pragma once
// Sample-exact peak limiter with a hold time and a two-speed release.

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

private:
    // True if `count` samples against a fixed threshold would only be scaled by
    // the gain: no hold running (and the hold's count stays exact in a float),
    // the gain where its release no longer moves it, and no sample above the
    // threshold. The block loops then multiply by the gain and count the hold
    // down in one go, with the same results as step by step.
    bool onlyScales(const float* x, int count, float threshold) const;
    void scale(float* x, int count);
};

#if defined(__SSE2__)
// Limiter::step of four limiters at once, one per SSE2 lane, for loops that
// run a limiter as one stage of several per sample. Every lane does step's
// float operations in the same order (the branches computed and the taken
// result selected), so the values are those of runLimiterBlock. Entries may
// repeat a limiter: its lanes then hold the same values, stored back alike.
class LimiterLanes
{
public:
    explicit LimiterLanes(Limiter* const limiters[4]) : owners { limiters[0], limiters[1], limiters[2], limiters[3] }
    {
        alignas(16) float g[4], h[4], m[4], half[4], c[4];
        for (int lane = 0; lane < 4; ++lane)
        {
            g[lane] = owners[lane]->limiterGain;
            h[lane] = owners[lane]->limiterHold;
            m[lane] = static_cast<float>(owners[lane]->limiterMaxHold);
            half[lane] = static_cast<float>(owners[lane]->limiterMaxHold / 2);
            c[lane] = owners[lane]->limiterCutoff;
        }
        gain = _mm_load_ps(g);
        hold = _mm_load_ps(h);
        maxHold = _mm_load_ps(m);
        halfHold = _mm_load_ps(half);
        cutoff = _mm_load_ps(c);
    }

    // One sample per lane against per-lane thresholds.
    __m128 step(__m128 x, __m128 threshold)
    {
        const __m128 one = _mm_set1_ps(1.0f);
        hold = _mm_sub_ps(hold, one);
        const __m128 released = _mm_mul_ps(_mm_sub_ps(one, gain), cutoff);
        // (1 - g) c / 16: a division by a power of two, exact as this product.
        const __m128 fast = _mm_add_ps(gain, released);
        const __m128 slow = _mm_add_ps(gain, _mm_mul_ps(released, _mm_set1_ps(0.0625f)));
        const __m128 atRest = _mm_cmple_ps(hold, _mm_setzero_ps());
        const __m128 secondHalf = _mm_cmplt_ps(hold, halfHold);
        gain = select(atRest, fast, select(secondHalf, slow, gain));
        const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
        const __m128 above = _mm_cmpgt_ps(magnitude, threshold);
        // The needed gain where the sample is above the threshold, else
        // infinity: the gain falls to it exactly when step's attack sets it
        // (minps gives the second operand unless the first is smaller, and an
        // equal one is the same value).
        const __m128 needed = select(above, _mm_div_ps(threshold, magnitude), _mm_set1_ps(INFINITY));
        hold = select(_mm_cmpgt_ps(gain, needed), maxHold, hold);
        gain = _mm_min_ps(gain, needed);
        return _mm_mul_ps(gain, x);
    }

    // Writes the gains and holds back (lane order, so a repeated limiter gets its last lane's).
    void store() const
    {
        alignas(16) float g[4], h[4];
        _mm_store_ps(g, gain);
        _mm_store_ps(h, hold);
        for (int lane = 0; lane < 4; ++lane)
        {
            owners[lane]->limiterGain = g[lane];
            owners[lane]->limiterHold = h[lane];
        }
    }

private:
    // a where the compare's mask is set, else b. As a condition on the mask's
    // sign bit, which the AVX2 build does in one blend instruction.
    static __m128 select(__m128 mask, __m128 a, __m128 b)
    {
        typedef int Mask __attribute__((vector_size(16)));
        return (Mask) mask < 0 ? a : b;
    }

    Limiter* owners[4];
    __m128 gain, hold, maxHold, halfHold, cutoff;
};
#endif
