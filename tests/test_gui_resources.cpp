// The editor's generated textures and typeface: the generator writes the same bytes
// at every run (the bytes compiled in), each texture has its size and pixel format,
// the tiled metal textures have no seam, and the typeface measures text at the
// editor's four sizes.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "gui/CommonImages.h"
#include "gui/LogoComponent.h"
#include "synthGuiImages.h"

#include <cmath>
#include <set>

namespace
{
// Pairs a file name with the bytes compiled in for it. The data pointer is borrowed, never freed
// here.
struct Resource
{
    const char* file;
    const char* data;
    int size;
};

// The names must be those the generator gives its output, because the byte test looks each one up
// in the output folder. A resource left out of this list is not compared.
std::vector<Resource> embedded()
{
    return {
        { "leathercontrast01.png", synthGuiImages::leathercontrast01_png, synthGuiImages::leathercontrast01_pngSize },
        { "metalcontrast01.png", synthGuiImages::metalcontrast01_png, synthGuiImages::metalcontrast01_pngSize },
        { "metalcontrast02.png", synthGuiImages::metalcontrast02_png, synthGuiImages::metalcontrast02_pngSize },
        { "metalcontrast03.png", synthGuiImages::metalcontrast03_png, synthGuiImages::metalcontrast03_pngSize },
        { "customsmallfont.jucetypeface", synthGuiImages::customsmallfont_jucetypeface,
          synthGuiImages::customsmallfont_jucetypefaceSize },
    };
}

// Gives the generator an output folder and the font file. The result is true only if it starts,
// ends in time and exits with 0.
bool runGenerator(const juce::File& folder)
{
    juce::ChildProcess generator;
    if (!generator.start(juce::StringArray{ TAPLO_GUI_RESOURCE_GENERATOR, folder.getFullPathName(),
                                            TAPLO_GUI_FONT_FILE },
                         juce::ChildProcess::wantStdErr))
        return false;
    // A deadlock catcher only: the generator needs a few seconds.
    if (!generator.waitForProcessToFinish(300000))
        return false;
    return generator.getExitCode() == 0;
}

// Mean absolute grey difference between two columns (or rows) of the picture.
double meanDifference(const juce::Image& image, bool columns, int a, int b)
{
    // A column is as long as the picture is high, a row as long as it is wide.
    const int n = columns ? image.getHeight() : image.getWidth();
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const auto p = columns ? image.getPixelAt(a, i) : image.getPixelAt(i, a);
        const auto q = columns ? image.getPixelAt(b, i) : image.getPixelAt(i, b);
        // Alpha counts as well as brightness, so a seam in transparency alone still shows. Each
        // part lies in 0..1, which puts the result between 0 and 2.
        sum += std::abs(p.getPerceivedBrightness() - q.getPerceivedBrightness())
               + std::abs(p.getFloatAlpha() - q.getFloatAlpha());
    }
    return sum / n;
}

// The characters stored in a serialised custom typeface (read the way the
// framework writes it: name, style, ascent, default character, then the glyphs).
std::set<juce::juce_wchar> storedCharacters(const char* data, int size)
{
    // The false means the bytes are not copied, so they must outlive the stream.
    juce::MemoryInputStream raw(data, (size_t) size, false);
    juce::GZIPDecompressorInputStream in(raw);
    std::set<juce::juce_wchar> chars;
    // The header values are thrown away, but each read must stay, in this order, to bring the
    // stream to the glyph count.
    in.readString();
    in.readBool();
    in.readBool();
    in.readFloat();
    in.readShort(); // default character (UTF-16, all of ours in the basic plane)
    const int numGlyphs = in.readInt();
    // The stream check ends the loop early if the data is shorter than the count claims.
    for (int i = 0; i < numGlyphs && !in.isExhausted(); ++i)
    {
        // readShort is signed. Without the step through uint16, a code such as 0x8000 would turn
        // negative and widen to a wrong character.
        const auto c = (juce::juce_wchar) (juce::uint16) in.readShort();
        in.readFloat();
        juce::Path path;
        path.loadPathFromStream(in);
        // A glyph without an outline counts as missing, except for the two spaces, which have
        // nothing to draw.
        if (!path.isEmpty() || c == ' ' || c == 0xa0)
            chars.insert(c);
    }
    return chars;
}
} // namespace

TEST(GuiResources, GeneratorWritesTheSameBytesAtEveryRunAndTheBuildCompiledThem)
{
    // Separate folders keep the second run from overwriting the first run's files before they are
    // compared.
    taplo_test::TempDir first, second;
    ASSERT_TRUE(runGenerator(first.path()));
    ASSERT_TRUE(runGenerator(second.path()));

    for (const auto& r : embedded())
    {
        SCOPED_TRACE(r.file);
        juce::MemoryBlock a, b;
        ASSERT_TRUE(first.file(r.file).loadFileAsData(a));
        ASSERT_TRUE(second.file(r.file).loadFileAsData(b));
        // Two empty files would also be equal, so a minimum size is asked for first.
        EXPECT_GT(a.getSize(), 100u);
        EXPECT_TRUE(a == b);
        // Comparing one run is enough, since the line above checks that both runs agree.
        EXPECT_TRUE(a == juce::MemoryBlock(r.data, (size_t) r.size));
    }
}

TEST(GuiResources, TexturesDecodeToTheirSizesAndPixelFormats)
{
    struct Case
    {
        const char* data;
        int size;
        int width, height;
        bool alpha;
    };
    const Case cases[] = {
        { synthGuiImages::leathercontrast01_png, synthGuiImages::leathercontrast01_pngSize, 1280, 800, false },
        { synthGuiImages::metalcontrast01_png, synthGuiImages::metalcontrast01_pngSize, 900, 900, true },
        { synthGuiImages::metalcontrast02_png, synthGuiImages::metalcontrast02_pngSize, 1280, 800, false },
        { synthGuiImages::metalcontrast03_png, synthGuiImages::metalcontrast03_pngSize, 24, 24, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        // PNG colour type in the header: 2 RGB, 6 RGBA (8 bits per channel).
        ASSERT_GT(c.size, 26);
        // The PNG signature takes 8 bytes, the chunk length and type 8, width and height 8. Bit
        // depth is therefore at offset 24 and colour type at 25, which is why the size must exceed
        // 26.
        EXPECT_EQ((int) (unsigned char) c.data[24], 8);
        EXPECT_EQ((int) (unsigned char) c.data[25], c.alpha ? 6 : 2);

        const auto image = juce::ImageFileFormat::loadFrom(c.data, (size_t) c.size);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), c.width);
        EXPECT_EQ(image.getHeight(), c.height);
        EXPECT_EQ(image.hasAlphaChannel(), c.alpha);
    }

    // The editor's texture set holds the same pictures.
    Images images;
    EXPECT_EQ(images.leatherImage.getBounds(), juce::Rectangle<int>(1280, 800));
    EXPECT_EQ(images.metalImage1.getBounds(), juce::Rectangle<int>(900, 900));
    EXPECT_EQ(images.metalImage2.getBounds(), juce::Rectangle<int>(1280, 800));
    EXPECT_EQ(images.metalImage3.getBounds(), juce::Rectangle<int>(24, 24));

    // Several texture sets share one decoded copy.
    Images other;
    // This compares addresses, not pixels: equal pictures decoded twice would fail.
    EXPECT_EQ(other.metalImage1.getPixelData(), images.metalImage1.getPixelData());
}

TEST(GuiResources, TiledMetalTexturesHaveNoSeam)
{
    const Images images;
    for (const auto* image : { &images.metalImage1, &images.metalImage2, &images.metalImage3 })
    {
        SCOPED_TRACE(image->getWidth());
        for (const bool columns : { true, false })
        {
            const int n = columns ? image->getWidth() : image->getHeight();
            double inside = 0.0;
            // n columns have n - 1 neighbouring pairs, so 24 columns give 23 steps. The pair
            // across the wrap is left out and measured separately below.
            for (int i = 0; i + 1 < n; ++i)
                inside += meanDifference(*image, columns, i, i + 1);
            // A completely flat texture would give 0 here and fail the strict comparison below.
            inside /= n - 1;
            // The step across the wrap is no larger than a typical step between neighbours.
            EXPECT_LT(meanDifference(*image, columns, n - 1, 0), 1.5 * inside);
        }
    }
}

TEST(GuiResources, TypefaceHoldsPrintableAsciiAndTheEllipsis)
{
    const auto chars = storedCharacters(synthGuiImages::customsmallfont_jucetypeface,
                                        synthGuiImages::customsmallfont_jucetypefaceSize);
    // The range 0x20 to 0x7e is 95 characters. The result is a set, so a count is 0 or 1.
    for (juce::juce_wchar c = 0x20; c < 0x7f; ++c)
        EXPECT_EQ(chars.count(c), 1u) << "character " << (int) c;
    EXPECT_EQ(chars.count(0x2026), 1u);
}

TEST(GuiResources, FontsOfTheFourEditorSizesMeasureText)
{
    const auto typeface = createEmbeddedTypeface();
    ASSERT_NE(typeface, nullptr);

    const juce::String text("Taplo OZMI AUDIO version 2.2");
    // Starting at 0 makes the first size prove a positive width. The sizes must stay in ascending
    // order for the later comparisons.
    float previousWidth = 0.0f;
    for (const float height : { 9.0f, 14.0f, 17.0f, 29.0f })
    {
        SCOPED_TRACE(height);
        const auto font = makeFont(typeface, height);
        EXPECT_FLOAT_EQ(font->getHeight(), height);
        // The same pointer shows that the font uses the embedded typeface and not a substitute.
        EXPECT_EQ(font->getTypefacePtr(), typeface);
        const float width = font->getStringWidthFloat(text);
        EXPECT_GT(width, previousWidth);
        previousWidth = width;

        // The glyphs draw.
        juce::Image image(juce::Image::ARGB, (int) width + 4, (int) height + 4, true);
        {
            // The inner scope destroys the graphics context before the pixels are read.
            juce::Graphics g(image);
            g.setColour(juce::Colours::white);
            g.setFont(*font);
            // The y value is the baseline, so the ascent is added to keep the glyph tops inside
            // the picture.
            g.drawSingleLineText(text, 2, (int) (font->getAscent()) + 2);
        }
        int lit = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                lit += image.getPixelAt(x, y).getAlpha() > 128 ? 1 : 0;
        // At least a twentieth of the text's area must be lit: a width of 200 at height 14 needs
        // more than 140 pixels.
        EXPECT_GT(lit, (int) (width * height / 20.0f));
    }
    const auto f9 = makeFont(typeface, 9.0f);
    const auto f29 = makeFont(typeface, 29.0f);
    // Width should grow in proportion to height, here by about 3.22.
    EXPECT_NEAR(f29->getStringWidthFloat(text) / f9->getStringWidthFloat(text), 29.0 / 9.0, 0.1);
}

TEST(GuiResources, ProjectVersionIsTwoPointTwo)
{
    // The project version has three parts, while the logo's text shows only two, so both need
    // changing with a new minor version.
    EXPECT_STREQ(ProjectInfo::versionString, "2.2.0");
    EXPECT_EQ(LogoComponent::versionText(), "version 2.2");
}
