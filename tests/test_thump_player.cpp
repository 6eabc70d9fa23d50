/*
 * Checks how ThumpPlayer loads, normalises, filters and plays short samples, mostly against values
 * worked out inside the tests. Several tests write a WAV into a temporary folder, load it through
 * a ThumpData descriptor that holds only a path, and compare the raw or the played buffer with
 * expected frames. Others run fillBlock and look at the output block and the play position. Knobs
 * and the global sample rate are set before reset(), which starts a playback from the beginning.
 * Captured log text stands in for events that buffers cannot show, such as warnings, decodes and
 * samples handed to followers.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/EventAggregator.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "voices/ThumpPlayer.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// A slot other than 0, so that the offset into the parameter bank matters: knob 9 of this slot is
// params[59], not params[9].
constexpr int kSlot = 1;

// A player on its own parameter bank; the colour knob starts neutral so the
// played buffer is the normalised sample unless a test says otherwise.
struct PlayerRig
{
    // The member initialisers run before this body, so params and bus already exist when the knobs
    // are written and their addresses handed to the player.
    PlayerRig()
    {
        voice()[9] = 1.0;   // thump gain
        voice()[11] = 0.5;  // colour: none
        player = std::make_shared<ThumpPlayer>(params.data(), bus, "test", kSlot);
    }
    // Runs while params and bus are still alive. The members then go in reverse order, player
    // first, so the bank outlasts the rig's hold on the player.
    ~PlayerRig() { player->prepareForDeletion(); }

    // A slot occupies 50 consecutive values; the pointer stays good only while params is not
    // resized.
    ParamValue* voice() { return params.data() + 50 * kSlot; }

    // Every knob a test does not set reads 0.5, the thump length in knob 10 included. The player
    // is given the raw data pointer, so this vector must keep its size.
    std::vector<ParamValue> params = std::vector<ParamValue>(2048, 0.5);
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("thumpTest");
    std::shared_ptr<ThumpPlayer> player;
};

// Copies the frames, so a result taken before a load can still be compared after the player has
// replaced its buffer.
std::vector<float> channel0(const juce::AudioBuffer<float>& b)
{
    return std::vector<float>(b.getReadPointer(0), b.getReadPointer(0) + b.getNumSamples());
}

// A decaying sine burst of n frames peaking near `peak`.
std::vector<float> burst(int n, float peak)
{
    // The first crest comes near frame 31, where the decay has already begun: burst(1000, 0.25f)
    // peaks at about 0.242. Tests that need the exact gain therefore measure the peak with peakOf.
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = peak * std::sin(0.05f * static_cast<float>(i))
                                    * std::exp(-static_cast<float>(i) / static_cast<float>(n));
    return v;
}

// Largest magnitude, so negative peaks count; an empty vector gives 0. A NaN never wins the
// std::max comparison and is passed over.
float peakOf(const std::vector<float>& v)
{
    float p = 0.0f;
    for (float x : v)
        p = std::max(p, std::abs(x));
    return p;
}

// Holds the global rate for one scope and puts it back even when an ASSERT leaves the test early.
// The destructor sets 44100 rather than the rate found before, so guards should not be nested.
struct RateGuard
{
    explicit RateGuard(double rate) { setGlobalSampleRate(rate); }
    ~RateGuard() { setGlobalSampleRate(44100.0); }
};
} // namespace

TEST(ThumpPlayer, NewPlayerHoldsFirstKickThumpAndIsNumbered)
{
    // Read before the rig is built, because the player's name carries the counter value from
    // before its own construction.
    const int before = g_thumpCounter;
    PlayerRig rig;
    EXPECT_TRUE(rig.player->isReady());
    // The kick list opens with hihat_1, so the first kick thump bears a hi-hat name.
    EXPECT_EQ(rig.player->getLastLoadedThump().name, "hihat_1");
    EXPECT_TRUE(rig.player->name.startsWith("ThumpPlayer" + juce::String(before)));
    EXPECT_TRUE(rig.player->name.endsWith("test"));
    EXPECT_EQ(rig.player->getThumpBuffer()->getNumSamples(), THUMP_FRAMES);
}

TEST(ThumpPlayer, LoadsByNameAndWarnsForUnknownNames)
{
    PlayerRig rig;
    rig.player->loadThumpFromName("kick_16");
    EXPECT_EQ(rig.player->getLastLoadedThump().name, "kick_16");

    // The capture starts after the good load, so the warning can only come from the unknown name.
    // That failed lookup must leave kick_16 in place.
    taplo_test::LogCapture log;
    rig.player->loadThumpFromName("no_such_thump");
    EXPECT_TRUE(log.contains("WARNING, no thump named <no_such_thump> found"));
    EXPECT_EQ(rig.player->getLastLoadedThump().name, "kick_16");
}

// Normalisation (peak to 1, quiet samples raised at most twofold) by the peak
// of channel 0 over everything read (up to 882000 frames), channel 0 of any
// channel count, the file's rate ignored; exactly 4410 frames are kept, a short
// sample padded with silence.
TEST(ThumpPlayer, NormalisesAndKeepsTheFramesThatCanBeHeard)
{
    // One file to write and the single gain its channel 0 should come back with.
    struct Case
    {
        const char* label;
        std::vector<std::vector<float>> channels;
        double rate;
        int bits;
        float expectedGain;
    };
    // Peak about 0.242 would need a gain of about 4.1, so the twofold limit applies. With 1000
    // frames it also covers the padding up to 4410.
    std::vector<float> quiet = burst(1000, 0.25f);
    std::vector<float> loud = burst(6000, 1.6f);
    // A constant 0.9 in the further channels would show up in the played frames if channels were
    // mixed or the wrong one were picked.
    std::vector<float> other(6000, 0.9f);
    // The gain has to be 1 / 0.8 = 1.25. A peak search over the kept frames alone would find about
    // 0.2 and give 2 instead.
    std::vector<float> latePeak = burst(20000, 0.2f);
    latePeak[15000] = 0.8f; // past the kept frames, still the peak
    std::vector<float> beyondTheRead = burst(MAX_THUMP_FILE_FRAMES + 10000, 0.5f);
    beyondTheRead[MAX_THUMP_FILE_FRAMES + 5000] = 1.0f; // never read
    // Measured over the frames that are read, just under 0.5, so the gain is about 2. Counting the
    // 1.0 behind them would bring it down to 1.
    const float readPeak =
        peakOf(std::vector<float>(beyondTheRead.begin(), beyondTheRead.begin() + MAX_THUMP_FILE_FRAMES));
    // The loud rows need 32-bit float files, since integer samples cannot hold values beyond full
    // scale such as 1.6.
    const std::vector<Case> cases = {
        { "quiet 1000 frames", { quiet }, 44100.0, 32, 2.0f },
        { "loud float", { loud }, 44100.0, 32, 1.0f / peakOf(loud) },
        { "three channels at 96 kHz", { loud, other, other }, 96000.0, 32, 1.0f / peakOf(loud) },
        { "peak after the kept frames", { latePeak }, 44100.0, 32, 1.25f },
        { "longer than the read", { beyondTheRead }, 44100.0, 24, 1.0f / readPeak },
    };

    taplo_test::TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        PlayerRig rig;
        // The labels differ, so each case gets a file of its own in the shared folder.
        const juce::File f = dir.file(juce::String(c.label).replaceCharacter(' ', '_') + ".wav");
        ASSERT_TRUE(taplo_test::writeWav(f, c.channels, c.rate, c.bits));
        rig.player->loadThumpFromThumpData(ThumpData("", nullptr, 0, f.getFullPathName().toStdString()));

        EXPECT_TRUE(rig.player->isReady());
        EXPECT_EQ(rig.player->getLastLoadedThump().path, f.getFullPathName().toStdString());
        // The raw buffer is cut or padded to the same length as the played one, even for the
        // 892000-frame file.
        EXPECT_EQ(rig.player->getRawThumpBuffer()->getNumSamples(), THUMP_FRAMES);
        const auto played = channel0(*rig.player->getThumpBuffer());
        ASSERT_EQ(static_cast<int>(played.size()), THUMP_FRAMES);

        // Played channel 0 is the file's channel 0 scaled by one gain.
        const auto& source = c.channels[0];
        // Every seventh frame is enough to catch a wrong gain, offset or channel; for the
        // 1000-frame case the later steps land in the padding.
        for (size_t i = 0; i < played.size(); i += 7)
        {
            const float expected = i < source.size() ? source[i] * c.expectedGain : 0.0f;
            ASSERT_NEAR(played[i], expected, 2e-4f) << "frame " << i;
        }
    }
}

// A kick's thump from a 20 s file sounds exactly as from a file that holds only
// the frames the fade can reach (with the long file's peak placed where it is
// never heard): nothing heard depends on what is dropped.
TEST(ThumpPlayer, LongFileSoundsAsItsHeardFrames)
{
    // Frames beyond the read limit exist, so the loader has to stop before the end of the file.
    const int longFrames = MAX_THUMP_FILE_FRAMES + 8000;
    std::vector<float> left = burst(longFrames, 0.3f);
    std::vector<float> right(static_cast<size_t>(longFrames), -0.5f);
    // Lies within the read but far beyond the 4410 kept frames: it sets the gain to 1 / 0.7, about
    // 1.43, without ever being played.
    left[500000] = -0.7f;                     // the peak that sets the gain
    left[MAX_THUMP_FILE_FRAMES + 4000] = 1.0f; // past the read: no influence
    std::vector<float> heard(left.begin(), left.begin() + THUMP_FRAMES);
    // Gives the short file the same peak and so the same gain. The longest fade lasts 0.071 s,
    // about 3131 source frames, so frame 4000 is not reached.
    heard[4000] = -0.7f; // after the longest fade

    taplo_test::TempDir dir;
    const juce::File longFile = dir.file("long.wav");
    const juce::File shortFile = dir.file("heard.wav");
    ASSERT_TRUE(taplo_test::writeWav(longFile, { left, right }, 44100.0, 24));
    ASSERT_TRUE(taplo_test::writeWav(shortFile, { heard }, 44100.0, 24));

    PlayerRig fromLong, fromShort;
    fromLong.player->loadThumpFromThumpData(ThumpData("", nullptr, 0, longFile.getFullPathName().toStdString()));
    fromShort.player->loadThumpFromThumpData(ThumpData("", nullptr, 0, shortFile.getFullPathName().toStdString()));

    // Plays one note from the start and returns it in whole blocks. The limit of 200 blocks, 12800
    // frames, ends the loop if the fade never finishes; the longest fade at 48 kHz needs about
    // 3408 frames.
    auto play = [](PlayerRig& rig) {
        rig.player->reset();
        std::vector<float> out;
        std::vector<float> block(64, 0.0f);
        for (int b = 0; b < 200 && ! rig.player->hasReachedEnd(); ++b)
        {
            // fillBlock leaves the frames after the end of the thump untouched, so without
            // clearing, the last block would carry values of the block before.
            std::fill(block.begin(), block.end(), 0.0f);
            rig.player->fillBlock(block.data(), 64);
            out.insert(out.end(), block.begin(), block.end());
        }
        return out;
    };
    // The rates cover reading frame by frame, in fractional steps and in steps of two; the colours
    // cover copy, low-pass and high-pass.
    for (double rate : { 44100.0, 48000.0, 22050.0 })
        for (double colour : { 0.5, 0.2, 0.9 })
            for (double length : { 1.0, 0.4 })
            {
                SCOPED_TRACE(testing::Message() << rate << " Hz, colour " << colour << ", length " << length);
                RateGuard guard(rate);
                // Each rig has its own bank, so both need the same knobs before play() resets
                // them.
                for (auto* rig : { &fromLong, &fromShort })
                {
                    rig->voice()[11] = colour;
                    rig->voice()[10] = length;
                }
                const auto a = play(fromLong);
                const auto b = play(fromShort);
                EXPECT_TRUE(fromLong.player->hasReachedEnd());
                // Keeps two silent outputs from passing as equal.
                EXPECT_GT(peakOf(a), 1e-3f);
                // Exact equality is possible because both files store the same 24-bit values and
                // get the same gain; it also demands the same number of blocks.
                EXPECT_EQ(a, b);
            }
}

// Colour knob: 0.5 copies, below a one-pole low-pass from 50 Hz, above the
// matching high-pass up to 10 kHz.
TEST(ThumpPlayer, ColourFilterFollowsTheKnob)
{
    struct Case
    {
        double colour;
        float cornerHz;
        bool lowPass;
        bool copy;
    };
    // The corner is 50 + knob * 9950 Hz on both sides of the middle: knob 0.25 gives 2537.5 Hz and
    // knob 1 gives 10000 Hz. The corner of the copy row plays no part in the result.
    const std::vector<Case> cases = { { 0.5, 0.0f, true, true },
                                      { 0.0, 50.0f, true, false },
                                      { 1.0, 10000.0f, false, false },
                                      { 0.25, 50.0f + 0.25f * 9950.0f, true, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.colour);
        PlayerRig rig;
        rig.voice()[11] = c.colour;
        rig.player->reset();
        rig.player->applyColorFilterToThumpBuffer();
        const auto raw = channel0(*rig.player->getRawThumpBuffer());
        const auto played = channel0(*rig.player->getThumpBuffer());

        const float cut = lowpassIIRFactor(c.cornerHz);
        // The filter memory starts at zero for the buffer, so the expected values have to be
        // computed from frame 0 onwards without skipping any.
        float mem = 0.0f;
        for (size_t j = 0; j < raw.size(); ++j)
        {
            float expected = raw[j];
            if (! c.copy)
            {
                // The high-pass is the input minus the low-pass. With cut 0.5 and input 1, 1 the
                // memory is 0.5, 0.75 and the high-pass 0.5, 0.25. The difference can exceed full
                // scale after a sign change, hence the clamp.
                mem = (1.0f - cut) * mem + cut * raw[j];
                expected = juce::jlimit(-1.0f, 1.0f, c.lowPass ? mem : raw[j] - mem);
            }
            ASSERT_NEAR(played[j], expected, 1e-5f) << "frame " << j;
        }
    }
}

// p10 = 0 at 44100 Hz: 45 faded values, the 46th with the near-zero factor just
// past pi, then the end; the rest of the block is untouched.
TEST(ThumpPlayer, FadeEndsAfterTheThumpLength)
{
    PlayerRig rig;
    rig.voice()[10] = 0.0;
    rig.voice()[9] = 0.8;
    rig.player->reset();
    // 7.0 lies far outside what the thump can produce, so a frame that was not written is easy to
    // tell.
    std::vector<float> block(128, 7.0f);
    rig.player->fillBlock(block.data(), 128);
    ASSERT_TRUE(rig.player->hasReachedEnd());

    const float* thump = rig.player->getThumpBuffer()->getReadPointer(0);
    // Knob 10 at 0 means 0.001 s, or 44.1 frames, over which the cosine falls from factor 1 at
    // frame 0 towards 0 at pi.
    const double step = juce::MathConstants<double>::pi / 44.1;
    for (int j = 0; j <= 45; ++j)
        EXPECT_NEAR(block[static_cast<size_t>(j)], thump[j] * 0.8 * (0.5 + 0.5 * std::cos(j * step)), 1e-5) << j;
    // Frame 45 is 0.9 of a step past pi, where the factor is about 0.001; with gain 0.8 the value
    // stays below the limit.
    EXPECT_LT(std::abs(block[45]), 1e-3f);
    for (int j = 46; j < 128; ++j)
        EXPECT_EQ(block[static_cast<size_t>(j)], 7.0f) << j;

    // A new note starts the fade again.
    rig.player->reset();
    EXPECT_FALSE(rig.player->hasReachedEnd());
}

TEST(ThumpPlayer, OddSampleRateReadsAtTheSourceRate)
{
    PlayerRig rig;
    {
        // At 48 kHz the player steps through the source in fractions: 100 output frames move it
        // 91.875 source frames. Only the float position advances, the integer one stays at 0.
        RateGuard rate(48000.0);
        rig.player->reset();
        std::vector<float> block(100, 0.0f);
        rig.player->fillBlock(block.data(), 100);
        EXPECT_NEAR(rig.player->playPositionFloat, 100.0f * 44100.0f / 48000.0f, 1e-2f);
        EXPECT_EQ(rig.player->playPosition, 0);
    }
    {
        // At 44800 Hz the integer position is the one in use, moving one source frame per output
        // frame. The reset() has to clear what the 48 kHz run left behind.
        RateGuard rate(44800.0);
        rig.player->reset();
        std::vector<float> block(100, 0.0f);
        rig.player->fillBlock(block.data(), 100);
        EXPECT_EQ(rig.player->playPosition, 100);
    }
}

// The slot's player passes what it loads on to its followers; a follower that
// already holds the sample is skipped; after prepareForDeletion nothing plays.
TEST(ThumpPlayer, MasterPassesSamplesToFollowers)
{
    std::vector<ParamValue> params(2048, 0.5);
    auto bus = std::make_shared<EventAggregator>("masterTest");
    auto master = std::make_shared<ThumpPlayer>(params.data(), bus, "_drumslot_thumpPlayer", 0);
    std::vector<std::shared_ptr<ThumpPlayer>> followers;
    for (int i = 0; i < 3; ++i)
    {
        auto f = std::make_shared<ThumpPlayer>(params.data(), bus, "follower " + std::to_string(i), 0);
        // The link is made from both ends: the follower learns its master, and the master's list
        // decides who receives samples.
        f->registerMaster(master);
        master->registerSlave(f);
        followers.push_back(f);
    }
    {
        taplo_test::LogCapture log;
        master->registerSlave(master);
        EXPECT_TRUE(log.contains("WARNING: trying to register myself as a slave!"));
    }
    // The refused self-registration must not have added a fourth entry.
    EXPECT_EQ(master->slaves.size(), 3u);

    // This follower now holds kick_3 already, so of the three only two should be told to load it.
    followers[1]->loadThumpFromName("kick_3");
    {
        taplo_test::LogCapture log;
        master->loadThumpFromName("kick_3");
        int told = 0;
        for (const auto& line : log.lines())
            if (line.find("telling slave to load") != std::string::npos)
                ++told;
        EXPECT_EQ(told, 2);
    }
    for (const auto& f : followers)
        EXPECT_EQ(f->getLastLoadedThump().name, "kick_3");

    // A user file loaded by the master is decoded once and reaches every
    // follower, which shares the decoded sample.
    taplo_test::TempDir dir;
    const juce::File f = dir.file("user.wav");
    ASSERT_TRUE(taplo_test::writeWav(f, { burst(5000, 0.5f) }));
    // In the second pass the followers already hold this file, and still one decode must serve
    // them all.
    for (bool byPath : { true, false })
    {
        SCOPED_TRACE(byPath ? "by descriptor" : "by file");
        taplo_test::LogCapture log;
        if (byPath)
            master->loadThumpFromThumpData(ThumpData("", nullptr, 0, f.getFullPathName().toStdString()));
        else
            EXPECT_TRUE(master->loadWav(f));
        int decodes = 0;
        // A log line with the full path between these brackets is counted as one decode.
        for (const auto& line : log.lines())
            if (line.find("><" + f.getFullPathName().toStdString() + ">") != std::string::npos)
                ++decodes;
        EXPECT_EQ(decodes, 1);
        for (const auto& follower : followers)
        {
            EXPECT_EQ(follower->getLastLoadedThump().name, "user");
            // Compares the buffers' identity, not their contents: a follower with its own equal
            // copy would fail here.
            EXPECT_EQ(follower->getRawThumpBuffer(), master->getRawThumpBuffer());
            EXPECT_EQ(channel0(*follower->getThumpBuffer()), channel0(*master->getThumpBuffer()));
        }
    }

    // Only the master is told, yet the followers must stop being ready as well.
    master->prepareForDeletion();
    EXPECT_TRUE(master->slaves.empty());
    for (const auto& follower : followers)
        EXPECT_FALSE(follower->isReady());
    taplo_test::LogCapture log;
    // The value 3.0 shows that fillBlock writes nothing, not even silence, once the player is not
    // ready.
    std::vector<float> block(64, 3.0f);
    master->reset();
    master->fillBlock(block.data(), 64);
    EXPECT_TRUE(log.contains("not ready to fill block!!!!"));
    for (float v : block)
        EXPECT_EQ(v, 3.0f);
}

// A user file that cannot be read as a WAV leaves the previous thump sounding,
// on the master and on its followers, and names no file that never loaded.
TEST(ThumpPlayer, UnreadableFilesKeepThePreviousThump)
{
    taplo_test::TempDir dir;
    const juce::File good = dir.file("good.wav");
    ASSERT_TRUE(taplo_test::writeWav(good, { burst(3000, 0.5f) }));
    juce::MemoryBlock goodBytes;
    ASSERT_TRUE(good.loadFileAsData(goodBytes));

    const juce::File text = dir.file("text.wav");
    text.replaceWithText("this is not a wave file at all, just some text");
    const juce::File empty = dir.file("empty.wav");
    empty.create();
    const juce::File cut = dir.file("cut.wav");
    // 20 bytes hold the 12-byte RIFF/WAVE header and one chunk header, so the start looks right
    // but no format or samples follow.
    cut.replaceWithData(goodBytes.getData(), 20);
    const juce::File missing = dir.file("missing.wav");

    std::vector<ParamValue> params(2048, 0.5);
    auto bus = std::make_shared<EventAggregator>("badInputTest");
    auto master = std::make_shared<ThumpPlayer>(params.data(), bus, "master", 0);
    auto follower = std::make_shared<ThumpPlayer>(params.data(), bus, "follower", 0);
    follower->registerMaster(master);
    master->registerSlave(follower);
    master->loadThumpFromName("kick_16");
    // The reference for all later failures; none of them may change a single frame.
    const auto before = channel0(*master->getThumpBuffer());

    for (const auto& f : { text, empty, cut, missing })
    {
        SCOPED_TRACE(f.getFileName());
        // A new capture for each file, so a warning from an earlier file cannot satisfy the check.
        taplo_test::LogCapture log;
        master->loadThumpFromThumpData(ThumpData("", nullptr, 0, f.getFullPathName().toStdString()));
        EXPECT_TRUE(log.contains("WARNING"));
        for (const auto& p : { master, follower })
        {
            EXPECT_TRUE(p->isReady());
            EXPECT_EQ(p->getLastLoadedThump().name, "kick_16");
            EXPECT_EQ(channel0(*p->getThumpBuffer()), before);
        }
        // The second way in reports the failure by its return value and must keep the old name
        // too.
        EXPECT_FALSE(master->loadNewThumpFile(f.getFullPathName()));
        EXPECT_EQ(master->getLastLoadedThump().name, "kick_16");
    }

    // Embedded bytes that are not a WAV image.
    const char junk[] = "RIFF....not really";
    taplo_test::LogCapture log;
    // Data and size are set and the path is empty, so the bytes come from memory. They begin with
    // RIFF, which alone must not be enough to replace the thump.
    master->loadThumpFromThumpData(ThumpData("junk", junk, static_cast<int>(sizeof(junk)), ""));
    EXPECT_TRUE(log.contains("WARNING: no reader!"));
    EXPECT_EQ(master->getLastLoadedThump().name, "kick_16");
    EXPECT_EQ(channel0(*master->getThumpBuffer()), before);

    master->prepareForDeletion();
}

// Values that are not numbers in a float file become silence and the rest is the
// thump; a file that holds nothing else is refused and the thump stays.
TEST(ThumpPlayer, NonNumbersBecomeSilenceAndAFileOfNothingElseIsRefused)
{
    taplo_test::TempDir dir;
    // Only a float file can carry these values, which is why the files here are written with 32
    // bits.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PlayerRig rig;
    auto damaged = burst(3000, 0.5f);
    damaged[5] = nan;
    damaged[6] = -inf;
    const juce::File some = dir.file("some.wav");
    ASSERT_TRUE(taplo_test::writeWav(some, { damaged }, 44100.0, 32));
    {
        taplo_test::LogCapture log;
        rig.player->loadThumpFromThumpData(ThumpData("", nullptr, 0, some.getFullPathName().toStdString()));
        // The count covers both the NaN and the infinity.
        EXPECT_TRUE(log.contains("WARNING, 2 samples of the thump were not numbers and are silenced"));
    }
    EXPECT_EQ(rig.player->getLastLoadedThump().path, some.getFullPathName().toStdString());
    const auto loaded = channel0(*rig.player->getThumpBuffer());
    for (float v : loaded)
        ASSERT_TRUE(std::isfinite(v));
    // The burst peaks near 0.495 and is doubled to about 0.99. Had the infinity counted as the
    // peak, the gain would have fallen to 0 and silenced everything.
    EXPECT_GT(peakOf(loaded), 0.5f);

    const juce::File nothing = dir.file("nothing.wav");
    ASSERT_TRUE(taplo_test::writeWav(nothing, { std::vector<float>(3000, nan) }, 44100.0, 32));
    taplo_test::LogCapture log;
    rig.player->loadThumpFromThumpData(ThumpData("", nullptr, 0, nothing.getFullPathName().toStdString()));
    EXPECT_TRUE(log.contains("WARNING: the thump holds no numbers"));
    EXPECT_EQ(rig.player->getLastLoadedThump().path, some.getFullPathName().toStdString());
    EXPECT_EQ(channel0(*rig.player->getThumpBuffer()), loaded);
}

TEST(ThumpPlayer, LengthKnobMapsToSeconds)
{
    // The knob's ends are 1 ms and 71 ms; at 44100 Hz the longer one is about 3131 frames, which
    // fits in the 4410 kept.
    EXPECT_FLOAT_EQ(thumpLengthParamToSeconds(0.0f), 0.001f);
    EXPECT_FLOAT_EQ(thumpLengthParamToSeconds(1.0f), 0.071f);
    EXPECT_EQ(biggest<juce::int64>(4410, 1000), 4410);
    EXPECT_EQ(biggest<juce::int64>(4410, 9000), 9000);
}
