// Cost of the channel strips, the send reverb and the echo: each iteration
// processes one second of stereo audio at 44100 Hz in blocks of 256 samples.
// The counter "x_realtime" is seconds of audio per second of processing.

#include "core/globalStuff.h"
#include "dsp/ChannelStrip.h"
#include "dsp/ColorEcho.h"
#include "dsp/OzmiReverb2.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int sampleRate = 44100;
constexpr int blockSize = 256;
constexpr int blocksPerSecond = (sampleRate + blockSize - 1) / blockSize;

// The parameter bank at the defaults of the strip, reverb and echo sections.
std::vector<ParamValue> defaultBank()
{
    std::vector<ParamValue> bank(2048, 0.5);
    const double group[] = { 0.05, 0.0, 0.4, 0.02, 0.55, 0.25, 0.5, 0.5, 0.5, 0.5, 0.5 };
    const double main[] = { 0.5, 0.5, 0.1, 0.02, 0.5, 0.1, 0.1, 0.5, 0.5, 0.5, 0.5 };
    for (int i = 0; i < 11; ++i)
    {
        bank[static_cast<size_t>(1000 + i)] = group[i];
        bank[static_cast<size_t>(1050 + i)] = group[i];
        bank[static_cast<size_t>(1100 + i)] = main[i];
    }
    bank[750] = 0.2;
    bank[751] = 0.4;
    bank[752] = 0.0;
    bank[753] = 0.45;
    return bank;
}

// A block of drum-like material: decaying noise bursts.
juce::AudioBuffer<float> sourceBlock()
{
    juce::AudioBuffer<float> source(2, blockSize);
    juce::Random random(42);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            source.setSample(c, i, 0.6f * (1.0f - static_cast<float>(i) / blockSize) * (2.0f * random.nextFloat() - 1.0f));
    return source;
}

template <typename Process>
void runSeconds(benchmark::State& state, Process&& process)
{
    const auto source = sourceBlock();
    juce::AudioBuffer<float> work(2, blockSize);
    for (auto _ : state)
    {
        for (int block = 0; block < blocksPerSecond; ++block)
        {
            work.copyFrom(0, 0, source, 0, 0, blockSize);
            work.copyFrom(1, 0, source, 1, 0, blockSize);
            process(work);
        }
        benchmark::DoNotOptimize(work.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

// Group strip at its defaults: "tube" distortion and the limiter.
static void BM_GroupStrip(benchmark::State& state)
{
    setGlobalSampleRate(sampleRate);
    auto bank = defaultBank();
    ChannelStrip strip(bank.data(), 0);
    runSeconds(state, [&](juce::AudioBuffer<float>& buffer) { strip.runStrip(buffer, 0, blockSize); });
}
BENCHMARK(BM_GroupStrip)->Unit(benchmark::kMillisecond);

// Main strip; argument 1 also turns the warm EQ on (all bands away from the middle).
static void BM_MainStrip(benchmark::State& state)
{
    setGlobalSampleRate(sampleRate);
    auto bank = defaultBank();
    if (state.range(0) == 1)
    {
        bank[1107] = 0.7;
        bank[1108] = 0.4;
        bank[1109] = 0.8;
    }
    ChannelStrip strip(bank.data(), 2);
    runSeconds(state, [&](juce::AudioBuffer<float>& buffer) { strip.runMainGroupStrip(buffer, 0, blockSize); });
}
BENCHMARK(BM_MainStrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_Reverb(benchmark::State& state)
{
    setGlobalSampleRate(sampleRate);
    auto bank = defaultBank();
    auto reverb = std::make_unique<OzmiReverb2>();
    reverb->clearBuffers();
    reverb->setParams(bank.data());
    reverb->updateReverb();
    runSeconds(state, [&](juce::AudioBuffer<float>& buffer) {
        reverb->updateReverb();
        reverb->blockMultiTapBasedReverbWithDuckingAndGate(buffer, 0, blockSize);
    });
}
BENCHMARK(BM_Reverb)->Unit(benchmark::kMillisecond);

static void BM_Echo(benchmark::State& state)
{
    setGlobalSampleRate(sampleRate);
    auto bank = defaultBank();
    auto echo = std::make_unique<ColorEcho>();
    runSeconds(state, [&](juce::AudioBuffer<float>& buffer) {
        echo->updateEchoValues(1.0, bank[800], bank[801], bank[802], bank[803], 2.0);
        echo->blockBasedColorEcho(buffer.getWritePointer(0), buffer.getWritePointer(1), blockSize);
    });
}
BENCHMARK(BM_Echo)->Unit(benchmark::kMillisecond);
