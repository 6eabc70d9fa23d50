// Writes the editor's textures and typeface into one folder:
//   leathercontrast01.png   1280 x 800 RGB   leather grain
//   metalcontrast01.png      900 x 900 RGBA  brushed metal (knob bodies, box patterns)
//   metalcontrast02.png     1280 x 800 RGB   brushed metal (page backgrounds)
//   metalcontrast03.png       24 x 24  RGBA  fine metal grain (stars, thumbs, buttons)
//   customsmallfont.jucetypeface  a serialised juce::CustomTypeface copied from a font file
//
// The metal textures are tiled, so every noise layer is periodic over the picture:
// the right edge continues into the left one and the bottom into the top. All
// randomness comes from fixed seeds, so every run writes the same bytes.
//
// Usage: GuiResourceGenerator <output folder> <font file (.ttf)>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
// splitmix64: small, fast and the same everywhere.
class Random64
{
public:
    explicit Random64(uint64_t seed) : state(seed) {}

    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double uniform() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    uint64_t state;
};

// A field of values over a w x h picture, read with wrap-around.
struct Field
{
    int w = 0, h = 0;
    std::vector<float> v;

    Field(int width, int height) : w(width), h(height), v((size_t) width * (size_t) height, 0.0f) {}
    float& at(int x, int y) { return v[(size_t) y * (size_t) w + (size_t) x]; }
    float at(int x, int y) const { return v[(size_t) y * (size_t) w + (size_t) x]; }
};

double smooth(double t)
{
    return t * t * (3.0 - 2.0 * t);
}

// Value noise with cellsX x cellsY random lattice values, periodic over the picture.
void addPeriodicNoise(Field& f, int cellsX, int cellsY, double amplitude, Random64& rng)
{
    std::vector<double> lattice((size_t) cellsX * (size_t) cellsY);
    for (auto& value : lattice)
        value = rng.uniform() * 2.0 - 1.0;

    auto latticeAt = [&](int i, int j) {
        i = ((i % cellsX) + cellsX) % cellsX;
        j = ((j % cellsY) + cellsY) % cellsY;
        return lattice[(size_t) j * (size_t) cellsX + (size_t) i];
    };

    for (int y = 0; y < f.h; ++y)
    {
        const double gy = (double) y * cellsY / f.h;
        const int j = (int) std::floor(gy);
        const double ty = smooth(gy - j);
        for (int x = 0; x < f.w; ++x)
        {
            const double gx = (double) x * cellsX / f.w;
            const int i = (int) std::floor(gx);
            const double tx = smooth(gx - i);
            const double top = latticeAt(i, j) + (latticeAt(i + 1, j) - latticeAt(i, j)) * tx;
            const double bottom = latticeAt(i, j + 1) + (latticeAt(i + 1, j + 1) - latticeAt(i, j + 1)) * tx;
            f.at(x, y) += (float) (amplitude * (top + (bottom - top) * ty));
        }
    }
}

// Independent noise per pixel (periodic trivially).
void addGrain(Field& f, double amplitude, Random64& rng)
{
    for (auto& value : f.v)
        value += (float) (amplitude * (rng.uniform() * 2.0 - 1.0));
}

// Cellular creases: one feature point per cell, distances measured across the wrap.
void addCreases(Field& f, int cellsX, int cellsY, double depth, Random64& rng)
{
    const double cellW = (double) f.w / cellsX;
    const double cellH = (double) f.h / cellsY;
    std::vector<double> px((size_t) cellsX * (size_t) cellsY), py(px.size());
    for (size_t k = 0; k < px.size(); ++k)
    {
        px[k] = rng.uniform();
        py[k] = rng.uniform();
    }

    for (int y = 0; y < f.h; ++y)
    {
        const int cj = (int) (y / cellH);
        for (int x = 0; x < f.w; ++x)
        {
            const int ci = (int) (x / cellW);
            double d1 = 1e30, d2 = 1e30;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di)
                {
                    const int i = ci + di;
                    const int j = cj + dj;
                    const int wi = ((i % cellsX) + cellsX) % cellsX;
                    const int wj = ((j % cellsY) + cellsY) % cellsY;
                    const size_t k = (size_t) wj * (size_t) cellsX + (size_t) wi;
                    const double fx = (i + px[k]) * cellW;
                    const double fy = (j + py[k]) * cellH;
                    const double d = std::hypot(fx - x, fy - y);
                    if (d < d1)
                    {
                        d2 = d1;
                        d1 = d;
                    }
                    else if (d < d2)
                    {
                        d2 = d;
                    }
                }
            const double edge = juce::jlimit(0.0, 1.0, (d2 - d1) / (0.25 * cellW));
            f.at(x, y) -= (float) (depth * (1.0 - edge) * (1.0 - edge));
        }
    }
}

juce::uint8 toByte(double value)
{
    return (juce::uint8) juce::jlimit(0, 255, (int) std::lround(value));
}

// Grey levels around base (0..255) from the field, tinted, with optional alpha field.
juce::Image render(const Field& luminance, double base, double contrast, juce::Colour tint, const Field* alpha,
                   double alphaBase, double alphaRange)
{
    const bool withAlpha = alpha != nullptr;
    juce::Image image(withAlpha ? juce::Image::ARGB : juce::Image::RGB, luminance.w, luminance.h, false,
                      juce::SoftwareImageType());
    juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < luminance.h; ++y)
        for (int x = 0; x < luminance.w; ++x)
        {
            const double l = base + contrast * luminance.at(x, y);
            const auto r = toByte(l * tint.getFloatRed());
            const auto g = toByte(l * tint.getFloatGreen());
            const auto b = toByte(l * tint.getFloatBlue());
            const auto a = withAlpha ? toByte(alphaBase + alphaRange * alpha->at(x, y)) : (juce::uint8) 255;
            data.setPixelColour(x, y, juce::Colour(r, g, b, a));
        }
    return image;
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream(image, out);
}

juce::Image leather()
{
    Random64 rng(0x1ea7e5c0ffee0001ull);
    Field f(1280, 800);
    addPeriodicNoise(f, 16, 10, 0.35, rng);
    addPeriodicNoise(f, 64, 40, 0.2, rng);
    addCreases(f, 40, 25, 0.6, rng);
    addPeriodicNoise(f, 320, 200, 0.12, rng);
    addGrain(f, 0.05, rng);
    return render(f, 118.0, 70.0, juce::Colour(255, 226, 196), nullptr, 0.0, 0.0);
}

// Brushed metal: long horizontal streaks over a slow cloudy layer.
Field brushed(int w, int h, int streakCellsX, int streakCellsY, uint64_t seed)
{
    Random64 rng(seed);
    Field f(w, h);
    addPeriodicNoise(f, juce::jmax(1, w / 300), juce::jmax(1, h / 300), 0.45, rng);
    addPeriodicNoise(f, streakCellsX, streakCellsY, 0.35, rng);
    addPeriodicNoise(f, streakCellsX * 2, streakCellsY * 2, 0.25, rng);
    addGrain(f, 0.06, rng);
    return f;
}

juce::Image metal1()
{
    const Field f = brushed(900, 900, 3, 300, 0x3e7a1c0ffee00001ull);
    Random64 rng(0x3e7a1c0ffee000a1ull);
    Field a(900, 900);
    addPeriodicNoise(a, 6, 6, 1.0, rng);
    return render(f, 150.0, 100.0, juce::Colour(238, 242, 250), &a, 225.0, 30.0);
}

juce::Image metal2()
{
    const Field f = brushed(1280, 800, 4, 400, 0x3e7a1c0ffee00002ull);
    return render(f, 140.0, 90.0, juce::Colour(240, 242, 246), nullptr, 0.0, 0.0);
}

juce::Image metal3()
{
    Random64 rng(0x3e7a1c0ffee00003ull);
    Field f(24, 24);
    addPeriodicNoise(f, 2, 8, 0.5, rng);
    addGrain(f, 0.35, rng);
    Field a(24, 24);
    addPeriodicNoise(a, 3, 3, 1.0, rng);
    return render(f, 150.0, 110.0, juce::Colour(240, 242, 248), &a, 220.0, 35.0);
}

// Printable ASCII, the Latin-1 letters and signs, and the ellipsis.
bool writeTypeface(const juce::File& fontFile, const juce::File& out)
{
    juce::MemoryBlock fontData;
    if (!fontFile.loadFileAsData(fontData) || fontData.getSize() == 0)
    {
        std::fprintf(stderr, "cannot read font file %s\n", fontFile.getFullPathName().toRawUTF8());
        return false;
    }
    auto source = juce::Typeface::createSystemTypefaceFor(fontData.getData(), fontData.getSize());
    if (source == nullptr)
    {
        std::fprintf(stderr, "cannot load font file %s\n", fontFile.getFullPathName().toRawUTF8());
        return false;
    }

    juce::CustomTypeface typeface;
    typeface.setCharacteristics("Taplo Sans", source->getAscent(), false, false, ' ');
    typeface.addGlyphsFromOtherTypeface(*source, 0x20, 0x7f - 0x20);
    typeface.addGlyphsFromOtherTypeface(*source, 0xa0, 0x100 - 0xa0);
    typeface.addGlyphsFromOtherTypeface(*source, 0x2026, 1);

    out.deleteFile();
    juce::FileOutputStream stream(out);
    if (!stream.openedOk())
        return false;
    return typeface.writeToStream(stream);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <output folder> <font file>\n", argv[0]);
        return 2;
    }

    // Sets up and later releases the framework's singletons (the font cache among them).
    juce::ScopedJuceInitialiser_GUI framework;

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::File fontFile = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    if (!folder.createDirectory())
    {
        std::fprintf(stderr, "cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    bool ok = writePng(leather(), folder.getChildFile("leathercontrast01.png"));
    ok = ok && writePng(metal1(), folder.getChildFile("metalcontrast01.png"));
    ok = ok && writePng(metal2(), folder.getChildFile("metalcontrast02.png"));
    ok = ok && writePng(metal3(), folder.getChildFile("metalcontrast03.png"));
    ok = ok && writeTypeface(fontFile, folder.getChildFile("customsmallfont.jucetypeface"));
    if (!ok)
    {
        std::fprintf(stderr, "writing the GUI resources failed\n");
        return 1;
    }
    return 0;
}
