// The palette and the look and feel: the nine colour schemes and their style flags,
// scheme numbers out of range, the fonts and their fallbacks, and the drawing of
// knobs, sliders, buttons, tick boxes, table headers and spline sliders checked
// pixel by pixel on snapshots (saved under build/gui-snapshots for a look).

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/Colorable.h"
#include "gui/ColorSet.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "gui/SplineComponent.h"

#include <array>
#include <cmath>

using taplo_test::pixelIs;
using taplo_test::sameColour;

namespace
{
using Rgba = std::array<int, 4>;

// The nine schemes, colours 0 to 11, as the user knows them.
const Rgba kSchemes[9][12] = {
    { { { 230, 240, 255, 255 } }, { { 144, 174, 200, 255 } }, { { 230, 160, 100, 255 } }, { { 90, 120, 140, 255 } },
      { { 65, 83, 95, 255 } }, { { 30, 40, 50, 255 } }, { { 48, 50, 60, 196 } }, { { 80, 100, 120, 255 } },
      { { 100, 120, 140, 255 } }, { { 60, 70, 80, 255 } }, { { 0, 0, 0, 48 } }, { { 0, 0, 0, 255 } } },
    { { { 180, 180, 180, 255 } }, { { 90, 90, 90, 255 } }, { { 180, 150, 70, 255 } }, { { 100, 48, 48, 255 } },
      { { 40, 40, 40, 255 } }, { { 28, 28, 28, 255 } }, { { 130, 130, 130, 196 } }, { { 70, 70, 70, 255 } },
      { { 50, 50, 50, 255 } }, { { 150, 70, 70, 255 } }, { { 0, 0, 0, 32 } }, { { 228, 228, 220, 255 } } },
    { { { 130, 130, 255, 255 } }, { { 90, 90, 90, 255 } }, { { 150, 150, 160, 255 } }, { { 30, 30, 30, 255 } },
      { { 70, 70, 70, 255 } }, { { 0, 0, 0, 255 } }, { { 130, 130, 255, 196 } }, { { 50, 50, 50, 255 } },
      { { 60, 60, 60, 255 } }, { { 150, 70, 70, 255 } }, { { 0, 0, 0, 32 } }, { { 228, 228, 220, 255 } } },
    { { { 130, 255, 130, 255 } }, { { 90, 90, 90, 255 } }, { { 150, 160, 150, 255 } }, { { 30, 30, 30, 255 } },
      { { 70, 70, 70, 255 } }, { { 0, 0, 0, 255 } }, { { 130, 255, 130, 196 } }, { { 50, 50, 50, 255 } },
      { { 60, 60, 60, 255 } }, { { 70, 70, 150, 255 } }, { { 0, 0, 0, 32 } }, { { 228, 220, 228, 255 } } },
    { { { 255, 130, 130, 255 } }, { { 90, 90, 90, 255 } }, { { 160, 150, 150, 255 } }, { { 30, 30, 30, 255 } },
      { { 70, 70, 70, 255 } }, { { 0, 0, 0, 255 } }, { { 255, 130, 130, 196 } }, { { 50, 50, 50, 255 } },
      { { 60, 60, 60, 255 } }, { { 70, 150, 70, 255 } }, { { 0, 0, 0, 32 } }, { { 220, 228, 228, 255 } } },
    { { { 170, 190, 210, 255 } }, { { 90, 90, 90, 255 } }, { { 180, 168, 88, 255 } }, { { 48, 70, 100, 255 } },
      { { 40, 40, 40, 255 } }, { { 28, 28, 28, 255 } }, { { 130, 130, 130, 196 } }, { { 60, 60, 60, 255 } },
      { { 50, 50, 50, 255 } }, { { 150, 70, 70, 255 } }, { { 0, 0, 0, 32 } }, { { 228, 228, 220, 255 } } },
    { { { 165, 190, 255, 255 } }, { { 80, 95, 165, 255 } }, { { 160, 110, 138, 255 } }, { { 52, 8, 21, 255 } },
      { { 85, 85, 125, 255 } }, { { 0, 15, 25, 255 } }, { { 180, 190, 255, 255 } }, { { 120, 140, 185, 255 } },
      { { 135, 160, 205, 255 } }, { { 180, 65, 65, 255 } }, { { 0, 0, 30, 32 } }, { { 255, 230, 235, 255 } } },
    { { { 170, 190, 210, 255 } }, { { 70, 70, 70, 255 } }, { { 180, 168, 88, 255 } }, { { 20, 30, 50, 255 } },
      { { 50, 50, 50, 255 } }, { { 28, 10, 0, 255 } }, { { 130, 130, 130, 196 } }, { { 70, 80, 90, 255 } },
      { { 80, 85, 90, 255 } }, { { 150, 70, 70, 255 } }, { { 0, 0, 0, 32 } }, { { 228, 228, 220, 255 } } },
    { { { 25, 45, 55, 255 } }, { { 70, 110, 130, 255 } }, { { 85, 170, 185, 255 } }, { { 160, 160, 150, 255 } },
      { { 65, 60, 55, 255 } }, { { 65, 60, 55, 255 } }, { { 0, 0, 0, 64 } }, { { 130, 75, 65, 255 } },
      { { 120, 65, 60, 255 } }, { { 150, 70, 70, 255 } }, { { 0, 0, 0, 32 } }, { { 250, 250, 250, 255 } } },
};

// Style flags 0 (text kept when active), 1 (frame on small boxes), 2 (pointer colour on thumb).
const bool kFlags[9][3] = { { true, true, true }, { true, true, true }, { true, true, true },
                            { true, true, true }, { true, true, true }, { true, true, true },
                            { false, false, true }, { true, true, true }, { true, true, false } };

// The table holds ints because they read well as braces; each is 0 to 255, so the narrowing to
// uint8 loses nothing. Alpha is kept, so colours such as 6 of scheme 0, { 48, 50, 60, 196 }, come
// out translucent and must be blended before they are compared with a painted pixel.
juce::Colour colourOf(const Rgba& c)
{
    return juce::Colour((juce::uint8) c[0], (juce::uint8) c[1], (juce::uint8) c[2], (juce::uint8) c[3]);
}

// JUCE measures rotary angles clockwise from twelve o'clock, so 1.2 pi (216 degrees) points to the
// lower left.
constexpr float kStartAngle = 3.7699115f; // 1.2 pi, as the pages set it
// More than 2 pi, so that the sweep runs on clockwise over the top to the lower right. The sweep
// is 1.6 pi and its middle is exactly 2 pi, straight up, which is where a bipolar knob has its
// zero.
constexpr float kEndAngle = 8.796459f;    // 2.8 pi

// A component that carries the look and feel for whatever is put in it.
struct Stage : public juce::Component
{
    // Keeps no ownership of laf: the look and feel must outlive the stage.
    explicit Stage(juce::LookAndFeel& laf, int w = 400, int h = 300)
    {
        // Set before children are added. They have no look and feel of their own, so they find
        // this one through their parent.
        setLookAndFeel(&laf);
        setSize(w, h);
    }
    // The stage owns what is put in it with new, which is why makeKnob and makeSlider hand back
    // plain pointers. A child that lives on the stack has to leave the stage before this runs, or
    // it would be deleted as if it came from the heap.
    ~Stage() override
    {
        deleteAllChildren();
        // Lets go of the look and feel before the component base is destroyed, as JUCE expects of
        // a component that had one set on it.
        setLookAndFeel(nullptr);
    }
};

// A knob set up as a page places it.
OzmiJuceKnob* makeKnob(juce::Component& parent, int size, bool biPolar, double value)
{
    // Handed to the parent below, which must delete it; the pointer returned is only borrowed.
    auto* knob = new OzmiJuceKnob("7knob", biPolar);
    knob->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    knob->setRotaryParameters(kStartAngle, kEndAngle, false);
    // The range comes before the value, because a Slider clips and snaps a value to the range it
    // has at that moment. The values used here, such as 0.25, are whole steps of 0.001, so the
    // expected angles hold.
    knob->setRange(0.0, 1.0, 0.001);
    knob->setValue(value, juce::dontSendNotification);
    knob->setBounds(0, 0, size, size);
    parent.addAndMakeVisible(knob);
    return knob;
}

// Same ownership and same order of calls as makeKnob; x and y let several sliders share one stage.
OzmiJuceSlider* makeSlider(juce::Component& parent, bool biPolar, double value, int x = 0, int y = 0)
{
    auto* slider = new OzmiJuceSlider("3slider", biPolar);
    slider->setSliderStyle(juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    slider->setRange(0.0, 1.0, 0.001);
    slider->setValue(value, juce::dontSendNotification);
    // The sample positions in the slider tests are worked out for this width of 200 and height of
    // 10, so a change here moves them all.
    slider->setBounds(x, y, 200, 10);
    parent.addAndMakeVisible(slider);
    return slider;
}

// Index of the palette colour nearest to the pixel (alpha ignored).
int nearestOf(juce::Colour pixel, std::initializer_list<juce::Colour> palette)
{
    // An empty palette leaves best at -1, which matches no index a caller expects.
    int best = -1, index = 0;
    // Far above the largest possible distance, 3 * 255 = 765, so the first colour is always taken.
    int bestDistance = 1 << 30;
    for (auto c : palette)
    {
        // Sum of the channel differences. The uint8 channels are promoted to int before the
        // subtraction, so a negative difference is handled by abs and does not wrap.
        const int d = std::abs(pixel.getRed() - c.getRed()) + std::abs(pixel.getGreen() - c.getGreen())
                      + std::abs(pixel.getBlue() - c.getBlue());
        // Strictly less, so on a tie the colour listed first wins.
        if (d < bestDistance)
        {
            bestDistance = d;
            best = index;
        }
        ++index;
    }
    return best;
}

// Pixels of at least minAlpha whose colour (without alpha) is near the given one.
int countNearRgb(const juce::Image& image, juce::Colour colour, int tolerance, juce::Rectangle<int> area, int minAlpha)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            // Alpha is tested on its own and then set to 255 on both sides, so that a half-covered
            // edge pixel of a thin line still counts by its colour. minAlpha keeps out faint
            // pixels: image data is premultiplied, so at alpha 60 one stored step is already about
            // 4 units of colour (255 / 60).
            const auto p = image.getPixelAt(x, y);
            n += p.getAlpha() >= minAlpha && sameColour(p.withAlpha((juce::uint8) 255), colour.withAlpha((juce::uint8) 255), tolerance) ? 1 : 0;
        }
    return n;
}

// With no area, or an empty one, the whole image is counted; an area that comes out empty by
// mistake therefore does not give 0.
int countNear(const juce::Image& image, juce::Colour colour, int tolerance, juce::Rectangle<int> area = {})
{
    if (area.isEmpty())
        area = image.getBounds();
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += sameColour(image.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

// Turns a JUCE rotary angle into a pixel: zero is up and angles grow clockwise, hence sin for x
// and minus cos for y, as y grows downwards. Floor picks the pixel that contains the point. Centre
// (20, 20), radius 9 and angle pi / 2 give (29, 20).
juce::Point<int> polarPixel(float cx, float cy, float radius, float angle)
{
    return { (int) std::floor(cx + radius * std::sin(angle)), (int) std::floor(cy - radius * std::cos(angle)) };
}

juce::Image renderKnob(taplo_test::TestLook& look, int size, bool biPolar, double value)
{
    Stage stage(look.lookAndFeel, size, size);
    auto* knob = makeKnob(stage, size, biPolar, value);
    return knob->createComponentSnapshot(knob->getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
}

// Exact comparison with no tolerance, meant for two pictures drawn by the same code in one run.
// The sizes are checked first, so that one pair of loop bounds serves both images.
bool sameImages(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Twelve swatches of the palette that its look and feel gives it, over white.
class SwatchRow : public Colorable
{
public:
    // Makes a bus of its own, so the row needs no processor.
    SwatchRow() : Colorable("swatches", std::make_shared<EventAggregator>("swatch bus"))
    {
        // 110 pixels for the label, then twelve cells of 30, 470 in all. Swatch j starts at 110 +
        // 30 j and is 28 wide, which leaves a gap of 2 to the next.
        setSize(12 * 30 + 110, 30);
        joinEventBus();
    }
    ~SwatchRow() override { leaveEventBus(); }
    void paint(juce::Graphics& g) override
    {
        // An opaque base gives the translucent colours a known result that a test can work out.
        g.fillAll(juce::Colours::white);
        // Looked up at each paint and not kept, so one row can show scheme after scheme.
        const auto* colors = getColors();
        for (int j = 0; j < 12; ++j)
        {
            g.setColour(colors->colorParts[j]);
            g.fillRect(110 + j * 30, 0, 28, 30);
        }
        g.setColour(juce::Colours::black);
        g.drawText(juce::String(colors->colorNr) + " " + ColorSet::schemeName(colors->colorNr), 2, 0, 106, 30,
                   juce::Justification::centredLeft);
    }
};
} // namespace

//==============================================================================
TEST(ColorSet, NewSetHoldsSchemeZeroWithEveryFlagOn)
{
    ColorSet set;
    EXPECT_EQ(set.colorParts[0], juce::Colour(230, 240, 255));
    EXPECT_EQ(set.colorParts[11], juce::Colour(0xff000000));
    EXPECT_TRUE(set.keepTextColorWhenActive);
    EXPECT_TRUE(set.frameColorOnSmallBoxes);
    EXPECT_TRUE(set.pointerColorOnSliderThumb);
    EXPECT_EQ(set.colorNr, 0);
    // The pointers must lead into this same set, not into a shared or temporary palette.
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ(set.colorPointers[j], &set.colorParts[j]);
}

TEST(ColorSet, EachSchemeHasItsColoursAndStyleFlags)
{
    // One set goes through all schemes. Scheme 6 switches the first two flags off and 7 expects
    // them on again, so a scheme that only wrote what differs from the defaults would fail here.
    ColorSet set;
    // In order, so that each scheme also resets what the one before it changed (6 then 7).
    for (int scheme = 0; scheme < 9; ++scheme)
    {
        SCOPED_TRACE(scheme);
        set.setColorScheme(scheme);
        EXPECT_EQ(set.colorNr, scheme);
        for (int j = 0; j < 12; ++j)
            EXPECT_EQ(set.colorParts[j], colourOf(kSchemes[scheme][j])) << "colour " << j;
        EXPECT_EQ(set.keepTextColorWhenActive, kFlags[scheme][0]);
        EXPECT_EQ(set.frameColorOnSmallBoxes, kFlags[scheme][1]);
        EXPECT_EQ(set.pointerColorOnSliderThumb, kFlags[scheme][2]);
    }
    // Three rotations give the loaded colours back.
    set.setColorScheme(2);
    // A rotation must therefore move colours in cycles of three, or leave them where they are;
    // anything else would not return to the start after three calls.
    for (int i = 0; i < 3; ++i)
        set.rotateColors();
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ(set.colorParts[j], colourOf(kSchemes[2][j]));
}

// Each case passes one number and checks the scheme that results, part of its palette and flags,
// and which of the two warnings was logged and which was not.
TEST(ColorSet, SchemeNumbersOutOfRangeAreMappedAndLogged)
{
    struct Case
    {
        int in;
        int scheme;
        bool remainderWarning;
        bool defaultWarning;
    };
    // Numbers beyond 8 in size are reduced by the C++ remainder of 9, which keeps the sign. 12
    // gives 3 and 1000 = 111 * 9 + 1 gives 1. -9 gives 0, but -10 gives -1, which is still no
    // scheme, so it ends at 8 with both warnings. -1 needs no reduction and gets only the second
    // one.
    const Case cases[] = { { 9, 0, true, false },   { 12, 3, true, false }, { 18, 0, true, false },
                           { -9, 0, true, false },  { -1, 8, false, true }, { -10, 8, true, true },
                           { 1000, 1, true, false }, { 4, 4, false, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        ColorSet set;
        set.setColorScheme(6); // flags off, so the mapping must reset them
        // Started after the set-up call, just before the call under test.
        taplo_test::LogCapture log;
        set.setColorScheme(c.in);
        EXPECT_EQ(set.colorNr, c.scheme);
        EXPECT_EQ(set.colorParts[0], colourOf(kSchemes[c.scheme][0]));
        EXPECT_EQ(set.keepTextColorWhenActive, kFlags[c.scheme][0]);
        EXPECT_EQ(set.pointerColorOnSliderThumb, kFlags[c.scheme][2]);
        // Compared with the flag and not just expected true, so a warning that should not appear
        // fails the case too.
        EXPECT_EQ(log.contains("WARNING: bad colorNr_in " + std::to_string(c.in)), c.remainderWarning);
        EXPECT_EQ(log.contains("WARNING, bad color number, default to nr 8"), c.defaultWarning);
    }
}

TEST(LookAndFeel, FontsAndTheirTenPixelFallback)
{
    // This look and feel is given no fonts, which is what brings the fallback into play; TestLook
    // further down has them.
    Images images;
    AlvendiLookAndFeel laf(images);
    juce::TextButton button("b");
    {
        taplo_test::LogCapture log;
        EXPECT_FLOAT_EQ(laf.getPopupMenuFont().getHeight(), 10.0f);
        // The button height of 30 passed in does not change the font: it stays at 10.
        EXPECT_FLOAT_EQ(laf.getTextButtonFont(button, 30).getHeight(), 10.0f);
        EXPECT_TRUE(log.contains("WARNING, mediumSmallFont not available!!"));
    }
    {
        // A toggle button draws with the fallback as well.
        taplo_test::LogCapture log;
        // Painted straight into an image, so the toggle needs neither a parent nor a window.
        juce::ToggleButton toggle("toggle text");
        toggle.setSize(120, 20);
        toggle.setLookAndFeel(&laf);
        juce::Image image(juce::Image::ARGB, 120, 20, true);
        juce::Graphics g(image);
        toggle.paintEntireComponent(g, true);
        // Taken off while both objects are still alive.
        toggle.setLookAndFeel(nullptr);
        EXPECT_TRUE(log.contains("WARNING, mediumSmallFont not available!!"));
    }

    taplo_test::TestLook look;
    EXPECT_FLOAT_EQ(look.lookAndFeel.getPopupMenuFont().getHeight(), 14.0f);
    EXPECT_EQ(look.lookAndFeel.getPopupMenuFont().getTypefacePtr(), look.mediumSmallFont->getTypefacePtr());
    // Height 80 gives the same 14 as the popup menu font, so here as well the font does not grow
    // with the button.
    EXPECT_FLOAT_EQ(look.lookAndFeel.getTextButtonFont(button, 80).getHeight(), 14.0f);
    juce::Slider slider;
    // The slider was never given a size, so the 20 cannot come from its bounds.
    EXPECT_EQ(look.lookAndFeel.getSliderThumbRadius(slider), 20);
}

TEST(LookAndFeelDrawing, NineSchemesAsSwatches)
{
    // A single row is painted nine times, with the scheme changed on the look and feel between the
    // snapshots; each image is checked and then copied to the sheet.
    taplo_test::TestLook look;
    SwatchRow row;
    row.setLookAndFeel(&look.lookAndFeel);
    juce::Image sheet(juce::Image::ARGB, row.getWidth(), row.getHeight() * 9, true);
    for (int scheme = 0; scheme < 9; ++scheme)
    {
        SCOPED_TRACE(scheme);
        look.lookAndFeel.setColorScheme(scheme);
        const auto image = row.createComponentSnapshot(row.getLocalBounds(), true, 1.0f);
        // Samples the middle of each swatch: 110 + 30 j + 14 across and 15 down. Translucent
        // colours are first blended over the white base: the red of colour 6 in scheme 0 is 48 at
        // alpha 196, so about 37 + 59 = 96 is expected.
        for (int j = 0; j < 12; ++j)
            EXPECT_TRUE(pixelIs(image, 110 + j * 30 + 14, 15, taplo_test::over(colourOf(kSchemes[scheme][j]),
                                                                                juce::Colours::white)))
                << "colour " << j;
        // The temporary Graphics is gone at the end of the statement, so its drawing is finished
        // before the sheet is used again.
        juce::Graphics(sheet).drawImageAt(image, 0, scheme * row.getHeight());
    }
    row.setLookAndFeel(nullptr);
    taplo_test::saveSnapshot(sheet, "colour-schemes");
}

// Works out the wedge and pointer angles for each case on its own and then samples points well
// inside each part, so that soft edges do not matter.
TEST(LookAndFeelDrawing, FlatKnobIsBodyWedgeAndPointer)
{
    taplo_test::TestLook look;
    look.lookAndFeel.setColorScheme(7);
    // The first flag is for shadows and the second for thin lines. With both off the parts are
    // flat colours that can be compared directly.
    const taplo_test::ScopedDrawFlags flags(false, false);
    const auto& cs = look.lookAndFeel.colorSet;
    const auto c0 = cs.colorParts[0], c1 = cs.colorParts[1], c2 = cs.colorParts[2];

    struct Case
    {
        int size;
        bool biPolar;
        double value;
    };
    const Case cases[] = { { 20, false, 0.25 }, { 40, false, 0.25 }, { 60, false, 0.25 }, { 40, false, 1.0 },
                           { 60, false, 0.5 },  { 40, true, 0.25 },  { 60, true, 1.0 },   { 40, true, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.size) + (c.biPolar ? " bipolar " : " unipolar ") + juce::String(c.value));
        const auto image = renderKnob(look, c.size, c.biPolar, c.value);

        // For size 40 the centre is 20 and the radius 20 - 2 = 18, the body having a margin of 2.
        const float centre = 0.5f * (float) c.size;
        const float r = (float) (c.size / 2 - 2);
        // A unipolar wedge starts at the start angle, a bipolar one at the middle of the sweep, 2
        // pi.
        const float from = c.biPolar ? (kStartAngle + kEndAngle) / 2.0f : kStartAngle;
        // Value 0.25 gives 1.2 pi + 0.25 * 1.6 pi = 1.6 pi. The unipolar wedge then spans 1.2 to
        // 1.6 pi and is sampled at 1.4 pi, the bipolar one spans 1.6 to 2 pi and is sampled at 1.8
        // pi.
        const float a = kStartAngle + (float) c.value * (kEndAngle - kStartAngle);

        // Inside the wedge (halfway between its edges, halfway out): colour 2.
        const auto inWedge = polarPixel(centre, centre, 0.5f * r, (from + a) / 2.0f);
        EXPECT_TRUE(pixelIs(image, inWedge.x, inWedge.y, c2));
        // Opposite the wedge: the body, colour 1.
        const auto inBody = polarPixel(centre, centre, 0.6f * r, (from + a) / 2.0f + juce::MathConstants<float>::pi);
        // Holds even for the widest wedge, 1.6 pi at value 1.0: the opposite direction is still
        // 0.2 pi away from both of its edges.
        EXPECT_TRUE(pixelIs(image, inBody.x, inBody.y, c1));
        // Along the pointer: colour 0 is the nearest.
        int pointerHits = 0;
        for (float f = 0.3f; f < 0.9f; f += 0.1f)
        {
            const auto p = polarPixel(centre, centre, f * r, a);
            // The pointer is narrow and its edge pixels are blends, so the nearest of the three
            // colours is asked for and not an exact match.
            pointerHits += nearestOf(image.getPixelAt(p.x, p.y), { c0, c1, c2 }) == 0 ? 1 : 0;
        }
        // Half of the steps along the radius are enough, since some samples may fall beside the
        // pointer.
        EXPECT_GE(pointerHits, 3);
        // Outside the body: nothing.
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
    }

    // A bipolar knob in the middle has no value wedge at all.
    const auto middle = renderKnob(look, 40, true, 0.5);
    // Start and end of the wedge are both 2 pi at value 0.5, so the value colour may appear
    // nowhere in the picture.
    EXPECT_EQ(countNear(middle, c2, 12), 0);
}

TEST(LookAndFeelDrawing, ThinLineKnobIsARing)
{
    // Samples the same direction at two depths: the wedge must be hollow half way out and coloured
    // near the rim.
    taplo_test::TestLook look;
    look.lookAndFeel.setColorScheme(7);
    const taplo_test::ScopedDrawFlags flags(false, true);
    const auto c1 = look.lookAndFeel.colorSet.colorParts[1], c2 = look.lookAndFeel.colorSet.colorParts[2];

    for (const int size : { 40, 60 })
    {
        SCOPED_TRACE(size);
        const auto image = renderKnob(look, size, false, 0.25);
        const float centre = 0.5f * (float) size;
        const float r = (float) (size / 2 - 2);
        // Half of the value 0.25, so this is the middle of the wedge: 1.2 pi + 0.2 pi = 1.4 pi.
        const float mid = kStartAngle + 0.125f * (kEndAngle - kStartAngle);
        // Half way out the wedge is hollow (body colour); in the outer tenth it is colour 2.
        const auto inside = polarPixel(centre, centre, 0.5f * r, mid);
        EXPECT_TRUE(pixelIs(image, inside.x, inside.y, c1));
        const auto ring = polarPixel(centre, centre, 0.95f * r, mid);
        // Index 1 is c2. The ring is thin enough for its pixels to be blended, hence the nearest
        // colour.
        EXPECT_EQ(nearestOf(image.getPixelAt(ring.x, ring.y), { c1, c2 }), 1);
    }
}

TEST(LookAndFeelDrawing, KnobSheetsForEveryModeSizeAndValue)
{
    taplo_test::TestLook look;
    look.lookAndFeel.setColorScheme(7);
    struct Mode
    {
        const char* name;
        bool shadows, thin;
    };
    const Mode modes[] = { { "both-on", true, true }, { "thin-only", false, true }, { "both-off", false, false } };
    const double values[] = { 0.0, 0.25, 0.5, 1.0 };
    for (const auto& mode : modes)
    {
        const taplo_test::ScopedDrawFlags flags(mode.shadows, mode.thin);
        // Four columns of values by six rows of size and polarity, in cells of 70 with a margin of
        // 10: 290 by 430.
        Stage sheet(look.lookAndFeel, 4 * 70 + 10, 6 * 70 + 10);
        int row = 0;
        for (const int size : { 20, 40, 60 })
            for (const bool biPolar : { false, true })
            {
                // makeKnob places every knob at the corner of its parent, so it is moved to its
                // cell afterwards.
                for (int column = 0; column < 4; ++column)
                    makeKnob(sheet, size, biPolar, values[column])->setTopLeftPosition(10 + column * 70, 10 + row * 70);
                ++row;
            }

        struct Background : public juce::Component
        {
            void paint(juce::Graphics& g) override { g.fillAll(colour); }
            juce::Colour colour;
        };
        // Owned by the sheet like the knobs, and deleted with it.
        auto* background = new Background();
        background->colour = look.lookAndFeel.colorSet.colorParts[3];
        background->setBounds(sheet.getLocalBounds());
        sheet.addAndMakeVisible(background);
        // It was added last and would cover the knobs if it stayed in front.
        background->toBack();

        const auto image = taplo_test::snapshot(sheet, juce::String("knobs-") + mode.name);
        // The sheet shows something at every knob: its body centre is not the background.
        for (int r = 0; r < 6; ++r)
            for (int column = 0; column < 4; ++column)
            {
                // Undoes the loops that filled the sheet: two rows, unipolar and bipolar, for each
                // size.
                const int size = r < 2 ? 20 : (r < 4 ? 40 : 60);
                EXPECT_NE(image.getPixelAt(10 + column * 70 + size / 2 + size / 5, 10 + r * 70 + size / 2),
                          background->colour);
            }
        if (mode.shadows)
        {
            // The drop shadow darkens the page below and right of the body.
            const auto page = background->colour;
            // Just outside the body of the 60-pixel knob, down and right, inside its shadow.
            const auto shadowSpot = image.getPixelAt(10 + 3 * 70 + 49, 10 + 5 * 70 + 49);
            EXPECT_LT(shadowSpot.getPerceivedBrightness(), page.getPerceivedBrightness());
        }
    }
}

TEST(LookAndFeelDrawing, KnobDrawsNaNAndOutOfRangePositionsClamped)
{
    taplo_test::TestLook look;
    const taplo_test::ScopedDrawFlags flags(true, true);
    // Never shown or given a value; it only tells the drawing code that this is a bipolar knob.
    OzmiJuceKnob knob("k", true);
    // Calls the drawing method directly, because a position such as -3 or NaN must reach it
    // without a Slider in between to correct it.
    auto draw = [&](float position) {
        juce::Image image(juce::Image::ARGB, 40, 40, true);
        juce::Graphics g(image);
        look.lookAndFeel.drawRotarySlider(g, 0, 0, 40, 40, position, kStartAngle, kEndAngle, knob);
        return image;
    };
    const auto zero = draw(0.0f);
    const auto one = draw(1.0f);
    // Makes the comparisons below mean something: if both ends looked alike, any position would
    // pass.
    EXPECT_FALSE(sameImages(zero, one));
    // NaN fails every comparison, so a plain limit to 0 and 1 need not catch it; the expected
    // result is the picture at 0.
    EXPECT_TRUE(sameImages(draw(std::numeric_limits<float>::quiet_NaN()), zero));
    EXPECT_TRUE(sameImages(draw(-3.0f), zero));
    EXPECT_TRUE(sameImages(draw(std::numeric_limits<float>::infinity()), one));
    EXPECT_TRUE(sameImages(draw(1.7f), one));

    // A slider and a spline slider holding NaN draw as at 0.
    Stage stage(look.lookAndFeel);
    auto* slider = makeSlider(stage, false, 0.0);
    const auto sliderAtZero = slider->createComponentSnapshot(slider->getLocalBounds());
    // Writes to the Value behind the slider and so goes round setValue, which would clip and snap
    // the number.
    slider->getValueObject() = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(sameImages(slider->createComponentSnapshot(slider->getLocalBounds()), sliderAtZero));

    auto* spline = new SplineComponent("spline", nullptr);
    spline->setRange(0.0, 1.0, 0.001);
    spline->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    spline->setBounds(0, 20, 50, 40);
    stage.addAndMakeVisible(spline);
    spline->setValue(0.0, juce::dontSendNotification);
    const auto splineAtZero = spline->createComponentSnapshot(spline->getLocalBounds());
    spline->getValueObject() = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(sameImages(spline->createComponentSnapshot(spline->getLocalBounds()), splineAtZero));
}

TEST(LookAndFeelDrawing, UndecodableTexturesFillNothing)
{
    // Textures that draw nothing visible and textures that are missing give the same picture.
    Images transparent, missing;
    // The loop runs over pointers so that the assignment replaces the members themselves. The
    // blanks keep the size of the originals and are cleared to transparent.
    for (auto* image : { &transparent.metalImage1, &transparent.metalImage3 })
        *image = juce::Image(juce::Image::ARGB, image->getWidth(), image->getHeight(), true);
    // A null image, which is also what JUCE returns when picture data cannot be decoded.
    missing.metalImage1 = juce::Image();
    missing.metalImage3 = juce::Image();
    // Built after the textures were exchanged, so both see the replaced ones from the start.
    AlvendiLookAndFeel withTransparent(transparent), withMissing(missing);

    const taplo_test::ScopedDrawFlags flags(true, true);
    for (const double value : { 0.1, 0.8 })
    {
        // Two stages, so that each pair of widgets differs in nothing but its look and feel.
        Stage a(withTransparent), b(withMissing);
        auto* knobA = makeKnob(a, 40, false, value);
        auto* knobB = makeKnob(b, 40, false, value);
        EXPECT_TRUE(sameImages(knobA->createComponentSnapshot(knobA->getLocalBounds()),
                               knobB->createComponentSnapshot(knobB->getLocalBounds())));
        auto* sliderA = makeSlider(a, false, value, 0, 50);
        auto* sliderB = makeSlider(b, false, value, 0, 50);
        EXPECT_TRUE(sameImages(sliderA->createComponentSnapshot(sliderA->getLocalBounds()),
                               sliderB->createComponentSnapshot(sliderB->getLocalBounds())));
    }
}

TEST(LookAndFeelDrawing, SliderBarThumbAndTrack)
{
    taplo_test::TestLook look;
    const taplo_test::ScopedDrawFlags flags(false, false);
    struct Spot
    {
        int x;
        int colour; // palette index; -1 no check
    };
    struct Case
    {
        int scheme;
        bool biPolar;
        double value;
        std::vector<Spot> spots;
    };
    // The bar runs from 0 to 10 + 0.8 w v (unipolar) or from the middle (bipolar,
    // left edge at least 12); the thumb spans 0.8 w v to 0.8 w v + 0.2 w.
    const Case cases[] = {
        { 7, false, 0.0, { { 20, 0 }, { 60, 5 }, { 190, 5 } } },
        { 7, false, 0.5, { { 50, 2 }, { 85, 0 }, { 130, 5 } } },
        { 7, false, 1.0, { { 150, 2 }, { 180, 0 } } },
        { 7, true, 0.0, { { 20, 0 }, { 60, 2 }, { 99, 2 }, { 101, 5 } } },
        { 7, true, 0.5, { { 60, 5 }, { 100, 0 }, { 140, 5 } } },
        { 7, true, 1.0, { { 98, 5 }, { 101, 2 }, { 155, 2 }, { 170, 0 } } },
        { 8, false, 0.5, { { 50, 2 }, { 85, 1 }, { 130, 5 } } },
    };
    // Traced for w = 200: the thumb is 40 wide and starts at 160 v. Unipolar 0.5 has its bar from
    // 0 to 90 and its thumb from 80 to 120, so x 50 is bar, 85 thumb and 130 track. Bipolar 0.0
    // has its bar from 12 to 100, so 99 is bar and 101 track. In scheme 8 the thumb takes colour
    // 1, as its third style flag is off.
    Stage stage(look.lookAndFeel);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.scheme) + (c.biPolar ? " bipolar " : " unipolar ") + juce::String(c.value));
        look.lookAndFeel.setColorScheme(c.scheme);
        auto* slider = makeSlider(stage, c.biPolar, c.value);
        const auto image = slider->createComponentSnapshot(slider->getLocalBounds()).convertedToFormat(juce::Image::ARGB);
        for (const auto& spot : c.spots)
            EXPECT_TRUE(pixelIs(image, spot.x, 4, look.lookAndFeel.colorSet.colorParts[spot.colour])) << "x " << spot.x;
        // In the middle the short piece of bar from 90 to 100 lies wholly under the thumb, which
        // spans 80 to 120, so no bar colour may show.
        if (c.biPolar && c.value == 0.5)
            EXPECT_EQ(countNear(image, look.lookAndFeel.colorSet.colorParts[2], 12), 0);
        stage.removeChildComponent(slider);
        delete slider;
    }

    // A slider anywhere on a page draws from its own top-left corner.
    look.lookAndFeel.setColorScheme(7);
    // At value 0.5 the point 50 from the slider's left edge is bar. The pixels one step left of it
    // and one step above it must stay empty, which fails if the position is added twice or
    // ignored.
    auto* placed = makeSlider(stage, false, 0.5, 37, 50);
    juce::ignoreUnused(placed);
    const auto page = taplo_test::snapshot(stage, "slider-placed");
    EXPECT_TRUE(pixelIs(page, 37 + 50, 54, look.lookAndFeel.colorSet.colorParts[2]));
    EXPECT_EQ(page.getPixelAt(36, 54).getAlpha(), 0);
    EXPECT_EQ(page.getPixelAt(37 + 50, 49).getAlpha(), 0);

    // The three values side by side, for a look.
    const taplo_test::ScopedDrawFlags on(true, true);
    // Unipolar sliders on the left from 10 to 210, bipolar ones on the right from 230 to 430.
    // Nothing is asserted on this sheet.
    Stage sheet(look.lookAndFeel, 440, 60);
    int row = 0;
    for (const double v : { 0.0, 0.5, 1.0 })
    {
        makeSlider(sheet, false, v, 10, 10 + row * 15);
        makeSlider(sheet, true, v, 230, 10 + row * 15);
        ++row;
    }
    taplo_test::snapshot(sheet, "sliders");
}

TEST(LookAndFeelDrawing, FrameworkButtonTextAndRim)
{
    taplo_test::TestLook look;
    const taplo_test::ScopedDrawFlags flags(false, false);
    struct Case
    {
        int scheme;
        bool down;
        bool enabled;
        int textColour; // palette index of the text
    };
    // Scheme 6 has the first style flag off, so its text changes to colour 1 while the button is
    // down; scheme 7 has it on and stays at 11.
    const Case cases[] = { { 6, true, true, 1 }, { 6, false, true, 11 }, { 7, true, true, 11 }, { 7, false, false, 11 } };
    Stage stage(look.lookAndFeel);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.scheme) + (c.down ? " down" : " up") + (c.enabled ? "" : " disabled"));
        look.lookAndFeel.setColorScheme(c.scheme);
        const auto& cs = look.lookAndFeel.colorSet;
        juce::TextButton button("PRESS ME");
        button.setBounds(10, 10, 120, 32);
        stage.addAndMakeVisible(button);
        button.setEnabled(c.enabled);
        // Sets the pressed look without any mouse event.
        if (c.down)
            button.setState(juce::Button::buttonDown);
        const auto image = taplo_test::snapshot(button, juce::String("button-scheme") + juce::String(c.scheme)
                                                            + (c.down ? "-down" : "-up") + (c.enabled ? "" : "-disabled"));
        const auto face = cs.colorParts[c.down ? 2 : 4];
        EXPECT_TRUE(pixelIs(image, 60, 6, face));
        // Leaves out the rim and the rounded ends, so only face and text are counted.
        const juce::Rectangle<int> textArea(8, 6, 104, 20);
        // Disabled text is colour 11 at half alpha, and what shows is its blend with the face.
        const auto text = c.enabled ? cs.colorParts[c.textColour]
                                    : taplo_test::over(cs.colorParts[11].withMultipliedAlpha(0.5f), face);
        // Only pixels fully covered by a letter match; the softened edges do not, hence a low
        // limit.
        EXPECT_GT(countNear(image, text, 12, textArea), 5);
        if (c.enabled)
        {
            // The colour the text would have had if the style flag were read the wrong way round;
            // it must not occur at all.
            const auto other = cs.colorParts[c.textColour == 1 ? 11 : 1];
            EXPECT_EQ(countNear(image, other, 12, textArea), 0);
        }
        // The rim on the left edge, at half alpha when disabled.
        const int rimX = c.down ? 1 : 0;
        // Nothing lies behind the button in its snapshot, so the rim keeps its alpha and is
        // compared unblended. In scheme 7 that is 196, or about 98 when disabled; the tolerance of
        // 3 allows for rounding.
        const auto rim = cs.colorParts[6].withMultipliedAlpha(c.enabled ? 1.0f : 0.5f);
        EXPECT_TRUE(pixelIs(image, rimX, 16, rim, 3));
        stage.removeChildComponent(&button);
    }
}

TEST(LookAndFeelDrawing, TickBoxTickFollowsEnablement)
{
    taplo_test::TestLook look;
    look.lookAndFeel.setColorScheme(7);
    const taplo_test::ScopedDrawFlags flags(true, true);
    const auto grey = juce::Colour(0xff808080);
    const auto text = look.lookAndFeel.colorSet.colorParts[11];
    Stage stage(look.lookAndFeel);
    for (const bool enabled : { true, false })
    {
        SCOPED_TRACE(enabled);
        juce::ToggleButton toggle("tick box");
        toggle.setBounds(0, 0, 120, 20);
        stage.addAndMakeVisible(toggle);
        toggle.setToggleState(true, juce::dontSendNotification);
        toggle.setEnabled(enabled);
        const auto image = taplo_test::snapshot(toggle, enabled ? "tickbox-ticked" : "tickbox-ticked-disabled");
        // Just the box itself, so that the label beside it does not count.
        const juce::Rectangle<int> tickArea(4, 1, 13, 13);
        EXPECT_GT(countNear(image, enabled ? text : grey, 10, tickArea), 3);
        // The colour of the other state must be absent, so a tick that ignores enablement fails in
        // one of the two rounds.
        EXPECT_EQ(countNear(image, enabled ? grey : text, 10, tickArea), 0);
        stage.removeChildComponent(&toggle);
    }
}

TEST(LookAndFeelDrawing, TableHeaderAndSplineSlider)
{
    taplo_test::TestLook look;
    look.lookAndFeel.setColorScheme(7);
    const auto& cs = look.lookAndFeel.colorSet;
    Stage stage(look.lookAndFeel);

    juce::TableHeaderComponent header;
    header.addColumn("name", 1, 100);
    header.addColumn("size", 2, 80);
    // Sorting by the second column keeps the sort arrow away from the samples below, which are in
    // the first.
    header.setSortColumnId(2, true);
    header.setBounds(0, 0, 180, 24);
    stage.addAndMakeVisible(header);
    const auto headerImage = taplo_test::snapshot(header, "table-header");
    EXPECT_TRUE(pixelIs(headerImage, 50, 20, cs.colorParts[4]));
    // x 99 is the last pixel of the first column, 100 wide, where the dividing line is drawn.
    EXPECT_TRUE(pixelIs(headerImage, 99, 10, cs.colorParts[5]));
    EXPECT_EQ(headerImage.getPixelAt(0, 0).getAlpha(), 0); // round top corner
    EXPECT_TRUE(pixelIs(headerImage, 0, 23, cs.colorParts[4])); // square bottom corner
    stage.removeChildComponent(&header);

    auto* spline = new SplineComponent("spline", nullptr);
    spline->setRange(0.0, 1.0, 0.001);
    spline->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    spline->setBounds(10, 40, 50, 40);
    stage.addAndMakeVisible(spline);
    spline->setValue(0.5, juce::dontSendNotification);
    const auto curve = taplo_test::snapshot(*spline, "spline-slider");
    // From the bottom left (start level 1) to the top right (end level 0), in colour 11; no fill.
    EXPECT_GT(countNearRgb(curve, cs.colorParts[11], 4, { 0, 30, 8, 10 }, 60), 0);
    // The two corners are searched as small areas, not single pixels, because the line is thin and
    // soft. Alpha 60 is enough to count.
    EXPECT_GT(countNearRgb(curve, cs.colorParts[11], 4, { 42, 0, 8, 8 }, 60), 0);
    // A point below the curve near its right end, which would be coloured if the area under it
    // were filled.
    EXPECT_EQ(curve.getPixelAt(45, 35).getAlpha(), 0);

    // Under a foreign look and feel it draws nothing.
    juce::LookAndFeel_V4 foreign;
    // Set on the spline itself, so it takes precedence over the one inherited from the stage.
    spline->setLookAndFeel(&foreign);
    taplo_test::LogCapture log;
    const auto nothing = spline->createComponentSnapshot(spline->getLocalBounds()).convertedToFormat(juce::Image::ARGB);
    // Needed before the end of the test: foreign was declared after the stage and is destroyed
    // first, while the spline lives until the stage deletes it.
    spline->setLookAndFeel(nullptr);
    // Tolerance 0 over all 50 * 40 = 2000 pixels: each one must be fully transparent.
    EXPECT_EQ(countNear(nothing, juce::Colours::transparentBlack, 0), 50 * 40);
    EXPECT_TRUE(log.contains("WARNING"));
}
