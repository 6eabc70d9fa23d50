#pragma once
// The page of a Zintu slot: the amplitude curve (upper editor) and the pitch
// curve with hertz labels (lower editor), each over a play-position stripe, the
// "length" knob (a callback knob writing local 5 without telling the host), the
// "top pitch" knob (local 6), three EQ sliders, a saturation knob, a
// saturation-type chooser and the stereo choice.
//
// The page holds the slot's voice, which keeps both curve blocks alive, for as
// long as it lives. Each editor draws into a copy of its block that the page
// owns; the page publishes it into the slot's block under the event bus's lock
// (the sample-rate handler reads the blocks under it on the host's thread) and
// has the voice rebuild that envelope. After a restore, or once the slot has
// other voices, nothing the page does reaches the slot, and it asks the editor
// to build it anew. When it is built it hands the stored length and top pitch
// to the voice.

#include "gui/pages/DrumPage.h"
#include "gui/pages/RestoreGuard.h"

#include "gui/controls/OzmiTextButton.h"
#include "gui/controls/SamplePositionShower.h"
#include "gui/controls/SplineOscillatorEditor.h"

#include <atomic>
#include <memory>
#include <vector>

class DrumSlot;
class OzmiJuceKnob;
class PevraSynthesizer;
class ZintuVoice;

class ZintuPage : public DrumPage, public OzmiTextButtonListener
{
public:
    ZintuPage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont, std::shared_ptr<juce::Font> bigFont,
              std::shared_ptr<EventAggregator> eventAggregator, juce::AudioProcessorEditor* editor,
              juce::String pageName, const Images& images, ParamValue* params, int sectionNr);
    ~ZintuPage() override;

    void placeKnobs();
    // The page has no buttons of its own: only logs.
    void OzmiTextButtonCallback(OzmiTextButton* button) override;
    void receiveEvent(EventType type, int value) override;
    void paint(juce::Graphics& g) override;
    void timerCallback() override;
    void prepareForDestruction() override;
    juce::String valueText(int paramNr, float value) override;

    // The label of a pitch point at relative height y (0 at the top): whole hertz and "Hz".
    juce::String pitchLabel(float y) const;

    // For the editor and tests.
    SplineOscillatorEditor* getAmpEditor() const { return ampSplineOscillatorEditor.get(); }
    SplineOscillatorEditor* getPitchEditor() const { return pitchSplineOscillatorEditor.get(); }
    SamplePositionShower* getAmpPositionShower() const { return ampPositionShower.get(); }
    SamplePositionShower* getPitchPositionShower() const { return pitchPositionShower.get(); }
    OzmiJuceKnob* getLengthKnob() const { return lengthKnob.get(); }
    std::shared_ptr<ZintuVoice> getVoice() const { return voice; }
    bool isStale() const;
    bool getNeedSplineEditorRepaint() const { return needSplineEditorRepaint.load(); }

protected:
    void drawBoxes(juce::Graphics& g) override;

private:
    DrumSlot* getSlot() const;
    // Not retiring, no restore since the page was built and its voice still the
    // slot's. Message thread.
    bool reachesSlot();
    // An editor's write-back: its curve into the slot's block, then that envelope rebuilt.
    void publishCurve(bool amplitude, const double* curve);
    void lengthChanged(OzmiJuceKnob* knob);

    std::shared_ptr<PevraSynthesizer> synth;
    std::shared_ptr<ZintuVoice> voice;
    // The editors' blocks: private copies of the slot's blocks.
    std::vector<double> ampCurve;
    std::vector<double> pitchCurve;
    RestoreGuard restoreGuard;

    std::atomic<bool> waitingForDestruction{ false };
    std::atomic<bool> needSplineEditorRepaint{ false };

    std::unique_ptr<SamplePositionShower> ampPositionShower;
    std::unique_ptr<SamplePositionShower> pitchPositionShower;
    std::unique_ptr<SplineOscillatorEditor> ampSplineOscillatorEditor;
    std::unique_ptr<SplineOscillatorEditor> pitchSplineOscillatorEditor;
    std::shared_ptr<OzmiJuceKnob> lengthKnob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZintuPage)
};
