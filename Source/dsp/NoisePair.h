#pragma once
// Two consecutive blocks of a NoiseGenerator's sequence drawn side by side.

#include "dsp/FastMath.h"

namespace noisepair
{
// The values of generator.fillBipolar(first, count, amplitude) followed by
// generator.fillBipolar(second, count, amplitude) (to a rounding in the AVX2
// build, which fuses multiply-adds), and the same state after.
// Each block is split into quarters, each quarter drawn by a copy of the
// generator jumped ahead to its start (NoiseGenerator::discard); the eight
// chains run side by side in SIMD lanes (AVX2 where the processor has it),
// where one chain alone would wait on its own latency. Blocks under 64 draws
// use two scalar chains. No allocation, no lock.
void fillBipolarPair(fastmath::NoiseGenerator& generator, float* first, float* second, int count,
                     float amplitude);
} // namespace noisepair
