// Hi-hat and cymbal voices with their analog oscillator layer, wired as a
// hi-hat or cymbal slot wires them: one granular texture and one analog bank
// shared by three voices.

#include "core/EventAggregator.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "voices/AnalogHiHat.h"
#include "voices/CymbalVoice.h"
#include "voices/HiHatVoice.h"
#include "voices/allThumps.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// The framework's voice start, as the voice engine uses it.
struct VoiceStarter : juce::Synthesiser
{
    using juce::Synthesiser::startVoice;
};

// Per-sample multiplier of an exponential decay with a corner at hz, fixed to the 44100 Hz rate
// that NoiseSlot sets. For 10 Hz it is exp(-0.0014248), about 0.99858; a lower hz gives a value
// nearer 1 and a longer decay.
float coef(float hz)
{
    return (float) std::exp(-2.0 * juce::MathConstants<double>::pi * hz / 44100.0);
}

// Samples until c^n (1 + n (1 - c)), the smoothed envelope at a constant
// coefficient, falls to the threshold.
int samplesUntilSmoothedBelow(double c, double threshold)
{
    // Starts from 1 at n = 0 and needs c below 1 and a positive threshold, or the loop would not
    // end. For c = coef(10) and 0.0005 it stops near n = 7017, where n (1 - c) is close to 10 and
    // e^-10 * 11 is just under 0.0005.
    int n = 0;
    while (std::pow(c, n) * (1.0 + n * (1.0 - c)) > threshold)
        ++n;
    return n;
}

// Picks the texture and the voice class in NoiseSlot, and serves as the parameter of the choke
// suite below.
enum class Kind
{
    hihat,
    cymbal
};

// Fixture that owns everything a slot needs. Tests change parameters through p(), start notes with
// play(), and read the voices' and the bank's own fields to check the state behind the sound.
struct NoiseSlot
{
    explicit NoiseSlot(Kind kind_) : kind(kind_)
    {
        // The sample rate is process-wide, so every slot sets it again before building anything;
        // coef() and the hold lengths expected below are right only at 44100 Hz.
        setupFreqTab();
        createWaveTables();
        setGlobalSampleRate(44100.0);
        if (kind == Kind::hihat)
        {
            // The hi-hat texture starts from an empty ThumpData and gets its sound by name in a
            // second step, whereas the cymbal texture is handed its sound in the constructor.
            granular = std::make_shared<GranularBuffer>(bus, ThumpData());
            granular->loadThumpFromName("hat3");
        }
        else
        {
            // Takes the first entry of the cymbal list, which must not be empty. The texture is
            // 352800 samples long, 8 seconds at 44100 Hz.
            granular = std::make_shared<GranularBuffer>(bus, getCymbalThumps()->front(), 512, 0.25f, false, 352800,
                                                        0.2857143f);
        }
        // The bank and the voices work on the vector's own storage and see values written later
        // through p(), so params must not be resized once they exist.
        analog = std::make_shared<AnalogHihatBuffer>(params.data(), slot);
        for (int i = 0; i < 3; ++i)
        {
            if (kind == Kind::hihat)
                voices.push_back(std::make_shared<HiHatVoice>(granular, params.data(), slot, "hihatvoice_3", bus, analog));
            else
                voices.push_back(std::make_shared<CymbalVoice>(granular, params.data(), slot, "cymbalVoice_3", bus, analog));
        }
        // Defaults go in before the test body runs, so whatever a test writes through p()
        // afterwards is what its notes use.
        for (auto& v : voices)
            v->setDefaultParams();
    }

    // Order matters: the voices are stopped without a tail, then told to prepare while they and
    // the bus still exist, and only then released. PreparedVoicesLeaveTheEventBus relies on this
    // to find no listener left.
    ~NoiseSlot()
    {
        for (auto& v : voices)
            v->stopNote(0.0f, false);
        for (auto& v : voices)
            v->prepareForDestruction();
        voices.clear();
        granular->peers.clear();
    }

    // Each slot has 50 consecutive parameters, so slot 3 begins at index 150 and p()[39] is
    // element 189 of the vector.
    ParamValue* p() { return params.data() + 50 * slot; }

    // A note-on as the engine plays it: choke the sounding voices, start the
    // first free one, then (hi-hat only) tell it whether the note is open.
    HiHatVoice& play(bool open = false, float velocity = 1.0f)
    {
        // A choked voice stays active while it fades, so a new note takes another one. Three
        // voices suffice because the third choke stops a voice at once: with hits 1 to 3 on voices
        // 0 to 2, hit 4 chokes voice 0 for the third time and finds it free again.
        for (auto& v : voices)
            if (v->isVoiceActive())
                v->stopNote(0.0f, true);
        for (auto& v : voices)
        {
            if (!v->isVoiceActive())
            {
                // Going through the framework records the note and the sound on the voice before
                // startNote runs, which a direct startNote call would not do. The voice holds the
                // new DummySound by a reference-counted pointer, so nothing here deletes it.
                starter.startVoice(v.get(), new DummySound(), 1, 60, velocity);
                // Skipped for cymbals, whose setOpenHihat only has a log message to give; the open
                // argument therefore has no effect on them.
                if (kind == Kind::hihat)
                    v->setOpenHihat(open);
                return *v;
            }
        }
        // Records a failure but still returns a valid reference, so the calling test can run on to
        // its own checks.
        ADD_FAILURE() << "no free voice";
        return *voices[0];
    }

    // Renders the voice alone in blocks until it frees itself.
    std::vector<std::vector<float>> renderUntilEnd(HiHatVoice& v, int block = 64, int maxSamples = 44100 * 20)
    {
        std::vector<std::vector<float>> out(2);
        juce::AudioBuffer<float> buffer(2, block);
        // The voice is tested once per block, so the result is a whole number of blocks: an end at
        // sample 7017 gives 110 blocks of 64, or 7040 samples. The cap, 20 seconds by default,
        // ends the loop for a voice that never frees itself; callers then see it still active.
        while (v.isVoiceActive() && (int) out[0].size() < maxSamples)
        {
            // Voices add to what the buffer holds, so without clearing, each block would carry the
            // previous ones along.
            buffer.clear();
            v.renderNextBlock(buffer, 0, block);
            for (int ch = 0; ch < 2; ++ch)
                out[(size_t) ch].insert(out[(size_t) ch].end(), buffer.getReadPointer(ch),
                                        buffer.getReadPointer(ch) + block);
        }
        return out;
    }

    Kind kind;
    std::vector<ParamValue> params = std::vector<ParamValue>(2048, 0.5);
    int slot = 3;
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("noiseSlotTest");
    std::shared_ptr<GranularBuffer> granular;
    std::shared_ptr<AnalogHihatBuffer> analog;
    std::vector<std::shared_ptr<HiHatVoice>> voices;
    VoiceStarter starter;
};

// Largest absolute sample over all channels; an empty render gives 0, which fails the audibility
// check that uses it.
float peak(const std::vector<std::vector<float>>& x)
{
    float m = 0.0f;
    for (const auto& ch : x)
        for (float v : ch)
            m = std::max(m, std::abs(v));
    return m;
}

// Saves a render as a 24-bit file at 44100 Hz. A failed write counts as a test failure and names
// the path, but does not stop the test.
void writeRender(const char* fileName, const std::vector<std::vector<float>>& audio)
{
    const auto file = taplo_test::renderDir().getChildFile(fileName);
    EXPECT_TRUE(taplo_test::writeWav(file, audio, 44100.0, 24)) << file.getFullPathName();
}
} // namespace

// More pairs mean a lower level for each. With p7 = 0.8, 1 + 5.6 is cut to 6 pairs at 0.6 p5; 10/7
// would give 11 and is held at 10, and -3 would give -20 and is held at 1.
TEST(AnalogHihatLayer, PairCountsAndLevels)
{
    struct Row
    {
        double p7;
        int pairs;
        double levelPerP5;
    };
    // int(1 + 7 p7), held within the ten rows of the oscillator table.
    for (const Row& r : { Row { 0.0, 1, 1.1 }, Row { 0.8, 6, 0.6 }, Row { 1.0, 8, 0.4 }, Row { 10.0 / 7.0, 10, 0.2 },
                          Row { 5.0, 10, 0.2 }, Row { -3.0, 1, 1.1 } })
    {
        const int pairs = AnalogHihatBuffer::pairsForComplexity(r.p7);
        EXPECT_EQ(pairs, r.pairs) << r.p7;
        EXPECT_NEAR(AnalogHihatBuffer::oscillatorLevel(pairs, 0.75, false), r.levelPerP5 * 0.75, 1e-6) << r.p7;
        // Cymbal mode takes 0.6 of the hi-hat level: for 6 pairs and p5 = 0.75 that is 0.27
        // instead of 0.45.
        EXPECT_NEAR(AnalogHihatBuffer::oscillatorLevel(pairs, 0.75, true), r.levelPerP5 * 0.75 * 0.6, 1e-6) << r.p7;
    }
}

TEST(AnalogHihatLayer, OutOfRangeComplexityRendersWithinTheTables)
{
    NoiseSlot slot(Kind::hihat);
    // The last value makes 1 + 7 p7 about 7e9, more than an int can hold, so it exercises the
    // limit where converting to int first would overflow.
    for (double p7 : { 5.0, 10.0 / 7.0, 1e9 })
    {
        slot.p()[7] = p7;
        slot.p()[39] = 1.0; // both channels
        auto& v = slot.play();
        juce::AudioBuffer<float> out(2, 512);
        out.clear();
        v.renderNextBlock(out, 0, 512);
        EXPECT_GT(out.getMagnitude(0, 0, 512), 0.0f);
        // One non-finite sample makes the RMS of the whole block non-finite, so a single check
        // covers all 512 samples.
        EXPECT_TRUE(std::isfinite(out.getRMSLevel(1, 0, 512)));
    }
}

TEST(AnalogHihatLayer, GateOscillatorsAndNoise)
{
    struct Row
    {
        double p5, p6, p8;
        bool sound;
    };
    // p5 + p6 below 0.001 silences the layer, noise included; p5 = 0 leaves
    // only the noise, which p8 switches.
    for (const Row& r : { Row { 0.0, 0.0, 0.5, false }, Row { 0.0, 0.5, 0.5, true }, Row { 0.0, 0.5, 0.0, false },
                          Row { 0.75, 0.0, 0.0, true } })
    {
        NoiseSlot slot(Kind::hihat);
        slot.p()[5] = r.p5;
        slot.p()[6] = r.p6;
        slot.p()[8] = r.p8;
        // The analog layer runs alone here, without the grain voice that normally owns one, so
        // whatever reaches the buffer comes from the bank.
        AnalogHiHatVoice layer(slot.params.data(), slot.slot, "layer", slot.analog);
        layer.startNote(60, 1.0f, nullptr, 0);
        layer.setOpenHihat(false);
        // The second block: the bank's high-pass may still ring from earlier fills in the first.
        juce::AudioBuffer<float> out(2, 1024);
        out.clear();
        layer.renderNextBlock(out, 0, 1024);
        out.clear();
        layer.renderNextBlock(out, 0, 1024);
        // Compares against a small threshold instead of zero, so a filter tail that has nearly
        // died out still counts as silence.
        EXPECT_EQ(out.getMagnitude(0, 0, 1024) > 1e-4f, r.sound) << r.p5 << " " << r.p6 << " " << r.p8;
    }
}

// A fill (stereo or mono) is the oscillator pairs summed pair by pair
// (carrier stepped by the table of the modulator's index, then the modulator,
// then the product added) and the oscillator high-pass after them, plus, with
// the noise on, the generator's draws (channel 0's, then channel 1's) scaled
// by 0.5 p8 through the band-pass and the noise high-pass; to a rounding
// (the AVX2 build fuses multiply-adds), whichever build of the loops the
// processor runs and however they share out the pairs. Pair counts 1, 5, 6 and 10 take every group size of the loops; the
// short block draws its noise in the short-block way.
TEST(AnalogHihatLayer, FillMatchesPairByPairSumAndFilters)
{
    for (Kind kind : { Kind::hihat, Kind::cymbal })
    {
        for (auto [channels, p8] : { std::pair { 2, 0.0 }, std::pair { 2, 0.3 }, std::pair { 1, 0.3 } })
        {
            // A p7 of k/7 gives k + 1 pairs, so these values select 1, 5, 6, 10 and again 6 pairs,
            // the last with the short block.
            for (auto [p7, n] : { std::pair { 0.0, 300 }, std::pair { 4.0 / 7.0, 300 }, std::pair { 5.0 / 7.0, 300 },
                                  std::pair { 9.0 / 7.0, 300 }, std::pair { 5.0 / 7.0, 40 } })
            {
                NoiseSlot slot(kind);
                ParamValue* p = slot.p();
                p[7] = p7;
                p[8] = p8;
                AnalogHihatBuffer& bank = *slot.analog;
                // No note is played in this test, so the bank is put into cymbal mode directly.
                if (kind == Kind::cymbal)
                    bank.setCymbalMode();
                const int pairs = AnalogHihatBuffer::pairsForComplexity(p7);
                // The gain must follow the same pair count and mode as the bank's fill, since
                // every pair below is scaled by it.
                const float gain = AnalogHihatBuffer::oscillatorLevel(pairs, p[5], kind == Kind::cymbal) * 0.045f;
                // One sample first: it gives each pair's modulator step.
                std::uint32_t before[2][AnalogHihatBuffer::maxPairs];
                std::memcpy(before, bank.modulatorPhase, sizeof before);
                // Moves each modulator by exactly one step. The phases, filters and generator are
                // copied only after this call, so the reference starts from the state the bank has
                // when the compared fill begins.
                bank.fillSoundBuffer(1, channels);
                std::uint32_t cp[2][AnalogHihatBuffer::maxPairs], mp[2][AnalogHihatBuffer::maxPairs];
                std::memcpy(cp, bank.carrierPhase, sizeof cp);
                std::memcpy(mp, bank.modulatorPhase, sizeof mp);
                // Copies by value take the filter memory along with the coefficients, so the
                // reference can run on without disturbing the bank, and the reverse.
                Filter highPass[2] = { bank.oscillatorHighPass[0], bank.oscillatorHighPass[1] };
                ZeroDelayBandPassFilter noiseBand[2] = { bank.noiseBandPass[0], bank.noiseBandPass[1] };
                ZeroDelayBandPassFilter noiseHigh[2] = { bank.noiseHighPass[0], bank.noiseHighPass[1] };
                fastmath::NoiseGenerator generator = bank.noiseGenerator;

                bank.fillSoundBuffer(n, channels);
                for (int ch = 0; ch < channels; ++ch)
                {
                    std::vector<float> expected((size_t) n, 0.0f);
                    for (int pair = 0; pair < pairs; ++pair)
                    {
                        // Unsigned subtraction stays right across a wrap: from 0xFFFFFFF0 to
                        // 0x00000010 the step is 0x20.
                        const std::uint32_t step = mp[ch][pair] - before[ch][pair];
                        for (int i = 0; i < n; ++i)
                        {
                            // The top bits of the modulator phase choose the carrier's increment,
                            // and the lookup uses the phase before the modulator moves. Swapping
                            // this line with the next would shift every lookup by one sample. Both
                            // phases wrap at 2^32, which is one full pass through their tables.
                            cp[ch][pair] += bank.carrierIncrements[pair][mp[ch][pair] >> AnalogHihatBuffer::phaseShift];
                            mp[ch][pair] += step;
                            expected[(size_t) i] +=
                                gain * (bank.uglySquare((int) (cp[ch][pair] >> AnalogHihatBuffer::phaseShift))
                                        * bank.amplitudeTable[mp[ch][pair] >> AnalogHihatBuffer::phaseShift]);
                        }
                    }
                    // Runs before the noise is added, because the noise has its own filters and
                    // must not pass through this one.
                    highPass[ch].highPassBlockSimpler(bank.highPassCoefficient, expected.data(), n,
                                                      kind == Kind::cymbal ? 0.3f : 0.6f);
                    if (p8 > 0.0)
                    {
                        // All n draws of one channel are taken before the next channel's. In mono
                        // only channel 0 draws, and with p8 at 0 nothing draws, so the generator
                        // must then stay where it was.
                        std::vector<float> noise((size_t) n);
                        for (float& v : noise)
                            v = (float) (0.5 * p8) * generator.nextBetween(-1.0f, 1.0f);
                        ZeroDelayBandPassFilter::bandPassThenHighPass(noiseBand[ch], noiseHigh[ch], noise.data(), n);
                        for (int i = 0; i < n; ++i)
                            expected[(size_t) i] += noise[(size_t) i];
                    }
                    const double difference = taplo_test::relativeDifference(expected.data(), bank.getReadPointer(ch), n);
                    const std::string what = "pairs " + std::to_string(pairs) + " block " + std::to_string(n) + " channel " + std::to_string(ch)
                                             + " of " + std::to_string(channels) + " noise " + std::to_string(p8)
                                             + (kind == Kind::cymbal ? " cymbal" : " hihat");
                    EXPECT_LE(difference, taplo_test::roundingLevel) << what;
                    // Phases are integers, so they must match exactly even where the audio may
                    // differ by a rounding. The comparison spans all maxPairs entries, so it also
                    // requires the bank to leave the phases of unused pairs alone.
                    EXPECT_EQ(std::memcmp(bank.carrierPhase[ch], cp[ch], sizeof cp[ch]), 0) << what;
                }
                // Equal states mean that the bank took the same number of draws as the reference,
                // no more and no fewer.
                EXPECT_EQ(bank.noiseGenerator.getState(), generator.getState()) << pairs;
            }
        }
    }
}

// The bank keeps its filter coefficients (and the noise filters' lane steps)
// from one recalculation to the next while the band, the mode and the sample
// rate stay; after a change of any of them a recalculation gives what a bank
// built for the new setting gives.
TEST(AnalogHihatLayer, FiltersFollowBandModeAndSampleRate)
{
    struct Case
    {
        const char* what;
        double p9, rate;
        bool cymbal;
    };
    for (const Case c : { Case { "band", 0.9, 44100.0, false }, Case { "cymbal mode", 0.2, 44100.0, true },
                          Case { "sample rate", 0.2, 96000.0, false } })
    {
        NoiseSlot slot(Kind::hihat);
        ParamValue* p = slot.p();
        p[9] = 0.2;
        AnalogHihatBuffer& bank = *slot.analog;
        // Fills the kept coefficients for band 0.2, hi-hat mode and 44100 Hz; each case then
        // changes just one of the three, so a check that overlooks that one leaves old values
        // behind.
        bank.recalculateFilters();
        p[9] = c.p9;
        setGlobalSampleRate(c.rate);
        if (c.cymbal)
            bank.setCymbalMode();
        bank.recalculateFilters();

        // Built while the changed sample rate is still in force, so it has nothing kept from the
        // earlier setting.
        AnalogHihatBuffer fresh(slot.params.data(), slot.slot);
        if (c.cymbal)
            fresh.setCymbalMode();
        fresh.recalculateFilters();
        // The rate is process-wide, so it goes back before the comparisons, once both banks have
        // computed their filters.
        setGlobalSampleRate(44100.0);

        // Exact equality is right here, since both banks should do the same arithmetic on the same
        // inputs.
        EXPECT_EQ(bank.highPassCoefficient, fresh.highPassCoefficient) << c.what;
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ(bank.noiseBandPass[ch].lowPassCoefficient, fresh.noiseBandPass[ch].lowPassCoefficient) << c.what;
            EXPECT_EQ(bank.noiseBandPass[ch].highPassCoefficient, fresh.noiseBandPass[ch].highPassCoefficient) << c.what;
            EXPECT_EQ(bank.noiseHighPass[ch].highPassCoefficient, fresh.noiseHighPass[ch].highPassCoefficient) << c.what;
        }
        for (auto [mine, theirs] : { std::pair { &bank.noiseLowStage, &fresh.noiseLowStage },
                                     std::pair { &bank.noiseBandHighStage, &fresh.noiseBandHighStage },
                                     std::pair { &bank.noiseHighStage, &fresh.noiseHighStage } })
            for (int lane = 0; lane < 2; ++lane)
            {
                EXPECT_EQ(mine->scale[lane], theirs->scale[lane]) << c.what;
                EXPECT_EQ(mine->a[lane], theirs->a[lane]) << c.what;
                EXPECT_EQ(mine->b[lane], theirs->b[lane]) << c.what;
            }
    }
}

TEST(AnalogHihatLayer, RefusesOversizedRequests)
{
    NoiseSlot slot(Kind::hihat);
    AnalogHiHatVoice layer(slot.params.data(), slot.slot, "layer", slot.analog);
    layer.startNote(60, 1.0f, nullptr, 0);
    // The request exceeds the limit by one while the buffer has ten samples to spare, so the limit
    // is what refuses it and not the buffer's own length.
    juce::AudioBuffer<float> out(2, MAX_HANDLED_SIZE_FROM_HOST + 10);
    out.clear();
    // Has to exist before the two calls below, whose messages it collects.
    taplo_test::LogCapture log;
    layer.renderNextBlock(out, 0, MAX_HANDLED_SIZE_FROM_HOST + 1);
    slot.analog->fillSoundBuffer(MAX_HANDLED_SIZE_FROM_HOST + 1, 2);
    EXPECT_TRUE(log.contains("numSamples too big"));
    EXPECT_TRUE(log.contains("WARNING: too many samples to fill"));
    EXPECT_EQ(out.getMagnitude(0, 0, out.getNumSamples()), 0.0f);
}

TEST(NormalRandomThreads, BoundedNormalFromSeveralThreadsAtOnce)
{
    constexpr int threads = 4, draws = 50000;
    std::vector<std::vector<float>> results(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&results, t] {
            // Each thread fills only its own inner vector, and the outer one is not resized while
            // they run, so the results need no lock.
            results[(size_t) t].reserve(draws);
            for (int i = 0; i < draws; ++i)
                results[(size_t) t].push_back(normalRandom0To1());
        });
    // The results are read only after every thread has finished.
    for (auto& th : pool)
        th.join();

    double sum = 0.0, sumSquares = 0.0;
    for (const auto& r : results)
        for (float v : r)
        {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
            sum += v;
            sumSquares += (double) v * v;
        }
    const double n = threads * draws;
    const double mean = sum / n;
    // Standard deviation from the running sums, as the root of the mean square less the squared
    // mean. With 200000 draws the mean has a standard error near 0.0005, so the tolerance of 0.003
    // is about six of them.
    const double sd = std::sqrt(sumSquares / n - mean * mean);
    // N(0.5, 0.25) cut to [0, 1] (two deviations each side): mean 0.5, deviation about 0.2199.
    EXPECT_NEAR(mean, 0.5, 0.003);
    EXPECT_NEAR(sd, 0.2199, 0.003);

    for (int i = 0; i < 1000; ++i)
    {
        const float r = normalRandomBetween(-0.7f, 1.8f);
        ASSERT_GE(r, -0.7f);
        ASSERT_LE(r, 1.8f);
    }
}

TEST(HiHatVoice, ClosedNoteDecaysAtTenHzEveryHit)
{
    NoiseSlot slot(Kind::hihat);
    slot.p()[2] = 0.0;
    slot.p()[3] = 0.0; // no randomness
    // About 7017 samples, or 0.16 seconds.
    const int expectedEnd = samplesUntilSmoothedBelow(coef(10.0f), 0.0005);
    // Repeated hits show that the coefficient is set afresh for each note and does not drift from
    // one to the next.
    for (int hit = 0; hit < 3; ++hit)
    {
        auto& v = slot.play(false);
        EXPECT_EQ(v.holdSamples, 0);
        EXPECT_FLOAT_EQ(v.decayCoefficient, coef(10.0f));
        EXPECT_FLOAT_EQ(v.analogVoice.decayCoefficient, coef(10.0f));
        const auto audio = slot.renderUntilEnd(v);
        EXPECT_FALSE(v.isVoiceActive());
        // The render is rounded up to whole blocks of 64, hence one block of tolerance and a few
        // samples for rounding in the envelope.
        EXPECT_NEAR((double) audio[0].size(), expectedEnd, 64.0 + 4.0);
    }
}

TEST(HiHatVoice, OpenNoteHoldsATenthOfASecondThenDecays)
{
    NoiseSlot slot(Kind::hihat);
    slot.p()[0] = 1.0;
    slot.p()[1] = 0.0;
    auto& v = slot.play(true);
    EXPECT_TRUE(v.openHihat);
    // A full p0 gives the longest hold, 0.1 s * 44100 = 4410 samples, for both layers.
    EXPECT_EQ(v.holdSamples, 4410);
    EXPECT_EQ(v.analogVoice.holdSamples, 4410);
    EXPECT_FLOAT_EQ(v.decayCoefficient, coef(2.0f));
    EXPECT_FLOAT_EQ(v.analogVoice.decayCoefficient, coef(1.5f));

    // One sample less than the hold, so neither layer has yet switched to its own decay.
    juce::AudioBuffer<float> out(2, 4409);
    out.clear();
    v.renderNextBlock(out, 0, 4409);
    // During the hold both layers fall at the 1.5 Hz rate, even the grain layer, which decays at 2
    // Hz afterwards. After 4409 samples that is exp(-0.942), about 0.39.
    const double held = std::pow((double) coef(1.5f), 4409.0);
    EXPECT_NEAR(v.envelope[0], held, held * 1e-3);
    EXPECT_NEAR(v.analogVoice.envelope[0], held, held * 1e-3);

    const auto rest = slot.renderUntilEnd(v);
    EXPECT_FALSE(v.isVoiceActive());
    // After the hold the grain layer's smoothed envelope runs on from about
    // 0.86 at coef(2): roughly 0.8 s more.
    EXPECT_GT((int) rest[0].size(), samplesUntilSmoothedBelow(coef(2.0f), 0.0005) / 2);
    // A full decay from 1 at 2 Hz takes about 35000 samples. The envelope has already fallen
    // during the hold, so the rest must be shorter than that, give or take a block, yet longer
    // than half of it.
    EXPECT_LT((int) rest[0].size(), samplesUntilSmoothedBelow(coef(2.0f), 0.0005) + 64);
}

// A damaged state can hold any finite value: the hold reads the knob within
// its range, so it stays between none and a tenth of a second.
TEST(NoiseVoices, HoldKeepsToTheKnobRangeForAbsurdValues)
{
    struct Row
    {
        double p0;
        int hold;
    };
    // The largest float is still finite, but multiplied by 4410 it leaves the float range, and 1e7
    // * 4410 already leaves the int range. The limit therefore has to act on the knob value, not
    // on the product.
    const double big = std::numeric_limits<float>::max();
    const Row rows[] = { { 3.0, 4410 }, { 1e7, 4410 }, { big, 4410 }, { -1e7, 0 }, { -big, 0 } };
    for (Kind kind : { Kind::hihat, Kind::cymbal })
    {
        NoiseSlot slot(kind);
        for (const Row& r : rows)
        {
            slot.p()[0] = r.p0;
            auto& v = slot.play(true);
            EXPECT_EQ(v.holdSamples, r.hold) << r.p0;
            EXPECT_EQ(v.analogVoice.holdSamples, r.hold) << r.p0;
            // Stops without a tail, so the next row starts on a free voice again instead of
            // choking this one.
            v.stopNote(0.0f, false);
        }
    }
}

TEST(HiHatVoice, WindowStartsAndStereo)
{
    NoiseSlot slot(Kind::hihat);
    const int size = slot.granular->getGranularBufferSize();
    bool differed = false;
    for (int hit = 0; hit < 40; ++hit)
    {
        // With p39 at 0 both channels read from the same place; at 0.5 each channel gets its own
        // random start.
        slot.p()[39] = hit < 20 ? 0.0 : 0.5;
        auto& v = slot.play();
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_GE(v.readPos[ch], 256);
            EXPECT_LT(v.readPos[ch], size / 2 + 256);
        }
        if (hit < 20)
            EXPECT_EQ(v.readPos[0], v.readPos[1]);
        else
            differed = differed || v.readPos[0] != v.readPos[1];
        v.stopNote(0.0f, false);
    }
    EXPECT_TRUE(differed);
}

TEST(HiHatVoice, EndsWhereTheTextureEnds)
{
    NoiseSlot slot(Kind::hihat);
    slot.p()[2] = 1.0; // slowest closed decay
    auto& v = slot.play(false);
    // Only 100 samples of texture remain, far fewer than the decay needs, so the voice can end
    // within this block only by running out of texture.
    v.readPos[0] = v.readPos[1] = slot.granular->getGranularBufferSize() - 100;
    juce::AudioBuffer<float> out(2, 256);
    out.clear();
    v.renderNextBlock(out, 0, 256);
    EXPECT_FALSE(v.isVoiceActive());
    EXPECT_EQ(out.getMagnitude(0, 100, 156) > 0.0f, true); // the analog layer still renders this block
}

TEST(CymbalVoice, WindowSmoothedEnvelopeAndCymbalMode)
{
    NoiseSlot slot(Kind::cymbal);
    EXPECT_EQ(slot.granular->getGranularBufferSize(), 352800);
    EXPECT_EQ(slot.granular->lastLoadedThump.name, "cymbalthump_cymbal2_stretched");
    // Half the knob gives half the longest hold, 0.5 * 4410 = 2205 samples.
    slot.p()[0] = 0.5;
    slot.p()[1] = 0.0;
    for (int hit = 0; hit < 20; ++hit)
    {
        auto& v = slot.play();
        for (int ch = 0; ch < 2; ++ch)
        {
            // Cymbal notes start within a window of just 256 samples near the beginning, while
            // hi-hat starts range over half the texture.
            EXPECT_GE(v.readPos[ch], 256);
            EXPECT_LT(v.readPos[ch], 512);
        }
        EXPECT_TRUE(v.useSmoothedEnvelope);
        EXPECT_TRUE(v.analogVoice.useSmoothedEnvelope);
        EXPECT_EQ(v.holdSamples, 2205);
        EXPECT_EQ(v.analogVoice.holdSamples, 2205);
        EXPECT_FLOAT_EQ(v.decayCoefficient, coef(1.25f));
        EXPECT_FLOAT_EQ(v.analogVoice.decayCoefficient, coef(1.25f));
        v.stopNote(0.0f, false);
    }
    // The voices share one bank, so its mode is a property of the slot and not of a single voice.
    EXPECT_TRUE(slot.analog->cymbalMode);

    taplo_test::LogCapture log;
    // Called through the base type, so the cymbal's own version has to be the one that answers.
    slot.voices[0]->setOpenHihat(true);
    EXPECT_TRUE(log.contains("Not needed in cymbalvoice"));
}

// Empty, since the parameter is all it carries; GoogleTest needs a named type to attach the
// instances to.
class NoiseVoiceChokes : public ::testing::TestWithParam<Kind>
{
};

TEST_P(NoiseVoiceChokes, FadeThenFasterFadeThenStop)
{
    NoiseSlot slot(GetParam());
    auto& v = slot.play(true);
    juce::AudioBuffer<float> out(2, 256);
    out.clear();
    v.renderNextBlock(out, 0, 256);

    // The first choke fades at 30 Hz and the second at 100 Hz. Over the 16 samples rendered, the
    // envelope keeps about 0.934 of its value in the first stage and 0.796 in the second.
    const float rates[2] = { coef(30.0f), coef(100.0f) };
    for (int stage = 0; stage < 2; ++stage)
    {
        v.stopNote(0.0f, true);
        EXPECT_TRUE(v.isVoiceActive());
        // A choke must cancel the hold, or the note would go on at its slow hold rate before
        // fading.
        EXPECT_EQ(v.holdSamples, 0);
        const float before = v.envelope[0];
        const float analogBefore = v.analogVoice.envelope[0];
        v.renderNextBlock(out, 0, 16);
        const double expected = before * std::pow((double) rates[stage], 16.0);
        EXPECT_NEAR(v.envelope[0], expected, expected * 1e-4) << "stage " << stage;
        const double analogExpected = analogBefore * std::pow((double) rates[stage], 16.0);
        EXPECT_NEAR(v.analogVoice.envelope[0], analogExpected, analogExpected * 1e-4) << "stage " << stage;
    }
    // The third choke frees the voice at once, although a tail is allowed; play() depends on this
    // to find a free voice.
    v.stopNote(0.0f, true);
    EXPECT_FALSE(v.isVoiceActive());

    // A new note clears both stages.
    auto& again = slot.play(false);
    EXPECT_FALSE(again.tailOff);
    EXPECT_FALSE(again.secondTailOff);
}

// The last argument names the two runs hihat and cymbal in place of the default index.
INSTANTIATE_TEST_SUITE_P(Voices, NoiseVoiceChokes, ::testing::Values(Kind::hihat, Kind::cymbal),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param == Kind::hihat ? "hihat" : "cymbal");
                         });

TEST(HiHatVoice, SampleRateEventResetsTheDecayAndLeavesTheTexture)
{
    NoiseSlot slot(Kind::hihat);
    slot.p()[2] = 0.0;
    slot.p()[3] = 0.0;
    auto& v = slot.play(false);
    // A copy, because the check after the event needs the samples as they were before it.
    const std::vector<float> texture(slot.granular->getReadPointer(0),
                                     slot.granular->getReadPointer(0) + slot.granular->getNumSamples());
    // Only the event is sent and the rate stays at 44100 Hz. The sounding note moves from its own
    // 10 Hz decay to 5 Hz.
    slot.bus->sendEvent(EVENT_SAMPLERATE_CHANGED, 0, false);
    EXPECT_FLOAT_EQ(v.decayCoefficient, coef(5.0f));
    EXPECT_TRUE(std::equal(texture.begin(), texture.end(), slot.granular->getReadPointer(0)));
}

TEST(HiHatVoice, PreparedVoicesLeaveTheEventBus)
{
    auto slot = std::make_unique<NoiseSlot>(Kind::hihat);
    // A second owner keeps the bus alive after the slot is gone, so its listeners can still be
    // counted.
    auto bus = slot->bus;
    auto subscribed = [&bus] {
        int n = 0;
        // An entry may remain with a null listener, so the size of the list would not tell how
        // many are subscribed.
        for (const auto& entry : bus->listeners)
            n += entry.listener != nullptr ? 1 : 0;
        return n;
    };
    EXPECT_EQ(subscribed(), 3);
    slot.reset();
    EXPECT_EQ(subscribed(), 0);
}

TEST(NoiseVoiceRenders, DefaultHitsEndByThemselvesWithinFullScale)
{
    struct Case
    {
        Kind kind;
        bool open;
        const char* file;
    };
    for (const Case& c : { Case { Kind::hihat, false, "hihat_closed.wav" }, Case { Kind::hihat, true, "hihat_open.wav" },
                           Case { Kind::cymbal, false, "cymbal.wav" } })
    {
        NoiseSlot slot(c.kind);
        auto& v = slot.play(c.open);
        const auto audio = slot.renderUntilEnd(v, 512);
        EXPECT_FALSE(v.isVoiceActive()) << c.file;
        // The lower bound catches a silent or nearly silent render, the upper one a render that
        // goes past full scale.
        EXPECT_GT(peak(audio), 0.05f) << c.file;
        EXPECT_LE(peak(audio), 1.0f) << c.file;
        writeRender(c.file, audio);
    }
}

TEST(NoiseVoiceThreads, SlotsRenderOnSeveralThreadsAtOnce)
{
    // Separate slots share only the process-wide random draws and fill counter.
    std::vector<std::unique_ptr<NoiseSlot>> slots;
    // All slots are built before the first thread starts, because the constructor sets the
    // process-wide sample rate.
    slots.push_back(std::make_unique<NoiseSlot>(Kind::hihat));
    slots.push_back(std::make_unique<NoiseSlot>(Kind::cymbal));
    slots.push_back(std::make_unique<NoiseSlot>(Kind::hihat));
    std::vector<std::thread> threads;
    for (auto& s : slots)
        threads.emplace_back([slot = s.get()] {
            juce::AudioBuffer<float> out(2, 256);
            for (int hit = 0; hit < 20; ++hit)
            {
                slot->p()[39] = hit % 2 == 0 ? 0.5 : 0.0;
                slot->play(hit % 3 == 0);
                for (int block = 0; block < 8; ++block)
                {
                    out.clear();
                    // Renders the choked voices along with the new one: a hit lasts 2048 samples,
                    // about 46 ms, so earlier notes can still be fading.
                    for (auto& v : slot->voices)
                        if (v->isVoiceActive())
                            v->renderNextBlock(out, 0, 256);
                    EXPECT_TRUE(std::isfinite(out.getRMSLevel(0, 0, 256)));
                }
            }
        });
    // Joining here keeps the slots alive for as long as any thread uses them, and a std::thread
    // destroyed while still joinable would end the program.
    for (auto& t : threads)
        t.join();
}
