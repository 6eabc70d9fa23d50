// The editor window with a real message loop: the loading screen, page switching by
// the 15 Hz tick (through a drum-page factory the test supplies), retiring a page on
// a drum-type change, bad slots, the placeholder type, two editors closed in either
// order; the mixer page: note names, flashes, meters, its menu corner and toggle;
// the mixer rows: radio selection, drum-type and group choices driven by mouse events,
// a pick of the type a slot already has.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "plugin/PluginProcessor.h"
#include "core/PropertyProxy.h"
#include "core/debug.h"
#include "engine/PevraSynthesizer.h"
#include "gui/ColorSet.h"
#include "gui/MultiChoice.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/SectionPage.h"
#include "gui/editor/PluginEditor.h"
#include "gui/editor/MixerPage.h"
#include "test_engine_rig.h"

#include <atomic>
#include <thread>
#include <vector>

using taplo_test::click;
using taplo_test::pixelIs;

namespace
{
using engine_test::EventCounter;

// Pixels of the editor's loading grey in an area of a snapshot.
int loadingGreyPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt(x, y) == juce::Colour(100, 100, 100) ? 1 : 0;
    return n;
}

using taplo_test::differingPixels;

// The mixer row whose selection button shows the highlight in a snapshot: the one
// whose button pixel (left of its text) stands far apart from the nine others, which
// lie close together (a button the mouse is over is a little lighter); -1 when there
// is not exactly one such row. `origin` is where the mixer page lies in the snapshot.
int highlightedRow(const juce::Image& image, MixerPage& mixer, juce::Point<int> origin)
{
    std::vector<juce::Colour> pixels;
    for (int i = 0; i < MixerPage::numRows; ++i)
    {
        auto* row = mixer.getRow(i);
        auto* button = row->getActiveButton();
        const auto at = origin + row->getPosition() + button->getPosition() + juce::Point<int>(4, button->getHeight() / 2);
        pixels.push_back(image.getPixelAt(at.x, at.y));
    }
    int found = -1;
    for (int i = 0; i < MixerPage::numRows; ++i)
    {
        int apart = 0;
        for (int j = 0; j < MixerPage::numRows; ++j)
            apart += j != i && !taplo_test::sameColour(pixels[(size_t) i], pixels[(size_t) j], 40) ? 1 : 0;
        if (apart == MixerPage::numRows - 1 && found == -1)
            found = i;
        else if (apart != 1)
            return -1;
    }
    return found;
}

class WindowTest : public ::testing::Test
{
protected:
    WindowTest()
    {
        PropertyProxy::setSettingsFolderOverride(settingsDir.path());
    }
    ~WindowTest() override
    {
        editor.reset();
        processor.reset();
        PropertyProxy::setSettingsFolderOverride({});
    }

    static std::unique_ptr<OzmiTaploAudioProcessor> makeProcessor(bool prepared = true)
    {
        auto p = taplo_test::makeProcessor();
        if (prepared)
            p->prepareToPlay(44100.0, 512);
        return p;
    }
    static std::unique_ptr<OzmiTaploAudioProcessorEditor> openEditor(OzmiTaploAudioProcessor& p)
    {
        return taplo_test::openEditorOnDesktop(p);
    }
    void open(bool prepared = true)
    {
        processor = makeProcessor(prepared);
        editor = openEditor(*processor);
    }
    // Runs the message loop until the first tick has built a page.
    void untilFirstPage()
    {
        ASSERT_TRUE(taplo_test::pumpUntil([this] { return !log.built.empty(); }));
    }
    void tick() { editor->timerCallback(); }
    MixerPage& mixer() { return *editor->getMixerPage(); }
    MixerSection& row(int i) { return *mixer().getRow(i); }
    void send(EventType type, int value) { processor->getEventAggregator()->sendEvent(type, value, false); }
    // The window's layout: the mixer on the right, its ten rows.
    void expectLayout()
    {
        EXPECT_EQ(mixer().getBounds(), juce::Rectangle<int>(460, 0, 540, 600));
        for (int i = 0; i < MixerPage::numRows; ++i)
            EXPECT_EQ(row(i).getBounds(), juce::Rectangle<int>(75, 42 * i + 10, 390, 42)) << i;
    }
    // A snapshot of the whole window: the layout, the mixer drawn over its whole area
    // (no loading grey), the selected row highlighted and, with a page, the page on the left.
    juce::Image windowShot(const juce::String& name, int selectedRow, bool withPage)
    {
        const auto shot = taplo_test::snapshot(*editor, name);
        expectLayout();
        EXPECT_LT(loadingGreyPixels(shot, { 460, 0, 540, 600 }), 540 * 600 / 100) << name;
        EXPECT_EQ(highlightedRow(shot, mixer(), { 460, 0 }), selectedRow) << name;
        if (withPage)
            EXPECT_TRUE(pixelIs(shot, 100, 100, juce::Colours::darkgreen, 0)) << name;
        else
            EXPECT_FALSE(pixelIs(shot, 100, 100, juce::Colours::darkgreen, 0)) << name;
        return shot;
    }
    // A snapshot of the mixer page: the layout and the selected row highlighted.
    juce::Image mixerShot(const juce::String& name, int selectedRow)
    {
        const auto shot = taplo_test::snapshot(mixer(), name);
        expectLayout();
        EXPECT_EQ(highlightedRow(shot, mixer(), { 0, 0 }), selectedRow) << name;
        return shot;
    }

    taplo_test::TempDir settingsDir;
    taplo_test::FakeDrumPages log; // the drum pages built and retired
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editor;
};
} // namespace

TEST_F(WindowTest, OpensWithLoadingScreenAndBuildsSlotZerosPageOnceAtTheFirstTick)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    EXPECT_EQ(editor->getWidth(), 1000);
    EXPECT_EQ(editor->getHeight(), 600);
    EXPECT_EQ(editor->getSectionPage(), nullptr);
    ASSERT_NE(editor->getMixerPage(), nullptr);
    EXPECT_EQ(mixer().getBounds(), juce::Rectangle<int>(460, 0, 540, 600));

    const auto first = taplo_test::snapshot(*editor, "window-before-first-tick");
    EXPECT_TRUE(pixelIs(first, 100, 100, juce::Colour(100, 100, 100), 0));
    EXPECT_LT(loadingGreyPixels(first, { 460, 0, 540, 600 }), 540 * 600 / 100); // the mixer is there at once
    expectLayout();

    untilFirstPage();
    taplo_test::pumpFor(400); // several more ticks
    ASSERT_EQ(log.built.size(), 1u);
    EXPECT_EQ(log.built[0], std::make_pair(0, (int) DRUM_TYPE_KICK));
    ASSERT_NE(editor->getSectionPage(), nullptr);
    EXPECT_EQ(editor->getSectionPage()->getBounds(), juce::Rectangle<int>(0, 0, 460, 600));
    EXPECT_TRUE(row(0).getActive());
    for (int i = 1; i < MixerPage::numRows; ++i)
        EXPECT_FALSE(row(i).getActive()) << i;

    windowShot("window-slot-0", 0, true); // the drum page on the left, row 0 highlighted
}

TEST_F(WindowTest, AnEditorOpenedBeforePrepareGetsItsPageOncePrepared)
{
    TAPLO_REQUIRE_DISPLAY();
    open(false);
    taplo_test::pumpFor(300);
    EXPECT_TRUE(log.built.empty());
    EXPECT_EQ(editor->getSectionPage(), nullptr);
    processor->prepareToPlay(44100.0, 512);
    untilFirstPage();
    taplo_test::pumpFor(300);
    ASSERT_EQ(log.built.size(), 1u);
    EXPECT_EQ(log.built[0].first, 0);
}

TEST_F(WindowTest, SwitchRequestsAreCarriedOutByTheTick)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    untilFirstPage();
    log.built.clear();

    // Three switches between two ticks: one page, the last slot's, and its row selected.
    send(EVENT_SWITCH_PAGE, 2);
    send(EVENT_SWITCH_PAGE, 5);
    send(EVENT_SWITCH_PAGE, 7);
    EXPECT_TRUE(log.built.empty());
    tick();
    ASSERT_EQ(log.built.size(), 1u);
    EXPECT_EQ(log.built[0].first, 7);
    EXPECT_TRUE(row(7).getActive());
    EXPECT_FALSE(row(0).getActive());
    tick();
    tick();
    EXPECT_EQ(log.built.size(), 1u);
    windowShot("window-slot-7", 7, true);

    // A show or hide request drops a pending switch; a hide without a page only redraws.
    {
        EventCounter events(processor->getEventAggregator(), { EVENT_NEED_REDRAW, EVENT_SWITCH_PAGE });
        send(EVENT_SWITCH_PAGE, 7);
        send(EVENT_SHOW_SEQUENCER, 0);
        EXPECT_FALSE(editor->isSwitchPending());
        tick(); // repaints only (the switch request asked for it)
        tick(); // the hide
        EXPECT_EQ(log.built.size(), 1u);
        ASSERT_EQ(events.count(EVENT_NEED_REDRAW), 1);
        EXPECT_EQ(events.received.back(), std::make_pair(EVENT_NEED_REDRAW, 1));
        EXPECT_EQ(events.count(EVENT_SWITCH_PAGE), 1); // only the test's own
        EXPECT_NE(editor->getSectionPage(), nullptr);
        EXPECT_EQ(editor->getMixerPage()->getParentComponent(), editor.get());
    }

    // A drum-type change of another slot retires the shown page at once; the tick replaces it.
    auto* shown = editor->getSectionPage();
    ASSERT_NE(shown, nullptr);
    processor->drumSetup.drumType[3] = DRUM_TYPE_SNARE;
    send(EVENT_DRUM_TYPE_CHANGED, 3);
    EXPECT_EQ(log.retired, 1);
    EXPECT_FALSE(shown->isEnabled());
    EXPECT_TRUE(shown->getSkipRepaint());
    tick();
    ASSERT_EQ(log.built.size(), 2u);
    EXPECT_EQ(log.built[1], std::make_pair(3, (int) DRUM_TYPE_SNARE));
    EXPECT_TRUE(row(3).getActive());
    windowShot("window-slot-3-snare", 3, true);
}

TEST_F(WindowTest, BadSlotsAndThePlaceholderTypeChangeNothingAndWarnOnce)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    untilFirstPage();
    auto* shown = editor->getSectionPage();
    {
        taplo_test::LogCapture capture;
        for (int bad : { 12, -1 })
        {
            send(EVENT_SWITCH_PAGE, bad);
            send(EVENT_DRUM_TYPE_CHANGED, bad);
        }
        EXPECT_TRUE(capture.contains("WARNING: bad slot"));
    }
    EXPECT_EQ(log.retired, 0);
    EXPECT_TRUE(shown->isEnabled());
    EXPECT_FALSE(editor->isSwitchPending());
    tick();
    EXPECT_EQ(editor->getSectionPage(), shown);
    EXPECT_EQ(log.built.size(), 1u);

    // The placeholder type: no page, both warnings, once over many ticks.
    processor->getSynth()->getDrumSlot(4).setDrumType(DRUM_TYPE_DUMMY);
    taplo_test::LogCapture capture;
    send(EVENT_SWITCH_PAGE, 4);
    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_EQ(editor->getSectionPage(), nullptr);
    EXPECT_EQ(log.built.size(), 1u);
    int dummy = 0, noGui = 0;
    for (auto& line : capture.lines())
    {
        dummy += line.find("can't make page for dummy voice") != std::string::npos ? 1 : 0;
        noGui += line.find("could not create gui for section 4") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(dummy, 1);
    EXPECT_EQ(noGui, 1);
    EXPECT_TRUE(row(4).getActive());
    windowShot("window-slot-4-placeholder", 4, false);
}

TEST_F(WindowTest, TwoEditorsCloseInEitherOrderAndKeepTheirOwnLook)
{
    TAPLO_REQUIRE_DISPLAY();
    for (bool closeNewerFirst : { true, false })
    {
        auto processorA = makeProcessor();
        auto processorB = makeProcessor();
        auto editorA = openEditor(*processorA);
        auto editorB = openEditor(*processorB);
        editorA->getAlvendiLookAndFeel().setColorScheme(2);
        editorB->getAlvendiLookAndFeel().setColorScheme(6);
        ASSERT_TRUE(taplo_test::pumpUntil([&] { return log.built.size() >= 2; }));

        auto& survivor = closeNewerFirst ? *editorA : *editorB;
        auto* knob = survivor.getMixerPage()->getRow(2)->getKnob(MixerSection::volumeParam);
        ASSERT_NE(knob, nullptr);
        const auto knobAt = knob->getBounds().getCentre() + survivor.getMixerPage()->getRow(2)->getPosition();
        const auto before = taplo_test::snapshot(*survivor.getMixerPage(), "two-editors-before-close");

        if (closeNewerFirst)
        {
            editorB.reset();
            processorB.reset();
        }
        else
        {
            editorA.reset();
            processorA.reset();
        }
        taplo_test::pumpFor(200);
        auto& laf = survivor.getAlvendiLookAndFeel();
        EXPECT_EQ(&survivor.getMixerPage()->getLookAndFeel(), &laf);
        EXPECT_EQ(&knob->getLookAndFeel(), &laf);
        EXPECT_EQ(&survivor.getSectionPage()->getLookAndFeel(), &laf);
        const auto after = taplo_test::snapshot(*survivor.getMixerPage(),
                                                closeNewerFirst ? "two-editors-older-left" : "two-editors-newer-left");
        EXPECT_TRUE(pixelIs(after, knobAt.x, knobAt.y, before.getPixelAt(knobAt.x, knobAt.y), 2));
        EXPECT_TRUE(pixelIs(after, 10, 300, before.getPixelAt(10, 300), 2));

        // A real menu of the survivor (its mixer's corner menu) is a desktop window
        // with the survivor's look and feel.
        auto& desktop = juce::Desktop::getInstance();
        const int windowsBefore = desktop.getNumComponents();
        click(*survivor.getMixerPage(), { 530.0f, 10.0f });
        ASSERT_TRUE(taplo_test::pumpUntil([&] { return desktop.getNumComponents() > windowsBefore; }));
        auto* menuWindow = desktop.getComponent(desktop.getNumComponents() - 1);
        EXPECT_EQ(&menuWindow->getLookAndFeel(), &laf);
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE(taplo_test::pumpUntil([&] { return desktop.getNumComponents() == windowsBefore; }));
        log.built.clear();
    }
}

TEST_F(WindowTest, MixerNoteNamesFlashesAndMeters)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    untilFirstPage();
    const char* expected[] = { "C", "C#", "D", "D#, E", "F, F#", "G", "G#", "A", "A#", "B" };
    for (int i = 0; i < MixerPage::numRows; ++i)
        EXPECT_EQ(mixer().noteTextFor(i), expected[i]) << i;

    mixerShot("mixer-flash-reset", 0); // every alpha at rest
    for (int i = 0; i < 12; ++i)
        EXPECT_LE(mixer().getNoteAlpha(i), 0.3f + 1e-6f) << i;
    send(EVENT_NOTE_PLAYED, 4);
    EXPECT_FLOAT_EQ(mixer().getNoteAlpha(3), 1.0f);
    for (int i = 0; i < 12; ++i)
        if (i != 3)
            EXPECT_LT(mixer().getNoteAlpha(i), 1.0f) << i;
    mixerShot("mixer-row-3-flash", 0);
    EXPECT_FLOAT_EQ(mixer().getNoteAlpha(3), 0.8f); // painted once at full strength
    {
        taplo_test::LogCapture capture;
        send(EVENT_NOTE_PLAYED, 12);
        send(EVENT_PLAY_DRUM, 25);
        send(EVENT_PLAY_DRUM, 12);
        EXPECT_TRUE(capture.contains("WARNING: bad section -1"));
        EXPECT_TRUE(capture.contains("WARNING: bad optionalvalue 25"));
    }
    for (int i = 0; i < 12; ++i)
        EXPECT_LT(mixer().getNoteAlpha(i), 1.0f) << i;
    send(EVENT_PLAY_DRUM, 9);
    EXPECT_FLOAT_EQ(mixer().getNoteAlpha(9), 1.0f);

    // Meter of slot 5: a loud reading gives the full 28-pixel bar, then decays by 0.8 a
    // paint while the peak marker holds nine paints.
    auto& buffer = (*processor->getInstrumentBuffers())[5];
    buffer.maxLevel = 4.0f;
    buffer.gains[0] = 1.0f;
    buffer.gains[1] = 1.0f;
    buffer.usedThisBlock = true;
    const auto full = mixerShot("mixer-meter-full", 0);
    EXPECT_FLOAT_EQ(mixer().getVuLevel(5), 1.0f);
    EXPECT_TRUE(buffer.levelRead.load());
    const int meterX = 75 + 390 - 12, meterTop = 42 * 5 + 17;
    const auto barColour = editor->getAlvendiLookAndFeel().colorSet.colorParts[2];
    EXPECT_TRUE(pixelIs(full, meterX + 1, meterTop + 2, barColour, 2));
    EXPECT_TRUE(pixelIs(full, meterX + 1, meterTop + 27, barColour, 2));
    EXPECT_FALSE(pixelIs(full, meterX + 1, meterTop - 2, barColour, 2));
    buffer.usedThisBlock = false;
    juce::Image scratch(juce::Image::ARGB, 540, 600, true);
    float level = 1.0f;
    for (int paint = 1; paint <= 9; ++paint)
    {
        juce::Graphics g(scratch);
        mixer().paintOverChildren(g);
        level *= 0.8f;
        EXPECT_NEAR(mixer().getVuLevel(5), level, 1e-5) << paint;
        EXPECT_FLOAT_EQ(mixer().getVuPeak(5), 1.0f) << paint;
    }
    juce::Graphics g(scratch);
    mixer().paintOverChildren(g);
    EXPECT_LT(mixer().getVuPeak(5), 1.0f);

    // The repaint timer repaints the mixer only while a frame would differ: a meter
    // or a flash still moving, a level coming in, or an event in the last ticks.
    auto settle = [&] {
        for (int paint = 0; paint < 200; ++paint)
            mixer().paintOverChildren(g);
        for (int tick = 0; tick < 3; ++tick)
            mixer().wantsFrame(); // the frames owed to the last event
    };
    settle();
    EXPECT_FALSE(mixer().wantsFrame());
    send(EVENT_PARAM_UPDATE, 5 * 50 + 45);
    EXPECT_TRUE(mixer().wantsFrame());
    settle();
    buffer.usedThisBlock = true;
    EXPECT_TRUE(mixer().wantsFrame());
    buffer.usedThisBlock = false;
    EXPECT_FALSE(mixer().wantsFrame());
    send(EVENT_PLAY_DRUM, 2);
    for (int tick = 0; tick < 3; ++tick)
        mixer().wantsFrame();
    EXPECT_TRUE(mixer().wantsFrame()); // the flash still fades
}

// The mixer keeps its background between redraws; a change of the colour scheme
// (from its menu) or of the shadow switch shows the new background at once, as a
// window opened afterwards with these settings does (compared where only the
// background shows: left of the rows and between the rows and the upright buttons).
TEST_F(WindowTest, MixerBackgroundFollowsTheColourSchemeAndTheShadowSwitch)
{
    TAPLO_REQUIRE_DISPLAY();
    for (const bool schemeCase : { true, false })
    {
        const juce::String name = schemeCase ? "scheme" : "shadows";
        const taplo_test::ScopedDrawFlags flags(true, true);
        open();
        untilFirstPage();
        const auto before = mixerShot("mixer-look-before-" + name, 0);
        if (schemeCase)
        {
            taplo_test::MenuRecorder menus;
            click(mixer(), { 530.0f, 10.0f });
            ASSERT_EQ(menus.count(), 1);
            menus.answer(0, 100 + 2);
        }
        else
        {
            mixer().setDrawShadows(false);
        }
        taplo_test::pumpFor(100);
        const auto after = mixerShot("mixer-look-after-" + name, 0);

        auto otherProcessor = makeProcessor();
        auto other = openEditor(*otherProcessor);
        ASSERT_TRUE(taplo_test::pumpUntil([&] { return log.built.size() >= 2; }));
        taplo_test::pumpFor(100);
        const auto reference = taplo_test::snapshot(*other->getMixerPage(), "mixer-look-fresh-" + name);
        for (auto area : { juce::Rectangle<int>(0, 0, 75, 430), juce::Rectangle<int>(466, 40, 40, 390) })
        {
            EXPECT_GT(differingPixels(before, after, area), 1000) << name << " " << area.toString();
            EXPECT_EQ(differingPixels(after, reference, area), 0) << name << " " << area.toString();
        }
        other.reset();
        otherProcessor.reset();
        editor.reset();
        processor.reset();
        log.built.clear();
    }
}

TEST_F(WindowTest, MixerMenuCornerAndSequencerModeToggle)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    untilFirstPage();
    taplo_test::MenuRecorder menus;
    click(mixer(), { 500.0f, 10.0f });
    EXPECT_EQ(menus.count(), 0);
    click(mixer(), { 530.0f, 10.0f });
    EXPECT_EQ(menus.count(), 1);

    EXPECT_FALSE(processor->sequencerMode.load());
    auto& toggle = mixer().getSequencerModeButton();
    const auto pageButton = mixer().getSequencerPageButton().getBounds();
    const auto off = mixerShot("mixer-sequencer-mode-off", 0);
    click(toggle, toggle.getLocalBounds().getCentre().toFloat());
    EXPECT_TRUE(processor->sequencerMode.load());
    EXPECT_TRUE(toggle.getToggleState());
    // The toggle looks switched on; the other upright button does not change.
    const auto on = mixerShot("mixer-sequencer-mode-on", 0);
    EXPECT_GT(differingPixels(off, on, toggle.getBounds()), 100);
    EXPECT_EQ(differingPixels(off, on, pageButton), 0);
    // A redraw sets the toggle back to the flag.
    processor->sequencerMode = false;
    send(EVENT_NEED_REDRAW, 1);
    EXPECT_FALSE(toggle.getToggleState());
    // Off again (lighter than at first: the mouse is still over it).
    const auto back = mixerShot("mixer-sequencer-mode-off-again", 0);
    EXPECT_GT(differingPixels(on, back, toggle.getBounds()), 100);
}

TEST_F(WindowTest, RowsSelectAsRadioGroupAndChangeTypeAndGroup)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    untilFirstPage();
    auto* button3 = row(3).getActiveButton();
    auto* button7 = row(7).getActiveButton();
    click(*button3, button3->getLocalBounds().getCentre().toFloat());
    tick();
    ASSERT_TRUE(row(3).getActive());
    {
        EventCounter events(processor->getEventAggregator(), { EVENT_SWITCH_PAGE });
        click(*button7, button7->getLocalBounds().getCentre().toFloat());
        EXPECT_TRUE(row(7).getActive());
        EXPECT_FALSE(row(3).getActive());
        EXPECT_FALSE(row(3).getActiveButton()->getToggleState());
        ASSERT_EQ(events.received.size(), 1u);
        EXPECT_EQ(events.received[0].second, 7);
        click(*button7, button7->getLocalBounds().getCentre().toFloat());
        EXPECT_TRUE(row(7).getActive());
        EXPECT_TRUE(button7->getToggleState());
        EXPECT_EQ(events.received.size(), 1u);
    }
    tick();
    mixerShot("mixer-row-7-selected", 7);

    // "snare" on row 0 while row 7 is selected.
    std::vector<double> strips(processor->getParams() + 1000, processor->getParams() + 1050);
    {
        EventCounter events(processor->getEventAggregator(),
                            { EVENT_DRUM_TYPE_CHANGED, EVENT_NEED_REDRAW, EVENT_SWITCH_PAGE });
        taplo_test::MenuRecorder menus;
        auto& chooser = row(0).getDrumTypeChoice();
        click(chooser, chooser.getLocalBounds().getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier);
        ASSERT_EQ(menus.count(), 1);
        menus.answer(0, 1 + (int) DRUM_TYPE_SNARE);
        const std::vector<std::pair<EventType, int>> expectedEvents{
            { EVENT_DRUM_TYPE_CHANGED, 0 }, { EVENT_NEED_REDRAW, 1 }, { EVENT_SWITCH_PAGE, 0 }, { EVENT_SWITCH_PAGE, 0 }
        };
        EXPECT_EQ(events.received, expectedEvents);
    }
    EXPECT_EQ(processor->drumSetup.drumType[0], (int) DRUM_TYPE_SNARE);
    EXPECT_EQ(processor->getSynth()->getDrumTypeForSlot(0), DRUM_TYPE_SNARE);
    EXPECT_EQ(row(0).getActiveButton()->getName(), "snare");
    EXPECT_TRUE(row(0).getActive());
    EXPECT_FALSE(row(7).getActive());
    EXPECT_EQ(std::vector<double>(processor->getParams() + 1000, processor->getParams() + 1050), strips);
    // Slot 0's fifty parameters hold what the engine's own change of a kick slot to
    // a snare leaves there: the snare's defaults, the rest untouched.
    {
        auto reference = makeProcessor();
        const std::vector<double> kick(reference->getParams(), reference->getParams() + 50);
        reference->getSynth()->getDrumSlot(0).setDrumType(DRUM_TYPE_SNARE);
        const std::vector<double> snare(reference->getParams(), reference->getParams() + 50);
        ASSERT_NE(kick, snare);
        EXPECT_EQ(std::vector<double>(processor->getParams(), processor->getParams() + 50), snare);
    }
    tick();
    ASSERT_FALSE(log.built.empty());
    EXPECT_EQ(log.built.back(), std::make_pair(0, (int) DRUM_TYPE_SNARE));
    mixerShot("mixer-row-0-snare", 0);

    // "grp 2" on row 1: the slot goes to bus B and its wire moves to the right.
    const auto beforeImage = mixerShot("mixer-before-group-change", 0);
    const auto wire = editor->getAlvendiLookAndFeel().colorSet.colorParts[0];
    // Rows 3 to 9 are on bus B in the default kit; above row 3's wire only row 1's
    // can run down the right side, at x = W - 45. Row 1's wire leaves the row at
    // y 72: its bend towards x 30 passes (61, 72), towards W - 45 it passes (470, 73).
    EXPECT_FALSE(pixelIs(beforeImage, 540 - 45, 130, wire, 8));
    EXPECT_TRUE(pixelIs(beforeImage, 61, 72, wire, 8));
    EXPECT_FALSE(pixelIs(beforeImage, 470, 73, wire, 8));
    const double bankValue = processor->getParams()[50];
    auto* group = row(1).getMultiChoice(0);
    ASSERT_NE(group, nullptr);
    click(*group, { (float) group->getWidth() - 3.0f, (float) group->getHeight() / 2.0f });
    EXPECT_EQ(group->intValue(), 1);
    EXPECT_EQ((*processor->getInstrumentBuffers())[1].getGroup(), 1);
    EXPECT_EQ(processor->getParams()[50], bankValue);
    const auto afterImage = mixerShot("mixer-row-1-group-2", 0);
    EXPECT_TRUE(pixelIs(afterImage, 540 - 45, 130, wire, 8));
    EXPECT_FALSE(pixelIs(afterImage, 61, 72, wire, 8));
    EXPECT_TRUE(pixelIs(afterImage, 470, 73, wire, 8));
}

// Picking the type a slot already has, from the row's menu, changes nothing: the
// slot keeps its edited values, no event goes out, no page is retired or built.
TEST_F(WindowTest, PickingTheTypeASlotAlreadyHasChangesNothing)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    untilFirstPage();
    tick();
    auto* bank = processor->getParams();
    for (int n = 0; n < 45; ++n)
        bank[n] = 0.05 + 0.1 * (n % 10);
    const std::vector<double> before(bank, bank + 2048);
    const auto builds = log.built.size();
    const int retired = log.retired;
    auto& chooser = row(0).getDrumTypeChoice();
    ASSERT_EQ(chooser.intValue(), (int) DRUM_TYPE_KICK);
    {
        EventCounter events(processor->getEventAggregator(),
                            { EVENT_DRUM_TYPE_CHANGED, EVENT_NEED_REDRAW, EVENT_SWITCH_PAGE });
        taplo_test::MenuRecorder menus;
        click(chooser, chooser.getLocalBounds().getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier);
        ASSERT_EQ(menus.count(), 1);
        menus.answer(0, 1 + (int) DRUM_TYPE_KICK);
        tick();
        tick();
        EXPECT_TRUE(events.received.empty());
    }
    EXPECT_EQ(std::vector<double>(bank, bank + 2048), before);
    EXPECT_EQ(processor->drumSetup.drumType[0], (int) DRUM_TYPE_KICK);
    EXPECT_EQ(chooser.intValue(), (int) DRUM_TYPE_KICK);
    EXPECT_EQ(log.built.size(), builds);
    EXPECT_EQ(log.retired, retired);
    mixerShot("mixer-row-0-kick-picked-again", 0);
}

TEST_F(WindowTest, EffectBoxesShowTheDefaultsAndAChooserWritesOnlyItsParameter)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    untilFirstPage();
    const struct
    {
        int section;
        juce::Rectangle<int> bounds;
    } boxes[] = { { 20, { 15, 435, 240, 50 } },
                  { 21, { 285, 435, 240, 50 } },
                  { 15, { 30, 490, 210, 50 } },
                  { 16, { 300, 490, 210, 50 } },
                  { 22, { 107, 545, 325, 50 } } };
    for (auto& b : boxes)
        EXPECT_EQ(mixer().getGroupBox(b.section).getBounds(), b.bounds) << b.section;
    for (int section : { 20, 21, 22 })
    {
        auto* chooser = mixer().getGroupBox(section).getMultiChoice(3);
        ASSERT_NE(chooser, nullptr) << section;
        EXPECT_EQ(chooser->getCurrentShortText(), "tube") << section;
    }
    auto& a = mixer().getGroupBox(20);
    auto& b = mixer().getGroupBox(21);
    EXPECT_NEAR(a.getKnob(0)->getValue(), 0.05, 1e-6);
    EXPECT_NEAR(b.getKnob(0)->getValue(), 0.15, 1e-6);
    EXPECT_NEAR(a.getKnob(2)->getValue(), 0.4, 1e-6);
    EXPECT_NEAR(b.getKnob(2)->getValue(), 0.2, 1e-6);
    EXPECT_NEAR(a.getKnob(4)->getValue(), 0.55, 1e-6);
    EXPECT_NEAR(a.getKnob(5)->getValue(), 0.25, 1e-6);
    EXPECT_EQ(mixer().getGroupBox(22).getKnob(4), nullptr); // the main drive has no control here
    const auto boxesBefore = mixerShot("mixer-effect-boxes", 0);

    // "crush" on group bus B: only parameter 1053 changes, to 0.03.
    std::vector<double> bank(processor->getParams(), processor->getParams() + 2048);
    auto* chooser = b.getMultiChoice(3);
    click(*chooser, { (float) chooser->getWidth() - 3.0f, (float) chooser->getHeight() / 2.0f });
    EXPECT_EQ(chooser->getCurrentShortText(), "crush");
    // In the box only the chooser looks different.
    const auto boxesAfter = mixerShot("mixer-group-b-crush", 0);
    const auto chooserArea = chooser->getBounds() + b.getPosition();
    EXPECT_GT(differingPixels(boxesBefore, boxesAfter, chooserArea), 0);
    juce::RectangleList<int> rest(b.getBounds());
    rest.subtract(chooserArea);
    for (auto area : rest)
        EXPECT_EQ(differingPixels(boxesBefore, boxesAfter, area), 0) << area.toString();
    for (int n = 0; n < 2048; ++n)
        if (n != 1053)
            ASSERT_EQ(processor->getParams()[n], bank[(size_t) n]) << n;
    EXPECT_NEAR(processor->getParams()[1053], 0.03, 1e-6);
    EXPECT_NEAR(processor->getParameters()[1053]->getValue(), 0.03, 1e-6);
}

// A restored placeholder type (zintu 6, dummy 7) names its row so; a restored group
// 7 routes the slot to bus B, and the row's wire and its group chooser show it there.
TEST_F(WindowTest, ARestoredZintuDummyOrGroupSevenShowsItsNameAndBusB)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    untilFirstPage();
    const auto before = mixerShot("mixer-before-odd-restore", 0);
    const auto wire = editor->getAlvendiLookAndFeel().colorSet.colorParts[0];
    ASSERT_TRUE(pixelIs(before, 61, 72, wire, 8)); // row 1's wire bends to bus A
    auto doc = processor->createStateXml();
    doc->setAttribute("drum_slot_1_type", 6);
    doc->setAttribute("drum_slot_2_type", 7);
    doc->setAttribute("instrument_buffer_to_group_1", 7);
    const auto text = OzmiTaploAudioProcessor::stateXmlToText(*doc);
    processor->setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    tick();
    taplo_test::pumpFor(300);

    EXPECT_EQ(row(1).getActiveButton()->getName(), "zintu");
    EXPECT_EQ(row(2).getActiveButton()->getName(), "dummy");
    EXPECT_NE((*processor->getInstrumentBuffers())[1].getGroup(), 0);
    EXPECT_EQ(row(1).getMultiChoice(0)->intValue(), 1); // "grp 2": bus B
    const auto after = mixerShot("mixer-after-odd-restore", 0);
    EXPECT_FALSE(pixelIs(after, 61, 72, wire, 8));
    EXPECT_TRUE(pixelIs(after, 470, 73, wire, 8)); // towards bus B
}

namespace
{
class WindowRestoreThreadsTest : public WindowTest
{
protected:
    juce::MemoryBlock stateOf()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }
};
} // namespace

// A restore with the window open, on the message thread and on a worker: the shown
// page is rebuilt for the restored type, the knobs, the type chooser and the toggle
// show the restored kit.
TEST_F(WindowRestoreThreadsTest, RestoreWithTheWindowOpen)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    untilFirstPage();
    const auto kit0 = stateOf();
    const double volume0 = processor->getParams()[47];

    // Second kit: slot 0 a snare, another volume, sequencer mode on.
    auto& typeChoice = row(0).getDrumTypeChoice();
    typeChoice.setIntValue((int) DRUM_TYPE_SNARE);
    typeChoice.sendUpdate();
    processor->getParameters()[47]->setValueNotifyingHost(0.9f);
    processor->sequencerMode = true;
    tick();
    tick();
    ASSERT_EQ(log.built.back(), std::make_pair(0, (int) DRUM_TYPE_SNARE));
    const auto kit1 = stateOf();

    // On the message thread.
    processor->setStateInformation(kit0.getData(), (int) kit0.getSize());
    tick();
    EXPECT_EQ(log.built.back(), std::make_pair(0, (int) DRUM_TYPE_KICK));
    EXPECT_NEAR(row(0).getKnob(MixerSection::volumeParam)->getValue(), volume0, 1e-6);
    EXPECT_FALSE(mixer().getSequencerModeButton().getToggleState());
    EXPECT_EQ(typeChoice.intValue(), (int) DRUM_TYPE_KICK);
    EXPECT_EQ(row(0).getActiveButton()->getName(), "kick");
    windowShot("window-after-restore", 0, true);

    // On a worker, while the message thread runs its loop.
    const auto builds = log.built.size();
    std::atomic<bool> done{ false };
    std::thread worker([&] {
        processor->setStateInformation(kit1.getData(), (int) kit1.getSize());
        done = true;
    });
    const bool finished = taplo_test::pumpUntil([&] { return done.load(); }, 30000);
    worker.join();
    ASSERT_TRUE(finished) << "the restore did not end (deadlock?)";
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return log.built.size() > builds; }));
    taplo_test::pumpFor(200);
    EXPECT_EQ(log.built.back(), std::make_pair(0, (int) DRUM_TYPE_SNARE));
    EXPECT_NEAR(row(0).getKnob(MixerSection::volumeParam)->getValue(), 0.9, 1e-6);
    EXPECT_TRUE(mixer().getSequencerModeButton().getToggleState());
    EXPECT_EQ(row(0).getActiveButton()->getName(), "snare");
    EXPECT_EQ(typeChoice.intValue(), (int) DRUM_TYPE_SNARE);
    windowShot("window-after-restore-on-worker", 0, true);

    // A kit without kicks: its restore sends no redraw and changes the type of no
    // shown page; the preset-loaded request alone brings the knobs and the toggle
    // up to date.
    for (int slot : { 1, 2 })
    {
        auto& choice = row(slot).getDrumTypeChoice();
        choice.setIntValue((int) DRUM_TYPE_TOM);
        choice.sendUpdate();
    }
    auto* button0 = row(0).getActiveButton();
    click(*button0, button0->getLocalBounds().getCentre().toFloat()); // slot 0 (a snare in both kits) shown
    processor->getParameters()[47]->setValueNotifyingHost(0.3f);
    processor->sequencerMode = false;
    tick();
    tick();
    const auto kit2 = stateOf();
    for (int slot = 0; slot < MixerPage::numRows; ++slot)
        ASSERT_NE(processor->getSynth()->getDrumTypeForSlot(slot), DRUM_TYPE_KICK) << slot;
    processor->setStateInformation(kit1.getData(), (int) kit1.getSize());
    tick();
    ASSERT_EQ(log.built.back(), std::make_pair(0, (int) DRUM_TYPE_SNARE));
    const auto buildsBefore = log.built.size();
    ASSERT_NEAR(row(0).getKnob(MixerSection::volumeParam)->getValue(), 0.9, 1e-6);
    ASSERT_TRUE(mixer().getSequencerModeButton().getToggleState());
    {
        EventCounter events(processor->getEventAggregator(), { EVENT_NEED_REDRAW });
        processor->setStateInformation(kit2.getData(), (int) kit2.getSize());
        for (auto& [type, value] : events.received)
            EXPECT_NE(value, 1) << "a restore without kicks sent a full redraw";

    }
    tick();
    EXPECT_EQ(log.built.size(), buildsBefore);
    EXPECT_NEAR(row(0).getKnob(MixerSection::volumeParam)->getValue(), 0.3, 1e-6);
    EXPECT_FALSE(mixer().getSequencerModeButton().getToggleState());
    windowShot("window-after-restore-without-kicks", 0, true);
}

// An editor left alone stops its tick and its mixer's repaint timer; what happens
// afterwards still shows at once: a note the host's audio thread plays flashes its
// row and fades, a restore on a host thread that changes the shown slot's type
// rebuilds the page, and the ticks rest again afterwards.
TEST_F(WindowRestoreThreadsTest, TheIdleWindowRestsAndWakesForANoteAndARestore)
{
    TAPLO_REQUIRE_DISPLAY();
    open();
    untilFirstPage();
    auto resting = [&] { return editor->isTickResting() && mixer().isRepaintTimerResting(); };
    ASSERT_TRUE(taplo_test::pumpUntil(resting));

    const int slot = 2;
    ASSERT_LE(mixer().getNoteAlpha(slot), 0.3f);
    processor->setRateAndBufferSizeDetails(44100.0, 256); // the host's rate, as a host tells it
    // The host's audio thread: a note, then blocks until the sound has ended.
    auto render = [&](int blocks, bool note) {
        std::thread audio([&] {
            juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), 256);
            juce::MidiBuffer midi;
            for (int block = 0; block < blocks; ++block)
            {
                midi.clear();
                if (note && block == 3)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 24 + processor->drumSetup.startNoteFor(slot), 1.0f),
                                  10);
                buffer.clear();
                processor->processBlock(buffer, midi);
            }
        });
        audio.join();
    };
    render(4, true);
    // Painted at full strength, then fading frame by frame.
    ASSERT_TRUE(taplo_test::pumpUntil([&] {
        const float alpha = mixer().getNoteAlpha(slot);
        return alpha < 1.0f && alpha > 0.3f;
    }));
    render(44100 * 4 / 256, false);
    ASSERT_TRUE(taplo_test::pumpUntil(resting));
    EXPECT_LE(mixer().getNoteAlpha(slot), 0.3f);

    auto doc = processor->createStateXml();
    doc->setAttribute("drum_slot_0_type", (int) DRUM_TYPE_TOM);
    const auto text = OzmiTaploAudioProcessor::stateXmlToText(*doc);
    const auto builds = log.built.size();
    std::thread host([&] { processor->setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8()); });
    host.join();
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return log.built.size() > builds; }));
    EXPECT_EQ(log.built.back(), std::make_pair(0, (int) DRUM_TYPE_TOM));
    ASSERT_TRUE(taplo_test::pumpUntil(resting));
    EXPECT_EQ(log.built.back(), std::make_pair(0, (int) DRUM_TYPE_TOM));
}

//==============================================================================
// The host's audio thread against the open editor. Another thread renders blocks
// as fast as they go (as an offline export does), each with a note for one of the
// ten slots in turn, while the message loop runs with the editor on one kind of
// page and, in two of the modes, the message thread restores states over and over.
// The processor counts what the audio lost: blocks rendered silent (with their
// notes) and notes or slot stretches a busy slot dropped.

namespace
{
enum class Restores
{
    none,
    valuesOnly,
    typeChanges
};

struct OpenPage
{
    const char* name;
    int slot; // the drum page's slot; -1: the mixer alone; -2: the sequencer page
};

// The kit below: the default kit with a sample player in slot 6 and a Zintu in slot 7.
const OpenPage openPages[] = { { "kick", 0 },     { "hihat", 3 },  { "tom", 5 },
                               { "snare", 8 },    { "cymbal", 9 }, { "sample", 6 },
                               { "zintu", 7 },    { "mixer", -1 }, { "sequencer", -2 } };

// A fixed number of blocks; the thread renders on after them until the message
// thread has had its rounds (timer callbacks, each a restore in the restoring modes),
// so the editor's ticks fall among the blocks however fast the machine is.
// Under the sanitizers, where a restore that changes three slots' types takes
// seconds (their sample sets are decoded and granulated again), the runs take fewer
// blocks and rounds, and the audio thread gives the processor up for a moment after
// each block so the message thread keeps its share of a loaded machine; the restores
// still fall among the blocks, which is what the race checks need.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int audioBlocks = 1500;
constexpr int messageRounds = 6;
constexpr bool audioPausesAfterEachBlock = true;
#else
constexpr int audioBlocks = 12000;
constexpr int messageRounds = 40;
constexpr bool audioPausesAfterEachBlock = false;
#endif
constexpr int audioBlockSize = 256;

class EditorAudioThreadsTest : public ::testing::TestWithParam<std::tuple<int, Restores>>
{
protected:
    // The log stays off standard output here: the notes and restores of one run
    // write up to a million lines, which the test runner would keep for nothing.
    EditorAudioThreadsTest()
    {
        PropertyProxy::setSettingsFolderOverride(settingsDir.path());
        taplo_log::setQuiet(true);
    }
    ~EditorAudioThreadsTest() override
    {
        taplo_log::setQuiet(false);
        editor.reset();
        if (processor != nullptr)
            processor->setPlayHead(nullptr);
        processor.reset();
        PropertyProxy::setSettingsFolderOverride({});
    }

    void setType(int slot, DRUM_TYPE type)
    {
        processor->drumSetup.drumType[slot] = type;
        processor->getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, slot, false);
    }
    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }
    static juce::MemoryBlock toBlock(const juce::XmlElement& doc)
    {
        const auto text = OzmiTaploAudioProcessor::stateXmlToText(doc);
        return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    void buildKit()
    {
        processor = taplo_test::makeProcessor();
        processor->setPlayHead(&playHead);
        processor->setRateAndBufferSizeDetails(44100.0, 512);
        processor->prepareToPlay(44100.0, 512);
        setType(6, DRUM_TYPE_SAMPLE);
        setType(7, DRUM_TYPE_ZINTU);
        std::vector<std::vector<float>> tone(2, std::vector<float>(8000));
        for (int i = 0; i < 8000; ++i)
            tone[0][(size_t) i] = tone[1][(size_t) i] =
                0.5f * std::exp(-4.0f * (float) i / 8000.0f) * (float) std::sin(0.05 * i);
        const auto wav = settingsDir.file("hit.wav");
        ASSERT_TRUE(taplo_test::writeWav(wav, tone));
        processor->getSynth()->getDrumSlot(6).loadThump(ThumpData("", nullptr, 0, wav.getFullPathName().toStdString()));
    }

    // The states the message thread restores in turn: the kit, then one with other
    // values only, or one in which slots 1, 2 and 4 (not shown) have other types.
    std::vector<juce::MemoryBlock> statesFor(Restores mode)
    {
        std::vector<juce::MemoryBlock> states{ state() };
        auto doc = juce::parseXML(states[0].toString());
        if (mode == Restores::valuesOnly)
        {
            juce::Random random(3);
            for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
                doc->setAttribute("param_" + juce::String(k),
                                  OzmiTaploAudioProcessor::doubleToStateText((double) random.nextFloat()));
            states.push_back(toBlock(*doc));
        }
        else if (mode == Restores::typeChanges)
        {
            doc->setAttribute("drum_slot_1_type", (int) DRUM_TYPE_TOM);
            doc->setAttribute("drum_slot_2_type", (int) DRUM_TYPE_SNARE);
            doc->setAttribute("drum_slot_4_type", (int) DRUM_TYPE_CYMBAL);
            states.push_back(toBlock(*doc));
        }
        return states;
    }

    void showPage(const OpenPage& page)
    {
        editor = taplo_test::openEditorOnDesktop(*processor);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(taplo_test::pumpUntil([this] { return editor->getSectionPage() != nullptr; }));
        if (page.slot >= 0)
        {
            processor->getEventAggregator()->sendEvent(EVENT_SWITCH_PAGE, page.slot, false);
            ASSERT_TRUE(taplo_test::pumpUntil([&] {
                return !editor->isSwitchPending() && editor->getSectionPage() != nullptr
                       && editor->getShownPageType() == (int) processor->getSynth()->getDrumTypeForSlot(page.slot)
                       && editor->getMixerPage()->getActiveSection() == page.slot;
            }));
        }
        else if (page.slot == -1)
        {
            const juce::ScopedLock pageScope(sectionPageLock);
            editor->resetSectionPage();
        }
        else
        {
            processor->getEventAggregator()->sendEvent(EVENT_SHOW_SEQUENCER, 1, false);
            ASSERT_TRUE(taplo_test::pumpUntil([this] { return editor->getSequencerPage() != nullptr; }));
        }
    }

    taplo_test::TempDir settingsDir;
    engine_test::FixedPlayHead playHead;
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editor;
};

// Calls back on the message thread for a number of rounds, counting them, then
// stops. It stops itself: a round that takes longer than the period leaves the next
// timer message queued before the last one is done, and JUCE's Linux loop drains its
// queue before a pump returns, so a caller waiting for the count would never see it.
class Rounds : public juce::Timer
{
public:
    Rounds(int rounds, std::function<void()> work) : rounds(rounds), work(std::move(work)) { startTimer(30); }
    ~Rounds() override { stopTimer(); }
    void timerCallback() override
    {
        if (count.load() >= rounds)
        {
            stopTimer();
            return;
        }
        if (work != nullptr)
            work();
        if (++count >= rounds)
            stopTimer();
    }
    const int rounds;
    std::function<void()> work;
    std::atomic<int> count{ 0 };
};
} // namespace

TEST_P(EditorAudioThreadsTest, TheOpenEditorCostsTheAudioNothing)
{
    TAPLO_REQUIRE_DISPLAY();
    const auto& page = openPages[std::get<0>(GetParam())];
    const auto mode = std::get<1>(GetParam());
#if defined(__SANITIZE_THREAD__)
    // The restoring runs tick and paint the same page among the blocks, and restore too.
    if (mode == Restores::none)
        GTEST_SKIP() << "under the thread sanitizer the restoring runs cover the ticks and paints";
#endif
    buildKit();
    const auto states = statesFor(mode);
    showPage(page);
    if (HasFatalFailure())
        return;
    const auto before = processor->getAudioLosses();

    std::atomic<bool> enoughRounds{ false }, finished{ false }, nonFinite{ false };
    std::atomic<int> blocks{ 0 };
    std::atomic<double> longestBlockMs{ 0.0 }; // reported only: it depends on the machine
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), audioBlockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < audioBlocks || !enoughRounds.load(); ++b)
        {
            const int slot = b % DrumSetup::numNoteSlots;
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1, 24 + processor->drumSetup.startNoteFor(slot), 1.0f),
                          (b * 37) % audioBlockSize);
            buffer.clear();
            const auto start = juce::Time::getMillisecondCounterHiRes();
            processor->processBlock(buffer, midi);
            longestBlockMs = std::max(longestBlockMs.load(), juce::Time::getMillisecondCounterHiRes() - start);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                if (!std::isfinite(buffer.getMagnitude(ch, 0, audioBlockSize)))
                    nonFinite = true;
            ++blocks;
            if (audioPausesAfterEachBlock)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        finished = true;
    });

    size_t next = 1 % states.size();
    Rounds rounds(messageRounds, [&] {
        if (states.size() < 2)
            return;
        processor->setStateInformation(states[next].getData(), (int) states[next].getSize());
        next = (next + 1) % states.size();
    });
    const bool roundsDone = taplo_test::pumpUntil([&] { return rounds.count.load() >= messageRounds; }, 600000);
    enoughRounds = true;
    const bool audioDone = taplo_test::pumpUntil([&] { return finished.load(); }, 600000);
    rounds.stopTimer();
    audio.join();
    ASSERT_TRUE(roundsDone && audioDone) << "the message loop or the audio thread hung";

    const auto after = processor->getAudioLosses();
    const int silenced = after.silencedBlocks - before.silencedBlocks;
    const int silencedNotes = after.notesInSilencedBlocks - before.notesInSilencedBlocks;
    const int busyNotes = after.busySlotNotes - before.busySlotNotes;
    const int busyStretches = after.busySlotStretches - before.busySlotStretches;
    const char* modeName = mode == Restores::none ? "no restores" : mode == Restores::valuesOnly ? "values-only restores"
                                                                                                  : "type-changing restores";
    std::cout << "[audio] " << page.name << " page, " << modeName << ": " << blocks.load() << " blocks, "
              << (states.size() < 2 ? 0 : rounds.count.load()) << " restores; silenced blocks " << silenced
              << " (notes " << silencedNotes << "), notes dropped by busy slots " << busyNotes
              << ", slot stretches skipped " << busyStretches << "; longest block " << longestBlockMs.load()
              << " ms\n";

    EXPECT_FALSE(nonFinite.load());
    EXPECT_EQ(silenced, 0);
    EXPECT_EQ(silencedNotes, 0);
    if (mode != Restores::typeChanges)
    {
        // Only a slot whose type a restore changes may be busy, while it is rebuilt.
        EXPECT_EQ(busyNotes, 0);
        EXPECT_EQ(busyStretches, 0);
    }

    // The page is still the one shown (a restore rebuilds it at most).
    taplo_test::pumpUntil([&] { return !processor->isRestoring() && !editor->isSwitchPending(); });
    if (page.slot >= 0)
    {
        ASSERT_NE(editor->getSectionPage(), nullptr);
        EXPECT_EQ(editor->getShownPageType(), (int) processor->getSynth()->getDrumTypeForSlot(page.slot));
    }
    else if (page.slot == -1)
        EXPECT_EQ(editor->getSectionPage(), nullptr);
    else
        EXPECT_NE(editor->getSequencerPage(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryPage, EditorAudioThreadsTest,
                         ::testing::Combine(::testing::Range(0, (int) std::size(openPages)),
                                            ::testing::Values(Restores::none, Restores::valuesOnly,
                                                              Restores::typeChanges)),
                         [](const auto& info) {
                             const auto mode = std::get<1>(info.param);
                             return std::string(openPages[std::get<0>(info.param)].name) + "_"
                                    + (mode == Restores::none         ? "noRestores"
                                       : mode == Restores::valuesOnly ? "valuesOnlyRestores"
                                                                      : "typeChangingRestores");
                         });

// The same rule seen from the locks: threads that only try the locks the audio
// thread tries (the processor's restore lock and the twelve slots' locks), over and
// over, find each of them free whenever they look, while the editor shows each kind
// of page and the message loop runs its ticks and paints. No audio plays here, so
// any lock found busy was taken by the editor.
TEST_F(EditorAudioThreadsTest, NoPageTicksOrPaintsUnderALockTheAudioThreadTries)
{
    TAPLO_REQUIRE_DISPLAY();
    buildKit();
    std::vector<std::string> findings;
    for (const auto& page : openPages)
    {
        showPage(page);
        if (HasFatalFailure())
            return;
        std::atomic<bool> stop{ false };
        std::atomic<int> restoreBusy{ 0 }, slotBusy{ 0 };
        std::thread restoreSpy([&] {
            while (!stop.load())
            {
                const juce::ScopedTryLock sl(processor->getRestoreLock());
                restoreBusy += sl.isLocked() ? 0 : 1;
            }
        });
        std::thread slotSpy([&] {
            auto synth = processor->getSynth();
            while (!stop.load())
                for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
                {
                    const juce::ScopedTryLock sl(synth->getDrumSlot(i).slotLock);
                    slotBusy += sl.isLocked() ? 0 : 1;
                }
        });
        // Rounds of the message loop; each also asks the editor for a full repaint.
        Rounds rounds(messageRounds, [this] { editor->repaint(); });
        const bool done = taplo_test::pumpUntil([&] { return rounds.count.load() >= messageRounds; }, 600000);
        rounds.stopTimer();
        stop = true;
        restoreSpy.join();
        slotSpy.join();
        ASSERT_TRUE(done) << page.name;
        EXPECT_EQ(restoreBusy.load(), 0) << page.name << ": the restore lock was found held";
        EXPECT_EQ(slotBusy.load(), 0) << page.name << ": a slot's lock was found held";
        editor.reset();
    }
}
