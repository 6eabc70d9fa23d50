// Cost of the paired noise fill of the tom and snare voices: each iteration
// draws one second of stereo noise at 44100 Hz in blocks of the given size
// (both channels' blocks per call, as the voices draw them).

#include "dsp/NoisePair.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
void BM_NoisePair(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    const int blocks = (44100 + block - 1) / block;
    fastmath::NoiseGenerator generator(12345u);
    std::vector<float> left(static_cast<size_t>(block)), right(left.size());
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
            noisepair::fillBipolarPair(generator, left.data(), right.data(), block, 0.8f);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["ns_per_draw"] = benchmark::Counter(2.0 * blocks * block * 1e-9 * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(BM_NoisePair)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
