/*
 * Shows a text at full strength and lets it fade as it is painted. setText() resets both alphas
 * and both holds, then wakes the owner; each paint() draws with the current alphas, lowers them
 * for the next one and decides whether another is needed. Mouse presses and entries go to the
 * component behind.
 */
#include "gui/ParameterShower.h"

#include "core/debug.h"

ParameterShower::ParameterShower(juce::String name, std::shared_ptr<juce::Font> fontIn,
                                 std::shared_ptr<EventAggregator>, Clock clockIn)
    : juce::Component(name), font(std::move(fontIn)), clock(std::move(clockIn))
{
    addAndMakeVisible(label);
    if (font != nullptr)
        label.setFont(*font);
    label.setJustificationType(juce::Justification::centred);
    label.setBounds(0, 0, 1, 1);
    setAlwaysOnTop(true);
    holdUntilMs = now() + holdMs;
}

ParameterShower::~ParameterShower() = default;

juce::uint32 ParameterShower::now() const
{
    return clock != nullptr ? clock() : juce::Time::getApproximateMillisecondCounter();
}

void ParameterShower::setText(juce::String text, bool stickyIn)
{
    sticky = stickyIn;
    label.setBounds(0, 0, getWidth(), getHeight());
    holdFrames = holdPaints;
    holdUntilMs = now() + holdMs;
    backgroundAlpha = 1.0;
    textAlpha = 1.0;
    label.setText(text, juce::sendNotification);
    // Must be set before onNewText runs, since the timer woken there goes by this flag.
    needMoreRepaint = true;
    if (onNewText != nullptr)
        onNewText();
}

void ParameterShower::setMouseForwardComponent(juce::Component* component)
{
    mouseForwardComponent = component;
}

void ParameterShower::mouseDown(const juce::MouseEvent& e)
{
    DBG2("forward this!");
    // The pointer turns null once the target is deleted, and the press is then dropped.
    if (auto* target = mouseForwardComponent.getComponent())
        target->mouseDown(e);
}

void ParameterShower::mouseEnter(const juce::MouseEvent& e)
{
    DBG2("forward this!");
    if (auto* target = mouseForwardComponent.getComponent())
        target->mouseEnter(e);
}

void ParameterShower::paint(juce::Graphics& g)
{
    if (!needMoreRepaint)
        return;

    // Both bytes are taken before this paint's fading step.
    const int backgroundByte = (int) (backgroundAlpha * 100.0);
    const int textByte = (int) (textAlpha * 245.0);

    if (backgroundByte > 0)
    {
        // The paint hold is counted only here, which is enough because the background cannot fade
        // before it ends. From 100 the byte reaches 0 after 44 steps of 0.9.
        if (holdFrames > 0)
            --holdFrames;
        else if (!sticky)
            backgroundAlpha *= 0.9;
        g.setColour(juce::Colour((juce::uint8) 0, (juce::uint8) 0, (juce::uint8) 0, (juce::uint8) backgroundByte));
        g.fillRoundedRectangle(0.0f, 0.0f, (float) getWidth(), (float) getHeight(), 4.0f);
    }

    if (textByte > 0)
    {
        // Unsigned difference: correct across the counter's wrap.
        const bool holdTimePassed = (juce::int32) (now() - holdUntilMs) > 0;
        if (!sticky && holdFrames <= 0 && holdTimePassed)
            textAlpha *= 0.95;
        // The label is a child and paints after this method, so the new colour already shows in
        // this pass.
        label.setColour(juce::Label::textColourId,
                        juce::Colour((juce::uint8) 220, (juce::uint8) 220, (juce::uint8) 220, (juce::uint8) textByte));
    }

    // The bytes decide because the alphas only creep towards 0. A sticky text stays at 100 and 245
    // and so keeps asking for paints.
    needMoreRepaint = backgroundByte > 0 || textByte > 0;
}
