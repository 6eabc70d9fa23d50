// Zintu voices: a slot's three peer voices with their two drawn curves, the
// default tone, note length and top pitch, the sample rate, saturation and
// tail-off.

#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/globalStuff.h"
#include "voices/ZintuVoice.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// startVoice is protected in juce::Synthesiser. Making it public lets a test start one particular
// voice, where noteOn would choose a free one itself.
struct VoiceStarter : juce::Synthesiser
{
    using juce::Synthesiser::startVoice;
};

// One straight horizontal curve at height y (0 top = full, 1 bottom = zero).
void flatCurve(std::vector<double>& block, double y)
{
    // Zeroing the whole block first keeps points of an earlier curve from surviving. Points are 30
    // values apart: point 0 keeps x = 0 and point 1 gets x = 1, both with the same y, so the line
    // between them is level. The last write, for j = 15, lands on index 457, so the block needs at
    // least 458 values.
    std::fill(block.begin(), block.end(), 0.0);
    block[2] = y;
    block[30 + 1] = 1.0;
    block[30 + 2] = y;
    block[30 + 7] = 0.01;
    for (int j = 2; j < 16; ++j)
        block[static_cast<size_t>(30 * j + 7)] = 0.1;
}

// Counts upward zero crossings, one per cycle, and scales them to a second. One crossing more or
// less shifts the result by rate / length: 44100 / 22491 is about 1.96 Hz, so the tolerance of 4
// Hz used by the tests allows for two. A tone that starts at zero has no crossing counted for its
// first cycle.
double measuredHz(const juce::AudioBuffer<float>& out, int length, double rate)
{
    int crossings = 0;
    for (int i = 1; i < length; ++i)
        if (out.getSample(0, i - 1) < 0.0f && out.getSample(0, i) >= 0.0f)
            ++crossings;
    return crossings * rate / length;
}
} // namespace

// The voice set of a Zintu slot, wired as the slot builds it and released as the
// slot's teardown does.
class ZintuSlot : public ::testing::Test
{
protected:
    void build(double rate)
    {
        // The old voices hold raw pointers into the vectors that are reassigned below, so they
        // have to go first.
        release();
        setGlobalSampleRate(rate); // the processor stores the rate before the kit is built
        params.assign(2048, 0.5);
        params[1110] = 0.0;
        amplitudeBlock.assign(1024, 0.0);
        pitchBlock.assign(1024, 0.0);
        // All three voices point at the same two curve blocks, so a curve written once is there
        // for each of them.
        for (int i = 0; i < 3; ++i)
        {
            voices.push_back(std::make_shared<ZintuVoice>(params.data(), slot, "zintu_" + std::to_string(i)));
            voices.back()->amplitudeSplineParams = amplitudeBlock.data();
            voices.back()->pitchSplineParams = pitchBlock.data();
        }
        // A second pass, because all voices must exist before they can be linked. Each voice is
        // also offered itself as a peer; the test that expects exactly three updates for three
        // voices relies on this not causing a fourth.
        for (auto& v : voices)
            for (auto& w : voices)
                v->addPeer(w);
        // Defaults come last, when the curve blocks and the peers are in place.
        for (auto& v : voices)
            v->setDefaultParams();
    }

    void release()
    {
        // Every voice is stopped and prepared before clear() drops the fixture's references, so no
        // voice is destroyed while a peer is still unprepared.
        for (auto& v : voices)
        {
            v->stopNote(0.0f, false);
            v->prepareForDestruction();
        }
        voices.clear();
    }

    void SetUp() override { build(44100.0); }

    void TearDown() override
    {
        release();
        // The rate is global to the process. Without this, a test that ends at 96000 would pass
        // that rate on to whatever runs next.
        setGlobalSampleRate(44100.0);
    }

    // Maps a slot-local number to the shared array: with slot 7, p(3) is index 353.
    ParamValue& p(int local) { return params[static_cast<size_t>(50 * slot + local)]; }

    void hit(int voice)
    {
        // The voice keeps the sound in a reference-counted pointer, which takes over the bare new
        // and frees the sound once nothing refers to it.
        starter.startVoice(voices[static_cast<size_t>(voice)].get(), new DummySound(), 1, 60, 1.0f);
    }

    // Renders one note in blocks into `out` (added); returns the samples it
    // lasted, or -1 when it was still sounding at the end of `out`.
    int renderHit(int voice, juce::AudioBuffer<float>& out, int block = 512)
    {
        auto& v = *voices[static_cast<size_t>(voice)];
        hit(voice);
        EXPECT_EQ(v.getFloatPosition(), 0.0f);
        int start = 0;
        while (v.isVoiceActive() && start < out.getNumSamples())
        {
            // The last block is cut to what is left of the buffer: 25000 samples in blocks of 512
            // end with one of 424.
            const int n = std::min(block, out.getNumSamples() - start);
            v.renderNextBlock(out, start, n);
            start += n;
        }
        if (v.isVoiceActive())
            return -1;
        // The position is a fraction of the envelope, so this gives the note's own length, not the
        // block boundary where the loop noticed its end. A note of 22491 samples leaves the loop
        // at 44 * 512 = 22528.
        return static_cast<int>(std::lround(v.getFloatPosition() * v.getSplineEnvelopeLengthInSamples()));
    }

    const int slot = 7;
    std::vector<ParamValue> params;
    std::vector<double> amplitudeBlock, pitchBlock;
    VoiceStarter starter;
    std::vector<std::shared_ptr<ZintuVoice>> voices;
};

TEST_F(ZintuSlot, DefaultToneIs1000HzFor051SecondsAtTheHostRate)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        build(rate);
        // The default length knob of 0.5 means 0.02 + 0.49 = 0.51 s: 22491 samples at 44100 and
        // 48960 at 96000. The check that follows allows one sample for float rounding and
        // truncation.
        const int expected = static_cast<int>((0.02f + 0.98f * 0.5f) * static_cast<float>(rate));
        EXPECT_NEAR(expected, 0.51 * rate, 1.0);
        for (auto& v : voices)
            EXPECT_EQ(v->getSplineEnvelopeLengthInSamples(), expected) << rate;
        EXPECT_EQ(p(5), 0.5);

        juce::AudioBuffer<float> out(2, static_cast<int>(rate));
        out.clear();
        EXPECT_EQ(renderHit(1, out), expected) << rate;
        EXPECT_FLOAT_EQ(voices[1]->getFloatPosition(), 1.0f);
        EXPECT_NEAR(measuredHz(out, expected, rate), 1000.0, 4.0) << rate;
        EXPECT_NEAR(out.getMagnitude(0, 0, expected), 1.0f, 0.01f);
        // The rest of the buffer was cleared and must still be silent, so the note wrote nothing
        // past its end.
        EXPECT_EQ(out.getMagnitude(0, expected, out.getNumSamples() - expected), 0.0f);

        if (rate == 44100.0)
        {
            std::vector<std::vector<float>> tone(2, std::vector<float>(static_cast<size_t>(expected)));
            // Halved for the file, so a tone that peaks near 1.0 is stored at about 0.5.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < expected; ++i)
                    tone[static_cast<size_t>(ch)][static_cast<size_t>(i)] = 0.5f * out.getSample(ch, i);
            EXPECT_TRUE(taplo_test::writeWav(taplo_test::renderDir().getChildFile("zintu_default_tone.wav"), tone));
        }
    }
}

TEST_F(ZintuSlot, NoteLengthFollowsALaterSampleRateChange)
{
    ASSERT_EQ(voices[0]->getSplineEnvelopeLengthInSamples(), 22491);
    setGlobalSampleRate(96000.0);
    // Only voice 1 is told about the new rate, yet all three lengths are checked, so the change
    // has to travel through the peers.
    voices[1]->updateSampleRate();
    for (auto& v : voices)
        EXPECT_EQ(v->getSplineEnvelopeLengthInSamples(), 48960);

    juce::AudioBuffer<float> out(2, 60000);
    out.clear();
    EXPECT_EQ(renderHit(2, out), 48960);
    EXPECT_NEAR(measuredHz(out, 48960, 96000.0), 1000.0, 4.0);

    taplo_test::LogCapture log;
    voices[0]->updateSampleRate(); // already up to date: nothing is rebuilt
    EXPECT_FALSE(log.contains("new sample rate"));
}

TEST_F(ZintuSlot, LengthAndTopPitchMappingsReachEveryPeer)
{
    struct LengthCase
    {
        float knob;
        int samples;
    };
    // The length is 0.02 + 0.98 * knob seconds, cut to whole samples: knob 0.25 gives 0.265 s,
    // which is 11686.5 samples at 44100 and counts as 11686.
    for (const LengthCase c : { LengthCase { 0.0f, 882 }, LengthCase { 1.0f, 44100 }, LengthCase { 0.5f, 22491 },
                                LengthCase { 0.25f, 11686 } })
    {
        voices[1]->setSplineEnvelopeLength(c.knob);
        for (auto& v : voices)
            EXPECT_EQ(v->getSplineEnvelopeLengthInSamples(), c.samples) << c.knob;
    }

    struct PitchCase
    {
        float knob;
        float hz;
        int halfHeightHz;
    };
    // The expected pitches follow the square of the knob: 0.5 gives 100 + 19900 * 0.25 = 5075 Hz,
    // where a linear knob would give 10050. Half height is half of that, 2537.5, cut to 2537.
    for (const PitchCase c : { PitchCase { 0.0f, 100.0f, 50 }, PitchCase { 1.0f, 20000.0f, 10000 },
                               PitchCase { 0.5f, 5075.0f, 2537 } })
    {
        voices[2]->setTopPitch(c.knob);
        for (auto& v : voices)
        {
            EXPECT_FLOAT_EQ(v->getTopPitchHz(), c.hz) << c.knob;
            EXPECT_EQ(v->yPosToHz(0.5f), c.halfHeightHz) << c.knob;
        }
    }
}

TEST_F(ZintuSlot, SettingTheSameLengthTwiceRebuildsOnce)
{
    auto countUpdates = [](taplo_test::LogCapture& log) {
        int n = 0;
        // rfind with position 0 matches only at the start of a line, so lines that mention the
        // word further in are not counted.
        for (const auto& line : log.lines())
            if (line.rfind("updating.", 0) == 0)
                ++n;
        return n;
    };
    {
        // The scope ends this capture before the next one begins, which keeps the two counts
        // apart.
        taplo_test::LogCapture log;
        voices[0]->setSplineEnvelopeLength(0.3f);
        EXPECT_EQ(countUpdates(log), 3); // this voice and its two peers
    }
    taplo_test::LogCapture log;
    voices[0]->setSplineEnvelopeLength(0.3f);
    EXPECT_EQ(countUpdates(log), 0);
    EXPECT_TRUE(log.contains("already up to date."));
}

TEST_F(ZintuSlot, DrawnCurvesSetLevelAndPitchOnEveryPeer)
{
    const int length = voices[0]->getSplineEnvelopeLengthInSamples();
    juce::AudioBuffer<float> out(2, 30000);

    flatCurve(amplitudeBlock, 0.5); // half level
    flatCurve(pitchBlock, 0.5);     // half the top pitch
    // Voice 0 is told about the new curves but voice 2 is played, so the result depends on the
    // update reaching the peers. Half of the default 1000 Hz top pitch is the 500 Hz measured
    // below.
    voices[0]->updateAmplitudeEnvelope();
    voices[0]->updatePitchEnvelope();
    out.clear();
    EXPECT_EQ(renderHit(2, out), length);
    EXPECT_NEAR(out.getMagnitude(0, 0, length), 0.5f, 0.01f);
    EXPECT_NEAR(measuredHz(out, length, 44100.0), 500.0, 4.0);

    flatCurve(pitchBlock, 1.0); // bottom: 0 Hz, the phase stands still
    voices[1]->updatePitchEnvelope();
    out.clear();
    EXPECT_EQ(renderHit(0, out), length);
    // The amplitude curve still stands at half level, so this silence comes from the pitch curve
    // alone.
    EXPECT_EQ(out.getMagnitude(0, 0, length), 0.0f);
}

TEST_F(ZintuSlot, BothOutputChannelsCarryTheSameSoundMonoOrStereo)
{
    for (double stereo : { 0.0, 0.01, 1.0 })
    {
        p(39) = stereo;
        juce::AudioBuffer<float> out(2, 25000);
        out.clear();
        const int length = renderHit(0, out);
        // Also catches the -1 of a note that never ended; the loop below would then compare
        // nothing and pass.
        ASSERT_GT(length, 0);
        for (int i = 0; i < length; ++i)
            ASSERT_EQ(out.getSample(0, i), out.getSample(1, i)) << stereo << " " << i;
    }
}

// The saturation of a note shapes that note's own sound, not what other voices
// already wrote into the slot's buffer.
TEST_F(ZintuSlot, SaturationShapesTheNoteItself)
{
    const int length = voices[0]->getSplineEnvelopeLengthInSamples();
    juce::AudioBuffer<float> clean(2, 25000), alone(2, 25000), mixed(2, 25000);
    clean.clear();
    renderHit(0, clean);

    p(3) = 1.0;  // level
    p(4) = 0.01; // "dist 2"
    alone.clear();
    renderHit(0, alone);
    // The constant 0.9 stands for what other voices have already written. If the shaping ran over
    // the whole buffer, subtracting 0.9 afterwards would not give back the note rendered alone.
    // The tolerance of 1e-5 covers float rounding in the sum.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill(mixed.getWritePointer(ch), 0.9f, mixed.getNumSamples());
    renderHit(0, mixed);

    float heard = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        heard = std::max(heard, std::abs(alone.getSample(0, i) - clean.getSample(0, i)));
        ASSERT_NEAR(mixed.getSample(0, i) - 0.9f, alone.getSample(0, i), 1e-5) << i;
        ASSERT_NEAR(mixed.getSample(1, i) - 0.9f, alone.getSample(1, i), 1e-5) << i;
    }
    // Proves that the two settings changed the sound at all. Without a difference, the comparison
    // with the mixed buffer would say nothing about saturation.
    EXPECT_GT(heard, 0.05f);
}

TEST_F(ZintuSlot, ThirdStopCutsTheNote)
{
    auto& v = *voices[0];
    juce::AudioBuffer<float> out(2, 512);
    hit(0);
    v.stopNote(0.0f, true);
    out.clear();
    v.renderNextBlock(out, 0, 512);
    EXPECT_TRUE(v.isVoiceActive());
    // The first stop starts a tail-off that outlasts a block. The second leaves the voice active,
    // and the third ends it at once, with no rendering in between.
    v.stopNote(0.0f, true);
    EXPECT_TRUE(v.isVoiceActive());
    v.stopNote(0.0f, true);
    EXPECT_FALSE(v.isVoiceActive());

    // a fresh note plays at full level again
    out.clear();
    // Neither the stops counted so far nor the fade of the cut note may carry over into a new one.
    hit(0);
    v.renderNextBlock(out, 0, 512);
    EXPECT_NEAR(out.getMagnitude(0, 0, 512), 1.0f, 0.01f);
}

TEST_F(ZintuSlot, MissingBlocksAndBadLengthsAreRefused)
{
    // This voice is given neither curve blocks nor peers, unlike those of the fixture.
    ZintuVoice lone(params.data(), slot, "lone");
    taplo_test::LogCapture log;
    lone.updateAmplitudeEnvelope(); // no block yet: nothing happens
    lone.setSplineEnvelopeLengthInSeconds(std::numeric_limits<float>::quiet_NaN());
    // At 44100, 50 s would be 2205000 samples. After this and the NaN before it, the length must
    // read as the maximum.
    lone.setSplineEnvelopeLengthInSeconds(50.0f); // beyond the envelope buffer
    EXPECT_EQ(lone.getSplineEnvelopeLengthInSamples(), MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
    lone.setTopPitch(std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(lone.getTopPitchHz(), 1000.0f);
    EXPECT_EQ(lone.yPosToHz(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_TRUE(log.contains("WARNING"));

    juce::AudioBuffer<float> out(2, 256);
    out.clear();
    starter.startVoice(&lone, new DummySound(), 1, 60, 1.0f);
    lone.renderNextBlock(out, 0, 256); // envelopes never built: the note ends silently
    EXPECT_FALSE(lone.isVoiceActive());
    // This form of getMagnitude covers all channels, so both are checked for silence.
    EXPECT_EQ(out.getMagnitude(0, 256), 0.0f);
}
