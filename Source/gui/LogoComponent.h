#pragma once
// The product logo of a drum page, a small instrument of its own: it pulses when a
// note of its slot is played, a plain press shrinks it and plays the slot (release:
// it springs out), a right-button or modifier press sets it spinning, and a plain
// drag up or down tilts it. Every paint advances the animation one step; the logo
// is on its page's repaint timer only while it moves.

#include <JuceHeader.h>

#include "gui/Colorable.h"

#include <atomic>
#include <memory>

class ComponentRepaintTimer;
class DrumSetup;

class LogoComponent : public Colorable
{
public:
    LogoComponent(const juce::String& name, std::shared_ptr<juce::Font> titleFont,
                  std::shared_ptr<juce::Font> versionFont, std::shared_ptr<EventAggregator> eventAggregator,
                  ComponentRepaintTimer& repaintTimer, int sectionNr, DrumSetup& drumSetup);
    ~LogoComponent() override;

    // EVENT_NOTE_PLAYED of this slot starts a pulse. Notes are delivered on the
    // message thread; one arriving elsewhere is only flagged and shows at the next paint.
    void receiveEvent(EventType type, int value) override;

    void mouseMove(const juce::MouseEvent&) override {}
    void mouseEnter(const juce::MouseEvent&) override {}
    void mouseExit(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    double getScale() const { return scale; }
    double getRotation() const { return rotation; }
    bool isSpinning() const { return spinMode; }
    double getSpin() const { return spin; }
    int getSectionNr() const { return sectionNr; }

    // "version " and the project version up to its last '.'.
    static juce::String versionText();

private:
    void startPulse();
    // One animation step; true once the animation has settled.
    bool advance();

    DrumSetup& drumSetup;
    ComponentRepaintTimer& repaintTimer;
    const int sectionNr;
    std::shared_ptr<juce::Font> titleFont;
    std::shared_ptr<juce::Font> versionFont;
    juce::Image generatedBackground;
    double scale = 1.0;
    double rotation = 0.0;
    bool spinMode = false;
    double spin = 0.0;
    double wobblePhase = 0.0;
    double swingPhase = 0.0;
    int lastDragY = 0;
    std::atomic<bool> pendingPulse{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LogoComponent)
};
