#include "gui/controls/SamplePlayerWaveShower.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "engine/DrumSlot.h"
#include "voices/SamplePlayerVoice.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

SamplePlayerWaveShower::SamplePlayerWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                                               EditorOwner* processor, int slot)
    : MainWaveShower(name, std::move(eventAggregator), processor, slot, false)
{
    setBufferedToImage(true);
    joinEventBus();
}

SamplePlayerWaveShower::~SamplePlayerWaveShower()
{
    leaveEventBus();
}

void SamplePlayerWaveShower::mouseDown(const juce::MouseEvent&)
{
    DBG2("click on the sample display does nothing");
}

void SamplePlayerWaveShower::paint(juce::Graphics& g)
{
    if (skipRepaint)
    {
        DBG2("skipRepaint == true");
        return;
    }
    if (anythingLoaded == nullptr)
    {
        DBG2("anythingLoaded is nullptr");
        return;
    }
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
        return;

    std::vector<float> columns;
    int length = 0;
    bool loaded = false;
    bool busy = false;
    if (!readSampleColumns(columns, w, length, loaded, busy))
    {
        if (busy)
            retry.request();
        return;
    }

    drawBackground(g);
    if (loaded)
    {
        strokeWave(g, WaveColumns::makePath(columns, h), 64.0f / 255.0f);
        // The sample plays a frame per output sample: its length at the host's rate.
        drawLength(g, length, g_samplerate_double.load(), { w - 100, 5, 100, 10 });
    }
    else
    {
        g.setColour(juce::Colours::black);
        g.drawText("Please load a sample", getLocalBounds(), juce::Justification::centred, true);
    }
}

bool SamplePlayerWaveShower::readSampleColumns(std::vector<float>& columns, int width, int& length, bool& loaded,
                                               bool& busy)
{
    busy = false;
    loaded = false;
    length = 0;
    auto* slot = getSlot();
    if (slot == nullptr || width <= 0)
        return false;

    // Through the slot's getters, never its lock (the audio thread would skip the slot).
    std::shared_ptr<juce::AudioBuffer<float>> clean = slot->getSamplerVoiceCleanBuffer();
    std::shared_ptr<SamplePlayerVoice> voice = clean != nullptr ? slot->getSamplerVoice() : nullptr;
    if (clean == nullptr)
    {
        DBG2("WARNING: could not get hold of kickBuffer");
        return false;
    }
    columns.assign((size_t) width, 0.0f);
    loaded = voice != nullptr && voice->sampleLoaded.load();
    if (!loaded)
        return true;

    // A load swaps the buffer's storage under g_samplePlayerLock, which the audio
    // thread also takes for every sample voice: hold it for a stretch of columns at a
    // time, and give up (another paint follows) if the sample changed in between.
    const float* data = nullptr;
    int column = 0;
    while (column < width)
    {
        if (column > 0)
            std::this_thread::yield(); // lets a thread that waits for the lock in first
        const juce::ScopedTryLock pl(g_samplePlayerLock);
        if (!pl.isLocked())
        {
            DBG2("could not get lock for drum slot %i", sectionNr);
            busy = true;
            return false;
        }
        const int currentLength = juce::jlimit(0, clean->getNumSamples(), voice->getCleanSampleLength());
        const float* currentData = clean->getNumChannels() > 0 ? clean->getReadPointer(0) : nullptr;
        if (column == 0)
        {
            length = currentLength;
            data = currentData;
        }
        else if (currentLength != length || currentData != data)
        {
            DBG2("the sample changed while it was drawn, drawing again");
            busy = true;
            return false;
        }
        const float x = WaveColumns::samplesPerPixel(length / 44100.0, width);
        const int stretch = std::max(1, (int) ((float) samplesPerLockHold / std::max(1.0f, std::ceil(x))));
        const int end = std::min(width, column + stretch);
        WaveColumns::reduce(data, length, width, length / 44100.0, columns.data(), column, end);
        column = end;
    }
    return true;
}
