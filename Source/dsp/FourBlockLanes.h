#pragma once
// Running a per-frame step over four blocks at once, one block per SSE lane.

#include "dsp/SseLanes.h"

// frame(x) for every frame of four blocks in time order, x holding sample i of
// block j in lane j; the results go back into the blocks. Four frames at a
// time are transposed so that a vector is one frame, the rest one by one.
// Always inlined, so that it takes the instruction set of its caller.
template <class Frame>
[[gnu::always_inline]] inline void forEachFrameOfFour(float* const samples[4], int count, Frame&& frame)
{
    float* const s0 = samples[0];
    float* const s1 = samples[1];
    float* const s2 = samples[2];
    float* const s3 = samples[3];
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        __m128 r0 = _mm_loadu_ps(s0 + i), r1 = _mm_loadu_ps(s1 + i);
        __m128 r2 = _mm_loadu_ps(s2 + i), r3 = _mm_loadu_ps(s3 + i);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        r0 = frame(r0);
        r1 = frame(r1);
        r2 = frame(r2);
        r3 = frame(r3);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(s0 + i, r0);
        _mm_storeu_ps(s1 + i, r1);
        _mm_storeu_ps(s2 + i, r2);
        _mm_storeu_ps(s3 + i, r3);
    }
    for (; i < count; ++i)
    {
        alignas(16) float values[4] = { s0[i], s1[i], s2[i], s3[i] };
        _mm_store_ps(values, frame(_mm_load_ps(values)));
        s0[i] = values[0];
        s1[i] = values[1];
        s2[i] = values[2];
        s3[i] = values[3];
    }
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
    float* const s0 = samples[0];
    float* const s1 = samples[1];
    float* const s2 = samples[2];
    float* const s3 = samples[3];
    if (count < 8)
    {
        forEachFrameOfFour(samples, count, [&](__m128 x) __attribute__((always_inline)) { return second(first(x)); });
        return;
    }
    auto loadGroup = [&](int i, __m128 (&r)[4]) __attribute__((always_inline)) {
        r[0] = _mm_loadu_ps(s0 + i);
        r[1] = _mm_loadu_ps(s1 + i);
        r[2] = _mm_loadu_ps(s2 + i);
        r[3] = _mm_loadu_ps(s3 + i);
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    };
    auto storeGroup = [&](int i, __m128 (&r)[4]) __attribute__((always_inline)) {
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        _mm_storeu_ps(s0 + i, r[0]);
        _mm_storeu_ps(s1 + i, r[1]);
        _mm_storeu_ps(s2 + i, r[2]);
        _mm_storeu_ps(s3 + i, r[3]);
    };
    // Frames i - 4 .. i - 1 have been through the first stage only.
    __m128 pending[4];
    loadGroup(0, pending);
    for (__m128& x : pending)
        x = first(x);
    int i = 4;
    for (; i + 4 <= count; i += 4)
    {
        __m128 next[4];
        loadGroup(i, next);
        for (int j = 0; j < 4; ++j)
        {
            next[j] = first(next[j]);
            pending[j] = second(pending[j]);
        }
        storeGroup(i - 4, pending);
        for (int j = 0; j < 4; ++j)
            pending[j] = next[j];
    }
    for (__m128& x : pending)
        x = second(x);
    storeGroup(i - 4, pending);
    for (; i < count; ++i)
    {
        alignas(16) float values[4] = { s0[i], s1[i], s2[i], s3[i] };
        _mm_store_ps(values, second(first(_mm_load_ps(values))));
        s0[i] = values[0];
        s1[i] = values[1];
        s2[i] = values[2];
        s3[i] = values[3];
    }
}
