// How long the waveform displays and the WAV export keep locks that the audio
// thread needs, while the message thread paints (or exports) in a loop.
// Counters, in microseconds:
//   "slot_lock_worst_us": the longest stretch during which a watcher polling the
//   drum slot's lock with try-locks (as the renderer does) found it taken;
//   "data_wait_worst_us" / "synth_wait_worst_us": the longest wait of a thread that
//   takes the lock plainly every 200 us, as the audio thread does (g_thumpLock for
//   the kick, g_samplePlayerLock for a sample, the synthesiser lock for the export);
//   "call_us": the mean time of one paint or export.
// On a loaded machine a descheduled watcher or waiter inflates the worst values.
//   Kick: 88200 rendered samples on 300 pixels. Sample: 882000 frames on 300 pixels.

#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/controls/MainWaveShower.h"
#include "gui/controls/SamplePlayerWaveShower.h"
#include "plugin/PluginProcessor.h"
#include "voices/SamplePlayerVoice.h"
#include "voices/ThumpPlayer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Measures the longest time the lock stays taken by someone else.
class LockWatcher
{
public:
    explicit LockWatcher(juce::CriticalSection& lockToWatch)
        : lock(lockToWatch), thread([this] {
              while (!stop.load())
              {
                  if (lock.tryEnter())
                  {
                      lock.exit();
                      std::this_thread::yield();
                      continue;
                  }
                  const auto from = Clock::now();
                  while (!lock.tryEnter())
                      if (stop.load())
                          return;
                  lock.exit();
                  const double us = std::chrono::duration<double, std::micro>(Clock::now() - from).count();
                  if (us > worst.load())
                      worst = us;
              }
          })
    {
    }
    ~LockWatcher() { finish(); }
    double finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        return worst.load();
    }

private:
    juce::CriticalSection& lock;
    std::atomic<bool> stop{ false };
    std::atomic<double> worst{ 0.0 };
    std::thread thread;
};

// Takes the lock plainly every 200 us and records the longest wait.
class LockWaiter
{
public:
    explicit LockWaiter(juce::CriticalSection& lockToTake)
        : lock(lockToTake), thread([this] {
              while (!stop.load())
              {
                  const auto from = Clock::now();
                  lock.enter();
                  const double us = std::chrono::duration<double, std::micro>(Clock::now() - from).count();
                  lock.exit();
                  if (us > worst.load())
                      worst = us;
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          })
    {
    }
    ~LockWaiter() { finish(); }
    double finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        return worst.load();
    }

private:
    juce::CriticalSection& lock;
    std::atomic<bool> stop{ false };
    std::atomic<double> worst{ 0.0 };
    std::thread thread;
};

struct Kit
{
    Kit() : processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()))
    {
        processor->setRateAndBufferSizeDetails(44100.0, 256);
        processor->prepareToPlay(44100.0, 256);
        processor->drumSetup.drumType[6] = DRUM_TYPE_SAMPLE;
        processor->getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, 6, false);
    }
    DrumSlot& slot(int n) { return processor->getSynth()->getDrumSlot(n); }

    void fullKick()
    {
        auto kick = slot(0).getKickBuffer();
        const juce::ScopedLock tl(g_thumpLock);
        for (int c = 0; c < kick->getNumChannels(); ++c)
            for (int i = 0; i < kick->getNumSamples(); ++i)
                kick->setSample(c, i, std::sin(0.01f * (float) i) * std::exp(-(float) i / 20000.0f));
        kick->length = 88200;
    }
    void fullSample()
    {
        const int frames = MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES;
        juce::AudioBuffer<float> audio(2, frames);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample(c, i, 0.5f * std::sin(0.01f * (float) i));
        auto* stream = new juce::MemoryOutputStream(image, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, 44100.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
        writer.reset();
        slot(6).loadThump(ThumpData("long", (const char*) image.getData(), (int) image.getSize(), ""));
    }

    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    juce::MemoryBlock image;
};

void paintOnce(juce::Component& c, juce::Image& canvas)
{
    c.repaint();
    juce::Graphics g(canvas);
    c.paintEntireComponent(g, true);
}

void BM_KickDisplayPaintLockHolds(benchmark::State& state)
{
    Kit kit;
    kit.fullKick();
    MainWaveShower display("kick", kit.processor->getEventAggregator(), kit.processor.get(), 0);
    display.setBounds(0, 0, 300, 100);
    juce::Image canvas(juce::Image::ARGB, 300, 100, true);
    LockWatcher slotWatch(kit.slot(0).slotLock);
    LockWaiter dataWait(g_thumpLock);
    const auto start = Clock::now();
    for (auto _ : state)
        paintOnce(display, canvas);
    const double total = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    state.counters["slot_lock_worst_us"] = slotWatch.finish();
    state.counters["data_wait_worst_us"] = dataWait.finish();
    state.counters["call_us"] = total / (double) state.iterations();
}
BENCHMARK(BM_KickDisplayPaintLockHolds)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_SampleDisplayPaintLockHolds(benchmark::State& state)
{
    Kit kit;
    kit.fullSample();
    SamplePlayerWaveShower display("sample", kit.processor->getEventAggregator(), kit.processor.get(), 6);
    bool wired = true;
    display.anythingLoaded = &wired;
    display.setBounds(0, 0, 300, 100);
    juce::Image canvas(juce::Image::ARGB, 300, 100, true);
    LockWatcher slotWatch(kit.slot(6).slotLock);
    LockWaiter dataWait(g_samplePlayerLock);
    const auto start = Clock::now();
    for (auto _ : state)
        paintOnce(display, canvas);
    const double total = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    state.counters["slot_lock_worst_us"] = slotWatch.finish();
    state.counters["data_wait_worst_us"] = dataWait.finish();
    state.counters["call_us"] = total / (double) state.iterations();
}
BENCHMARK(BM_SampleDisplayPaintLockHolds)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(100);

void BM_KickExportSynthLockHold(benchmark::State& state)
{
    Kit kit;
    kit.fullKick();
    MainWaveShower display("kick", kit.processor->getEventAggregator(), kit.processor.get(), 0);
    const auto file = juce::File::createTempFile(".wav");
    LockWaiter synthWait(kit.processor->getSynth()->getLock());
    double total = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        file.deleteFile(); // no old file to keep aside
        state.ResumeTiming();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(display.saveToWav(file.getFullPathName().toStdString()));
        total += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    state.counters["synth_wait_worst_us"] = synthWait.finish();
    state.counters["call_us"] = total / (double) state.iterations();
    file.deleteFile();
}
BENCHMARK(BM_KickExportSynthLockHold)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(30);
} // namespace
