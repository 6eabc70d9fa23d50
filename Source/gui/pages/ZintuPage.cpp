/*
 * Builds the controls of one drum slot and carries edits between them, the stored parameters and
 * the slot's voice. A drawn curve goes from the page's private vector through publishCurve into
 * the voice's block, and the voice then rebuilds that envelope. Knob values go through the
 * parameter store, and the voice is told separately. Before most writes reachesSlot checks that
 * the page still belongs to the slot, since a restore can replace the voice underneath it. Events
 * may arrive on other threads, so receiveEvent just sets an atomic flag for the curve editors and
 * timerCallback does their repaint.
 */
#include "gui/pages/ZintuPage.h"

#include "core/debug.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/EditorOwner.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "voices/ZintuVoice.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// x (re-centred at construction), height of the "pitch" box and base of the lower
// control rows (the second value), width.
BoxPos pitchBox(10, 380, true, 440, 0);

} // namespace

// The order matters: the curve vectors get their size and contents before the editors take raw
// pointers to them, and the voice is fetched before the callbacks that use it are set. Without a
// synth or a valid section the page still builds, with zeroed curves, no position markers and no
// write-back.
ZintuPage::ZintuPage(EditorOwner* ownerIn, std::shared_ptr<juce::Font> smallFontIn,
                     std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> aggregator,
                     juce::AudioProcessorEditor* editorIn, juce::String pageName, const Images& imagesIn,
                     ParamValue* paramsIn, int sectionNrIn)
    : DrumPage(ownerIn, std::move(smallFontIn), std::move(bigFontIn), aggregator, editorIn, pageName, imagesIn,
               paramsIn, sectionNrIn, "parameterShowerHiHatPage")
{
    // Both vectors get their final size here. The editors keep the address of the first element,
    // so a later resize would leave them pointing at freed memory.
    ampCurve.assign((size_t) DrumSlot::splineBlockSize, 0.0);
    pitchCurve.assign((size_t) DrumSlot::splineBlockSize, 0.0);
    if (ownerIn != nullptr)
    {
        synth = ownerIn->getSynth();
        // Remembers how many restores had happened when the page was built; a different count
        // later means the slot may have been rebuilt.
        restoreGuard.builtAt(ownerIn->getRestoreCount());
    }

    // Centres the box on x = 230: with a width of 440 this gives 230 - 220 = 10. The box is shared
    // by all pages of this type, and each construction computes the same value.
    pitchBox.x = 230 - pitchBox.width / 2;
    clearComponents();

    auto* slot = getSlot();
    if (slot != nullptr)
        voice = slot->getZintuVoice();
    if (voice != nullptr)
    {
        // Only the page's publish writes these blocks, under this lock.
        const juce::ScopedLock el(eventLock);
        // A missing block leaves the zeros from the assignment above in place.
        if (voice->amplitudeSplineParams != nullptr)
            std::copy(voice->amplitudeSplineParams, voice->amplitudeSplineParams + DrumSlot::splineBlockSize,
                      ampCurve.begin());
        if (voice->pitchSplineParams != nullptr)
            std::copy(voice->pitchSplineParams, voice->pitchSplineParams + DrumSlot::splineBlockSize,
                      pitchCurve.begin());
    }
    else
    {
        DBG2("WARNIG: could not get any voice");
    }

    auto* colours = getColors();
    // The editor works directly on the vector passed in, so each curve needs its own vector and
    // that vector must outlive the editor.
    auto makeEditor = [&](std::vector<double>& curve, juce::Rectangle<int> bounds) {
        auto editorComponent = std::make_unique<SplineOscillatorEditor>(
            "PitchSplineOscillatorEditor", aggregator.get(), colours, curve.data(), ownerIn, sectionNrIn);
        editorComponent->setSplineDataParams(curve.data());
        editorComponent->setBounds(bounds);
        editorComponent->setParameterShower(&parameterShower);
        addAndMakeVisible(editorComponent.get());
        return editorComponent;
    };
    // The marker holds a reference to the slot, so none is made when there is no slot. The repaint
    // timer gets a raw pointer, which is why the destructor clears the timer before it frees the
    // markers.
    auto makeMarker = [&](juce::Rectangle<int> bounds) -> std::unique_ptr<SamplePositionShower> {
        if (slot == nullptr)
            return nullptr;
        auto marker = std::make_unique<SamplePositionShower>(*slot);
        marker->setBounds(bounds);
        addAndMakeVisible(marker.get());
        repaintTimer.addComponent(marker.get());
        return marker;
    };

    // The marker is added before the editor with the same bounds, so the editor lies in front of
    // it and receives the mouse.
    ampPositionShower = makeMarker({ 20, 50, 420, 100 });
    ampSplineOscillatorEditor = makeEditor(ampCurve, { 20, 50, 420, 100 });
    if (voice != nullptr)
        ampSplineOscillatorEditor->voiceUpdateCallback = [this](double* curve) { publishCurve(true, curve); };
    else
        DBG2("WARNING: no voice");

    pitchPositionShower = makeMarker({ 20, 160, 420, 200 });
    pitchSplineOscillatorEditor = makeEditor(pitchCurve, { 20, 160, 420, 200 });
    pitchSplineOscillatorEditor->showPointLabels = true;
    if (voice != nullptr)
    {
        pitchSplineOscillatorEditor->voiceUpdateCallback = [this](double* curve) { publishCurve(false, curve); };
        pitchSplineOscillatorEditor->pointToLabelCallback = [this](float y) { return pitchLabel(y); };
    }
    else
    {
        DBG2("WARNING: no voice");
    }

    // The length knob takes its starting value from the stored parameters here, before the voice
    // is given the same length further down.
    placeKnobs();
    finishConstruction(30, { EVENT_NEED_REDRAW, EVENT_PARAM_UPDATE, EVENT_MULTICHOICE_UPDATE }, "zintu");

    // The voice rebuilds both envelopes from the blocks, then takes the stored
    // length and top pitch (a new voice starts at 1000 Hz whatever local 6 holds).
    if (voice != nullptr && voiceParams != nullptr)
    {
        ampSplineOscillatorEditor->updateVoiceWithParams();
        pitchSplineOscillatorEditor->updateVoiceWithParams();
        if (reachesSlot())
        {
            voice->setSplineEnvelopeLength((float) voiceParams[5]);
            voice->setTopPitch((float) voiceParams[6]);
        }
    }
    else
    {
        DBG2("WARNING: no voice");
    }
}

// Everything that could call back into the page is stopped first: the timers, then the editors'
// callbacks, which capture this. The editors are then freed while the curve vectors they point
// into still exist.
ZintuPage::~ZintuPage()
{
    prepareTeardown();
    repaintTimer.stopAndClear();
    for (auto* e : { ampSplineOscillatorEditor.get(), pitchSplineOscillatorEditor.get() })
    {
        if (e == nullptr)
            continue;
        e->voiceUpdateCallback = nullptr;
        e->pointToLabelCallback = nullptr;
        removeChildComponent(e);
    }
    pitchSplineOscillatorEditor.reset();
    ampSplineOscillatorEditor.reset();
    for (auto* m : { ampPositionShower.get(), pitchPositionShower.get() })
        if (m != nullptr)
            removeChildComponent(m);
    ampPositionShower.reset();
    pitchPositionShower.reset();
}

// Returns a pointer into the synth, which the page keeps alive through its shared pointer. Null
// means no synth or a section number outside 0 to TAPLO_NUM_SLOTS - 1, so callers have to check.
DrumSlot* ZintuPage::getSlot() const
{
    const int slot = getSectionNr();
    if (synth == nullptr || slot < 0 || slot >= TAPLO_NUM_SLOTS)
        return nullptr;
    return &synth->getDrumSlot(slot);
}

//==============================================================================
void ZintuPage::placeKnobs()
{
    const int offset = getSectionOffset();
    makeLogo({ 120, 520, 220, 80 });

    // The box height doubles as the baseline of the lower controls: 380 puts the two knobs at y =
    // 410.
    const int base = pitchBox.y;
    if (!placeEqAndDistortion(base, offset))
        return;
    stereoMultiChoice(390, 570, 39, offset);

    parameterShower.setBounds(50, 100, getWidth() - 100, 45);

    // Parameter 5 of the section is the length. This value matters just on the first call, because
    // an existing length knob is kept as it is.
    const float storedLength = voiceParams != nullptr ? (float) GuiPage::shownValue(voiceParams[5]) : 0.0f;
    if (lengthKnob == nullptr)
        lengthKnob = placeCallbackKnob(10, base + 30, "length", [this](OzmiJuceKnob* k) { lengthChanged(k); },
                                       storedLength, 50, 0, false);
    placeKnobOrReposition(70, base + 30, 6, "top pitch", 50, 0, false, offset);
    repaint();
}

// The value is stored even when the page no longer reaches the slot; in that case just the direct
// call to the voice is left out.
void ZintuPage::lengthChanged(OzmiJuceKnob* knob)
{
    DBG2("callback");
    if (knob == nullptr)
        return;
    const float v = (float) knob->getValue();
    // The processor's own setter: stored, slot dirty, EVENT_PARAM_UPDATE; the host is not told.
    if (auto* processor = getOwner())
        processor->setParameterValue(getSectionOffset() + 5, static_cast<double>(v));
    if (voice == nullptr)
        DBG2("WARNING: no voice");
    else if (reachesSlot())
        voice->setSplineEnvelopeLength(v);
}

// The editor measures y downwards while the voice measures pitch upwards, so the height is
// flipped: y = 0.25 asks the voice for position 0.75. Without a voice the label reads "0Hz".
juce::String ZintuPage::pitchLabel(float y) const
{
    // yPosToHz refuses what would not fit an int.
    const int hz = voice != nullptr ? voice->yPosToHz(1.0f - y) : 0;
    return juce::String(hz) + "Hz";
}

//==============================================================================
bool ZintuPage::reachesSlot()
{
    // A retiring page must not touch the slot, even if the voice is still the same.
    if (waitingForDestruction.load() || isDestructing())
    {
        DBG2("waitingForDestruction, the slot is left alone");
        return false;
    }
    if (voice == nullptr)
        return false;
    auto* slot = getSlot();
    // Comparing addresses is reliable because the page's own shared pointer keeps its voice alive,
    // so a new voice cannot turn up at the same address.
    return restoreGuard.reaches(getOwner(), slot != nullptr && slot->getZintuVoice() == voice);
}

bool ZintuPage::isStale() const
{
    return restoreGuard.isStale(owner);
}

// Runs when an editor hands over its curve. A refused curve is not lost from view: it stays in the
// page's vector and the slot keeps its former block.
void ZintuPage::publishCurve(bool amplitude, const double* curve)
{
    if (curve == nullptr || !reachesSlot())
    {
        DBG2("WARNING: the curve stays on the page");
        return;
    }
    // The curve must hold splineBlockSize values, since that many are copied whatever the caller
    // passes.
    double* block = amplitude ? voice->amplitudeSplineParams : voice->pitchSplineParams;
    if (block == nullptr)
    {
        DBG2("WARNING: no spline block");
        return;
    }
    {
        // The sample-rate handler reads the blocks inside a delivery, under this lock.
        const juce::ScopedLock el(eventLock);
        std::copy(curve, curve + DrumSlot::splineBlockSize, block);
    }
    // The rebuild runs after this function's lock scope has ended, and just for the envelope whose
    // block changed.
    if (amplitude)
        voice->updateAmplitudeEnvelope();
    else
        voice->updatePitchEnvelope();
}

//==============================================================================
void ZintuPage::OzmiTextButtonCallback(OzmiTextButton*)
{
    DBG2("WARNING, unknwon button");
}

void ZintuPage::receiveEvent(EventType type, int value)
{
    // Both checks come before any member is used, because events can still be delivered while the
    // page is being taken down.
    if (isDestructing())
        return;
    if (waitingForDestruction.load())
    {
        DBG2("waiting for destruction, skipping event");
        return;
    }
    // The top pitch knob writes parameter 6 of the section, and its event is what brings the new
    // value to the voice. The restore check used here is not reachesSlot, which belongs to the
    // message thread.
    if (type == EVENT_PARAM_UPDATE && value == getSectionOffset() + 6)
    {
        // Any thread (host automation): the voice stores the pitch atomically; the
        // editors are repainted by the page timer.
        auto* processor = getOwner();
        if (voice != nullptr && voiceParams != nullptr && processor != nullptr
            && restoreGuard.noRestoreSince(*processor))
        {
            voice->setTopPitch((float) voiceParams[6]);
            needSplineEditorRepaint = true;
        }
        else
        {
            DBG2("WARNING: no voice");
        }
    }
    // An event for a chooser this page does not have ends here and reaches neither frameEvent nor
    // commonEvent. Events of other sections pass on.
    if (type == EVENT_MULTICHOICE_UPDATE && withinSection(value) && getMultiChoice(value - getSectionOffset()) == nullptr)
    {
        DBG2("WARNING: no multiChoice on paramNr");
        return;
    }
    // A redraw with value 0 does not redraw the background.
    if (!(type == EVENT_NEED_REDRAW && value <= 0))
        frameEvent(type, value);
    // Also runs for a redraw with value 0, which skipped frameEvent.
    commonEvent(type, value);
}

void ZintuPage::paint(juce::Graphics& g)
{
    if (skipRepaint.load())
    {
        DBG2("skiprepaint...");
        return;
    }
    // A retiring page paints nothing and drops its pending background redraw.
    if (waitingForDestruction.load())
    {
        DBG2("waitingForDestruction");
        needToRedrawGeneratedBackground = false;
        return;
    }
    DrumPage::paint(g);
}

void ZintuPage::timerCallback()
{
    triggerTimeouts();
    GuiPage::timerCallback();
    // Checked again after the base class has run, before the guard and the editors are used.
    if (isDestructing())
        return;
    // A rebuild can be asked for just while the page is not retiring and still has an editor to
    // ask.
    if (restoreGuard.takeRebuildRequest(getOwner(), !waitingForDestruction.load() && getEditor() != nullptr))
        askEditorForRebuild();
    // Reading and clearing in one step keeps a pitch change that arrives during the repaint: it
    // sets the flag again for the next tick.
    if (needSplineEditorRepaint.exchange(false))
    {
        // The pitch labels follow the top pitch.
        if (ampSplineOscillatorEditor != nullptr)
            ampSplineOscillatorEditor->repaint();
        if (pitchSplineOscillatorEditor != nullptr)
            pitchSplineOscillatorEditor->repaint();
    }
}

// The editors are disabled first so that they take no more mouse input; the flag then makes
// events, painting and slot writes return early.
void ZintuPage::prepareForDestruction()
{
    if (ampSplineOscillatorEditor != nullptr)
        ampSplineOscillatorEditor->setEnabled(false);
    if (pitchSplineOscillatorEditor != nullptr)
        pitchSplineOscillatorEditor->setEnabled(false);
    waitingForDestruction = true;
}

juce::String ZintuPage::valueText(int paramNr, float value)
{
    // Parameters 0 to 2 are the three EQ sliders and share one text format; the rest use the base
    // class's text.
    if (paramNr >= 0 && paramNr <= 2)
        return eqText(value);
    return DrumPage::valueText(paramNr, value);
}

void ZintuPage::drawBoxes(juce::Graphics& g)
{
    drawPrettyBox(g, (float) pitchBox.x, 10.0f, (float) pitchBox.width, (float) pitchBox.y, 5.0f, "pitch", false,
                  0.0f);
    // The labels are placed relative to the components of parameters 0, 1 and 2, so they follow
    // the sliders when placeKnobs moves them.
    textOverComponent(g, 0, "warm eq");
    textLeftOfComponent(g, 0, "l");
    textLeftOfComponent(g, 1, "m");
    textLeftOfComponent(g, 2, "h");
}
