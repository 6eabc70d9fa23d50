#pragma once
// A row of equally wide numbered segments, one of them active. A press (any button)
// makes the segment under the pointer active and runs the owner's callback. Each
// segment shows its number and, under it, the note name of its index modulo 12.
// The owner reads and writes activeNr and nrOfButtons directly. Message thread only.

#include <JuceHeader.h>

#include "gui/Colorable.h"

#include <functional>
#include <memory>

class OzmiTextMultiButton : public Colorable
{
public:
    OzmiTextMultiButton(juce::String text, std::shared_ptr<juce::Font> font,
                        std::shared_ptr<EventAggregator> eventAggregator, std::function<void()> callback);
    ~OzmiTextMultiButton() override;

    int activeNr = 0;
    int nrOfButtons = 3;

    bool isPressed() const { return mouseIsDown; }
    // Number, a blank line and the note name of segment i.
    static juce::String segmentText(int i);

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void receiveEvent(EventType type, int value) override;

private:
    std::function<void()> callback;
    bool mouseIsDown = false;
    std::shared_ptr<juce::Font> font;
};
