/*
 * Shapes an array of fade phases in place, in lanes of eight and then singly for the remainder.
 */
#include "dsp/RaisedCosine.h"

#include "dsp/CpuDispatch.h"
#include "dsp/FastMathLanes.h"

TAPLO_AVX2_CLONES void raisedCosines(float* phases, int count)
{
    // cos(x) = sin(2 pi (x / (2 pi) + 1/4)).
    constexpr float turnsPerRadian = 0.159154943f;
    int i = 0;
    for (; i + 8 <= count; i += 8)
        fastmath::store8(phases + i,
                         0.5f + 0.5f * fastmath::sin2pi8(fastmath::load8(phases + i) * turnsPerRadian + 0.25f));
    // With count 13, five phases are left for this loop.
    for (; i < count; ++i)
        phases[i] = 0.5f + 0.5f * fastmath::sin2pi(phases[i] * turnsPerRadian + 0.25f);
}
