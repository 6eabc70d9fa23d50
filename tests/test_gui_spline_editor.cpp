// The spline curve editor under synthetic mouse events: bound to a real sample
// slot (pushes through the slot) and to a Zintu slot (pushes through its
// callback); double clicks, drags and their limits, the push limit while the
// mouse is pressed, the write-back timer, hidden and disabled editors, the
// popup menus through the menu seam (each menu acting on its own record), the
// speed slider, snapshots with pixel checks, and drags while the kit plays on an
// audio thread.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "SplineCurveHelpers.h"
#include "TestHelpers.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/controls/SplineOscillatorEditor.h"
#include "gui/controls/SplineOscillatorPoint.h"
#include "plugin/PluginProcessor.h"
#include "test_engine_rig.h"
#include "voices/SamplePlayerVoice.h"
#include "voices/ZintuVoice.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using taplo_test::Curve;
using taplo_test::mouseEvent;
using taplo_test::pixelIs;
using taplo_test::sameCurve;

namespace
{
constexpr auto START = SPLINE_POINT_START;
constexpr auto LINEAR = SPLINE_POINT_LINEAR;
constexpr auto QUADRATIC = SPLINE_POINT_QUADRATIC;
constexpr auto CUBIC = SPLINE_POINT_CUBIC;

const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton(juce::ModifierKeys::rightButtonModifier);

// The default curve of a 420 x 100 editor.
const Curve defaultCurve = { { START, 0, 0 }, { LINEAR, 210, 5 }, { CUBIC, 420, 100, 294, 10, 336, 95 } };

// start, quadratic, cubic, linear, cubic end on a 420 x 100 editor.
const Curve curveA = {
    { START, 0, 50 },
    { QUADRATIC, 140, 20, 70, 90 },
    { CUBIC, 280, 60, 180, 10, 240, 95 },
    { LINEAR, 350, 40 },
    { CUBIC, 420, 70, 370, 20, 400, 90 },
};

juce::Point<float> at(double x, double y)
{
    return { (float) x, (float) y };
}

// What the framework delivers for a double click: press, release, press (two
// clicks), release, then the double click.
void doubleClick(juce::Component& c, juce::Point<float> p)
{
    c.mouseDown(mouseEvent(c, p, leftButton, 1));
    c.mouseUp(mouseEvent(c, p, juce::ModifierKeys(), 1));
    c.mouseDown(mouseEvent(c, p, leftButton, 2));
    c.mouseUp(mouseEvent(c, p, juce::ModifierKeys(), 2));
    c.mouseDoubleClick(mouseEvent(c, p, juce::ModifierKeys(), 2));
}

void rightClick(juce::Component& c, juce::Point<float> p)
{
    taplo_test::click(c, p, rightButton);
}

// Press at `from`, drag through the points, release at the last one.
void drag(juce::Component& c, juce::Point<float> from, const std::vector<juce::Point<float>>& through)
{
    c.mouseDown(mouseEvent(c, from, leftButton));
    for (auto p : through)
        c.mouseDrag(mouseEvent(c, p, leftButton, 1, from, true));
    c.mouseUp(mouseEvent(c, through.empty() ? from : through.back(), juce::ModifierKeys(), 1, from, true));
}

juce::Image paintNow(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
}

SplineOscillatorPoint* pointAt(SplineOscillatorEditor& e, int n)
{
    auto* p = e.getFirstPoint();
    for (int i = 0; i < n && p != nullptr; ++i)
        p = p->nextPoint;
    return p;
}

std::vector<int> ids(const std::vector<taplo_test::MenuEntry>& entries)
{
    std::vector<int> result;
    for (auto& e : entries)
        result.push_back(e.separator ? 0 : e.hasSubMenu ? -1 : e.id);
    return result;
}

void collectTicked(const std::vector<taplo_test::MenuEntry>& entries, std::set<int>& ticked)
{
    for (auto& e : entries)
    {
        if (e.ticked)
            ticked.insert(e.id);
        collectTicked(e.subMenu, ticked);
    }
}

// Stands for the page: its background in colour 3.
struct Backdrop : public juce::Component
{
    explicit Backdrop(juce::Colour c) : colour(c) {}
    void paint(juce::Graphics& g) override { g.fillAll(colour); }
    juce::Colour colour;
};

// A processor whose slots 5 and 6 are sample players and slot 7 a Zintu voice.
struct Kit : engine_test::Rig
{
    Kit()
    {
        setType(5, DRUM_TYPE_SAMPLE);
        setType(6, DRUM_TYPE_SAMPLE);
        setType(7, DRUM_TYPE_ZINTU);
        synth()->updateNoteToSlot();
    }
    void setType(int slot, DRUM_TYPE type)
    {
        processor->drumSetup.drumType[slot] = type;
        processor->getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, slot, false);
    }
    // A stereo sample of constant level.
    void loadConstant(int slot, int frames, float level = 0.5f)
    {
        const auto file = dir.file("constant" + juce::String(slot) + "_" + juce::String(frames) + ".wav");
        ASSERT_TRUE(taplo_test::writeWav(file, { std::vector<float>((size_t) frames, level),
                                                 std::vector<float>((size_t) frames, level) },
                                         44100.0, 24));
        synth()->getDrumSlot(slot).loadThump(ThumpData("", nullptr, 0, file.getFullPathName().toStdString()));
    }
    DrumSlot& slot(int n) { return synth()->getDrumSlot(n); }
    float processed(int n, int frame) { return slot(n).getSamplerVoiceProcessedBuffer()->getSample(0, frame); }
    int note(int n) { return processor->drumSetup.startNoteFor(n); }

    taplo_test::TempDir dir;
};

// The editor as a page hosts it.
class SplineEditorTest : public ::testing::Test
{
protected:
    std::unique_ptr<SplineOscillatorEditor> makeEditor(double* block, OzmiTaploAudioProcessor* processor, int slot,
                                                       int w = 420, int h = 100, bool visible = true)
    {
        auto e = std::make_unique<SplineOscillatorEditor>("SplineOscillatorEditor", bus.get(),
                                                          &look.lookAndFeel.colorSet, block, processor, slot);
        e->setLookAndFeel(&look.lookAndFeel);
        e->setBounds(0, 0, w, h);
        e->setVisible(visible);
        e->setSplineDataParams(block);
        e->onPush = [this](double t) { pushes.push_back(t); };
        return e;
    }
    // An editor on a block of its own holding the curve, built; it pushes to a
    // callback that does nothing.
    std::unique_ptr<SplineOscillatorEditor> editorWith(const Curve& curve, std::vector<double>& block,
                                                       bool visible = false)
    {
        block.assign(1024, 0.0);
        taplo_test::writeCurve(block.data(), curve, 420, 100);
        auto e = makeEditor(block.data(), nullptr, 0, 420, 100, visible);
        e->voiceUpdateCallback = [](double*) {};
        paintNow(*e);
        return e;
    }

    taplo_test::TestLook look;
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("splineEditorTest");
    std::vector<double> pushes;
};
} // namespace

//==============================================================================
TEST_F(SplineEditorTest, SnapshotsOfTheDefaultCurveHoverLabelsAndEdits)
{
    TAPLO_REQUIRE_DISPLAY();
    Kit kit;
    kit.loadConstant(5, 4410);
    auto voice = kit.slot(5).getSamplerVoice(); // keeps the block alive
    ASSERT_NE(voice, nullptr);
    double* block = voice->splineParams;
    auto editor = makeEditor(block, kit.processor.get(), 5);
    const auto& colours = look.lookAndFeel.colorSet.colorParts;
    Backdrop page(colours[3]);
    page.setSize(420, 100);
    page.addAndMakeVisible(*editor);

    // First paint on the slot's zero block: the default curve, written and pushed.
    taplo_test::LogCapture log;
    auto image = taplo_test::snapshot(page, "spline_editor_default_curve");
    EXPECT_TRUE(sameCurve(taplo_test::curveOf(*editor), defaultCurve));
    EXPECT_EQ(block[30 + 1], 0.5);
    EXPECT_EQ(block[60 + 7], 0.03);
    EXPECT_EQ(pushes.size(), 1u);
    EXPECT_FALSE(log.contains("WARNING: failed to update sampler voice"));
    EXPECT_NEAR(kit.processed(5, 0), 0.5f, 1e-6); // full level at the start
    EXPECT_NEAR(kit.processed(5, 4409), 0.0f, 1e-3);

    const auto background = taplo_test::over(juce::Colours::black.withAlpha((juce::uint8) 8), colours[3]);
    EXPECT_TRUE(pixelIs(image, 63, 1, taplo_test::over(colours[0], background), 6)); // the curve near its start
    EXPECT_TRUE(pixelIs(image, 2, 2, colours[2]));                                   // the three point handles
    EXPECT_TRUE(pixelIs(image, 207, 8, colours[2]));
    EXPECT_TRUE(pixelIs(image, 417, 96, colours[2]));
    EXPECT_TRUE(pixelIs(image, 296, 12, colours[2])); // the control handles
    EXPECT_TRUE(pixelIs(image, 338, 93, colours[2]));
    EXPECT_TRUE(pixelIs(image, 0, 50, background)); // no frame yet
    EXPECT_TRUE(pixelIs(image, 100, 60, background));

    editor->mouseEnter(mouseEvent(*editor, at(100, 60), juce::ModifierKeys()));
    image = taplo_test::snapshot(page, "spline_editor_mouse_over");
    const auto lightBackground = taplo_test::over(juce::Colours::white.withAlpha((juce::uint8) 8), colours[3]);
    EXPECT_TRUE(pixelIs(image, 0, 50, taplo_test::over(colours[6].withMultipliedAlpha(0.5f), lightBackground), 4));
    EXPECT_TRUE(pixelIs(image, 210, 99, taplo_test::over(colours[6].withMultipliedAlpha(0.5f), lightBackground), 4));
    EXPECT_TRUE(pixelIs(image, 100, 60, lightBackground));

    editor->mouseMove(mouseEvent(*editor, at(211, 6), juce::ModifierKeys()));
    image = taplo_test::snapshot(page, "spline_editor_hovered_handle");
    EXPECT_TRUE(pixelIs(image, 207, 8, juce::Colour(200, 255, 200)));
    EXPECT_TRUE(pixelIs(image, 2, 2, colours[2]));

    editor->showPointLabels = true;
    editor->pointToLabelCallback = [](float y) { return juce::String(juce::roundToInt(100.0f * (1.0f - y))) + " %"; };
    editor->mouseExit(mouseEvent(*editor, at(-5, -5), juce::ModifierKeys()));
    image = taplo_test::snapshot(page, "spline_editor_point_labels");
    auto darkPixels = [&](juce::Rectangle<int> area) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                n += c.getRed() < 50 && c.getGreen() < 50 && c.getBlue() < 50 ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(darkPixels({ 216, 9, 60, 14 }), 10);  // "95 %" beside the middle point
    EXPECT_GT(darkPixels({ 373, 84, 46, 14 }), 10); // "0 %", moved left and up from the end point
    EXPECT_EQ(darkPixels({ 100, 40, 60, 20 }), 0);
    {
        taplo_test::LogCapture missing;
        editor->pointToLabelCallback = nullptr;
        editor->repaint();
        paintNow(*editor);
        EXPECT_TRUE(missing.contains("WARNING: missing pointToLabelCallback"));
    }
    editor->showPointLabels = false;

    // A few edits: the middle point dragged, detail added in the first segment.
    drag(*editor, at(210, 5), { at(180, 20), at(150, 40) });
    doubleClick(*editor, at(60, 35));
    editor->mouseExit(mouseEvent(*editor, at(-5, -5), juce::ModifierKeys()));
    image = taplo_test::snapshot(page, "spline_editor_after_edits");
    EXPECT_TRUE(sameCurve(taplo_test::curveOf(*editor),
                          { { START, 0, 0 }, { QUADRATIC, 150, 40, 60, 35 }, { CUBIC, 420, 100, 294, 10, 336, 95 } }));
    EXPECT_TRUE(pixelIs(image, 147, 43, colours[2]));
    EXPECT_TRUE(pixelIs(image, 58, 37, colours[2])); // the new control handle
    EXPECT_FALSE(pixelIs(image, 207, 8, colours[2]));
    editor.reset();
}

// Each branch of the double click: on a control point, on a point, on empty
// space in each kind of segment.
TEST_F(SplineEditorTest, DoubleClickBranches)
{
    TAPLO_REQUIRE_DISPLAY();
    std::srand(11);
    Curve sixteen = { { START, 0, 50 } };
    for (int k = 1; k < 16; ++k)
        sixteen.push_back({ LINEAR, k == 15 ? 420.0 : 25.0 * k, 50 });
    struct Case
    {
        const char* name;
        Curve before;
        juce::Point<float> click;
        Curve after;
    };
    const auto& a = curveA;
    const Case cases[] = {
        { "quadratic control point", a, at(70, 90),
          { a[0], { LINEAR, 70, 90 }, { LINEAR, 140, 20 }, a[2], a[3], a[4] } },
        { "cubic control point 1", a, at(180, 10),
          { a[0], a[1], { LINEAR, 180, 10 }, { QUADRATIC, 280, 60, 240, 95 }, a[3], a[4] } },
        { "cubic control point 2", a, at(240, 95),
          { a[0], a[1], { QUADRATIC, 240, 95, 180, 10 }, { LINEAR, 280, 60 }, a[3], a[4] } },
        { "end point's control point 2", a, at(400, 90), a },
        { "end point", a, at(419, 70), a },
        { "linear point", a, at(350, 40), { a[0], a[1], a[2], a[4] } },
        { "quadratic point", a, at(140, 20), { a[0], { LINEAR, 70, 90 }, a[2], a[3], a[4] } },
        { "cubic point", a, at(280, 60), { a[0], a[1], { QUADRATIC, 240, 95, 180, 10 }, a[3], a[4] } },
        { "first point", a, at(1, 50), a },
        { "empty, linear segment", a, at(320, 30), { a[0], a[1], a[2], { QUADRATIC, 350, 40, 320, 30 }, a[4] } },
        { "empty, quadratic segment right of its control", a, at(100, 40),
          { a[0], { CUBIC, 140, 20, 70, 90, 100, 40 }, a[2], a[3], a[4] } },
        { "empty, quadratic segment left of its control", a, at(40, 30),
          { a[0], { CUBIC, 140, 20, 40, 30, 70, 90 }, a[2], a[3], a[4] } },
        { "empty, end segment right of control point 2", a, at(410, 50),
          { a[0], a[1], a[2], a[3], { CUBIC, 410, 50, 370, 20, 400, 90 }, { LINEAR, 420, 70 } } },
        { "empty, cubic segment between its control points", a, at(200, 50),
          { a[0], a[1], { QUADRATIC, 200, 50, 180, 10 }, { QUADRATIC, 280, 60, 240, 95 }, a[3], a[4] } },
        { "empty, cubic segment left of control point 1", a, at(160, 70),
          { a[0], a[1], { LINEAR, 160, 70 }, a[2], a[3], a[4] } },
        { "empty, exactly at control point 1's x", a, at(180, 70), a },
        { "empty, sixteen points", sixteen, at(110, 80), sixteen },
        { "control point, sixteen points", [&] { auto c = sixteen; c[3] = { QUADRATIC, 75, 50, 60, 10 }; return c; }(),
          at(60, 10), [&] { auto c = sixteen; c[3] = { QUADRATIC, 75, 50, 60, 10 }; return c; }() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> block;
        auto editor = editorWith(c.before, block);
        ASSERT_TRUE(sameCurve(taplo_test::curveOf(*editor), c.before));
        doubleClick(*editor, c.click);
        EXPECT_TRUE(sameCurve(taplo_test::curveOf(*editor), c.after));
        EXPECT_LE(editor->getFirstPoint()->nrOfPoints(), 16);
        EXPECT_TRUE(editor->getFirstPoint()->sanityCheckAndFixPoints());
    }
}

// Drags on an editor bound to a real sample slot: the first and the end point
// move vertically only, a point stops short of its neighbour, the block is
// written at every step, and the slot is pushed once at the first step and once
// at mouse-up (the steps come within 100 ms of the push clock).
TEST_F(SplineEditorTest, DragsOnASampleSlotWriteEveryStepAndPushAtTheLimit)
{
    TAPLO_REQUIRE_DISPLAY();
    Kit kit;
    kit.loadConstant(5, 4410);
    auto voice = kit.slot(5).getSamplerVoice();
    double* block = voice->splineParams;
    auto editor = makeEditor(block, kit.processor.get(), 5);
    double now = 0.0;
    editor->setPushClock([&now] { return now; });
    paintNow(*editor);
    pushes.clear();
    now = 500.0;

    editor->mouseDown(mouseEvent(*editor, at(0, 0), leftButton));
    for (const double y : { 10.0, 20.0, 30.0 })
    {
        editor->mouseDrag(mouseEvent(*editor, at(40, y), leftButton, 1, at(0, 0), true));
        EXPECT_EQ(block[2], y / 100.0) << "written at once";
        now += 10.0;
    }
    EXPECT_EQ(pushes, std::vector<double>{ 500.0 });
    EXPECT_NEAR(kit.processed(5, 0), 0.5f * 0.9f, 1e-6); // the first step's curve
    editor->mouseUp(mouseEvent(*editor, at(40, 30), juce::ModifierKeys(), 1, at(0, 0), true));
    EXPECT_EQ(pushes, (std::vector<double>{ 500.0, 530.0 }));
    EXPECT_NEAR(kit.processed(5, 0), 0.5f * 0.7f, 1e-6); // the sound follows
    EXPECT_EQ(pointAt(*editor, 0)->x, 0.0);

    // Steps 100 ms apart each push.
    pushes.clear();
    now = 1000.0;
    editor->mouseDown(mouseEvent(*editor, at(420, 100), leftButton));
    for (const double y : { 90.0, 80.0, 70.0 })
    {
        editor->mouseDrag(mouseEvent(*editor, at(380, y), leftButton, 1, at(420, 100), true));
        now += 100.0;
    }
    editor->mouseUp(mouseEvent(*editor, at(380, 70), juce::ModifierKeys(), 1, at(420, 100), true));
    EXPECT_EQ(pushes, (std::vector<double>{ 1000.0, 1100.0, 1200.0 })); // nothing left for mouse-up
    EXPECT_EQ(pointAt(*editor, 2)->x, 420.0);
    EXPECT_EQ(pointAt(*editor, 2)->y, 70.0);

    // The middle point towards the next point's control point (x 294).
    drag(*editor, at(210, 5), { at(250, 5), at(290, 5), at(293.5, 5), at(294, 5), at(330, 5), at(500, 5) });
    EXPECT_EQ(pointAt(*editor, 1)->x, 293.5);
    drag(*editor, at(293.5, 5), { at(100, 5), at(0, 5), at(-20, 5) });
    EXPECT_EQ(pointAt(*editor, 1)->x, 100.0); // not onto the first point
    // A control point keeps between the segment's ends.
    drag(*editor, at(294, 10), { at(250, 50), at(100, 50) });
    EXPECT_EQ(pointAt(*editor, 2)->controlX, 250.0);
    EXPECT_EQ(pointAt(*editor, 2)->controlY, 50.0);
    EXPECT_TRUE(editor->getFirstPoint()->sanityCheckAndFixPoints());
}

// The handle of a vertical swing on a selected point: dragging it sets the
// amount, writes the block and restarts the write-back timer like a point drag;
// a right click on it opens the point's menu.
TEST_F(SplineEditorTest, ModulationHandleDragWritesTheBlockLikeAPointDrag)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::MenuRecorder menus;
    std::vector<double> block;
    auto editor = editorWith(curveA, block, true);
    auto& m = pointAt(*editor, 3)->modulationPoint[0];
    m.status = 2;
    m.amount = 0.2; // 20 pixels up and down from (350, 40)
    taplo_test::click(*editor, at(350, 40)); // selects the point
    editor->mouseMove(mouseEvent(*editor, at(351, 55), juce::ModifierKeys()));
    EXPECT_FALSE(editor->getUpdateTimer().isTimerRunning());
    drag(*editor, at(351, 55), { at(351, 60) });
    EXPECT_EQ(m.amount, 0.4);
    EXPECT_FALSE(m.beingDragged);
    EXPECT_EQ(block[30 * 3 + 9], 0.2); // written: amount / 2
    EXPECT_TRUE(editor->getUpdateTimer().isTimerRunning());
    EXPECT_TRUE(sameCurve(taplo_test::curveOf(*editor), curveA));

    editor->mouseMove(mouseEvent(*editor, at(349, 25), juce::ModifierKeys()));
    rightClick(*editor, at(349, 25));
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(ids(menus.entries(0)), (std::vector<int>{ 4, 0, 1000, 1001, 1002 }));
    EXPECT_FALSE(m.beingDragged);
}

// A hidden editor pushes nothing and its timer writes nothing; a disabled but
// visible one writes the block from its timer and pushes nothing.
// An edit made just before the editor is hidden or disabled: the write-back timer
// writes the block of a disabled editor (not of a hidden one), and neither pushes.
// A disabled editor (on a page being retired) then ignores the mouse.
TEST_F(SplineEditorTest, HiddenAndDisabledEditors)
{
    TAPLO_REQUIRE_DISPLAY();
    for (const bool hidden : { true, false })
    {
        SCOPED_TRACE(hidden ? "hidden" : "disabled");
        std::vector<double> block;
        auto editor = editorWith(defaultCurve, block, true);
        EXPECT_EQ(pushes.size(), 1u);
        pushes.clear();
        doubleClick(*editor, at(100, 40)); // the linear segment turns quadratic
        EXPECT_EQ(pointAt(*editor, 1)->type, QUADRATIC);
        EXPECT_EQ(block[37], 0.01);
        EXPECT_TRUE(editor->getUpdateTimer().isTimerRunning());
        pushes.clear(); // the edit's own pushes at its mouse-ups
        if (hidden)
            editor->setVisible(false);
        else
            editor->setEnabled(false);
        taplo_test::LogCapture log;
        ASSERT_TRUE(taplo_test::pumpUntil([&] { return !editor->getUpdateTimer().isTimerRunning(); }));
        EXPECT_EQ(block[37], hidden ? 0.01 : 0.02);
        EXPECT_TRUE(pushes.empty());
        EXPECT_TRUE(log.contains(hidden ? "invisible so skip" : "is invisible or not enabled so skip"));
        if (hidden)
            continue;

        const auto blockBefore = block;
        const double px = pointAt(*editor, 1)->x, py = pointAt(*editor, 1)->y;
        taplo_test::MenuRecorder menus;
        doubleClick(*editor, at(300, 60));
        drag(*editor, at(px, py), { at(px - 40.0, py + 40.0) });
        rightClick(*editor, at(px, py));
        rightClick(*editor, at(60.0, 90.0));
        taplo_test::pumpPending();
        EXPECT_EQ(pointAt(*editor, 1)->type, QUADRATIC);
        EXPECT_EQ(pointAt(*editor, 1)->x, px);
        EXPECT_EQ(pointAt(*editor, 1)->y, py);
        EXPECT_EQ(pointAt(*editor, 2)->type, CUBIC);
        EXPECT_FALSE(editor->getUpdateTimer().isTimerRunning());
        EXPECT_EQ(block, blockBefore);
        EXPECT_EQ(menus.count(), 0);
        EXPECT_TRUE(pushes.empty());
    }
}

// A visible editor on a sample slot without a sample retries its push every
// 1000 ms until a sample is loaded, or until it is hidden.
TEST_F(SplineEditorTest, FailedPushOnASlotWithoutSampleRetriesEverySecond)
{
    TAPLO_REQUIRE_DISPLAY();
    Kit kit;
    auto voice5 = kit.slot(5).getSamplerVoice();
    auto voice6 = kit.slot(6).getSamplerVoice();
    auto editor = makeEditor(voice5->splineParams, kit.processor.get(), 5);
    std::vector<double> times;
    editor->onPush = [&](double t) { times.push_back(t); };
    {
        taplo_test::LogCapture log;
        paintNow(*editor);
        EXPECT_TRUE(log.contains("WARNING: failed to update sampler voice"));
    }
    ASSERT_EQ(times.size(), 1u);
    for (size_t retries = 2; retries <= 3; ++retries)
    {
        EXPECT_TRUE(editor->getUpdateTimer().isTimerRunning());
        EXPECT_EQ(editor->getUpdateTimer().getTimerInterval(), 1000);
        EXPECT_EQ(times.size(), retries - 1); // nothing before the timer fires
        ASSERT_TRUE(taplo_test::pumpUntil([&] { return times.size() == retries; }));
    }
    EXPECT_TRUE(editor->getUpdateTimer().isTimerRunning());
    EXPECT_EQ(editor->getUpdateTimer().getTimerInterval(), 1000);

    kit.loadConstant(5, 4410);
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return times.size() == 4; }));
    EXPECT_FALSE(editor->getUpdateTimer().isTimerRunning()); // it worked: no more retries
    EXPECT_NEAR(kit.processed(5, 4409), 0.0f, 1e-3);

    // Hidden: the retries stop.
    auto other = makeEditor(voice6->splineParams, kit.processor.get(), 6);
    int otherPushes = 0;
    other->onPush = [&](double) { ++otherPushes; };
    paintNow(*other);
    EXPECT_EQ(otherPushes, 1);
    other->setVisible(false);
    taplo_test::LogCapture log;
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return !other->getUpdateTimer().isTimerRunning(); }));
    EXPECT_EQ(otherPushes, 1);
    EXPECT_TRUE(log.contains("invisible so skip"));
}

// A block whose first point reaches the right edge gives way to the default curve
// at the first paint. On a slot without a sample the push of the block read first
// fails and starts the write-back timer with that one-point list; when the paint
// comes while the mouse is pressed, the default curve's own push is held back by
// the push limit, so nothing else re-points the timer. It must write from the new
// list when it fires (under ASan a timer left on the old one reads freed memory).
TEST_F(SplineEditorTest, WriteBackTimerFollowsTheDefaultCurveThatReplacesTheList)
{
    TAPLO_REQUIRE_DISPLAY();
    Kit kit;
    auto voice = kit.slot(5).getSamplerVoice(); // no sample: every push fails
    taplo_test::writeCurve(voice->splineParams, curveA, 420, 100);
    voice->splineParams[1] = 1.0;
    auto editor = makeEditor(voice->splineParams, kit.processor.get(), 5);
    editor->setPushClock([] { return 0.0; }); // pushes after the first are held while pressed
    editor->mouseDown(mouseEvent(*editor, at(10, 10), leftButton));
    {
        taplo_test::LogCapture log;
        paintNow(*editor);
        EXPECT_TRUE(log.contains("a single point read from the block"));
        EXPECT_TRUE(log.contains("WARNING: failed to update sampler voice"));
    }
    EXPECT_EQ(pushes.size(), 1u);
    EXPECT_TRUE(sameCurve(taplo_test::curveOf(*editor), defaultCurve));
    auto& timer = editor->getUpdateTimer();
    ASSERT_TRUE(timer.isTimerRunning());
    EXPECT_EQ(timer.firstPoint, editor->getFirstPoint());

    // The timer fires: it writes the default curve into the block.
    std::fill(voice->splineParams, voice->splineParams + SPLINE_BLOCK_VALUES, 0.0);
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return !timer.isTimerRunning(); }));
    EXPECT_EQ(voice->splineParams[0], 1.0);
    EXPECT_EQ(voice->splineParams[SPLINE_BLOCK_VALUES_PER_POINT + 1], 0.5); // the default curve's middle point
    editor->mouseUp(mouseEvent(*editor, at(10, 10), juce::ModifierKeys()));
    EXPECT_EQ(pushes.size(), 2u); // the held push, at mouse-up
}

// Double-click edits reach the block when the write-back timer fires: 1000 ms
// after the first edit of a burst, then every 500 ms while edits keep coming.
// (The framework's timers may fire early by as much as the message thread was
// late, so the intervals asked for are checked, not the wall clock.)
TEST_F(SplineEditorTest, WriteBackTimerWritesASecondAfterTheFirstEditThenEveryHalfSecond)
{
    TAPLO_REQUIRE_DISPLAY();
    std::vector<double> block;
    auto editor = editorWith(defaultCurve, block, true);
    pushes.clear();
    auto& timer = editor->getUpdateTimer();

    doubleClick(*editor, at(100, 40)); // linear -> quadratic
    EXPECT_EQ(timer.getTimerInterval(), 1000);
    doubleClick(*editor, at(400, 60)); // the end segment splits
    EXPECT_EQ(pushes.size(), 4u);     // each double click pushes the block as it is, twice
    EXPECT_EQ(block[37], 0.01);
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return block[37] == 0.02; }));
    EXPECT_EQ(block[30 * 3 + 1], 1.0); // both edits, four points
    EXPECT_EQ(block[30 * 2 + 1], 400.0 / 420.0);
    EXPECT_EQ(pushes.size(), 5u);
    EXPECT_TRUE(timer.isTimerRunning()); // edited while it ran: again in 500 ms
    EXPECT_EQ(timer.getTimerInterval(), 500);

    doubleClick(*editor, at(40, 30)); // left of the quadratic's control point: cubic
    EXPECT_EQ(block[37], 0.02);
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return block[37] == 0.03; }));
    EXPECT_TRUE(timer.isTimerRunning());
    EXPECT_EQ(timer.getTimerInterval(), 500);
    ASSERT_TRUE(taplo_test::pumpUntil([&] { return !timer.isTimerRunning(); })); // once more, then quiet
    EXPECT_EQ(pushes.size(), 9u);
}

// The Zintu page's editors push through their callback into the voices, and the
// note follows the drawn amplitude curve.
TEST_F(SplineEditorTest, ZintuCurveReachesTheVoicesThroughTheCallback)
{
    TAPLO_REQUIRE_DISPLAY();
    Kit kit;
    auto zintu = kit.slot(7).getZintuVoice();
    ASSERT_NE(zintu, nullptr);
    auto editor = makeEditor(zintu->amplitudeSplineParams, kit.processor.get(), 7, 420, 200);
    int callbackPushes = 0;
    editor->voiceUpdateCallback = [&](double* block) {
        EXPECT_EQ(block, zintu->amplitudeSplineParams);
        ++callbackPushes;
        zintu->updateAmplitudeEnvelope();
    };
    double now = 0.0;
    editor->setPushClock([&now] { return now; });
    paintNow(*editor);
    EXPECT_EQ(callbackPushes, 1);
    EXPECT_TRUE(sameCurve(taplo_test::curveOf(*editor),
                          { { START, 0, 0 }, { LINEAR, 210, 10 }, { CUBIC, 420, 200, 294, 20, 336, 190 } }));

    auto earlyPeak = [&] {
        const auto out = kit.render(4096, 256, { { 0, kit.note(7) } });
        return engine_test::peak(out[(size_t) (6 + 2 * 7)], 200, 600);
    };
    const float loud = earlyPeak();
    EXPECT_GT(loud, 0.1f);
    kit.render(44100, 512); // let the note end
    // The start point dragged to the bottom: the note starts silent.
    now = 1000.0;
    drag(*editor, at(0, 0), { at(0, 100), at(0, 200) });
    EXPECT_EQ(callbackPushes, 3); // the first step and mouse-up
    EXPECT_LT(earlyPeak(), 0.25f * loud);
}

//==============================================================================
TEST_F(SplineEditorTest, MenusShowTheirItemsByTheFlags)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::MenuRecorder menus;
    juce::Slider slider;
    Curve sixteen = { { START, 0, 50 } };
    for (int k = 1; k < 16; ++k)
        sixteen.push_back({ LINEAR, k == 15 ? 420.0 : 25.0 * k, 50 });
    struct Case
    {
        const char* name;
        Curve curve;
        bool modulation;
        std::function<void(SplineOscillatorEditor&)> setup;
        juce::Point<float> click;
        std::vector<int> items; // 0 separator, -1 submenu
        std::set<int> ticked;
    };
    auto record0 = [](int status, int source, double speed, int shape) {
        return [=](SplineOscillatorEditor& e) {
            auto& m = pointAt(e, 1)->modulationPoint[0];
            m.status = status;
            m.amount = 0.1;
            m.source = source;
            m.speed = speed;
            m.shape = static_cast<ModulationShape>(shape);
        };
    };
    const std::vector<int> add = { 0, 1000, 1001, 1002 };
    auto with = [](std::vector<int> head, const std::vector<int>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        { "empty space", defaultCurve, false, nullptr, at(100, 60), { 2000, 2001, 2002 }, {} },
        { "a middle point", defaultCurve, false, nullptr, at(210, 5), with({ 4 }, add), {} },
        { "the first point", defaultCurve, false, nullptr, at(2, 2), { 1000, 1001, 1002 }, {} },
        { "the end point", defaultCurve, false, nullptr, at(418, 98), {}, {} },
        { "the end point's control point", defaultCurve, false, nullptr, at(294, 10), { 4 }, {} },
        { "sixteen points", sixteen, false, nullptr, at(25, 50), { 4, 0 }, {} },
        { "modulation on, off", defaultCurve, true, nullptr, at(210, 5), with({ 4, 1, 2, 3 }, add), { 1 } },
        { "modulation on, the first point", defaultCurve, true, nullptr, at(2, 2), with({ 1, 3 }, add), { 1 } },
        { "vertical, beat speed 3/16", defaultCurve, true, record0(2, 1, 3.0 / 512.0, 4), at(210, 5),
          with({ 4, 1, 2, 3, 0, -1, -1, -1, -1 }, add), { 3, 15, 237 } },
        { "horizontal, note speed 3/16", defaultCurve, true, record0(1, 0, 3.0 / 16.0, 0), at(210, 5),
          with({ 4, 1, 2, 3, 0, -1, -1, -1, -1 }, add), { 2, 11, 137 } },
        { "vertical, beat speed 1/1", defaultCurve, true, record0(2, 1, 1.0 / 32.0, 8), at(210, 5),
          with({ 4, 1, 2, 3, 0, -1, -1, -1, -1 }, add), { 3, 19, 250 } },
        { "vertical, LFO 2", defaultCurve, true, record0(2, 3, 0.0, 2), at(210, 5),
          with({ 4, 1, 2, 3, 0, -1 }, add), { 3, 22 } },
        { "vertical, Hz with the slider", defaultCurve, true,
          [&](SplineOscillatorEditor& e) {
              record0(2, 8, 0.3, 1)(e);
              e.setSpeedSlider(&slider);
          },
          at(210, 5), with({ 4, 1, 2, 3, 0, -1, -1, -1, -1 }, add), { 3, 12, 300 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> block;
        auto editor = editorWith(c.curve, block, true);
        editor->modulationEnabled = c.modulation;
        if (c.setup != nullptr)
            c.setup(*editor);
        const int before = menus.count();
        rightClick(*editor, c.click);
        ASSERT_EQ(menus.count(), before + 1);
        const auto entries = menus.entries(before);
        EXPECT_EQ(ids(entries), c.items);
        std::set<int> ticked;
        collectTicked(entries, ticked);
        EXPECT_EQ(ticked, c.ticked);
        if (c.items.size() > 5 && c.items[5] == -1)
        {
            EXPECT_EQ(entries[5].text, "modulation shape");
            EXPECT_EQ(ids(entries[5].subMenu),
                      (std::vector<int>{ 21, 22, 23, 24, 25, 26, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19 }));
        }
        if (c.items.size() > 8 && c.items[8] == -1)
        {
            EXPECT_EQ(entries[6].text, "speed relative to note");
            EXPECT_EQ(ids(entries[6].subMenu), (std::vector<int>{ 123, 124, 125, 126, 127, 128, 129, 130, 133, 134,
                                                                  135, 136, 137, 138, 139, 140, 141, 142 }));
            EXPECT_EQ(entries[7].text, "speed relative to beat");
            EXPECT_EQ(ids(entries[7].subMenu),
                      (std::vector<int>{ 255, 254, 253, 252, 251, 250, 223, 224, 225, 226, 227, 228, 229, 230, 233,
                                         234, 235, 236, 237, 238, 239, 240, 241, 242 }));
            EXPECT_EQ(entries[7].subMenu[18].text, "3/16");
            EXPECT_EQ(entries[8].text, "speed in hz");
            const bool slider = c.curve.size() == 3 && editor->getSpeedSlider() != nullptr;
            EXPECT_EQ(ids(entries[8].subMenu), slider ? (std::vector<int>{ 300, -1 }) : (std::vector<int>{ 300 }));
            if (slider)
            {
                EXPECT_EQ(ids(entries[8].subMenu[1].subMenu), std::vector<int>{ 143 });
                EXPECT_NEAR(editor->getSpeedSlider()->getValue(), 0.3, 1e-12);
                EXPECT_EQ(editor->getSpeedSlider()->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
                EXPECT_EQ(editor->getSpeedSlider()->getBounds(), juce::Rectangle<int>(100, 100, 150, 150));
            }
        }
        if (!c.items.empty() && c.items.back() == 1002)
        {
            const auto& last = entries.back();
            EXPECT_EQ(last.text, "Add Cubic after");
        }
        menus.answer(before, 0);
    }
}

// Every row of the result handler, on the middle point of the default curve.
TEST_F(SplineEditorTest, MenuResultsActOnTheRecordsPoint)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::MenuRecorder menus;
    std::srand(5);
    using Check = std::function<bool(SplineOscillatorEditor&, ModulationPoint&)>;
    struct Case
    {
        int result;
        const char* log; // expected in the log ("" for none)
        Check check;
        bool written = true;
    };
    auto record = [](int status, double amount, int source, double speed, int shape) {
        return [=](SplineOscillatorEditor&, ModulationPoint& m) {
            return m.status == status && m.amount == amount && m.source == source && m.speed == speed
                   && m.shape == shape;
        };
    };
    // Before each answer record 0 of the middle point holds: vertical, 0.3, source 5, speed 0.3, shape 2.
    const Case cases[] = {
        { 0, "", record(2, 0.3, 5, 0.3, 2), false },
        { 21, "", record(2, 0.3, 2, 0.3, 2) },
        { 26, "", record(2, 0.3, 7, 0.3, 2) },
        { 27, "invalid choice", record(2, 0.3, 5, 0.3, 2) },
        { 99, "invalid choice", record(2, 0.3, 5, 0.3, 2) },
        { 1000, "added point", [](SplineOscillatorEditor& e, ModulationPoint&) {
              auto* p = pointAt(e, 2);
              return e.getFirstPoint()->nrOfPoints() == 4 && p->type == LINEAR && p->x >= 210 && p->x <= 294;
          } },
        { 1001, "added point", [](SplineOscillatorEditor& e, ModulationPoint&) {
              return e.getFirstPoint()->nrOfPoints() == 4 && pointAt(e, 2)->type == QUADRATIC;
          } },
        { 1002, "added point", [](SplineOscillatorEditor& e, ModulationPoint&) {
              return e.getFirstPoint()->nrOfPoints() == 4 && pointAt(e, 2)->type == CUBIC;
          } },
        { 2000, "highest point", [](SplineOscillatorEditor& e, ModulationPoint&) {
              return std::abs(e.getFirstPoint()->getLowestPoint() - 100.0) < 1e-9
                     && std::abs(e.getFirstPoint()->getHighestPoint()) < 1e-9;
          } },
        { 2001, "highest point", [](SplineOscillatorEditor& e, ModulationPoint&) {
              return std::abs(e.getFirstPoint()->getLowestPoint() - 100.0) < 1e-9 && pointAt(e, 1)->x != 210.0;
          } },
        { 2002, "point 2 type cubic", record(2, 0.3, 5, 0.3, 2) },
        { 1003, "unknown 1003", record(2, 0.3, 5, 0.3, 2) },
        { 7000, "unknown 7000", record(2, 0.3, 5, 0.3, 2) },
        { 1, "", record(0, 0.0, 5, 0.3, 2) },
        { 2, "", record(1, 0.2, 5, 0.3, 2) },
        { 3, "", record(2, 0.2, 5, 0.3, 2) },
        { 4, "delete subpoint 0", [](SplineOscillatorEditor& e, ModulationPoint&) {
              return e.getFirstPoint()->nrOfPoints() == 2;
          } },
        { 11, "", record(2, 0.3, 0, 0.3, 0) },
        { 19, "", record(2, 0.3, 0, 0.3, 8) },
        { 123, "", record(2, 0.3, 0, 0.5, 2) },
        { 130, "", record(2, 0.3, 0, 1.0 / 256.0, 2) },
        { 137, "", record(2, 0.3, 0, 0.1875, 2) },
        { 142, "", record(2, 0.3, 0, 3.0 / 512.0, 2) },
        { 155, "", record(2, 0.3, 0, 8.0, 2) },
        { 131, "WARNING, unknown value res=131, result=131", record(2, 0.3, 0, 0.3, 2) },
        { 237, "", record(2, 0.3, 1, 0.005859375, 2) },
        { 250, "", record(2, 0.3, 1, 1.0 / 32.0, 2) },
        { 255, "", record(2, 0.3, 1, 0.25, 2) },
        { 223, "", record(2, 0.3, 1, 1.0 / 64.0, 2) },
        { 201, "WARNING, unknown value res=101, result=201", record(2, 0.3, 1, 0.3, 2) },
        { 300, "", record(2, 0.3, 8, 0.3, 2) },
        { 5, "unknown 5", record(2, 0.3, 5, 0.3, 2) },
        { 100, "unknown 100", record(2, 0.3, 5, 0.3, 2) },
        { 999, "unknown 999", record(2, 0.3, 5, 0.3, 2) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        std::vector<double> block;
        auto editor = editorWith(defaultCurve, block, true);
        editor->modulationEnabled = true;
        auto* middle = pointAt(*editor, 1);
        auto& m = middle->modulationPoint[0];
        m = { 2, MODULATION_SAW, 0.3, 0.3, 5, false };
        auto* end = pointAt(*editor, 2);
        end->y = 50.0; // lowest reach 95: normalising has work to do
        rightClick(*editor, at(210, 5));
        block[0] = 0.0; // a write shows as 1 again
        taplo_test::LogCapture log;
        menus.answer(menus.count() - 1, c.result);
        if (*c.log != 0)
            EXPECT_TRUE(log.contains(c.log));
        if (c.result != 4)
            EXPECT_TRUE(c.check(*editor, m));
        else
            EXPECT_TRUE(c.check(*editor, pointAt(*editor, 0)->modulationPoint[0]));
        EXPECT_EQ(block[0], c.written ? 1.0 : 0.0);
    }
    {
        SCOPED_TRACE("speed in Hz from 0");
        std::vector<double> block;
        auto editor = editorWith(defaultCurve, block, true);
        rightClick(*editor, at(210, 5));
        menus.answer(menus.count() - 1, 300);
        EXPECT_TRUE(record(0, 0.0, 8, 0.1, 0)(*editor, pointAt(*editor, 1)->modulationPoint[0]));
    }
    {
        SCOPED_TRACE("a control point's record");
        std::vector<double> block;
        auto editor = editorWith(defaultCurve, block, true);
        rightClick(*editor, at(336, 95));
        menus.answer(menus.count() - 1, 3);
        EXPECT_EQ(pointAt(*editor, 2)->modulationPoint[2].status, 2);
        EXPECT_EQ(pointAt(*editor, 2)->modulationPoint[0].status, 0);
        rightClick(*editor, at(336, 95));
        menus.answer(menus.count() - 1, 4); // delete control point 2
        EXPECT_EQ(pointAt(*editor, 2)->type, QUADRATIC);
        EXPECT_EQ(pointAt(*editor, 2)->modulationPoint[2].status, 0);
    }
}

TEST_F(SplineEditorTest, AddLinearAfterInsertsBeforeTheNextPointAndWritesAtOnce)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::MenuRecorder menus;
    std::srand(3);
    std::vector<double> block;
    auto editor = editorWith(defaultCurve, block, true);
    pushes.clear();
    rightClick(*editor, at(2, 2));
    menus.answer(0, 1000);
    auto* added = pointAt(*editor, 1);
    EXPECT_EQ(added->type, LINEAR);
    EXPECT_GE(added->x, 0.0);
    EXPECT_LE(added->x, 210.0);
    EXPECT_EQ(added->previousPoint, editor->getFirstPoint());
    EXPECT_EQ(pointAt(*editor, 2)->previousPoint, added);
    EXPECT_EQ(block[31], added->x / 420.0);
    EXPECT_EQ(block[91], 1.0); // the end point in slot 3
    EXPECT_EQ(block[30 * 4 + 7], 0.1);
    EXPECT_EQ(pushes.size(), 1u);
    EXPECT_FALSE(editor->getUpdateTimer().isTimerRunning());
}

// One process-wide menu record used to serve every editor: an editor built
// (or painted) while a menu was open emptied or replaced it. Each menu now acts
// on its own copy.
TEST_F(SplineEditorTest, EachMenuActsOnTheRecordItWasOpenedWith)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::MenuRecorder menus;
    std::vector<double> block1, block2;
    auto first = editorWith(defaultCurve, block1, true);
    first->modulationEnabled = true;
    rightClick(*first, at(210, 5)); // menu 0: to answer "delete"
    rightClick(*first, at(210, 5)); // menu 1: to answer "modulate vertical"
    rightClick(*first, at(210, 5)); // menu 2: answered after the point is gone
    EXPECT_EQ(global_pointPopupMenuData.point, pointAt(*first, 1));

    auto second = editorWith(defaultCurve, block2, true); // built and painted meanwhile
    EXPECT_EQ(global_pointPopupMenuData.editor, nullptr);
    EXPECT_EQ(global_pointPopupMenuData.point, nullptr);
    EXPECT_EQ(global_pointPopupMenuData.firstPoint, second->getFirstPoint());

    menus.answer(1, 3);
    EXPECT_EQ(pointAt(*first, 1)->modulationPoint[0].status, 2);
    EXPECT_EQ(pointAt(*first, 1)->modulationPoint[0].amount, 0.2);
    EXPECT_EQ(block1[30 + 8], 0.02);
    for (auto* p = second->getFirstPoint(); p != nullptr; p = p->nextPoint)
        EXPECT_EQ(p->modulationPoint[0].status, 0);
    EXPECT_EQ(block2[30 + 8], 0.0);

    menus.answer(0, 4);
    EXPECT_TRUE(sameCurve(taplo_test::curveOf(*first), { defaultCurve[0], defaultCurve[2] }));
    EXPECT_TRUE(sameCurve(taplo_test::curveOf(*second), defaultCurve));
    EXPECT_EQ(block1[30 + 1], 1.0);
    EXPECT_EQ(block2[30 + 1], 0.5);

    {
        taplo_test::LogCapture log;
        menus.answer(2, 3); // its point was deleted: nothing touches it
        EXPECT_TRUE(log.contains("WARNING, the menu's point is no longer in the curve"));
    }
    EXPECT_TRUE(sameCurve(taplo_test::curveOf(*first), { defaultCurve[0], defaultCurve[2] }));

    rightClick(*first, at(294, 10)); // menu 3
    rightClick(*first, at(100, 60)); // menu 4, the background menu
    first.reset();
    for (int menu : { 3, 4 })
    {
        taplo_test::LogCapture log;
        menus.answer(menu, menu == 3 ? 4 : 2001);
        EXPECT_TRUE(log.contains("WARNING: got nullPtr"));
    }
    EXPECT_TRUE(sameCurve(taplo_test::curveOf(*second), defaultCurve));
}

// The optional speed slider sets the speed of the record its menu was opened with.
TEST_F(SplineEditorTest, SpeedSliderActsOnItsOwnMenusPoint)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::MenuRecorder menus;
    juce::Slider slider;
    juce::Component page;
    std::vector<double> block;
    auto editor = editorWith(defaultCurve, block, true);
    page.addAndMakeVisible(*editor);
    editor->modulationEnabled = true;
    editor->setSpeedSlider(&slider);
    auto& m = pointAt(*editor, 1)->modulationPoint[0];
    m = { 2, MODULATION_SINE, 0.1, 0.3, 8, false };
    {
        taplo_test::LogCapture log;
        rightClick(*editor, at(210, 5));
        EXPECT_TRUE(log.contains("WARNING, no listener!"));
    }
    taplo_test::pumpPending(); // the slider's own asynchronous notification
    std::vector<double> other;
    auto second = editorWith(defaultCurve, other, true); // empties the process-wide record
    slider.setValue(0.7, juce::sendNotificationSync);
    EXPECT_EQ(m.speed, slider.getValue());
    EXPECT_NEAR(m.speed, 0.7, 1e-12);
    EXPECT_TRUE(editor->getUpdateTimer().isTimerRunning());
    for (auto* p = second->getFirstPoint(); p != nullptr; p = p->nextPoint)
        EXPECT_EQ(p->modulationPoint[0].speed, 0.0);

    rightClick(*editor, at(210, 5));
    menus.answer(menus.count() - 1, 4); // the point goes
    taplo_test::LogCapture log;
    slider.setValue(0.2, juce::sendNotificationSync);
    EXPECT_TRUE(log.contains("WARNING, the speed slider's point is gone"));
    editor.reset();
    slider.setValue(0.4, juce::sendNotificationSync); // no listener left behind
}

//==============================================================================
// Two-second drags on the sample editor while its slot and another sample slot
// play on an audio thread, and on a Zintu editor while its slot plays. Pushes,
// the write-back timer's included, come at least 100 ms apart (on the push
// clock) until the one at mouse-up.
TEST(SplineEditorThreads, TwoSecondDragsWhileTheKitPlays)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::TestLook look;
    Kit kit;
    kit.loadConstant(5, 44100);
    kit.loadConstant(6, 44100);
    auto sampleVoice = kit.slot(5).getSamplerVoice();
    auto zintu = kit.slot(7).getZintuVoice();
    ASSERT_NE(sampleVoice, nullptr);
    ASSERT_NE(zintu, nullptr);
    auto bus = kit.processor->getEventAggregator();

    SplineOscillatorEditor sampleEditor("SplineOscillatorEditor", bus.get(), &look.lookAndFeel.colorSet,
                                        sampleVoice->splineParams, kit.processor.get(), 5);
    SplineOscillatorEditor zintuEditor("zintuAmplitude", bus.get(), &look.lookAndFeel.colorSet,
                                       zintu->amplitudeSplineParams, kit.processor.get(), 7);
    zintuEditor.voiceUpdateCallback = [zintu](double*) { zintu->updateAmplitudeEnvelope(); };
    for (auto* e : { &sampleEditor, &zintuEditor })
    {
        e->setLookAndFeel(&look.lookAndFeel);
        e->setBounds(0, 0, 420, e == &sampleEditor ? 100 : 200);
        e->setVisible(true);
        e->setSplineDataParams(e == &sampleEditor ? sampleVoice->splineParams : zintu->amplitudeSplineParams);
        paintNow(*e);
    }

    engine_test::AudioThread audio(*kit.processor, 24);
    double now = 0.0; // advanced by the script: 200 steps of 10 ms per drag
    std::vector<double> pushTimes;
    for (auto* e : { &sampleEditor, &zintuEditor })
    {
        SCOPED_TRACE(e->getName());
        now = 0.0;
        pushTimes.clear();
        e->setPushClock([&now] { return now; });
        e->onPush = [&pushTimes](double t) { pushTimes.push_back(t); };
        const float h = (float) e->getHeight();
        const auto from = at(210, 0.05 * h);
        e->mouseDown(mouseEvent(*e, from, leftButton));
        for (int step = 0; step < 200; ++step)
        {
            const float phase = (float) step / 200.0f;
            const auto p = at(120.0f + 150.0f * phase, h * (0.5f + 0.45f * std::sin(6.2831853f * 3.0f * phase)));
            e->mouseDrag(mouseEvent(*e, p, leftButton, 1, from, true));
            taplo_test::pumpFor(10);
            now += 10.0;
        }
        const size_t beforeUp = pushTimes.size();
        e->mouseUp(mouseEvent(*e, at(270, 0.5 * h), juce::ModifierKeys(), 1, from, true));
        ASSERT_GE(beforeUp, 1u);
        EXPECT_EQ(pushTimes.size(), beforeUp + 1); // the last curve, at mouse-up
        EXPECT_LE(pushTimes.size(), 22u);
        for (size_t i = 1; i < beforeUp; ++i)
            EXPECT_GE(pushTimes[i] - pushTimes[i - 1], 100.0) << i;
        EXPECT_TRUE(e->getFirstPoint()->sanityCheckAndFixPoints());
        e->onPush = nullptr;
    }
    audio.waitForBlocks(2);
    audio.stop();
    EXPECT_FALSE(audio.sawNonFinite());
    sampleEditor.setLookAndFeel(nullptr);
    zintuEditor.setLookAndFeel(nullptr);
}
