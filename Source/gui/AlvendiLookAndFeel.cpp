/*
 * Draws knobs, sliders, buttons, tick boxes, table headers and spline curves from a colour set
 * looked up by index, the fonts handed in and a set of metal textures. Knob positions, slider
 * values and spline levels first go through drawablePosition, so the geometry below works with
 * numbers from 0 to 1. Shapes are painted back to front (shadow, body, texture, marks), and a
 * later layer relies on covering an earlier one. Two program-wide switches decide how much of this
 * is drawn, and the paint methods that use them read them afresh at each paint. The toggle button
 * draws its box through drawTickBox, and text without a font set falls back to a plain one.
 */
#include "gui/AlvendiLookAndFeel.h"

#include "core/debug.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "gui/SplineComponent.h"

#include <cmath>

// Controls more than shadows: the metal textures and the knob's gloss are skipped too when it is
// off.
std::atomic<bool> draw_shadows{true};
// Chooses a thin ring instead of a solid wedge for a knob's value. The knob's texture and star
// relief need both this and draw_shadows.
std::atomic<bool> thin_line_knobs{true};

namespace
{
// The byte parameters select the Colour constructor whose alpha runs from 0 to 255; plain int
// literals would be ambiguous with the one taking a float alpha. An alpha of 48 is about 19 %
// opacity.
juce::Colour withAlphaByte(juce::uint8 r, juce::uint8 g, juce::uint8 b, juce::uint8 a)
{
    return juce::Colour(r, g, b, a);
}

// Fills the path with the image at the given opacity; a null image fills nothing.
void fillWithTexture(juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform,
                     float opacity, const juce::Path& path)
{
    if (!image.isValid())
        return;
    juce::FillType fill(image, transform);
    fill.setOpacity(opacity);
    // The texture stays the current fill of g after the return, so a caller must set a colour
    // again before it draws anything plain.
    g.setFillType(fill);
    g.fillPath(path);
}
} // namespace

AlvendiLookAndFeel::AlvendiLookAndFeel(const Images& imagesIn) : images(imagesIn) {}

AlvendiLookAndFeel::~AlvendiLookAndFeel() = default;

void AlvendiLookAndFeel::setMediumFont(std::shared_ptr<juce::Font> font)
{
    mediumFont = std::move(font);
}

void AlvendiLookAndFeel::setSmallFont(std::shared_ptr<juce::Font> font)
{
    smallFont = std::move(font);
}

// Null is accepted: mediumSmallOrFallback then supplies a plain font of height 10.
void AlvendiLookAndFeel::setMediumSmallFont(std::shared_ptr<juce::Font> font)
{
    mediumSmallFont = std::move(font);
}

void AlvendiLookAndFeel::setColorScheme(int colorNr)
{
    colorSet.setColorScheme(colorNr);
}

float AlvendiLookAndFeel::drawablePosition(double value)
{
    // Written as a negated test because NaN fails every comparison: value <= 0.0 would let it
    // through into the path coordinates. So -0.2 and NaN give 0, 1.7 gives 1 and 0.25 stays as it
    // is.
    if (!(value > 0.0)) // NaN, zero and negatives
        return 0.0f;
    if (value > 1.0)
        return 1.0f;
    return (float) value;
}

juce::Font AlvendiLookAndFeel::mediumSmallOrFallback() const
{
    if (mediumSmallFont != nullptr)
        return *mediumSmallFont;
    DBG2("WARNING, mediumSmallFont not available!!");
    return juce::Font(10.0f);
}

juce::Font AlvendiLookAndFeel::getPopupMenuFont()
{
    return mediumSmallOrFallback();
}

// The button height is ignored, so text has the same size on a low and a high button.
juce::Font AlvendiLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return mediumSmallOrFallback();
}

// The same for every slider. drawLinearSlider does not read it: its thumb is a fifth of the width.
int AlvendiLookAndFeel::getSliderThumbRadius(juce::Slider&)
{
    return 20;
}

//==============================================================================
void AlvendiLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float startAngle, float endAngle, juce::Slider& slider)
{
    // Both switches are read once, so a change from elsewhere during the paint cannot mix two
    // styles in one knob.
    const bool shadows = draw_shadows.load();
    const bool thin = thin_line_knobs.load();

    int w = width;
    int h = height;
    // Makes room for the shadow at the lower right. A 60 pixel square shrinks to 58, so r is 27
    // and the disc ends at 56; the shadow, offset by 58 / 25 + 1 = 3.32, ends at 59.32 and still
    // fits. Unshrunk it would end at 61.4 and be cut off.
    if (shadows)
    {
        const int shrink = w >= 30 ? 2 : 1;
        w -= shrink;
        h -= shrink;
    }

    // A slider of another class is still drawn, as a knob that fills from its start angle.
    const auto* knob = dynamic_cast<const OzmiJuceKnob*>(&slider);
    const bool biPolar = knob != nullptr && knob->isBiPolar();

    const float p = drawablePosition(sliderPos);
    const float middleAngle = (startAngle + endAngle) / 2.0f;
    // Halved as integers, less a margin of 2: a side below 6 after the shrinking gives 0 or less,
    // and the method returns before painting anything.
    const float r = (float) (juce::jmin(w / 2, h / 2) - 2);
    if (!(r > 0.0f) || !std::isfinite(startAngle) || !std::isfinite(endAngle))
        return; // too small to draw, or no usable arc

    const float cx = (float) x + 0.5f * (float) w;
    const float cy = (float) y + 0.5f * (float) h;
    const float rx = cx - r;
    const float ry = cy - r;
    const float d = 2.0f * r;
    const float a = startAngle + p * (endAngle - startAngle);

    if (shadows)
    {
        const float o = (float) w / 25.0f + 1.0f;
        g.setColour(colour(10));
        g.fillEllipse(rx + o, ry + o, d, d);
    }

    g.setColour(colour(1));
    g.fillEllipse(rx, ry, d, d);

    const bool textured = thin && shadows;
    if (textured)
    {
        juce::Path body;
        body.addEllipse(rx, ry, d, d);
        // Turned by the pointer's angle, so the metal grain appears to rotate with the knob.
        fillWithTexture(g, images.metalImage1, juce::AffineTransform::rotation(a, cx, cy), 0.05f, body);
    }

    // The part of the radius left empty inside the value arc: 0 gives a full wedge, 0.9 a ring one
    // tenth of the radius wide. Small knobs get a relatively wider ring so that it stays visible:
    // at w = 20 inner is 0.8, which with r = 8 makes 1.6 pixels instead of 0.8.
    float inner = 0.0f;
    if (thin)
    {
        inner = 0.9f;
        if (w < 40)
            inner -= (float) (40 - w) / 200.0f;
    }

    juce::Path arc;
    // A bipolar knob fills from the middle of its sweep towards the pointer, in either direction:
    // at p = 0.5 the arc is empty, at 0.25 it covers the quarter of the sweep before the middle.
    arc.addPieSegment(rx, ry, d, d, biPolar ? middleAngle : startAngle, a, inner);

    if (shadows)
    {
        g.setColour(colour(10));
        g.fillPath(arc, juce::AffineTransform::translation(1.0f, 1.0f));
    }
    g.setColour(colour(2));
    g.fillPath(arc);

    if (textured)
    {
        // Three nested stars, each smaller and fainter in its relief than the one before. The
        // inner radius is the larger one here, so the corner at angle a, under the pointer, is a
        // dip and not a tip.
        static constexpr float innerFactor[3] = { 0.88f, 0.8f, 0.7f };
        static constexpr float outerFactor[3] = { 0.78f, 0.68f, 0.55f };
        static constexpr juce::uint8 shadeAlpha[3] = { 20, 15, 10 };
        const float shift = juce::jmin((float) w / 40.0f, 0.8f);

        for (int i = 0; i < 3; ++i)
        {
            juce::Path star;
            star.addStar({ cx, cy }, 6, r * innerFactor[i], r * outerFactor[i], a);

            g.setColour(withAlphaByte(255, 255, 255, shadeAlpha[i]));
            // A light copy up and left and a dark copy down and right, both then covered by the
            // star in the body colour: only their edges remain and read as relief. Drawing the
            // star first would hide it under the two copies.
            g.fillPath(star, juce::AffineTransform::translation(-shift, -shift));
            g.setColour(withAlphaByte(0, 0, 0, shadeAlpha[i]));
            g.fillPath(star, juce::AffineTransform::translation(shift, shift));
            g.setColour(colour(1));
            g.fillPath(star);
            fillWithTexture(g, images.metalImage3, juce::AffineTransform::rotation(a, cx, cy), 0.026f, star);
        }
    }

    const double centreX = (double) rx + (double) d / 2.0;
    const double centreY = (double) ry + (double) d / 2.0;
    const double halfPi = juce::MathConstants<double>::halfPi;
    // Knob angles start at twelve o'clock while cos and sin start at three o'clock, hence the
    // quarter turn. With a = 0 the cosine is 0 and the sine -1, which puts the tip straight above
    // the centre.
    const double tipX = centreX + (double) d / 2.0 * std::cos((double) a - halfPi);
    const double tipY = centreY + (double) d / 2.0 * std::sin((double) a - halfPi);
    const juce::Line<float> pointer((float) centreX, (float) centreY, (float) tipX, (float) tipY);

    if (shadows)
    {
        // Two copies, the farther one thinner, so the shadow tapers off away from the pointer.
        g.setColour(colour(10));
        g.drawLine(pointer.getStartX() + 1.0f, pointer.getStartY() + 1.0f, pointer.getEndX() + 1.0f,
                   pointer.getEndY() + 1.0f, 1.7f);
        g.drawLine(pointer.getStartX() + 2.0f, pointer.getStartY() + 2.0f, pointer.getEndX() + 2.0f,
                   pointer.getEndY() + 2.0f, 1.0f);
    }
    g.setColour(colour(0));
    g.drawLine(pointer, 1.7f);

    if (shadows)
    {
        juce::Path gloss;
        gloss.startNewSubPath(2.0f, (float) h / 2.0f);
        // The second arc runs back along a slightly larger circle shifted by one pixel, which
        // leaves a thin crescent between the two instead of a filled disc.
        gloss.addArc(rx, ry, d, d, -1.57f, 0.785f, false);
        gloss.addArc(rx + 1.0f, ry + 1.0f, d + 0.5f, d + 0.5f, 0.785f, -1.57f, false);

        const float pivotX = (float) ((w + 1) / 2);
        const float pivotY = (float) ((h + 1) / 2);

        g.setColour(withAlphaByte(250, 250, 250, 48));
        g.fillPath(gloss);
        g.setColour(withAlphaByte(0, 0, 0, 48));
        g.fillPath(gloss, juce::AffineTransform::rotation(2.355f, pivotX, pivotY));
        g.fillPath(gloss, juce::AffineTransform::rotation(3.14f, pivotX, pivotY));
    }
}

//==============================================================================
void AlvendiLookAndFeel::drawLinearSlider(juce::Graphics& g, int, int, int width, int, float, float, float,
                                          juce::Slider::SliderStyle, juce::Slider& slider)
{
    const bool shadows = draw_shadows.load();
    const auto* own = dynamic_cast<const OzmiJuceSlider*>(&slider);
    const bool biPolar = own != nullptr && own->isBiPolar();

    const float w = (float) width;
    // Read from the slider itself, not from the positions passed in, so the slider's range has to
    // be 0 to 1: a value of 5 would draw the thumb at the right end.
    const float v = drawablePosition(slider.getValue());

    g.fillAll(slider.findColour(juce::Slider::backgroundColourId));

    g.setColour(colour(5));
    g.fillRoundedRectangle(0.0f, 0.0f, w, 8.0f, 5.0f);

    g.setColour(colour(2));
    if (!biPolar)
    {
        // Ends 10 pixels past the thumb's left edge, so the thumb's rounded corners show no gap.
        // With w = 100 and v = 0.5 the fill reaches 50 and the thumb covers 40 to 60.
        g.fillRoundedRectangle(0.0f, 0.0f, 10.0f + v * (0.8f * w), 8.0f, 4.0f);
    }
    else if (v > 0.5f)
    {
        g.fillRect(width / 2, 0, (int) ((v - 0.5f) * (0.8f * w)), 8);
    }
    else
    {
        // The fill starts under the thumb and runs to the centre: with a width of 100, v = 0.25
        // fills 25 to 50 behind a thumb at 20 to 40. The minimum of 12 keeps it off the rounded
        // left end. At v = 0.5, or when the slider is narrower than 24, left reaches the centre
        // and nothing is filled.
        const int left = juce::jmax((int) (v * w), 12);
        if (width / 2 > left)
            g.fillRect(left, 0, width / 2 - left, 8);
    }

    // The thumb takes 0.2 of the width, so its left edge travels the other 0.8 and at v = 1 it
    // ends exactly at the right edge.
    const float thumbX = v * (0.8f * w);
    if (shadows)
    {
        g.setColour(colour(10));
        g.fillRoundedRectangle(thumbX + 3.0f, 3.0f, 0.2f * w, 8.0f, 4.0f);
    }

    g.setColour(colour(colorSet.pointerColorOnSliderThumb ? 0 : 1));
    g.fillRoundedRectangle(thumbX, 0.0f, 0.2f * w, 8.0f, 4.0f);

    if (shadows)
    {
        juce::Path thumb;
        thumb.addRoundedRectangle(thumbX, 0.0f, 0.2f * w, 8.0f, 4.0f);
        fillWithTexture(g, images.metalImage3, juce::AffineTransform::translation(w * v, 0.0f), 0.04f, thumb);
    }
}

//==============================================================================
void AlvendiLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool isMouseOverButton, bool isButtonDown)
{
    const bool shadows = draw_shadows.load();
    const float w = (float) button.getWidth();
    const float h = (float) button.getHeight();
    constexpr float corner = 12.0f;

    // A pressed button has no shadow; together with the one pixel shift of rim and face below it
    // looks pushed in.
    if (shadows && !isButtonDown)
    {
        g.setColour(colour(10));
        g.fillRoundedRectangle(1.5f, 1.5f, w - 2.0f, h - 2.0f, corner);
    }

    const float rimOffset = isButtonDown ? 1.0f : 0.0f;
    g.setColour(button.isEnabled() ? colour(6) : colour(6).withMultipliedAlpha(0.5f));
    g.fillRoundedRectangle(rimOffset, rimOffset, w - 2.0f, h - 2.0f, corner);

    // Leaves a rim of 2.2 pixels on each side: at a width of 100 the rim spans 0 to 98 and the
    // face 2.2 to 95.8. Both move by one pixel when pressed, so the rim keeps its width.
    const float faceOffset = isButtonDown ? 3.2f : 2.2f;
    // Pressed is tested before hover, since the mouse is normally over a button being pressed.
    g.setColour(colour(isButtonDown ? 2 : (isMouseOverButton ? 1 : 4)));
    g.fillRoundedRectangle(faceOffset, faceOffset, w - 4.4f - 2.0f, h - 4.4f - 2.0f, corner);

    if (shadows)
    {
        juce::Path face;
        face.addRoundedRectangle(2.2f, 2.2f, w - 4.4f - 2.0f, h - 4.4f - 2.0f, corner);
        fillWithTexture(g, images.metalImage3, {}, 0.03f, face);
    }
}

void AlvendiLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool isButtonDown)
{
    const auto font = getTextButtonFont(button, button.getHeight());
    g.setFont(font);

    if (!button.isEnabled())
        g.setColour(colour(11).withMultipliedAlpha(0.5f));
    else if (colorSet.keepTextColorWhenActive || !isButtonDown)
        g.setColour(colour(11));
    else
        g.setColour(colour(1));

    const int w = button.getWidth();
    const int h = button.getHeight();
    const int yIndent = juce::jmin(4, button.proportionOfHeight(0.3f));
    const int cornerSize = juce::jmin(h, w) / 2;
    // Caps the side indents by the font size. For a 100 by 30 button and a font of height 10 the
    // cap is 6 and cornerSize 15: a free side gets min(6, 2 + 7) = 6, a side joined to a neighbour
    // min(6, 2 + 3) = 5.
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    // Added to the size of the text area and not to its origin, so the centred text moves by only
    // about half a pixel between the two states.
    const float pressOffset = draw_shadows.load() ? (isButtonDown ? 1.0f : -1.0f) : 0.0f;

    g.drawFittedText(button.getButtonText(), leftIndent, yIndent,
                     (int) (pressOffset + (float) (w - leftIndent - rightIndent)),
                     (int) (pressOffset + (float) (h - 2 * yIndent)), juce::Justification::centred, 2);
}

void AlvendiLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w,
                                     float h, bool ticked, bool isEnabled, bool isMouseOverButton, bool isButtonDown)
{
    constexpr float corner = 3.0f;
    const float top = h / 2.0f - 1.0f;

    g.setColour(colour(6));
    g.fillRoundedRectangle(1.0f, top, w, h, corner);

    g.setColour(colour(isButtonDown ? 2 : (isMouseOverButton ? 1 : 4)));
    g.fillRoundedRectangle(2.4f, top + 1.4f, w - 2.8f, h - 2.8f, corner);

    if (ticked)
    {
        juce::Path tick;
        // The tick is laid out on a 9 by 9 grid and scaled to the box before being moved to x, y.
        // The scale acts on the points only: the stroke stays 2.5 wide at any box size.
        tick.startNewSubPath(1.5f, 3.0f);
        tick.lineTo(3.0f, 6.0f);
        tick.lineTo(6.0f, 0.0f);
        g.setColour(isEnabled ? colour(11) : component.findColour(juce::ToggleButton::tickDisabledColourId));
        g.strokePath(tick, juce::PathStrokeType(2.5f),
                     juce::AffineTransform::scale(w / 9.0f, h / 9.0f).translated(x, y));
    }
}

void AlvendiLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOverButton,
                                          bool isButtonDown)
{
    const float h = (float) button.getHeight();
    // Sizes only the tick box, since the label uses the shared font. A height of 16 gives 12 and a
    // box of 13.2; from a height of 20 the cap of 15 holds the box at 16.5.
    const float fontSize = juce::jmin(15.0f, h * 0.75f);
    const float tickWidth = fontSize * 1.1f;

    drawTickBox(g, button, 4.0f, (h - tickWidth) / 2.0f, tickWidth, tickWidth, button.getToggleState(),
                button.isEnabled(), isMouseOverButton, isButtonDown);

    g.setColour(button.isEnabled() ? colour(11) : colour(11).withMultipliedAlpha(0.5f));
    g.setFont(mediumSmallOrFallback());

    const int textX = (int) tickWidth + 5;
    g.drawFittedText(button.getButtonText(), textX, 0, button.getWidth() - textX - 2, button.getHeight(),
                     juce::Justification::centredLeft, 10);
}

//==============================================================================
void AlvendiLookAndFeel::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const float w = (float) header.getWidth();
    const float h = (float) header.getHeight();

    g.setColour(colour(4));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 5.0f);
    // Squares off the bottom corners, so only the top ones stay rounded.
    g.fillRect(0.0f, 10.0f, w, h - 10.0f);

    g.setColour(colour(5));
    // Counts visible columns only, because getColumnPosition takes an index among the visible
    // ones; a hidden column gets no separator.
    for (int i = header.getNumColumns(true); --i >= 0;)
    {
        const auto column = header.getColumnPosition(i);
        g.fillRect(column.getRight() - 1, 0, 1, header.getHeight() - 1);
    }
}

void AlvendiLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent&,
                                               const juce::String& columnName, int, int width, int height,
                                               bool isMouseOver, bool isMouseDown, int columnFlags)
{
    // Translucent tints, about 53 % when pressed and 33 % on hover, so the header background stays
    // visible through them.
    if (isMouseDown)
        g.fillAll(withAlphaByte(153, 170, 221, 136));
    else if (isMouseOver)
        g.fillAll(withAlphaByte(153, 170, 221, 85));

    const float w = (float) width;
    const float h = (float) height;
    float textRight = w - 4.0f;

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards)
    {
        const float triangleWidth = h / 2.0f;
        // Keeps the arrow clear of the right edge and ends the text where it starts. At 100 by 20
        // the triangle is 10 wide and spans 83.5 to 93.5, leaving the name 79 pixels from x = 4.
        // Sorted forwards it points up, with its apex at y = 7 and its base at 13.
        const float left = w - 4.0f - 1.25f * triangleWidth;
        const float apexY = forwards ? 0.35f * h : 0.65f * h;
        const float baseY = forwards ? 0.65f * h : 0.35f * h;
        juce::Path arrow;
        arrow.addTriangle(left, baseY, left + triangleWidth / 2.0f, apexY, left + triangleWidth, baseY);
        g.setColour(withAlphaByte(0, 0, 0, 153));
        g.fillPath(arrow);
        textRight = left;
    }

    g.setColour(colour(11));
    g.setFont(juce::Font(h * 0.5f, juce::Font::bold));
    // In a column too narrow for the arrow textRight can fall below 4; the width then becomes 0
    // instead of negative.
    g.drawFittedText(columnName, 4, 0, juce::jmax(0, (int) textRight - 4), height, juce::Justification::centredLeft,
                     1);
}

//==============================================================================
void AlvendiLookAndFeel::drawSplineComponent(juce::Graphics& g, SplineComponent& spline)
{
    const bool disabled = spline.isDisabled();
    const bool buttonDown = spline.isMouseButtonDown();
    const bool over = spline.isMouseOver();
    const bool hovered = over && !buttonDown;
    const bool active = over || buttonDown;

    if (!disabled && active)
    {
        g.fillAll(colour(1));
        if (hovered)
            g.fillAll(colour(1));
        else
            g.fillAll(colour(2));
    }

    const float w = (float) spline.getWidth();
    const float h = (float) spline.getHeight();
    const float startLevel = drawablePosition(spline.getStartLevel());
    const float endLevel = drawablePosition(spline.getEndLevel());
    // Level 0 lies on the top edge and level 1 on the bottom edge, as y grows downwards.
    const float y0 = startLevel * h;
    const float y1 = endLevel * h;

    // u is the amount of bend. It is mirrored when the end level is the higher one, so the same
    // value bends rising and falling segments in opposite senses.
    float u = drawablePosition(spline.getValue());
    if (startLevel < endLevel)
        u = 1.0f - u;

    juce::Path curve;
    curve.startNewSubPath(0.0f, y0);
    // At u = 0 the control point is halfway between the ends and the curve is a straight line; at
    // u = 1 it is at (0, y1), so the curve goes to the end level early and then flattens. With w =
    // 100, y0 = 50, y1 = 0 and u = 0.5 it is at (25, 12.5). Equal levels give a flat line for any
    // u.
    curve.quadraticTo((1.0f - u) * (float) (spline.getWidth() / 2), u * y1 + (1.0f - u) * (y0 + y1) / 2.0f, w, y1);

    float thickness = 1.0f;
    auto strokeColour = colour(11);
    if (!disabled && hovered)
    {
        thickness = 1.5f;
    }
    else if (!disabled && active)
    {
        // Reached only with the mouse button down, as plain hovering is handled above. A disabled
        // spline keeps the thin line in either case.
        thickness = 2.0f;
        if (!colorSet.keepTextColorWhenActive)
            strokeColour = colour(1);
    }
    g.setColour(strokeColour);
    g.strokePath(curve, juce::PathStrokeType(thickness));
}
