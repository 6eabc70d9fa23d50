#pragma once
// A processor with its engine, driven block by block the way a host does.

#include <JuceHeader.h>

#include "core/EventAggregator.h"
#include "core/PluginProcessor.h"
#include "core/globalStuff.h"
#include "engine/PevraSynthesizer.h"

#include <atomic>
#include <cmath>
#include <memory>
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

struct Rig
{
    explicit Rig(bool prepared = true, double rate = 44100.0)
        : processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()))
    {
        processor->setPlayHead(&playHead);
        if (prepared)
            prepare(rate);
    }
    ~Rig()
    {
        processor->setPlayHead(nullptr);
    }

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
// whether any output sample was not finite.
class AudioThread
{
public:
    AudioThread(OzmiTaploAudioProcessor& processor, int noteCount)
        : thread([this, &processor, noteCount] {
              juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), 256);
              juce::MidiBuffer midi;
              for (int k = 0; !stopRequested.load(); ++k)
              {
                  midi.clear();
                  midi.addEvent(juce::MidiMessage::noteOn(1, k % noteCount, 1.0f), (k * 37) % 256);
                  buffer.clear();
                  processor.processBlock(buffer, midi);
                  for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                      if (!std::isfinite(buffer.getMagnitude(ch, 0, 256)))
                          nonFinite = true;
                  ++blocks;
              }
          })
    {
    }
    ~AudioThread() { stop(); }

    // Returns once the thread has rendered `count` more blocks.
    void waitForBlocks(int count) const
    {
        const int seen = blocks.load();
        while (blocks.load() < seen + count)
            std::this_thread::yield();
    }
    void stop()
    {
        stopRequested = true;
        if (thread.joinable())
            thread.join();
    }
    bool sawNonFinite() const { return nonFinite.load(); }

private:
    std::atomic<bool> stopRequested{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> nonFinite{false};
    std::thread thread; // last: starts after the flags exist
};

} // namespace engine_test
