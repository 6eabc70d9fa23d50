#pragma once
// The editor's own button: a rounded box in the scheme's colours with a centred text
// (the component name), telling exactly one listener of each left click. A toggle
// button inverts its state on every left click before the listener is told. The
// text can stand upright, one character per line. Message thread only; redraw events
// from other threads go through the base's deferred repaint.

#include <JuceHeader.h>

#include "gui/Colorable.h"

#include <memory>

class OzmiTextButton;

class OzmiTextButtonListener
{
public:
    virtual void OzmiTextButtonCallback(OzmiTextButton* button) = 0;
    virtual ~OzmiTextButtonListener() = default;

private:
    JUCE_LEAK_DETECTOR(OzmiTextButtonListener)
};

class OzmiTextButton : public Colorable
{
public:
    OzmiTextButton(juce::String text, std::shared_ptr<juce::Font> font,
                   std::shared_ptr<EventAggregator> eventAggregator, OzmiTextButtonListener* listener,
                   bool isToggle, bool drawText = true, bool verticalText = false);
    ~OzmiTextButton() override;

    // Neither repaints nor tells the listener.
    void setToggleState(bool state) { toggleState = state; }
    bool getToggleState() const { return toggleState; }
    bool isToggleButton() const { return isToggle; }
    // Resets the look as if the pointer had left.
    void mouseExit();
    virtual void sendUpdateEvent();
    // The text as drawn: for vertical text every character but the last is followed by a line break.
    juce::String getDrawnText() const;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void receiveEvent(EventType type, int value) override;

private:
    bool mouseIsDown = false;
    bool mouseOver = false;
    std::shared_ptr<juce::Font> font;
    OzmiTextButtonListener* listener;
    const bool isToggle;
    bool toggleState = false;
    const bool drawText;
    const bool verticalText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OzmiTextButton)
};
