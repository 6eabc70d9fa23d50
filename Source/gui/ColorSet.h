#pragma once
// The editor's palette: twelve colours addressed by index, switchable between nine
// colour schemes. The roles of the indices are fixed: 0 pointer and highlight,
// 1 knob body and hover, 2 value and pressed state, 3 page background, 4 control
// face, 5 slider track, 6 rims and outlines, 7 large box fill, 8 small box fill,
// 9 unused, 10 shadow, 11 text.
//
// Components keep a pointer to their look and feel's set; a scheme change rewrites
// the colours in place, so it shows at each component's next paint.

#include <JuceHeader.h>

class ColorSet
{
public:
    static constexpr int numColors = 12;
    static constexpr int numSchemes = 9;

    ColorSet();

    // Writes the colours of scheme 0.
    void setStandardColors();
    // Points colorPointers[j] at colorParts[j].
    void partsToArray();
    // Colour j becomes the quadruple j of the table (red, green, blue, alpha).
    void setColorSchemeMatrix(const unsigned char (*table)[4]);
    // Red takes green, green takes blue, blue takes red; alpha stays.
    void rotateColors();
    // Selects a scheme; numbers outside 0..8 are logged and mapped (9 -> 0, 12 -> 3, -1 -> 8).
    void setColorScheme(int colorNr_in);

    // The menu name of scheme n (0..8), or an empty string.
    static juce::String schemeName(int n);

    juce::Colour colorParts[numColors];
    juce::Colour* colorPointers[numColors];
    bool keepTextColorWhenActive = true;   // pressed text stays colour 11 (else colour 1)
    bool frameColorOnSmallBoxes = true;    // small box outlines in colour 6 (else colour 1)
    bool pointerColorOnSliderThumb = true; // slider thumb in colour 0 (else colour 1)
    int colorNr = 0;

private:
    // Copies would keep pointers into the source.
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColorSet)
};
