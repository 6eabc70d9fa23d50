/*
 * Turns mouse events into a few state flags and paints the button from them. A left press flips
 * the toggle state if there is one, marks the button pressed and calls the listener at once, not
 * on release. Paint reads the flags, and also clears the pressed and hover flags when the button
 * is disabled.
 */
#include "gui/controls/OzmiTextButton.h"

#include "core/debug.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/ColorSet.h"

OzmiTextButton::OzmiTextButton(juce::String text, std::shared_ptr<juce::Font> fontIn,
                               std::shared_ptr<EventAggregator> aggregator, OzmiTextButtonListener* listenerIn,
                               bool isToggleIn, bool drawTextIn, bool verticalTextIn)
    : Colorable(text, std::move(aggregator)), font(std::move(fontIn)), listener(listenerIn), isToggle(isToggleIn),
      drawText(drawTextIn), verticalText(verticalTextIn)
{
    name = "OzmiTextButton" + text;
    joinEventBus();
}

OzmiTextButton::~OzmiTextButton()
{
    leaveEventBus();
}

void OzmiTextButton::receiveEvent(EventType type, int value)
{
    if (type == EVENT_NEED_REDRAW && value >= 1)
        safeRepaint();
}

void OzmiTextButton::sendUpdateEvent()
{
    if (listener != nullptr)
        listener->OzmiTextButtonCallback(this);
}

void OzmiTextButton::mouseEnter(const juce::MouseEvent&)
{
    // A pointer that enters starts unpressed, whatever an earlier press left behind.
    mouseIsDown = false;
    mouseOver = true;
}

void OzmiTextButton::mouseMove(const juce::MouseEvent&)
{
    mouseOver = true;
    repaint();
}

void OzmiTextButton::mouseExit(const juce::MouseEvent&)
{
    mouseExit();
}

// Callable without an event, so an owner can drop the pressed and hover look itself; the toggle
// state is left alone.
void OzmiTextButton::mouseExit()
{
    mouseIsDown = false;
    mouseOver = false;
    safeRepaint();
}

void OzmiTextButton::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
    {
        DBG2("skip click since disabled");
        return;
    }
    if (e.mods.isRightButtonDown())
    {
        repaint();
        return;
    }
    // Flipped before sendUpdateEvent, so a listener that calls getToggleState sees the new state.
    if (isToggle)
        toggleState = !toggleState;
    mouseIsDown = true;
    mouseOver = true;
    sendUpdateEvent();
}

void OzmiTextButton::mouseUp(const juce::MouseEvent&)
{
    mouseIsDown = false;
    repaint();
}

juce::String OzmiTextButton::getDrawnText() const
{
    // Upright text puts a break between characters but none after the last: "ABC" becomes
    // "A\nB\nC", three lines, which matches the line count paint passes on.
    const auto text = getName();
    if (!verticalText)
        return text;
    juce::String out;
    const int n = text.length();
    for (int i = 0; i < n; ++i)
    {
        out += text[i];
        if (i < n - 1)
            out += "\n";
    }
    return out;
}

void OzmiTextButton::paint(juce::Graphics& g)
{
    const auto& c = getColors()->colorParts;
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const bool enabled = isEnabled();
    // A button disabled while pressed or hovered gets no further look from those flags; clearing
    // them here also keeps it from appearing pressed when enabled again.
    if (!enabled)
    {
        mouseIsDown = false;
        mouseOver = false;
    }
    const bool shadows = draw_shadows.load();
    if (shadows)
    {
        // White towards the top left and black towards the bottom right give a raised edge; the
        // body drawn later covers all but the rims.
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 48));
        g.fillRoundedRectangle(0.0f, 0.0f, w - 2.0f, h - 2.0f, 6.0f);
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 48));
        g.fillRoundedRectangle(2.0f, 2.0f, w - 2.0f, h - 2.0f, 6.0f);
    }
    // A toggle button that is on looks the same as a pressed one: colour 2, and the body shifted
    // from 1.0 to 1.5 pixels. Hover colour shows only when neither applies.
    const bool lit = mouseIsDown || (isToggle && toggleState);
    float o = 1.0f;
    juce::Colour body;
    if (lit)
    {
        body = c[2];
        o = 1.5f;
    }
    else
    {
        body = mouseOver ? c[1] : c[4];
    }
    if (!enabled)
        body = body.withAlpha(0.2f);
    g.setColour(body);
    g.fillRoundedRectangle(o, o, w - 2.0f, h - 2.0f, 6.0f);
    if (shadows)
    {
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 32));
        g.drawRoundedRectangle(o + 0.7f, o + 0.7f, w - 4.0f, h - 3.0f, 6.0f, 0.4f);
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 32));
        g.drawRoundedRectangle(o + 1.1f, o + 1.1f, w - 4.0f, h - 3.0f, 6.0f, 0.4f);
    }
    g.setColour(enabled ? c[11] : c[11].withAlpha(0.2f));
    // Without a font the text is drawn in whatever font the graphics context already has.
    if (font != nullptr)
        g.setFont(*font);
    if (drawText)
    {
        const auto text = getDrawnText();
        if (verticalText)
        {
            // One line per character: fitted text would keep a single line.
            const int lines = juce::jmax(1, getName().length());
            g.drawFittedText(text, 1, 1, getWidth() - 2, getHeight() - 2, juce::Justification::centred, lines);
        }
        else
        {
            g.drawFittedText(text, 1, 1, getWidth() - 2, getHeight() - 2, juce::Justification::centred, 1);
        }
    }
}
