// The whole instrument: the default kit with all ten lanes playing sixteenths at
// 120 bpm through the sequencer, strips, reverb and echo on, for 60 s of audio.
// Counters: "x_realtime" (seconds of audio per second of processing, one core),
// "worst_block_pct" (the slowest block's time as a share of its period) and
// "p999_block_pct" (the 99.9th percentile of the same: the worst block also
// catches the machine's own interruptions, which this one mostly leaves out).
// Blocks of the first second, which holds the kit's first pre-renders, are
// left out of both block figures.
//
// The engine reads a clock that follows the audio (each block advances it by
// the block's duration), as in a host playing in real time: a kick slot plays
// its pre-rendered buffer from one second of audio after its pre-render
// started, and its re-run falls due when it would in a session. The "Steady"
// variants first play one second of audio, wait until every pre-render pass
// has finished and advance the clock by 1.5 s, so the timed 60 s start with
// the pre-rendered kicks in use.

#include "core/EngineClock.h"
#include "core/SequencerPattern.h"
#include "core/globalStuff.h"
#include "plugin/PluginProcessor.h"
#include "voices/allThumps.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
class StoppedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setIsPlaying(false);
        return info;
    }
};

void runWholeKit(benchmark::State& state, double rate, int block, bool steady = false)
{
    StoppedPlayHead playHead;
    ManualEngineClock clock;
    std::unique_ptr<OzmiTaploAudioProcessor> processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    processor->getSynth()->setClock(&clock);
    processor->setPlayHead(&playHead);
    processor->setRateAndBufferSizeDetails(rate, block);
    processor->prepareToPlay(rate, block);

    processor->sequencerMode = true;
    processor->sequencerLoopMode = 1;
    for (int lane = 0; lane < 10; ++lane)
        for (int step = 0; step < 16; ++step)
            pointInPattern(processor->getSequencerPattern(0), lane, step)->trig = true;
    processor->setParameter(1000, 0.4f); // reverb sends
    processor->setParameter(1050, 0.4f);
    processor->setParameter(1001, 0.3f); // echo sends
    processor->setParameter(1051, 0.3f);

    juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    // Audio time in microseconds; the clock moves by whole milliseconds of it.
    juce::int64 audioMicroseconds = 0;
    auto advanceAudio = [&] {
        const juce::int64 next = audioMicroseconds + static_cast<juce::int64>(1.0e6 * block / rate);
        clock.advanceMs(next / 1000 - audioMicroseconds / 1000);
        audioMicroseconds = next;
    };
    if (steady)
    {
        midi.addEvent(juce::MidiMessage::noteOn(1, 0, 1.0f), 0);
        for (int b = 0; b < static_cast<int>(rate / block); ++b)
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
            advanceAudio();
            midi.clear();
        }
        auto synth = processor->getSynth();
        for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
            while (!synth->getDrumSlot(i).getUpdateKickBufferThread().waitForPass(1000))
            {
            }
        clock.advanceMs(1500);
    }
    const int blocks = static_cast<int>(60.0 * rate / block);
    const double period = block / rate;
    double total = 0.0;
    std::vector<double> blockTimes;
    blockTimes.reserve(static_cast<size_t>(blocks));

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            midi.clear();
            if (b == 0 && !steady)
                midi.addEvent(juce::MidiMessage::noteOn(1, 0, 1.0f), 0);
            buffer.clear();
            const auto start = std::chrono::steady_clock::now();
            processor->processBlock(buffer, midi);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            advanceAudio();
            total += took;
            if (b * period > 1.0)
                blockTimes.push_back(took);
        }
    }
    double worst = 0.0;
    double p999 = 0.0;
    if (!blockTimes.empty())
    {
        std::sort(blockTimes.begin(), blockTimes.end());
        worst = blockTimes.back();
        p999 = blockTimes[static_cast<size_t>(0.999 * static_cast<double>(blockTimes.size() - 1))];
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * blocks * period;
    state.counters["x_realtime"] = audioSeconds / total;
    state.counters["worst_block_pct"] = 100.0 * worst / period;
    state.counters["p999_block_pct"] = 100.0 * p999 / period;
    processor->setPlayHead(nullptr);
}

void BM_WholeKit_44100_256(benchmark::State& state)
{
    runWholeKit(state, 44100.0, 256);
}

void BM_WholeKit_48000_64(benchmark::State& state)
{
    runWholeKit(state, 48000.0, 64);
}

void BM_WholeKitSteady_44100_256(benchmark::State& state)
{
    runWholeKit(state, 44100.0, 256, true);
}

void BM_WholeKitSteady_48000_64(benchmark::State& state)
{
    runWholeKit(state, 48000.0, 64, true);
}

// One voice type alone: the type in slot 0 (the other slots empty), a hit every
// sixteenth at 120 bpm by MIDI, 20 s of audio at 44100 Hz in 256-sample blocks.
// Counter "x_realtime" as above; the engine's mixing, strips and reverb run too.
void runVoiceAlone(benchmark::State& state, DRUM_TYPE type)
{
    const double rate = 44100.0;
    const int block = 256;
    StoppedPlayHead playHead;
    ManualEngineClock clock;
    std::unique_ptr<OzmiTaploAudioProcessor> processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    for (int i = 0; i < DrumSetup::numSlots; ++i)
        processor->drumSetup.drumType[i] = i == 0 ? type : DRUM_TYPE_DUMMY;
    processor->drumSetup.updateStartNoteMap();
    processor->getSynth()->setClock(&clock);
    processor->setPlayHead(&playHead);
    processor->setRateAndBufferSizeDetails(rate, block);
    processor->prepareToPlay(rate, block);
    processor->getSynth()->updateNoteToSlot();
    if (type == DRUM_TYPE_SAMPLE)
        if (auto thumps = getAllThumps(); thumps != nullptr && !thumps->empty())
            processor->getSynth()->getDrumSlot(0).loadThump(thumps->front());

    juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    const int blocks = static_cast<int>(20.0 * rate / block);
    const double samplesPerStep = rate / 8.0;
    double total = 0.0;
    juce::int64 frame = 0;
    double nextHit = 0.0;
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            midi.clear();
            while (nextHit < static_cast<double>(frame + block))
            {
                midi.addEvent(juce::MidiMessage::noteOn(1, 0, 1.0f), static_cast<int>(nextHit - static_cast<double>(frame)));
                nextHit += samplesPerStep;
            }
            buffer.clear();
            const auto start = std::chrono::steady_clock::now();
            processor->processBlock(buffer, midi);
            total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            frame += block;
            clock.advanceMs(static_cast<juce::int64>(1000.0 * block / rate));
        }
    }
    state.counters["x_realtime"] = static_cast<double>(state.iterations()) * blocks * block / rate / total;
    processor->setPlayHead(nullptr);
}

void BM_VoiceAlone_Kick(benchmark::State& state) { runVoiceAlone(state, DRUM_TYPE_KICK); }
void BM_VoiceAlone_HiHat(benchmark::State& state) { runVoiceAlone(state, DRUM_TYPE_HIHAT); }
void BM_VoiceAlone_Tom(benchmark::State& state) { runVoiceAlone(state, DRUM_TYPE_TOM); }
void BM_VoiceAlone_Snare(benchmark::State& state) { runVoiceAlone(state, DRUM_TYPE_SNARE); }
void BM_VoiceAlone_Cymbal(benchmark::State& state) { runVoiceAlone(state, DRUM_TYPE_CYMBAL); }
void BM_VoiceAlone_Sample(benchmark::State& state) { runVoiceAlone(state, DRUM_TYPE_SAMPLE); }
void BM_VoiceAlone_Zintu(benchmark::State& state) { runVoiceAlone(state, DRUM_TYPE_ZINTU); }
} // namespace

BENCHMARK(BM_WholeKit_44100_256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WholeKit_48000_64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WholeKitSteady_44100_256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WholeKitSteady_48000_64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VoiceAlone_Kick)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VoiceAlone_HiHat)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VoiceAlone_Tom)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VoiceAlone_Snare)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VoiceAlone_Cymbal)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VoiceAlone_Sample)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VoiceAlone_Zintu)->Unit(benchmark::kMillisecond)->Iterations(1);
