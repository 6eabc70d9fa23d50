#pragma once
// A decaying envelope and its smoothed copy over both channels of a block, in
// closed form four samples at a time, multiplied into a source and added to an
// output. Shared by the granular and the analog hi-hat layers.

#include <algorithm>

#include "dsp/SseLanes.h"

namespace envelopepair
{
// The order of the float product each output sample gets, as the sample loop
// it replaces computed it: (gain * source) * envelope or (source * envelope) * gain.
enum class EnvelopeProduct
{
    gainTimesSource,
    sourceTimesEnvelope
};

struct EnvelopePair
{
    double env[2];
    double smoothed[2];
};

// Samples [from, to) of both channels under one envelope coefficient c. The
// recurrences env' = c env, smoothed' = c smoothed + (1 - c) env' have the closed
// form env_k = c^k env_0 and smoothed_k = c^k smoothed_0 + k (1 - c) c^k env_0;
// four samples at a time from the state at the group's start, so the serial
// chain moves four samples per step instead of one. In double, so the result
// differs from the sample-by-sample float recurrence only by that recurrence's
// own rounding noise. lowest takes the smallest smoothed value rendered.
template <EnvelopeProduct order>
inline void runEnvelopePair(EnvelopePair& state, float coefficient, const float* const src[2], float* const out[2], int from,
                     int to, float gain, bool smoothedOut, double& lowest)
{
    if (from >= to)
        return;
    const double c = coefficient;
    double power[5], ramp[5];
    power[0] = 1.0;
    ramp[0] = 0.0;
    for (int k = 1; k <= 4; ++k)
    {
        power[k] = power[k - 1] * c;
        ramp[k] = (double) k * (1.0 - c) * power[k];
    }
    // Lanes hold samples 1-2 and 3-4 of a group of four.
    const __m128d power12 = _mm_loadu_pd(power + 1), power34 = _mm_loadu_pd(power + 3);
    const __m128d ramp12 = _mm_loadu_pd(ramp + 1), ramp34 = _mm_loadu_pd(ramp + 3);
    const __m128 gain4 = _mm_set1_ps(gain);
    __m128d lowest2 = _mm_set1_pd(lowest);
    double envA = state.env[0], envB = state.env[1];
    double smoothedA = state.smoothed[0], smoothedB = state.smoothed[1];
    const float* srcA = src[0];
    const float* srcB = src[1];
    float* outA = out[0];
    float* outB = out[1];

    auto product = [gain](float x, float v) {
        return order == EnvelopeProduct::gainTimesSource ? gain * x * v : x * v * gain;
    };
    // One channel's four output samples from the group's start state.
    auto group = [&](const float* in, float* o, double env, double smoothed) {
        const __m128d e = _mm_set1_pd(env), s = _mm_set1_pd(smoothed);
        const __m128d s12 = _mm_add_pd(_mm_mul_pd(s, power12), _mm_mul_pd(e, ramp12));
        const __m128d s34 = _mm_add_pd(_mm_mul_pd(s, power34), _mm_mul_pd(e, ramp34));
        lowest2 = _mm_min_pd(lowest2, _mm_min_pd(s12, s34));
        const __m128d v12 = smoothedOut ? s12 : _mm_mul_pd(e, power12);
        const __m128d v34 = smoothedOut ? s34 : _mm_mul_pd(e, power34);
        const __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(v12), _mm_cvtpd_ps(v34));
        const __m128 x = _mm_loadu_ps(in);
        const __m128 y = order == EnvelopeProduct::gainTimesSource ? _mm_mul_ps(_mm_mul_ps(gain4, x), v)
                                                                   : _mm_mul_ps(_mm_mul_ps(x, v), gain4);
        _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), y));
    };
    auto advance = [&](int n) {
        const double nextA = smoothedA * power[n] + envA * ramp[n];
        const double nextB = smoothedB * power[n] + envB * ramp[n];
        envA *= power[n];
        envB *= power[n];
        smoothedA = nextA;
        smoothedB = nextB;
    };

    int i = from;
    for (; i + 4 <= to; i += 4)
    {
        group(srcA + i, outA + i, envA, smoothedA);
        group(srcB + i, outB + i, envB, smoothedB);
        advance(4);
    }
    // The last one to three samples one at a time, the same closed form.
    const int n = to - i;
    for (int k = 0; k < n; ++k)
    {
        const double eA = envA * power[k + 1], eB = envB * power[k + 1];
        const double sA = smoothedA * power[k + 1] + envA * ramp[k + 1];
        const double sB = smoothedB * power[k + 1] + envB * ramp[k + 1];
        outA[i + k] += product(srcA[i + k], (float) (smoothedOut ? sA : eA));
        outB[i + k] += product(srcB[i + k], (float) (smoothedOut ? sB : eB));
        lowest = std::min(lowest, std::min(sA, sB));
    }
    if (n > 0)
        advance(n);

    lowest2 = _mm_min_pd(lowest2, _mm_unpackhi_pd(lowest2, lowest2));
    lowest = std::min(lowest, _mm_cvtsd_f64(lowest2));
    state = { { envA, envB }, { smoothedA, smoothedB } };
}
} // namespace envelopepair
