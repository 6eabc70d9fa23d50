#pragma once
// The page of a kick slot: the "body" box (pitch, sweep, click, the nested "sub/fm"
// box, "lock to note" and "invert phase"), the "thump" box (the slot's attack
// sample: its waveform, a chooser of built-in and user samples, "open" for a WAV
// file or folder, level, length and colour), the "noise" box, the warm EQ and the
// distortion below it, and the pre-rendered kick along the bottom.
//
// Both waveform views follow every sound change: a change asks for a wave repaint
// now and once more 100 ms later (one deferred callback however many requests).
// Every kick page of the process is built and destroyed under kickPageLock; the
// destructor waits until the page is ready (200 ms after it was built).
//
// Events off the message thread only set atomics; the 10 Hz page timer and the
// next paint do the work.

#include "gui/controls/MainWaveShower.h"
#include "gui/controls/OzmiTextButton.h"
#include "gui/controls/ThumpChooserMultiChoice.h"
#include "gui/controls/ThumpWaveShower.h"
#include "gui/pages/DrumPage.h"

#include <atomic>
#include <memory>

class ThumpPlayer;

// Held by every kick page through its construction and destruction.
extern juce::CriticalSection kickPageLock;

class MainGuiPage : public DrumPage, public ThumpChooserMultiChoiceListener, public OzmiTextButtonListener
{
public:
    MainGuiPage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont,
                std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventAggregator,
                juce::AudioProcessorEditor* editor, juce::String pageName, const Images& images, ParamValue* params,
                std::shared_ptr<juce::PropertySet> settings, int sectionNr);
    ~MainGuiPage() override;

    // Whether the page may go now: constructed, nothing owed, 200 ms since it was built.
    bool ready();
    // Stops all further work before the destructor.
    void prepareForReady() override;
    void placeKnobs();
    // Adds the processor's last opened sample path to the chooser unless it is the
    // folder this page type opened last.
    void updateThumpMultiChoice();
    // Repaints both waveform views now and once more 100 ms later. Message thread.
    void setNeedWaveRepaint();
    void openFileDialog();

    void receiveEvent(EventType type, int value) override;
    void paint(juce::Graphics& g) override;
    // The page timer's tick; it rests when nothing is left for it (see hasTimerWork).
    void timerCallback() override;
    // Schedules as the base does and wakes the resting page timer.
    void setTimeout(std::function<void()> callback, long long ms, int id) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void OzmiTextButtonCallback(OzmiTextButton* button) override;
    void fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser) override;
    void doDebugThing() override;
    juce::String valueText(int paramNr, float value) override;

    ThumpChooserMultiChoice& getThumpMultiChoice() { return thumpMultiChoice; }
    ThumpWaveShower& getThumpWaveShower() { return thumpWaveShower; }
    MainWaveShower& getMainWaveShower() { return mainWaveShower; }
    OzmiTextButton* getOpenButton() const { return openButton.get(); }
    OzmiTextButton* getInvertPhaseButton() const { return invertPhaseButton.get(); }
    OzmiTextButton* getLockToNoteButton() const { return lockToNoteButton.get(); }
    bool getNeedWaveRepaint() const { return needWaveRepaint.load(); }
    bool isWaitingForDestruction() const { return waitingForDestruction.load(); }

    // The folder last chosen in a kick page's dialog (process-wide).
    static juce::File getLastDirOpened();
    static void setLastDirOpened(const juce::File& folder);
    static SampleDialogState& sampleDialogState();

protected:
    void drawBoxes(juce::Graphics& g) override;
    bool showsTextWithoutControl() const override { return true; }
    void onNeedRedraw() override;
    // Starts the resting page timer again.
    void onWake() override;

private:
    // A deferred callback, a request from another thread, a refused repaint or a
    // re-read still waits for the page timer.
    bool hasTimerWork() const;
    // The slot's thump player, or null when the slot is no kick any more.
    std::shared_ptr<ThumpPlayer> thumpPlayer();
    void selectSlotsThump();
    void sampleChosen(const juce::File& chosen);
    void writeToggle(int local, OzmiTextButton& button);
    void hideWaveViews();

    static constexpr int pageTimerHz = 10;

    ThumpChooserMultiChoice thumpMultiChoice;
    ThumpWaveShower thumpWaveShower;
    MainWaveShower mainWaveShower;
    std::unique_ptr<OzmiTextButton> openButton;
    std::unique_ptr<OzmiTextButton> invertPhaseButton;
    std::unique_ptr<OzmiTextButton> lockToNoteButton;
    std::atomic<bool> needWaveRepaint{ true };
    std::atomic<bool> waitingForDestruction{ false };
    // Requests recorded off the message thread, carried out by the page timer.
    std::atomic<bool> waveRequestPending{ false };
    std::atomic<bool> chooserUpdatePending{ false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainGuiPage)
};
