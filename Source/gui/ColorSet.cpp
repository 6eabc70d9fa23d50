/*
 * Fills the twelve colours and three drawing flags for the scheme in use. setColorScheme is the
 * way in: it brings the number into range, sets the flags to true, writes one palette and then
 * turns off the flags that the scheme does without. Scheme 0 is written straight into colorParts,
 * while the tables and the channel rotation write through colorPointers, so partsToArray has to
 * run before either of those. The constructor sees to that and leaves scheme 0 in place.
 */
#include "gui/ColorSet.h"

#include "core/debug.h"

namespace
{
// Schemes 1 to 8 in palette order (red, green, blue, alpha). Schemes 3 and 4 are
// standardColors3 with its channels rotated once and twice.
const unsigned char standardColors2[ColorSet::numColors][4] = {
    { 180, 180, 180, 255 }, { 90, 90, 90, 255 },    { 180, 150, 70, 255 },  { 100, 48, 48, 255 },
    { 40, 40, 40, 255 },    { 28, 28, 28, 255 },    { 130, 130, 130, 196 }, { 70, 70, 70, 255 },
    { 50, 50, 50, 255 },    { 150, 70, 70, 255 },   { 0, 0, 0, 32 },        { 228, 228, 220, 255 },
};

// Serves schemes 2, 3 and 4. Rotation leaves its pure greys and blacks alone, so only entries 0,
// 2, 6, 9 and 11 change hue between the three.
const unsigned char standardColors3[ColorSet::numColors][4] = {
    { 130, 130, 255, 255 }, { 90, 90, 90, 255 },    { 150, 150, 160, 255 }, { 30, 30, 30, 255 },
    { 70, 70, 70, 255 },    { 0, 0, 0, 255 },       { 130, 130, 255, 196 }, { 50, 50, 50, 255 },
    { 60, 60, 60, 255 },    { 150, 70, 70, 255 },   { 0, 0, 0, 32 },        { 228, 228, 220, 255 },
};

// Scheme 5. From here on a table's number is one below its scheme's, because the table above
// covers three schemes.
const unsigned char standardColors4[ColorSet::numColors][4] = {
    { 170, 190, 210, 255 }, { 90, 90, 90, 255 },    { 180, 168, 88, 255 },  { 48, 70, 100, 255 },
    { 40, 40, 40, 255 },    { 28, 28, 28, 255 },    { 130, 130, 130, 196 }, { 60, 60, 60, 255 },
    { 50, 50, 50, 255 },    { 150, 70, 70, 255 },   { 0, 0, 0, 32 },        { 228, 228, 220, 255 },
};

// Scheme 6, used with keepTextColorWhenActive and frameColorOnSmallBoxes off.
const unsigned char standardColors5[ColorSet::numColors][4] = {
    { 165, 190, 255, 255 }, { 80, 95, 165, 255 },   { 160, 110, 138, 255 }, { 52, 8, 21, 255 },
    { 85, 85, 125, 255 },   { 0, 15, 25, 255 },     { 180, 190, 255, 255 }, { 120, 140, 185, 255 },
    { 135, 160, 205, 255 }, { 180, 65, 65, 255 },   { 0, 0, 30, 32 },       { 255, 230, 235, 255 },
};

const unsigned char standardColors6[ColorSet::numColors][4] = {
    { 170, 190, 210, 255 }, { 70, 70, 70, 255 },    { 180, 168, 88, 255 },  { 20, 30, 50, 255 },
    { 50, 50, 50, 255 },    { 28, 10, 0, 255 },     { 130, 130, 130, 196 }, { 70, 80, 90, 255 },
    { 80, 85, 90, 255 },    { 150, 70, 70, 255 },   { 0, 0, 0, 32 },        { 228, 228, 220, 255 },
};

// Scheme 8, also the fallback for negative remainders. Its colour 0 is dark, and the scheme draws
// slider thumbs in colour 1 instead.
const unsigned char standardColors7[ColorSet::numColors][4] = {
    { 25, 45, 55, 255 },    { 70, 110, 130, 255 },  { 85, 170, 185, 255 },  { 160, 160, 150, 255 },
    { 65, 60, 55, 255 },    { 65, 60, 55, 255 },    { 0, 0, 0, 64 },        { 130, 75, 65, 255 },
    { 120, 65, 60, 255 },   { 150, 70, 70, 255 },   { 0, 0, 0, 32 },        { 250, 250, 250, 255 },
};

// The casts keep the low eight bits, so each channel must already be in 0..255.
juce::Colour rgba(int r, int g, int b, int a)
{
    return juce::Colour((juce::uint8) r, (juce::uint8) g, (juce::uint8) b, (juce::uint8) a);
}
} // namespace

// Scheme 0 can be written before the pointers are set because setStandardColors doesn't use them.
ColorSet::ColorSet()
{
    for (auto& c : colorParts)
        c = juce::Colour(0x00000000);
    colorNr = 0;
    setStandardColors();
    partsToArray();
    keepTextColorWhenActive = true;
    frameColorOnSmallBoxes = true;
    pointerColorOnSliderThumb = true;
}

// Leaves colorNr and the flags as they are; the callers set those.
void ColorSet::setStandardColors()
{
    colorParts[0] = rgba(230, 240, 255, 255);
    colorParts[1] = rgba(144, 174, 200, 255);
    colorParts[2] = rgba(230, 160, 100, 255);
    colorParts[3] = rgba(90, 120, 140, 255);
    colorParts[4] = rgba(65, 83, 95, 255);
    colorParts[5] = rgba(30, 40, 50, 255);
    colorParts[6] = rgba(48, 50, 60, 196);
    colorParts[7] = rgba(80, 100, 120, 255);
    colorParts[8] = rgba(100, 120, 140, 255);
    colorParts[9] = rgba(60, 70, 80, 255);
    colorParts[10] = rgba(0, 0, 0, 48);
    colorParts[11] = rgba(0, 0, 0, 255);
}

void ColorSet::partsToArray()
{
    for (int j = 0; j < numColors; ++j)
        colorPointers[j] = &colorParts[j];
}

// The table must have numColors rows. The parameter type fixes only the four columns, so the
// compiler accepts a shorter table and the loop would read past its end.
void ColorSet::setColorSchemeMatrix(const unsigned char (*table)[4])
{
    for (int j = 0; j < numColors; ++j)
        *colorPointers[j] = rgba(table[j][0], table[j][1], table[j][2], table[j][3]);
}

// With entry 0 of standardColors3, (130, 130, 255) becomes (130, 255, 130) after one turn and
// (255, 130, 130) after two. A third turn would restore the original.
void ColorSet::rotateColors()
{
    for (int j = 0; j < numColors; ++j)
    {
        const auto c = *colorPointers[j];
        *colorPointers[j] = juce::Colour(c.getGreen(), c.getBlue(), c.getRed(), c.getAlpha());
    }
}

void ColorSet::setColorScheme(int colorNr_in)
{
    // The remainder keeps the sign of the number: -9 gives 0 and selects scheme 0, while -10 gives
    // -1 and reaches the default case.
    colorNr = colorNr_in % numSchemes;
    if (colorNr != colorNr_in)
        DBG2("WARNING: bad colorNr_in %i", colorNr_in);

    // The cases below only turn flags off. Without this reset, going from scheme 6 to scheme 1
    // would keep scheme 6's settings.
    keepTextColorWhenActive = true;
    frameColorOnSmallBoxes = true;
    pointerColorOnSliderThumb = true;

    switch (colorNr)
    {
        case 0:
            setStandardColors();
            break;
        case 1:
            setColorSchemeMatrix(standardColors2);
            break;
        case 2:
        case 3:
        case 4:
            setColorSchemeMatrix(standardColors3);
            // Scheme 2 gets no turn, scheme 3 one and scheme 4 two. The table has just been
            // rewritten, so turns don't add up over repeated selections.
            for (int i = 0; i < colorNr - 2; ++i)
                rotateColors();
            break;
        case 5:
            setColorSchemeMatrix(standardColors4);
            break;
        case 6:
            setColorSchemeMatrix(standardColors5);
            keepTextColorWhenActive = false;
            frameColorOnSmallBoxes = false;
            break;
        case 7:
            setColorSchemeMatrix(standardColors6);
            break;
        case 8:
            setColorSchemeMatrix(standardColors7);
            pointerColorOnSliderThumb = false;
            break;
        default:
            // A negative number whose remainder is not 0.
            DBG2("WARNING, bad color number, default to nr 8");
            // Goes one level deep, since 8 is in range, and replaces the negative colorNr with 8.
            setColorScheme(8);
            break;
    }
}

juce::String ColorSet::schemeName(int n)
{
    // The order must follow the cases of setColorScheme.
    static const char* const names[numSchemes] = { "alvendi blue", "quova diva",     "night and blue",
                                                   "night and green", "night and pink", "quova blue",
                                                   "ember and blue",  "Pevra blue",     "Vintage neon" };
    // Unlike setColorScheme, this doesn't wrap: 9 gives an empty string, not the name of scheme 0.
    if (n < 0 || n >= numSchemes)
        return {};
    return names[n];
}
