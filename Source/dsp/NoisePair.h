#pragma once
// Two consecutive blocks of a NoiseGenerator's sequence drawn side by side.

#include "dsp/FastMath.h"

namespace noisepair
{
// The values of generator.fillBipolar(first, count, amplitude) followed by
// generator.fillBipolar(second, count, amplitude) (to a rounding in the AVX2
// build, which fuses multiply-adds), and the same state after.
// Each block is split into parts, each drawn by a copy of the generator
// jumped ahead to its start (NoiseGenerator::discard's jumps); the chains run
// side by side in SIMD lanes, where one chain alone would wait on its own
// latency: eight (quarters) where the processor has AVX2, sixteen (eighths,
// their starts jumped eight lanes at once) where it has AVX-512. Blocks under
// 64 draws use two scalar chains. No allocation, no lock.
void fillBipolarPair(fastmath::NoiseGenerator& generator, float* first, float* second, int count,
                     float amplitude);
} // namespace noisepair
