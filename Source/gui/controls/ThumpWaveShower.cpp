/*
 * Draws the opening stretch of a drum slot's sound as a waveform into a kept image. paint asks
 * readColumns for one value per pixel column, redrawImage turns those values into strokes, and the
 * image is then copied to the screen. A failed read leads to askAgain, which requests another
 * paint; the busy flag decides whether the old image stays or an empty frame replaces it. The fade
 * flag and the image are shared between these steps, and a derived display changes the fade before
 * it joins the event bus.
 */
#include "gui/controls/ThumpWaveShower.h"

#include "core/debug.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/EditorOwner.h"
#include "gui/controls/ThumpChooserMultiChoice.h"
#include "voices/GranularBuffer.h"
#include "voices/ThumpPlayer.h"

#include <algorithm>
#include <cmath>

// Delegates with join set, so an object of this class is on the event bus as soon as it is built.
ThumpWaveShower::ThumpWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                                 EditorOwner* processor, int slot)
    : ThumpWaveShower(name, std::move(eventAggregator), processor, slot, true)
{
}

// A derived class passes false and joins in its own constructor body, so no event can reach it
// before its own members are set.
ThumpWaveShower::ThumpWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                                 EditorOwner* processor, int slot, bool join)
    : Colorable(name, std::move(eventAggregator)), owner(processor), sectionNr(slot)
{
    // The parameter hides the member of the same name, hence the explicit this.
    this->name = "ThumpWaveShower" + name;
    if (join)
        joinEventBus();
}

ThumpWaveShower::~ThumpWaveShower()
{
    leaveEventBus();
}

GrainWaveShower::GrainWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                                 EditorOwner* processor, GrainType type, int slot)
    : ThumpWaveShower(name, std::move(eventAggregator), processor, slot, false), grainType(type)
{
    // Set before joining the bus, so a paint triggered by an event already sees the display
    // without its fade.
    doFade = false;
    joinEventBus();
}

GrainWaveShower::~GrainWaveShower()
{
    // Leaves before the derived part is destroyed. The base destructor calls leaveEventBus again,
    // so that call has to tolerate being repeated.
    leaveEventBus();
}


float ThumpWaveShower::spanInSamples(double p)
{
    // NaN is caught first because jlimit compares and would pass it through. With p = 1 the length
    // is 71 ms, and 0.071 x 44100 gives 3131.1 samples.
    const float value = std::isnan(p) ? 0.0f : (float) juce::jlimit(0.0, 1.0, p);
    return thumpLengthParamToSeconds(value) * 44100.0f;
}

bool ThumpWaveShower::readColumns(std::vector<float>& columns, int width, bool& busy)
{
    // Cleared at the start, so a false result with busy still false means there is nothing to
    // draw, not that a lock was taken.
    busy = false;
    if (owner == nullptr || sectionNr < 0 || sectionNr >= 12 || width <= 0)
        return false;
    auto synth = owner->getSynth();
    if (synth == nullptr)
        return false;
    auto& slot = synth->getDrumSlot(sectionNr);
    // Parameters lie in blocks of 50 per slot: for slot 3 this reads index 3 x 50 + 10 = 160.
    const double p = owner->getParams()[sectionNr * 50 + 10].load();
    const double seconds = spanInSamples(p) / 44100.0;

    // The sources through the slot's getters, never under its lock: the audio
    // thread tries that lock and would skip the slot while a paint held it.
    const auto type = slot.getDrumType();
    if (type == DRUM_TYPE_KICK)
    {
        auto player = slot.getThumpPlayer();
        if (player == nullptr)
            return false;
        // Thump buffers are replaced and rewritten under g_thumpLock.
        const juce::ScopedTryLock tl(g_thumpLock);
        // The lock is held until this block ends, so the buffer cannot be swapped while it is
        // being reduced.
        if (!tl.isLocked())
        {
            busy = true;
            return false;
        }
        auto* buffer = player->getThumpBuffer();
        if (buffer == nullptr || buffer->getNumChannels() < 1)
            return false;
        // Sized after the last check that can fail, which keeps the caller's vector untouched on a
        // false result.
        columns.assign((size_t) width, 0.0f);
        WaveColumns::reduce(buffer->getReadPointer(0), buffer->getNumSamples(), width, seconds, columns.data(), 0,
                            width);
        return true;
    }
    if (type == DRUM_TYPE_HIHAT || type == DRUM_TYPE_SNARE || type == DRUM_TYPE_CYMBAL)
    {
        // A copy of the texture, taken under the texture's own lock (a new texture
        // is swapped in under it); no later load changes it.
        auto granular = slot.getGranularBuffer();
        if (granular == nullptr)
            return false;
        const auto texture = granular->copyChannelZero();
        if (texture == nullptr)
            return false;
        columns.assign((size_t) width, 0.0f);
        WaveColumns::reduce(texture.get(), granular->getGranularBufferSize(), width, seconds, columns.data(), 0, width);
        return true;
    }
    return false;
}

void ThumpWaveShower::askAgain()
{
    DBG2("couldn't lock, sending EVENT_NEED_REDRAW_WAVES");
    if (eventAggregator != nullptr)
    {
        // The events need an aggregator, while the retry below works without one, so a repaint is
        // requested in either case.
        eventAggregator->sendEvent(EVENT_NEED_REDRAW_WAVES, 1, false);
        eventAggregator->sendEvent(EVENT_NEED_REDRAW, 0, false);
    }
    retry.request();
}

void ThumpWaveShower::redrawImage(const std::vector<float>* columns)
{
    const int w = waveImage.getWidth();
    const int h = waveImage.getHeight();
    // The image is reused and the grey fill is translucent; without clearing, old waves would
    // shine through and the grey would grow denser with each redraw.
    waveImage.clear(waveImage.getBounds());
    juce::Graphics ig(waveImage);
    ig.setColour(juce::Colours::black);
    ig.drawRect(0, 0, w, h, 1);
    ig.fillAll(juce::Colour((juce::uint8) 100, (juce::uint8) 100, (juce::uint8) 100, (juce::uint8) 100));
    // No columns means no source: the frame and grey background remain as an empty display.
    if (columns == nullptr)
        return;

    std::vector<float> values(*columns);
    // The angle runs from 0 towards pi across the width. At 100 columns the factor is 1 at column
    // 0, 0.5 at column 50 and about 0.0002 at column 99.
    const float step = juce::MathConstants<float>::pi / (float) w;
    float angle = 0.0f;
    for (auto& v : values)
    {
        const float fade = doFade ? 0.5f + 0.5f * std::cos(angle) : 1.0f;
        v *= fade;
        angle += step;
    }
    const auto path = WaveColumns::makePath(values, h);
    const juce::Colour colour(220, 240, 255);
    // A wide, faint stroke goes under the thin, opaque one, which gives the line a soft edge.
    ig.setColour(colour.withAlpha((juce::uint8) 48));
    ig.strokePath(path, juce::PathStrokeType(2.5f));
    ig.setColour(colour);
    ig.strokePath(path, juce::PathStrokeType(1.0f));
}

void ThumpWaveShower::paint(juce::Graphics& g)
{
    if (skipRepaint)
    {
        DBG2("skiprepaint...");
        return;
    }
    if (owner == nullptr)
    {
        DBG2("WARNING, no owner should be impossible!");
        return;
    }
    auto synth = owner->getSynth();
    if (synth == nullptr || sectionNr < 0 || sectionNr >= 12)
    {
        DBG2("WARNING: no drum slot %i", sectionNr);
        return;
    }
    if (needNewImage)
    {
        // Returns with the flag still set, so the image is made by a later paint once the
        // component has a size.
        if (getWidth() <= 0 || getHeight() <= 0)
            return;
        needNewImage = false;
        waveImage = juce::Image(juce::Image::ARGB, getWidth(), getHeight(), true);
    }
    // Other slot types leave before the read, so they do not start a chain of retries.
    const auto type = synth->getDrumSlot(sectionNr).getDrumType();
    if (type != DRUM_TYPE_KICK && type != DRUM_TYPE_SNARE && type != DRUM_TYPE_HIHAT && type != DRUM_TYPE_CYMBAL)
    {
        DBG2("WARNING: slot is not a kick ,snare, hihat or cymbal, abort paint");
        return;
    }

    std::vector<float> columns;
    bool busy = false;
    if (readColumns(columns, waveImage.getWidth(), busy))
    {
        redrawImage(&columns);
    }
    else if (busy)
    {
        // The last image stays.
        DBG2("failed to lock, skip paint");
        askAgain();
    }
    else
    {
        DBG2("WARNING, getting bad sound pointer as read pointer!!! %p", (void*) nullptr);
        // Nothing to draw replaces the old wave by the empty frame, so a sound that is gone does
        // not stay visible. The retry picks up a source that appears later.
        redrawImage(nullptr);
        askAgain();
    }
    g.drawImageAt(waveImage, 0, 0);
}

void ThumpWaveShower::setMultiChoice(ThumpChooserMultiChoice* chooser)
{
    // Held as a SafePointer, which turns null when the chooser is deleted; mouseDown tests for
    // that before handing over the click.
    multiChoice = chooser;
}

void ThumpWaveShower::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (e.mods.isRightButtonDown())
    {
        DBG2("right");
        if (auto* chooser = multiChoice.getComponent())
            chooser->mouseDown(e);
        return;
    }
    DBG2("left");
}
