// Drum pages in a real editor with a message loop under Xvfb: the shared frame
// (update queue, redraw, choosers, the display's mute, the settings menu, opening
// writes nothing, teardown), the sample file dialog through the dialog seam and the
// framework's own browser, the kick page and the tom page; snapshots with bounds and
// pixel checks.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "core/DrumSetup.h"
#include "core/PluginProcessor.h"
#include "core/PropertyProxy.h"
#include "engine/PevraSynthesizer.h"
#include "gui/MultiChoice.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "gui/editor/PluginEditor.h"
#include "gui/pages/DrumPage.h"
#include "gui/pages/MainGuiPage.h"
#include "gui/pages/TomPage.h"
#include "test_engine_rig.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using taplo_test::click;
using taplo_test::mouseEvent;
using taplo_test::pixelIs;
using taplo_test::pumpFor;
using taplo_test::pumpPending;

namespace
{
using engine_test::EventCounter;

// What the host hears.
struct HostListener : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        records.push_back("value " + std::to_string(index) + " " + juce::String(value, 4).toStdString());
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        records.push_back("begin " + std::to_string(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        records.push_back("end " + std::to_string(index));
    }
    std::vector<std::string> records;
};

// A clock the test moves; installed for the frame's display mute and the kick's settle time.
struct TestClock
{
    TestClock()
    {
        previousClock = DrumPage::setClock([this] { return ms.load(); });
        previousSleeper = DrumPage::setSleeper([this](int d) {
            sleeps.push_back(d);
            ms += d;
        });
    }
    ~TestClock()
    {
        DrumPage::setClock(previousClock);
        DrumPage::setSleeper(previousSleeper);
    }
    std::atomic<juce::int64> ms{ 1 };
    std::vector<int> sleeps;
    DrumPage::Clock previousClock;
    DrumPage::Sleeper previousSleeper;
};

class DrumPageTest : public ::testing::Test
{
protected:
    DrumPageTest() { PropertyProxy::setSettingsFolderOverride(settingsDir.path()); }
    ~DrumPageTest() override
    {
        if (processor != nullptr)
            processor->removeListener(&host);
        editor.reset();
        processor.reset();
        PropertyProxy::setSettingsFolderOverride({});
    }

    void open()
    {
        processor.reset(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
        processor->setRateAndBufferSizeDetails(44100.0, 512);
        processor->prepareToPlay(44100.0, 512);
        editor.reset(dynamic_cast<OzmiTaploAudioProcessorEditor*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
        editor->setOpaque(true);
        editor->addToDesktop(0);
        editor->setVisible(true);
        processor->addListener(&host);
        // The first tick selects row 0 and builds its page.
        ASSERT_TRUE(taplo_test::pumpUntil([this] { return editor->getShownPageType() != -1; }));
    }
    // Shows the slot's page the way a click on its row does: a switch, then the tick.
    DrumPage* show(int slot)
    {
        send(EVENT_SWITCH_PAGE, slot);
        editor->timerCallback();
        pumpPending();
        return dynamic_cast<DrumPage*>(editor->getSectionPage());
    }
    void send(EventType type, int value) { processor->getEventAggregator()->sendEvent(type, value, false); }
    ParamValue* bank() { return processor->getParams(); }
    void paintPage(juce::Component& page)
    {
        juce::Image image(juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
        juce::Graphics g(image);
        page.paint(g);
    }
    // Runs audio blocks until the kick page's slot has a rendered kick to show.
    bool renderUntilDrawable(MainGuiPage& page)
    {
        juce::AudioBuffer<float> buffer(juce::jmax(2, processor->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        return taplo_test::pumpUntil([&] {
            buffer.clear();
            processor->processBlock(buffer, midi);
            std::vector<float> columns;
            int length = 0;
            bool busy = false;
            return page.getMainWaveShower().readKickColumns(columns, 440, length, busy) && length > 0;
        });
    }
    std::vector<double> bankCopy()
    {
        std::vector<double> copy;
        for (int i = 0; i < TAPLO_NUM_PARAMS; ++i)
            copy.push_back(bank()[i]);
        return copy;
    }

    taplo_test::TempDir settingsDir;
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editor;
    HostListener host;
};

// A bound knob at local n, or null.
OzmiJuceKnob* knobAt(DrumPage& page, int n)
{
    return page.getKnob(n);
}

// One drum page of the default kit per row: the slot, its page class's name and a
// knob of its block without any other writer.
struct PageCase
{
    int slot;
    const char* className;
    int knob;
    int otherKnobs[8]; // eight more bound controls of the block, the knob not among them
    int ninth;         // a ninth bound control
};

const PageCase pageCases[] = {
    { 1, "MainGuiPage", 8, { 0, 1, 2, 3, 4, 5, 6, 24 }, 9 },
    { 5, "TomPage", 1, { 2, 3, 4, 5, 6, 7, 9, 8 }, 39 },
};
} // namespace

//==============================================================================
TEST_F(DrumPageTest, TheFactoryBuildsThePageOfTheSlotsTypeAndOpeningWritesNothing)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : pageCases)
    {
        SCOPED_TRACE(c.className);
        const auto before = bankCopy();
        host.records.clear();
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->getSectionNr(), c.slot);
        EXPECT_EQ(page->getBounds(), juce::Rectangle<int>(0, 0, 460, 600));
        pumpFor(100);
        paintPage(*page);
        EXPECT_TRUE(host.records.empty()) << host.records.front();
        EXPECT_EQ(bankCopy(), before);
        // Re-reading writes nothing either.
        send(EVENT_NEED_REDRAW, 1);
        pumpPending();
        EXPECT_TRUE(host.records.empty());
        EXPECT_EQ(bankCopy(), before);
    }
}

TEST_F(DrumPageTest, HostChangesGoThroughTheQueueAndShowAfterThePaint)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : pageCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        const int base = c.slot * 50;
        paintPage(*page);

        // Own block: queued, shown after the next paint.
        bank()[base + c.knob] = 0.25;
        send(EVENT_PARAM_UPDATE, base + c.knob);
        EXPECT_NE(page->getQueuedParam(0), -1);
        paintPage(*page);
        EXPECT_DOUBLE_EQ(knobAt(*page, c.knob)->getValue(), 0.25);
        EXPECT_EQ(page->getQueuedParam(0), -1);

        // The first number of the next slot is not the page's.
        send(EVENT_PARAM_UPDATE, base + 50);
        EXPECT_EQ(page->getQueuedParam(0), -1);

        // Nine changes between two paints: eight show, the ninth is dropped.
        auto shown = [&](int local) -> double {
            if (auto* k = page->getKnob(local))
                return k->getValue();
            if (auto* s = page->getSlider(local))
                return s->getValue();
            if (auto* m = page->getMultiChoice(local))
                return m->getFValue();
            return -1.0;
        };
        const double ninthBefore = shown(c.ninth);
        for (int i = 0; i < 8; ++i)
            bank()[base + c.otherKnobs[i]] = page->getMultiChoice(c.otherKnobs[i]) != nullptr ? 0.01 * i
                                                                                            : 0.1 + 0.05 * i;
        bank()[base + c.ninth] = ninthBefore == 0.01 ? 0.0 : 0.01;
        for (int i = 0; i < 8; ++i)
            send(EVENT_PARAM_UPDATE, base + c.otherKnobs[i]);
        send(EVENT_PARAM_UPDATE, base + c.ninth);
        paintPage(*page);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(shown(c.otherKnobs[i]), (double) bank()[base + c.otherKnobs[i]], 1e-6) << c.otherKnobs[i];
        EXPECT_EQ(shown(c.ninth), ninthBefore);

        // A redraw request with value 1 re-reads every knob and flags the background.
        bank()[base + c.knob] = 0.6;
        paintPage(*page);
        EXPECT_FALSE(page->getNeedToRedrawGeneratedBackground());
        send(EVENT_NEED_REDRAW, 1);
        pumpPending();
        EXPECT_TRUE(page->getNeedToRedrawGeneratedBackground());
        EXPECT_DOUBLE_EQ(knobAt(*page, c.knob)->getValue(), 0.6);
    }
}

TEST_F(DrumPageTest, ChooserEventsOfOtherBlocksAreIgnoredAndUnboundLocalsWarn)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : pageCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        const int base = c.slot * 50;
        const auto before = bankCopy();
        host.records.clear();
        const auto shownBefore = page->getParameterShower().getLabel().getText();
        {
            taplo_test::LogCapture log;
            send(EVENT_MULTICHOICE_UPDATE, 1003); // a mixer effect box's chooser
            EXPECT_FALSE(log.contains("no multiChoice"));
        }
        {
            taplo_test::LogCapture log;
            send(EVENT_MULTICHOICE_UPDATE, base + 0); // the mixer row's group choice
            EXPECT_TRUE(log.contains("WARNING: no multiChoice on paramNr"));
        }
        pumpPending();
        // Only the mixer's own choosers (the effect box's 1003, the row's group) wrote.
        auto after = bankCopy();
        after[1003] = before[1003];
        after[(size_t) base] = before[(size_t) base];
        EXPECT_EQ(after, before);
        for (const auto& r : host.records)
            EXPECT_TRUE(r.find(" 1003") != std::string::npos || r.find(" " + std::to_string(base)) != std::string::npos)
                << r;
        EXPECT_EQ(page->getParameterShower().getLabel().getText(), shownBefore);
    }
}

TEST_F(DrumPageTest, TheDisplayIsMuteForASecondAfterOpening)
{
    TAPLO_REQUIRE_DISPLAY();
    TestClock clock;
    open();
    for (const auto& c : pageCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        const auto first = page->getParameterShower().getLabel().getText();
        auto& knob = *knobAt(*page, c.knob);
        const auto centre = knob.getLocalBounds().getCentre().toFloat();

        clock.ms += 999;
        click(knob, centre);
        pumpPending();
        EXPECT_EQ(page->getParameterShower().getLabel().getText(), first);

        clock.ms += 1;
        click(knob, centre);
        pumpPending();
        EXPECT_NE(page->getParameterShower().getLabel().getText(), first);
    }
}

TEST_F(DrumPageTest, RightOrModifierClicksOpenTheSettingsMenuAndLeftClicksNothing)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : pageCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        taplo_test::MenuRecorder menus;
        const juce::Point<float> spot(5.0f, 590.0f); // the background
        click(*page, spot);
        EXPECT_EQ(menus.count(), 0);
        click(*page, spot, juce::ModifierKeys::rightButtonModifier);
        EXPECT_EQ(menus.count(), 1);
        click(*page, spot, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
        EXPECT_EQ(menus.count(), 2);
        ASSERT_GE(menus.count(), 1);
        EXPECT_NE(taplo_test::findEntry(menus.entries(0), "3d look"), nullptr);
    }
}

TEST_F(DrumPageTest, NoEventReachesAPageAfterItWent)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : pageCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        const EventListener* gone = page;
        // Another slot's page replaces it at the next tick.
        show(c.slot == 2 ? 3 : 2);
        ASSERT_NE(editor->getSectionPage(), page);
        auto bus = processor->getEventAggregator();
        for (const auto& entry : bus->listeners)
            EXPECT_NE(entry.listener, gone);
        for (int type : { 1000, 1001, 1008, 1010, 1011 })
            send((EventType) type, c.slot * 50 + 1);
        pumpPending();
    }
}

//==============================================================================
// The frame's sample dialog on a bare drum page.
namespace
{
SampleDialogState testDialogState;

class DialogPage : public DrumPage
{
public:
    DialogPage(OzmiTaploAudioProcessorEditor& e, int slot)
        : DrumPage(&e.getOwner(), e.getSmallFont(), e.getBigFont(), e.getOwner().getEventAggregator(), &e,
                   "DialogPage", e.getImages(), e.getOwner().getParams(), slot, "parameterShowerDialogPage")
    {
        finishConstruction(30, { EVENT_NEED_REDRAW, EVENT_PARAM_UPDATE, EVENT_MULTICHOICE_UPDATE }, "dialog");
    }
    ~DialogPage() override { prepareTeardown(); }
    bool openDialog()
    {
        return openSampleDialog(testDialogState, juce::File::getSpecialLocation(juce::File::userHomeDirectory),
                                [this](const juce::File& f) {
                                    results.push_back(f);
                                    openWhileHandling = testDialogState.fileDialogOpen.load();
                                });
    }
    std::vector<juce::File> results;
    bool openWhileHandling = false;
};
} // namespace

TEST_F(DrumPageTest, TheSampleDialogOffersWavFilesAndFoldersOneAtATime)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    taplo_test::TempDir dir;
    const auto wav = dir.file("Kick Ünï.WAV");
    ASSERT_TRUE(taplo_test::writeWav(wav, { std::vector<float>(100, 0.5f) }));
    const auto mp3 = dir.file("loop.mp3");
    ASSERT_TRUE(mp3.replaceWithText("ID3 not audio"));

    taplo_test::FileDialogRecorder dialogs;
    DialogPage page(*editor, 1);
    ASSERT_TRUE(page.openDialog());
    ASSERT_EQ(dialogs.count(), 1);
    const auto& request = dialogs.at(0).request;
    EXPECT_EQ(request.title, "Please select file (.wav) or folder you want to open");
    EXPECT_EQ(request.pattern, "*.wav");
    EXPECT_FALSE(request.useNativeDialog);
    EXPECT_TRUE((request.flags & juce::FileBrowserComponent::openMode) != 0);
    EXPECT_TRUE((request.flags & juce::FileBrowserComponent::canSelectFiles) != 0);
    EXPECT_TRUE((request.flags & juce::FileBrowserComponent::canSelectDirectories) != 0);
    // The framework's browser filter takes both letter cases.
    juce::WildcardFileFilter filter(request.pattern, "*", "wav");
    EXPECT_TRUE(filter.isFileSuitable(wav));
    EXPECT_FALSE(filter.isFileSuitable(mp3));

    // A second request while open is refused.
    {
        taplo_test::LogCapture log;
        DialogPage other(*editor, 2);
        EXPECT_FALSE(other.openDialog());
        EXPECT_TRUE(log.contains("already open, skipping."));
        EXPECT_EQ(dialogs.count(), 1);
    }

    // An MP3 is refused with a warning: the page gets nothing; the flag is cleared after it.
    {
        taplo_test::LogCapture log;
        dialogs.choose(0, mp3);
        EXPECT_TRUE(log.contains("WARNING: only WAV files or folders can be opened"));
    }
    ASSERT_EQ(page.results.size(), 1u);
    EXPECT_EQ(page.results[0], juce::File());
    EXPECT_TRUE(page.openWhileHandling);
    EXPECT_FALSE(testDialogState.fileDialogOpen.load());

    // A WAV in capitals, a folder and a cancel.
    ASSERT_TRUE(page.openDialog());
    dialogs.choose(1, wav);
    ASSERT_TRUE(page.openDialog());
    dialogs.choose(2, dir.path());
    ASSERT_TRUE(page.openDialog());
    dialogs.cancel(3);
    ASSERT_EQ(page.results.size(), 4u);
    EXPECT_EQ(page.results[1], wav);
    EXPECT_EQ(page.results[2], dir.path());
    EXPECT_EQ(page.results[3], juce::File());
    // A vanished file is refused too.
    ASSERT_TRUE(page.openDialog());
    dialogs.choose(4, dir.file("gone.wav"));
    EXPECT_EQ(page.results.back(), juce::File());
    EXPECT_FALSE(testDialogState.fileDialogOpen.load());
}

TEST_F(DrumPageTest, APageThatGoesWithItsDialogOpenLeavesTheNextDialogWorking)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    taplo_test::FileDialogRecorder dialogs;
    auto page = std::make_unique<DialogPage>(*editor, 1);
    ASSERT_TRUE(page->openDialog());
    EXPECT_TRUE(testDialogState.fileDialogOpen.load());
    page.reset();
    EXPECT_FALSE(testDialogState.fileDialogOpen.load());

    DialogPage next(*editor, 1);
    ASSERT_TRUE(next.openDialog());
    EXPECT_EQ(dialogs.count(), 2);
    // The answer to the dead page's dialog reaches nobody and leaves the new one open.
    dialogs.cancel(0);
    EXPECT_TRUE(testDialogState.fileDialogOpen.load());
    EXPECT_TRUE(next.results.empty());
    dialogs.cancel(1);
    EXPECT_EQ(next.results.size(), 1u);
    EXPECT_FALSE(testDialogState.fileDialogOpen.load());
}

TEST_F(DrumPageTest, TheFrameworksBrowserClosesWhenItsPageGoes)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    auto countDialogs = [] {
        int n = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (dynamic_cast<juce::FileChooserDialogBox*>(juce::Desktop::getInstance().getComponent(i)) != nullptr)
                ++n;
        return n;
    };
    ASSERT_EQ(countDialogs(), 0);
    auto page = std::make_unique<DialogPage>(*editor, 1);
    ASSERT_TRUE(page->openDialog());
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return countDialogs() == 1; }));
    auto* box = [] {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* b = dynamic_cast<juce::FileChooserDialogBox*>(juce::Desktop::getInstance().getComponent(i)))
                return b;
        return (juce::FileChooserDialogBox*) nullptr;
    }();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getName(), "Please select file (.wav) or folder you want to open");
    page.reset();
    pumpPending();
    EXPECT_EQ(countDialogs(), 0);
    EXPECT_FALSE(testDialogState.fileDialogOpen.load());
}

//==============================================================================
// Tom page.
TEST_F(DrumPageTest, TomPageLayout)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::ScopedDrawFlags flags(false, false);
    open();
    auto* page = dynamic_cast<TomPage*>(show(5));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TomPage::boxX(), 145);
    const struct
    {
        int local, x, y, size;
    } knobs[] = { { 1, 177, 60, 50 }, { 2, 247, 70, 30 }, { 3, 177, 130, 50 }, { 4, 247, 140, 30 },
                  { 5, 177, 200, 50 }, { 6, 247, 210, 30 }, { 9, 177, 305, 50 }, { 7, 200, 395, 50 } };
    for (const auto& k : knobs)
    {
        ASSERT_NE(page->getKnob(k.local), nullptr) << k.local;
        EXPECT_EQ(page->getKnob(k.local)->getBounds(), juce::Rectangle<int>(k.x, k.y, k.size, k.size)) << k.local;
    }
    EXPECT_EQ(page->getLockToNoteButton()->getBounds(), juce::Rectangle<int>(160, 270, 85, 25));
    ASSERT_NE(page->getMultiChoice(8), nullptr);
    EXPECT_EQ(page->getMultiChoice(8)->getPosition(), juce::Point<int>(202, 445));
    ASSERT_NE(page->getMultiChoice(39), nullptr);
    EXPECT_EQ(page->getMultiChoice(39)->getPosition(), juce::Point<int>(390, 570));
    ASSERT_NE(page->getLogo(), nullptr);
    EXPECT_EQ(page->getLogo()->getBounds(), juce::Rectangle<int>(120, 520, 220, 80));
    EXPECT_EQ(page->getParameterShower().getBounds(), juce::Rectangle<int>(50, 100, 360, 45));
    EXPECT_EQ(page->getParameterShower().getLabel().getText(), "tom");

    const auto shot = taplo_test::snapshot(*editor, "drum-page-slot-5-tom");
    // Inside the box (x 145..315, y 10..380) the box's face; outside it the page.
    const auto inside = shot.getPixelAt(150, 360);
    const auto outside = shot.getPixelAt(20, 360);
    const auto outsideRight = shot.getPixelAt(440, 360);
    EXPECT_FALSE(taplo_test::sameColour(inside, outside, 6));
    EXPECT_FALSE(taplo_test::sameColour(inside, outsideRight, 6));

    // A second tom page (another slot) stands at the same places.
    auto* other = dynamic_cast<TomPage*>(show(6));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(TomPage::boxX(), 145);
    EXPECT_EQ(other->getKnob(5)->getBounds(), juce::Rectangle<int>(177, 200, 50, 50));
    EXPECT_EQ(other->getLockToNoteButton()->getBounds(), juce::Rectangle<int>(160, 270, 85, 25));
}

TEST_F(DrumPageTest, TomPageValueTexts)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    auto* page = dynamic_cast<TomPage*>(show(5));
    ASSERT_NE(page, nullptr);
    const int base = 5 * 50;
    const struct
    {
        double p5;
        double lock;
        const char* text;
    } rows[] = { { 0.4, 0.0, "74.4 hz" },  { 0.4, 1.0, "77.8 hz - D#2" }, { 0.0, 0.0, "32.0 hz" },
                 { 0.0, 1.0, "32.7 hz - C1" }, { 1.0, 0.0, "297.0 hz" },     { 1.0, 1.0, "311.1 hz - D#4" } };
    for (const auto& r : rows)
    {
        bank()[base + 5] = r.p5;
        bank()[base + 10] = r.lock;
        EXPECT_EQ(page->valueText(5, 0.123f), r.text) << r.p5 << " " << r.lock;
    }
    EXPECT_EQ(page->valueText(7, 0.25f), "0.250");
    EXPECT_EQ(page->valueText(1, 0.5f), "0.500");
}

TEST_F(DrumPageTest, TomToggleWritesLocalTenAndThePitchTextFollows)
{
    TAPLO_REQUIRE_DISPLAY();
    TestClock clock;
    open();
    const int base = 5 * 50;
    bank()[base + 5] = 0.4;
    bank()[base + 10] = 0.0;
    auto* page = dynamic_cast<TomPage*>(show(5));
    ASSERT_NE(page, nullptr);
    clock.ms += 1000;
    auto& toggle = *page->getLockToNoteButton();
    EXPECT_FALSE(toggle.getToggleState());

    EventCounter events(processor->getEventAggregator(), { EVENT_PARAM_UPDATE });
    host.records.clear();
    click(toggle, toggle.getLocalBounds().getCentre().toFloat());
    pumpPending();
    EXPECT_TRUE(toggle.getToggleState());
    EXPECT_DOUBLE_EQ(bank()[base + 10], 1.0);
    EXPECT_EQ(host.records, (std::vector<std::string>{ "begin 260", "value 260 1.0000", "end 260" }));
    bool sawZero = false;
    for (auto& e : events.received)
        sawZero = sawZero || e.second == 0;
    EXPECT_TRUE(sawZero);

    // The pitch display follows the toggle.
    auto& pitch = *page->getKnob(5);
    click(pitch, pitch.getLocalBounds().getCentre().toFloat());
    pumpPending();
    EXPECT_EQ(page->getParameterShower().getLabel().getText(), "77.8 hz - D#2");

    host.records.clear();
    click(toggle, toggle.getLocalBounds().getCentre().toFloat());
    pumpPending();
    EXPECT_FALSE(toggle.getToggleState());
    EXPECT_DOUBLE_EQ(bank()[base + 10], 0.0);
    EXPECT_EQ(host.records, (std::vector<std::string>{ "begin 260", "value 260 0.0000", "end 260" }));
    click(pitch, pitch.getLocalBounds().getCentre().toFloat());
    pumpPending();
    EXPECT_EQ(page->getParameterShower().getLabel().getText(), "74.4 hz");

    // The distortion chooser shows its long text.
    auto& chooser = *page->getMultiChoice(8);
    click(chooser, { (float) chooser.getWidth() - 3.0f, 4.0f });
    pumpPending();
    EXPECT_EQ(page->getParameterShower().getLabel().getText(), juce::String(chooser.getCurrentLongText()));
}

//==============================================================================
// Redraw and host changes from another thread only set atomics; the message thread does the work.
namespace
{
class DrumPageThreadsTest : public DrumPageTest
{
};
} // namespace

TEST_F(DrumPageThreadsTest, RedrawAndHostChangesFromAWorkerAreAppliedOnTheMessageThread)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : pageCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        const int base = c.slot * 50;
        paintPage(*page);
        bank()[base + c.knob] = 0.2;
        bank()[base + c.otherKnobs[1]] = 0.7;
        std::atomic<bool> done{ false };
        std::thread worker([&] {
            send(EVENT_NEED_REDRAW, 1);
            send(EVENT_PARAM_UPDATE, base + c.otherKnobs[1]);
            done = true;
        });
        // Without the message loop: a handler waiting for the message thread would hang here.
        for (int i = 0; i < 3000 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(done.load()) << "the worker's delivery waited for the message thread";
        worker.join();
        // Nothing applied on the worker: the knobs still show their old values.
        EXPECT_NE(knobAt(*page, c.knob)->getValue(), 0.2);
        pumpPending();
        EXPECT_DOUBLE_EQ(knobAt(*page, c.knob)->getValue(), 0.2);
        paintPage(*page);
        EXPECT_DOUBLE_EQ(knobAt(*page, c.otherKnobs[1])->getValue(), 0.7);
    }
}

//==============================================================================
// Kick page.
namespace
{
// The first pixel in the row within [x0, x1) close to the colour, or -1.
int findColourInRow(const juce::Image& image, int y, int x0, int x1, juce::Colour colour, int tolerance)
{
    for (int x = x0; x < x1; ++x)
        if (taplo_test::sameColour(image.getPixelAt(x, y), colour, tolerance))
            return x;
    return -1;
}
} // namespace

TEST_F(DrumPageTest, KickPageLayoutAndWaveViews)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::ScopedDrawFlags flags(false, false);
    open();
    auto* page = dynamic_cast<MainGuiPage*>(show(0));
    ASSERT_NE(page, nullptr);
    const struct
    {
        int local, x, y, size;
    } knobs[] = { { 0, 42, 60, 50 },   { 1, 42, 130, 50 },  { 19, 137, 65, 30 }, { 20, 137, 105, 30 },
                  { 18, 137, 145, 30 }, { 21, 137, 185, 30 }, { 25, 127, 250, 50 }, { 2, 42, 235, 50 },
                  { 3, 42, 305, 50 },  { 8, 42, 375, 50 },  { 9, 232, 190, 50 }, { 10, 232, 260, 50 },
                  { 11, 232, 330, 50 }, { 5, 362, 50, 50 },  { 6, 362, 120, 50 }, { 7, 362, 190, 50 },
                  { 4, 362, 325, 50 } };
    for (const auto& k : knobs)
    {
        ASSERT_NE(page->getKnob(k.local), nullptr) << k.local;
        EXPECT_EQ(page->getKnob(k.local)->getBounds(), juce::Rectangle<int>(k.x, k.y, k.size, k.size)) << k.local;
        EXPECT_TRUE(page->getKnob(k.local)->isVisible()) << k.local;
    }
    EXPECT_EQ(page->getKnobLabel(4), nullptr);
    for (int n : { 15, 16, 17 })
    {
        ASSERT_NE(page->getSlider(n), nullptr);
        EXPECT_EQ(page->getSlider(n)->getBounds(), juce::Rectangle<int>(345, 290 + 10 * (n - 15), 100, 10));
    }
    ASSERT_NE(page->getMultiChoice(24), nullptr);
    EXPECT_EQ(page->getMultiChoice(24)->getPosition(), juce::Point<int>(367, 375));
    EXPECT_EQ(page->getMultiChoice(39), nullptr);
    EXPECT_EQ(page->getLockToNoteButton()->getBounds(), juce::Rectangle<int>(25, 200, 85, 25));
    EXPECT_EQ(page->getInvertPhaseButton()->getBounds(), juce::Rectangle<int>(25, 445, 90, 25));
    EXPECT_EQ(page->getOpenButton()->getBounds(), juce::Rectangle<int>(220, 155, 75, 25));
    EXPECT_EQ(page->getThumpWaveShower().getBounds(), juce::Rectangle<int>(210, 50, 100, 70));
    EXPECT_EQ(page->getThumpMultiChoice().getBounds(), juce::Rectangle<int>(210, 130, 100, 15));
    EXPECT_EQ(page->getMainWaveShower().getBounds(), juce::Rectangle<int>(10, 490, 440, 100));
    ASSERT_NE(page->getLogo(), nullptr);
    EXPECT_EQ(page->getLogo()->getBounds(), juce::Rectangle<int>(200, 410, 220, 80));
    EXPECT_EQ(page->getParameterShower().getLabel().getText(), "kick");
    // The chooser shows what the slot plays.
    auto player = processor->getSynth()->getDrumSlot(0).getThumpPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(page->getThumpMultiChoice().getSelectedThumpData().getName(), player->getLastLoadedThump().getName());

    // Let the slot's kick render, then look.
    ASSERT_TRUE(renderUntilDrawable(*page));
    send(EVENT_NEED_REDRAW_WAVES, 1);
    pumpFor(300);
    const auto shot = taplo_test::snapshot(*editor, "drum-page-slot-0-kick");
    // Boxes: inside the thump box (x 200..320) against the gap between body and thump box.
    EXPECT_FALSE(taplo_test::sameColour(shot.getPixelAt(205, 400), shot.getPixelAt(195, 400), 6));
    EXPECT_FALSE(taplo_test::sameColour(shot.getPixelAt(335, 250), shot.getPixelAt(325, 250), 6));
    // The kick and the thump drawn on their centre lines (the wave colour 220, 240, 255).
    const juce::Colour wave(220, 240, 255);
    EXPECT_GE(findColourInRow(shot, 540, 12, 448, wave, 40), 0) << "main wave blank";
    bool thumpDrawn = false;
    for (int y = 80; y <= 90 && !thumpDrawn; ++y)
        for (int x = 212; x < 308 && !thumpDrawn; ++x)
            thumpDrawn = !taplo_test::sameColour(shot.getPixelAt(x, y), shot.getPixelAt(211, 52), 30);
    EXPECT_TRUE(thumpDrawn) << "thump view blank";
}
