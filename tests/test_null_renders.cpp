// Null test of the engine's speed work: the cases of null/null_render.cpp (every
// voice type with its default values, two other value sets and every value at 0
// and at 1, every voice type's full decay, and the whole default kit through the
// sequencer with the strips, reverb and echo at five value sets) rendered by this
// build must match the renders of the reference commit (built by
// null/make-reference.sh) to below -100 dB of the reference's peak, on every
// output channel, at 44100, 48000 and 96000 Hz. The renderer runs as a child
// process, so its random sequences start as in the reference run. Without
// reference renders the test fails, unless the script found no way to read the
// pinned commit here (no git, no clone, a shallow clone): then it skips with the
// script's warning.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Render
{
    int channels = 0;
    int frames = 0;
    std::vector<float> samples; // channel-major
};

bool readRender(const juce::File& file, Render& render)
{
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block) || block.getSize() < 12)
        return false;
    const char* bytes = static_cast<const char*>(block.getData());
    std::int32_t header[3];
    std::memcpy(header, bytes, sizeof header);
    render.channels = header[0];
    render.frames = header[1];
    if (render.channels < 0 || render.frames < 0 || header[2] < 0 || header[2] > render.channels
        || block.getSize() != 12 + static_cast<size_t>(header[2]) * (4 + 4 * static_cast<size_t>(render.frames)))
        return false;
    // Channels left out of the file are silent.
    render.samples.assign(static_cast<size_t>(render.channels) * static_cast<size_t>(render.frames), 0.0f);
    size_t offset = 12;
    for (int k = 0; k < header[2]; ++k)
    {
        std::int32_t channel;
        std::memcpy(&channel, bytes + offset, sizeof channel);
        offset += 4;
        if (channel < 0 || channel >= render.channels)
            return false;
        std::memcpy(render.samples.data() + static_cast<size_t>(channel) * static_cast<size_t>(render.frames),
                    bytes + offset, 4 * static_cast<size_t>(render.frames));
        offset += 4 * static_cast<size_t>(render.frames);
    }
    return true;
}

// For a voice type's decay case ("<type>_tail", the type in slot = its number):
// the peak of the slot's own output over the last tenth of the render against its
// peak over the whole, in dB, so a case too short to hold the whole decay shows.
// 0 for any other case.
double tailEndLevel(const std::string& name, const Render& render)
{
    const char* types[] = {"kick", "hihat", "tom", "snare", "cymbal", "sample", "zintu"};
    for (int slot = 0; slot < 7; ++slot)
    {
        if (name != std::string(types[slot]) + "_tail")
            continue;
        float whole = 0.0f, end = 0.0f;
        for (int ch = 6 + 2 * slot; ch < 8 + 2 * slot && ch < render.channels; ++ch)
            for (int i = 0; i < render.frames; ++i)
            {
                const float x = std::abs(render.samples[static_cast<size_t>(ch) * render.frames + i]);
                whole = std::max(whole, x);
                if (i >= render.frames - render.frames / 10)
                    end = std::max(end, x);
            }
        return end > 0.0f ? 20.0 * std::log10(static_cast<double>(end) / whole) : -400.0;
    }
    return 0.0;
}

void compareRate(int rate)
{
    const juce::File referenceRoot(TAPLO_NULL_REFERENCE_DIR);
    const juce::File referenceDir = referenceRoot.getChildFile(juce::String(rate));
    if (!referenceRoot.getChildFile("complete").existsAsFile())
    {
        const auto why = referenceRoot.getChildFile("unavailable").loadFileAsString().trim();
        if (why.startsWith("SKIP "))
            GTEST_SKIP() << why.substring(5);
        FAIL() << "no reference renders in " << TAPLO_NULL_REFERENCE_DIR << ": "
               << (why.startsWith("FAIL ") ? why.substring(5)
                                           : juce::String("tests/null/make-reference.sh did not make them"));
    }

    const juce::File renderDir(juce::String(TAPLO_NULL_OUTPUT_DIR) + "/" + juce::String(rate));
    renderDir.deleteRecursively();
    // The three rates run as parallel tests: a creation of the shared parent
    // folder can lose its race with another's, so try again while it is missing.
    for (int attempt = 0; attempt < 3 && !renderDir.isDirectory(); ++attempt)
        renderDir.createDirectory();
    ASSERT_TRUE(renderDir.isDirectory()) << renderDir.getFullPathName();
    const std::string emulator = TAPLO_NULL_RENDER_EMULATOR;
    const std::string command = (emulator.empty() ? "" : emulator + " ") + "\"" + TAPLO_NULL_RENDER + "\" "
                                + std::to_string(rate) + " \"" + renderDir.getFullPathName().toStdString() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const auto references = referenceDir.findChildFiles(juce::File::findFiles, false, "*.f32");
    ASSERT_GE(references.size(), 47) << "7 voice types x (5 value sets and a tail) and the kit at 5 value sets";
    for (const auto& referenceFile : references)
    {
        const auto name = referenceFile.getFileNameWithoutExtension().toStdString();
        Render reference, rendered;
        ASSERT_TRUE(readRender(referenceFile, reference)) << name;
        ASSERT_TRUE(readRender(renderDir.getChildFile(referenceFile.getFileName()), rendered)) << name;
        ASSERT_EQ(rendered.channels, reference.channels) << name;
        ASSERT_EQ(rendered.frames, reference.frames) << name;

        float peak = 0.0f;
        float worst = 0.0f;
        for (size_t i = 0; i < reference.samples.size(); ++i)
        {
            peak = std::max(peak, std::abs(reference.samples[i]));
            const float d = std::abs(rendered.samples[i] - reference.samples[i]);
            worst = std::isnan(d) ? INFINITY : std::max(worst, d);
        }
        if (peak == 0.0f)
        {
            EXPECT_EQ(worst, 0.0f) << name << ": the reference is silent";
            continue;
        }
        const double db = worst > 0.0f ? 20.0 * std::log10(static_cast<double>(worst) / peak) : -400.0;
        EXPECT_LT(db, -100.0) << name << " at " << rate << " Hz: difference " << worst << " against peak " << peak;
        std::printf("%-14s %6d Hz  peak %.4f  difference %.1f dB\n", name.c_str(), rate, static_cast<double>(peak),
                    db);
        if (name.size() > 5 && name.compare(name.size() - 5, 5, "_tail") == 0)
            EXPECT_LT(tailEndLevel(name, reference), -100.0) << name << " at " << rate << " Hz: the decay goes on "
                                                             << "past the render";
    }
}
} // namespace

TEST(NullRenders, MatchReferenceAt44100) { compareRate(44100); }
TEST(NullRenders, MatchReferenceAt48000) { compareRate(48000); }
TEST(NullRenders, MatchReferenceAt96000) { compareRate(96000); }
