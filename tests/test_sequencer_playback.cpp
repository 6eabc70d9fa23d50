#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "test_engine_rig.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace engine_test;

namespace
{
constexpr int lane = 5; // slot 5, note 7 in the default kit

// A rig whose slot 5 plays a one-sample click, so every hit shows as an onset on
// the slot's own output at exactly its sample.
struct SequencerRig : Rig
{
    SequencerRig()
    {
        auto bus = processor->getEventAggregator();
        processor->drumSetup.drumType[lane] = DRUM_TYPE_SAMPLE;
        bus->sendEvent(EVENT_DRUM_TYPE_CHANGED, lane, false);
        synth()->updateNoteToSlot(); // what the deferred re-read does a second later
        std::vector<float> click(1500, 0.0f);
        click[0] = 1.0f;
        const auto file = dir.file("click.wav");
        EXPECT_TRUE(taplo_test::writeWav(file, {click}));
        synth()->getDrumSlot(lane).loadThump(ThumpData("", nullptr, 0, file.getFullPathName().toStdString()));
        processor->sequencerMode = true;
        processor->sequencerLoopMode = 1;
        processor->sequencerShuffle = 0.0f;
        processor->sequencerAutoPlayMode = false;
    }

    void setStep(int pattern, int step, bool trig = true, int whichLane = lane)
    {
        pointInPattern(processor->getSequencerPattern(pattern), whichLane, step)->trig = trig;
    }

    std::vector<int> onsets(int total, int blockSize, const std::vector<Hit>& hits,
                            const std::vector<std::pair<int, juce::MidiMessage>>& other = {})
    {
        auto out = render(total, blockSize, hits, other);
        const auto& x = out[static_cast<size_t>(6 + 2 * lane)];
        std::vector<int> found;
        int quietFor = 1000000;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const float a = std::abs(x[i]);
            if (a > 0.05f && quietFor > 300)
                found.push_back(static_cast<int>(i));
            quietFor = a > 0.05f ? 0 : quietFor + 1;
        }
        return found;
    }

    taplo_test::TempDir dir;
};

std::vector<int> straightSteps(int count, double samplesPerStep, int offset = 0)
{
    std::vector<int> v;
    for (int k = 0; k < count; ++k)
        v.push_back(offset + static_cast<int>(std::ceil(k * samplesPerStep)));
    return v;
}
} // namespace

// At 120 bpm and 44100 Hz the steps fire every 5512.5 samples: 0, 5513, 11025, ...
// for any block size; a looping pattern wraps onto the same grid.
TEST(SequencerPlayback, StepTimingForAnyBlockSize)
{
    for (int blockSize : {1, 64, 512, 8192})
    {
        SequencerRig rig;
        for (int s = 0; s < 16; ++s)
            rig.setStep(0, s);
        const int total = blockSize == 1 ? 23000 : 100000;
        const auto got = rig.onsets(total, blockSize, {{0, 0}});
        const auto expected = straightSteps(blockSize == 1 ? 5 : 19, 5512.5);
        EXPECT_EQ(got, expected) << "block size " << blockSize;
    }
}

// A pattern note restarts at step 0 exactly at its sample, with the new pattern;
// the result is the same for every block size, also when several steps of the
// new pattern follow in the same block.
TEST(SequencerPlayback, PatternNoteRestartsAtItsSample)
{
    std::vector<int> reference;
    for (int blockSize : {1, 64, 8000})
    {
        SequencerRig rig;
        rig.playHead.bpm = 480.0; // 1378.125 samples per step
        rig.setStep(1, 0);
        rig.setStep(1, 2);
        for (int s = 0; s < 16; ++s)
            rig.setStep(0, s);
        const int p = 30000;
        const auto got = rig.onsets(p + 12000, blockSize, {{0, 13}, {p, 0}});
        auto expected = std::vector<int>{0, 2757};
        for (int k = 0; 1378.125 * k < 12000; ++k)
            expected.push_back(p + static_cast<int>(std::ceil(k * 1378.125)));
        // Pattern 1 loops every 16 steps: its step 0 and 2 again at 22050 and 24807.
        expected.insert(expected.begin() + 2, {22050, 24807});
        EXPECT_EQ(got, expected) << "block size " << blockSize;
    }
}

// A step of the old pattern that falls in the last moment before a pattern note
// is dropped; one further away plays.
TEST(SequencerPlayback, OldStepJustBeforeAPatternNoteIsDropped)
{
    SequencerRig rig;
    for (int s = 0; s < 16; ++s)
        rig.setStep(1, s);
    // Steps of pattern 1 at 27563 and 33075; notes for pattern 0 (empty) 40 samples after the first.
    const auto got = rig.onsets(40000, 8000, {{0, 1}, {27603, 0}});
    EXPECT_EQ(got, straightSteps(5, 5512.5));
}

TEST(SequencerPlayback, LoopAndOneShot)
{
    for (int loop : {1, 0})
    {
        SequencerRig rig;
        rig.processor->sequencerLoopMode = loop;
        rig.setStep(0, 0);
        rig.setStep(0, 15);
        const auto got = rig.onsets(3 * 88200 + 100, 4096, {{0, 0}});
        if (loop == 1)
            EXPECT_EQ(got, (std::vector<int>{0, 82688, 88200, 170888, 176400, 259088, 264600}));
        else
            EXPECT_EQ(got, (std::vector<int>{0, 82688}));
        EXPECT_EQ(rig.synth()->sequencerPatternPlaying.load(), loop == 1);
    }
}

// Auto-play (host stopped) loops even in one-shot mode.
TEST(SequencerPlayback, AutoPlayLoopsWhileHostIsStopped)
{
    SequencerRig rig;
    rig.processor->sequencerLoopMode = 0;
    rig.processor->sequencerAutoPlayMode = true;
    rig.setStep(0, 0);
    EXPECT_EQ(rig.onsets(2 * 88200 + 100, 4096, {{0, 0}}), (std::vector<int>{0, 88200, 176400}));
}

// Chance 1: an extra hit on every step; a skip on every set step; an extra hit
// is never skipped.
TEST(SequencerPlayback, ExtraAndSkipChances)
{
    struct Case
    {
        float extra, skip;
        bool stepsSet;
        int expectedHits;
    };
    const Case cases[] = {{1.0f, 0.0f, false, 16}, {0.0f, 1.0f, true, 0}, {1.0f, 1.0f, false, 16},
                          {0.0f, 0.0f, true, 16},  {0.0f, 0.0f, false, 0}};
    for (const auto& c : cases)
    {
        SequencerRig rig;
        rig.processor->sequencerLoopMode = 0;
        rig.processor->extraProbability[lane] = c.extra;
        rig.processor->skipProbability[lane] = c.skip;
        if (c.stepsSet)
            for (int s = 0; s < 16; ++s)
                rig.setStep(0, s);
        const auto got = rig.onsets(88200 + 1000, 4096, {{0, 0}});
        EXPECT_EQ(static_cast<int>(got.size()), c.expectedHits) << c.extra << " " << c.skip;
    }
}

// Swing delays every odd step; it is computed for every pattern, odd ones too.
TEST(SequencerPlayback, SwingDurations)
{
    struct Case
    {
        float shuffle;
        int swing;
    };
    for (const auto& c : {Case{1.0f, 4033}, Case{0.5f, 1528}, Case{0.25f, 579}})
    {
        for (int pattern : {0, 1})
        {
            SequencerRig rig;
            rig.processor->sequencerShuffle = c.shuffle;
            for (int s = 0; s < 16; ++s)
                rig.setStep(pattern, s);
            const auto got = rig.onsets(44200, 512, {{0, pattern}});
            EXPECT_EQ(rig.synth()->getShuffleSamples(), c.swing) << pattern;
            ASSERT_EQ(got.size(), 9u) << c.shuffle << " pattern " << pattern;
            for (int k = 0; k < 4; ++k)
            {
                EXPECT_EQ(got[static_cast<size_t>(2 * k)], 11025 * k) << k;
                const int even = got[static_cast<size_t>(2 * k + 1)] - got[static_cast<size_t>(2 * k)];
                EXPECT_NEAR(even, 5512.5 + c.swing, 0.5) << c.shuffle << " pattern " << pattern;
            }
        }
    }
    // At 0.005 or below the steps are straight.
    SequencerRig rig;
    rig.processor->sequencerShuffle = 0.005f;
    for (int s = 0; s < 16; ++s)
        rig.setStep(0, s);
    EXPECT_EQ(rig.onsets(23000, 512, {{0, 0}}), straightSteps(5, 5512.5));
}

// All-notes-off stops the pattern, turns auto-play off and asks for a redraw
// half a second later.
TEST(SequencerPlayback, AllNotesOffStops)
{
    SequencerRig rig;
    rig.processor->sequencerAutoPlayMode = true;
    for (int s = 0; s < 16; ++s)
        rig.setStep(0, s);
    EventCounter redraw(rig.processor->getEventAggregator(), {EVENT_NEED_REDRAW});
    const auto got = rig.onsets(30000, 512, {{0, 0}}, {{12000, juce::MidiMessage::allNotesOff(1)}});
    EXPECT_EQ(got, straightSteps(3, 5512.5));
    EXPECT_FALSE(rig.synth()->sequencerPatternPlaying.load());
    EXPECT_FALSE(rig.processor->sequencerAutoPlayMode);
    auto fullRedraws = [&] {
        int n = 0;
        for (auto& r : redraw.received)
            n += r.first == EVENT_NEED_REDRAW && r.second == 1 ? 1 : 0;
        return n;
    };
    // The full redraw comes 500 ms after the stop, on the engine's clock.
    rig.synth()->timerCallback();
    EXPECT_EQ(fullRedraws(), 0);
    rig.advanceClock(499);
    rig.synth()->timerCallback();
    EXPECT_EQ(fullRedraws(), 0);
    rig.advanceClock(1);
    rig.synth()->timerCallback();
    EXPECT_EQ(fullRedraws(), 1);
    rig.advanceClock(1000);
    rig.synth()->timerCallback();
    EXPECT_EQ(fullRedraws(), 1);
}

// The page's play control and pattern selector take effect at the next block.
TEST(SequencerPlayback, PageControlsReachTheAudioThread)
{
    SequencerRig rig;
    rig.processor->sequencerAutoPlayMode = true;
    rig.setStep(2, 0);
    rig.setStep(3, 1);
    auto synth = rig.synth();
    synth->startSequencerAutoPlay(2);
    EXPECT_FALSE(synth->sequencerPatternPlaying.load());
    auto got = rig.onsets(5000, 512, {});
    EXPECT_EQ(got, std::vector<int>{0});
    EXPECT_EQ(synth->activeSequencerPattern.load(), 2);
    synth->setAutoplaySequencerPattern(3);
    got = rig.onsets(6000, 512, {});
    EXPECT_EQ(got, std::vector<int>{513}); // step 1 of pattern 3 at 5513

    rig.processor->sequencerMode = false;
    taplo_test::LogCapture log;
    synth->startSequencerAutoPlay(1);
    EXPECT_TRUE(log.contains("WARNING: not in sequenvcer mode"));
}

// Play and pattern changes from the message thread while the audio thread plays.
TEST(SequencerPlaybackThreads, PageControlsWhileRendering)
{
    SequencerRig rig;
    rig.processor->sequencerAutoPlayMode = true;
    for (int p = 0; p < 12; ++p)
        for (int s = 0; s < 16; s += 2)
            rig.setStep(p, s);
    auto synth = rig.synth();
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(rig.channels(), 256);
        juce::MidiBuffer midi;
        while (!stop.load())
        {
            buffer.clear();
            rig.processor->processBlock(buffer, midi);
            ++blocks;
        }
    });
    // Waits until the audio thread has rendered a whole block begun after the call.
    auto nextBlocks = [&] {
        const long seen = blocks.load();
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
    };
    for (int k = 0; k < 300; ++k)
    {
        if (k % 50 == 0)
            synth->startSequencerAutoPlay(k % 12);
        synth->setAutoplaySequencerPattern(k % 12);
        (void)synth->sequencerPosition.load();
        if (k % 10 == 0)
            nextBlocks();
    }
    nextBlocks(); // the last requests have reached the audio thread
    stop = true;
    audio.join();
    EXPECT_TRUE(synth->sequencerPatternPlaying.load());
}
