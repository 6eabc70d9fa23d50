/*
 * Maps a press to one of several equal segments and paints the row with the active one
 * highlighted. mouseDown computes activeNr from the pointer position and then runs the callback,
 * so the owner reads the new choice from there. Paint and mouseDown both divide the current width
 * by nrOfButtons, which keeps the drawn segments and the clickable ones in step.
 */
#include "gui/controls/OzmiTextMultiButton.h"

#include "core/debug.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/ColorSet.h"

OzmiTextMultiButton::OzmiTextMultiButton(juce::String text, std::shared_ptr<juce::Font> fontIn,
                                         std::shared_ptr<EventAggregator> aggregator, std::function<void()> cb)
    : Colorable(text, std::move(aggregator)), callback(std::move(cb)), font(std::move(fontIn))
{
    joinEventBus();
}

OzmiTextMultiButton::~OzmiTextMultiButton()
{
    leaveEventBus();
}

void OzmiTextMultiButton::receiveEvent(EventType type, int value)
{
    if (type == EVENT_NEED_REDRAW && value >= 1)
        safeRepaint();
}

juce::String OzmiTextMultiButton::segmentText(int i)
{
    static const char* const notesStr[12] = { "c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b" };
    // The second modulo brings negative indexes into 0 to 11, as % keeps the sign in C++: -1 gives
    // 11, "b". Index 14 gives 2, so its text is "15" over "d".
    const int note = ((i % 12) + 12) % 12;
    return juce::String(i + 1) + "\n\n" + notesStr[note];
}

void OzmiTextMultiButton::mouseEnter(const juce::MouseEvent&)
{
    mouseIsDown = false;
}

void OzmiTextMultiButton::mouseMove(const juce::MouseEvent&)
{
    repaint();
}

void OzmiTextMultiButton::mouseExit(const juce::MouseEvent&)
{
    mouseIsDown = false;
    repaint();
}

void OzmiTextMultiButton::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
    {
        DBG2("skip click since disabled");
        return;
    }
    mouseIsDown = true;
    // Multiplying before dividing keeps the integer result exact: with 3 segments over 300 pixels,
    // x = 150 gives 450 / 300 = 1 and x = 299 gives 2. The width test prevents a division by zero.
    const int w = getWidth();
    if (w > 0)
        activeNr = (e.x * nrOfButtons) / w;
    DBG2("activeNr %i", activeNr);
    // Runs after activeNr is set; calling an empty std::function would throw, hence the test.
    if (callback != nullptr)
        callback();
}

void OzmiTextMultiButton::mouseUp(const juce::MouseEvent&)
{
    mouseIsDown = false;
    repaint();
}

void OzmiTextMultiButton::paint(juce::Graphics& g)
{
    const auto& c = getColors()->colorParts;
    const int w = getWidth();
    const int h = getHeight();
    const int n = nrOfButtons;
    if (!isEnabled())
        mouseIsDown = false;
    const bool shadows = draw_shadows.load();
    if (shadows)
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 48));
        g.fillRoundedRectangle(0.0f, 0.0f, (float) w - 2.0f, (float) h - 2.0f, 6.0f);
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 48));
        g.fillRoundedRectangle(2.0f, 2.0f, (float) w - 2.0f, (float) h - 2.0f, 6.0f);
    }
    const float o = mouseIsDown ? 1.5f : 1.0f;
    if (n > 0)
    {
        // The starts are computed from the full width so that rounding does not add up: 100 pixels
        // in 3 segments give a width of 33 and starts at 1, 34 and 67. The n > 0 test guards this
        // division.
        const int segW = w / n;
        for (int i = 0; i < n; ++i)
        {
            const float xi = (float) ((w * i) / n + 1);
            g.setColour(i == activeNr ? c[2] : c[4]);
            juce::Path p;
            if (i == 0)
            {
                // Only the outer corners of the row are rounded: the left pair here, the right
                // pair on the last segment, none in between.
                p.addRoundedRectangle(xi, o, (float) segW, (float) h - 2.0f, 6.0f, 6.0f, true, false, true, false);
                g.fillPath(p);
            }
            else if (i == n - 1)
            {
                p.addRoundedRectangle(xi, o, (float) segW, (float) h - 2.0f, 6.0f, 6.0f, false, true, false, true);
                g.fillPath(p);
                g.setColour(c[6]);
                g.drawLine(xi, o, xi, o + (float) h - 2.0f);
            }
            else
            {
                // One pixel wider than segW, to cover the gap that the rounded-down width can
                // leave before the next segment.
                g.fillRect(xi, o, (float) segW + 1.0f, (float) h - 2.0f);
                g.setColour(c[6]);
                g.drawLine(xi, o, xi, o + (float) h - 2.0f);
            }
        }
    }
    if (shadows)
    {
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 32));
        g.drawRoundedRectangle(o + 0.7f, o + 0.7f, (float) w - 4.0f, (float) h - 3.0f, 6.0f, 0.4f);
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 32));
        g.drawRoundedRectangle(o + 1.1f, o + 1.1f, (float) w - 4.0f, (float) h - 3.0f, 6.0f, 0.4f);
    }
    g.setColour(isEnabled() ? c[11] : c[11].withAlpha(0.2f));
    if (font != nullptr)
        g.setFont(*font);
    // The labels come last, so no segment fill or outline covers them. Each uses the same start as
    // its segment and is 2 pixels narrower; with no segments the loop does not run.
    for (int i = 0; i < n; ++i)
        g.drawFittedText(segmentText(i), (w * i) / n + 1, 1, w / n - 2, h - 2, juce::Justification::centred, 1);
}
