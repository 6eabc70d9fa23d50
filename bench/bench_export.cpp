// An offline export through a host: the processor as a host drives it, with all
// sixteen output buses enabled, the engine on its real clock (nothing injected,
// so in a render faster than real time the kicks' pre-render holds barely
// elapse), a playing transport at 120 bpm, the default kit, and every one of the
// ten playable slots hit on every sixteenth note (eight times a second) at
// velocities 90 to 120 by MIDI. Blocks are rendered back to back as fast as they
// go, as in an export. Every block counts, the first ones included.
// Counters: "x_realtime" (seconds of audio per second spent in processBlock),
// "worst_block_pct" and "p999_block_pct" (the slowest block and the 99.9th
// percentile as a share of the block's period).

#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
class PlayingHead : public juce::AudioPlayHead
{
public:
    explicit PlayingHead(double sampleRate) : rate(sampleRate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setIsPlaying(true);
        info.setTimeInSamples(samples);
        info.setTimeInSeconds(static_cast<double>(samples) / rate);
        info.setPpqPosition(2.0 * static_cast<double>(samples) / rate);
        return info;
    }

    const double rate;
    juce::int64 samples = 0;
};

void runExport(benchmark::State& state, double rate, int block, double seconds)
{
    PlayingHead playHead(rate);
    std::unique_ptr<OzmiTaploAudioProcessor> processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    processor->enableAllBuses();
    processor->setPlayHead(&playHead);
    processor->setRateAndBufferSizeDetails(rate, block);
    processor->prepareToPlay(rate, block);

    int notes[10];
    for (int slot = 0; slot < 10; ++slot)
        notes[slot] = processor->drumSetup.startNoteFor(slot);

    const int channels = processor->getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer(channels, block);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    const int blocks = static_cast<int>(seconds * rate / block);
    const double period = block / rate;
    const double samplesPerHit = rate / 8.0;
    std::vector<double> blockTimes;
    blockTimes.reserve(static_cast<size_t>(blocks));
    double total = 0.0;
    std::uint32_t random = 12345u;

    for (auto _ : state)
    {
        juce::int64 frame = 0;
        juce::int64 hit = 0;
        for (int b = 0; b < blocks; ++b)
        {
            midi.clear();
            for (;; ++hit)
            {
                const auto at = static_cast<juce::int64>(static_cast<double>(hit) * samplesPerHit + 0.5);
                if (at >= frame + block)
                    break;
                for (int slot = 0; slot < 10; ++slot)
                {
                    random = random * 1664525u + 1013904223u;
                    const auto velocity = static_cast<juce::uint8>(90 + (random >> 16) % 31);
                    midi.addEvent(juce::MidiMessage::noteOn(1, notes[slot], velocity), static_cast<int>(at - frame));
                }
            }
            playHead.samples = frame;
            const auto start = std::chrono::steady_clock::now();
            processor->processBlock(buffer, midi);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            total += took;
            blockTimes.push_back(took);
            frame += block;
        }
    }
    std::sort(blockTimes.begin(), blockTimes.end());
    const double worst = blockTimes.empty() ? 0.0 : blockTimes.back();
    const double p999 =
        blockTimes.empty() ? 0.0 : blockTimes[static_cast<size_t>(0.999 * static_cast<double>(blockTimes.size() - 1))];
    state.counters["x_realtime"] = static_cast<double>(state.iterations()) * blocks * period / total;
    state.counters["worst_block_pct"] = 100.0 * worst / period;
    state.counters["p999_block_pct"] = 100.0 * p999 / period;
    processor->releaseResources();
    processor->setPlayHead(nullptr);
}

void BM_Export_44100_256(benchmark::State& state) { runExport(state, 44100.0, 256, 20.0); }
void BM_Export_44100_64(benchmark::State& state) { runExport(state, 44100.0, 64, 60.0); }
} // namespace

BENCHMARK(BM_Export_44100_256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Export_44100_64)->Unit(benchmark::kMillisecond)->Iterations(1);
