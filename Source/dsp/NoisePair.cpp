#include "dsp/NoisePair.h"

#include "dsp/CpuDispatch.h"

namespace noisepair
{
namespace detail
{
using U64x4 = std::uint64_t __attribute__((vector_size(32)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));
using F32x8 = float __attribute__((vector_size(32)));

// Eight chains of the generator side by side, in the 64-bit lanes of two
// vectors: chain c starts from states[c] and writes n values (n a multiple of
// 8) to out[c]. Each chain runs NoiseGenerator::nextBetween(lo, lo + range)
// step for step: the same xorshift, bits 40..63 of the product with the
// multiplier (the generator's 32-bit result shifted by 8), converted exactly
// and scaled by the same float operations, so the values are the scalar
// generator's (to a rounding where the AVX2 build fuses a multiply-add). The
// chains are independent, so their steps overlap instead of waiting on one
// chain's latency. The AVX-512 build multiplies the 64-bit lanes in one
// instruction.
TAPLO_AVX512_CLONES
void fillEightChains(std::uint64_t* states, float* const* out, int n, float lo, float range)
{
    U64x4 s0 = { states[0], states[1], states[2], states[3] };
    U64x4 s1 = { states[4], states[5], states[6], states[7] };
    const F32x8 a = { lo, lo, lo, lo, lo, lo, lo, lo };
    const F32x8 width = { range, range, range, range, range, range, range, range };
    constexpr float unit = 1.0f / 16777216.0f;
    const F32x8 scale = { unit, unit, unit, unit, unit, unit, unit, unit };
    // Results through references: vectors this wide are not passed by value
    // in the baseline build.
    auto advance = [](U64x4& s, U64x4& top) __attribute__((always_inline)) {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        top = (s * 0x2545F4914F6CDD1Dull) >> 40; // below 2^24
    };
    // One draw of every chain: 32-bit element 2j holds chain j, 2j + 1 chain 4 + j.
    auto draw = [&](F32x8& d) __attribute__((always_inline)) {
        U64x4 low, high;
        advance(s0, low);
        advance(s1, high);
        const I32x8 bits = (I32x8) (low | (high << 32));
        d = a + __builtin_convertvector(bits, F32x8) * scale * width;
    };
    // Row r of the transposed draws is element r's eight draws.
    float* const row[8] = { out[0], out[4], out[1], out[5], out[2], out[6], out[3], out[7] };
    for (int i = 0; i < n; i += 8)
    {
        F32x8 d0, d1, d2, d3, d4, d5, d6, d7;
        draw(d0), draw(d1), draw(d2), draw(d3), draw(d4), draw(d5), draw(d6), draw(d7);
        // 8 x 8 transpose: d_k[r] goes to row r, column k.
        const F32x8 u0 = __builtin_shufflevector(d0, d1, 0, 8, 1, 9, 4, 12, 5, 13);
        const F32x8 u1 = __builtin_shufflevector(d0, d1, 2, 10, 3, 11, 6, 14, 7, 15);
        const F32x8 u2 = __builtin_shufflevector(d2, d3, 0, 8, 1, 9, 4, 12, 5, 13);
        const F32x8 u3 = __builtin_shufflevector(d2, d3, 2, 10, 3, 11, 6, 14, 7, 15);
        const F32x8 u4 = __builtin_shufflevector(d4, d5, 0, 8, 1, 9, 4, 12, 5, 13);
        const F32x8 u5 = __builtin_shufflevector(d4, d5, 2, 10, 3, 11, 6, 14, 7, 15);
        const F32x8 u6 = __builtin_shufflevector(d6, d7, 0, 8, 1, 9, 4, 12, 5, 13);
        const F32x8 u7 = __builtin_shufflevector(d6, d7, 2, 10, 3, 11, 6, 14, 7, 15);
        // u0 = r0k0 r0k1 r1k0 r1k1 | r4k0 r4k1 r5k0 r5k1, and so on.
        const F32x8 v0 = __builtin_shufflevector(u0, u2, 0, 1, 8, 9, 4, 5, 12, 13);
        const F32x8 v1 = __builtin_shufflevector(u0, u2, 2, 3, 10, 11, 6, 7, 14, 15);
        const F32x8 v2 = __builtin_shufflevector(u1, u3, 0, 1, 8, 9, 4, 5, 12, 13);
        const F32x8 v3 = __builtin_shufflevector(u1, u3, 2, 3, 10, 11, 6, 7, 14, 15);
        const F32x8 v4 = __builtin_shufflevector(u4, u6, 0, 1, 8, 9, 4, 5, 12, 13);
        const F32x8 v5 = __builtin_shufflevector(u4, u6, 2, 3, 10, 11, 6, 7, 14, 15);
        const F32x8 v6 = __builtin_shufflevector(u5, u7, 0, 1, 8, 9, 4, 5, 12, 13);
        const F32x8 v7 = __builtin_shufflevector(u5, u7, 2, 3, 10, 11, 6, 7, 14, 15);
        // v0 = r0 k0..k3 | r4 k0..k3, v4 = r0 k4..k7 | r4 k4..k7, and so on.
        const F32x8 w[8] = {
            __builtin_shufflevector(v0, v4, 0, 1, 2, 3, 8, 9, 10, 11),
            __builtin_shufflevector(v1, v5, 0, 1, 2, 3, 8, 9, 10, 11),
            __builtin_shufflevector(v2, v6, 0, 1, 2, 3, 8, 9, 10, 11),
            __builtin_shufflevector(v3, v7, 0, 1, 2, 3, 8, 9, 10, 11),
            __builtin_shufflevector(v0, v4, 4, 5, 6, 7, 12, 13, 14, 15),
            __builtin_shufflevector(v1, v5, 4, 5, 6, 7, 12, 13, 14, 15),
            __builtin_shufflevector(v2, v6, 4, 5, 6, 7, 12, 13, 14, 15),
            __builtin_shufflevector(v3, v7, 4, 5, 6, 7, 12, 13, 14, 15),
        };
        for (int r = 0; r < 8; ++r)
            __builtin_memcpy(row[r] + i, &w[r], sizeof w[r]);
    }
    for (int j = 0; j < 4; ++j)
    {
        states[j] = s0[j];
        states[4 + j] = s1[j];
    }
}
} // namespace detail

void fillBipolarPair(fastmath::NoiseGenerator& generator, float* first, float* second, int count,
                     float amplitude)
{
    const float lo = -amplitude, hi = amplitude;
    // Very short blocks: a jump would not pay.
    if (count < 8)
    {
        generator.fillBipolar(first, count, amplitude);
        generator.fillBipolar(second, count, amplitude);
        return;
    }
    // Short blocks: two scalar chains, the second a copy moved `count` draws
    // ahead, which starts where the second fill would.
    if (count < 64)
    {
        fastmath::NoiseGenerator ahead = generator;
        ahead.discard(static_cast<std::uint32_t>(count));
        for (int i = 0; i < count; ++i)
        {
            first[i] = generator.nextBetween(lo, hi);
            second[i] = ahead.nextBetween(lo, hi);
        }
        generator = ahead;
        return;
    }
    // Eight chains: each block in four quarters of `quarter` draws (a
    // multiple of 8), each quarter's chain a copy of the generator moved
    // ahead (discard) to where the quarter starts in the sequence
    // first[0..count), second[0..count). The few draws after a block's last
    // quarter come from where that quarter's chain ends, which is where the
    // plain fill would be then.
    const int quarter = (count / 4) & ~7;
    std::uint64_t states[8];
    fastmath::NoiseGenerator chain = generator;
    for (int j = 0; j < 4; ++j)
    {
        if (j > 0)
            chain.discard(static_cast<std::uint32_t>(quarter));
        states[j] = chain.getState();
        fastmath::NoiseGenerator ahead = chain;
        ahead.discard(static_cast<std::uint32_t>(count));
        states[4 + j] = ahead.getState();
    }
    float* const out[8] = { first,  first + quarter,  first + 2 * quarter,  first + 3 * quarter,
                            second, second + quarter, second + 2 * quarter, second + 3 * quarter };
    detail::fillEightChains(states, out, quarter, lo, hi - lo);
    fastmath::NoiseGenerator firstEnd(states[3]), secondEnd(states[7]);
    for (int i = 4 * quarter; i < count; ++i)
        first[i] = firstEnd.nextBetween(lo, hi);
    for (int i = 4 * quarter; i < count; ++i)
        second[i] = secondEnd.nextBetween(lo, hi);
    // The generator ends where two fills would leave it.
    generator = secondEnd;
}
} // namespace noisepair
