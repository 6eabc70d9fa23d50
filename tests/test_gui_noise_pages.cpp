// The hi-hat, cymbal and snare pages in a real editor with a message loop under
// Xvfb: the frame's behaviour on the cymbal page (queue, redraw, choosers, the
// settings menu, opening writes nothing, teardown, work from other threads; the
// hi-hat and snare pages are rows of the frame's table), the display's mute and
// first texts, the two-step build of the hi-hat and cymbal pages, the sample
// chooser and the granular buffer (also after the slot changed type under the
// page), the sample file dialog through the dialog seam, value texts, and
// snapshots with bounds and pixel checks.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "core/DrumSetup.h"
#include "core/PropertyProxy.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/MultiChoice.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "gui/editor/PluginEditor.h"
#include "gui/pages/CymbalPage.h"
#include "gui/pages/DrumPage.h"
#include "gui/pages/HiHatPage.h"
#include "gui/pages/SnarePage.h"
#include "plugin/PluginProcessor.h"
#include "test_engine_rig.h"
#include "voices/GranularBuffer.h"

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using taplo_test::click;
using taplo_test::pumpFor;
using taplo_test::pumpPending;

namespace
{
using engine_test::EventCounter;

const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton(juce::ModifierKeys::rightButtonModifier);

// A clock the test moves, for the display's mute.
struct TestClock
{
    TestClock() { previous = DrumPage::setClock([this] { return ms.load(); }); }
    ~TestClock() { DrumPage::setClock(previous); }
    std::atomic<juce::int64> ms{ 100000 };
    DrumPage::Clock previous;
};

// One row per page of the default kit: the slot, the class, a knob, and nine locals
// whose first eight fill the queue (some without a control) and whose ninth, a knob,
// overflows it.
struct PageCase
{
    int slot;
    const char* className;
    const char* firstText;
    int knob;
    int nine[9];
};

const PageCase pageCases[] = {
    { 3, "HiHatPage", "hihat", 0, { 1, 2, 3, 4, 5, 7, 8, 9, 0 } },
    { 9, "CymbalPage", "cymbal", 0, { 1, 2, 3, 4, 5, 7, 8, 9, 0 } },
    { 8, "SnarePage", "snare", 1, { 34, 2, 3, 4, 5, 6, 9, 30, 1 } },
};
// The frame's table (test_gui_drum_pages) holds the hi-hat and snare rows; the
// cymbal, with eight bound controls, is too small for its rows and is run here.
const PageCase frameCases[] = { pageCases[1] };

// A few seconds of noise, long enough to be grained.
std::vector<float> noise(int length, int seed)
{
    juce::Random random(seed);
    std::vector<float> samples((size_t) length);
    for (auto& s : samples)
        s = random.nextFloat() * 1.6f - 0.8f;
    return samples;
}

class NoisePageTest : public taplo_test::DrumPageFixture
{
protected:
    void open()
    {
        createProcessorAndEditor(false);
        if (HasFatalFailure())
            return;
        // The first tick activates the first mixer row (and asks for slot 0's page).
        editor->timerCallback();
        pumpPending();
        processor->addListener(&host);
    }
    template <typename PageType>
    PageType* showAs(int slot)
    {
        return dynamic_cast<PageType*>(show(slot));
    }
    DrumSlot& slot(int n) { return processor->getSynth()->getDrumSlot(n); }
    std::shared_ptr<GranularBuffer> granular(int n) { return slot(n).getGranularBuffer(); }
    // The sample the slot's granular buffer holds, and where its texture lives now.
    ThumpData playing(int n) { return granular(n)->getLastLoadedThump(); }
    const float* texture(int n)
    {
        const juce::ScopedLock sl(slot(n).slotLock);
        return granular(n)->getReadPointer(0);
    }
    // Kick slots 0 to 2 with no re-render pending, so that a later setDirty shows.
    void settleKicks()
    {
        for (int n = 0; n < 3; ++n)
        {
            auto& thread = slot(n).getUpdateKickBufferThread();
            while (!thread.waitForPass(1000))
            {
            }
            thread.setNeedRun(false);
            thread.setNeedReRun(false);
            {
                const juce::ScopedLock sl(slot(n).slotLock);
                slot(n).applyPendingDirty();
            }
            thread.setNeedRun(false);
            thread.setNeedReRun(false);
            ASSERT_FALSE(slot(n).isDirty()) << n;
        }
    }
    bool allKicksDirty()
    {
        return slot(0).isDirty() && slot(1).isDirty() && slot(2).isDirty();
    }
    // Picks entry index of the chooser through its popup menu.
    void pickFromMenu(ThumpChooserMultiChoice& chooser, int index)
    {
        taplo_test::MenuRecorder menus;
        click(chooser, { 5.0f, 5.0f }, rightButton);
        ASSERT_EQ(menus.count(), 1);
        menus.answer(0, index + 1);
        pumpPending();
    }
    // Opens the page's sample dialog the way the user does: right click, "debug thing".
    void openDialogFromMenu(DrumPage& page)
    {
        taplo_test::MenuRecorder menus;
        click(page, { 5.0f, 590.0f }, rightButton);
        ASSERT_EQ(menus.count(), 1);
        ASSERT_NE(taplo_test::findEntry(menus.entries(0), "debug thing"), nullptr);
        menus.answer(0, 123456);
        pumpPending();
    }
};
} // namespace

//==============================================================================
// The frame on the three pages.
TEST_F(NoisePageTest, OpeningAndReReadingWriteNothing)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : frameCases)
    {
        SCOPED_TRACE(c.className);
        const auto before = bankCopy();
        host.records.clear();
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(juce::String(typeid(*page).name()).contains(c.className), true);
        EXPECT_TRUE(page->isConstructed());
        EXPECT_EQ(page->getBounds(), juce::Rectangle<int>(0, 0, 460, 600));
        EXPECT_EQ(page->getParameterShower().getLabel().getText(), c.firstText);
        pumpFor(100);
        paintPage(*page);
        // Placing the knobs told the host nothing and changed no value.
        EXPECT_TRUE(host.records.empty()) << host.records.front();
        EXPECT_EQ(bankCopy(), before);
        send(EVENT_NEED_REDRAW, 1);
        pumpPending();
        EXPECT_TRUE(host.records.empty());
        EXPECT_EQ(bankCopy(), before);
    }
}

TEST_F(NoisePageTest, HostChangesGoThroughTheQueueAndShowAfterThePaint)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : frameCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        const int base = c.slot * 50;
        paintPage(*page);

        bank()[base + c.knob] = 0.25;
        send(EVENT_PARAM_UPDATE, base + c.knob);
        EXPECT_EQ(page->getQueuedParam(0), c.knob);
        paintPage(*page);
        EXPECT_DOUBLE_EQ(page->getKnob(c.knob)->getValue(), 0.25);
        EXPECT_EQ(page->getQueuedParam(0), -1);

        // The first number of the next slot is not the page's.
        send(EVENT_PARAM_UPDATE, base + 50);
        EXPECT_EQ(page->getQueuedParam(0), -1);

        // Nine changes between two paints: the ninth finds the queue full, and the
        // paint reads every control instead, so all nine show.
        for (int i = 0; i < 9; ++i)
            bank()[base + c.nine[i]] = 0.1 + 0.05 * i;
        for (int i = 0; i < 9; ++i)
            send(EVENT_PARAM_UPDATE, base + c.nine[i]);
        paintPage(*page);
        for (int i = 0; i < 9; ++i)
            if (auto* knob = page->getKnob(c.nine[i]))
                EXPECT_NEAR(knob->getValue(), 0.1 + 0.05 * i, 1e-9) << c.nine[i];

        // A redraw request with value 1 re-reads every knob and flags the background.
        bank()[base + c.knob] = 0.6;
        paintPage(*page);
        EXPECT_FALSE(page->getNeedToRedrawGeneratedBackground());
        send(EVENT_NEED_REDRAW, 1);
        EXPECT_TRUE(page->getNeedToRedrawGeneratedBackground());
        pumpPending();
        EXPECT_DOUBLE_EQ(page->getKnob(c.knob)->getValue(), 0.6);
    }
}

TEST_F(NoisePageTest, ChooserEventsOfOtherBlocksAreIgnoredAndUnboundLocalsWarn)
{
    TAPLO_REQUIRE_DISPLAY();
    TestClock clock;
    open();
    for (const auto& c : frameCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        clock.ms += 2000;
        const int base = c.slot * 50;
        // The mixer's effect box and row write their own choosers; the page writes nothing
        // of its block and only warns for local 0.
        const auto before = bankCopy();
        host.records.clear();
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
        const double rowValue = bank()[base + 0];
        pumpPending();
        paintPage(*page);
        EXPECT_EQ(bank()[base + 0], rowValue);
        for (int j = 1; j < 50; ++j)
            EXPECT_EQ(bank()[base + j], before[(size_t) (base + j)]) << j;
        for (const auto& r : host.records)
        {
            const int index = std::stoi(r.substr(r.find(' ') + 1));
            EXPECT_TRUE(index == base || index < base || index >= base + 50) << r;
        }
        EXPECT_EQ(page->getParameterShower().getLabel().getText(), c.firstText);
        host.records.clear();

        // The page's own stereo choice writes its value inside a gesture and shows its long text.
        auto& stereo = *page->getMultiChoice(39);
        click(stereo, { (float) stereo.getWidth() - 3.0f, 4.0f });
        pumpPending();
        const auto expected = std::to_string(base + 39);
        ASSERT_EQ(host.records.size(), 3u);
        EXPECT_EQ(host.records[0], "begin " + expected);
        EXPECT_EQ(host.records[2], "end " + expected);
        EXPECT_FLOAT_EQ((float) bank()[base + 39], (float) stereo.getFValue());
        EXPECT_EQ(page->getParameterShower().getLabel().getText(), juce::String(stereo.getCurrentLongText()));
    }
}

TEST_F(NoisePageTest, TheDisplayIsMuteForASecondThenShowsThreeDecimals)
{
    TAPLO_REQUIRE_DISPLAY();
    TestClock clock;
    open();
    for (const auto& c : pageCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        // The cymbal reads "cymbal" at once, not "hihat".
        EXPECT_EQ(page->getParameterShower().getLabel().getText(), c.firstText);
        auto& knob = *page->getKnob(c.knob);
        const auto centre = knob.getLocalBounds().getCentre().toFloat();
        knob.setValue(0.5, juce::dontSendNotification);

        clock.ms += 999;
        click(knob, centre);
        pumpPending();
        EXPECT_EQ(page->getParameterShower().getLabel().getText(), c.firstText);

        clock.ms += 1;
        click(knob, centre);
        pumpPending();
        EXPECT_EQ(page->getParameterShower().getLabel().getText(), "0.500");
    }
}

TEST_F(NoisePageTest, RightOrModifierClicksOpenTheSettingsMenuAndLeftClicksNothing)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : frameCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        taplo_test::MenuRecorder menus;
        const juce::Point<float> spot(5.0f, 590.0f);
        click(*page, spot);
        EXPECT_EQ(menus.count(), 0);
        click(*page, spot, rightButton);
        EXPECT_EQ(menus.count(), 1);
        click(*page, spot, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
        EXPECT_EQ(menus.count(), 2);
        ASSERT_GE(menus.count(), 1);
        EXPECT_NE(taplo_test::findEntry(menus.entries(0), "3d look"), nullptr);
        menus.answer(0, 0);
        menus.answer(1, 0);
    }
}

TEST_F(NoisePageTest, NoEventReachesAPageAfterItWent)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : frameCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        juce::Component::SafePointer<DrumPage> gone(page);
        ASSERT_NE(show(5), nullptr);
        EXPECT_EQ(editor->getSectionPage()->getSectionNr(), 5);
        EXPECT_EQ(gone.getComponent(), nullptr);
        for (int type : { 1000, 1001, 1008, 1010, 1011 })
            send((EventType) type, c.slot * 50 + 1);
        pumpPending();
    }
}

//==============================================================================
// Work from another thread only sets atomics; the message thread applies it.
namespace
{
class NoisePageThreadsTest : public NoisePageTest
{
};
} // namespace

TEST_F(NoisePageThreadsTest, RedrawAndHostChangesFromAWorkerAreAppliedOnTheMessageThread)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (const auto& c : frameCases)
    {
        SCOPED_TRACE(c.className);
        auto* page = show(c.slot);
        ASSERT_NE(page, nullptr);
        const int base = c.slot * 50;
        bank()[base + c.knob] = 0.05;
        send(EVENT_NEED_REDRAW, 1);
        pumpPending();
        paintPage(*page);
        ASSERT_DOUBLE_EQ(page->getKnob(c.knob)->getValue(), 0.05);
        bank()[base + c.knob] = 0.2;
        bank()[base + c.nine[0]] = 0.7;
        std::atomic<bool> done{ false };
        std::thread worker([&] {
            send(EVENT_NEED_REDRAW, 1);
            send(EVENT_PARAM_UPDATE, base + c.nine[0]);
            done = true;
        });
        // The message loop is not running: a delivery that waited for it would hang here.
        for (int i = 0; i < 3000 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(done.load()) << "the worker's delivery waited for the message thread";
        worker.join();
        EXPECT_DOUBLE_EQ(page->getKnob(c.knob)->getValue(), 0.05);
        pumpPending();
        EXPECT_DOUBLE_EQ(page->getKnob(c.knob)->getValue(), 0.2);
        paintPage(*page);
        EXPECT_DOUBLE_EQ(page->getKnob(c.nine[0])->getValue(), 0.7);
    }
}

TEST_F(NoisePageThreadsTest, AChosenFileDoesNotWaitForAStateCallOnAnotherThread)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    taplo_test::TempDir dir;
    const auto wav = dir.file("grain.wav");
    ASSERT_TRUE(taplo_test::writeWav(wav, { noise(20000, 4) }));
    for (int n : { 3, 8 })
    {
        SCOPED_TRACE(n);
        auto* page = show(n);
        ASSERT_NE(page, nullptr);
        processor->lastOpenedThumpFileOrDir = "before";
        taplo_test::FileDialogRecorder dialogs;
        openDialogFromMenu(*page);
        ASSERT_EQ(dialogs.count(), 1);

        // A state call holds its lock on another thread while the answer arrives: the
        // file is loaded at once, the path is stored when the call ends.
        {
            taplo_test::StateCallElsewhere stateCall(processor->getStateCallWrites());
            taplo_test::LogCapture log;
            dialogs.choose(0, wav);
            EXPECT_TRUE(log.contains("a state call is running"));
            EXPECT_EQ(playing(n).path, wav.getFullPathName().toStdString());
            EXPECT_EQ(processor->lastOpenedThumpFileOrDir, "before");
        }
        EXPECT_EQ(processor->lastOpenedThumpFileOrDir, wav.getFullPathName().toStdString());

        // Without a state call the path is stored at once.
        processor->lastOpenedThumpFileOrDir = "before";
        openDialogFromMenu(*page);
        dialogs.choose(1, wav);
        EXPECT_EQ(processor->lastOpenedThumpFileOrDir, wav.getFullPathName().toStdString());
    }
}

// A sample chosen on a hi-hat or snare page is read without the slot's lock, which
// the renderer only tries: while the file is still coming (a pipe served by another
// thread), the slot's lock is free.
TEST_F(NoisePageThreadsTest, AChosenFileIsReadWithoutTheSlotLock)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    taplo_test::TempDir dir;
    const auto wav = dir.file("grain.wav");
    ASSERT_TRUE(taplo_test::writeWav(wav, { noise(20000, 5) }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(wav.loadFileAsData(bytes));
    for (int n : { 3, 8 })
    {
        SCOPED_TRACE(n);
        const auto pipe = dir.file("pipe" + juce::String(n) + ".wav");
        ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
        auto* page = show(n);
        ASSERT_NE(page, nullptr);
        taplo_test::FileDialogRecorder dialogs;
        openDialogFromMenu(*page);
        ASSERT_EQ(dialogs.count(), 1);

        // Serves the file to every reader until told to stop; at the first, looks at the lock.
        std::atomic<int> slotFree{ -1 };
        std::atomic<bool> stop{ false };
        std::thread writer([&] {
            while (!stop.load())
            {
                const int fd = ::open(pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (fd < 0)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (slotFree.load() < 0)
                {
                    const bool free = slot(n).slotLock.tryEnter();
                    if (free)
                        slot(n).slotLock.exit();
                    slotFree = free ? 1 : 0;
                }
                // Blocking from here; a reader may stop early and leave the rest.
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                const auto* data = static_cast<const char*>(bytes.getData());
                size_t left = bytes.getSize();
                while (left > 0)
                {
                    const auto written = ::write(fd, data, left);
                    if (written <= 0)
                        break;
                    data += written;
                    left -= (size_t) written;
                }
                ::close(fd);
            }
        });
        const auto previousPipeHandler = std::signal(SIGPIPE, SIG_IGN);
        dialogs.choose(0, pipe);
        stop = true;
        writer.join();
        std::signal(SIGPIPE, previousPipeHandler);
        EXPECT_EQ(slotFree.load(), 1) << "-1: the file was never read, 0: read under the slot's lock";
    }
}

//==============================================================================
// Hi-hat and cymbal: built in two steps.
TEST_F(NoisePageTest, HiHatAndCymbalPlaceNothingBeforeInitAndGoWithAWarningWithoutIt)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (int type : { DRUM_TYPE_HIHAT, DRUM_TYPE_CYMBAL })
    {
        SCOPED_TRACE(type);
        const int n = type == DRUM_TYPE_HIHAT ? 3 : 9;
        std::unique_ptr<HiHatPage> page;
        if (type == DRUM_TYPE_HIHAT)
            page = std::make_unique<HiHatPage>(processor.get(), editor->getSmallFont(), editor->getBigFont(),
                                               processor->getEventAggregator(), editor.get(), "HiHatPage",
                                               editor->getImages(), bank(), n);
        else
            page = std::make_unique<CymbalPage>(processor.get(), editor->getSmallFont(), editor->getBigFont(),
                                                processor->getEventAggregator(), editor.get(), "HiHatPage",
                                                editor->getImages(), bank(), n);
        EXPECT_EQ(page->getNumChildComponents(), 0);
        for (int j = 0; j < 50; ++j)
            EXPECT_FALSE(page->haveComponentOnParamNr(j)) << j;
        EXPECT_FALSE(page->isConstructed());
        // Not on the bus yet: a host change is not queued.
        send(EVENT_PARAM_UPDATE, n * 50 + 1);
        EXPECT_EQ(page->getQueuedParam(0), -1);
        taplo_test::LogCapture log;
        page.reset();
        EXPECT_TRUE(log.contains("WARNING: deleting when destructorDone is False"));
    }
}

TEST_F(NoisePageTest, HiHatAndCymbalLayout)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::ScopedDrawFlags flags(false, false);
    open();
    struct Knob
    {
        int local, x, y, size;
        const char* title;
    };
    const std::vector<Knob> hihat = { { 0, 42, 160, 50, "open decay" }, { 1, 112, 170, 30, "random" },
                                      { 2, 42, 230, 50, "closed decay" }, { 3, 112, 240, 30, "random" },
                                      { 4, 42, 300, 50, "volume" },       { 5, 222, 60, 50, "volume" },
                                      { 7, 222, 130, 50, "compexity" },   { 8, 352, 60, 50, "noise" },
                                      { 9, 352, 130, 50, "color" } };
    const std::vector<Knob> cymbal = { { 0, 42, 160, 50, "decay" },     { 1, 112, 170, 30, "random" },
                                       { 4, 42, 230, 50, "volume" },    { 5, 222, 60, 50, "volume" },
                                       { 7, 222, 130, 50, "compexity" }, { 8, 352, 60, 50, "noise" },
                                       { 9, 352, 130, 50, "color" } };
    const struct
    {
        int slot;
        const std::vector<Knob>* knobs;
        int grainHeight;
        const char* shot;
    } pages[] = { { 3, &hihat, 380, "drum-page-slot-3-hihat" }, { 9, &cymbal, 300, "drum-page-slot-9-cymbal" } };

    for (const auto& p : pages)
    {
        SCOPED_TRACE(p.slot);
        auto* page = showAs<HiHatPage>(p.slot);
        ASSERT_NE(page, nullptr);
        int bound = 0;
        for (int j = 0; j < 50; ++j)
            bound += page->getKnob(j) != nullptr ? 1 : 0;
        EXPECT_EQ(bound, (int) p.knobs->size());
        for (const auto& k : *p.knobs)
        {
            ASSERT_NE(page->getKnob(k.local), nullptr) << k.local;
            EXPECT_EQ(page->getKnob(k.local)->getBounds(), juce::Rectangle<int>(k.x, k.y, k.size, k.size)) << k.local;
            EXPECT_EQ(page->getKnobLabel(k.local)->getText(), k.title) << k.local;
        }
        EXPECT_FALSE(page->haveComponentOnParamNr(6));
        EXPECT_EQ(page->getGrainWaveShower().getBounds(), juce::Rectangle<int>(20, 50, 100, 70));
        EXPECT_EQ(page->getThumpChooser().getBounds(), juce::Rectangle<int>(20, 130, 100, 15));
        EXPECT_EQ(page->getMultiChoice(39)->getPosition(), juce::Point<int>(390, 570));
        EXPECT_EQ(page->getLogo()->getBounds(), juce::Rectangle<int>(120, 520, 220, 80));
        EXPECT_EQ(page->getParameterShower().getBounds(), juce::Rectangle<int>(50, 100, 360, 45));
        EXPECT_EQ(page->getName(), "HiHatPage");

        pumpFor(100);
        const auto shot = taplo_test::snapshot(*editor, p.shot);
        // The grain box's face (x 10..180) down to its height, the page below it.
        const auto inside = shot.getPixelAt(15, 10 + p.grainHeight - 12);
        const auto below = shot.getPixelAt(15, 10 + p.grainHeight + 12);
        const auto between = shot.getPixelAt(185, 300); // between the grain and analog boxes
        EXPECT_FALSE(taplo_test::sameColour(inside, below, 6));
        EXPECT_FALSE(taplo_test::sameColour(inside, between, 6));
        // The wave view shows the granular texture: light pixels on its centre row.
        int light = 0;
        for (int x = 22; x < 118; ++x)
            light += shot.getPixelAt(x, 85).getBrightness() > 0.6f ? 1 : 0;
        EXPECT_GT(light, 0);
    }
}

TEST_F(NoisePageTest, TheChooserFollowsTheSampleTheSlotPlays)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    // The slots play a sample other than their first entry before the page opens.
    const struct
    {
        int slot;
        std::shared_ptr<std::list<ThumpData>> list;
    } rows[] = { { 3, getHihatThumps() }, { 9, getCymbalThumps() }, { 8, getSnareThumps() } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.slot);
        ASSERT_GE(r.list->size(), 4u);
        const auto sample = *std::next(r.list->begin(), 3);
        {
            const juce::ScopedLock sl(slot(r.slot).slotLock);
            ASSERT_TRUE(granular(r.slot)->loadFromThumpData(sample));
        }
        auto* page = show(r.slot);
        ASSERT_NE(page, nullptr);
        auto* chooser = dynamic_cast<HiHatPage*>(page) != nullptr ? &dynamic_cast<HiHatPage*>(page)->getThumpChooser()
                                                                   : &dynamic_cast<SnarePage*>(page)->getThumpChooser();
        EXPECT_EQ(chooser->intValue(), 3);
        EXPECT_EQ(chooser->getSelectedThumpData().name, sample.name);
    }
}

TEST_F(NoisePageTest, APickRebuildsTheGranularBufferOnceAndTheViewRepaints)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    for (int n : { 3, 9, 8 })
    {
        SCOPED_TRACE(n);
        auto* page = show(n);
        ASSERT_NE(page, nullptr);
        auto& chooser = dynamic_cast<HiHatPage*>(page) != nullptr ? dynamic_cast<HiHatPage*>(page)->getThumpChooser()
                                                                   : dynamic_cast<SnarePage*>(page)->getThumpChooser();
        const auto before = bankCopy();
        host.records.clear();

        // A left click on the chooser's right half: the next sample is loaded.
        const int next = (chooser.intValue() + 1) % chooser.getNrOfTexts();
        const auto* oldTexture = texture(n);
        click(chooser, { (float) chooser.getWidth() - 3.0f, 5.0f });
        pumpPending();
        EXPECT_EQ(chooser.intValue(), next);
        EXPECT_EQ(playing(n).name, chooser.getSelectedThumpData().name);
        const auto* newTexture = texture(n);
        EXPECT_NE(newTexture, oldTexture);

        // The same sample picked again from the menu: no rebuild.
        pickFromMenu(chooser, next);
        EXPECT_EQ(texture(n), newTexture);
        // A pick writes no parameter.
        EXPECT_EQ(bankCopy(), before);
        EXPECT_TRUE(host.records.empty());
    }
}

TEST_F(NoisePageTest, APickAfterTheSlotChangedTypeUnderThePageLoadsNothing)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    const struct
    {
        int slot;
        const char* warning;
    } rows[] = { { 9, "WARNING: drumslot is not a cymbal" }, { 8, "WARNING: no granular buffer!" } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.slot);
        auto* page = show(r.slot);
        ASSERT_NE(page, nullptr);
        auto& chooser = dynamic_cast<HiHatPage*>(page) != nullptr ? dynamic_cast<HiHatPage*>(page)->getThumpChooser()
                                                                   : dynamic_cast<SnarePage*>(page)->getThumpChooser();
        pumpFor(50);
        // A restored state turns the slot into a tom; the page stays open until the
        // editor's next tick (held back here).
        editor->stopTimer();
        slot(r.slot).setDrumType(DRUM_TYPE_TOM);
        {
            taplo_test::LogCapture log;
            click(chooser, { (float) chooser.getWidth() - 3.0f, 5.0f });
            EXPECT_TRUE(log.contains(r.warning));
        }
        EXPECT_EQ(slot(r.slot).getDrumType(), DRUM_TYPE_TOM);
        // The wave view repaints (and finds no texture to draw).
        EXPECT_TRUE(taplo_test::pumpUntil([&] {
            taplo_test::LogCapture log;
            pumpFor(20);
            return log.contains("abort paint");
        }));
        show(r.slot == 9 ? 8 : 9);
        slot(r.slot).setDrumType(r.slot == 9 ? DRUM_TYPE_CYMBAL : DRUM_TYPE_SNARE);
        editor->startTimerHz(15);
    }
}

//==============================================================================
// The sample file dialog of the hi-hat (and cymbal) and snare pages.
TEST_F(NoisePageTest, TheSampleDialogLoadsWavFilesAndFoldersAndRefusesTheRest)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    taplo_test::TempDir dir;
    const auto folder = dir.file("grains ö");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(taplo_test::writeWav(folder.getChildFile("Grain Ünï.WAV"), { noise(20000, 1) }));
    ASSERT_TRUE(taplo_test::writeWav(folder.getChildFile("other.wav"), { noise(20000, 2) }));
    const auto single = dir.file("single.wav");
    ASSERT_TRUE(taplo_test::writeWav(single, { noise(20000, 3) }));
    const auto mp3 = dir.file("loop.mp3");
    ASSERT_TRUE(mp3.replaceWithText("ID3 not audio"));
    const auto corrupt = dir.file("corrupt.wav");
    ASSERT_TRUE(corrupt.replaceWithText("RIFF this is no wave"));
    const auto empty = dir.file("nothing here");
    ASSERT_TRUE(empty.createDirectory());

    for (int n : { 3, 8, 9 })
    {
        SCOPED_TRACE(n);
        auto* page = show(n);
        ASSERT_NE(page, nullptr);
        auto& chooser = dynamic_cast<HiHatPage*>(page) != nullptr ? dynamic_cast<HiHatPage*>(page)->getThumpChooser()
                                                                   : dynamic_cast<SnarePage*>(page)->getThumpChooser();
        processor->lastOpenedThumpFileOrDir.clear();
        taplo_test::FileDialogRecorder dialogs;

        // Cancelled: every slot marked dirty, nothing else changes, the flag cleared.
        settleKicks();
        const auto sampleBefore = playing(n);
        const int entriesBefore = chooser.getNumThumps();
        const int indexBefore = chooser.intValue();
        openDialogFromMenu(*page);
        ASSERT_EQ(dialogs.count(), 1);
        EXPECT_EQ(dialogs.at(0).request.title, "Please select file (.wav) or folder you want to open");
        EXPECT_EQ(dialogs.at(0).request.startFolder, juce::File::getSpecialLocation(juce::File::userHomeDirectory));
        EXPECT_FALSE(allKicksDirty());
        {
            // A second request while it is open is refused.
            taplo_test::LogCapture log;
            openDialogFromMenu(*page);
            EXPECT_TRUE(log.contains("already open, skipping."));
            EXPECT_EQ(dialogs.count(), 1);
        }
        dialogs.cancel(0);
        EXPECT_TRUE(allKicksDirty());
        EXPECT_EQ(chooser.getNumThumps(), entriesBefore);
        EXPECT_EQ(chooser.intValue(), indexBefore);
        EXPECT_TRUE(processor->lastOpenedThumpFileOrDir.empty());
        EXPECT_EQ(playing(n).name, sampleBefore.name);

        // An MP3 is refused: nothing changes.
        openDialogFromMenu(*page);
        ASSERT_EQ(dialogs.count(), 2);
        dialogs.choose(1, mp3);
        EXPECT_EQ(chooser.getNumThumps(), entriesBefore);
        EXPECT_TRUE(processor->lastOpenedThumpFileOrDir.empty());
        EXPECT_EQ(playing(n).name, sampleBefore.name);

        // A folder: its WAV files become entries and the first of them is loaded.
        openDialogFromMenu(*page);
        ASSERT_EQ(dialogs.count(), 3);
        dialogs.choose(2, folder);
        EXPECT_EQ(chooser.getNumThumps(), entriesBefore + 2);
        EXPECT_EQ(processor->lastOpenedThumpFileOrDir, folder.getFullPathName().toStdString());
        const auto fromFolder = playing(n);
        EXPECT_EQ(juce::File(fromFolder.path).getParentDirectory(), folder);
        EXPECT_EQ(chooser.getSelectedThumpData().path, fromFolder.path);
        // Its entry with a non-ASCII name, picked from the chooser's menu, is loaded.
        const auto accented = folder.getChildFile("Grain Ünï.WAV").getFullPathName().toStdString();
        int accentedIndex = -1;
        for (int i = 0; i < chooser.getNumThumps(); ++i)
            if (chooser.getThumps()[(size_t) i].path == accented)
                accentedIndex = i;
        ASSERT_GE(accentedIndex, 0);
        pickFromMenu(chooser, accentedIndex);
        EXPECT_EQ(playing(n).path, accented);
        EXPECT_EQ(chooser.getCurrentShortText(), juce::String(juce::CharPointer_UTF8("Grain \xc3\x9cn\xc3\xaf")));

        // A single file is appended and loaded.
        openDialogFromMenu(*page);
        dialogs.choose(3, single);
        EXPECT_EQ(playing(n).path, single.getFullPathName().toStdString());
        EXPECT_EQ(chooser.getSelectedThumpData().path, single.getFullPathName().toStdString());

        // A corrupt WAV: a warning, the slot keeps its sound and the chooser shows it.
        {
            taplo_test::LogCapture log;
            openDialogFromMenu(*page);
            dialogs.choose(4, corrupt);
            EXPECT_TRUE(log.contains("WARNING: could not load the sample"));
        }
        EXPECT_EQ(playing(n).path, single.getFullPathName().toStdString());
        EXPECT_EQ(chooser.getSelectedThumpData().path, single.getFullPathName().toStdString());

        // A folder without WAV files: a warning, nothing loaded, the user's entries kept.
        const int entriesWithFiles = chooser.getNumThumps();
        {
            taplo_test::LogCapture log;
            openDialogFromMenu(*page);
            dialogs.choose(5, empty);
            EXPECT_TRUE(log.contains("WARNING: no WAV file to load in"));
        }
        EXPECT_EQ(chooser.getNumThumps(), entriesWithFiles);
        EXPECT_EQ(playing(n).path, single.getFullPathName().toStdString());
        EXPECT_EQ(chooser.getSelectedThumpData().path, single.getFullPathName().toStdString());

        // The page goes with its dialog open: the next page's dialog still opens.
        openDialogFromMenu(*page);
        ASSERT_EQ(dialogs.count(), 7);
        show(5);
        auto* again = show(n);
        ASSERT_NE(again, nullptr);
        openDialogFromMenu(*again);
        EXPECT_EQ(dialogs.count(), 8);
        dialogs.cancel(6); // the dead page's dialog: reaches nobody
        dialogs.cancel(7);
    }
}

//==============================================================================
// Snare page.
TEST_F(NoisePageTest, SnareLayout)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::ScopedDrawFlags flags(false, false);
    open();
    auto* page = showAs<SnarePage>(8);
    ASSERT_NE(page, nullptr);
    const struct
    {
        int local, x, y, size;
    } knobs[] = { { 34, 42, 60, 50 },   { 1, 42, 130, 50 },   { 2, 112, 140, 30 },  { 3, 42, 200, 50 },
                  { 4, 112, 210, 30 },  { 5, 42, 270, 50 },   { 6, 112, 280, 30 },  { 31, 222, 160, 50 },
                  { 33, 222, 230, 50 }, { 9, 352, 60, 50 },   { 30, 352, 130, 50 }, { 7, 352, 265, 50 },
                  { 40, 25, 420, 50 },  { 41, 85, 420, 50 },  { 42, 95, 480, 30 },  { 43, 145, 420, 50 },
                  { 45, 155, 480, 30 }, { 29, 205, 420, 50 }, { 44, 265, 420, 50 } };
    for (const auto& k : knobs)
    {
        ASSERT_NE(page->getKnob(k.local), nullptr) << k.local;
        EXPECT_EQ(page->getKnob(k.local)->getBounds(), juce::Rectangle<int>(k.x, k.y, k.size, k.size)) << k.local;
    }
    for (int j : { 35, 36, 37 })
    {
        ASSERT_NE(page->getSlider(j), nullptr) << j;
        EXPECT_EQ(page->getSlider(j)->getBounds(), juce::Rectangle<int>(335, 230 + 10 * (j - 35), 100, 10)) << j;
    }
    EXPECT_EQ(page->getLockToNoteButton()->getBounds(), juce::Rectangle<int>(25, 340, 85, 25));
    EXPECT_EQ(page->getGrainWaveShower().getBounds(), juce::Rectangle<int>(200, 50, 100, 70));
    EXPECT_EQ(page->getThumpChooser().getBounds(), juce::Rectangle<int>(200, 130, 100, 15));
    EXPECT_EQ(page->getMultiChoice(8)->getPosition(), juce::Point<int>(355, 315));
    EXPECT_EQ(page->getMultiChoice(39)->getPosition(), juce::Point<int>(390, 570));
    EXPECT_EQ(page->getLogo()->getBounds(), juce::Rectangle<int>(120, 520, 220, 80));
    EXPECT_EQ(page->getParameterShower().getBounds(), juce::Rectangle<int>(50, 100, 360, 45));

    pumpFor(100);
    const auto shot = taplo_test::snapshot(*editor, "drum-page-slot-8-snare");
    const auto body = shot.getPixelAt(15, 360);   // inside "body" (10..180, 10..375)
    const auto gap = shot.getPixelAt(185, 360);   // between body and grain, below noise
    const auto clap = shot.getPixelAt(15, 515);   // inside "clap" (10..330, 385..525)
    const auto right = shot.getPixelAt(400, 515); // right of the clap box
    EXPECT_FALSE(taplo_test::sameColour(body, gap, 6));
    EXPECT_FALSE(taplo_test::sameColour(clap, right, 6));
    EXPECT_TRUE(taplo_test::sameColour(gap, right, 6));
    // The "warm eq" caption above the low slider (y 219..229): pixels off the box's face.
    const auto face = shot.getPixelAt(340, 210);
    int caption = 0;
    for (int x = 335; x < 380; ++x)
        for (int y = 219; y < 229; ++y)
            caption += taplo_test::sameColour(shot.getPixelAt(x, y), face, 30) ? 0 : 1;
    EXPECT_GT(caption, 10);
}

TEST_F(NoisePageTest, SnareValueTexts)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    auto* page = showAs<SnarePage>(8);
    ASSERT_NE(page, nullptr);
    const int base = 8 * 50;
    const struct
    {
        int local;
        float value;
        double p5, lock;
        const char* text;
    } rows[] = { { 35, 0.7f, 0.55, 0.0, "boost 0.400000" }, { 36, 0.25f, 0.55, 0.0, "cut 0.500000" },
                 { 37, 0.5f, 0.55, 0.0, "+/- 0" },          { 5, 0.1f, 0.55, 0.0, "112.2 hz" },
                 { 5, 0.1f, 0.55, 1.0, "116.5 hz - A#2" },  { 7, 0.25f, 0.55, 0.0, "0.250" },
                 { 41, 0.5f, 0.55, 1.0, "0.500" } };
    for (const auto& r : rows)
    {
        bank()[base + 5] = r.p5;
        bank()[base + 10] = r.lock;
        EXPECT_EQ(page->valueText(r.local, r.value), r.text) << r.local << " " << r.value;
    }
}

TEST_F(NoisePageTest, SnareToggleWritesLocalTenAndTheTuneTextFollows)
{
    TAPLO_REQUIRE_DISPLAY();
    TestClock clock;
    open();
    const int base = 8 * 50;
    bank()[base + 10] = 0.0;
    auto* page = showAs<SnarePage>(8);
    ASSERT_NE(page, nullptr);
    clock.ms += 1000;
    bank()[base + 5] = 0.55;
    auto& toggle = *page->getLockToNoteButton();
    EXPECT_FALSE(toggle.getToggleState());

    EventCounter events(processor->getEventAggregator(), { EVENT_PARAM_UPDATE });
    host.records.clear();
    click(toggle, toggle.getLocalBounds().getCentre().toFloat());
    pumpPending();
    EXPECT_TRUE(toggle.getToggleState());
    EXPECT_DOUBLE_EQ(bank()[base + 10], 1.0);
    EXPECT_EQ(host.records, (std::vector<std::string>{ "begin 410", "value 410 1.0000", "end 410" }));
    bool sawZero = false;
    for (auto& e : events.received)
        sawZero = sawZero || e.second == 0;
    EXPECT_TRUE(sawZero);

    auto& tune = *page->getKnob(5);
    tune.setValue(0.55, juce::dontSendNotification);
    click(tune, tune.getLocalBounds().getCentre().toFloat());
    pumpPending();
    EXPECT_EQ(page->getParameterShower().getLabel().getText(), "116.5 hz - A#2");

    click(toggle, toggle.getLocalBounds().getCentre().toFloat());
    pumpPending();
    EXPECT_DOUBLE_EQ(bank()[base + 10], 0.0);
    click(tune, tune.getLocalBounds().getCentre().toFloat());
    pumpPending();
    EXPECT_EQ(page->getParameterShower().getLabel().getText(), "112.2 hz");

    // A double click puts the bipolar low EQ slider back to 0.5: "+/- 0".
    auto& low = *page->getSlider(35);
    low.setValue(0.7, juce::dontSendNotification);
    const juce::Point<float> nearLeft(3.0f, 5.0f);
    click(low, nearLeft, leftButton, 1);
    click(low, nearLeft, leftButton, 2);
    pumpPending();
    EXPECT_DOUBLE_EQ(low.getValue(), 0.5);
    EXPECT_DOUBLE_EQ(bank()[base + 35], 0.5);
    EXPECT_EQ(page->getParameterShower().getLabel().getText(), "+/- 0");

    // A page built later sets the toggle from the bank.
    bank()[base + 10] = 1.0;
    show(5);
    page = showAs<SnarePage>(8);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->getLockToNoteButton()->getToggleState());
}
