#pragma once
// The editor's textures and typeface, decoded from the image data compiled into
// the plug-in (namespace synthGuiImages).

#include <JuceHeader.h>

#include <memory>

// The four textures. They come from the framework's image cache, so editors open
// at the same time share one decoded copy of each. Data that cannot be decoded
// leaves a null image, which the drawing code skips.
class Images
{
public:
    Images();
    ~Images();

    juce::Image leatherImage; // 1280 x 800 RGB; no drawing reads it
    juce::Image metalImage1;  // 900 x 900 ARGB: knob bodies (rotated), page boxes (tiled)
    juce::Image metalImage2;  // 1280 x 800 RGB: tiled over page backgrounds
    juce::Image metalImage3;  // 24 x 24 ARGB: knob stars, slider thumbs, button faces

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Images)
};

// The program's typeface, read from the embedded serialised custom typeface. Each
// call reads a new object; the fonts made on it keep it alive.
juce::Typeface::Ptr createEmbeddedTypeface();

// A font of the given height on the typeface.
std::shared_ptr<juce::Font> makeFont(const juce::Typeface::Ptr& typeface, float height);
