// Sample-player voices: a slot's three peer voices on shared buffers and a
// shared envelope, loading WAV data and files (good and bad), playing hits,
// the drawn amplitude envelope, saturation and tail-off.

#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/EventAggregator.h"
#include "core/globalStuff.h"
#include "engine/DrumSlot.h"
#include "voices/SamplePlayerVoice.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

// The framework's voice start records the note state; the slot's engine uses it.
struct VoiceStarter : juce::Synthesiser
{
    using juce::Synthesiser::startVoice;
};

// Returns samples as [channel][frame], filled by calling f for each. f is a plain function
// pointer, so a lambda passed here cannot capture.
Channels makeChannels(int numChannels, int frames, float (*f)(int ch, int i))
{
    Channels c(static_cast<size_t>(numChannels), std::vector<float>(static_cast<size_t>(frames)));
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < frames; ++i)
            c[static_cast<size_t>(ch)][static_cast<size_t>(i)] = f(ch, i);
    return c;
}

// The two channels differ in shape and level, so swapped or doubled channels show in a comparison.
// Both stay far below full scale and do not clip in an integer file.
float wave(int ch, int i)
{
    return ch == 0 ? 0.5f * std::sin(0.05f * static_cast<float>(i)) : 0.3f * std::cos(0.031f * static_cast<float>(i));
}

// A constant input makes the output at any frame equal to half the gain applied there.
float half(int, int)
{
    return 0.5f;
}

// A WAV image in memory, as the built-in samples are.
juce::MemoryBlock wavImage(const Channels& channels, int bits = 24)
{
    juce::MemoryBlock block;
    // Writes into block, which must outlive it. A writer that is created successfully takes over
    // the stream; if creation fails, the stream is still ours and is deleted below. The default of
    // 24 bits keeps rounding near 1e-7, well under the 1e-5 the tests allow.
    auto* stream = new juce::MemoryOutputStream(block, false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream, 44100.0, static_cast<unsigned int>(channels.size()), bits, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return block;
    }
    // Takes the length of the first channel for all, so there must be at least one channel and
    // they must be equally long.
    const int n = static_cast<int>(channels[0].size());
    juce::AudioBuffer<float> buffer(static_cast<int>(channels.size()), n);
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom(static_cast<int>(c), 0, channels[c].data(), n);
    writer->writeFromAudioSampleBuffer(buffer, 0, n);
    writer.reset(); // flushes into the block
    return block;
}

// A reader that waits inside its decode until released.
class BlockingReader : public juce::AudioFormatReader
{
public:
    // Has no stream behind it and describes itself as mono 32-bit float, so the int pointers given
    // to readSamples really address floats.
    explicit BlockingReader(int frames) : juce::AudioFormatReader(nullptr, "blocking")
    {
        sampleRate = 44100.0;
        bitsPerSample = 32;
        lengthInSamples = frames;
        numChannels = 1;
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* dest, int numDest, int offset, juce::int64, int numSamples) override
    {
        // Signals first, so that a test waiting on entered knows the decode has begun before it
        // looks at any lock.
        entered.signal();
        // The event resets itself after one wait. A test that signals once therefore lets one call
        // through, and a load that read in several pieces would hang here.
        release.wait(-1); // as long as the test takes to release it
        for (int ch = 0; ch < numDest; ++ch)
            if (dest[ch] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    reinterpret_cast<float*>(dest[ch])[offset + i] = 0.25f;
        return true;
    }

    juce::WaitableEvent entered, release;
};
} // namespace

// The voice set of a sample slot, wired as the slot builds it and released as
// the slot's teardown does.
class SamplePlayerSlot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setGlobalSampleRate(44100.0);
        // The voices read parameters through the raw pointer they are given, so this vector and
        // splineParams may change their values later but must not be resized.
        params.assign(2048, 0.5);
        params[1110] = 0.0; // velocity depth 0: every hit at full level
        // One buffer for the decoded sample and one for the processed one, shared by the three
        // voices. Both have the full permitted length from the start, so a longer sample needs no
        // new memory.
        clean = std::make_shared<juce::AudioBuffer<float>>(2, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
        processed = std::make_shared<juce::AudioBuffer<float>>(2, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
        // juce::AudioBuffer does not clear its memory.
        clean->clear();
        processed->clear();
        splineParams.assign(1024, 0.0);
        for (int i = 0; i < 3; ++i)
        {
            voices.push_back(std::make_shared<SamplePlayerVoice>(params.data(), slot, "sampleVoice_" + std::to_string(i),
                                                                 clean, processed, envelope));
            voices.back()->splineDataParams = splineParams.data();
        }
        // Every voice is handed every voice of the slot, itself included. Loads and the envelope
        // switch reach the others through these links.
        for (auto& v : voices)
            for (auto& w : voices)
                v->addPeer(w);
        for (auto& v : voices)
            v->setDefaultParams();
    }

    void TearDown() override
    {
        // Each voice is stopped without tail and told to let go before the vector drops its
        // references; the parameters and buffers they use are still alive then.
        for (auto& v : voices)
        {
            v->stopNote(0.0f, false);
            v->prepareForDestruction();
        }
        voices.clear();
    }

    // A slot has 50 parameters: for slot 3, p(4) is params[154].
    ParamValue& p(int local) { return params[static_cast<size_t>(50 * slot + local)]; }

    void hit(int voice)
    {
        // The voice holds the sound by reference count, so the new DummySound is freed when the
        // voice lets go of it. Velocity is 1, and its depth is set to 0 above in any case.
        starter.startVoice(voices[static_cast<size_t>(voice)].get(), new DummySound(), 1, 60, 1.0f);
    }

    // Renders one hit in blocks into `out` (added), returns the frames rendered
    // until the voice freed itself.
    int renderHit(int voice, juce::AudioBuffer<float>& out, int block = 256)
    {
        auto& v = *voices[static_cast<size_t>(voice)];
        hit(voice);
        int start = 0;
        // Ends when the voice has freed itself or the buffer is full. A sample that should end
        // must therefore be shorter than out.
        while (v.isVoiceActive() && start < out.getNumSamples())
        {
            const int n = std::min(block, out.getNumSamples() - start);
            v.renderNextBlock(out, start, n);
            start += n;
        }
        // Returns -1 when the buffer ran out first. Otherwise the position is a fraction of the
        // sample, so 1.0 * 1000 gives 1000 frames, and the rounding removes float error.
        return v.isVoiceActive() ? -1 : static_cast<int>(std::lround(v.getFloatPosition() * v.getCleanSampleLength()));
    }

    // Compares all voices with the first. A voice that missed a change would read the shared
    // buffers with the wrong length or refuse to play.
    void expectInStep(const char* what)
    {
        for (auto& v : voices)
        {
            EXPECT_EQ(v->getCleanSampleLength(), voices[0]->getCleanSampleLength()) << what;
            EXPECT_EQ(v->readyToFillBlock.load(), voices[0]->readyToFillBlock.load()) << what;
            EXPECT_EQ(v->sampleLoaded.load(), voices[0]->sampleLoaded.load()) << what;
        }
    }

    const int slot = 3;
    std::vector<ParamValue> params;
    SplineEnvelope envelope;
    std::shared_ptr<juce::AudioBuffer<float>> clean, processed;
    std::vector<double> splineParams;
    VoiceStarter starter;
    taplo_test::TempDir dir;
    std::vector<std::shared_ptr<SamplePlayerVoice>> voices;
};

TEST_F(SamplePlayerSlot, FreshVoiceHasNoPositionAndStopsItsHits)
{
    taplo_test::LogCapture log;
    // Without a sample there is no length to divide by, and -1 stands for "no position".
    EXPECT_EQ(voices[0]->getFloatPosition(), -1.0f);
    juce::AudioBuffer<float> out(2, 256);
    out.clear();
    hit(0);
    voices[0]->renderNextBlock(out, 0, 256);
    // A hit on an empty slot must free its voice at once; otherwise it would stay occupied for
    // good, as no sample end can ever come.
    EXPECT_FALSE(voices[0]->isVoiceActive());
    EXPECT_TRUE(log.contains("WARNING: processedSampleLength"));
    EXPECT_TRUE(log.contains("WARNING: readyToFillBlock is false"));
    EXPECT_EQ(out.getMagnitude(0, 256), 0.0f);
}

TEST_F(SamplePlayerSlot, StereoFilePlaysItsFramesOnceAndEndsTheNote)
{
    const auto data = makeChannels(2, 1000, wave);
    const auto file = dir.file("stereo.wav");
    ASSERT_TRUE(taplo_test::writeWav(file, data, 44100.0, 24));
    {
        taplo_test::LogCapture log;
        EXPECT_TRUE(voices[0]->loadFromFile(file.getFullPathName().toStdString()));
        // No test step has built the envelope, so the processed sample equals the decoded one and
        // can be compared with the source directly.
        EXPECT_TRUE(log.contains("envelope not ready, resorting to skipping envelope"));
    }
    expectInStep("after load");
    EXPECT_EQ(voices[1]->getCleanSampleLength(), 1000);

    juce::AudioBuffer<float> out(2, 1500);
    out.clear();
    // With blocks of 300 the sample ends 100 frames into the fourth one, so the voice has to stop
    // in mid-block and leave the rest alone.
    EXPECT_EQ(renderHit(0, out, 300), 1000);
    EXPECT_FLOAT_EQ(voices[0]->getFloatPosition(), 1.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < 1000; ++i)
            ASSERT_NEAR(out.getSample(ch, i), data[static_cast<size_t>(ch)][static_cast<size_t>(i)], 1e-5) << ch << " " << i;
        EXPECT_EQ(out.getMagnitude(ch, 1000, 500), 0.0f);
    }
}

TEST_F(SamplePlayerSlot, MonoFileFeedsBothChannels)
{
    const auto data = makeChannels(1, 500, wave);
    const auto file = dir.file("mono.wav");
    ASSERT_TRUE(taplo_test::writeWav(file, data, 44100.0, 24));
    // Loaded on voice 2 and played on voice 1, which works only if length and channel count reach
    // the peers along with the shared buffer.
    ASSERT_TRUE(voices[2]->loadFromFile(file.getFullPathName().toStdString()));
    juce::AudioBuffer<float> out(2, 600);
    out.clear();
    EXPECT_EQ(renderHit(1, out), 500);
    for (int i = 0; i < 500; ++i)
    {
        ASSERT_NEAR(out.getSample(0, i), data[0][static_cast<size_t>(i)], 1e-5);
        // Exact equality, since both outputs come from the same channel and get the same gain.
        ASSERT_EQ(out.getSample(1, i), out.getSample(0, i));
    }
}

TEST_F(SamplePlayerSlot, PeersLoadADescriptorOnceAndFollowAFileLoad)
{
    const auto image = wavImage(makeChannels(2, 1200, wave));
    const ThumpData tone("tone", static_cast<const char*>(image.getData()), static_cast<int>(image.getSize()), "");
    voices[0]->loadFromThumpData(tone, false);
    expectInStep("descriptor load");
    for (auto& v : voices)
    {
        EXPECT_EQ(v->getCleanSampleLength(), 1200);
        EXPECT_TRUE(v->readyToFillBlock.load());
        EXPECT_EQ(v->getLastLoadedThump()->name, "tone");
        // Differing pointers show that a voice does not depend on the caller's memory staying
        // alive.
        EXPECT_NE(v->getLastLoadedThump()->data, tone.data); // each keeps its own copy
        EXPECT_EQ(v->getLastLoadedThump()->size, tone.size);
    }

    // the same descriptor again, on any voice, loads nothing
    clean->setSample(0, 0, 42.0f);
    // The 42 written into the shared buffer is a marker. A real load would overwrite it with the
    // first sample of the wave, which is 0.
    voices[1]->loadFromThumpData(tone, false);
    voices[2]->loadFromThumpData(tone, true);
    EXPECT_EQ(clean->getSample(0, 0), 42.0f);

    // a file loaded on one voice reaches the buffers of all three: the peers
    // take its length and channel count too
    const auto file = dir.file("short_mono.wav");
    ASSERT_TRUE(taplo_test::writeWav(file, makeChannels(1, 700, half), 44100.0, 24));
    ASSERT_TRUE(voices[2]->loadFromFile(file.getFullPathName().toStdString()));
    expectInStep("file load");
    EXPECT_EQ(voices[0]->getCleanSampleLength(), 700);
    juce::AudioBuffer<float> out(2, 1500);
    out.clear();
    EXPECT_EQ(renderHit(0, out), 700);
    EXPECT_NEAR(out.getSample(1, 350), 0.5f, 1e-5); // mono now: both channels from channel 0
    // The buffers still had room for the 1200 frames loaded before; nothing beyond the new 700 may
    // sound.
    EXPECT_EQ(out.getMagnitude(0, 700, 800), 0.0f);
}

TEST_F(SamplePlayerSlot, FailedLoadKeepsTheSampleAndCanBeRetried)
{
    const auto first = dir.file("first.wav");
    ASSERT_TRUE(taplo_test::writeWav(first, makeChannels(2, 300, wave)));
    // This descriptor carries a path and no data, and the voices name it after the file: first.wav
    // becomes "first".
    voices[0]->loadFromThumpData(ThumpData("", nullptr, 0, first.getFullPathName().toStdString()), false);
    ASSERT_EQ(voices[1]->getCleanSampleLength(), 300);

    const auto late = dir.file("late.wav");
    const ThumpData lateSample("", nullptr, 0, late.getFullPathName().toStdString());
    {
        taplo_test::LogCapture log;
        voices[1]->loadFromThumpData(lateSample, false); // the file is not there yet
        EXPECT_TRUE(log.contains("WARNING, bad reader"));
    }
    expectInStep("failed load");
    for (auto& v : voices)
    {
        EXPECT_EQ(v->getCleanSampleLength(), 300);
        EXPECT_TRUE(v->readyToFillBlock.load()); // the previous sample still plays
        // The failed request must not be remembered as the last load. The retry below would
        // otherwise count as already loaded and be skipped.
        EXPECT_EQ(v->getLastLoadedThump()->name, "first");
    }

    ASSERT_TRUE(taplo_test::writeWav(late, makeChannels(1, 800, half)));
    voices[1]->loadFromThumpData(lateSample, false); // the same request, retried
    expectInStep("retried load");
    for (auto& v : voices)
    {
        EXPECT_EQ(v->getCleanSampleLength(), 800);
        EXPECT_EQ(v->getLastLoadedThump()->name, "late");
    }
}

TEST_F(SamplePlayerSlot, BadSampleFilesNeverCrashNorSplitThePeers)
{
    const auto good = dir.file("good.wav");
    ASSERT_TRUE(taplo_test::writeWav(good, makeChannels(2, 400, wave)));

    auto truncated = dir.file("truncated.wav");
    ASSERT_TRUE(taplo_test::writeWav(truncated, makeChannels(2, 1000, wave)));
    {
        juce::MemoryBlock bytes;
        truncated.loadFileAsData(bytes);
        // Keeps 60 percent of the bytes, so the header promises more frames than the file holds.
        bytes.setSize(bytes.getSize() * 6 / 10);
        truncated.replaceWithData(bytes.getData(), bytes.getSize());
    }
    const auto text = dir.file("notes.wav");
    text.replaceWithText("this is not a sound");
    const auto empty = dir.file("empty.wav");
    empty.create();
    const auto noFrames = dir.file("noframes.wav");
    // A valid header with no frames, unlike the empty file above, which has no header at all.
    ASSERT_TRUE(taplo_test::writeWav(noFrames, Channels(2, std::vector<float>())));
    const auto longFile = dir.file("long.wav");
    // One frame more than the limit of 882000, which is 20 seconds at 44100. The sample is cut and
    // played, not refused.
    ASSERT_TRUE(taplo_test::writeWav(longFile, makeChannels(1, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES + 1,
                                                            [](int, int i) { return (i % 100) / 200.0f; })));
    const auto sixChannels = dir.file("six.wav");
    // Each channel has its own level, 0.1 for the first and 0.2 for the second, so the buffer
    // shows which two were taken.
    ASSERT_TRUE(taplo_test::writeWav(sixChannels, makeChannels(6, 100, [](int ch, int) { return 0.1f * (ch + 1); }), 44100.0, 24));

    struct Case
    {
        juce::File file;
        int expectedLength; // 400: refused, the good sample stays
        const char* warning;
    };
    const Case cases[] = {
        { text, 400, "WARNING, bad reader" },
        { empty, 400, "WARNING, bad reader" },
        { noFrames, 400, "WARNING" },
        { dir.file("missing.wav"), 400, "WARNING, bad reader" },
        { longFile, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES, "WARNING: sample of 882001 frames cut" },
        { sixChannels, 100, "WARNING: sample has 6 channels, playing the first two" },
    };
    for (const auto& c : cases)
    {
        // Every case starts from the good sample, so a length of 400 afterwards means that the
        // file was refused.
        ASSERT_TRUE(voices[0]->loadFromFile(good.getFullPathName().toStdString()));
        taplo_test::LogCapture log;
        // Loaded on voice 1 and checked on voice 2, so a refusal or a cut has to hold for the
        // peers as well.
        voices[1]->loadFromFile(c.file.getFullPathName().toStdString());
        const std::string name = c.file.getFileName().toStdString();
        EXPECT_TRUE(log.contains(c.warning)) << name;
        expectInStep(name.c_str());
        EXPECT_EQ(voices[2]->getCleanSampleLength(), c.expectedLength) << name;
        EXPECT_TRUE(voices[2]->readyToFillBlock.load()) << name;
    }
    // Reads what the last case left in the shared buffer, so the six-channel file has to stay at
    // the end of the list.
    EXPECT_NEAR(clean->getSample(0, 99), 0.1f, 1e-6);
    EXPECT_NEAR(clean->getSample(1, 99), 0.2f, 1e-6);

    // the truncated file: whatever its reader makes of it, the peers agree and a hit plays
    voices[1]->loadFromFile(truncated.getFullPathName().toStdString());
    expectInStep("truncated");
    // Only an upper limit, because it is left to the reader whether it accepts the cut file and
    // how many frames it reports.
    EXPECT_LE(voices[0]->getCleanSampleLength(), 1000);
    juce::AudioBuffer<float> out(2, 1200);
    out.clear();
    renderHit(2, out);

    // a relative path is refused with a warning
    taplo_test::LogCapture log;
    EXPECT_FALSE(voices[0]->loadFromFile("relative/file.wav"));
    EXPECT_TRUE(log.contains("WARNING"));
}

// Values that are not numbers in a float file become silence and the rest plays;
// a file that holds nothing else is refused with a warning and the sample stays.
TEST_F(SamplePlayerSlot, NonNumbersInAFloatFileBecomeSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto damaged = makeChannels(2, 600, wave);
    damaged[0][10] = nan;
    damaged[0][11] = inf;
    damaged[1][500] = -inf;
    const auto file = dir.file("damaged.wav");
    // Written with 32 bits because that makes JUCE store floats; integer samples could not hold
    // NaN or infinity.
    ASSERT_TRUE(taplo_test::writeWav(file, damaged, 44100.0, 32));
    {
        taplo_test::LogCapture log;
        ASSERT_TRUE(voices[0]->loadFromFile(file.getFullPathName().toStdString()));
        // Counts single samples and not frames: two on the left and one on the right.
        EXPECT_TRUE(log.contains("WARNING: 3 samples of the sample were not numbers and are silenced"));
    }
    expectInStep("damaged");
    juce::AudioBuffer<float> out(2, 700);
    out.clear();
    EXPECT_EQ(renderHit(1, out), 600);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 600; ++i)
        {
            // Frame 10 of channel 0 must come out as 0 while channel 1 still plays its own value
            // there, so a bad sample silences itself and not its frame.
            const float in = damaged[static_cast<size_t>(ch)][static_cast<size_t>(i)];
            ASSERT_NEAR(out.getSample(ch, i), std::isfinite(in) ? in : 0.0f, 1e-5) << ch << " " << i;
        }

    const auto nothing = dir.file("nothing.wav");
    ASSERT_TRUE(taplo_test::writeWav(nothing, { std::vector<float>(300, nan), std::vector<float>(300, inf) }, 44100.0,
                                     32));
    taplo_test::LogCapture log;
    EXPECT_FALSE(voices[2]->loadFromFile(nothing.getFullPathName().toStdString()));
    EXPECT_TRUE(log.contains("WARNING: the sample holds no numbers"));
    expectInStep("refused");
    // The 600 frames of the damaged but usable file stay loaded after the refusal.
    EXPECT_EQ(voices[0]->getCleanSampleLength(), 600);
    EXPECT_TRUE(voices[0]->readyToFillBlock.load());
}

// The saturation of a hit shapes that hit's own sound, not what other voices
// already wrote into the slot's buffer.
TEST_F(SamplePlayerSlot, SaturationShapesTheHitItself)
{
    const auto image = wavImage(makeChannels(2, 256, half));
    voices[0]->loadFromThumpData(ThumpData("half", static_cast<const char*>(image.getData()),
                                           static_cast<int>(image.getSize()), ""),
                                 false);
    p(3) = 1.0;  // level
    p(4) = 0.01; // "dist 2"
    // The expected level comes from running the same saturation once on the constant input.
    Saturator reference;
    reference.reset(1.0f);
    float expected = 0.5f;
    reference.dist2(expected);
    // Guards the test itself: if the saturation hardly changed 0.5, the comparison below could not
    // tell whether it was applied.
    ASSERT_GT(expected, 0.6f);

    juce::AudioBuffer<float> out(2, 256);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill(out.getWritePointer(ch), 0.9f, 256); // another voice's sound
    hit(0);
    voices[0]->renderNextBlock(out, 0, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR(out.getSample(ch, i), 0.9f + expected, 1e-4) << ch << " " << i;
}

TEST_F(SamplePlayerSlot, DrawnEnvelopeShapesTheSampleAndSwitchesOnAllPeers)
{
    const int n = 1000;
    const auto image = wavImage(makeChannels(2, n, half));
    voices[0]->loadFromThumpData(ThumpData("half", static_cast<const char*>(image.getData()),
                                           static_cast<int>(image.getSize()), ""),
                                 false);
    // a falling line: full level at the start, silence at the end
    splineParams[7] = 0.0;
    // Each point of the curve takes 30 values, with x at 1, y at 2 and the type divided by 100 at
    // 7. y runs downwards: 0 is full level and 1 is silence, so this point is silence at the end.
    splineParams[30 + 1] = 1.0;
    splineParams[30 + 2] = 1.0;
    splineParams[30 + 7] = 0.01;
    // The curve has 16 points, and those behind the last one used get a type of their own so that
    // they add nothing to it.
    for (int j = 2; j < 16; ++j)
        splineParams[static_cast<size_t>(30 * j + 7)] = 0.1;
    // The shared envelope must be built before applyProcessing, which multiplies the decoded
    // sample by it. It needs the length because the curve's x runs from 0 to 1 over the sample.
    ASSERT_TRUE(envelope.update(splineParams.data(), voices[0]->getCleanSampleLength()));
    for (auto& v : voices) // as the slot does after an edit of the curve
        v->applyProcessing();

    juce::AudioBuffer<float> out(2, 1200);
    out.clear();
    EXPECT_EQ(renderHit(1, out), n);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(out.getSample(0, i), 0.5 * (1.0 - i / double(n)), 1e-5) << i;

    // Switched on one voice only. All three must follow and the processed sample must be made anew
    // without the curve, so frame 900 returns to 0.5.
    voices[2]->setAmpEnvelopeActive(false);
    for (auto& v : voices)
        EXPECT_FALSE(v->getAmpEnvelopeActive());
    // Voices add to the buffer, so the previous render has to be removed.
    out.clear();
    renderHit(0, out);
    EXPECT_NEAR(out.getSample(1, 900), 0.5f, 1e-5);

    voices[0]->setAmpEnvelopeActive(true);
    for (auto& v : voices)
        EXPECT_TRUE(v->getAmpEnvelopeActive());
    out.clear();
    renderHit(0, out);
    // At frame 900 of 1000 the line has fallen to 0.1, and 0.5 * 0.1 = 0.05.
    EXPECT_NEAR(out.getSample(1, 900), 0.05f, 1e-5);
}

TEST_F(SamplePlayerSlot, ThirdStopCutsAndAHardStopLeavesTheNextHitAtFullGain)
{
    // Long enough that the sample cannot end by itself within the few blocks rendered here; only
    // the stops can free the voice.
    const auto image = wavImage(makeChannels(2, 44100, half));
    voices[0]->loadFromThumpData(ThumpData("long", static_cast<const char*>(image.getData()),
                                           static_cast<int>(image.getSize()), ""),
                                 false);
    juce::AudioBuffer<float> out(2, 512);
    auto& v = *voices[0];
    hit(0);
    // A stop with tail-off lets the voice fade and stay active. The second such stop does not end
    // it either, and the third cuts it at once.
    v.stopNote(0.0f, true);
    EXPECT_TRUE(v.isVoiceActive());
    out.clear();
    v.renderNextBlock(out, 0, 512);
    EXPECT_LT(out.getSample(0, 511), 0.5f); // fading
    v.stopNote(0.0f, true);
    EXPECT_TRUE(v.isVoiceActive());
    v.stopNote(0.0f, true);
    EXPECT_FALSE(v.isVoiceActive());

    hit(0);
    out.clear();
    v.renderNextBlock(out, 0, 512);
    // The hit before was cut in the middle of its fade. If the fade state survived the cut, this
    // sample would be below 0.5.
    EXPECT_NEAR(out.getSample(0, 511), 0.5f, 1e-5);
}

TEST_F(SamplePlayerSlot, SampleThroughDrawnEnvelopeIsRenderedToWav)
{
    // a generated drum-like sample: a falling tone with a noisy attack
    const int n = 22050;
    // A fixed seed gives the same sample, and so the same rendered file, on every run.
    juce::Random random(7);
    Channels sample(2, std::vector<float>(static_cast<size_t>(n)));
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / 44100.0;
        // The phase is summed up because the pitch changes with time, from 290 Hz at the start
        // down towards 90 Hz. Using frequency times t directly would distort the sweep.
        phase += 2.0 * juce::MathConstants<double>::pi * (90.0 + 200.0 * std::exp(-t * 30.0)) / 44100.0;
        const float noise = (random.nextFloat() * 2.0f - 1.0f) * static_cast<float>(std::exp(-t * 80.0));
        // The weights add up to 1, so tone and noise together cannot clip.
        const float v = 0.7f * static_cast<float>(std::sin(phase)) + 0.3f * noise;
        sample[0][static_cast<size_t>(i)] = v;
        sample[1][static_cast<size_t>(i)] = v;
    }
    const auto image = wavImage(sample);
    voices[0]->loadFromThumpData(ThumpData("generated", static_cast<const char*>(image.getData()),
                                           static_cast<int>(image.getSize()), ""),
                                 false);
    // drawn curve: a short linear attack, a cubic swell, then a straight fall
    auto setPoint = [this](int j, int type, double x, double y, double cx1 = 0, double cy1 = 0, double cx2 = 0,
                           double cy2 = 0) {
        // Writes one point into its 30-value block: position, two control points for the cubic
        // type, and the type in hundredths.
        double* q = splineParams.data() + 30 * j;
        q[0] = 1.0;
        q[1] = x;
        q[2] = y;
        q[3] = cx1;
        q[4] = cy1;
        q[5] = cx2;
        q[6] = cy2;
        q[7] = type / 100.0;
    };
    setPoint(0, SPLINE_POINT_START, 0.0, 1.0);
    // From silence (y = 1) at 0 to full level (y = 0) at 0.02 of the length: 441 of 22050 frames,
    // or 10 ms.
    setPoint(1, SPLINE_POINT_LINEAR, 0.02, 0.0);
    setPoint(2, SPLINE_POINT_CUBIC, 0.5, 0.6, 0.15, 0.9, 0.3, 0.1);
    // Falls from y = 0.6, a level of 0.4, to silence over the second half.
    setPoint(3, SPLINE_POINT_LINEAR, 1.0, 1.0);
    for (int j = 4; j < 16; ++j)
        splineParams[static_cast<size_t>(30 * j + 7)] = 0.1;
    ASSERT_TRUE(envelope.update(splineParams.data(), voices[0]->getCleanSampleLength()));
    for (auto& v : voices)
        v->applyProcessing();

    juce::AudioBuffer<float> out(2, n + 1024);
    out.clear();
    EXPECT_EQ(renderHit(0, out), n);
    EXPECT_GT(out.getMagnitude(0, 0, n), 0.1f);
    // 200 frames before the end the level is 0.4 * 200 / 11025, about 0.007, so even a full-scale
    // sample stays under the limit.
    EXPECT_LT(out.getMagnitude(0, n - 200, 200), 0.02f); // the curve ends at silence

    Channels rendered(2, std::vector<float>(static_cast<size_t>(n)));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            rendered[static_cast<size_t>(ch)][static_cast<size_t>(i)] = out.getSample(ch, i);
    EXPECT_TRUE(taplo_test::writeWav(taplo_test::renderDir().getChildFile("sample_player_drawn_envelope.wav"), rendered));
}

// A load decodes and processes off g_samplePlayerLock: the audio thread can take
// the lock (and render) while a long decode runs.
class SamplePlayerThreads : public SamplePlayerSlot
{
};

TEST_F(SamplePlayerThreads, DecodeRunsOffTheSharedLock)
{
    const auto image = wavImage(makeChannels(2, 64, half));
    voices[0]->loadFromThumpData(ThumpData("short", static_cast<const char*>(image.getData()),
                                           static_cast<int>(image.getSize()), ""),
                                 false);
    BlockingReader reader(5000);
    // The decode stops inside BlockingReader, so the loading thread stands still at a known place
    // until release is signalled.
    std::thread loader([&] { voices[0]->loadWavFromReader(&reader, false); });
    reader.entered.wait(-1);

    // Only noted here and tested after the join. A failing assertion would leave the test with the
    // thread still running, and destroying a joinable std::thread ends the program.
    const bool lockFree = g_samplePlayerLock.tryEnter();
    if (lockFree)
        g_samplePlayerLock.exit();
    juce::AudioBuffer<float> out(2, 64);
    out.clear();
    hit(1);
    // Plays through a peer while the load is pending, so the 64 frames of the old sample must
    // still be whole and marked as ready.
    voices[1]->renderNextBlock(out, 0, 64); // the old sample still plays meanwhile
    reader.release.signal();
    loader.join();

    EXPECT_TRUE(lockFree);
    EXPECT_NEAR(out.getSample(0, 10), 0.5f, 1e-5);
    expectInStep("after the blocked load");
    // The new length reaches a voice that took no part in the load, and the last frame shows that
    // the decode was copied to its end.
    EXPECT_EQ(voices[2]->getCleanSampleLength(), 5000);
    EXPECT_FLOAT_EQ(clean->getSample(0, 4999), 0.25f);
}

// An edit of the drawn curve on a sample slot builds the envelope and the
// processed sample without the slot's lock and without g_samplePlayerLock (held
// here as a rendering voice of any sample slot would hold it), in one pass for
// the slot's three voices; only the swap waits for the shared lock.
TEST(SamplePlayerSlotThreads, EnvelopeEditBuildsOffTheLocksInOnePass)
{
    setGlobalSampleRate(44100.0);
    std::vector<ParamValue> bank(2048, 0.5);
    bank[1110] = 0.0; // velocity depth 0
    DrumSlot slot;
    slot.setSectionNr(6);
    slot.setParams(bank.data());
    slot.setEventAggregator(std::make_shared<EventAggregator>("envelopeEdit"));
    slot.setDrumType(DRUM_TYPE_SAMPLE);
    const int n = 1000;
    const auto image = wavImage(makeChannels(2, n, half));
    slot.loadThump(ThumpData("half", static_cast<const char*>(image.getData()), static_cast<int>(image.getSize()), ""));

    std::vector<std::shared_ptr<SamplePlayerVoice>> voices;
    {
        // The voices are collected once under the slot's lock; the counts below are then read
        // without it while the edit runs.
        const juce::ScopedLock sl(slot.slotLock);
        for (auto& v : slot.getVoices())
            voices.push_back(std::dynamic_pointer_cast<SamplePlayerVoice>(v));
    }
    ASSERT_EQ(voices.size(), 3u);
    // Adds up the processing passes of the three voices. One edit must raise the sum by 1; a pass
    // per voice would raise it by 3.
    auto passes = [&] {
        int total = 0;
        for (auto& v : voices)
            total += v->getProcessingPasses();
        return total;
    };
    const int passesBefore = passes();

    // a falling line: full level at the start, silence at the end
    double* block = slot.getSamplerAmplitudeSplineParams();
    // The same falling line as in the fixture's test: point 0 at full level, point 1 at x = 1 in
    // silence, the rest unused.
    block[7] = 0.0;
    block[30 + 1] = 1.0;
    block[30 + 2] = 1.0;
    block[30 + 7] = 0.01;
    for (int j = 2; j < 16; ++j)
        block[30 * j + 7] = 0.1;

    std::atomic<bool> accepted{ false };
    std::thread editor;
    bool builtUnderTheLock = false;
    bool slotLockFree = false;
    {
        // Held while the editor thread runs, so a new pass can only be counted if building needs
        // no shared lock.
        const juce::ScopedLock held(g_samplePlayerLock);
        editor = std::thread([&] { accepted = slot.updateSamplerSplineAmplitudeData(block); });
        // Bounded only to catch a pass that waits for the lock held here.
        const auto start = std::chrono::steady_clock::now();
        // The count is the sign that the processed sample has been built. After 60 seconds the
        // loop gives up, and the test fails instead of hanging.
        while (passes() == passesBefore && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        builtUnderTheLock = passes() == passesBefore + 1;
        // The edit cannot finish yet because its swap needs the shared lock. The slot's lock must
        // be free even so, or a waiting edit would hold up the slot.
        slotLockFree = slot.slotLock.tryEnter();
        if (slotLockFree)
            slot.slotLock.exit();
    }
    // Must come after the block that holds g_samplePlayerLock, since the edit finishes only once
    // it gets that lock; joining inside would deadlock.
    editor.join();
    EXPECT_TRUE(builtUnderTheLock);
    EXPECT_TRUE(slotLockFree);
    EXPECT_TRUE(accepted.load());
    // Counted again after the swap, so a further pass made once the lock was free would show.
    EXPECT_EQ(passes(), passesBefore + 1);

    // Every voice plays the shaped sample.
    VoiceStarter starter;
    for (auto& v : voices)
    {
        starter.startVoice(v.get(), new DummySound(), 1, 60, 1.0f);
        juce::AudioBuffer<float> out(2, n);
        out.clear();
        v->renderNextBlock(out, 0, n);
        for (int i = 0; i < n; i += 50)
            ASSERT_NEAR(out.getSample(0, i), 0.5 * (1.0 - i / double(n)), 1e-5) << i;
        // Ends the note without tail, so the voice is idle before the slot is destroyed.
        v->stopNote(0.0f, false);
    }
}
