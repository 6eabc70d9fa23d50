// Drum pages in a real editor with a message loop under Xvfb: the shared frame
// (update queue, redraw, choosers, the display's mute, the settings menu, opening
// writes nothing, teardown), every page type left open across a restore and
// retired (disabled) under the mouse, the sample file dialog through the dialog seam and the
// framework's own browser, the kick page and the tom page; snapshots with bounds and
// pixel checks.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "core/DrumSetup.h"
#include "core/PropertyProxy.h"
#include "engine/PevraSynthesizer.h"
#include "gui/MultiChoice.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "gui/editor/PluginEditor.h"
#include "gui/pages/DrumPage.h"
#include "gui/pages/MainGuiPage.h"
#include "gui/pages/SamplePlayerPage.h"
#include "gui/pages/TomPage.h"
#include "gui/pages/ZintuPage.h"
#include "plugin/PluginProcessor.h"
#include "test_engine_rig.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using taplo_test::click;
using taplo_test::mouseEvent;
using taplo_test::pixelIs;
using taplo_test::pumpFor;
using taplo_test::pumpPending;

namespace
{
using engine_test::EventCounter;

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

class DrumPageTest : public taplo_test::DrumPageFixture
{
protected:
    void open()
    {
        createProcessorAndEditor(true);
        if (HasFatalFailure())
            return;
        processor->addListener(&host);
        // The first tick selects row 0 and builds its page.
        ASSERT_TRUE(taplo_test::pumpUntil([this] { return editor->getShownPageType() != -1; }));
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
    // Runs audio blocks until the slot has no unapplied render request, so that a
    // later setDirty shows as one (rendered() then tells whether one came).
    bool settle(int slot)
    {
        juce::AudioBuffer<float> buffer(juce::jmax(2, processor->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        auto& s = processor->getSynth()->getDrumSlot(slot);
        return taplo_test::pumpUntil([&] {
            buffer.clear();
            processor->processBlock(buffer, midi);
            return !s.hasPendingDirty();
        });
    }
    bool renderRequested(int slot) { return processor->getSynth()->getDrumSlot(slot).hasPendingDirty(); }
    // Opens the editor and shows the kick page with no folder opened before and no
    // path in the processor; the folder gets two WAV files, builtIns the chooser's
    // count of entries.
    void openKickBesideTwoWavs(const taplo_test::TempDir& folder, MainGuiPage*& page, int& builtIns)
    {
        open();
        ASSERT_FALSE(HasFatalFailure());
        MainGuiPage::setLastDirOpened({});
        std::vector<float> thump(500, 0.3f);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(taplo_test::writeWav(folder.file("w" + juce::String(i) + ".wav"), { thump }));
        processor->lastOpenedThumpFileOrDir.clear();
        page = dynamic_cast<MainGuiPage*>(show(1));
        ASSERT_NE(page, nullptr);
        builtIns = page->getThumpMultiChoice().getNumThumps();
    }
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
    { 3, "HiHatPage", 0, { 1, 2, 3, 4, 5, 7, 8, 9 }, 39 },
    { 8, "SnarePage", 1, { 2, 3, 4, 5, 6, 7, 9, 34 }, 39 },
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

        // Nine changes between two paints: eight are queued, the ninth overflows.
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
        // The ninth found the queue full: the paint reads every control instead.
        EXPECT_TRUE(page->isFullReReadDue());
        paintPage(*page);
        EXPECT_FALSE(page->isFullReReadDue());
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(shown(c.otherKnobs[i]), (double) bank()[base + c.otherKnobs[i]], 1e-6) << c.otherKnobs[i];
        EXPECT_NEAR(shown(c.ninth), (double) bank()[base + c.ninth], 1e-6);

        // A redraw request with value 1 re-reads every knob and flags the background.
        bank()[base + c.knob] = 0.6;
        paintPage(*page);
        EXPECT_FALSE(page->getNeedToRedrawGeneratedBackground());
        send(EVENT_NEED_REDRAW, 1);
        EXPECT_TRUE(page->getNeedToRedrawGeneratedBackground());
        pumpPending();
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

//==============================================================================
// Pages of every drum type on slot 0, in a kit whose only kick is slot 0's (a kick
// slot's restore sends a full redraw, which hid faults of the update queue).
namespace
{
const DRUM_TYPE allPageTypes[] = { DRUM_TYPE_KICK,   DRUM_TYPE_HIHAT,  DRUM_TYPE_TOM,  DRUM_TYPE_SNARE,
                                   DRUM_TYPE_CYMBAL, DRUM_TYPE_SAMPLE, DRUM_TYPE_ZINTU };

class DrumPageTypesTest : public DrumPageTest
{
protected:
    void openWithoutOtherKicks()
    {
        open();
        ASSERT_FALSE(HasFatalFailure());
        setType(1, DRUM_TYPE_TOM);
        setType(2, DRUM_TYPE_TOM);
    }
    // As the mixer's type chooser does it.
    void setType(int slot, DRUM_TYPE type)
    {
        processor->drumSetup.drumType[slot] = (int) type;
        send(EVENT_DRUM_TYPE_CHANGED, slot);
    }
    DrumPage* showType(DRUM_TYPE type)
    {
        setType(0, type);
        return show(0);
    }
    // The shown page once it reads the slot as it is now: a sample or Zintu page
    // that a restore left stale is built anew by the editor.
    DrumPage* currentPage()
    {
        DrumPage* page = nullptr;
        taplo_test::pumpUntil([&] {
            page = dynamic_cast<DrumPage*>(editor->getSectionPage());
            if (auto* z = dynamic_cast<ZintuPage*>(page))
                return !z->isStale();
            if (auto* s = dynamic_cast<SamplePlayerPage*>(page))
                return !s->isStale();
            return page != nullptr;
        });
        return page;
    }
    // Restores the current kit with the values given for slot 0's locals.
    void restoreWith(const std::vector<std::pair<int, double>>& values)
    {
        auto doc = processor->createStateXml();
        for (auto [n, v] : values)
            doc->setAttribute("param_" + juce::String(n), OzmiTaploAudioProcessor::doubleToStateText(v));
        const auto text = OzmiTaploAudioProcessor::stateXmlToText(*doc);
        processor->setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    }
};

// A value on the control's grid other than the one it shows.
double otherValueFor(const juce::Slider& control)
{
    const juce::NormalisableRange<double> range(0.0, 1.0, control.getInterval());
    for (double candidate : { 0.75, 0.25, 1.0, 0.0, 0.5 })
        if (range.snapToLegalValue(candidate) != control.getValue())
            return range.snapToLegalValue(candidate);
    return control.getValue();
}

// The value of the chooser's next entry (index / 100 as the bank holds it).
double otherChoiceFor(const MultiChoice& chooser)
{
    const int n = juce::jmax(1, chooser.getNrOfTexts());
    const int next = (juce::jmax(0, chooser.intValue()) + 1) % n;
    return (double) ((float) next / 100.0f);
}

// What the page's control of local n shows, in the bank's terms.
double shownAt(DrumPage& page, int n)
{
    if (auto* k = page.getKnob(n))
        return k->getValue();
    if (auto* s = page.getSlider(n))
        return s->getValue();
    if (auto* m = page.getMultiChoice(n))
        return (double) ((float) m->intValue() / 100.0f);
    return -1.0;
}

using taplo_test::differingPixels;
} // namespace

// A page left open across a restore that changes every knob, slider and chooser of
// it: after the next paint each shows the restored value, nobody having been told;
// a click on a knob then writes the value it shows, so the bank keeps the restored
// kit; and the controls look as on a page built afresh for that kit.
TEST_F(DrumPageTypesTest, APageLeftOpenAcrossARestoreShowsTheRestoredKit)
{
    TAPLO_REQUIRE_DISPLAY();
    openWithoutOtherKicks();
    for (const auto type : allPageTypes)
    {
        const auto name = drumTypeToName(type);
        SCOPED_TRACE(name.toStdString());
        auto* page = showType(type);
        ASSERT_NE(page, nullptr);
        paintPage(*page);

        std::vector<std::pair<int, double>> restored;
        for (int n = 0; n < 50; ++n)
        {
            if (auto* k = page->getKnob(n))
                restored.emplace_back(n, otherValueFor(*k));
            else if (auto* s = page->getSlider(n))
                restored.emplace_back(n, otherValueFor(*s));
            else if (auto* m = page->getMultiChoice(n))
                restored.emplace_back(n, otherChoiceFor(*m));
        }
        ASSERT_FALSE(restored.empty());
        for (auto [n, v] : restored)
            ASSERT_NE(shownAt(*page, n), v) << n;
        restoreWith(restored);

        page = currentPage();
        ASSERT_NE(page, nullptr);
        host.records.clear();
        paintPage(*page);
        for (auto [n, v] : restored)
            EXPECT_DOUBLE_EQ(shownAt(*page, n), v) << n;
        EXPECT_TRUE(host.records.empty()) << "re-reading wrote to the host: " << host.records.front();
        const auto shot = taplo_test::snapshot(*page, "drum-page-after-restore-" + name);

        // A click without movement on every knob whose value a float holds exactly.
        const auto bank = bankCopy();
        int clicked = 0;
        for (auto [n, v] : restored)
            if (auto* k = page->getKnob(n); k != nullptr && (double) (float) v == v)
            {
                click(*k, k->getLocalBounds().getCentre().toFloat());
                ++clicked;
            }
        pumpPending();
        EXPECT_GT(clicked, 0);
        EXPECT_FALSE(host.records.empty()) << "the clicks reached nobody";
        EXPECT_EQ(bankCopy(), bank);

        // The same controls on a page built now.
        show(9);
        auto* fresh = show(0);
        ASSERT_NE(fresh, nullptr);
        paintPage(*fresh);
        const auto freshShot = taplo_test::snapshot(*fresh, "drum-page-built-after-restore-" + name);
        for (auto [n, v] : restored)
        {
            auto* control = fresh->getComponentFromParam(n);
            ASSERT_NE(control, nullptr) << n;
            EXPECT_EQ(differingPixels(shot, freshShot, control->getBounds()), 0) << n;
        }
    }
}

// A page the editor retires (disabled, as on a drum-type change) ignores the mouse:
// presses, double clicks, right clicks, drags and moves on each of its components
// change no value, tell the host nothing, play nothing and open no menu or dialog,
// and its controls look as before.
TEST_F(DrumPageTypesTest, ARetiredPageIgnoresTheMouse)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    for (const auto type : allPageTypes)
    {
        const auto name = drumTypeToName(type);
        SCOPED_TRACE(name.toStdString());
        auto* page = showType(type);
        ASSERT_NE(page, nullptr);
        pumpPending();
        paintPage(*page);
        editor->prepareForSwitchPage();
        ASSERT_FALSE(page->isEnabled());
        const auto before = taplo_test::snapshot(*page, "retired-page-before-presses-" + name);

        std::vector<juce::Component::SafePointer<juce::Component>> targets;
        std::function<void(juce::Component&)> collect = [&](juce::Component& c) {
            targets.emplace_back(&c);
            for (auto* child : c.getChildren())
                collect(*child);
        };
        collect(*page);
        const auto bank = bankCopy();
        host.records.clear();
        taplo_test::MenuRecorder menus;
        taplo_test::FileDialogRecorder dialogs;
        EventCounter events(processor->getEventAggregator(), { EVENT_PLAY_DRUM, EVENT_MULTICHOICE_UPDATE,
                                                                EVENT_SWITCH_PAGE, EVENT_DRUM_TYPE_CHANGED });
        for (auto& target : targets)
        {
            auto* c = target.getComponent();
            ASSERT_NE(c, nullptr) << "a press on the retired page removed a component";
            const auto at = c->getLocalBounds().getCentre().toFloat();
            click(*c, at, left, 1);
            click(*c, at, left, 2);
            c->mouseDoubleClick(mouseEvent(*c, at, left, 2));
            click(*c, at, right, 1);
            c->mouseDown(mouseEvent(*c, at, left));
            c->mouseDrag(mouseEvent(*c, at.translated(3.0f, -30.0f), left, 1, at, true));
            c->mouseUp(mouseEvent(*c, at.translated(3.0f, -30.0f), juce::ModifierKeys(), 1, at, true));
            c->mouseMove(mouseEvent(*c, at, juce::ModifierKeys()));
        }
        pumpPending();
        EXPECT_GT(targets.size(), 10u);
        EXPECT_EQ(bankCopy(), bank);
        EXPECT_TRUE(host.records.empty()) << host.records.front();
        EXPECT_TRUE(events.received.empty()) << events.received.front().first;
        EXPECT_EQ(menus.count(), 0);
        EXPECT_EQ(dialogs.count(), 0);
        // Every component looks as before (the display and the logo animate on their own).
        const auto after = taplo_test::snapshot(*page, "retired-page-after-presses-" + name);
        juce::RectangleList<int> compared;
        for (auto& target : targets)
            if (auto* c = target.getComponent(); c != nullptr && c != page)
                compared.add(page->getLocalArea(c, c->getLocalBounds()));
        compared.subtract(page->getParameterShower().getBounds());
        if (auto* logo = page->getLogo())
            compared.subtract(logo->getBounds());
        for (auto area : compared)
            EXPECT_EQ(differingPixels(before, after, area), 0) << area.toString();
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
        // A page of another type replaces it at the next tick (a new page may reuse the address).
        const int next = c.slot == 1 ? 5 : 1;
        auto* replacement = show(next);
        ASSERT_NE(replacement, nullptr);
        EXPECT_EQ(replacement->getSectionNr(), next);
        auto bus = processor->getEventAggregator();
        if ((const EventListener*) replacement != gone)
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

TEST_F(DrumPageTest, KickValueTexts)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    auto* page = dynamic_cast<MainGuiPage*>(show(1));
    ASSERT_NE(page, nullptr);
    const int base = 50;
    bank()[base + 0] = 0.5;   // 100 + 2400 * 0.25
    bank()[base + 1] = 0.5;   // 24 + 23
    bank()[base + 20] = 0.5;
    bank()[base + 14] = 0.0;
    bank()[14] = 1.0; // slot 0's lock to note does not matter
    const struct
    {
        int local;
        float value;
        const char* text;
    } rows[] = { { 0, 0.0f, "700.0 hz" },
                 { 1, 0.0f, "47.0 hz" },
                 { 11, 0.5f, "no filter" },
                 { 11, 0.2f, "1642 hz lowpass" },
                 { 11, 1.0f, "10000 hz highpass" },
                 { 15, 0.75f, "boost 0.500000" },
                 { 16, 0.5f, "+/- 0" },
                 { 17, 0.0f, "cut 1.000000" },
                 { 19, 0.25f, "phase mod - 0.250" },
                 { 20, 0.9f, "1/1.500 frequency" },
                 { 21, 0.5f, "no envelope" },
                 { 21, 1.0f, "fade out 1.000000" },
                 { 21, 0.25f, "fade in 0.500000" },
                 { 2, 0.125f, "0.125" } };
    for (const auto& r : rows)
        EXPECT_EQ(page->valueText(r.local, r.value), r.text) << r.local << " " << r.value;

    // Lock to note of the page's own slot.
    bank()[14] = 0.0;
    bank()[base + 14] = 1.0;
    EXPECT_EQ(page->valueText(1, 0.0f), "49.0 hz - G1");
    const struct
    {
        double t;
        const char* text;
    } tune[] = { { 0.0, "1 oct down" }, { 1.0, "in tune" }, { 0.5, "1/1.500 frequency" } };
    for (const auto& r : tune)
    {
        bank()[base + 20] = r.t;
        EXPECT_EQ(page->valueText(20, 0.3f), r.text) << r.t;
    }
}

TEST_F(DrumPageTest, KickEventsRequestWaveRepaintsAndQueueOnlyItsBlock)
{
    TAPLO_REQUIRE_DISPLAY();
    TestClock clock; // the deferred wave request runs only when the test moves the clock
    open();
    auto* page = dynamic_cast<MainGuiPage*>(show(1));
    ASSERT_NE(page, nullptr);
    paintPage(*page);
    ASSERT_FALSE(page->getNeedWaveRepaint());

    // A slot's volume and group (47, 49) of any slot: nothing.
    for (int nr : { 47, 49, 97, 99, 147 })
    {
        send(EVENT_PARAM_UPDATE, nr);
        EXPECT_FALSE(page->getNeedWaveRepaint()) << nr;
        EXPECT_EQ(page->getQueuedParam(0), -1) << nr;
    }
    // A mixer strip's parameter: a wave repaint, nothing queued.
    send(EVENT_PARAM_UPDATE, 1003);
    EXPECT_TRUE(page->getNeedWaveRepaint());
    EXPECT_EQ(page->getQueuedParam(0), -1);
    paintPage(*page);
    EXPECT_FALSE(page->getNeedWaveRepaint());

    // A burst of wave requests leaves one deferred callback, which asks once more.
    for (int i = 0; i < 5; ++i)
        send(EVENT_NEED_REDRAW_WAVES, 1);
    EXPECT_EQ(page->getNumPendingTimeouts(), 1);
    paintPage(*page);
    EXPECT_FALSE(page->getNeedWaveRepaint());
    // Hidden meanwhile, so that no paint of the loop takes the request before the check.
    page->setVisible(false);
    clock.ms += 101; // due strictly after 100 ms
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return page->getNumPendingTimeouts() == 0; }));
    EXPECT_TRUE(page->getNeedWaveRepaint());
    page->setVisible(true);

    // A pick on the distortion chooser: written inside a gesture, waves asked for.
    auto& chooser = *page->getMultiChoice(24);
    paintPage(*page);
    host.records.clear();
    click(chooser, { (float) chooser.getWidth() - 3.0f, 4.0f });
    pumpPending();
    ASSERT_EQ(host.records.size(), 3u);
    EXPECT_EQ(host.records[0], "begin 74");
    EXPECT_EQ(host.records[2], "end 74");
    EXPECT_FLOAT_EQ((float) bank()[74], (float) chooser.getFValue());
    EXPECT_EQ(page->getNumPendingTimeouts(), 1);

    // A chooser event from slot 0 (value 0) or another slot is not the page's.
    {
        taplo_test::LogCapture log;
        send(EVENT_MULTICHOICE_UPDATE, 0);
        EXPECT_TRUE(log.contains("not for me, skip"));
    }
}

// The kick page at rest stops its page timer and its repaint timer; a deferred wave
// repaint asked for afterwards still runs when due, and a knob move's text shows and
// fades.
TEST_F(DrumPageTest, TheKickPageRestsAndWakesForADeferredRepaintAndANewText)
{
    TAPLO_REQUIRE_DISPLAY();
    TestClock clock;
    open();
    auto* page = dynamic_cast<MainGuiPage*>(show(1));
    ASSERT_NE(page, nullptr);
    auto resting = [&] { return !page->isTimerRunning() && page->isRepaintTimerResting(); };
    ASSERT_TRUE(taplo_test::pumpUntil(resting));

    page->setNeedWaveRepaint();
    EXPECT_TRUE(page->isTimerRunning());
    clock.ms += 101;
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return page->getNumPendingTimeouts() == 0; }));
    ASSERT_TRUE(taplo_test::pumpUntil(resting));

    auto& shower = page->getParameterShower();
    const auto first = shower.getLabel().getText();
    clock.ms += DrumPage::muteMs;
    auto& knob = *knobAt(*page, 8);
    click(knob, knob.getLocalBounds().getCentre().toFloat());
    pumpPending();
    ASSERT_NE(shower.getLabel().getText(), first);
    EXPECT_FALSE(page->isRepaintTimerResting());
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return shower.getBackgroundAlpha() < 1.0; }));
    // The move renders the slot again, whose waves then ask for a deferred repaint:
    // the page's clock moves on while the loop runs.
    ASSERT_TRUE(taplo_test::pumpUntil([&] {
        clock.ms += 10;
        return resting();
    }));
}

TEST_F(DrumPageTest, KickTogglesWriteTheirParameterAndMarkTheSlotDirty)
{
    TAPLO_REQUIRE_DISPLAY();
    TestClock clock;
    open();
    bank()[50 + 13] = 0.0;
    bank()[50 + 14] = 0.0;
    auto* page = dynamic_cast<MainGuiPage*>(show(1));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(settle(1));
    const struct
    {
        OzmiTextButton* button;
        int nr;
    } toggles[] = { { page->getInvertPhaseButton(), 63 }, { page->getLockToNoteButton(), 64 } };
    for (const auto& t : toggles)
    {
        for (int round = 0; round < 2; ++round)
        {
            const bool on = round == 0;
            SCOPED_TRACE(t.nr);
            ASSERT_TRUE(settle(1));
            host.records.clear();
            EventCounter events(processor->getEventAggregator(), { EVENT_PARAM_UPDATE });
            click(*t.button, t.button->getLocalBounds().getCentre().toFloat());
            EXPECT_EQ(t.button->getToggleState(), on);
            EXPECT_DOUBLE_EQ(bank()[t.nr], on ? 1.0 : 0.0);
            const std::string v = on ? "1.0000" : "0.0000";
            EXPECT_EQ(host.records, (std::vector<std::string>{ "begin " + std::to_string(t.nr),
                                                               "value " + std::to_string(t.nr) + " " + v,
                                                               "end " + std::to_string(t.nr) }));
            EXPECT_TRUE(std::find(events.received.begin(), events.received.end(),
                                  std::make_pair(EVENT_PARAM_UPDATE, 0)) != events.received.end());
            EXPECT_TRUE(renderRequested(1));
        }
    }
    // A host change of 13 leaves the toggle until a redraw re-reads it.
    bank()[63] = 1.0;
    send(EVENT_PARAM_UPDATE, 63);
    paintPage(*page);
    EXPECT_FALSE(page->getInvertPhaseButton()->getToggleState());
    send(EVENT_NEED_REDRAW, 1);
    pumpPending();
    EXPECT_TRUE(page->getInvertPhaseButton()->getToggleState());
}

TEST_F(DrumPageTest, KickPageDestroyedEarlyWaitsUntilItIsReady)
{
    TAPLO_REQUIRE_DISPLAY();
    TestClock clock;
    open();
    ASSERT_NE(dynamic_cast<MainGuiPage*>(show(1)), nullptr);
    clock.ms += 50;
    {
        taplo_test::LogCapture log;
        clock.sleeps.clear();
        ASSERT_NE(dynamic_cast<MainGuiPage*>(show(2)), nullptr); // the slot 1 page goes
        int warnings = 0;
        for (const auto& line : log.lines())
            warnings += line.find("WARNING: not ready and destructor!") != std::string::npos ? 1 : 0;
        EXPECT_EQ(warnings, 2);
        EXPECT_EQ(clock.sleeps, (std::vector<int>{ 100, 100 }));
    }
    clock.ms += 200;
    {
        taplo_test::LogCapture log;
        clock.sleeps.clear();
        show(5);
        EXPECT_FALSE(log.contains("not ready and destructor"));
        EXPECT_TRUE(clock.sleeps.empty());
    }
}

TEST_F(DrumPageTest, KickDialogLoadsWavFilesAndFoldersAndRefusesTheRest)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    MainGuiPage::setLastDirOpened({});
    processor->lastOpenedThumpFileOrDir.clear();
    taplo_test::TempDir dir;
    const auto wav = dir.file("my thump Ü.WAV");
    std::vector<float> thump(2000);
    for (size_t i = 0; i < thump.size(); ++i)
        thump[i] = 0.8f * std::sin(0.05f * (float) i) * (1.0f - (float) i / 2000.0f);
    ASSERT_TRUE(taplo_test::writeWav(wav, { thump }));
    const auto mp3 = dir.file("loop.mp3");
    ASSERT_TRUE(mp3.replaceWithText("ID3 not audio"));
    const auto corrupt = dir.file("broken.wav");
    ASSERT_TRUE(corrupt.replaceWithText("RIFF nonsense"));
    taplo_test::TempDir folder;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(taplo_test::writeWav(folder.file("gen" + juce::String(i) + ".wav"), { thump }));

    taplo_test::FileDialogRecorder dialogs;
    auto* page = dynamic_cast<MainGuiPage*>(show(1));
    ASSERT_NE(page, nullptr);
    auto player = processor->getSynth()->getDrumSlot(1).getThumpPlayer();
    ASSERT_NE(player, nullptr);
    const int builtIns = page->getThumpMultiChoice().getNumThumps();
    const auto originalName = player->getLastLoadedThump().getName();
    auto& openButton = *page->getOpenButton();
    auto pressOpen = [&] { click(openButton, openButton.getLocalBounds().getCentre().toFloat()); };

    // Cancel: the slot is marked dirty, the flag cleared.
    ASSERT_TRUE(settle(1));
    pressOpen();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.at(0).request.startFolder, juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    EXPECT_TRUE(MainGuiPage::sampleDialogState().fileDialogOpen.load());
    {
        taplo_test::LogCapture log;
        pressOpen();
        EXPECT_TRUE(log.contains("already open, skipping."));
        EXPECT_EQ(dialogs.count(), 1);
    }
    dialogs.cancel(0);
    EXPECT_FALSE(MainGuiPage::sampleDialogState().fileDialogOpen.load());
    EXPECT_TRUE(renderRequested(1));

    // An MP3 and a corrupt WAV: warnings, the slot keeps its sample, the path is not kept.
    pressOpen();
    {
        taplo_test::LogCapture log;
        dialogs.choose(1, mp3);
        EXPECT_TRUE(log.contains("WARNING: only WAV files or folders can be opened"));
    }
    EXPECT_EQ(page->getThumpMultiChoice().getNumThumps(), builtIns);
    pressOpen();
    dialogs.choose(2, corrupt);
    paintPage(*page);
    EXPECT_EQ(player->getLastLoadedThump().getName(), originalName);
    EXPECT_TRUE(processor->lastOpenedThumpFileOrDir.empty());
    EXPECT_EQ(page->getThumpMultiChoice().getSelectedThumpData().getName(), originalName);

    // A WAV file (capital extension, non-ASCII name): loaded, listed, selected; the folder kept as is.
    ASSERT_TRUE(settle(1));
    pressOpen();
    dialogs.choose(3, wav);
    EXPECT_EQ(player->getLastLoadedThump().path, wav.getFullPathName().toStdString());
    EXPECT_EQ(processor->lastOpenedThumpFileOrDir, wav.getFullPathName().toStdString());
    EXPECT_EQ(page->getThumpMultiChoice().getSelectedThumpData().path, wav.getFullPathName().toStdString());
    EXPECT_TRUE(renderRequested(1));
    EXPECT_EQ(MainGuiPage::getLastDirOpened(), juce::File());

    // A folder of generated WAVs: listed in place of the user entries; the next dialog starts there.
    pressOpen();
    dialogs.choose(4, folder.path());
    EXPECT_EQ(page->getThumpMultiChoice().getNumThumps(), builtIns + 3);
    EXPECT_EQ(MainGuiPage::getLastDirOpened(), folder.path());
    EXPECT_EQ(processor->lastOpenedThumpFileOrDir, folder.path().getFullPathName().toStdString());
    EXPECT_EQ(player->getLastLoadedThump().path.rfind(folder.path().getFullPathName().toStdString(), 0), 0u);
    pressOpen();
    EXPECT_EQ(dialogs.at(5).request.startFolder, folder.path());
    dialogs.cancel(5);

    // A later kick page skips the folder it equals ("same dir open, skip.").
    {
        taplo_test::LogCapture log;
        auto* next = dynamic_cast<MainGuiPage*>(show(2));
        ASSERT_NE(next, nullptr);
        EXPECT_TRUE(log.contains("same dir open, skip."));
        EXPECT_EQ(next->getThumpMultiChoice().getNumThumps(), builtIns);
    }
    // A vanished path restored from elsewhere: a warning, built-ins only.
    processor->lastOpenedThumpFileOrDir = dir.file("vanished").getFullPathName().toStdString();
    {
        taplo_test::LogCapture log;
        auto* next = dynamic_cast<MainGuiPage*>(show(1));
        ASSERT_NE(next, nullptr);
        EXPECT_TRUE(log.contains("does not exist"));
        EXPECT_EQ(next->getThumpMultiChoice().getNumThumps(), builtIns);
    }
    MainGuiPage::setLastDirOpened({});
}

// The chosen file is found by its own path, not by the first entry whose path holds
// it; a folder without WAV files is refused and the chooser keeps its entries and
// the sample the slot plays.
TEST_F(DrumPageTest, KickDialogTakesTheChosenPathAndRefusesAFolderWithoutWavFiles)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    MainGuiPage::setLastDirOpened({});
    processor->lastOpenedThumpFileOrDir.clear();
    taplo_test::TempDir dir;
    const auto inner = dir.file("x").getChildFile("a.wav");
    const auto outer = dir.file("y" + inner.getFullPathName()); // its path holds inner's
    for (const auto& f : { outer, inner })
    {
        ASSERT_TRUE(f.getParentDirectory().createDirectory());
        ASSERT_TRUE(taplo_test::writeWav(f, { std::vector<float>(2000, 0.3f) }));
    }
    const auto noWavs = dir.file("no wavs");
    ASSERT_TRUE(noWavs.createDirectory());
    ASSERT_TRUE(noWavs.getChildFile("readme.txt").replaceWithText("x"));

    taplo_test::FileDialogRecorder dialogs;
    auto* page = dynamic_cast<MainGuiPage*>(show(1));
    ASSERT_NE(page, nullptr);
    auto player = processor->getSynth()->getDrumSlot(1).getThumpPlayer();
    ASSERT_NE(player, nullptr);
    auto& chooser = page->getThumpMultiChoice();
    auto& openButton = *page->getOpenButton();
    auto choose = [&](const juce::File& f) {
        click(openButton, openButton.getLocalBounds().getCentre().toFloat());
        dialogs.choose(dialogs.count() - 1, f);
        paintPage(*page);
    };
    const auto innerPath = inner.getFullPathName().toStdString();

    choose(outer);
    choose(inner);
    EXPECT_EQ(player->getLastLoadedThump().path, innerPath);
    EXPECT_EQ(chooser.getSelectedThumpData().path, innerPath);
    const int entries = chooser.getNumThumps();

    {
        taplo_test::LogCapture log;
        choose(noWavs);
        EXPECT_TRUE(log.contains("WARNING: no WAV file to load in"));
    }
    EXPECT_EQ(chooser.getNumThumps(), entries);
    EXPECT_EQ(chooser.getSelectedThumpData().path, innerPath);
    EXPECT_EQ(player->getLastLoadedThump().path, innerPath);
    EXPECT_EQ(processor->lastOpenedThumpFileOrDir, innerPath);
    EXPECT_EQ(MainGuiPage::getLastDirOpened(), juce::File());
    processor->lastOpenedThumpFileOrDir.clear();
}

TEST_F(DrumPageTest, KickPageDiesWithItsDialogOpen)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    taplo_test::FileDialogRecorder dialogs;
    auto* page = dynamic_cast<MainGuiPage*>(show(1));
    ASSERT_NE(page, nullptr);
    click(*page->getOpenButton(), page->getOpenButton()->getLocalBounds().getCentre().toFloat());
    ASSERT_EQ(dialogs.count(), 1);
    auto* next = dynamic_cast<MainGuiPage*>(show(2));
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(MainGuiPage::sampleDialogState().fileDialogOpen.load());
    dialogs.cancel(0); // reaches nobody
    click(*next->getOpenButton(), next->getOpenButton()->getLocalBounds().getCentre().toFloat());
    EXPECT_EQ(dialogs.count(), 2);
    dialogs.cancel(1);
}

TEST_F(DrumPageThreadsTest, KickPresetLoadAndWaveRequestsFromAWorkerWaitForThePageTimer)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::TempDir folder;
    MainGuiPage* page = nullptr;
    int builtIns = 0;
    openKickBesideTwoWavs(folder, page, builtIns);
    ASSERT_FALSE(HasFatalFailure());
    paintPage(*page);
    processor->lastOpenedThumpFileOrDir = folder.path().getFullPathName().toStdString();
    std::atomic<bool> done{ false };
    std::thread worker([&] {
        send(EVENT_PRESET_LOADED, 0);
        send(EVENT_NEED_REDRAW_WAVES, 1);
        done = true;
    });
    for (int i = 0; i < 3000 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done.load());
    worker.join();
    EXPECT_EQ(page->getThumpMultiChoice().getNumThumps(), builtIns); // not touched on the worker
    EXPECT_EQ(page->getNumPendingTimeouts(), 0);
    page->timerCallback();
    EXPECT_EQ(page->getThumpMultiChoice().getNumThumps(), builtIns + 2);
    EXPECT_EQ(page->getNumPendingTimeouts(), 1);
    processor->lastOpenedThumpFileOrDir.clear();
}

TEST_F(DrumPageThreadsTest, KickChooserWaitsForAStateCallOnAnotherThreadInsteadOfReadingThePath)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::TempDir folder;
    MainGuiPage* page = nullptr;
    int builtIns = 0;
    openKickBesideTwoWavs(folder, page, builtIns);
    ASSERT_FALSE(HasFatalFailure());
    processor->lastOpenedThumpFileOrDir = folder.path().getFullPathName().toStdString();
    {
        // A restore on a host thread holds the state-call lock: the page neither reads
        // the path nor waits; it leaves the update to its timer.
        taplo_test::LockHeldElsewhere stateCall(processor->getStateCallLock());
        send(EVENT_PRESET_LOADED, 0);
        EXPECT_EQ(page->getThumpMultiChoice().getNumThumps(), builtIns);
        page->timerCallback();
        EXPECT_EQ(page->getThumpMultiChoice().getNumThumps(), builtIns);
    }
    page->timerCallback();
    EXPECT_EQ(page->getThumpMultiChoice().getNumThumps(), builtIns + 2);
    processor->lastOpenedThumpFileOrDir.clear();
}

TEST_F(DrumPageTest, OpeningOrReReadingTheKickPageRendersNothing)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    ASSERT_TRUE(settle(1));
    host.records.clear();
    auto* page = dynamic_cast<MainGuiPage*>(show(1));
    ASSERT_NE(page, nullptr);
    pumpFor(200);
    paintPage(*page);
    EXPECT_FALSE(renderRequested(1));
    send(EVENT_NEED_REDRAW, 1);
    send(EVENT_PRESET_LOADED, 0);
    pumpPending();
    paintPage(*page);
    EXPECT_FALSE(renderRequested(1));
    EXPECT_TRUE(host.records.empty());
}

TEST_F(DrumPageTest, APickOnTheThumpChooserLoadsItAndRendersTheSlotAgain)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    auto* page = dynamic_cast<MainGuiPage*>(show(1));
    ASSERT_NE(page, nullptr);
    auto player = processor->getSynth()->getDrumSlot(1).getThumpPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(settle(1));
    auto& chooser = page->getThumpMultiChoice();
    const auto before = player->getLastLoadedThump().getName();
    host.records.clear();
    click(chooser, { (float) chooser.getWidth() - 3.0f, 7.0f });
    const auto picked = chooser.getSelectedThumpData().getName();
    EXPECT_NE(picked, before);
    EXPECT_EQ(player->getLastLoadedThump().getName(), picked);
    EXPECT_TRUE(renderRequested(1));
    EXPECT_TRUE(page->getNeedWaveRepaint());
    EXPECT_TRUE(host.records.empty()); // the sample is no host parameter
    // The next paint keeps the chooser on what the slot plays.
    paintPage(*page);
    EXPECT_EQ(chooser.getSelectedThumpData().getName(), picked);
}

TEST_F(DrumPageThreadsTest, AChosenThumpDoesNotWaitForAStateCallOnAnotherThread)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    MainGuiPage::setLastDirOpened({});
    taplo_test::TempDir dir;
    const auto wav = dir.file("thump.wav");
    ASSERT_TRUE(taplo_test::writeWav(wav, { std::vector<float>(2000, 0.3f) }));
    taplo_test::FileDialogRecorder dialogs;
    auto* page = dynamic_cast<MainGuiPage*>(show(1));
    ASSERT_NE(page, nullptr);
    auto player = processor->getSynth()->getDrumSlot(1).getThumpPlayer();
    ASSERT_NE(player, nullptr);
    auto& openButton = *page->getOpenButton();
    auto pressOpen = [&] { click(openButton, openButton.getLocalBounds().getCentre().toFloat()); };
    processor->lastOpenedThumpFileOrDir = "before";

    // A state call holds its lock on another thread while the answer arrives: the
    // file is loaded at once, the path is stored when the call ends.
    const std::vector<juce::File> picks{ wav, dir.path() };
    for (size_t i = 0; i < picks.size(); ++i)
    {
        SCOPED_TRACE(picks[i].getFullPathName());
        processor->lastOpenedThumpFileOrDir = "before";
        pressOpen();
        {
            taplo_test::StateCallElsewhere stateCall(processor->getStateCallWrites());
            taplo_test::LogCapture log;
            dialogs.choose((int) i, picks[i]);
            EXPECT_TRUE(log.contains("a state call is running"));
            EXPECT_EQ(player->getLastLoadedThump().path, wav.getFullPathName().toStdString());
            EXPECT_EQ(processor->lastOpenedThumpFileOrDir, "before");
        }
        EXPECT_EQ(processor->lastOpenedThumpFileOrDir, picks[i].getFullPathName().toStdString());
    }

    // Without a state call the path is kept.
    pressOpen();
    dialogs.choose(2, wav);
    EXPECT_EQ(processor->lastOpenedThumpFileOrDir, wav.getFullPathName().toStdString());
    MainGuiPage::setLastDirOpened({});
    processor->lastOpenedThumpFileOrDir.clear();
}
