#pragma once
// Two consecutive blocks of a NoiseGenerator's sequence drawn side by side.

#include "dsp/FastMath.h"

namespace noisepair
{
// The same values as generator.fillBipolar(first, count, amplitude) followed by
// generator.fillBipolar(second, count, amplitude), and the same state after.
// The second block starts from a copy jumped ahead (NoiseGenerator::discard);
// the two blocks then run as two independent chains that overlap in the
// pipeline (one chain alone waits on its own latency). No allocation, no lock.
void fillBipolarPair(fastmath::NoiseGenerator& generator, float* first, float* second, int count,
                     float amplitude);
} // namespace noisepair
