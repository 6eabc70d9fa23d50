#include "dsp/NoisePair.h"

#include "dsp/CpuDispatch.h"

namespace noisepair
{
namespace detail
{
using U64x4 = std::uint64_t __attribute__((vector_size(32)));
using U64x8 = std::uint64_t __attribute__((vector_size(64)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));
using F32x8 = float __attribute__((vector_size(32)));

// The chains' kernels below run NoiseGenerator::nextBetween(lo, lo + range)
// step for step in each lane: the same xorshift, bits 40..63 of the product
// with the multiplier (the generator's 32-bit result shifted by 8), converted
// exactly and scaled by the same float operations, so the values are the
// scalar generator's (to a rounding where the AVX2 build fuses a
// multiply-add). A chain's steps wait on each other; the chains' do not, so
// their steps overlap. Vectors this wide are not passed by value in the
// baseline build, hence the references.

// One xorshift step of every lane; `top` gets bits 40..63 of the product
// (below 2^24).
template <class U64xN>
inline __attribute__((always_inline)) void advance(U64xN& s, U64xN& top)
{
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    top = (s * 0x2545F4914F6CDD1Dull) >> 40;
}

// lo + (bits / 2^24) range in each lane, the generator's float operations.
struct ChainScale
{
    F32x8 a, width, scale;

    ChainScale(float lo, float range)
    {
        constexpr float unit = 1.0f / 16777216.0f;
        for (int j = 0; j < 8; ++j)
        {
            a[j] = lo;
            width[j] = range;
            scale[j] = unit;
        }
    }

    __attribute__((always_inline)) void values(const I32x8& bits, F32x8& d) const
    {
        d = a + __builtin_convertvector(bits, F32x8) * scale * width;
    }
};

// Writes d[k][r] to row[r][i + k] (an 8 x 8 transpose).
inline __attribute__((always_inline)) void storeTransposed(const F32x8 (&d)[8], float* const* row, int i)
{
    F32x8 u[8], v[8];
    for (int k = 0; k < 8; k += 2)
    {
        u[k] = __builtin_shufflevector(d[k], d[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        u[k + 1] = __builtin_shufflevector(d[k], d[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    // u0 = r0k0 r0k1 r1k0 r1k1 | r4k0 r4k1 r5k0 r5k1, u1 the same for rows 2, 3, 6, 7.
    for (int k = 0; k < 8; k += 4)
        for (int h = 0; h < 2; ++h)
        {
            v[k + 2 * h] = __builtin_shufflevector(u[k + h], u[k + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            v[k + 2 * h + 1] = __builtin_shufflevector(u[k + h], u[k + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    // v0 = r0 k0..k3 | r4 k0..k3, v1 rows 1 and 5, v2 rows 2 and 6, v3 rows 3 and 7; v4..v7 the same for k4..k7.
    for (int r = 0; r < 4; ++r)
    {
        const F32x8 low = __builtin_shufflevector(v[r], v[r + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        const F32x8 high = __builtin_shufflevector(v[r], v[r + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        __builtin_memcpy(row[r] + i, &low, sizeof low);
        __builtin_memcpy(row[r + 4] + i, &high, sizeof high);
    }
}

// Eight chains in the 64-bit lanes of two vectors (AVX2 where the processor
// has it): chain c starts from states[c] and writes n values (n a multiple
// of 8) to out[c].
TAPLO_AVX2_CLONES
void fillEightChains(std::uint64_t* states, float* const* out, int n, float lo, float range)
{
    U64x4 s0 = { states[0], states[1], states[2], states[3] };
    U64x4 s1 = { states[4], states[5], states[6], states[7] };
    const ChainScale scale(lo, range);
    // A draw's 32-bit element 2j holds chain j, 2j + 1 chain 4 + j.
    float* const row[8] = { out[0], out[4], out[1], out[5], out[2], out[6], out[3], out[7] };
    for (int i = 0; i < n; i += 8)
    {
        F32x8 d[8];
        for (int k = 0; k < 8; ++k)
        {
            U64x4 low, high;
            advance(s0, low);
            advance(s1, high);
            scale.values((I32x8) (low | (high << 32)), d[k]);
        }
        storeTransposed(d, row, i);
    }
    for (int j = 0; j < 4; ++j)
    {
        states[j] = s0[j];
        states[4 + j] = s1[j];
    }
}

// Sixteen chains for AVX-512 processors, eight in each of two registers:
// twice the chains per step of latency, in half the instructions per value.
// Chain c starts from states[c] and writes n values (n a multiple of 8) to
// out[c]; chains 7 and 15 go on for `extra` more (a multiple of 8).
TAPLO_AVX512_ONLY
void fillSixteenChains(std::uint64_t* states, float* const* out, int n, int extra, float lo, float range)
{
    U64x8 s0, s1;
    for (int j = 0; j < 8; ++j)
    {
        s0[j] = states[j];
        s1[j] = states[8 + j];
    }
    const ChainScale scale(lo, range);
    // A draw's element j holds the vector's chain j.
    auto draw = [&](U64x8& s, F32x8& d) __attribute__((always_inline)) {
        U64x8 top;
        advance(s, top);
        scale.values(__builtin_convertvector(top, I32x8), d);
    };
    for (int i = 0; i < n; i += 8)
    {
        F32x8 d0[8], d1[8];
        for (int k = 0; k < 8; ++k)
        {
            draw(s0, d0[k]);
            draw(s1, d1[k]);
        }
        storeTransposed(d0, out, i);
        storeTransposed(d1, out + 8, i);
    }
    // The other lanes' draws here are not used.
    for (int i = n; i < n + extra; ++i)
    {
        F32x8 d0, d1;
        draw(s0, d0);
        draw(s1, d1);
        out[7][i] = d0[7];
        out[15][i] = d1[7];
    }
    for (int j = 0; j < 8; ++j)
    {
        states[j] = s0[j];
        states[8 + j] = s1[j];
    }
}

// Each lane's state moved `draws` steps ahead where `moved` is set: the
// product with each matrix of NoiseGenerator::discard, by nibbles as there,
// a nibble's 16 products picked by a two-vector shuffle (which reads its
// selector modulo 16: one instruction on AVX-512).
inline __attribute__((always_inline)) void jumpLanes(U64x8& state, std::uint32_t draws, const U64x8& moved)
{
    const auto& table = fastmath::detail::NoiseJumpByNibbles<>::table;
    for (int k = 0; draws != 0; ++k, draws >>= 1)
    {
        if ((draws & 1u) == 0)
            continue;
        // Four accumulators, so that the XORs do not form one long chain.
        U64x8 r[4] = {};
        for (int n = 0; n < 16; ++n)
        {
            U64x8 low, high;
            __builtin_memcpy(&low, &table.nibbles[k][n][0], sizeof low);
            __builtin_memcpy(&high, &table.nibbles[k][n][8], sizeof high);
            r[n & 3] ^= __builtin_shuffle(low, high, state >> (4 * n));
        }
        state = moved != 0 ? (r[0] ^ r[1]) ^ (r[2] ^ r[3]) : state;
    }
}

// The sixteen chains' starts: states[j] is `state` moved j * part steps
// ahead, and states[8 + j] count + j * part steps, for j in 0..7. Eight lanes
// take the jumps at once: lanes with bit 2, 1, 0 of j set move 4, 2, 1 parts,
// then all move `count`.
TAPLO_AVX512_ONLY
void findSixteenStarts(std::uint64_t state, int count, int part, std::uint64_t* states)
{
    const U64x8 lane = { 0, 1, 2, 3, 4, 5, 6, 7 };
    U64x8 x = { state, state, state, state, state, state, state, state };
    for (int bit = 2; bit >= 0; --bit)
        jumpLanes(x, static_cast<std::uint32_t>(part << bit), lane & (1u << bit));
    U64x8 y = x;
    jumpLanes(y, static_cast<std::uint32_t>(count), lane + 1);
    for (int j = 0; j < 8; ++j)
    {
        states[j] = x[j];
        states[8 + j] = y[j];
    }
}

// The eight chains' starts, one jump at a time: states[j] is `state` moved
// j * quarter steps ahead, states[4 + j] count + j * quarter steps.
void findEightStarts(std::uint64_t state, int count, int quarter, std::uint64_t* states)
{
    fastmath::NoiseGenerator chain(state);
    for (int j = 0; j < 4; ++j)
    {
        if (j > 0)
            chain.discard(static_cast<std::uint32_t>(quarter));
        states[j] = chain.getState();
        fastmath::NoiseGenerator ahead = chain;
        ahead.discard(static_cast<std::uint32_t>(count));
        states[4 + j] = ahead.getState();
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
    // Each block in parts, each part drawn by a chain that starts from a copy
    // of the generator moved ahead (the jumps of discard) to where the part
    // starts in the sequence first[0..count), second[0..count): four
    // quarters of `quarter` draws (a multiple of 8), or on AVX-512 eight
    // eighths of `part` draws with the last chains running on to the end of
    // the fourth quarter, so the same values come from the chains either way.
    // The draws after that come from where the last chain ends, which is
    // where the plain fill would be then.
    const int quarter = (count / 4) & ~7;
    std::uint64_t states[16];
    float* out[16];
    std::uint64_t firstEnd, secondEnd;
    if (TAPLO_HAS_AVX512())
    {
        const int part = (count / 8) & ~7;
        detail::findSixteenStarts(generator.getState(), count, part, states);
        for (int j = 0; j < 8; ++j)
        {
            out[j] = first + j * part;
            out[8 + j] = second + j * part;
        }
        detail::fillSixteenChains(states, out, part, 4 * quarter - 8 * part, lo, hi - lo);
        firstEnd = states[7];
        secondEnd = states[15];
    }
    else
    {
        detail::findEightStarts(generator.getState(), count, quarter, states);
        for (int j = 0; j < 4; ++j)
        {
            out[j] = first + j * quarter;
            out[4 + j] = second + j * quarter;
        }
        detail::fillEightChains(states, out, quarter, lo, hi - lo);
        firstEnd = states[3];
        secondEnd = states[7];
    }
    fastmath::NoiseGenerator firstTail(firstEnd), secondTail(secondEnd);
    for (int i = 4 * quarter; i < count; ++i)
        first[i] = firstTail.nextBetween(lo, hi);
    for (int i = 4 * quarter; i < count; ++i)
        second[i] = secondTail.nextBetween(lo, hi);
    // The generator ends where two fills would leave it.
    generator = secondTail;
}
} // namespace noisepair
