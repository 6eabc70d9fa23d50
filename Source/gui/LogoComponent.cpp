/*
 * Draws a text logo that pulses when a note of its drum section plays and that the mouse can
 * press, tilt or spin. Mouse and note handlers only set the start values of a movement and put the
 * component on the shared repaint timer. Each paint then moves the animation one step, draws the
 * result, and takes the component off the timer once it has settled. Speed therefore follows the
 * number of paints, not the clock. The animation fields are plain, so only the message thread may
 * change them; other threads go through pendingPulse.
 */
#include "gui/LogoComponent.h"

#include "core/DrumSetup.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "gui/ColorSet.h"
#include "gui/ComponentRepaintTimer.h"

#include <cmath>

namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

juce::Font fontOrFallback(const std::shared_ptr<juce::Font>& font)
{
    if (font != nullptr)
        return *font;
    DBG2("WARNING: no font for the logo, using a plain one");
    return juce::Font(10.0f);
}
} // namespace

LogoComponent::LogoComponent(const juce::String& componentName, std::shared_ptr<juce::Font> titleFontIn,
                             std::shared_ptr<juce::Font> versionFontIn, std::shared_ptr<EventAggregator> aggregator,
                             ComponentRepaintTimer& repaintTimerIn, int sectionNrIn, DrumSetup& drumSetupIn)
    : Colorable(componentName, std::move(aggregator)), drumSetup(drumSetupIn), repaintTimer(repaintTimerIn),
      sectionNr(sectionNrIn), titleFont(std::move(titleFontIn)), versionFont(std::move(versionFontIn))
{
    name = "LogoComponent" + componentName;
    if (eventAggregator != nullptr)
        eventAggregator->registerForEvent(EVENT_NOTE_PLAYED, this);
    joinEventBus();
}

LogoComponent::~LogoComponent()
{
    // Events stop first, so that none can put the component back on the timer after the next line.
    // The timer is held by reference and must outlive this object.
    leaveEventBus();
    repaintTimer.removeComponent(this);
}

juce::String LogoComponent::versionText()
{
    // Drops the last part of the number: "1.2.3" gives "version 1.2". A string without a dot is
    // kept whole.
    const juce::String version(ProjectInfo::versionString);
    return "version " + version.upToLastOccurrenceOf(".", false, false);
}

void LogoComponent::receiveEvent(EventType type, int value)
{
    if (type != EVENT_NOTE_PLAYED || drumSetup.noteToSection(value) != sectionNr)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        startPulse();
    }
    else
    {
        // Off the message thread only flags are touched; the next paint starts the pulse.
        pendingPulse.store(true);
        // Asked for after the flag is stored, so the paint it causes finds the pulse. Several
        // notes before one paint merge into a single pulse.
        safeRepaint();
    }
}

void LogoComponent::startPulse()
{
    repaintTimer.addComponent(this);
    scale = 1.075;
    lastDragY = 0;
    swingPhase = 0.0;
    // Ends a running spin, as advance() would otherwise overwrite the new scale.
    spinMode = false;
}

void LogoComponent::mouseDown(const juce::MouseEvent& e)
{
    // On a disabled page a press plays nothing.
    if (!isEnabled())
        return;
    spinMode = e.mods.isRightButtonDown() || e.mods.isAnyModifierKeyDown();
    repaintTimer.addComponent(this);
    if (spinMode)
    {
        spin = 1.0;
        wobblePhase = 0.0;
        swingPhase = 0.0;
    }
    else
    {
        spin = 0.0;
        scale = 0.7;
        if (eventAggregator != nullptr)
            eventAggregator->sendEvent(EVENT_PLAY_DRUM, sectionNr, false);
    }
    DBG2("%s", "");
}

void LogoComponent::mouseUp(const juce::MouseEvent&)
{
    if (!isEnabled())
        return;
    DBG2("%s", "");
    repaintTimer.addComponent(this);
    scale = 1.15;
    lastDragY = 0;
}

void LogoComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (spinMode)
        return;

    // The step shrinks as the tilt nears 0.25 and changes sign beyond it, pulling back. From
    // rotation 0, dragging 10 pixels down on the left half gives -0.0125; on the right half,
    // +0.0125.
    float step = 0.005f * (0.25f - (float) std::abs(rotation));
    if (!(e.x < getWidth() / 2))
        step = -step;

    const int dy = e.getDistanceFromDragStartY();
    if (dy != 0)
        rotation -= step * (float) (dy - lastDragY);
    setBetween(rotation, -0.3, 0.3);
    // The drag distance counts from the press, so the last one is kept to apply only the change.
    lastDragY = dy;
}

bool LogoComponent::advance()
{
    if (spinMode)
    {
        spin *= 0.98;
        // Grows by less than 2 per paint, so one subtraction of a full turn is enough to wrap it.
        wobblePhase += 2.0 * std::pow(spin, 4.0);
        swingPhase += 0.5 * spin;
        if (wobblePhase >= twoPi)
            wobblePhase -= twoPi;
        if (swingPhase >= twoPi)
            swingPhase -= twoPi;
        scale = 1.0 + std::sin(wobblePhase) * spin * spin * 0.35;
        rotation = std::sin(swingPhase) * spin * spin * 0.2;
        // From 1.0, spin falls below this limit after 456 paints.
        return spin < 0.0001;
    }

    // 0.57 / 0.41 below 1: a held press rests near 0.9535 instead of creeping back to 1.
    if (scale < 1.0)
        scale = 0.57 * scale + 0.41;
    else
        scale = 0.6 * scale + 0.4;
    rotation *= 0.8;
    // A release at 1.15 settles in 16 paints. A held press stays about 0.0465 away from 1, so it
    // remains on the timer.
    return std::abs(scale - 1.0) < 0.00005;
}

void LogoComponent::paint(juce::Graphics& g)
{
    if (pendingPulse.exchange(false))
        startPulse();

    const int w = getWidth();
    const int h = getHeight();

    if (w > 0 && h > 0)
    {
        generatedBackground = juce::Image(juce::Image::ARGB, w, h, true);
        juce::Graphics ig(generatedBackground);
        ig.setColour(getColors()->colorParts[11]);
        ig.setFont(fontOrFallback(titleFont));
        ig.drawFittedText("Taplo\nOZMI AUDIO", 0, 0, w, h, juce::Justification::centred, 2, 0.0f);
        ig.setFont(fontOrFallback(versionFont));
        ig.drawFittedText(versionText(), 0, 0, w, h, juce::Justification::centred, 1, 0.0f);
    }
    else
    {
        generatedBackground = juce::Image();
    }

    const bool settled = advance();

    if (!generatedBackground.isValid())
    {
        DBG2("WARNING, bad generatedBackground");
    }
    else
    {
        // Shifts the scaled image to keep its centre in place: width 200 at scale 1.15 starts at
        // -15.
        const double x0 = w / 2.0 - scale * w / 2.0;
        const double y0 = h / 2.0 - scale * h / 2.0;
        const float pivotX = (float) w / 2.0f;
        const float pivotY = (float) h / 2.0f;

        if (scale > 1.001)
        {
            // The shadow moves away and darkens as the logo grows: scale 1.09 gives an offset of
            // 2.88 pixels and an alpha of about 0.73.
            const double d = (scale - 1.0) * 32.0;
            const float alpha = juce::jlimit(0.0f, 1.0f, std::sqrt((float) ((scale - 1.0) * 6.0)));
            g.setColour(juce::Colours::black.withAlpha(alpha));
            g.drawImageTransformed(generatedBackground,
                                   juce::AffineTransform::scale((float) scale)
                                       .translated((float) (x0 + d), (float) (y0 + d))
                                       .rotated((float) rotation, pivotX, pivotY),
                                   true);
        }

        // Restores full opacity, since the shadow's alpha would also fade the image drawn next.
        g.setColour(juce::Colours::black);
        g.drawImageTransformed(generatedBackground,
                               juce::AffineTransform::scale((float) scale)
                                   .translated((float) x0, (float) y0)
                                   .rotated((float) rotation, pivotX, pivotY),
                               false);
    }

    // Left until after drawing, so the settled frame is shown before the repaints end.
    if (settled)
        repaintTimer.removeComponent(this);
}
