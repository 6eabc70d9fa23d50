#pragma once
// The sample-player slot's loaded sample, unprocessed, with its length at the rate
// it plays at (the host's); without a sample it asks the user to load one. Clicks
// do nothing. Its drawing is buffered in an image, so it paints only when a repaint
// is asked for.
//
// Whether a sample is loaded is read at every paint from the slot's current voice,
// through the slot's getters: a rebuild of the slot (a restore rebuilds every slot)
// frees the voice the page once pointed at. `anythingLoaded` only says that the page
// has wired the display (null: nothing is drawn).
//
// The getters pick up the buffer and the voice without the slot's lock, which the
// audio thread tries (it would skip the slot while a paint held it). The samples are
// reduced to one value per column under the sample players' lock (a load swaps the
// buffer under it), a stretch of columns at a time, so the audio thread never waits
// long; the path and the text are drawn after it is released.

#include <JuceHeader.h>

#include "gui/controls/MainWaveShower.h"

#include <vector>

class SamplePlayerWaveShower : public MainWaveShower
{
public:
    SamplePlayerWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                           EditorOwner* owner, int sectionNr);
    ~SamplePlayerWaveShower() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    // The loaded sample reduced to one value per column of a display `width` wide,
    // its length, and whether the slot's voice has a sample. False when nothing can
    // be drawn; `busy` tells whether a lock was busy.
    bool readSampleColumns(std::vector<float>& columns, int width, int& length, bool& loaded, bool& busy);

    // Set by the page; not owned. Null: the display is not wired and draws nothing.
    bool* anythingLoaded = nullptr;

    // The most samples reduced under one hold of the sample players' lock.
    static constexpr int samplesPerLockHold = 16384;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SamplePlayerWaveShower)
};
