#pragma once
// The plug-in window, 1000 x 600. It is built and destroyed under the owning
// processor's lock and the process-wide editor lock.
//
// The mixer page sits on the right for the editor's life; the page of the selected
// drum slot goes on the left. Event handlers (any thread) only record requests in
// atomics; the 15 Hz tick builds and releases pages on the message thread. After
// a second in which it found nothing to do the tick rests; a request, an event, a
// command message or a deferred callback starts it again (see wakeTick).
//
// It owns the GUI resources that its pages share: the textures, the look and feel
// and four fonts (9, 14, 17 and 29 pixels) on the embedded typeface. Its look and
// feel is set on the window itself, so everything inside resolves to this editor's
// palette even while other editors are open; it is also installed as the process
// default.

#include <JuceHeader.h>

#include "core/EventAggregator.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/CommonImages.h"

#include "core/DrumSetup.h"
#include "core/ExtenedTimer.h"

#include <atomic>
#include <functional>
#include <memory>

class EditorOwner;
class GuiPage;
class MixerPage;
class SectionPage;
class SequencerPage;

// Shared by the editors of every plug-in instance of the process.
extern juce::CriticalSection pluginEditorLock;

class OzmiTaploAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public EventListener,
                                      public ExtendedTimer,
                                      private juce::AsyncUpdater
{
public:
    // Builds the drum page of a type for a slot, or null when the type has no page class.
    using DrumPageFactory =
        std::function<std::shared_ptr<SectionPage>(OzmiTaploAudioProcessorEditor& editor, DRUM_TYPE type, int slot)>;
    // Replaces the factory for every editor (null restores the built-in one); returns the previous one.
    static DrumPageFactory setDrumPageFactory(DrumPageFactory factory);

    OzmiTaploAudioProcessorEditor(EditorOwner& owner, std::shared_ptr<EventAggregator> aggregator,
                                  std::shared_ptr<juce::PropertySet> settings);
    ~OzmiTaploAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void receiveEvent(EventType type, int value) override;
    void timerCallback() override;
    // Schedules as the base does and wakes the tick that runs the callback.
    void setTimeout(std::function<void()> callback, long long ms, int id) override;
    // A drum page's request to be built anew for its slot (DrumPage::rebuildPageCommand).
    void handleCommandMessage(int commandId) override;

    void createMixerPage();
    void createSectionPage(int section);
    void createSequencerPage();
    void resetSectionPage();
    void prepareForSwitchPage();
    void switchPage();

    MixerPage* getMixerPage() const { return mixerPage.get(); }
    SectionPage* getSectionPage() const { return sectionPage.get(); }
    SequencerPage* getSequencerPage() const { return sequencerPage.get(); }
    int getPageToSwitchTo() const { return pageToSwitchTo.load(); }
    bool isSwitchPending() const { return needSwitchPage.load(); }
    bool isConstructorDone() const { return constructorDone.load(); }
    // The drum type of the page the tick last built (or tried to build), -1 before the first.
    int getShownPageType() const { return shownPageType; }
    // Ticks in a row that found nothing to do before the tick rests: just over a
    // second, so the once-a-second pass runs after anything that happened.
    static constexpr int quietTicksBeforeRest = 16;
    // Whether the tick rests, waiting for a request to wake it.
    bool isTickResting() const { return constructorDone.load() && !isTimerRunning(); }

    EditorOwner& getOwner() { return owner; }
    std::shared_ptr<juce::PropertySet> getSettings() const { return settings; }
    AlvendiLookAndFeel& getAlvendiLookAndFeel() { return lookAndFeel; }
    const Images& getImages() const { return images; }
    std::shared_ptr<juce::Font> getSmallFont() const { return smallFont; }
    std::shared_ptr<juce::Font> getMediumSmallFont() const { return mediumSmallFont; }
    std::shared_ptr<juce::Font> getMediumFont() const { return mediumFont; }
    std::shared_ptr<juce::Font> getBigFont() const { return bigFont; }

private:
    bool slotInRange(int slot) const { return slot >= 0 && slot < DrumSetup::numSlots; }
    void sequencerClosed();
    int currentTypeOf(int slot);
    void rebuildIfTypeChanged();
    // The tick's work; timerCallback then lets the tick rest when nothing is left.
    void tick();
    // Something is pending or may change without telling the editor: keep ticking.
    bool hasWorkPending();
    // Starts the resting tick again (on the message thread at once, from any other
    // thread posted there) and restarts the count of quiet ticks.
    void wakeTick();
    void handleAsyncUpdate() override;

    std::shared_ptr<MixerPage> mixerPage;
    std::shared_ptr<SectionPage> sectionPage;
    std::shared_ptr<SequencerPage> sequencerPage;

    EditorOwner& owner;
    std::shared_ptr<juce::PropertySet> settings;

    // The textures outlive the look and feel that refers to them.
    Images images;
    AlvendiLookAndFeel lookAndFeel;
    std::shared_ptr<juce::Font> smallFont;       // 9 px
    std::shared_ptr<juce::Font> mediumSmallFont; // 14 px: popup menus, framework buttons
    std::shared_ptr<juce::Font> mediumFont;      // 17 px
    std::shared_ptr<juce::Font> bigFont;         // 29 px

    // Requests written by the event handler (any thread), read by the tick.
    std::atomic<bool> needRepaint{ true };
    std::atomic<bool> needSwitchPage{ false };
    std::atomic<int> pageToSwitchTo{ 0 };
    std::atomic<bool> needShowSequencer{ false };
    std::atomic<bool> needHideSequencer{ false };
    std::atomic<bool> needRetirePage{ false };
    std::atomic<bool> needRestoreUpdate{ false };
    std::atomic<bool> constructorDone{ false };
    std::atomic<bool> isDestructing{ false };
    // Set while a shown sequencer page is replaced by a new one: its close callback does nothing.
    bool replacingSequencer = false;
    int lastActiveSection = -1;
    bool showLoading = true;
    // The slot and drum type the tick last built a page for (-1: none yet).
    int shownPageSlot = -1;
    int shownPageType = -1;
    // Ticks in a row that found nothing to do. Message thread.
    int quietTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OzmiTaploAudioProcessorEditor)
};
