// Cost of the kick: one default hit rendered live in blocks of 512 samples, and
// one pre-render pass of the same hit on the slot's background thread. The
// counter "x_realtime" is seconds of audio per second of processing.

#include "core/EventAggregator.h"
#include "core/globalStuff.h"
#include "voices/BaseVoice.h"
#include "voices/KickBuffer.h"
#include "voices/PevraBufferVoice.h"
#include "voices/PevraVoice.h"
#include "voices/ThumpPlayer.h"
#include "voices/UpdateKickBufferThread.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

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
    }
    ~KickBench()
    {
        thread.stopThread(5000);
        maker->prepareForDestruction();
        live->prepareForDestruction();
        player->prepareForDeletion();
    }

    std::vector<double> params = std::vector<double>(2048, 0.5);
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
        rig.thread.startThread(juce::Thread::Priority::normal);
        rig.thread.waitForThreadToExit(-1);
        samples += rig.kickBuffer->length.load();
    }
    state.counters["x_realtime"] = benchmark::Counter(samples / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KickPreRenderPass)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
