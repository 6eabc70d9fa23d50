#pragma once
// Running a per-frame step over four blocks at once, one block per SSE lane.

#include "dsp/SseLanes.h"

// Frames i .. i + 3 of the four blocks, transposed so that r[k] is frame i + k.
[[gnu::always_inline]] inline void loadFramesOfFour(float* const samples[4], int i, __m128 (&r)[4])
{
    r[0] = _mm_loadu_ps(samples[0] + i);
    r[1] = _mm_loadu_ps(samples[1] + i);
    r[2] = _mm_loadu_ps(samples[2] + i);
    r[3] = _mm_loadu_ps(samples[3] + i);
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
}

// The inverse of loadFramesOfFour: r[k] back into frame i + k of the blocks.
[[gnu::always_inline]] inline void storeFramesOfFour(float* const samples[4], int i, __m128 (&r)[4])
{
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    _mm_storeu_ps(samples[0] + i, r[0]);
    _mm_storeu_ps(samples[1] + i, r[1]);
    _mm_storeu_ps(samples[2] + i, r[2]);
    _mm_storeu_ps(samples[3] + i, r[3]);
}

// frame(x) for frames i .. count - 1 of the four blocks, one by one.
template <class Frame>
[[gnu::always_inline]] inline void forEachFrameOfFourFrom(float* const samples[4], int i, int count, Frame&& frame)
{
    for (; i < count; ++i)
    {
        alignas(16) float values[4] = { samples[0][i], samples[1][i], samples[2][i], samples[3][i] };
        _mm_store_ps(values, frame(_mm_load_ps(values)));
        for (int j = 0; j < 4; ++j)
            samples[j][i] = values[j];
    }
}

// frame(x) for every frame of four blocks in time order, x holding sample i of
// block j in lane j; the results go back into the blocks. Four frames at a
// time are transposed so that a vector is one frame, the rest one by one.
// Always inlined, so that it takes the instruction set of its caller.
template <class Frame>
[[gnu::always_inline]] inline void forEachFrameOfFour(float* const samples[4], int count, Frame&& frame)
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        __m128 r[4];
        loadFramesOfFour(samples, i, r);
        for (__m128& x : r)
            x = frame(x);
        storeFramesOfFour(samples, i, r);
    }
    forEachFrameOfFourFrom(samples, i, count, frame);
}

// forEachFrameOfFour with a per-frame step in two stages, second(first(x)),
// where each stage keeps its own state. The second stage runs one group of
// four frames behind the first, interleaved with it, so that the long path
// from one stage's recurrence through the other's does not hold up the next
// frame's work; every frame still goes through each stage in time order, so
// the values are those of forEachFrameOfFour with the composed step.
template <class First, class Second>
[[gnu::always_inline]] inline void forEachFrameOfFourInTwoStages(float* const samples[4], int count, First&& first,
                                                                 Second&& second)
{
    auto both = [&](__m128 x) __attribute__((always_inline)) { return second(first(x)); };
    if (count < 8)
    {
        forEachFrameOfFour(samples, count, both);
        return;
    }
    // Frames i - 4 .. i - 1 have been through the first stage only.
    __m128 pending[4];
    loadFramesOfFour(samples, 0, pending);
    for (__m128& x : pending)
        x = first(x);
    int i = 4;
    for (; i + 4 <= count; i += 4)
    {
        __m128 next[4];
        loadFramesOfFour(samples, i, next);
        for (int j = 0; j < 4; ++j)
        {
            next[j] = first(next[j]);
            pending[j] = second(pending[j]);
        }
        storeFramesOfFour(samples, i - 4, pending);
        for (int j = 0; j < 4; ++j)
            pending[j] = next[j];
    }
    for (__m128& x : pending)
        x = second(x);
    storeFramesOfFour(samples, i - 4, pending);
    forEachFrameOfFourFrom(samples, i, count, both);
}
