#pragma once
// A processor with its engine, driven block by block the way a host does.

#include <JuceHeader.h>

#include "core/EngineClock.h"
#include "core/EventAggregator.h"
#include "core/globalStuff.h"
#include "engine/PevraSynthesizer.h"
#include "plugin/PluginProcessor.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace engine_test
{
// A stopped transport at a fixed tempo.
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setIsPlaying(playing);
        return info;
    }
    double bpm = 120.0;
    bool playing = false;
};

// Counts the events of some types delivered on an aggregator.
class EventCounter : public EventListener
{
public:
    EventCounter(std::shared_ptr<EventAggregator> bus, std::vector<EventType> types) : EventListener(bus)
    {
        for (auto t : types)
            bus->registerForEvent(t, this);
    }
    ~EventCounter() override { eventAggregator->deRegisterListener(this); }
    void receiveEvent(EventType type, int value) override { received.emplace_back(type, value); }
    int count(EventType type) const
    {
        int n = 0;
        for (auto& r : received)
            n += r.first == type ? 1 : 0;
        return n;
    }
    std::vector<std::pair<EventType, int>> received;
};

struct Hit
{
    int position;
    int note;
};

// The engine reads `clock`, which moves only when a test advances it: the
// engine renders faster than real time, so the real clock would make its timed
// paths (the kick's hold and re-run, the deferred callbacks) depend on the
// machine's speed.
struct Rig
{
    explicit Rig(bool prepared = true, double rate = 44100.0)
        : processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()))
    {
        processor->getSynth()->setClock(&clock);
        processor->setPlayHead(&playHead);
        if (prepared)
            prepare(rate);
    }
    ~Rig()
    {
        processor->setPlayHead(nullptr);
    }

    void advanceClock(juce::int64 ms) { clock.advanceMs(ms); }

    void prepare(double rate = 44100.0, int block = 512)
    {
        processor->setRateAndBufferSizeDetails(rate, block);
        processor->prepareToPlay(rate, block);
    }

    std::shared_ptr<PevraSynthesizer> synth() { return processor->getSynth(); }
    ParamValue* params() { return processor->getParams(); }
    int channels() const { return processor->getTotalNumOutputChannels(); }

    // Renders `total` samples in blocks of `blockSize` with the given note-ons
    // (positions from the start of this call); returns every output channel.
    std::vector<std::vector<float>> render(int total, int blockSize, const std::vector<Hit>& hits = {},
                                           const std::vector<std::pair<int, juce::MidiMessage>>& other = {})
    {
        const int numChannels = channels();
        std::vector<std::vector<float>> out(static_cast<size_t>(numChannels));
        juce::AudioBuffer<float> buffer(numChannels, blockSize);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < total; pos += blockSize)
        {
            const int len = std::min(blockSize, total - pos);
            buffer.setSize(numChannels, len, false, false, true);
            buffer.clear();
            midi.clear();
            for (auto& h : hits)
                if (h.position >= pos && h.position < pos + len)
                    midi.addEvent(juce::MidiMessage::noteOn(1, h.note, 1.0f), h.position - pos);
            for (auto& o : other)
                if (o.first >= pos && o.first < pos + len)
                    midi.addEvent(o.second, o.first - pos);
            processor->processBlock(buffer, midi);
            for (int c = 0; c < numChannels; ++c)
                out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(), buffer.getReadPointer(c),
                                                   buffer.getReadPointer(c) + len);
        }
        return out;
    }

    ManualEngineClock clock; // before the processor: outlives the engine
    FixedPlayHead playHead;
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
};

inline int firstNonZero(const std::vector<float>& v, float threshold = 0.0f)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::abs(v[i]) > threshold)
            return static_cast<int>(i);
    return -1;
}

inline float peak(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float m = 0.0f;
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        m = std::max(m, std::abs(v[i]));
    return m;
}
// Plays the host's audio thread: blocks of 256 samples, each with one note-on
// (notes 0 .. noteCount - 1 in turn), until stopped. Counts the blocks and
// whether any output sample was not finite. The note and its position cycle
// with counters that wrap, so the thread may run for any number of blocks.
class AudioThread
{
public:
    AudioThread(OzmiTaploAudioProcessor& processor, int noteCount)
        : thread([this, &processor, noteCount] {
              juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), 256);
              juce::MidiBuffer midi;
              int note = 0;
              int position = 0;
              while (!stopRequested.load())
              {
                  midi.clear();
                  midi.addEvent(juce::MidiMessage::noteOn(1, note, 1.0f), position);
                  note = note + 1 < noteCount ? note + 1 : 0;
                  position = (position + 37) % 256;
                  buffer.clear();
                  processor.processBlock(buffer, midi);
                  for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                      if (!std::isfinite(buffer.getMagnitude(ch, 0, 256)))
                          nonFinite = true;
                  {
                      const std::lock_guard<std::mutex> lock(blocksMutex);
                      ++blocks;
                  }
                  blocksRendered.notify_all();
              }
          })
    {
    }
    ~AudioThread() { stop(); }

    // Returns once the thread has rendered `count` more blocks (or has stopped).
    void waitForBlocks(int count)
    {
        std::unique_lock<std::mutex> lock(blocksMutex);
        const std::uint64_t target = blocks + static_cast<std::uint64_t>(count);
        blocksRendered.wait(lock, [&] { return blocks >= target || stopRequested.load(); });
    }
    void stop()
    {
        stopRequested = true;
        blocksRendered.notify_all();
        if (thread.joinable())
            thread.join();
    }
    bool sawNonFinite() const { return nonFinite.load(); }

private:
    std::atomic<bool> stopRequested{false};
    std::mutex blocksMutex;
    std::condition_variable blocksRendered;
    std::uint64_t blocks = 0; // guarded by blocksMutex
    std::atomic<bool> nonFinite{false};
    std::thread thread; // last: starts after the flags exist
};

} // namespace engine_test
