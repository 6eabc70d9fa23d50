#pragma once
// The page of a sample-player slot: a WAV file or a folder of WAV files picked
// through the sample dialog or the chooser of the files found so far, the
// waveform with a play-position stripe, the amplitude-envelope switch and the
// envelope curve drawn over the waveform, three EQ sliders, a saturation knob, a
// saturation-type chooser and the stereo choice.
//
// The page holds the slot's voice (which keeps the slot's envelope block alive)
// for as long as it lives. The curve editor draws into a copy of the block that
// the page owns. The page publishes the curve, and loads a chosen sample, through
// the processor's state-call writes: under the state-call lock, so the state
// writer never sees a curve half written and no restore comes between the check
// and the change; at once when no state call runs, else when it ends (the page
// never waits, and the edit survives the page). A restore (counted by the
// processor) makes the page stale: from then on nothing it does reaches the slot
// (a curve edited before the restore never replaces the restored one) and it
// asks the editor to build it anew.
//
// Event handlers off the message thread only set flags; the page timer (1 Hz)
// carries them out.

#include "gui/pages/DrumPage.h"
#include "gui/pages/RestoreGuard.h"

#include "gui/controls/OzmiTextButton.h"
#include "gui/controls/SamplePlayerWaveShower.h"
#include "gui/controls/SamplePositionShower.h"
#include "gui/controls/SplineOscillatorEditor.h"
#include "gui/controls/ThumpChooserMultiChoice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DrumSlot;
class PevraSynthesizer;
class SamplePlayerVoice;

class SamplePlayerPage : public DrumPage, public OzmiTextButtonListener, public ThumpChooserMultiChoiceListener
{
public:
    SamplePlayerPage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont,
                     std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventAggregator,
                     juce::AudioProcessorEditor* editor, juce::String pageName, const Images& images,
                     ParamValue* params, int sectionNr);
    ~SamplePlayerPage() override;

    void placeKnobs();
    // Adds the processor's last-opened path to the chooser unless it is empty or
    // names the folder last opened. Message thread.
    void updateThumpMultiChoice();
    // The envelope button enabled while a sample is loaded, the curve shown while
    // one is loaded and the envelope is on. Off the message thread it only flags
    // the work for the page timer.
    void updateSplineOscillatorEditorVisability();
    // The sample dialog (one open in the process at a time). Message thread.
    void openFileDialog();

    void OzmiTextButtonCallback(OzmiTextButton* button) override;
    void fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser) override;
    void receiveEvent(EventType type, int value) override;
    void paint(juce::Graphics& g) override;
    void timerCallback() override;
    void prepareForDestruction() override;
    juce::String valueText(int paramNr, float value) override;

    // For the editor and tests.
    ThumpChooserMultiChoice& getChooser() { return thumpMultiChoice; }
    SamplePlayerWaveShower& getWaveShower() { return samplePlayerWaveShower; }
    SamplePositionShower* getPositionShower() const { return samplePositionShower.get(); }
    SplineOscillatorEditor* getSplineEditor() const { return splineOscillatorEditor.get(); }
    OzmiTextButton* getOpenButton() const { return openButton.get(); }
    OzmiTextButton* getEnvelopeButton() const { return ampEnvelopeActiveButton.get(); }
    std::shared_ptr<SamplePlayerVoice> getVoice() const { return voice; }
    // A restore came after the page read the slot: nothing it does reaches the slot.
    bool isStale() const;
    bool isWaitingForDestruction() const { return waitingForDestruction.load(); }
    bool getNeedVisibilityUpdate() const { return needVisibilityUpdate.load(); }
    bool getNeedChooserUpdate() const { return needChooserUpdate.load(); }
    // A curve waits for a state call to end before it is published.
    bool isPublishPending() const;

    // Shared by every sample-player page of the process.
    static SampleDialogState& dialogState();
    static juce::File getLastDirOpened();
    static void setLastDirOpened(const juce::File& folder);

protected:
    void drawBoxes(juce::Graphics& g) override;

private:
    DrumSlot* getSlot() const;
    // True while the page still speaks for the slot: not retiring, no restore
    // since it was built, and its voice still the slot's. Message thread.
    bool reachesSlot();
    // The editor's write-back: the page's curve into the slot's block, then the
    // slot's envelope rebuilt from it. Message thread.
    void publishEnvelope(const double* curve);
    void dialogFinished(const juce::File& chosen);
    // Loads the sample into the slot (and, with a path, records it as the last opened
    // path; with folder, as the voice's folder). True when it ran now, false when it
    // waits for a state call to end.
    bool loadIntoSlot(const ThumpData& sample, const std::string& openedPath, bool folder);
    // After a load that did not take, the chooser shows the sample the slot kept.
    void showSlotSample();
    void doVisibilityUpdate();

    std::shared_ptr<PevraSynthesizer> synth;
    std::shared_ptr<SamplePlayerVoice> voice;
    // The curve editor's block, a private copy of the slot's block.
    std::vector<double> envelopeCurve;
    RestoreGuard restoreGuard;
    // The curve waiting to be published, shared with the write that publishes it.
    struct PendingCurve
    {
        std::mutex mutex;
        std::vector<double> curve;
        bool queued = false;
    };
    std::shared_ptr<PendingCurve> pendingCurve = std::make_shared<PendingCurve>();
    // Set by a load into the slot, wherever it ran; read by the page timer.
    std::shared_ptr<std::atomic<bool>> slotSampleChanged = std::make_shared<std::atomic<bool>>(false);
    // The wave view's wiring flag (it reads the loaded state from the slot itself).
    bool waveWired = true;

    std::atomic<bool> waitingForDestruction{ false };
    std::atomic<bool> needWaveRepaint{ true };
    std::atomic<bool> needVisibilityUpdate{ false };
    std::atomic<bool> needChooserUpdate{ false };
    std::atomic<bool> restoreSeen{ false };

    ThumpChooserMultiChoice thumpMultiChoice;
    SamplePlayerWaveShower samplePlayerWaveShower;
    std::unique_ptr<SamplePositionShower> samplePositionShower;
    std::unique_ptr<OzmiTextButton> openButton;
    std::unique_ptr<OzmiTextButton> ampEnvelopeActiveButton;
    std::unique_ptr<SplineOscillatorEditor> splineOscillatorEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SamplePlayerPage)
};
