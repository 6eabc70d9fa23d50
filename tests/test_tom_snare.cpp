// Tom and snare voices, wired as a tom or snare slot wires them: three voices
// on the slot's parameters; a snare voice each with its own granular texture,
// the three textures linked as peers and unlinked at teardown.

#include "core/EventAggregator.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "engine/DrumSlot.h"
#include "voices/AnalogHiHat.h"
#include "voices/SnareVoice.h"
#include "voices/TomVoice.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct VoiceStarter : juce::Synthesiser
{
    using juce::Synthesiser::startVoice;
};

float coef(float hz)
{
    return (float) std::exp(-2.0 * juce::MathConstants<double>::pi * hz / 44100.0);
}

// A slot's three voices over one parameter bank (every value 0.5 before the
// defaults, as the processor starts it).
struct DrumVoices
{
    DrumVoices() { setGlobalSampleRate(44100.0); }

    ~DrumVoices() { teardown(); }

    void addTom()
    {
        voices.push_back(std::make_shared<TomVoice>(params.data(), slot,
                                                    "tom voice " + std::to_string(slot) + "_" + std::to_string(voices.size())));
    }

    // As the snare slot builds them: a texture per voice, then each texture
    // gets the other two as peers, then the defaults load "snare1".
    void buildSnare(int textureSize = 176400)
    {
        std::vector<std::shared_ptr<SnareVoice>> snares;
        for (int i = 0; i < 3; ++i)
        {
            auto texture = std::make_shared<GranularBuffer>(bus, ThumpData(), 383, 0.25f, false, textureSize);
            granularBuffers.push_back(texture);
            snares.push_back(std::make_shared<SnareVoice>(texture, params.data(), slot, "snare"));
            voices.push_back(snares.back());
        }
        SnareVoice::linkTextures(snares);
        setDefaults();
    }

    void setDefaults()
    {
        for (auto& v : voices)
            v->setDefaultParams();
    }

    // The slot's teardown: stop, prepare, release the voices, then empty every
    // texture's peer list before releasing the textures.
    void teardown()
    {
        for (auto& v : voices)
            v->stopNote(0.0f, false);
        for (auto& v : voices)
            v->prepareForDestruction();
        voices.clear();
        for (auto& b : granularBuffers)
            b->peers.clear();
        granularBuffers.clear();
    }

    ParamValue* p() { return params.data() + 50 * slot; }

    template <typename V = TomVoice>
    V& play(float velocity = 1.0f)
    {
        for (auto& v : voices)
            if (v->isVoiceActive())
                v->stopNote(0.0f, true);
        for (auto& v : voices)
            if (!v->isVoiceActive())
            {
                starter.startVoice(v.get(), new DummySound(), 1, 60, velocity);
                return dynamic_cast<V&>(*v);
            }
        ADD_FAILURE() << "no free voice";
        return dynamic_cast<V&>(*voices[0]);
    }

    std::vector<std::vector<float>> renderUntilEnd(BaseVoice& v, int block = 64, int maxSamples = 44100 * 10)
    {
        std::vector<std::vector<float>> out(2);
        juce::AudioBuffer<float> buffer(2, block);
        while (v.isVoiceActive() && (int) out[0].size() < maxSamples)
        {
            buffer.clear();
            v.renderNextBlock(buffer, 0, block);
            for (int ch = 0; ch < 2; ++ch)
                out[(size_t) ch].insert(out[(size_t) ch].end(), buffer.getReadPointer(ch),
                                        buffer.getReadPointer(ch) + block);
        }
        return out;
    }

    std::vector<ParamValue> params = std::vector<ParamValue>(2048, 0.5);
    int slot = 5;
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("tomSnareTest");
    std::vector<std::shared_ptr<GranularBuffer>> granularBuffers;
    std::vector<std::shared_ptr<BaseVoice>> voices;
    VoiceStarter starter;
};

float peak(const std::vector<std::vector<float>>& x)
{
    float m = 0.0f;
    for (const auto& ch : x)
        for (float v : ch)
            m = std::max(m, std::abs(v));
    return m;
}
} // namespace

TEST(TomVoice, TunedFrequencyAndGlidingPartials)
{
    struct Row
    {
        double p5;
        float hz;
    };
    for (const Row& r : { Row { 0.4, 74.4f }, Row { 0.0, 32.0f }, Row { 1.0, 297.0f } })
    {
        DrumVoices slot;
        for (int i = 0; i < 3; ++i)
            slot.addTom();
        slot.setDefaults();
        slot.p()[5] = r.p5;
        slot.p()[6] = 0.0; // no tune randomness
        auto& v = slot.play();
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR(v.baseIncrement[ch] * 44100.0f, r.hz, r.hz * 1e-5f);
            // Partials start at 1.5, 1.8 (the main one) and 2.5 times the tuned frequency...
            EXPECT_NEAR(v.increment[ch][0] * 44100.0f, 1.5f * r.hz, r.hz * 1e-5f);
            EXPECT_NEAR(v.increment[ch][1] * 44100.0f, 1.8f * r.hz, r.hz * 1e-5f);
            EXPECT_NEAR(v.increment[ch][2] * 44100.0f, 2.5f * r.hz, r.hz * 1e-5f);
        }
        EXPECT_FLOAT_EQ(v.glideCoefficient[1], lowpassIIRFactor(5.0f));

        // ...and glide to half of it (partial 0) and to it (partials 1 and 2).
        juce::AudioBuffer<float> out(2, 8000);
        for (int block = 0; block < 2; ++block)
        {
            out.clear();
            v.renderNextBlock(out, 0, 8000);
        }
        EXPECT_NEAR(v.increment[0][0] * 44100.0f, 0.5f * r.hz, r.hz * 0.01f);
        EXPECT_NEAR(v.increment[0][1] * 44100.0f, r.hz, r.hz * 0.01f);
        EXPECT_NEAR(v.increment[0][2] * 44100.0f, r.hz, r.hz * 0.01f);
    }
}

TEST(TomVoice, FmDepthDecayAndNoteDecay)
{
    struct Row
    {
        double p1, p2, p3, p4;
        float fmDepth, fmDecayHz, decayHz;
    };
    // p4 = 0 and p2 = 0 take the randomness out of the FM depth and the decay.
    for (const Row& r : { Row { 0.0, 0.0, 0.0, 0.0, 0.0f, 4.5f, 6.0f }, Row { 1.0, 0.0, 1.0, 0.0, 2.0f, 2.5f, 1.5f },
                          Row { 0.5, 0.0, 0.4, 0.0, 0.8f, 3.7f, 3.75f } })
    {
        DrumVoices slot;
        slot.addTom();
        slot.setDefaults();
        slot.p()[1] = r.p1;
        slot.p()[2] = r.p2;
        slot.p()[3] = r.p3;
        slot.p()[4] = r.p4;
        auto& v = slot.play();
        EXPECT_FLOAT_EQ(v.fmDepth[0], r.fmDepth);
        EXPECT_FLOAT_EQ(v.fmDepth[1], r.fmDepth);
        EXPECT_NEAR(v.fmDecayCoefficient, coef(r.fmDecayHz), 3e-7f);
        EXPECT_NEAR(v.decayCoefficient, coef(r.decayHz), 3e-7f);
    }

    // With p3 = 1 and p2 = 1 the FM decays at 1.5 Hz; the note decay then varies.
    DrumVoices slot;
    slot.addTom();
    slot.setDefaults();
    slot.p()[1] = 0.0;
    slot.p()[2] = 1.0;
    slot.p()[3] = 1.0;
    for (int hit = 0; hit < 50; ++hit)
    {
        auto& v = slot.play();
        EXPECT_NEAR(v.fmDecayCoefficient, coef(1.5f), 3e-7f);
        // Random factor within [1 - 0.5 p2^2, 1 + p2^2] of 6 Hz.
        EXPECT_LE(v.decayCoefficient, coef(3.0f) + 3e-7f);
        EXPECT_GE(v.decayCoefficient, coef(12.0f) - 3e-7f);
        v.stopNote(0.0f, false);
    }
}

TEST(TomVoice, EveryDistortionKindStaysWithinFullScale)
{
    for (double distType : { 0.0, 0.01, 0.02, 0.03, 0.5 })
    {
        DrumVoices slot;
        slot.addTom();
        slot.setDefaults();
        slot.p()[7] = 1.0; // full distortion
        slot.p()[8] = distType;
        slot.p()[9] = 1.0;
        auto& v = slot.play();
        const auto audio = slot.renderUntilEnd(v, 256);
        EXPECT_FALSE(v.isVoiceActive()) << distType;
        EXPECT_GT(peak(audio), 0.1f) << distType;
        EXPECT_LE(peak(audio), 1.0f + 1e-6f) << distType; // the limiter's gain is 1 / |x|
    }
}

TEST(TomVoice, LimiterHoldsThenRecovers)
{
    DrumVoices slot;
    slot.addTom();
    auto& v = dynamic_cast<TomVoice&>(*slot.voices[0]);
    Limiter& limiter = v.limiters[0];
    float x = 2.0f;
    limiter.runLimiter(x);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(limiter.limiterGain, 0.5f);
    EXPECT_EQ(TomVoice::limiterMaxHold, 1102);

    // Held for the first half of the hold, then a slow recovery, then a fast one.
    for (int i = 0; i < 1102 - 551; ++i)
    {
        float z = 0.0f;
        limiter.runLimiter(z);
    }
    EXPECT_FLOAT_EQ(limiter.limiterGain, 0.5f);
    float z = 0.0f;
    limiter.runLimiter(z);
    EXPECT_NEAR(limiter.limiterGain, 0.5f + 0.5f * 0.000625f, 1e-7f);
    for (int i = 0; i < 550; ++i)
        limiter.runLimiter(z);
    const float beforeFast = limiter.limiterGain;
    limiter.runLimiter(z);
    EXPECT_NEAR(limiter.limiterGain, beforeFast + (1.0f - beforeFast) * 0.01f, 1e-7f);
    EXPECT_FLOAT_EQ(v.limiters[1].limiterGain, 1.0f); // channels are independent
}

TEST(SnareVoice, ClapCountAndSpacing)
{
    struct Row
    {
        double p40, p43;
        int claps;
        int spacing; // int(220.5 + 294 p43) at 44100 Hz
    };
    for (const Row& r : { Row { 0.0, 0.25, 2, 294 }, Row { 1.0, 0.25, 6, 294 }, Row { 0.5, 1.0, 4, 514 } })
    {
        DrumVoices slot;
        slot.buildSnare(20000);
        slot.p()[40] = r.p40;
        slot.p()[43] = r.p43;
        slot.p()[45] = 0.0; // no spacing jitter
        slot.p()[39] = 0.0; // mono
        auto& v = slot.play<SnareVoice>();
        EXPECT_EQ(v.clapSpacing, r.spacing);
        std::vector<int> clapStarts { 0 };
        int left = v.clapsLeft[0];
        juce::AudioBuffer<float> out(2, 1);
        for (int i = 0; v.isVoiceActive() && i < 44100; ++i)
        {
            out.clear();
            v.renderNextBlock(out, 0, 1);
            if (v.clapsLeft[0] != left)
            {
                left = v.clapsLeft[0];
                clapStarts.push_back(i);
                EXPECT_NEAR(v.clapEnvelope[0], 1.0f - v.clapCoefficient[0], 1e-6f);
            }
        }
        EXPECT_EQ((int) clapStarts.size(), r.claps) << r.p40;
        for (size_t k = 1; k < clapStarts.size(); ++k)
            EXPECT_EQ(clapStarts[k] - clapStarts[k - 1], 2 * r.spacing) << r.p40 << " clap " << k;
        EXPECT_FALSE(v.isVoiceActive()); // the note ends once body and claps have ended
    }
}

TEST(SnareVoice, ClapSpacingJitterAndLength)
{
    DrumVoices slot;
    slot.buildSnare(20000);
    slot.p()[43] = 0.25; // spacing 294
    slot.p()[45] = 1.0;
    slot.p()[41] = 1.0;
    slot.p()[42] = 0.0; // clap decay speed 5 Hz: floor
    for (int hit = 0; hit < 30; ++hit)
    {
        auto& v = slot.play<SnareVoice>();
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_GE(v.clapCountdown[ch], 2.0f * 294 - 0.9f * 294 - 1e-3f);
            EXPECT_LE(v.clapCountdown[ch], 2.0f * 294 + 0.9f * 294 + 1e-3f);
        }
        v.stopNote(0.0f, false);
    }
    // The slowest clap rings at 5 Hz; the second to last at 0.9 and the last at 0.75 of that.
    auto& v = slot.play<SnareVoice>();
    v.clapsLeft[0] = 2;
    v.prepareNextClap(0);
    EXPECT_FLOAT_EQ(v.clapCoefficient[0], lowpassIIRFactor(5.0f));
    v.clapsLeft[0] = 1;
    v.prepareNextClap(0);
    EXPECT_FLOAT_EQ(v.clapCoefficient[0], lowpassIIRFactor(4.5f));
    v.clapsLeft[0] = 0;
    v.prepareNextClap(0);
    EXPECT_FLOAT_EQ(v.clapCoefficient[0], lowpassIIRFactor(3.75f));
}

TEST(SnareVoice, StereoOffCopiesTheLeftChannel)
{
    DrumVoices slot;
    slot.buildSnare(60000);
    for (double stereo : { 0.0, 0.5 })
    {
        slot.p()[39] = stereo;
        auto& v = slot.play<SnareVoice>();
        const auto audio = slot.renderUntilEnd(v, 256);
        EXPECT_FALSE(v.isVoiceActive());
        EXPECT_EQ(audio[0] == audio[1], stereo == 0.0) << stereo;
    }
}

TEST(SnareVoice, ClapsGoOnWhenTheGrainWindowRunsOut)
{
    DrumVoices slot;
    slot.buildSnare(20000);
    slot.p()[39] = 0.0;
    slot.p()[40] = 1.0; // six claps, about 3000 samples
    auto& v = slot.play<SnareVoice>();
    v.grainPos[0] = v.grainPos[1] = 20000 - 10;

    juce::AudioBuffer<float> out(2, 64);
    out.clear();
    v.renderNextBlock(out, 0, 64);
    EXPECT_EQ(v.grainPos[0], 20000 - 10); // no body, read positions stay
    EXPECT_TRUE(v.isVoiceActive());
    EXPECT_GT(out.getMagnitude(0, 0, 64), 0.0f); // the first clap sounds

    const auto rest = slot.renderUntilEnd(v, 64);
    EXPECT_FALSE(v.isVoiceActive());
    EXPECT_EQ(v.clapsLeft[0], 0);
    EXPECT_LE(v.clapEnvelope[0], 0.005f);
    EXPECT_GT((int) rest[0].size(), 5 * 2 * v.clapSpacing - 2 * v.clapSpacing);
}

// A damaged or hostile state can hold any finite value in the clap knobs: the
// claps keep to the knobs' range (at most six, at most 514 samples apart at
// 44100 Hz), so the note plays over several blocks and ends, in stereo (the
// planned claps) and in mono (the per-sample count).
TEST(SnareVoice, AbsurdClapValuesPlayAndEnd)
{
    const double big = std::numeric_limits<float>::max();
    struct Row
    {
        double p40, p43, p45;
    };
    const Row rows[] = {
        { 0.5, 3.7e6, 0.6 }, // a spacing in int range, its countdown beyond it
        { 0.5, 1e7, 0.6 },   // the spacing beyond the int range
        { 0.5, 0.25, 1e12 }, // the spread
        { 1e12, 0.25, 0.6 }, // the clap count
        { -big, -big, -big },
        { big, big, big },
    };
    for (double stereo : { 0.01, 0.0 })
        for (const Row& r : rows)
        {
            SCOPED_TRACE(testing::Message() << "stereo " << stereo << " p40 " << r.p40 << " p43 " << r.p43
                                            << " p45 " << r.p45);
            DrumVoices slot;
            slot.buildSnare(44100);
            slot.p()[39] = stereo;
            slot.p()[40] = r.p40;
            slot.p()[43] = r.p43;
            slot.p()[45] = r.p45;
            auto& v = slot.play<SnareVoice>();
            ASSERT_GE(v.clapSpacing, 220);
            ASSERT_LE(v.clapSpacing, 514);
            for (int ch = 0; ch < 2; ++ch)
            {
                ASSERT_GE(v.clapsLeft[ch], 0);
                ASSERT_LE(v.clapsLeft[ch], 5);
                ASSERT_GE(v.clapCountdown[ch], 1.1f * 220.0f - 1.0f);
                ASSERT_LE(v.clapCountdown[ch], 2.9f * 514.0f + 1.0f);
            }
            const auto audio = slot.renderUntilEnd(v, 512, 44100 * 2);
            EXPECT_FALSE(v.isVoiceActive());
            EXPECT_GT(audio[0].size(), 512u);
            EXPECT_EQ(v.clapsLeft[0], 0);
            EXPECT_GT(peak(audio), 0.01f);
            EXPECT_LE(peak(audio), 1.0f);
        }
}

// Whatever countdown a channel holds (beyond the int range, infinite, NaN),
// the plan's starts ascend within the block: the stereo render moves on.
TEST(SnareVoice, ClapPlanStaysInsideTheBlock)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Row
    {
        float countdown;
        int firstStart; // -1: no clap in the block
    };
    const Row rows[] = { { 3.0e9f, -1 }, { 2.2e9f, -1 }, { 1e30f, -1 },  { inf, -1 }, { std::nanf(""), -1 },
                         { 511.5f, -1 }, { 511.0f, 511 }, { 100.25f, 101 }, { 0.0f, 0 },  { -3.0e9f, 0 },
                         { -inf, 0 } };
    DrumVoices slot;
    slot.buildSnare(44100);
    slot.p()[43] = 0.0; // spacing 220, so more than one clap fits a block
    slot.p()[45] = 0.0;
    auto& v = slot.play<SnareVoice>();
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << "countdown " << r.countdown);
        v.clapsLeft[0] = v.clapsLeft[1] = SnareVoice::maxClapStarts;
        v.clapCountdown[0] = v.clapCountdown[1] = r.countdown;
        SnareVoice::ClapPlan plan;
        v.planClaps(512, plan);
        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_GE(plan.numStarts[ch], 0);
            ASSERT_LE(plan.numStarts[ch], SnareVoice::maxClapStarts);
            EXPECT_EQ(plan.numStarts[ch] > 0 ? plan.starts[ch][0].at : -1, r.firstStart);
            for (int k = 0; k < plan.numStarts[ch]; ++k)
            {
                EXPECT_GE(plan.starts[ch][k].at, k == 0 ? 0 : plan.starts[ch][k - 1].at + 1);
                EXPECT_LT(plan.starts[ch][k].at, 512);
            }
            // 2 x 220 samples to the next clap.
            if (plan.numStarts[ch] > 1)
                EXPECT_EQ(plan.starts[ch][1].at - plan.starts[ch][0].at, 440);
        }
    }
}

TEST(SnareSlot, TexturesArePeersAndLoadTheDefaultSampleOnce)
{
    DrumVoices slot;
    slot.buildSnare();
    ASSERT_EQ(slot.granularBuffers.size(), 3u);
    for (size_t j = 0; j < 3; ++j)
    {
        const auto& peers = slot.granularBuffers[j]->peers;
        std::vector<std::shared_ptr<GranularBuffer>> expected;
        for (size_t k = 0; k < 3; ++k)
            if (k != j)
                expected.push_back(slot.granularBuffers[k]);
        EXPECT_EQ(peers, expected) << j;
        EXPECT_EQ(slot.granularBuffers[j]->lastLoadedThump.name, "snarethump_snare1");
    }
    // A sample loaded into one texture reaches all three.
    slot.granularBuffers[2]->loadThumpFromName("snare3");
    for (auto& b : slot.granularBuffers)
        EXPECT_EQ(b->lastLoadedThump.name, "snarethump_snare3");
}

// A real snare slot rebuilt a hundred times (to a snare again, or to a tom and
// back) and finally destroyed, each time after a note: the slot's own teardown
// must break the textures' peer links, or they keep each other alive. Run under
// LeakSanitizer in the ASan build; the weak pointers show it here.
TEST(SnareSlot, HundredRebuildsLeaveNothingBehind)
{
    std::vector<ParamValue> params(2048, 0.5);
    auto bus = std::make_shared<EventAggregator>("snareRebuilds");
    std::vector<std::weak_ptr<GranularBuffer>> textures;
    auto collect = [&](DrumSlot& slot) {
        textures.clear();
        const juce::ScopedLock sl(slot.slotLock);
        for (auto& v : slot.getVoices())
            textures.push_back(dynamic_cast<SnareVoice&>(*v).getGranularBuffer());
        for (auto& t : textures)
            EXPECT_EQ(t.lock()->peers.size(), 2u);
    };
    auto playNote = [](DrumSlot& slot) {
        VoiceStarter starter;
        const juce::ScopedLock sl(slot.slotLock);
        auto* voice = slot.noteOn(juce::MidiMessage::noteOn(1, 60, 1.0f));
        ASSERT_NE(voice, nullptr);
        starter.startVoice(voice, new DummySound(), 1, 60, 1.0f);
        juce::AudioBuffer<float> out(2, 256);
        out.clear();
        voice->renderNextBlock(out, 0, 256);
    };
    {
        DrumSlot slot;
        slot.setSectionNr(1);
        slot.setParams(params.data());
        slot.setEventAggregator(bus);
        for (int rebuild = 0; rebuild < 100; ++rebuild)
        {
            // Snare to snare, snare to tom and tom to snare.
            const auto previous = textures;
            slot.setDrumType(rebuild % 3 == 2 ? DRUM_TYPE_TOM : DRUM_TYPE_SNARE);
            for (auto& t : previous)
                ASSERT_TRUE(t.expired()) << "rebuild " << rebuild;
            textures.clear();
            if (slot.getDrumType() == DRUM_TYPE_SNARE)
            {
                collect(slot);
                playNote(slot);
            }
        }
    }
    ASSERT_EQ(textures.size(), 3u);
    for (auto& t : textures)
        EXPECT_TRUE(t.expired()) << "after the slot's destruction";
}

class DrumVoiceChokes : public ::testing::TestWithParam<bool>
{
};

TEST_P(DrumVoiceChokes, FadeThenFasterFadeThenStop)
{
    const bool snare = GetParam();
    DrumVoices slot;
    if (snare)
        slot.buildSnare(60000);
    else
        for (int i = 0; i < 3; ++i)
            slot.addTom();
    slot.setDefaults();
    slot.p()[1] = 1.0; // slowest decay, so the stages show
    auto& v = slot.play();
    juce::AudioBuffer<float> out(2, 256);
    out.clear();
    v.renderNextBlock(out, 0, 256);

    const float rates[2] = { coef(30.0f), coef(100.0f) };
    for (int stage = 0; stage < 2; ++stage)
    {
        v.stopNote(0.0f, true);
        EXPECT_TRUE(v.isVoiceActive());
        const float before = v.envelope[0];
        v.renderNextBlock(out, 0, 16);
        const double expected = before * std::pow((double) rates[stage], 16.0);
        EXPECT_NEAR(v.envelope[0], expected, expected * 1e-4) << "stage " << stage;
    }
    v.stopNote(0.0f, true);
    EXPECT_FALSE(v.isVoiceActive());
}

INSTANTIATE_TEST_SUITE_P(Voices, DrumVoiceChokes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "snare" : "tom");
                         });

TEST(TomSnareRenders, DefaultHitsEndByThemselvesWithinFullScale)
{
    for (bool snare : { false, true })
    {
        DrumVoices slot;
        if (snare)
            slot.buildSnare();
        else
        {
            for (int i = 0; i < 3; ++i)
                slot.addTom();
            slot.setDefaults();
        }
        auto& v = slot.play();
        const auto audio = slot.renderUntilEnd(v, 512);
        const char* name = snare ? "snare.wav" : "tom.wav";
        EXPECT_FALSE(v.isVoiceActive()) << name;
        EXPECT_GT(peak(audio), 0.1f) << name;
        EXPECT_LE(peak(audio), 1.0f) << name;
        const auto file = taplo_test::renderDir().getChildFile(name);
        EXPECT_TRUE(taplo_test::writeWav(file, audio, 44100.0, 24)) << file.getFullPathName();
    }
}
