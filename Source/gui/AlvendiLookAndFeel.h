#pragma once
// The program's look and feel. It owns the editor's palette (ColorSet), refers to
// the editor's textures (Images) and holds its fonts; it draws knobs, horizontal
// sliders, framework text buttons, toggle buttons and tick boxes, table headers and
// the spline slider. Everything else is the framework's V3 drawing.
//
// One look and feel per editor: the editor sets it on itself (so every component
// inside resolves to it) and also installs it as the process default. It must
// outlive every component that has it set; the editor clears its own before the
// look and feel goes.

#include <JuceHeader.h>

#include "gui/ColorSet.h"
#include "gui/CommonImages.h"

#include <atomic>
#include <memory>

class SplineComponent;

// Editor preferences shared by every editor of the process, read by the drawing:
// the 3-D look (shadows, textures, gloss) and thin knob lines. Both start true.
extern std::atomic<bool> draw_shadows;
extern std::atomic<bool> thin_line_knobs;

class AlvendiLookAndFeel : public juce::LookAndFeel_V3
{
public:
    explicit AlvendiLookAndFeel(const Images& images);
    ~AlvendiLookAndFeel() override;

    void setMediumFont(std::shared_ptr<juce::Font> font);
    void setSmallFont(std::shared_ptr<juce::Font> font);
    void setMediumSmallFont(std::shared_ptr<juce::Font> font);
    std::shared_ptr<juce::Font> getMediumFont() const { return mediumFont; }
    std::shared_ptr<juce::Font> getSmallFont() const { return smallFont; }
    std::shared_ptr<juce::Font> getMediumSmallFont() const { return mediumSmallFont; }

    void setColorScheme(int colorNr);
    const Images& getImages() const { return images; }

    //==========================================================================
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isMouseOverButton, bool isButtonDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isMouseOverButton, bool isButtonDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isMouseOverButton, bool isButtonDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isMouseOverButton, bool isButtonDown) override;

    juce::Font getPopupMenuFont() override;

    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                          juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;

    void drawTableHeaderBackground(juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;

    // The curve of a SplineComponent (not a framework operation).
    void drawSplineComponent(juce::Graphics&, SplineComponent&);

    // A slider position or value as drawn: NaN becomes 0, everything is clamped to 0..1.
    static float drawablePosition(double value);

    ColorSet colorSet;

private:
    const juce::Colour& colour(int index) const { return colorSet.colorParts[index]; }
    // The medium-small font, or a plain 10-pixel font (with a warning) when none is set.
    juce::Font mediumSmallOrFallback() const;

    const Images& images;
    std::shared_ptr<juce::Font> mediumFont;
    std::shared_ptr<juce::Font> mediumSmallFont;
    std::shared_ptr<juce::Font> smallFont;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlvendiLookAndFeel)
};
