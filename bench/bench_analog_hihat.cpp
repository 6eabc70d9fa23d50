// Cost of the analog layer of hi-hats and cymbals alone: one fill of the shared
// oscillator-and-noise bank, and one voice's block (the fill plus the voice's
// envelope), with the drum type's default values, stereo, in 256-sample blocks.
// "xRealTime" is seconds of audio made per second of computing.

#include "core/ParameterLabels.h"
#include "core/globalStuff.h"
#include "voices/AnalogHiHat.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int block = 256;

std::vector<ParamValue> defaultValues(bool cymbal)
{
    std::vector<ParamValue> params(2048, 0.5);
    writeDrumTypeDefaults(cymbal ? DRUM_TYPE_CYMBAL : DRUM_TYPE_HIHAT, 0, params.data());
    return params;
}

// Second argument: the sample rate (at 44100 Hz every sample is stepped, above
// it the oscillators step at 44100 Hz and hold in between).
void BM_AnalogHihatFill(benchmark::State& state)
{
    setupFreqTab();
    createWaveTables();
    const double rate = (double) state.range(1);
    setGlobalSampleRate(rate);
    const bool cymbal = state.range(0) != 0;
    auto params = defaultValues(cymbal);
    AnalogHihatBuffer bank(params.data(), 0);
    if (cymbal)
        bank.setCymbalMode();
    for (auto _ : state)
    {
        bank.fillSoundBuffer(block, 2);
        benchmark::DoNotOptimize(bank.getReadPointer(0));
    }
    state.counters["xRealTime"] = benchmark::Counter(state.iterations() * block / rate, benchmark::Counter::kIsRate);
    state.SetLabel(cymbal ? "cymbal" : "hihat");
}
BENCHMARK(BM_AnalogHihatFill)
    ->Args({ 0, 44100 })
    ->Args({ 1, 44100 })
    ->Args({ 0, 48000 })
    ->Args({ 1, 48000 })
    ->Unit(benchmark::kMicrosecond);

// The voice restarted every half second (the envelope never ends in between).
void BM_AnalogHihatVoice(benchmark::State& state)
{
    setupFreqTab();
    createWaveTables();
    setGlobalSampleRate(sampleRate);
    const bool cymbal = state.range(0) != 0;
    auto params = defaultValues(cymbal);
    auto bank = std::make_shared<AnalogHihatBuffer>(params.data(), 0);
    AnalogHiHatVoice voice(params.data(), 0, "bench", bank);
    if (cymbal)
    {
        voice.setCymbal(1.0f, 2000);
        voice.useSmoothedEnvelope = true;
    }
    juce::AudioBuffer<float> out(2, block);
    int blocksSinceStart = 0;
    for (auto _ : state)
    {
        if (blocksSinceStart == 0)
            voice.startNote(60, 1.0f, nullptr, 0);
        blocksSinceStart = (blocksSinceStart + 1) % 86;
        out.clear();
        voice.renderNextBlock(out, 0, block);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    state.counters["xRealTime"] = benchmark::Counter(state.iterations() * block / sampleRate, benchmark::Counter::kIsRate);
    state.SetLabel(cymbal ? "cymbal" : "hihat");
}
BENCHMARK(BM_AnalogHihatVoice)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace
