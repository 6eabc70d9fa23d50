#include "voices/KickBuffer.h"

#include "core/debug.h"

KickBuffer::KickBuffer(int numChannels, int numSamples, std::shared_ptr<EventAggregator> eventAggregator_)
    : juce::AudioBuffer<float>(numChannels, numSamples),
      eventAggregator(std::move(eventAggregator_))
{
}

KickBuffer::~KickBuffer() = default;

void KickBuffer::copyFromBuffer(juce::AudioBuffer<float>& source, int numSamples)
{
    const int position = writePosition.load();
    if (numSamples < 0 || numSamples > source.getNumSamples() || position < 0
        || position + numSamples >= getNumSamples())
    {
        DBG2("WARNING, not enough buffer");
        return;
    }
    const int channels = std::min(source.getNumChannels(), getNumChannels());
    for (int c = 0; c < channels; ++c)
        copyFrom(c, position, source, c, 0, numSamples);
    writePosition = position + numSamples;
    length = position + numSamples;
}

void KickBuffer::setDirty(bool flag)
{
    dirty = flag;
    // Called by the pre-render thread while it holds the kick voice's lock: post the
    // redraw (delivered on the message thread) instead of taking the event lock here,
    // which a drum-type change holds while it waits for the slot.
    if (! flag && eventAggregator != nullptr)
        eventAggregator->postEvent(EVENT_NEED_REDRAW, 0, false);
}
