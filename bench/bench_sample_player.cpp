// An edit of a sample slot's drawn envelope while other sample slots play.
// Two sample slots hold 20 s stereo samples (the longest the player loads); an
// audio thread renders both, in 64-sample blocks paced at 44100 Hz, the way the
// engine does (try-lock of the slot, each active voice under the voice lock).
// Each iteration pushes a new cubic curve into the first slot, as the spline
// editor does after an edit.
// Counters: "other_worst_ms" is the longest block of the other slot that
// overlapped a push (the period is 1.45 ms); "other_mean_us" the mean of those
// blocks; "edited_silent_ms" the time per push during which the edited slot was
// skipped because the push held its lock.

#include "core/EventAggregator.h"
#include "core/globalStuff.h"
#include "engine/DrumSlot.h"
#include "voices/BaseVoice.h"
#include "voices/SamplePlayerVoice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 64;

struct Starter : juce::Synthesiser
{
    using juce::Synthesiser::startVoice;
};

// A 16-bit stereo WAV image of `frames` frames: a slowly decaying tone.
juce::MemoryBlock longSample(int frames)
{
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float v = 0.5f * std::sin(0.01f * static_cast<float>(i)) * std::exp(-static_cast<float>(i) / 400000.0f);
        audio.setSample(0, i, v);
        audio.setSample(1, i, 0.8f * v);
    }
    juce::MemoryBlock block;
    auto* stream = new juce::MemoryOutputStream(block, false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, 44100.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
    writer.reset();
    return block;
}

// A start point, a cubic swell and a linear end; `bend` moves the control points
// so that successive pushes differ.
void writeCurve(double* block, double bend)
{
    std::fill(block, block + DrumSlot::splineBlockSize, 0.0);
    auto point = [block](int j, int type, double x, double y, double cx1 = 0, double cy1 = 0, double cx2 = 0,
                         double cy2 = 0) {
        double* q = block + 30 * j;
        q[0] = 1.0;
        q[1] = x;
        q[2] = y;
        q[3] = cx1;
        q[4] = cy1;
        q[5] = cx2;
        q[6] = cy2;
        q[7] = type / 100.0;
    };
    point(0, SPLINE_POINT_START, 0.0, 1.0);
    point(1, SPLINE_POINT_CUBIC, 0.6, 0.4, 0.1 + bend, 0.9, 0.3, 0.1 + bend);
    point(2, SPLINE_POINT_CUBIC, 1.0, 1.0, 0.7, 0.2 + bend, 0.9, 0.6);
    for (int j = 3; j < 16; ++j)
        block[30 * j + 7] = 0.1;
}

struct SampleSlots
{
    SampleSlots()
    {
        image = longSample(MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
        const ThumpData sample("long", static_cast<const char*>(image.getData()), static_cast<int>(image.getSize()),
                               "");
        for (int i = 0; i < 2; ++i)
        {
            auto& slot = slots[i];
            slot.setSectionNr(6 + i);
            slot.setParams(params.data());
            slot.setEventAggregator(bus);
            slot.setDrumType(DRUM_TYPE_SAMPLE);
            slot.loadThump(sample);
        }
    }

    // One block of one slot as the engine renders it; false when the slot was busy.
    bool renderSlot(DrumSlot& slot, juce::AudioBuffer<float>& out)
    {
        const juce::ScopedTryLock sl(slot.slotLock);
        if (!sl.isLocked())
            return false;
        bool anyActive = false;
        for (auto& voice : slot.getVoices())
        {
            if (!voice->isVoiceActive())
                continue;
            anyActive = true;
            const juce::ScopedLock vl(slot.voiceLock);
            voice->renderNextBlock(out, 0, kBlock);
        }
        if (!anyActive)
        {
            const juce::ScopedLock vl(slot.voiceLock);
            if (auto* voice = slot.noteOn(juce::MidiMessage::noteOn(1, 60, 1.0f)))
                starter.startVoice(voice, sound.get(), 1, 60, 1.0f);
        }
        return true;
    }

    std::vector<ParamValue> params = std::vector<ParamValue>(2048, 0.5);
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("bench");
    juce::MemoryBlock image;
    DrumSlot slots[2];
    Starter starter;
    juce::SynthesiserSound::Ptr sound = new DummySound();
};

void BM_SampleEnvelopePushWhileOthersPlay(benchmark::State& state)
{
    SampleSlots rig;
    std::atomic<bool> stop{false};
    std::atomic<bool> pushing{false};
    std::atomic<double> worstOther{0.0};
    std::atomic<double> otherSum{0.0};
    std::atomic<long> otherCount{0};
    std::atomic<long> editedSkipped{0};

    std::thread audio([&] {
        juce::AudioBuffer<float> out(2, kBlock);
        const auto period = std::chrono::duration<double>(kBlock / 44100.0);
        auto next = Clock::now();
        while (!stop.load())
        {
            const bool pushAtStart = pushing.load();
            out.clear();
            if (!rig.renderSlot(rig.slots[0], out) && pushAtStart)
                ++editedSkipped;
            const auto start = Clock::now();
            rig.renderSlot(rig.slots[1], out);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (pushAtStart || pushing.load())
            {
                if (ms > worstOther.load())
                    worstOther = ms;
                otherSum = otherSum.load() + ms;
                ++otherCount;
            }
            next += std::chrono::duration_cast<Clock::duration>(period);
            const auto now = Clock::now();
            if (next < now)
                next = now;
            std::this_thread::sleep_until(next);
        }
    });

    double* block = rig.slots[0].getSamplerAmplitudeSplineParams();
    int pushes = 0;
    for (auto _ : state)
    {
        writeCurve(block, (pushes % 2) * 0.05);
        pushing = true;
        const bool ok = rig.slots[0].updateSamplerSplineAmplitudeData(block);
        pushing = false;
        ++pushes;
        if (!ok)
            state.SkipWithError("the push was refused");
        // let the audio thread see some blocks between pushes
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
    }
    stop = true;
    audio.join();

    const double period = 1000.0 * kBlock / 44100.0;
    state.counters["other_worst_ms"] = worstOther.load();
    state.counters["other_mean_us"] = otherCount.load() > 0 ? 1000.0 * otherSum.load() / otherCount.load() : 0.0;
    state.counters["edited_silent_ms"] = pushes > 0 ? editedSkipped.load() * period / pushes : 0.0;
}
BENCHMARK(BM_SampleEnvelopePushWhileOthersPlay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
} // namespace
