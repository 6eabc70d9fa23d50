/*
 * Decodes the embedded textures and builds fonts from the embedded typeface. A texture that fails
 * to decode is logged and stays null, and a missing typeface gives a default font, so neither
 * stops the editor from opening.
 */
#include "gui/CommonImages.h"

#include "core/debug.h"
#include "synthGuiImages.h"

namespace
{
void loadOnce(juce::Image& image, const char* data, int size)
{
    // An image that is already set is kept; the second test catches a failed decode.
    if (image.isNull())
        image = juce::ImageCache::getFromMemory(data, size);
    if (image.isNull())
        DBG2("WARNING: texture data could not be decoded");
}
} // namespace

Images::Images()
{
    DBG2("loading leatherimage");
    loadOnce(leatherImage, synthGuiImages::leathercontrast01_png, synthGuiImages::leathercontrast01_pngSize);
    DBG2("loading metalimage1");
    loadOnce(metalImage1, synthGuiImages::metalcontrast01_png, synthGuiImages::metalcontrast01_pngSize);
    DBG2("loading metalimage2");
    loadOnce(metalImage2, synthGuiImages::metalcontrast02_png, synthGuiImages::metalcontrast02_pngSize);
    DBG2("loading metalimage3");
    loadOnce(metalImage3, synthGuiImages::metalcontrast03_png, synthGuiImages::metalcontrast03_pngSize);
}

Images::~Images() = default;

juce::Typeface::Ptr createEmbeddedTypeface()
{
    // The stream only wraps the embedded bytes; the typeface copies what it reads.
    juce::MemoryInputStream stream(synthGuiImages::customsmallfont_jucetypeface,
                                   (size_t) synthGuiImages::customsmallfont_jucetypefaceSize, false);
    return new juce::CustomTypeface(stream);
}

// The result is never null. Without a typeface the default font still gets the requested height,
// so text keeps its size.
std::shared_ptr<juce::Font> makeFont(const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface == nullptr)
    {
        DBG2("WARNING: no typeface, using the default font");
        return std::make_shared<juce::Font>(height);
    }
    return std::make_shared<juce::Font>(juce::Font(typeface).withHeight(height));
}
