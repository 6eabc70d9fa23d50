// The granular noise texture: default textures from the built-in samples,
// loading by descriptor, name and file, refusal of bad sources, and the
// peer group of a snare slot.

#include "core/EventAggregator.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "voices/GranularBuffer.h"
#include "voices/allThumps.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <thread>

namespace
{
// Each call makes a separate aggregator, so buffers built with it share no bus.
std::shared_ptr<EventAggregator> makeBus()
{
    return std::make_shared<EventAggregator>("granularTest");
}

float peakOf(const juce::AudioBuffer<float>& b, int ch)
{
    return b.getMagnitude(ch, 0, b.getNumSamples());
}

// Takes a copy, because a later load replaces the samples behind the buffer's read pointer.
std::vector<float> channel0(const GranularBuffer& b)
{
    return std::vector<float>(b.getReadPointer(0), b.getReadPointer(0) + b.getNumSamples());
}

// Compares sizes first so that std::equal cannot read past the shorter side. The match is exact,
// which tells an untouched texture from a rebuilt one.
bool sameTexture(const GranularBuffer& b, const std::vector<float>& before)
{
    return (int) before.size() == b.getNumSamples()
           && std::equal(before.begin(), before.end(), b.getReadPointer(0));
}

// A fixed seed gives the same samples on each run. nextFloat lies in 0..1 without 1, so the values
// run from -level up to just below level.
std::vector<float> noiseSamples(int n, float level, unsigned seed)
{
    juce::Random random((juce::int64) seed);
    std::vector<float> v((size_t) n);
    for (auto& x : v)
        x = level * (random.nextFloat() * 2.0f - 1.0f);
    return v;
}

// Normalised by both energies, so scaling either signal changes nothing: 1 means the same shape, 0
// unrelated. Neither input may be all zero, or the division is 0 / 0. The mean is not removed,
// which suits noise centred on zero.
double correlation(const float* a, const float* b, int n)
{
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < n; ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// Largest run of exact zeros in channel 0 before the final grain-sized tail.
int longestSilence(const GranularBuffer& b)
{
    const float* x = b.getReadPointer(0);
    int longest = 0, run = 0;
    // Stops two grains before the end, where fewer grains overlap and silence is no sign of a gap.
    for (int i = 0; i < b.getGranularBufferSize() - 2 * b.grainSize; ++i)
    {
        run = x[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}
} // namespace

// One row per slot: how to construct the buffer, which sample to load next, and the name, length
// and grain size that must result.
struct DefaultTexture
{
    const char* label;
    bool cymbalArguments;
    const char* defaultSample; // loaded by name right after building, as the slots do
    const char* expectedName;
    int size;
    int grain;
};

class GranularDefaultTextures : public ::testing::TestWithParam<DefaultTexture>
{
};

// Checks two stages on one buffer: the texture the constructor builds from its own first sample,
// then the one that replaces it when the slot's default sample is loaded by name.
TEST_P(GranularDefaultTextures, BuiltFromTheGeneratedSamples)
{
    const auto& t = GetParam();
    std::unique_ptr<GranularBuffer> buffer;
    if (t.cymbalArguments)
        buffer = std::make_unique<GranularBuffer>(makeBus(), getCymbalThumps()->front(), 512, 0.25f, false, 352800,
                                                  2.0f / 7.0f);
    else
        buffer = std::make_unique<GranularBuffer>(makeBus());

    // Right after construction: layered, normalised, channel 1 silent.
    EXPECT_EQ(buffer->getGranularBufferSize(), t.size);
    EXPECT_EQ(buffer->getNumSamples(), t.size);
    EXPECT_NEAR(peakOf(*buffer, 0), 1.0f, 1e-5f);
    EXPECT_EQ(peakOf(*buffer, 1), 0.0f);
    EXPECT_EQ(buffer->lastLoadedThump.name, t.cymbalArguments ? "cymbal_11" : "ZB_Hat45");

    // A short name is enough here; the recorded name is the full one. The new texture must keep
    // the length and the silent channel 1, but its peak is merely bounded, not fixed at 1.
    buffer->loadThumpFromName(t.defaultSample);
    EXPECT_EQ(buffer->lastLoadedThump.name, t.expectedName);
    EXPECT_EQ(buffer->getNumSamples(), t.size);
    EXPECT_EQ(peakOf(*buffer, 1), 0.0f);
    EXPECT_GT(peakOf(*buffer, 0), 0.1f);
    EXPECT_LE(peakOf(*buffer, 0), 1.0f);

    // Grain starts 92..98 samples apart (124..131 for the cymbal's 512-sample
    // grains) fill the whole buffer: the count lies between the two extremes
    // and no stretch longer than a grain stays silent.
    const double minHop = (int) (0.25 * t.grain / 1.03), maxHop = (int) (0.25 * t.grain / 0.97);
    // For 383-sample grains the span is 176400 - 383 = 176017, so the count must lie between
    // 176017 / 98 = 1796 and 176017 / 92 + 1 = 1914. The extra one is the grain at position 0.
    const double span = t.size - t.grain;
    EXPECT_GE(buffer->getLastGrainCount(), (int) (span / maxHop));
    EXPECT_LE(buffer->getLastGrainCount(), (int) (span / minHop) + 1);
    EXPECT_LT(longestSilence(*buffer), t.grain);
}

// The label ends up in the test's name, so it has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Slots, GranularDefaultTextures,
    ::testing::Values(DefaultTexture { "hihat", false, "hat3", "hihatthump_hat3", 176400, 383 },
                      DefaultTexture { "snare", false, "snare1", "snarethump_snare1", 176400, 383 },
                      DefaultTexture { "cymbal", true, "cymbal2", "cymbalthump_cymbal2_stretched", 352800, 512 }),
    [](const ::testing::TestParamInfo<DefaultTexture>& info) { return std::string(info.param.label); });

TEST(GranularBuffer, LayersAreMixedIntoTheTopLevelTextureOnly)
{
    // The same seed gives both buffers the same own grains; only the top-level
    // one mixes in the four layers of other grain sizes.
    const ThumpData sample = filenameToThumpData("hihatthump_hat2_wav", "");
    // Seeding directly before each construction matters: any draw from rand in between would shift
    // the grains and the two textures would no longer correspond.
    std::srand(11);
    GranularBuffer layered(makeBus(), sample);
    std::srand(11);
    GranularBuffer single(makeBus(), sample, 383, 0.25f, true);

    EXPECT_NEAR(peakOf(layered, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(peakOf(single, 0), 1.0f, 1e-5f);
    const double c = correlation(layered.getReadPointer(0), single.getReadPointer(0), layered.getNumSamples());
    // The lower bound shows that both share their own grains, the upper one that something was
    // mixed in. Four layers at 0.2 add 4 * 0.04 = 0.16 to the energy, so about 0.93 is expected.
    EXPECT_GT(c, 0.3);
    EXPECT_LT(c, 0.97); // four layers at 0.2 give about 1 / sqrt(1.16)
}

TEST(GranularBuffer, SameDescriptorRebuildsOnceAndAFailedLoadCanBeRetried)
{
    taplo_test::TempDir dir;
    GranularBuffer buffer(makeBus());
    const ThumpData hat5 = filenameToThumpData("hihatthump_hat5_wav", "");
    EXPECT_TRUE(buffer.loadFromThumpData(hat5));
    const auto afterFirst = channel0(buffer);

    // False also means "nothing to do", not just failure. The second descriptor has no data at all
    // and is still taken as loaded, so the name alone decides.
    EXPECT_FALSE(buffer.loadFromThumpData(hat5));
    ThumpData sameNameOtherData("hihatthump_hat5", nullptr, 0, "");
    EXPECT_FALSE(buffer.loadFromThumpData(sameNameOtherData));
    EXPECT_TRUE(sameTexture(buffer, afterFirst));

    // A file that is missing first and appears later loads on the second try.
    const auto file = dir.file("late.wav");
    // With an empty name the descriptor is known by its path, and the recorded name becomes the
    // file name without its extension.
    const ThumpData late("", nullptr, 0, file.getFullPathName().toStdString());
    {
        taplo_test::LogCapture log;
        EXPECT_FALSE(buffer.loadFromThumpData(late));
        EXPECT_TRUE(log.contains("WARNING, bad reader"));
    }
    // The failed load must leave the record alone; had it stored the new name, the retry below
    // would be taken for a repeat and skipped.
    EXPECT_EQ(buffer.lastLoadedThump.name, "hihatthump_hat5");
    EXPECT_TRUE(sameTexture(buffer, afterFirst));

    ASSERT_TRUE(taplo_test::writeWav(file, { noiseSamples(20000, 0.8f, 3) }));
    EXPECT_TRUE(buffer.loadFromThumpData(late));
    EXPECT_EQ(buffer.lastLoadedThump.name, "late");
    EXPECT_FALSE(sameTexture(buffer, afterFirst));
}

TEST(GranularBuffer, LoadByName)
{
    GranularBuffer buffer(makeBus());

    buffer.loadThumpFromName("hat3"); // no exact match: first name containing it
    EXPECT_EQ(buffer.lastLoadedThump.name, "hihatthump_hat3");
    const auto hat3 = channel0(buffer);

    // Grains are placed at random, so an identical texture proves that no rebuild took place.
    buffer.loadThumpFromName("hihatthump_hat3"); // exact match, already loaded
    EXPECT_TRUE(sameTexture(buffer, hat3));

    for (const char* bad : { "", "no_such_sample" })
    {
        // A new capture for each name, so that a warning from the previous round cannot satisfy
        // this one.
        taplo_test::LogCapture log;
        buffer.loadThumpFromName(bad);
        EXPECT_TRUE(log.contains("WARNING")) << "<" << bad << ">";
        EXPECT_EQ(buffer.lastLoadedThump.name, "hihatthump_hat3");
        EXPECT_TRUE(sameTexture(buffer, hat3));
    }
}

TEST(GranularBuffer, ExtraHighPassOnlyForHat6AndHat7)
{
    GranularBuffer buffer(makeBus());
    for (const auto& [name, expectFilter] :
         std::vector<std::pair<std::string, bool>> { { "hat6", true }, { "hat7", true }, { "hat4", false } })
    {
        // The capture starts afresh for each name; otherwise the filter message of hat6 or hat7
        // would still be there when hat4 is checked.
        taplo_test::LogCapture log;
        buffer.loadThumpFromName(name);
        EXPECT_EQ(log.contains("apply extra highpass filter"), expectFilter) << name;
    }
}

// A way to spoil a file, and the warning that loading it must log.
struct BadSource
{
    const char* label;
    std::function<void(const juce::File&)> write;
    const char* warning;
};

class GranularBadFiles : public ::testing::TestWithParam<BadSource>
{
};

// Loads a known good texture first, so there is something to lose, then requires that the failed
// load changes neither the samples nor the recorded name.
TEST_P(GranularBadFiles, WarnAndKeepTheTexture)
{
    taplo_test::TempDir dir;
    GranularBuffer buffer(makeBus());
    buffer.loadThumpFromName("hat3");
    const auto before = channel0(buffer);

    const auto file = dir.file(juce::String(GetParam().label) + ".wav");
    GetParam().write(file);
    const ThumpData sample("", nullptr, 0, file.getFullPathName().toStdString());

    taplo_test::LogCapture log;
    EXPECT_FALSE(buffer.loadFromThumpData(sample));
    EXPECT_TRUE(log.contains(GetParam().warning));
    EXPECT_TRUE(sameTexture(buffer, before));
    EXPECT_EQ(buffer.lastLoadedThump.name, "hihatthump_hat3");
    // The count describes the last attempt, not the texture still held, so it drops to 0 although
    // the old texture stays.
    EXPECT_EQ(buffer.getLastGrainCount(), 0);
}

namespace
{
// Writes a valid file, then keeps just its first bytes. The min prevents reading past the block if
// the file is shorter than asked. The 30 bytes used below end inside the usual 44-byte WAV header.
void writeGoodWavThenCut(const juce::File& f, size_t keepBytes)
{
    taplo_test::writeWav(f, { noiseSamples(10000, 0.5f, 1) });
    juce::MemoryBlock bytes;
    f.loadFileAsData(bytes);
    f.replaceWithData(bytes.getData(), std::min(keepBytes, bytes.getSize()));
}
} // namespace

// The rows go from files no reader can open, through sources too short or silent, to ones that
// open but give no usable grain. A source of exactly 383 samples, one grain, is still too short.
INSTANTIATE_TEST_SUITE_P(
    Sources, GranularBadFiles,
    ::testing::Values(
        BadSource { "missing", [](const juce::File&) {}, "WARNING, bad reader" },
        BadSource { "empty", [](const juce::File& f) { f.create(); }, "WARNING, bad reader" },
        BadSource { "text", [](const juce::File& f) { f.replaceWithText("this is not a sound"); },
                    "WARNING, bad reader" },
        BadSource { "cutHeader", [](const juce::File& f) { writeGoodWavThenCut(f, 30); }, "WARNING, bad reader" },
        BadSource { "click", [](const juce::File& f) { taplo_test::writeWav(f, { noiseSamples(300, 0.9f, 2) }); },
                    "WARNING: sample too short to granulate" },
        BadSource { "oneGrain",
                    [](const juce::File& f) { taplo_test::writeWav(f, { noiseSamples(383, 0.9f, 2) }); },
                    "WARNING: sample too short to granulate" },
        BadSource { "silent",
                    [](const juce::File& f) { taplo_test::writeWav(f, { std::vector<float>(44100, 0.0f) }); },
                    "WARNING: buffer has no sound! exiting!" },
        BadSource { "notNumbers",
                    [](const juce::File& f) {
                        const float inf = std::numeric_limits<float>::infinity();
                        // No sample is a number: every third is an infinity of alternating sign (0
                        // positive, 3 negative, 6 positive) and the rest are NaN. They are written
                        // as 32-bit floats, since integer samples cannot hold such values.
                        std::vector<float> v(44100, std::numeric_limits<float>::quiet_NaN());
                        for (size_t i = 0; i < v.size(); i += 3)
                            v[i] = i % 2 == 0 ? inf : -inf;
                        taplo_test::writeWav(f, { v }, 44100.0, 32);
                    },
                    "WARNING: the sample holds no numbers" },
        BadSource { "endLoaded",
                    [](const juce::File& f) {
                        // The sound sits in the last two samples, so the file is not silent, yet
                        // no grain reaches it.
                        std::vector<float> v(44100, 0.0f);
                        v[44098] = 0.9f;
                        v[44099] = -0.9f;
                        taplo_test::writeWav(f, { v });
                    },
                    "WARNING: no usable grain in a whole pass" }),
    [](const ::testing::TestParamInfo<BadSource>& info) { return std::string(info.param.label); });

// Hands buffers straight to the grain builder, without the file loading in front. Each source
// offers nothing to place, so the call has to give up and return false rather than go on
// searching.
TEST(GranularBuffer, RawSourcesThatGiveNoGrainFinishAtOnce)
{
    GranularBuffer buffer(makeBus(), ThumpData(), 383, 0.25f, true);
    const auto before = channel0(buffer);
    juce::AudioBuffer<float> silent(1, 200000);
    silent.clear();
    juce::AudioBuffer<float> endLoaded(1, 200000);
    endLoaded.clear();
    endLoaded.setSample(0, 199999, 1.0f); // beyond every grain: positions stop one grain before the end
    // Ten samples are fewer than one 383-sample grain, so there is no valid start position at all.
    juce::AudioBuffer<float> tiny(1, 10);
    tiny.clear();

    for (auto* source : { &silent, &endLoaded, &tiny })
    {
        EXPECT_FALSE(buffer.createFromRawBuffer(*source));
        EXPECT_TRUE(sameTexture(buffer, before));
    }
}

TEST(GranularBuffer, AnyChannelCountUsesChannelZeroAndLongFilesAreCapped)
{
    taplo_test::TempDir dir;
    GranularBuffer buffer(makeBus(), ThumpData(), 383, 0.25f, true);

    // Four channels: sound only in channel 0 still loads.
    const auto quad = dir.file("quad.wav");
    std::vector<float> quiet(20000, 0.0f);
    ASSERT_TRUE(taplo_test::writeWav(quad, { noiseSamples(20000, 0.7f, 5), quiet, quiet, quiet }));
    EXPECT_TRUE(buffer.loadFromThumpData(ThumpData("", nullptr, 0, quad.getFullPathName().toStdString())));
    // A failed load would report 0 grains, so a large count confirms that the silent channels did
    // not get the file refused.
    EXPECT_GT(buffer.getLastGrainCount(), 1000);

    // Sound only in channel 1 counts as silent.
    const auto right = dir.file("right.wav");
    // The mirror case: the noise is in the second channel and channel 0 is empty, so the file is
    // refused despite its sound.
    ASSERT_TRUE(taplo_test::writeWav(right, { quiet, noiseSamples(20000, 0.7f, 6) }));
    {
        taplo_test::LogCapture log;
        EXPECT_FALSE(buffer.loadFromThumpData(ThumpData("", nullptr, 0, right.getFullPathName().toStdString())));
        EXPECT_TRUE(log.contains("WARNING: buffer has no sound!"));
    }

    const auto longFile = dir.file("long.wav");
    // The file has 882000 + 5000 = 887000 samples. The surplus is dropped with a log line and the
    // load still succeeds.
    ASSERT_TRUE(taplo_test::writeWav(longFile, { noiseSamples(MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES + 5000, 0.5f, 7) }));
    taplo_test::LogCapture log;
    EXPECT_TRUE(buffer.loadFromThumpData(ThumpData("", nullptr, 0, longFile.getFullPathName().toStdString())));
    EXPECT_TRUE(log.contains("using the first 882000"));
}

// Values that are not numbers in a float file become silence: the rest is
// granulated into a texture of numbers.
TEST(GranularBuffer, NonNumbersInAFloatFileBecomeSilence)
{
    taplo_test::TempDir dir;
    GranularBuffer buffer(makeBus(), ThumpData(), 383, 0.25f, true);
    auto samples = noiseSamples(20000, 0.7f, 8);
    // Damages indices 0, 97, ... 19982, which is 207 samples, the number the log must name. As 97
    // is odd, the indices alternate between even and odd, so NaN and infinity take turns.
    for (size_t i = 0; i < samples.size(); i += 97)
        samples[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    const auto file = dir.file("damaged.wav");
    ASSERT_TRUE(taplo_test::writeWav(file, { samples }, 44100.0, 32));
    taplo_test::LogCapture log;
    EXPECT_TRUE(buffer.loadFromThumpData(ThumpData("", nullptr, 0, file.getFullPathName().toStdString())));
    EXPECT_TRUE(log.contains("WARNING: 207 samples of the sample were not numbers and are silenced"));
    EXPECT_GT(buffer.getLastGrainCount(), 1000);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        EXPECT_TRUE(std::isfinite(buffer.getMagnitude(c, 0, buffer.getNumSamples()))) << c;
    EXPECT_GT(peakOf(buffer, 0), 0.1f);
}

namespace
{
// Three buffers holding each other as peers, as a snare slot links them.
struct PeerGroup
{
    PeerGroup()
    {
        for (int i = 0; i < 3; ++i)
            buffers.push_back(std::make_shared<GranularBuffer>(makeBus(), ThumpData(), 383, 0.25f, true, 20000));
        // Gives each buffer the other two but never itself, so a load can start at any member and
        // reach the rest.
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                if (j != k)
                    buffers[(size_t) j]->peers.push_back(buffers[(size_t) k]);
    }
    // Cuts the links before the buffers go: objects that own each other through shared pointers
    // keep one another alive and would never be freed.
    ~PeerGroup()
    {
        for (auto& b : buffers)
            b->peers.clear();
    }
    std::vector<std::shared_ptr<GranularBuffer>> buffers;
};
} // namespace

TEST(GranularBuffer, PeersFollowALoadAndAFailedLoadEnds)
{
    PeerGroup group;
    // Asks the middle buffer, to show that the load spreads from any member and not just from the
    // first.
    group.buffers[1]->loadThumpFromName("snare2");
    for (auto& b : group.buffers)
        EXPECT_EQ(b->lastLoadedThump.name, "snarethump_snare2");

    // A failing load passes round the group once and stops; nothing is recorded,
    // so the same request is tried again later.
    const ThumpData broken("broken", nullptr, 0, "/nonexistent/broken.wav");
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        taplo_test::LogCapture log;
        EXPECT_FALSE(group.buffers[0]->loadFromThumpData(broken));
        int readerWarnings = 0;
        for (const auto& line : log.lines())
            readerWarnings += line.find("WARNING, bad reader") != std::string::npos ? 1 : 0;
        // One warning per buffer: fewer would mean that the request was not passed on, more that
        // it went round again. The second attempt must give three as well, which shows that the
        // failure was not remembered.
        EXPECT_EQ(readerWarnings, 3);
        for (auto& b : group.buffers)
            EXPECT_EQ(b->lastLoadedThump.name, "snarethump_snare2");
    }
}

TEST(GranularBufferThreads, SwapsTheTextureUnderTheSlotLockWhileARendererReads)
{
    taplo_test::TempDir dir;
    // Declared before the buffer, so it is destroyed after it and the pointer given to setSwapLock
    // stays valid for the buffer's whole life.
    juce::CriticalSection slotLock;
    GranularBuffer buffer(makeBus(), ThumpData(), 383, 0.25f, true, 30000);
    buffer.setSwapLock(&slotLock);

    std::vector<ThumpData> files;
    // Three different sources, used in turn below, so that each round asks for something other
    // than the last one loaded. A repeat would return false without swapping anything.
    for (int i = 0; i < 3; ++i)
    {
        const auto f = dir.file("tex" + juce::String(i) + ".wav");
        ASSERT_TRUE(taplo_test::writeWav(f, { noiseSamples(8000, 0.8f, (unsigned) (10 + i)) }));
        files.emplace_back("", nullptr, 0, f.getFullPathName().toStdString());
    }

    // The renderer only try-locks the slot, like the voice engine, and reads channel 0.
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::thread renderer([&] {
        double sum = 0.0;
        while (!stop.load())
        {
            // Held until the end of this pass, so the pointer and the length read below belong to
            // the same texture. When a swap has the lock, the pass is skipped instead of waiting.
            const juce::ScopedTryLock tl(slotLock);
            if (!tl.isLocked())
                continue;
            const float* x = buffer.getReadPointer(0);
            for (int i = 0; i < buffer.getNumSamples(); i += 97)
                sum += x[i];
            reads.fetch_add(1);
        }
        EXPECT_TRUE(std::isfinite(sum));
    });

    for (int round = 0; round < 6; ++round)
        EXPECT_TRUE(buffer.loadFromThumpData(files[(size_t) (round % 3)]));
    // The loads may finish before the renderer has read much, so this waits for at least ten
    // passes under the lock before stopping it.
    while (reads.load() < 10)
        std::this_thread::yield();
    // Must come before the join, as the renderer loops until it sees the flag. After the join the
    // buffer can be read without the lock.
    stop = true;
    renderer.join();
    EXPECT_EQ(buffer.getNumSamples(), 30000);
}
