#pragma once
// The start of a slot's sound source, next to the chooser of that source: for a kick
// slot the processed thump (the attack sample its thump player plays), for a hi-hat,
// snare or cymbal slot the start of its granular noise. The span drawn is the thump
// length of the slot's parameter 10 (1 to 71 ms at 44100 samples a second); the
// kick's display fades the wave with a half-cosine from 1 at the left edge towards 0
// at the right edge. GrainWaveShower is the same display without the fade.
//
// The wave is drawn into an image the display keeps (made at the first paint, at the
// size of that moment). The source is picked up through the slot's getters, never
// under the slot's lock (the audio thread tries it and would skip the slot); a thump
// is reduced to one value per column under g_thumpLock, only tried, a texture from a
// copy of it; the image is drawn after the lock is released. On a busy lock the last image stays, the events
// EVENT_NEED_REDRAW_WAVES (1) and EVENT_NEED_REDRAW (0) go out and another paint is
// asked for. Parameter 10 is clamped into 0 .. 1 (not a number: 0) for the span, so
// no value of a restored state reads outside the source. A right click is handed to
// the linked chooser, which opens its list. Message thread only.

#include <JuceHeader.h>

#include "gui/Colorable.h"
#include "gui/controls/WaveColumns.h"

#include <memory>
#include <vector>

class EditorOwner;
class ThumpChooserMultiChoice;

class ThumpWaveShower : public Colorable
{
public:
    ThumpWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                    EditorOwner* owner, int sectionNr);
    ~ThumpWaveShower() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    // The chooser that right clicks are handed to (not owned; may go first).
    void setMultiChoice(ThumpChooserMultiChoice* chooser);

    // Reduces the drawn span of the slot's source to one value per column of a
    // display `width` wide. False when the slot is busy or has no drawable source
    // (then `busy` tells which); `columns` is left alone then.
    virtual bool readColumns(std::vector<float>& columns, int width, bool& busy);

    // The span in samples that parameter value p draws (p clamped into 0 .. 1, NaN as 0).
    static float spanInSamples(double p);

    bool isRetryPending() const { return retry.isPending(); }
    const juce::Image& getWaveImage() const { return waveImage; }

    // While set, painting draws nothing (written by the owning page).
    bool skipRepaint = false;

protected:
    // For GrainWaveShower: joins the event bus only when `join` is set.
    ThumpWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                    EditorOwner* owner, int sectionNr, bool join);

    EditorOwner* owner = nullptr;
    bool doFade = true;
    juce::Component::SafePointer<juce::Component> multiChoice;
    bool needNewImage = true;
    juce::Image waveImage;
    int sectionNr = 0;
    PaintRetry retry{ *this };

private:
    void askAgain();
    void redrawImage(const std::vector<float>* columns);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ThumpWaveShower)
};

class GrainWaveShower : public ThumpWaveShower
{
public:
    enum GrainType
    {
        SNARE_GRAIN = 0,
        HIHAT_GRAIN = 1
    };

    GrainWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                    EditorOwner* owner, GrainType type, int sectionNr);
    ~GrainWaveShower() override;

    GrainType grainType;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GrainWaveShower)
};
