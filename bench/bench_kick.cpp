// Cost of the kick: one default hit rendered live in blocks of 512 samples, and
// one pre-render pass of the same hit on the slot's background thread. The
// counter "x_realtime" is seconds of audio per second of processing.
// BM_KickNoteThump plays one note in 64-sample blocks with the built-in thump
// (argument 0) or a 20 s user WAV file as thump (argument 1), the colour knob
// off centre: "first_block_us" and "mean_block_us" are the note's first block
// and the mean of all its blocks; "thump_MB" is the memory a kick slot's thump
// players hold after the sample was loaded into the slot's player.

#include "core/EventAggregator.h"
#include "core/globalStuff.h"
#include "engine/DrumSlot.h"
#include "voices/BaseVoice.h"
#include "voices/KickBuffer.h"
#include "voices/PevraBufferVoice.h"
#include "voices/PevraVoice.h"
#include "voices/ThumpPlayer.h"
#include "voices/UpdateKickBufferThread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
struct KickStarter : juce::Synthesiser
{
    void start(juce::SynthesiserVoice* voice) { startVoice(voice, new DummySound(), 1, 36, 1.0f); }
};

// The pieces of one kick slot that a hit and a pre-render pass need.
struct KickBench
{
    KickBench()
    {
        kickBuffer = std::make_shared<KickBuffer>(2, 88200, bus);
        kickBuffer->clear();
        player = std::make_shared<ThumpPlayer>(params.data(), bus, "bench", 0);
        maker = std::make_shared<PevraVoice>(params.data(), player, kickBuffer, bus, 0);
        maker->setSaveToBuffer(true);
        maker->setDefaultParams();
        live = std::make_shared<PevraVoice>(params.data(), player, nullptr, bus, 0);
        thread.setPevraVoice(maker);
        thread.setKickBuffer(kickBuffer);
        thread.setPevraBufferVoices({ std::make_shared<PevraBufferVoice>(kickBuffer, params.data(), 0) });
        thread.start();
    }
    ~KickBench()
    {
        thread.stopThread(5000);
        maker->prepareForDestruction();
        live->prepareForDestruction();
        player->prepareForDeletion();
    }

    std::vector<ParamValue> params = std::vector<ParamValue>(2048, 0.5);
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("bench");
    std::shared_ptr<KickBuffer> kickBuffer;
    std::shared_ptr<ThumpPlayer> player;
    std::shared_ptr<PevraVoice> maker;
    std::shared_ptr<PevraVoice> live;
    UpdateKickBufferThread thread;
    KickStarter starter;
};

void BM_KickHitLive(benchmark::State& state)
{
    KickBench rig;
    juce::AudioBuffer<float> buffer(2, 512);
    double samples = 0.0;
    for (auto _ : state)
    {
        rig.starter.start(rig.live.get());
        while (rig.live->isVoiceActive())
        {
            buffer.clear();
            rig.live->renderNextBlock(buffer, 0, 512);
            samples += 512.0;
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.counters["x_realtime"] = benchmark::Counter(samples / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KickHitLive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KickPreRenderPass(benchmark::State& state)
{
    KickBench rig;
    double samples = 0.0;
    for (auto _ : state)
    {
        rig.thread.setNeedRun(true);
        rig.kickBuffer->setDirty(true);
        rig.starter.start(rig.maker.get());
        rig.thread.requestPass();
        rig.thread.waitForPass(60000);
        samples += rig.kickBuffer->length.load();
    }
    state.counters["x_realtime"] = benchmark::Counter(samples / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KickPreRenderPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory of the process in MB.
double residentMB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A 20 s stereo 16-bit WAV file: a decaying thump at the start, then a quiet tail.
juce::File writeLongThump()
{
    const int frames = 882000;
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float v = 0.9f * std::sin(0.07f * static_cast<float>(i)) * std::exp(-static_cast<float>(i) / 2000.0f)
                        + 0.01f * std::sin(0.003f * static_cast<float>(i));
        audio.setSample(0, i, v);
        audio.setSample(1, i, -v);
    }
    auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("long_thump", ".wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
    return file;
}

void BM_KickNoteThump(benchmark::State& state)
{
    const bool user = state.range(0) == 1;
    const juce::File file = user ? writeLongThump() : juce::File();
    const ThumpData descriptor = user ? ThumpData("", nullptr, 0, file.getFullPathName().toStdString())
                                      : getKickThumps()->front();

    // What a kick slot keeps once the sample went through its player to the followers.
    double slotMB = 0.0;
    {
        std::vector<ParamValue> params(2048, 0.5);
        auto bus = std::make_shared<EventAggregator>("benchSlot");
        DrumSlot slot;
        slot.setSectionNr(0);
        slot.setParams(params.data());
        slot.setEventAggregator(bus);
        slot.setDrumType(DRUM_TYPE_KICK);
        const double before = residentMB();
        slot.getThumpPlayer()->loadThumpFromThumpData(descriptor);
        slotMB = residentMB() - before;
    }

    KickBench rig;
    rig.params[11] = 0.3; // colour: low-pass
    rig.params[10] = 1.0; // the longest thump
    rig.player->loadThumpFromThumpData(descriptor);
    juce::AudioBuffer<float> buffer(2, 64);
    double firstSum = 0.0, blockSum = 0.0;
    long blocks = 0, notes = 0;
    for (auto _ : state)
    {
        rig.starter.start(rig.live.get());
        bool first = true;
        while (rig.live->isVoiceActive())
        {
            buffer.clear();
            const auto start = std::chrono::steady_clock::now();
            rig.live->renderNextBlock(buffer, 0, 64);
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            if (first)
                firstSum += us;
            first = false;
            blockSum += us;
            ++blocks;
        }
        ++notes;
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.counters["first_block_us"] = firstSum / static_cast<double>(std::max(1L, notes));
    state.counters["mean_block_us"] = blockSum / static_cast<double>(std::max(1L, blocks));
    state.counters["thump_MB"] = slotMB;
    if (user)
        file.deleteFile();
}
BENCHMARK(BM_KickNoteThump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
