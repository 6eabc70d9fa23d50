#pragma once
// Inline replacements for library calls that the voices make on every sample:
// sin(2 pi phase), tanh and a uniform noise source. Each is accurate to about
// float precision (or, for the noise, statistically equivalent), but compiles
// to a few multiply-adds without a call, so loops around them stay in registers.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace fastmath
{
// The polynomials of sin2pi and tanh, for a float or a vector of floats (the
// lane forms in FastMathLanes.h): the same operations in the same order, so
// every lane gives the scalar value bit for bit. Always inlined, so GCC's note
// on passing vectors of AVX size in a baseline build (-Wpsabi) does not concern them.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
namespace detail
{

// sin(2 pi r) for r in [-0.25, 0.25]: the odd Taylor series to x^11 on
// |x| <= pi / 2, error below 6e-8.
template <typename T>
[[gnu::always_inline]] inline T sinOfFoldedTurn(T r)
{
    const T x = 6.283185307f * r;
    const T x2 = x * x;
    T p = T {} + -2.5052108e-8f;
    p = p * x2 + 2.7557319e-6f;
    p = p * x2 - 1.9841270e-4f;
    p = p * x2 + 8.3333333e-3f;
    p = p * x2 - 1.6666667e-1f;
    return x + x * x2 * p;
}

// tanh of c, |c| <= 7.99881172, as a 13/6 rational function.
template <typename T>
[[gnu::always_inline]] inline T tanhOfClamped(T c)
{
    const T c2 = c * c;
    T p = T {} + -2.76076847742355e-16f;
    p = p * c2 + 2.00018790482477e-13f;
    p = p * c2 - 8.60467152213735e-11f;
    p = p * c2 + 5.12229709037114e-08f;
    p = p * c2 + 1.48572235717979e-05f;
    p = p * c2 + 6.37261928875436e-04f;
    p = p * c2 + 4.89352455891786e-03f;
    p = p * c;
    T q = T {} + 1.19825839466702e-06f;
    q = q * c2 + 1.18534705686654e-04f;
    q = q * c2 + 2.26843463243900e-03f;
    q = q * c2 + 4.89352518554385e-03f;
    return p / q;
}
} // namespace detail
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// sin(2 pi phase) for any phase below 2^30 in magnitude. Absolute error below
// 1e-7 (the library sin of a float 2 pi * phase is off by up to 5e-7 from the
// argument's rounding alone). A larger phase, an infinite one or NaN (a voice
// fed absurd values reaches them) gives no sine, but no undefined conversion.
inline float sin2pi(float phase)
{
    // Nearest whole turn removed: r in [-0.5, 0.5]. The turn count is limited to
    // +-2^30 before it becomes an int (NaN to -2^30), which changes no phase
    // below the limit.
    constexpr float limit = 1073741824.0f;
    const float half = std::copysign(0.5f, phase);
    const float turns = std::min(limit, std::max(-limit, phase + half));
    float r = phase - static_cast<float>(static_cast<int>(turns));
    // Fold to [-0.25, 0.25] around the peak: sin(2 pi r) = sin(2 pi (0.5 - r)).
    const float a = std::abs(r);
    const float folded = std::min(a, 0.5f - a);
    r = std::copysign(folded, r);
    return detail::sinOfFoldedTurn(r);
}

// x with its magnitude limited to `limit` (a positive float), sign kept.
// Done on the bit patterns (positive floats order like their integer bits):
// an integer minimum stays branch-free, so loops around it still vectorise.
inline float clampMagnitude(float x, float limit)
{
    std::uint32_t bits, limitBits;
    std::memcpy(&bits, &x, sizeof bits);
    std::memcpy(&limitBits, &limit, sizeof limitBits);
    const std::uint32_t sign = bits & 0x80000000u;
    std::uint32_t magnitude = bits & 0x7fffffffu;
    magnitude = magnitude < limitBits ? magnitude : limitBits;
    bits = sign | magnitude;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// tanh(x) as a 13/6 rational function on [-7.9988, 7.9988] (beyond it the
// float result is +-1 anyway). Absolute error below 4e-7.
inline float tanh(float x)
{
    return detail::tanhOfClamped(clampMagnitude(x, 7.99881172f));
}

namespace detail
{
// The state step of NoiseGenerator (xorshift64): linear over GF(2), so n steps
// are one 64x64 bit matrix, stored as the images of the 64 unit vectors.
constexpr std::uint64_t xorshift64Step(std::uint64_t s)
{
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s;
}

constexpr std::uint64_t applyBitMatrix(const std::uint64_t (&columns)[64], std::uint64_t v)
{
    std::uint64_t r = 0;
    for (int j = 0; j < 64; ++j)
        r ^= columns[j] & (0 - ((v >> j) & 1u));
    return r;
}

// matrices[k] is the step applied 2^k times.
struct NoiseJumpMatrices
{
    std::uint64_t matrices[32][64];
};

constexpr NoiseJumpMatrices buildNoiseJumpMatrices()
{
    NoiseJumpMatrices t {};
    for (int j = 0; j < 64; ++j)
        t.matrices[0][j] = xorshift64Step(std::uint64_t { 1 } << j);
    for (int k = 1; k < 32; ++k)
        for (int j = 0; j < 64; ++j)
            t.matrices[k][j] = applyBitMatrix(t.matrices[k - 1], t.matrices[k - 1][j]);
    return t;
}

// The same matrices by nibbles: nibbles[k][n][v] is the product of matrix k
// with the value v placed at bits 4n..4n+3, so a product is 16 look-ups and
// XORs (a matrix is linear: the product of v is the XOR of its nibbles').
struct NoiseJumpNibbles
{
    std::uint64_t nibbles[32][16][16];
};

constexpr NoiseJumpNibbles buildNoiseJumpNibbles()
{
    NoiseJumpNibbles t {};
    const NoiseJumpMatrices m = buildNoiseJumpMatrices();
    for (int k = 0; k < 32; ++k)
        for (int n = 0; n < 16; ++n)
            for (int v = 0; v < 16; ++v)
                for (int b = 0; b < 4; ++b)
                    if ((v >> b) & 1)
                        t.nibbles[k][n][v] ^= m.matrices[k][4 * n + b];
    return t;
}

// A template, so that the table is built at compile time only where it is used.
template <typename = void>
struct NoiseJumpByNibbles
{
    static constexpr NoiseJumpNibbles table = buildNoiseJumpNibbles();
};

inline std::uint64_t applyNibbleMatrix(const std::uint64_t (&nibbles)[16][16], std::uint64_t v)
{
    // Two accumulators, so that the XORs do not form one long chain.
    std::uint64_t r0 = 0, r1 = 0;
    for (int n = 0; n < 16; n += 2)
    {
        r0 ^= nibbles[n][(v >> (4 * n)) & 15u];
        r1 ^= nibbles[n + 1][(v >> (4 * n + 4)) & 15u];
    }
    return r0 ^ r1;
}
} // namespace detail

// A small fast generator for audio-rate noise (xorshift64*), one per owner so
// no lock or shared state is touched per sample. Every new generator takes the
// next seed of a process-wide sequence, so voices get independent streams.
class NoiseGenerator
{
public:
    NoiseGenerator() : state(nextSeed()) {}
    explicit NoiseGenerator(std::uint64_t seed) : state(seed != 0 ? seed : 0x9E3779B97F4A7C15ull) {}

    // Uniform 32-bit value.
    std::uint32_t nextUint()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
    }

    // Uniform in [0, 1), 24-bit resolution (all that a float holds near 1).
    float next01() { return static_cast<float>(nextUint() >> 8) * (1.0f / 16777216.0f); }

    // Uniform in [a, b), the distribution of randomBetween<float>(a, b).
    float nextBetween(float a, float b) { return a + next01() * (b - a); }

    // Fills `count` samples with uniform values in [-amplitude, amplitude).
    void fillBipolar(float* samples, int count, float amplitude)
    {
        for (int i = 0; i < count; ++i)
            samples[i] = nextBetween(-amplitude, amplitude);
    }


    // Advances the state by `count` draws without computing them: the state
    // ends where `count` calls of nextUint would leave it. Each set bit of
    // `count` is one precomputed bit-matrix product (16 table look-ups, about
    // the cost of a few draws), so a caller can start further streams ahead
    // and draw from them all at once.
    void discard(std::uint32_t count)
    {
        for (int k = 0; count != 0; ++k, count >>= 1)
            if ((count & 1u) != 0)
                state = detail::applyNibbleMatrix(detail::NoiseJumpByNibbles<>::table.nibbles[k], state);
    }

    // The generator's state: NoiseGenerator(getState()) continues the same
    // sequence (for code that runs several chains of it in SIMD lanes).
    std::uint64_t getState() const { return state; }

private:
    static std::uint64_t nextSeed()
    {
        // SplitMix64 of a counter: well-spread, never zero in practice.
        static std::atomic<std::uint64_t> counter { 0 };
        std::uint64_t z = (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return z != 0 ? z : 1;
    }

    std::uint64_t state;
};
} // namespace fastmath
