#include "dsp/NoisePair.h"

#include <cstdint>

namespace noisepair
{
namespace
{
// The state update of NoiseGenerator::nextUint (xorshift64).
inline std::uint64_t step(std::uint64_t s)
{
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s;
}

// NoiseGenerator::nextBetween(a, b) from the state after the step.
inline float bipolar(std::uint64_t s, float a, float b)
{
    const auto u = static_cast<std::uint32_t>((s * 0x2545F4914F6CDD1Dull) >> 32);
    const float r = static_cast<float>(u >> 8) * (1.0f / 16777216.0f);
    return a + r * (b - a);
}

// The step is a linear map of the 64 state bits: a 64 x 64 bit matrix, kept as
// its columns (the image of each single bit). powers[k] is the step applied
// 2^k times, so any jump up to 2^levels - 1 draws is a few matrix products.
constexpr int levels = 14;
struct Powers
{
    std::uint64_t columns[levels][64];

    Powers()
    {
        for (int j = 0; j < 64; ++j)
            columns[0][j] = step(std::uint64_t { 1 } << j);
        for (int k = 1; k < levels; ++k)
            for (int j = 0; j < 64; ++j)
                columns[k][j] = apply(columns[k - 1], columns[k - 1][j]);
    }

    static std::uint64_t apply(const std::uint64_t* matrix, std::uint64_t v)
    {
        std::uint64_t r = 0;
        for (int j = 0; j < 64; ++j)
            r ^= (std::uint64_t { 0 } - ((v >> j) & 1u)) & matrix[j];
        return r;
    }
};
// Built when the program loads, not on the audio thread.
const Powers powers;
} // namespace

void fillBipolarPair(fastmath::NoiseGenerator& generator, float* first, float* second, int count,
                     float amplitude)
{
    // Short blocks, or longer than the table jumps: the jump would not pay.
    if (count < 32 || count >= (1 << levels))
    {
        generator.fillBipolar(first, count, amplitude);
        generator.fillBipolar(second, count, amplitude);
        return;
    }
    std::uint64_t a = generator.getState();
    std::uint64_t b = a;
    for (int k = 0; k < levels; ++k)
        if ((count >> k) & 1)
            b = Powers::apply(powers.columns[k], b);
    const float lo = -amplitude, hi = amplitude;
    for (int i = 0; i < count; ++i)
    {
        a = step(a);
        b = step(b);
        first[i] = bipolar(a, lo, hi);
        second[i] = bipolar(b, lo, hi);
    }
    generator.setState(b);
}
} // namespace noisepair
