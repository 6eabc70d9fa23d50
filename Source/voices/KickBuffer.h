#pragma once

#include <JuceHeader.h>

#include "core/EventAggregator.h"

#include <atomic>
#include <memory>

// The pre-rendered kick of a slot: an audio buffer (its size is the capacity)
// with the number of valid frames and a dirty flag. Written by the pre-render
// thread, played by the pre-rendered kick voices only while it is clean.
class KickBuffer : public juce::AudioBuffer<float>
{
public:
    KickBuffer(int numChannels, int numSamples, std::shared_ptr<EventAggregator> eventAggregator);
    ~KickBuffer();

    // Appends numSamples frames of every channel of source (from its frame 0) at
    // writePosition; refused with a warning unless they fit strictly below the capacity.
    void copyFromBuffer(juce::AudioBuffer<float>& source, int numSamples);

    // Marking the buffer clean announces EVENT_NEED_REDRAW (value 0).
    void setDirty(bool flag);
    bool isDirty() const { return dirty.load(); }

    std::atomic<int> length{0};        // valid frames from frame 0
    std::atomic<int> writePosition{0}; // frame at which the next copy lands
    std::atomic<double> sampleRate{44100.0}; // samples a second the frames were rendered at
    std::atomic<bool> dirty{true};
    std::shared_ptr<EventAggregator> eventAggregator;

private:
    JUCE_LEAK_DETECTOR(KickBuffer)
};
