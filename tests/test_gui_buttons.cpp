// The text button (push, toggle, vertical text) and the segment button: clicks,
// listener and callback calls, and their drawing in each state.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "core/EventAggregator.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/controls/OzmiTextButton.h"
#include "gui/controls/OzmiTextMultiButton.h"

#include <cstdlib>
#include <string>

using taplo_test::click;
using taplo_test::mouseEvent;
using taplo_test::pixelIs;

namespace
{
// Each test builds a button, drives it with synthetic mouse events and reads the outcome from one
// of three places: the states a listener recorded, the captured log, or pixels of an image painted
// off screen. The fixture owns the look, the event bus and the listener that the buttons use, so a
// button drops its look and goes before they do. The drawing tests run once with shadows and once
// flat, with a narrower colour tolerance for flat. Pixel positions in the checks depend on the
// sizes set here, so a new size means new coordinates.
const auto rightButton = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);

struct Listener : public OzmiTextButtonListener
{
    // Reads the state inside the call, which shows that the button has already flipped when the
    // listener hears of it: two clicks on a toggle that starts off record true, then false.
    void OzmiTextButtonCallback(OzmiTextButton* b) override { states.push_back(b->getToggleState()); }
    std::vector<bool> states;
};

// Counts the repaints a component asks for.
class RepaintSpy : public juce::CachedComponentImage
{
public:
    // The component takes ownership of the spy, so the returned reference is valid only while the
    // component lives and keeps this cached image.
    static RepaintSpy& on(juce::Component& c)
    {
        auto* spy = new RepaintSpy();
        c.setCachedComponentImage(spy);
        return *spy;
    }
    void paint(juce::Graphics&) override {}
    // The comma operator counts first and then returns true, which lets JUCE carry on with the
    // repaint as usual.
    bool invalidateAll() override { return ++repaints, true; }
    bool invalidate(const juce::Rectangle<int>&) override { return ++repaints, true; }
    void releaseResources() override {}
    int repaints = 0;
};

// Calls paint() directly, so children are not drawn. The opaque fill gives translucent drawing a
// known colour to blend with. The component needs a size above zero first, since the image takes
// its dimensions.
juce::Image paintOnce(juce::Component& c, juce::Colour background)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(background);
    c.paint(g);
    return image;
}

struct ButtonFixture : public ::testing::Test
{
    std::unique_ptr<OzmiTextButton> make(const juce::String& text, bool toggle, bool vertical = false,
                                         bool drawText = true)
    {
        // The constructor takes drawText before vertical, the reverse of make's own order. Both
        // are bools, so swapping them would still compile.
        auto b = std::make_unique<OzmiTextButton>(text, look.smallFont, bus, &listener, toggle, drawText, vertical);
        b->setLookAndFeel(&look.lookAndFeel);
        b->setSize(vertical ? 20 : 60, vertical ? 60 : 20);
        return b;
    }
    void release(std::unique_ptr<OzmiTextButton>& b)
    {
        // JUCE expects no component to be using a look when that look is destroyed, so the link is
        // cut before the button is deleted.
        b->setLookAndFeel(nullptr);
        b.reset();
    }
    // These members outlive the locals of a test body, so a button held there is gone before the
    // things it refers to.
    taplo_test::TestLook look;
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("bus");
    Listener listener;
};
} // namespace

TEST_F(ButtonFixture, ClicksToggleAndTellTheListenerOnce)
{
    auto toggle = make("on", true);
    click(*toggle, { 10, 10 });
    click(*toggle, { 10, 10 });
    EXPECT_EQ(listener.states, (std::vector<bool>{ true, false }));
    EXPECT_FALSE(toggle->getToggleState());

    listener.states.clear();
    // A right click neither flips the toggle nor reaches the listener.
    click(*toggle, { 10, 10 }, rightButton);
    EXPECT_TRUE(listener.states.empty());
    EXPECT_FALSE(toggle->getToggleState());

    auto& spy = RepaintSpy::on(*toggle);
    // JUCE drops repaint requests of an invisible component, so without this the count would stay
    // zero whatever the button did. Becoming visible asks for a repaint itself, hence the reset
    // that follows.
    toggle->setVisible(true);
    spy.repaints = 0;
    // Setting the state from code is silent: no listener call and no repaint request. It also
    // leaves the toggle on for the disabled click below, which must not turn it off.
    toggle->setToggleState(true);
    EXPECT_EQ(spy.repaints, 0);
    EXPECT_TRUE(listener.states.empty());

    toggle->setEnabled(false);
    taplo_test::LogCapture log;
    click(*toggle, { 10, 10 });
    EXPECT_TRUE(listener.states.empty());
    EXPECT_TRUE(toggle->getToggleState());
    EXPECT_TRUE(log.contains("skip click since disabled"));
    release(toggle);

    auto push = make("push", false);
    click(*push, { 10, 10 });
    click(*push, { 10, 10 });
    // A push button calls the listener on each click but does not latch, so both entries are
    // false.
    EXPECT_EQ(listener.states, (std::vector<bool>{ false, false }));
    release(push);

    // Without a listener a click still toggles.
    OzmiTextButton lonely("x", look.smallFont, bus, nullptr, true);
    lonely.setSize(20, 20);
    click(lonely, { 5, 5 });
    EXPECT_TRUE(lonely.getToggleState());
}

TEST_F(ButtonFixture, VerticalTextOneCharacterPerLine)
{
    struct Case
    {
        const char* name;
        const char* drawn;
    };
    // Breaks go between characters only: three characters take two, while one character or an
    // empty text takes none.
    for (const auto& c : { Case{ "abc", "a\nb\nc" }, Case{ "a", "a" }, Case{ "", "" } })
    {
        auto b = make(c.name, false, true);
        EXPECT_EQ(b->getDrawnText(), juce::String(c.drawn)) << c.name;
        release(b);
    }
    auto flat = make("abc", false, false);
    EXPECT_EQ(flat->getDrawnText(), "abc");
    release(flat);
}

TEST_F(ButtonFixture, SnapshotsOfPushLitToggleDisabledToggleAndVerticalButtons)
{
    TAPLO_REQUIRE_DISPLAY();
    // The checks below expect entry 4 for an unlit body, 2 for a lit one and 11 for the text;
    // entry 3 serves as the background.
    const auto& c = look.lookAndFeel.colorSet.colorParts;
    const auto bg = c[3];
    for (bool shadows : { true, false })
    {
        SCOPED_TRACE(shadows ? "3d" : "flat");
        const taplo_test::ScopedDrawFlags flags(shadows, true);
        const juce::String suffix = shadows ? "-3d" : "-flat";

        auto push = make("push", false);
        auto image = paintOnce(*push, bg);
        taplo_test::saveSnapshot(image, "button-push" + suffix);
        EXPECT_TRUE(pixelIs(image, 5, 10, c[4], shadows ? 12 : 2));
        // Lit only between press and release.
        push->mouseDown(mouseEvent(*push, { 10, 10 }));
        image = paintOnce(*push, bg);
        taplo_test::saveSnapshot(image, "button-push-pressed" + suffix);
        EXPECT_TRUE(pixelIs(image, 5, 10, c[2], shadows ? 12 : 2));
        push->mouseUp(mouseEvent(*push, { 10, 10 }));
        push->mouseExit();
        image = paintOnce(*push, bg);
        EXPECT_TRUE(pixelIs(image, 5, 10, c[4], shadows ? 12 : 2));
        if (!shadows)
        {
            // Only body and text: the corner pixel stays background.
            EXPECT_TRUE(pixelIs(image, 59, 19, bg));
        }
        release(push);

        auto lit = make("lit", true);
        lit->setToggleState(true);
        image = paintOnce(*lit, bg);
        taplo_test::saveSnapshot(image, "button-toggle-lit" + suffix);
        EXPECT_TRUE(pixelIs(image, 5, 10, c[2], shadows ? 12 : 2));
        release(lit);

        auto disabled = make("off", true);
        disabled->setToggleState(true);
        disabled->setEnabled(false);
        // A pointer over a disabled button must not change its look: the lit colour is still
        // expected at 20 percent over the background. With made-up channel values, 200 over 100
        // would give 120.
        disabled->mouseMove(mouseEvent(*disabled, { 10, 10 }));
        image = paintOnce(*disabled, bg);
        taplo_test::saveSnapshot(image, "button-toggle-disabled" + suffix);
        if (!shadows)
            EXPECT_TRUE(pixelIs(image, 5, 10, taplo_test::over(c[2].withAlpha(0.2f), bg), 3));
        release(disabled);

        auto vertical = make("abc", false, true);
        image = paintOnce(*vertical, bg);
        taplo_test::saveSnapshot(image, "button-vertical" + suffix);
        // Three characters stacked: text rows spread over more than two thirds of the height band.
        int top = 1000, bottom = -1;
        // Finds the first and last rows holding text colour in the middle columns. If none is
        // found, bottom - top is -1001 and the check fails instead of passing on a blank button.
        for (int y = 0; y < 60; ++y)
            for (int x = 4; x < 16; ++x)
                if (taplo_test::sameColour(image.getPixelAt(x, y), c[11], 60))
                {
                    top = juce::jmin(top, y);
                    bottom = juce::jmax(bottom, y);
                }
        EXPECT_GT(bottom - top, 18);
        release(vertical);
    }
}

//==============================================================================
TEST_F(ButtonFixture, SegmentButtonSelectsTheSegmentUnderThePointer)
{
    int calls = 0;
    OzmiTextMultiButton seg("activePatternButton", look.smallFont, bus, [&] { ++calls; });
    EXPECT_EQ(seg.nrOfButtons, 3);
    EXPECT_EQ(seg.activeNr, 0);
    seg.nrOfButtons = 12;
    seg.setSize(400, 40);
    struct Case
    {
        float x;
        int segment;
        bool right;
    };
    // Each segment is 400 / 12 = 33.3 wide: x 33 gives 0.99, so segment 0, and x 34 gives 1.02, so
    // segment 1. Unlike the text button, a right click selects too.
    for (const auto& c : { Case{ 33, 0, false }, Case{ 34, 1, false }, Case{ 399, 11, false }, Case{ 100, 3, true },
                           Case{ 100, 3, false } })
    {
        const int before = calls;
        click(seg, { c.x, 10 }, c.right ? rightButton : juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
        EXPECT_EQ(seg.activeNr, c.segment) << c.x;
        EXPECT_EQ(calls, before + 1); // also for the segment already active
    }
    seg.setEnabled(false);
    taplo_test::LogCapture log;
    // x 10 lies in segment 0, so an active number still at 3 proves the click was ignored.
    click(seg, { 10, 10 });
    EXPECT_EQ(seg.activeNr, 3);
    EXPECT_TRUE(log.contains("skip click since disabled"));

    EXPECT_EQ(OzmiTextMultiButton::segmentText(0), "1\n\nc");
    EXPECT_EQ(OzmiTextMultiButton::segmentText(11), "12\n\nb");
    // The number counts from one and keeps rising, while the note name repeats after twelve: index
    // 12 shows 13 and c again.
    EXPECT_EQ(OzmiTextMultiButton::segmentText(12), "13\n\nc");
    EXPECT_EQ(OzmiTextMultiButton::segmentText(1), "2\n\nc#");
}

TEST_F(ButtonFixture, SnapshotOfTwelveSegmentsWithSegmentFourActive)
{
    TAPLO_REQUIRE_DISPLAY();
    const auto& c = look.lookAndFeel.colorSet.colorParts;
    OzmiTextMultiButton seg("activePatternButton", look.smallFont, bus, nullptr);
    seg.setLookAndFeel(&look.lookAndFeel);
    seg.nrOfButtons = 12;
    seg.activeNr = 4;
    seg.setSize(400, 40);
    for (bool shadows : { true, false })
    {
        const taplo_test::ScopedDrawFlags flags(shadows, true);
        auto image = paintOnce(seg, c[3]);
        taplo_test::saveSnapshot(image, shadows ? "segments-3d" : "segments-flat");
        // Segment 4 spans x 134..166; near its top edge (no text there) colour 2.
        EXPECT_TRUE(pixelIs(image, 140, 6, c[2], shadows ? 12 : 2));
        // x 110 falls in segment 3, next to the active one, so it has the unlit colour.
        EXPECT_TRUE(pixelIs(image, 110, 6, c[4], shadows ? 12 : 2));
        // Dividers: one-pixel anti-aliased lines in colour 6 centred on each segment's
        // left edge (x(i) = 400 i / 12 + 1): columns x(i) - 1 and x(i) are pulled part
        // of the way from the segment colour towards colour 6.
        auto pulledTowards = [](juce::Colour pixel, juce::Colour from, juce::Colour to) {
            // Measures on the red channel alone. If the two colours differ by less than 16 there,
            // the fraction would mean little, so the check fails.
            const float d = (float) std::abs((int) from.getRed() - (int) to.getRed());
            if (d < 16.0f)
                return false;
            // 0 is the segment's colour and 1 the divider's. From red 200 to 100, a pixel of 150
            // gives 0.5 and passes, while 190 gives 0.1 and fails.
            const float f = (float) ((int) from.getRed() - (int) pixel.getRed()) / (float) ((int) from.getRed() - (int) to.getRed());
            return f > 0.2f && f < 0.8f;
        };
        for (int i : { 1, 4, 5, 11 })
        {
            // Integer division rounds down before the 1 is added: i = 4 gives 133 + 1 = 134, and i
            // = 5 gives 166 + 1 = 167.
            const int x = (400 * i) / 12 + 1;
            // The active segment 4 lies right of divider 4 and left of divider 5, so only those
            // two sides start from colour 2.
            const auto right = i == 4 ? c[2] : c[4];
            const auto left = i == 5 ? c[2] : c[4];
            EXPECT_TRUE(pulledTowards(image.getPixelAt(x - 1, 20), left, c[6])) << i;
            EXPECT_TRUE(pulledTowards(image.getPixelAt(x, 20), right, c[6])) << i;
        }
        // Away from the dividers the segments keep their colours.
        EXPECT_TRUE(pixelIs(image, 150, 20, c[2], shadows ? 12 : 2));
        // Disabled: segments in full colour, texts faded.
        seg.setEnabled(false);
        image = paintOnce(seg, c[3]);
        EXPECT_TRUE(pixelIs(image, 140, 6, c[2], shadows ? 12 : 2));
        // The same button serves the next pass and the press after the loop, so it must be enabled
        // again.
        seg.setEnabled(true);
    }
    // Pressed: drawn half a pixel lower.
    seg.mouseDown(mouseEvent(seg, { 150, 20 }));
    EXPECT_TRUE(seg.isPressed());
    seg.mouseUp(mouseEvent(seg, { 150, 20 }));
    EXPECT_FALSE(seg.isPressed());
    // This button is a local not made by the fixture's helper, so it has to drop the look itself
    // before it goes out of scope.
    seg.setLookAndFeel(nullptr);
}
