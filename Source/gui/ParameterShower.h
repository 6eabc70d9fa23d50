#pragma once
// The fading text overlay of the drum pages: a new text shows at once on a dark
// translucent rounded background, holds for 13 paints and 500 ms, then background
// and text fade out independently, one step per paint. The page's repaint timer
// repaints it only while getNeedMoreRepaint() is true.

#include <JuceHeader.h>

#include "core/EventAggregator.h"

#include <functional>
#include <memory>

class ParameterShower : public juce::Component
{
public:
    // Milliseconds of an approximate counter; the default is the framework's.
    using Clock = std::function<juce::uint32()>;

    ParameterShower(juce::String name, std::shared_ptr<juce::Font> font,
                    std::shared_ptr<EventAggregator> eventAggregator, Clock clock = nullptr);
    ~ParameterShower() override;

    // Shows the text at full strength with a fresh hold; sticky keeps it there.
    // Then calls onNewText (the owner wakes its repaint timer there).
    void setText(juce::String text, bool sticky);
    std::function<void()> onNewText;
    void setMouseForwardComponent(juce::Component* component);
    bool getNeedMoreRepaint() const { return needMoreRepaint; }

    double getBackgroundAlpha() const { return backgroundAlpha; }
    double getTextAlpha() const { return textAlpha; }
    const juce::Label& getLabel() const { return label; }

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    static constexpr int holdPaints = 13;
    static constexpr juce::uint32 holdMs = 500;

private:
    juce::uint32 now() const;

    juce::Label label;
    std::shared_ptr<juce::Font> font;
    Clock clock;
    bool sticky = false;
    int holdFrames = 0;
    juce::uint32 holdUntilMs = 0;
    double backgroundAlpha = 0.0;
    double textAlpha = 0.0;
    bool needMoreRepaint = true;
    juce::Component::SafePointer<juce::Component> mouseForwardComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterShower)
};
