#include "dsp/NoisePair.h"

namespace noisepair
{
void fillBipolarPair(fastmath::NoiseGenerator& generator, float* first, float* second, int count,
                     float amplitude)
{
    // Short blocks: the jump would not pay.
    if (count < 32)
    {
        generator.fillBipolar(first, count, amplitude);
        generator.fillBipolar(second, count, amplitude);
        return;
    }
    // A copy moved `count` draws ahead starts where the second fill would; the
    // two chains are independent, so their steps overlap in the pipeline.
    fastmath::NoiseGenerator ahead = generator;
    ahead.discard(static_cast<std::uint32_t>(count));
    const float lo = -amplitude, hi = amplitude;
    for (int i = 0; i < count; ++i)
    {
        first[i] = generator.nextBetween(lo, hi);
        second[i] = ahead.nextBetween(lo, hi);
    }
    // The generator ends where two fills would leave it.
    generator = ahead;
}
} // namespace noisepair
