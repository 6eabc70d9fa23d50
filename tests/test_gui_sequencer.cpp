// The sequencer page and its step grid in a real editor with a real message loop:
// layout for kits with none, two or three hi-hat lanes; step clicks writing the
// pattern store (hi-hat rows exclusive, stray open flags cleared); copy, paste and
// the pattern selector; the chance, shuffle and loop controls; autoplay driving the
// engine; the play head; redraw events and the menu corner; opening, closing and
// replacing the page; restores with the page open (message thread and worker), the
// lanes following restored drum types, clicks that never take the restore lock, and
// clicks while the engine plays.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "core/PropertyProxy.h"
#include "engine/PevraSynthesizer.h"
#include "gui/ColorSet.h"
#include "gui/MultiChoice.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/SectionPage.h"
#include "gui/editor/MixerPage.h"
#include "gui/editor/PluginEditor.h"
#include "gui/editor/SequencerPage.h"
#include "plugin/PluginProcessor.h"
#include "test_engine_rig.h"

#include <atomic>
#include <thread>
#include <vector>

using taplo_test::click;
using taplo_test::mouseEvent;
using taplo_test::pixelIs;

namespace
{
using engine_test::EventCounter;

class SequencerTest : public ::testing::Test
{
protected:
    SequencerTest()
    {
        PropertyProxy::setSettingsFolderOverride(settingsDir.path());
        processor = taplo_test::makeProcessor();
        processor->getSynth()->setClock(&clock);
        processor->setRateAndBufferSizeDetails(44100.0, 512);
        processor->prepareToPlay(44100.0, 512);
    }
    ~SequencerTest() override
    {
        editor.reset();
        processor.reset();
        PropertyProxy::setSettingsFolderOverride({});
    }

    void openEditor()
    {
        editor = taplo_test::openEditorOnDesktop(*processor);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(taplo_test::pumpUntil([this] { return !pages.built.empty(); }));
    }
    // Asks for the page and runs the loop until a new one is shown.
    void showPage()
    {
        // A new page may take the old one's address: the old one is watched for its end.
        juce::Component::SafePointer<SequencerPage> before(editor->getSequencerPage());
        const bool hadPage = before != nullptr;
        send(EVENT_SHOW_SEQUENCER, 1);
        ASSERT_TRUE(taplo_test::pumpUntil(
            [&] { return editor->getSequencerPage() != nullptr && (!hadPage || before == nullptr); }));
    }
    void openPage()
    {
        openEditor();
        showPage();
    }
    void tick() { editor->timerCallback(); }
    void send(EventType type, int value) { processor->getEventAggregator()->sendEvent(type, value, false); }

    SequencerPage& page() { return *editor->getSequencerPage(); }
    SequencerComponet& grid() { return page().getGrid(); }
    OzmiTextButton& step(int lane, int row, int s) { return *grid().getLine(lane)->getButton(row, s); }
    void clickStep(int lane, int row, int s)
    {
        auto& b = step(lane, row, s);
        click(b, b.getLocalBounds().getCentre().toFloat());
    }
    void clickButton(OzmiTextButton& b) { click(b, b.getLocalBounds().getCentre().toFloat()); }
    SequencerPoint point(int pattern, int lane, int s)
    {
        return *pointInPattern(processor->getSequencerPattern(pattern), lane, s);
    }
    std::vector<SequencerPoint> patternOf(int p)
    {
        auto* first = processor->getSequencerPattern(p);
        return std::vector<SequencerPoint>(first, first + SEQUENCER_POINTS_PER_PATTERN);
    }
    // Clicks segment n of the pattern selector.
    void choosePattern(int n)
    {
        auto& selector = page().getPatternSelector();
        const float w = (float) selector.getWidth() / 12.0f;
        click(selector, { w * (float) n + w / 2.0f, 20.0f });
    }
    // A press, a drag straight up by `up` pixels, a release.
    static void dragUp(OzmiJuceKnob& knob, float up)
    {
        const auto c = knob.getLocalBounds().getCentre().toFloat();
        const auto left = juce::ModifierKeys::leftButtonModifier;
        knob.mouseDown(mouseEvent(knob, c));
        knob.mouseDrag(mouseEvent(knob, c.translated(0.0f, -up), left, 1, c, true));
        knob.mouseUp(mouseEvent(knob, c.translated(0.0f, -up), juce::ModifierKeys(), 1, c, true));
    }
    // A drag that ends at the top (the knobs have no stop: a longer one wraps round).
    static void dragToTop(OzmiJuceKnob& knob) { dragUp(knob, (float) ((1.0 - knob.getValue()) * 250.0) - 0.1f); }
    static void hover(OzmiJuceKnob& knob)
    {
        knob.mouseMove(mouseEvent(knob, knob.getLocalBounds().getCentre().toFloat(), juce::ModifierKeys()));
    }
    static void doubleClick(juce::Component& c)
    {
        const auto at = c.getLocalBounds().getCentre().toFloat();
        click(c, at, juce::ModifierKeys::leftButtonModifier, 1);
        click(c, at, juce::ModifierKeys::leftButtonModifier, 2);
    }
    // Renders one block as a host does; returns the largest magnitude of the main pair.
    float renderBlock(const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), 512);
        buffer.clear();
        auto m = midi;
        processor->processBlock(buffer, m);
        return juce::jmax(buffer.getMagnitude(0, 0, 512), buffer.getMagnitude(1, 0, 512));
    }
    juce::Point<int> gridToPage(int x, int y) { return grid().getPosition() + juce::Point<int>(x, y); }

    taplo_test::TempDir settingsDir;
    ManualEngineClock clock;
    taplo_test::FakeDrumPages pages; // (slot, type) of every drum page built
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editor;
};
} // namespace

TEST_F(SequencerTest, LayoutFollowsTheHiHatLanesOfTheKit)
{
    TAPLO_REQUIRE_DISPLAY();
    openEditor();
    const int K = DRUM_TYPE_KICK, H = DRUM_TYPE_HIHAT, T = DRUM_TYPE_TOM, S = DRUM_TYPE_SNARE, C = DRUM_TYPE_CYMBAL;
    const struct
    {
        const char* what;
        std::vector<int> types;
        std::vector<int> laneY; // top of lanes 0 to 9
        int N, Y;
    } kits[] = {
        { "default kit", { K, K, K, H, H, T, T, T, S, C }, { 51, 76, 101, 126, 176, 226, 251, 276, 301, 326 }, 350, 75 },
        { "no hi-hat", { K, K, K, T, T, T, T, T, S, C }, { 51, 76, 101, 126, 151, 176, 201, 226, 251, 276 }, 300, 100 },
        { "three hi-hats", { H, K, K, H, H, T, T, T, S, C }, { 51, 101, 126, 151, 201, 251, 276, 301, 326, 351 }, 375, 62 },
    };
    for (const auto& kit : kits)
    {
        SCOPED_TRACE(kit.what);
        for (int i = 0; i < 10; ++i)
            processor->drumSetup.drumType[i] = kit.types[(size_t) i];
        showPage();
        EXPECT_EQ(page().getBounds(), juce::Rectangle<int>(0, 0, 1000, 600));
        EXPECT_EQ(grid().componentHeightNeeded, kit.N);
        EXPECT_EQ(SequencerPage::boxYOffset(), kit.Y);
        EXPECT_EQ(SequencerPage::boxHeight(), kit.N + 100);
        for (int i = 0; i < 10; ++i)
        {
            const bool hat = kit.types[(size_t) i] == H;
            auto* line = grid().getLine(i);
            EXPECT_EQ(line->getBounds(), juce::Rectangle<int>(80, kit.laneY[(size_t) i], 400, hat ? 50 : 25)) << i;
            EXPECT_EQ(line->getNumRows(), hat ? 2 : 1) << i;
            const int knobY = kit.laneY[(size_t) i] + (hat ? 12 : 0);
            EXPECT_EQ(grid().getExtraKnob(i)->getBounds(), juce::Rectangle<int>(486, knobY, 23, 23)) << i;
            EXPECT_EQ(grid().getSkipKnob(i)->getBounds(), juce::Rectangle<int>(511, knobY, 23, 23)) << i;
        }
        // The last button ends at the grid's height.
        EXPECT_EQ(step(9, 0, 15).getBounds(), juce::Rectangle<int>(375, 0, 24, 24));
        EXPECT_EQ(grid().getLine(9)->getY() + 24, kit.N);

        const int Y = kit.Y;
        EXPECT_EQ(grid().getBounds(), juce::Rectangle<int>(165, Y + 40, 540, kit.N));
        EXPECT_EQ(page().getShuffleKnob().getBounds(), juce::Rectangle<int>(185, Y + 40, 35, 35));
        EXPECT_EQ(page().getPatternSelector().getBounds(), juce::Rectangle<int>(245, Y + 40, 400, 40));
        EXPECT_EQ(page().getAutoplayButton().getBounds(), juce::Rectangle<int>(715, Y + 40, 100, 40));
        EXPECT_EQ(page().getCopyButton().getBounds(), juce::Rectangle<int>(715, Y + 90, 100, 40));
        EXPECT_EQ(page().getPasteButton().getBounds(), juce::Rectangle<int>(715, Y + 140, 100, 40));
        EXPECT_EQ(page().getLoopChoice().getBounds(), juce::Rectangle<int>(725, Y + 190, 80, 15));
        EXPECT_EQ(page().getSequencerModeButton().getBounds(), juce::Rectangle<int>(970, 40, 25, 150));
        EXPECT_EQ(page().getMainPageButton().getBounds(), juce::Rectangle<int>(970, 200, 25, 120));
        // The shuffle label under its knob.
        bool label = false;
        for (auto* child : page().getChildren())
            if (auto* l = dynamic_cast<juce::Label*>(child); l != nullptr && l->getText() == "shuffle")
                label = l->getBounds() == juce::Rectangle<int>(175, Y + 75, 55, 20);
        EXPECT_TRUE(label);
        // The selector and the knob lie over the grid and take the clicks there.
        EXPECT_EQ(page().getComponentAt(300, Y + 60), &page().getPatternSelector());
        EXPECT_EQ(page().getPatternSelector().nrOfButtons, 12);
    }
}

TEST_F(SequencerTest, StepClicksWriteTheShownPattern)
{
    TAPLO_REQUIRE_DISPLAY();
    // Stray flags before the page opens: open without trig on a plain and on a
    // hi-hat lane (shows nothing), open with trig on a plain lane (shows the step).
    *pointInPattern(processor->getSequencerPattern(0), 1, 5) = SequencerPoint(false, true);
    *pointInPattern(processor->getSequencerPattern(0), 3, 7) = SequencerPoint(false, true);
    *pointInPattern(processor->getSequencerPattern(0), 2, 6) = SequencerPoint(true, true);
    *pointInPattern(processor->getSequencerPattern(1), 0, 0) = SequencerPoint(true, false); // another pattern
    openPage();
    EXPECT_FALSE(step(1, 0, 5).getToggleState());
    EXPECT_FALSE(step(3, 0, 7).getToggleState());
    EXPECT_FALSE(step(3, 1, 7).getToggleState());
    EXPECT_TRUE(step(2, 0, 6).getToggleState());

    // Lane 0, step 0: point 0 of pattern 0, and every stray open flag of the pattern goes.
    clickStep(0, 0, 0);
    EXPECT_EQ(point(0, 0, 0), SequencerPoint(true, false));
    EXPECT_EQ(point(0, 1, 5), SequencerPoint(false, false));
    EXPECT_EQ(point(0, 3, 7), SequencerPoint(false, false));
    EXPECT_EQ(point(0, 2, 6), SequencerPoint(true, false));
    EXPECT_EQ(point(1, 0, 0), SequencerPoint(true, false));
    clickStep(0, 0, 0);
    EXPECT_EQ(point(0, 0, 0), SequencerPoint(false, false));

    // Hi-hat lane 3: open and closed exclude each other.
    clickStep(3, 0, 2);
    EXPECT_EQ(point(0, 3, 2), SequencerPoint(true, true));
    clickStep(3, 1, 2);
    EXPECT_FALSE(step(3, 0, 2).getToggleState());
    EXPECT_TRUE(step(3, 1, 2).getToggleState());
    EXPECT_EQ(point(0, 3, 2), SequencerPoint(true, false));
    clickStep(3, 0, 2);
    EXPECT_FALSE(step(3, 1, 2).getToggleState());
    EXPECT_EQ(point(0, 3, 2), SequencerPoint(true, true));
    clickStep(3, 0, 2);
    EXPECT_EQ(point(0, 3, 2), SequencerPoint(false, false));
    EXPECT_FALSE(step(3, 1, 2).getToggleState());
}

TEST_F(SequencerTest, CopyPasteAndThePatternSelector)
{
    TAPLO_REQUIRE_DISPLAY();
    *pointInPattern(processor->getSequencerPattern(4), 6, 9) = SequencerPoint(true, false);
    openPage();
    auto& paste = page().getPasteButton();
    EXPECT_FALSE(paste.isEnabled());
    clickStep(0, 0, 1);
    clickStep(3, 0, 4);
    clickStep(4, 1, 8);
    clickStep(9, 0, 15);
    const auto copied = patternOf(0);

    // Paste before any copy: the button is disabled and nothing changes.
    choosePattern(2);
    clickButton(paste);
    EXPECT_EQ(patternOf(2), std::vector<SequencerPoint>(160));

    choosePattern(0);
    clickButton(page().getCopyButton());
    EXPECT_TRUE(paste.isEnabled());
    EXPECT_TRUE(grid().hasCopy());

    // Choosing pattern 4 shows it and hands the choice to the engine.
    choosePattern(4);
    EXPECT_EQ(grid().getShowingPattern(), 4);
    EXPECT_EQ(page().getPatternSelector().activeNr, 4);
    EXPECT_TRUE(step(6, 0, 9).getToggleState());
    EXPECT_FALSE(step(0, 0, 1).getToggleState());
    clickButton(paste);
    EXPECT_EQ(patternOf(4), copied);
    EXPECT_TRUE(step(0, 0, 1).getToggleState());
    EXPECT_FALSE(step(6, 0, 9).getToggleState());
    EXPECT_TRUE(paste.isEnabled());
    EXPECT_EQ(patternOf(0), copied);

    // Paste with nothing copied only logs (not reachable through the page).
    taplo_test::LogCapture capture;
    SequencerComponet fresh(processor.get(), processor->getEventAggregator(), editor->getSmallFont(),
                            editor->getBigFont(), editor.get(), editor->getImages(), processor->getParams());
    fresh.showingPattern = 4;
    fresh.pasteCopyPasteBufferToPattern();
    EXPECT_TRUE(capture.contains("WARNING: can't paste without data to paste"));
    EXPECT_EQ(patternOf(4), copied);
}

TEST_F(SequencerTest, ChanceShuffleLoopAndModeControls)
{
    TAPLO_REQUIRE_DISPLAY();
    processor->extraProbability[2] = 0.3f;
    processor->skipProbability[7] = 0.3f;
    processor->sequencerShuffle = 0.3f;
    processor->sequencerLoopMode = 1;
    processor->sequencerMode = true;
    openPage();

    // A chance knob shows twice the chance; the drag stores the value from before the
    // movement, the next hover the top (0.5); a double click stores 0.
    struct Knob
    {
        OzmiJuceKnob* knob;
        std::atomic<float>* field;
    } knobs[] = { { grid().getExtraKnob(2), &processor->extraProbability[2] },
                  { grid().getSkipKnob(7), &processor->skipProbability[7] } };
    for (auto& k : knobs)
    {
        EXPECT_NEAR(k.knob->getValue(), 0.6, 1e-6);
        dragToTop(*k.knob);
        EXPECT_NEAR(k.knob->getValue(), 1.0, 1e-6);
        EXPECT_NEAR(k.field->load(), 0.3f, 1e-6);
        hover(*k.knob);
        EXPECT_FLOAT_EQ(k.field->load(), 0.5f);
        doubleClick(*k.knob);
        EXPECT_FLOAT_EQ(k.field->load(), 0.0f);
    }
    EXPECT_FLOAT_EQ(processor->extraProbability[7].load(), 0.0f);
    EXPECT_FLOAT_EQ(processor->skipProbability[2].load(), 0.0f);

    // The shuffle knob shows the value itself; the top stores 1, a double click 0.5.
    auto& shuffle = page().getShuffleKnob();
    EXPECT_NEAR(shuffle.getValue(), 0.3, 1e-6);
    dragToTop(shuffle);
    EXPECT_NEAR(processor->sequencerShuffle.load(), 0.3f, 1e-6);
    hover(shuffle);
    EXPECT_FLOAT_EQ(processor->sequencerShuffle.load(), 1.0f);
    doubleClick(shuffle);
    EXPECT_FLOAT_EQ(processor->sequencerShuffle.load(), 0.5f);

    // The loop choice starts from its field and writes it.
    auto& loop = page().getLoopChoice();
    EXPECT_EQ(loop.intValue(), 1);
    click(loop, { 5.0f, 7.0f });
    EXPECT_EQ(loop.intValue(), 0);
    EXPECT_EQ(processor->sequencerLoopMode.load(), 0);
    click(loop, { 75.0f, 7.0f });
    EXPECT_EQ(processor->sequencerLoopMode.load(), 1);

    // "sequencer mode" likewise.
    auto& mode = page().getSequencerModeButton();
    EXPECT_TRUE(mode.getToggleState());
    clickButton(mode);
    EXPECT_FALSE(processor->sequencerMode.load());
    clickButton(mode);
    EXPECT_TRUE(processor->sequencerMode.load());
}

TEST_F(SequencerTest, AutoplayStartsTheShownPatternAndFollowsThePatternChoice)
{
    TAPLO_REQUIRE_DISPLAY();
    openPage();
    EXPECT_FALSE(processor->sequencerMode.load());
    choosePattern(2);
    clickStep(0, 0, 0); // slot 0, note 0, on step 0 of pattern 2
    auto synth = processor->getSynth();

    EventCounter notes(processor->getEventAggregator(), { EVENT_NOTE_PLAYED });
    clickButton(page().getAutoplayButton());
    EXPECT_TRUE(processor->sequencerMode.load());
    EXPECT_TRUE(page().getSequencerModeButton().getToggleState());
    EXPECT_TRUE(processor->sequencerAutoPlayMode.load());
    renderBlock();
    EXPECT_TRUE(synth->sequencerPatternPlaying.load());
    EXPECT_EQ(synth->activeSequencerPattern.load(), 2);
    const double afterOne = synth->sequencerPosition.load();
    EXPECT_GT(afterOne, 0.0);
    EXPECT_LT(afterOne, 1.0); // step 0 of pattern 2
    taplo_test::pumpUntil([&] { return notes.count(EVENT_NOTE_PLAYED) > 0; }, 5000);
    ASSERT_EQ(notes.count(EVENT_NOTE_PLAYED), 1);
    EXPECT_EQ(notes.received[0].second, 0);

    // Another pattern while auto-play runs: the engine goes on with it where it was.
    renderBlock();
    const double before = synth->sequencerPosition.load();
    choosePattern(5);
    renderBlock();
    EXPECT_EQ(synth->activeSequencerPattern.load(), 5);
    EXPECT_GT(synth->sequencerPosition.load(), before);

    // Off: sequencer mode stays on.
    clickButton(page().getAutoplayButton());
    EXPECT_FALSE(processor->sequencerAutoPlayMode.load());
    EXPECT_TRUE(processor->sequencerMode.load());
    EXPECT_TRUE(page().getSequencerModeButton().getToggleState());
}

// The audio thread learns whether an editor exists without the framework's editor lock.
TEST_F(SequencerTest, SequencerHitsAreAnnouncedOnlyWhileAnEditorExists)
{
    TAPLO_REQUIRE_DISPLAY();
    *pointInPattern(processor->getSequencerPattern(0), 0, 0) = SequencerPoint(true, false);
    processor->sequencerMode = true;
    EventCounter notes(processor->getEventAggregator(), { EVENT_NOTE_PLAYED });
    auto synth = processor->getSynth();
    for (bool withEditor : { false, true })
    {
        if (withEditor)
            openEditor();
        EXPECT_EQ(processor->isEditorOpen(), withEditor);
        notes.received.clear();
        synth->startSequencerAutoPlay(0);
        renderBlock();
        synth->timerCallback(); // delivers what the audio thread posted
        EXPECT_EQ(notes.count(EVENT_NOTE_PLAYED), withEditor ? 1 : 0) << withEditor;
    }
    editor.reset();
    EXPECT_FALSE(processor->isEditorOpen());
}

TEST_F(SequencerTest, PlayHeadOverThePlayingPatternWithSnapshot)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::ScopedDrawFlags flat(false, true); // no texture: neighbouring pixels comparable
    openPage();
    clickStep(0, 0, 1);
    clickStep(3, 0, 4);
    clickStep(4, 1, 6);
    auto synth = processor->getSynth();
    synth->activeSequencerPattern = 0;
    synth->sequencerPosition = 2.0;
    synth->sequencerPatternPlaying = true;
    EXPECT_FLOAT_EQ(grid().playHeadX(), 130.0f);
    const auto& c = editor->getAlvendiLookAndFeel().colorSet.colorParts;
    const auto band = juce::Colours::white.withAlpha((juce::uint8) 48);

    const auto shot = taplo_test::snapshot(page(), "sequencer-default-kit-play-head");
    // A set step against an unset one (button centres).
    const auto set = gridToPage(80 + 25 + 12, 51 + 12), unset = gridToPage(80 + 50 + 12, 51 + 12);
    EXPECT_TRUE(pixelIs(shot, set.x, set.y, c[2], 3));
    EXPECT_TRUE(pixelIs(shot, unset.x, unset.y, c[4], 3));
    // Row 50 of the grid, above the first lane: the beat band over steps 0 to 3 ...
    const auto inBand = gridToPage(170, 50), outside = gridToPage(190, 50);
    EXPECT_TRUE(pixelIs(shot, inBand.x, inBand.y, taplo_test::over(band, shot.getPixelAt(outside.x, outside.y)), 3));
    // ... and the play head at page x 245 + 25 x 2, brighter than the band beside it.
    const auto head = gridToPage(132, 50), beside = gridToPage(140, 50);
    EXPECT_EQ(head.x, 245 + 50 + 2);
    EXPECT_TRUE(pixelIs(shot, head.x, head.y, taplo_test::over(band, shot.getPixelAt(beside.x, beside.y)), 3));

    // Not drawn over another pattern, nor when nothing plays.
    for (int variant = 0; variant < 2; ++variant)
    {
        if (variant == 0)
            synth->activeSequencerPattern = 1;
        else
        {
            synth->activeSequencerPattern = 0;
            synth->sequencerPatternPlaying = false;
        }
        EXPECT_LT(grid().playHeadX(), 0.0f);
        const auto none = taplo_test::snapshot(page(), variant == 0 ? "sequencer-other-pattern-playing"
                                                                     : "sequencer-nothing-playing");
        EXPECT_TRUE(pixelIs(none, head.x, head.y, none.getPixelAt(beside.x, beside.y), 3));
    }
}

TEST_F(SequencerTest, RedrawEventsAllNotesOffAndTheMenuCorner)
{
    TAPLO_REQUIRE_DISPLAY();
    openPage();
    auto& autoplay = page().getAutoplayButton();
    auto& mode = page().getSequencerModeButton();

    // 1010 (0) changes nothing; 1010 (1) sets both toggles from the processor.
    processor->sequencerMode = true;
    processor->sequencerAutoPlayMode = true;
    send(EVENT_NEED_REDRAW, 0);
    EXPECT_FALSE(mode.getToggleState());
    EXPECT_FALSE(autoplay.getToggleState());
    send(EVENT_NEED_REDRAW, 1);
    EXPECT_TRUE(mode.getToggleState());
    EXPECT_TRUE(autoplay.getToggleState());

    // An all-notes-off stops auto-play; the toggle follows 500 ms later (engine clock).
    processor->sequencerAutoPlayMode = false;
    send(EVENT_NEED_REDRAW, 1);
    clickButton(autoplay);
    renderBlock();
    juce::MidiBuffer stop;
    stop.addEvent(juce::MidiMessage::allNotesOff(1), 10);
    renderBlock(stop);
    EXPECT_FALSE(processor->sequencerAutoPlayMode.load());
    taplo_test::pumpFor(300);
    EXPECT_TRUE(autoplay.getToggleState());
    clock.advanceMs(499);
    taplo_test::pumpFor(300);
    EXPECT_TRUE(autoplay.getToggleState());
    clock.advanceMs(1);
    EXPECT_TRUE(taplo_test::pumpUntil([&] { return !autoplay.getToggleState(); }, 10000));

    // The menu: a plain click in the three-dot corner, a right click anywhere on the background.
    taplo_test::MenuRecorder menus;
    click(page(), { 960.0f, 10.0f });
    EXPECT_EQ(menus.count(), 0);
    click(page(), { 975.0f, 10.0f });
    EXPECT_EQ(menus.count(), 1);
    click(page(), { 50.0f, 300.0f }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(menus.count(), 2);
    click(page(), { 50.0f, 300.0f });
    EXPECT_EQ(menus.count(), 2);
}

TEST_F(SequencerTest, OpenCloseReplaceAndMainPage)
{
    TAPLO_REQUIRE_DISPLAY();
    openEditor();
    send(EVENT_SWITCH_PAGE, 4);
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return pages.built.back().first == 4; }));
    auto& mixer = *editor->getMixerPage();

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        showPage();
        EXPECT_EQ(editor->getSectionPage(), nullptr);
        EXPECT_EQ(mixer.getParentComponent(), nullptr);
        const auto builds = pages.built.size();
        clickStep(round % 10, 0, round % 16);
        clickButton(page().getMainPageButton());
        ASSERT_TRUE(taplo_test::pumpUntil([&] { return editor->getSequencerPage() == nullptr; }));
        EXPECT_EQ(mixer.getParentComponent(), editor.get());
        // The next tick brings back the selected row's page.
        ASSERT_TRUE(taplo_test::pumpUntil([&] { return pages.built.size() > builds; }));
        EXPECT_EQ(pages.built.back().first, 4);
        EXPECT_NE(editor->getSectionPage(), nullptr);
    }

    // A show request while shown (the menu's "debug thing" with the flag off sends
    // one): only the new page remains, and stays alone.
    showPage();
    juce::Component::SafePointer<SequencerPage> first(editor->getSequencerPage());
    const auto builds = pages.built.size();
    {
        taplo_test::MenuRecorder menus;
        g_debugThing = false;
        click(page(), { 975.0f, 10.0f });
        ASSERT_EQ(menus.count(), 1);
        menus.answer(0, 123456);
        EXPECT_TRUE(g_debugThing.load());
        g_debugThing = false;
    }
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return first == nullptr && editor->getSequencerPage() != nullptr; }));
    for (int i = 0; i < 10; ++i)
        tick();
    taplo_test::pumpFor(300);
    EXPECT_EQ(pages.built.size(), builds);
    EXPECT_EQ(editor->getSectionPage(), nullptr);
    EXPECT_EQ(mixer.getParentComponent(), nullptr);
    ASSERT_EQ(editor->getNumChildComponents(), 1);
    EXPECT_EQ(editor->getChildComponent(0), editor->getSequencerPage());
    taplo_test::snapshot(*editor, "sequencer-replaced-page");

    // A switch request while the page is shown waits for it to close.
    send(EVENT_SWITCH_PAGE, 2);
    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_EQ(pages.built.size(), builds);
    EXPECT_EQ(editor->getSectionPage(), nullptr);
    clickButton(page().getMainPageButton());
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return pages.built.size() > builds; }));
    EXPECT_EQ(pages.built.back().first, 2);
}

namespace
{
class SequencerThreadsTest : public SequencerTest
{
protected:
    juce::MemoryBlock stateOf()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }
    void restore(const juce::MemoryBlock& block) { processor->setStateInformation(block.getData(), (int) block.getSize()); }
    std::vector<SequencerPoint> shownPattern()
    {
        std::vector<SequencerPoint> v(160);
        for (int lane = 0; lane < 10; ++lane)
        {
            const auto line = grid().getLine(lane)->getSequenceLine();
            for (int s = 0; s < 16; ++s)
                *pointInPattern(v.data(), lane, s) = line[(size_t) s];
        }
        return v;
    }
    static std::vector<SequencerPoint> withStep(std::vector<SequencerPoint> v, int lane, int s)
    {
        *pointInPattern(v.data(), lane, s) = SequencerPoint(true, false);
        return v;
    }
};
} // namespace

// A restore with the page open, on the message thread and on a worker: the grid, the
// shuffle knob and both toggles show the restored values; a click right after, even
// before the message thread has caught up, stores the restored pattern plus the click;
// a hover over the shuffle knob before that never writes its old value back.
TEST_F(SequencerThreadsTest, RestoreWithThePageOpen)
{
    TAPLO_REQUIRE_DISPLAY();
    auto setKit = [&](std::initializer_list<std::pair<int, int>> steps, float shuffle, bool mode) {
        resetPatternStore(processor->patternData);
        for (auto [lane, s] : steps)
            *pointInPattern(processor->getSequencerPattern(0), lane, s) = SequencerPoint(true, false);
        processor->sequencerShuffle = shuffle;
        processor->sequencerMode = mode;
    };
    setKit({ { 0, 0 }, { 1, 4 }, { 8, 12 } }, 0.3f, false);
    const auto kitA = stateOf();
    const auto patternA = patternOf(0);
    setKit({ { 2, 2 }, { 5, 6 }, { 9, 15 } }, 0.7f, true);
    const auto kitB = stateOf();
    const auto patternB = patternOf(0);
    restore(kitA);
    openPage();
    ASSERT_EQ(shownPattern(), patternA);
    EXPECT_FALSE(page().getSequencerModeButton().getToggleState());

    // On the message thread. The autoplay toggle follows the processor's flag too.
    processor->sequencerAutoPlayMode = true;
    restore(kitB);
    EXPECT_EQ(shownPattern(), patternB);
    EXPECT_NEAR(page().getShuffleKnob().getValue(), 0.7, 1e-6);
    EXPECT_TRUE(page().getSequencerModeButton().getToggleState());
    EXPECT_TRUE(page().getAutoplayButton().getToggleState());
    clickStep(7, 0, 3);
    EXPECT_EQ(patternOf(0), withStep(patternB, 7, 3));

    // On a worker; the click and the hover come before the message thread catches up.
    processor->sequencerAutoPlayMode = false;
    std::atomic<bool> first{ false };
    std::thread worker([&] {
        restore(kitA);
        first = true;
    });
    // Bounded wait without running the loop: a restore needs no message thread.
    for (int i = 0; i < 30000 && !first.load(); ++i)
        juce::Thread::sleep(1);
    const bool alone = first.load();
    if (!alone)
        taplo_test::pumpUntil([&] { return first.load(); }, 60000);
    worker.join();
    ASSERT_TRUE(alone) << "the restore waited for the message thread";
    EXPECT_EQ(patternOf(0), patternA);
    hover(page().getShuffleKnob());
    EXPECT_FLOAT_EQ(processor->sequencerShuffle.load(), 0.3f);
    EXPECT_NEAR(page().getShuffleKnob().getValue(), 0.3, 1e-6);
    clickStep(6, 0, 10);
    EXPECT_EQ(patternOf(0), withStep(patternA, 6, 10));
    EXPECT_EQ(shownPattern(), withStep(patternA, 6, 10));

    // The message thread catches up: toggles from the processor, the grid as stored.
    taplo_test::pumpFor(200);
    EXPECT_FALSE(page().getSequencerModeButton().getToggleState());
    EXPECT_FALSE(page().getAutoplayButton().getToggleState());
    EXPECT_EQ(shownPattern(), withStep(patternA, 6, 10));

    // A worker restore while the message thread runs its loop.
    std::atomic<bool> done{ false };
    std::thread worker2([&] {
        restore(kitB);
        done = true;
    });
    const bool finished = taplo_test::pumpUntil([&] { return done.load(); }, 30000);
    worker2.join();
    ASSERT_TRUE(finished) << "the restore did not end (deadlock?)";
    taplo_test::pumpFor(200);
    EXPECT_EQ(shownPattern(), patternB);
    EXPECT_NEAR(page().getShuffleKnob().getValue(), 0.7, 1e-6);
    EXPECT_TRUE(page().getSequencerModeButton().getToggleState());
    clickStep(1, 0, 1);
    EXPECT_EQ(patternOf(0), withStep(patternB, 1, 1));
}

// A restore that changes slot types while the page is open: the lanes follow the
// restored drum setup (rows, places, labels, chance knobs and the page around them)
// and look as on a page built afresh; a step on a lane that was a hi-hat stores a
// plain hit. On the message thread, then back on a worker: a click that comes before
// the message thread has caught up stores no open hit for a slot that is no hi-hat.
TEST_F(SequencerThreadsTest, ARestoreThatChangesSlotTypesRebuildsTheLanes)
{
    TAPLO_REQUIRE_DISPLAY();
    const int K = DRUM_TYPE_KICK, H = DRUM_TYPE_HIHAT, T = DRUM_TYPE_TOM, S = DRUM_TYPE_SNARE, C = DRUM_TYPE_CYMBAL;
    const auto kitA = stateOf(); // the default kit: K K K H H T T T S C
    auto doc = processor->createStateXml();
    doc->setAttribute("drum_slot_0_type", H);
    doc->setAttribute("drum_slot_3_type", T);
    doc->setAttribute("drum_slot_4_type", T);
    const auto textB = OzmiTaploAudioProcessor::stateXmlToText(*doc);
    const juce::MemoryBlock kitB(textB.toRawUTF8(), textB.getNumBytesAsUTF8());

    auto expectLayout = [&](const std::vector<int>& types, const std::vector<int>& laneY, int N, int Y) {
        for (int i = 0; i < 10; ++i)
        {
            const bool hat = types[(size_t) i] == H;
            auto* line = grid().getLine(i);
            EXPECT_EQ((int) line->getDrumType(), types[(size_t) i]) << i;
            EXPECT_EQ(line->getNumRows(), hat ? 2 : 1) << i;
            EXPECT_EQ(line->getBounds(), juce::Rectangle<int>(80, laneY[(size_t) i], 400, hat ? 50 : 25)) << i;
            const int knobY = laneY[(size_t) i] + (hat ? 12 : 0);
            EXPECT_EQ(grid().getExtraKnob(i)->getBounds(), juce::Rectangle<int>(486, knobY, 23, 23)) << i;
            EXPECT_EQ(grid().getSkipKnob(i)->getBounds(), juce::Rectangle<int>(511, knobY, 23, 23)) << i;
        }
        EXPECT_EQ(grid().componentHeightNeeded, N);
        EXPECT_EQ(grid().getBounds(), juce::Rectangle<int>(165, Y + 40, 540, N));
        EXPECT_EQ(SequencerPage::boxYOffset(), Y);
        EXPECT_EQ(SequencerPage::boxHeight(), N + 100);
        EXPECT_EQ(page().getShuffleKnob().getBounds(), juce::Rectangle<int>(185, Y + 40, 35, 35));
        EXPECT_EQ(page().getPatternSelector().getBounds(), juce::Rectangle<int>(245, Y + 40, 400, 40));
        EXPECT_EQ(page().getPasteButton().getBounds(), juce::Rectangle<int>(715, Y + 140, 100, 40));
        EXPECT_EQ(page().getLoopChoice().getBounds(), juce::Rectangle<int>(725, Y + 190, 80, 15));
    };
    const std::vector<int> typesA{ K, K, K, H, H, T, T, T, S, C }, typesB{ H, K, K, T, T, T, T, T, S, C };
    const std::vector<int> lanesA{ 51, 76, 101, 126, 176, 226, 251, 276, 301, 326 };
    const std::vector<int> lanesB{ 51, 101, 126, 151, 176, 201, 226, 251, 276, 301 };

    openPage();
    ASSERT_TRUE(grid().getLine(3)->isHiHat());

    // On the message thread.
    restore(kitB);
    expectLayout(typesB, lanesB, 325, 87);
    const auto shot = taplo_test::snapshot(page(), "sequencer-lanes-after-type-restore");
    clickStep(3, 0, 5); // lane 3 was the open row of a hi-hat
    EXPECT_EQ(point(0, 3, 5), SequencerPoint(true, false));
    clickStep(0, 0, 6); // lane 0's open row
    EXPECT_EQ(point(0, 0, 6), SequencerPoint(true, true));
    clickStep(3, 0, 5);
    clickStep(0, 0, 6);
    showPage();
    const auto fresh = taplo_test::snapshot(page(), "sequencer-lanes-built-after-type-restore");
    int differing = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            differing += taplo_test::sameColour(shot.getPixelAt(x, y), fresh.getPixelAt(x, y), 2) ? 0 : 1;
    EXPECT_EQ(differing, 0);

    // On a worker, without the message loop: the grid still shows kit B's lanes.
    clickStep(0, 1, 2); // a closed hit on lane 0, so that the restore changes the store
    std::atomic<bool> done{ false };
    std::thread worker([&] {
        restore(kitA);
        done = true;
    });
    for (int i = 0; i < 30000 && !done.load(); ++i)
        juce::Thread::sleep(1);
    const bool alone = done.load();
    if (!alone)
        taplo_test::pumpUntil([&] { return done.load(); }, 60000);
    worker.join();
    ASSERT_TRUE(alone) << "the restore waited for the message thread";
    ASSERT_TRUE(grid().getLine(0)->isHiHat());
    clickStep(0, 0, 7); // the open row of a lane whose slot is a kick again
    EXPECT_EQ(point(0, 0, 7), SequencerPoint(true, false));

    // The message thread catches up.
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return !grid().getLine(0)->isHiHat(); }));
    expectLayout(typesA, lanesA, 350, 75);
    EXPECT_TRUE(step(0, 0, 7).getToggleState());
    EXPECT_EQ(shownPattern(), patternOf(0));
    taplo_test::snapshot(page(), "sequencer-lanes-after-worker-type-restore");
}

// The click path never waits for the processor's restore lock: a click completes,
// and stores, while another thread holds that lock.
TEST_F(SequencerThreadsTest, AClickNeverTakesTheRestoreLock)
{
    TAPLO_REQUIRE_DISPLAY();
    openPage();
    std::atomic<bool> held{ false }, clicked{ false }, releasedEarly{ false };
    std::thread holder([&] {
        const juce::ScopedLock sl(processor->getRestoreLock());
        held = true;
        // Bounded: a click that waited for the lock would find it released here.
        for (int i = 0; i < 20000 && !clicked.load(); ++i)
            juce::Thread::sleep(1);
        releasedEarly = !clicked.load();
    });
    while (!held.load())
        juce::Thread::sleep(1);
    clickStep(2, 0, 3);
    clicked = true;
    holder.join();
    EXPECT_FALSE(releasedEarly.load());
    EXPECT_EQ(point(0, 2, 3), SequencerPoint(true, false));
}

// Clicks and chance-knob turns while the engine plays the pattern on another thread
// (the thread sanitizer checks the sharing); no block is silenced meanwhile.
TEST_F(SequencerThreadsTest, ClicksAndChanceKnobsWhileTheEnginePlays)
{
    TAPLO_REQUIRE_DISPLAY();
    for (int s = 0; s < 16; ++s)
        *pointInPattern(processor->getSequencerPattern(0), 0, s) = SequencerPoint(true, false);
    processor->sequencerMode = true;
    processor->sequencerLoopMode = 1;
    openPage();
    clickButton(page().getAutoplayButton());
    ASSERT_TRUE(processor->sequencerAutoPlayMode.load());

    std::atomic<bool> stop{ false };
    std::atomic<int> blocks{ 0 }, silent{ 0 };
    std::thread audio([&] {
        while (!stop.load())
        {
            const float peak = renderBlock();
            // The first blocks may come before the first hit sounds.
            if (blocks.fetch_add(1) > 4 && peak == 0.0f)
                ++silent;
        }
    });
    for (int round = 0; round < 60; ++round)
    {
        clickStep(1 + round % 9, 0, round % 16);
        auto& extra = *grid().getExtraKnob(round % 10);
        dragUp(extra, 10.0f);
        hover(extra);
        auto& skip = *grid().getSkipKnob(round % 10);
        dragUp(skip, 5.0f);
        hover(skip);
        taplo_test::pumpFor(5);
    }
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return blocks.load() > 100; }, 60000));
    stop = true;
    audio.join();
    EXPECT_EQ(silent.load(), 0);
    EXPECT_TRUE(processor->getSynth()->sequencerPatternPlaying.load());
    EXPECT_GT(processor->extraProbability[3].load(), 0.0f);
}
