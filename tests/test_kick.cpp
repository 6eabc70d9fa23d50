#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <sched.h>

#include "TestHelpers.h"
#include "core/EventAggregator.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "engine/DrumSlot.h"
#include "voices/BaseVoice.h"
#include "voices/KickBuffer.h"
#include "voices/PevraBufferVoice.h"
#include "voices/PevraVoice.h"
#include "voices/ThumpPlayer.h"
#include "voices/UpdateKickBufferThread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The framework's voice start is protected; the engine uses it through its own
// synthesiser, the tests through this one.
struct VoiceStarter : juce::Synthesiser
{
    void start(juce::SynthesiserVoice* voice, int note, float velocity)
    {
        startVoice(voice, new DummySound(), 1, note, velocity);
    }
};

// A real kick slot (DrumSlot) on a bank of its own, with an engine clock that
// moves only when a test advances it. Voice choice, the pre-render protocol and
// the teardown are the slot's own; render() walks the slot's voice sets the way
// the engine's render step does. The handles below are copies of the slot's and
// are released before the slot, so the slot's teardown is what frees its sources.
struct KickRig
{
    explicit KickRig(int slot_ = 0) : slot(slot_)
    {
        drumSlot.setSectionNr(slot);
        drumSlot.setParams(params.data());
        drumSlot.setEventAggregator(bus);
        drumSlot.setClock(&clock);
        drumSlot.setDrumType(DRUM_TYPE_KICK);
        kickBuffer = drumSlot.getKickBuffer();
        thumpPlayer = drumSlot.getThumpPlayer();
        maker = drumSlot.getCleanMakingVoice();
        bufferVoices = drumSlot.getBufferedKickVoices();
        // The bus lock comes before the slot lock everywhere: subscribe first.
        bus->registerForEvent(EVENT_NEED_REDRAW_WAVES, &waveRedraws);
        const juce::ScopedLock sl(drumSlot.slotLock);
        for (auto& v : drumSlot.getVoices())
            voices.push_back(std::dynamic_pointer_cast<PevraVoice>(v));
    }

    ~KickRig() { bus->deRegisterListener(&waveRedraws); }

    ParamValue* p() { return params.data() + 50 * slot; }
    UpdateKickBufferThread& thread() { return drumSlot.getUpdateKickBufferThread(); }

    // A note for the slot, as the engine plays it: the slot chooses (and chokes)
    // under its locks, the framework's voice start starts the choice.
    juce::SynthesiserVoice* noteOn(float velocity = 1.0f)
    {
        const juce::ScopedLock sl(drumSlot.slotLock);
        const juce::ScopedLock vl(drumSlot.voiceLock);
        auto* chosen = drumSlot.noteOn(juce::MidiMessage::noteOn(1, 36, velocity));
        if (chosen != nullptr)
            starter.start(chosen, 36, velocity);
        return chosen;
    }

    // One stretch of the slot: clear, then every active voice of both sets adds.
    void render(juce::AudioBuffer<float>& out, int start, int n)
    {
        out.clear(start, n);
        const juce::ScopedLock sl(drumSlot.slotLock);
        for (auto& v : drumSlot.getVoices())
            if (v->isVoiceActive())
            {
                const juce::ScopedLock vl(drumSlot.voiceLock);
                v->renderNextBlock(out, start, n);
            }
        for (auto& v : drumSlot.getBufferVoicesLocked())
            if (v->isVoiceActive())
            {
                const juce::ScopedLock vl(drumSlot.voiceLock);
                v->renderNextBlock(out, start, n);
            }
    }

    bool anyActive()
    {
        const juce::ScopedLock sl(drumSlot.slotLock);
        for (auto& v : drumSlot.getVoices())
            if (v->isVoiceActive())
                return true;
        for (auto& v : drumSlot.getBufferVoicesLocked())
            if (v->isVoiceActive())
                return true;
        return false;
    }

    // The engine's pre-render step for the slot: applies a pending change and,
    // when the slot says it may, starts the pre-render voice and wakes the thread.
    bool startPreRender()
    {
        const juce::ScopedLock sl(drumSlot.slotLock);
        drumSlot.applyPendingDirty();
        if (!(drumSlot.dirtyApplicable() && drumSlot.isDirty() && drumSlot.readyToHandleDirty()))
            return false;
        starter.start(maker.get(), 0, 1.0f);
        drumSlot.handleDirty();
        return true;
    }

    // Waits until no pass is pending or running, however long that takes.
    void waitForPass()
    {
        while (!thread().waitForPass(1000))
        {
        }
    }

    // Counts the slot's redraw announcements once the bus has delivered them.
    struct Counter : EventListener
    {
        using EventListener::EventListener;
        void receiveEvent(EventType, int) override { ++count; }
        int count = 0;
    };

    int slot;
    std::vector<ParamValue> params = std::vector<ParamValue>(2048, 0.5);
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("kickTest");
    Counter waveRedraws{ bus };
    ManualEngineClock clock;
    VoiceStarter starter;
    DrumSlot drumSlot;
    std::shared_ptr<KickBuffer> kickBuffer;
    std::shared_ptr<ThumpPlayer> thumpPlayer;
    std::shared_ptr<PevraVoice> maker;
    std::vector<std::shared_ptr<PevraBufferVoice>> bufferVoices;
    std::vector<std::shared_ptr<PevraVoice>> voices;
};

// Renders one voice alone, block by block, until it ends (or maxSamples).
std::vector<float> renderVoice(KickRig& rig, juce::SynthesiserVoice* voice, int block, int maxSamples = 200000)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, MAX_HANDLED_SIZE_FROM_HOST);
    while (voice->isVoiceActive() && static_cast<int>(out.size()) < maxSamples)
    {
        buffer.clear();
        voice->renderNextBlock(buffer, 0, block);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    (void)rig;
    return out;
}

bool allFinite(const juce::AudioBuffer<float>& b, int n)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
            if (! std::isfinite(b.getSample(c, i)))
                return false;
    return true;
}

float peakOf(const std::vector<float>& v)
{
    float p = 0.0f;
    for (float x : v)
        p = std::max(p, std::abs(x));
    return p;
}
} // namespace

TEST(KickVoice, DefaultsDependOnTheSlot)
{
    struct Case
    {
        int slot;
        double p0, p2, p4, p5, p8, p9, p24, p25;
    };
    const std::vector<Case> cases = { { 0, 0.35, 0.3, 0.1, 0.05, 0.5, 0.3, 0.0, 0.0 },
                                      { 2, 0.325, 0.35, 0.125, 0.075, 0.375, 0.225, 0.005, 0.075 },
                                      { 9, 0.2375, 0.525, 0.2125, 0.1625, -0.0625, -0.0375, 0.0225, 0.3375 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.slot);
        KickRig rig(c.slot);
        const ParamValue* p = rig.p();
        EXPECT_NEAR(p[0], c.p0, 1e-9);
        EXPECT_NEAR(p[2], c.p2, 1e-9);
        EXPECT_NEAR(p[4], c.p4, 1e-9);
        EXPECT_NEAR(p[5], c.p5, 1e-9);
        EXPECT_NEAR(p[8], c.p8, 1e-9);
        EXPECT_NEAR(p[9], c.p9, 1e-9);
        EXPECT_NEAR(p[24], c.p24, 1e-9);
        EXPECT_NEAR(p[25], c.p25, 1e-9);
        EXPECT_EQ(p[1], 0.2);
        EXPECT_EQ(p[26], 0.01);
        EXPECT_EQ(p[3], 0.5); // "time" is not written
        // Every player of the slot ends with the default thump.
        EXPECT_EQ(rig.thumpPlayer->getLastLoadedThump().name, "kick_16");
        for (auto& v : rig.voices)
            EXPECT_EQ(v->thumpPlayer->getLastLoadedThump().name, "kick_16");
    }
}

// The default kick of slot 0 starts at 394 Hz, glides toward 33.2 Hz and ends
// by itself after about 0.16 s at 44100 Hz; its peak stays within 1. The hit is
// also written to renders/kick.wav for listening.
TEST(KickVoice, DefaultKickGlidesAndEnds)
{
    KickRig rig(0);
    auto* voice = rig.voices[0].get();
    rig.starter.start(voice, 36, 1.0f);
    EXPECT_NEAR(voice->pitch * 44100.0f, 394.0f, 0.05f);
    EXPECT_NEAR(voice->goalPitch * 44100.0f, 33.2f, 0.01f);

    std::vector<float> pitchHz;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, 512);
    while (voice->isVoiceActive() && out.size() < 44100)
    {
        buffer.clear();
        voice->renderNextBlock(buffer, 0, 512);
        pitchHz.push_back(voice->pitch * 44100.0f);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 512);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(buffer.getSample(0, i), buffer.getSample(1, i));
    }
    ASSERT_FALSE(voice->isVoiceActive());
    const double seconds = static_cast<double>(out.size()) / 44100.0;
    std::cout << "default kick: " << seconds << " s, final pitch " << pitchHz.back() << " Hz\n";
    EXPECT_NEAR(seconds, 0.16, 0.02);
    for (size_t i = 1; i < pitchHz.size(); ++i)
        EXPECT_LE(pitchHz[i], pitchHz[i - 1]);
    EXPECT_LT(pitchHz.back(), 45.0f);
    EXPECT_GT(pitchHz.back(), 30.0f);

    const float peak = peakOf(out);
    EXPECT_GT(peak, 0.3f);
    EXPECT_LE(peak, 1.0f);

    const juce::File wav = taplo_test::renderDir().getChildFile("kick.wav");
    ASSERT_TRUE(taplo_test::writeWav(wav, { out, out }));
    std::cout << "default kick written to " << wav.getFullPathName() << " (peak " << peak << ")\n";
}

// One stop request fades the body within 40 samples; the note ends at the first
// block end after the thump. Later requests keep the fade stable.
TEST(KickVoice, StopRequestsFadeFastAndStayStable)
{
    KickRig rig(0);
    rig.p()[10] = 0.0; // 1 ms thump
    auto* voice = rig.voices[0].get();
    rig.starter.start(voice, 36, 1.0f);
    juce::AudioBuffer<float> buffer(2, 1024);
    buffer.clear(); // voices add to what the buffer holds
    voice->renderNextBlock(buffer, 0, 100);
    voice->stopNote(0.0f, true);
    EXPECT_FLOAT_EQ(voice->levelSmoothing, 0.25f);
    voice->renderNextBlock(buffer, 0, 40);
    EXPECT_LT(voice->level, 1e-5f);
    EXPECT_FALSE(voice->isVoiceActive());

    // Repeated requests on a sounding voice: the smoothing never leaves 0 .. 1.
    rig.starter.start(voice, 36, 1.0f);
    voice->renderNextBlock(buffer, 0, 64);
    for (int i = 0; i < 5; ++i)
    {
        voice->stopNote(0.0f, true);
        EXPECT_LE(voice->levelSmoothing, 1.0f);
        EXPECT_GT(voice->levelSmoothing, 0.0f);
    }
    voice->renderNextBlock(buffer, 0, 256);
    EXPECT_TRUE(allFinite(buffer, 256));
    EXPECT_FALSE(voice->isVoiceActive());

    // A hard stop silences the body at once.
    rig.starter.start(voice, 36, 1.0f);
    voice->renderNextBlock(buffer, 0, 64);
    voice->stopNote(0.0f, false);
    EXPECT_EQ(voice->level, 0.0f);
}

// Sixteen hits 600 samples apart: each one chokes the ones still sounding. No
// value is a NaN or above 1, and every voice ends afterwards.
TEST(KickVoice, FastRollStaysFiniteAndEveryVoiceEnds)
{
    KickRig rig(0);
    juce::AudioBuffer<float> buffer(2, 600);
    int played = 0;
    for (int hit = 0; hit < 16; ++hit)
    {
        if (rig.noteOn(1.0f) != nullptr)
            ++played;
        rig.render(buffer, 0, 600);
        ASSERT_TRUE(allFinite(buffer, 600)) << "hit " << hit;
        EXPECT_LE(buffer.getMagnitude(0, 600), 1.0f) << "hit " << hit;
    }
    EXPECT_GE(played, 8);
    for (int i = 0; i < 200 && rig.anyActive(); ++i)
    {
        rig.render(buffer, 0, 512);
        ASSERT_TRUE(allFinite(buffer, 512));
    }
    EXPECT_FALSE(rig.anyActive());
    for (auto& v : rig.voices)
        EXPECT_LE(v->levelSmoothing, 1.0f);
}

// Blocks longer than 4096 samples (the engine hands up to 8096) render in
// pieces: a 5000-sample block gives the same kick as blocks of 500.
TEST(KickVoice, LongBlocksRenderInPieces)
{
    KickRig rig(0);
    rig.p()[5] = 0.0; // no noise: the noise draws from the shared random sequence
    auto* a = rig.voices[0].get();
    auto* b = rig.voices[1].get();
    rig.starter.start(a, 36, 1.0f);
    const auto longBlocks = renderVoice(rig, a, 5000);
    rig.starter.start(b, 36, 1.0f);
    const auto shortBlocks = renderVoice(rig, b, 500);

    ASSERT_GT(longBlocks.size(), 5000u);
    EXPECT_GT(peakOf(std::vector<float>(longBlocks.begin() + 4096, longBlocks.begin() + 5000)), 0.01f);
    const size_t n = std::min(longBlocks.size(), shortBlocks.size());
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(longBlocks[i], shortBlocks[i], 1e-5f) << "sample " << i;
}

// The click noise's draws are taken a block ahead, two halves side by side and
// an odd last one alone: blocks of any length give the kick of one-sample
// blocks (the draws one by one, in order) bit for bit, noise on.
TEST(KickVoice, NoiseDrawsAheadMatchOneSampleBlocks)
{
    KickRig rig(0);
    rig.p()[5] = 1.0; // loud, long click noise
    rig.p()[6] = 1.0;
    // Without the thump, whose end falls differently with the block length.
    for (auto& v : rig.voices)
        v->thumpPlayer->prepareForDeletion();
    constexpr int length = 6000;
    auto render = [&](PevraVoice* voice, const std::vector<int>& blocks) {
        voice->noiseGenerator = fastmath::NoiseGenerator(0x1234567u);
        rig.starter.start(voice, 36, 1.0f);
        std::vector<float> out;
        juce::AudioBuffer<float> buffer(1, 5000);
        for (size_t k = 0; static_cast<int>(out.size()) < length; ++k)
        {
            const int block = blocks[k % blocks.size()];
            buffer.clear();
            voice->renderNextBlock(buffer, 0, block);
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        }
        out.resize(length);
        return out;
    };
    const auto reference = render(rig.voices[0].get(), { 1 });
    ASSERT_GT(peakOf(reference), 0.1f);
    const std::vector<std::vector<int>> cases = { { 64 }, { 256 }, { 5000 }, { 7, 9, 63, 65 }, { 127, 129, 2, 3 } };
    for (const auto& blocks : cases)
    {
        const auto out = render(rig.voices[1].get(), blocks);
        for (int i = 0; i < length; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], reference[static_cast<size_t>(i)])
                << "blocks from " << blocks[0] << ", sample " << i;
    }
}

// Each voice adds its own output to the slot buffer; a choked voice and a new
// one in the same block each run through their own dynamics.
TEST(KickVoice, VoicesAddToTheSlotBuffer)
{
    KickRig rig(0);
    rig.p()[5] = 0.0;
    auto* first = rig.voices[0].get();
    auto* second = rig.voices[1].get();

    // Alone, each voice's output.
    rig.starter.start(first, 36, 1.0f);
    juce::AudioBuffer<float> lead(2, 512);
    lead.clear();
    first->renderNextBlock(lead, 0, 512);
    first->stopNote(0.0f, true);
    juce::AudioBuffer<float> firstTail(2, 512);
    firstTail.clear();
    first->renderNextBlock(firstTail, 0, 512);

    rig.starter.start(second, 36, 1.0f);
    juce::AudioBuffer<float> secondAlone(2, 512);
    secondAlone.clear();
    second->renderNextBlock(secondAlone, 0, 512);

    // Together: the same first block and stop, then both voices into one
    // buffer that already holds 0.25.
    rig.starter.start(first, 36, 1.0f);
    lead.clear();
    first->renderNextBlock(lead, 0, 512);
    first->stopNote(0.0f, true);
    rig.starter.start(second, 36, 1.0f);
    juce::AudioBuffer<float> mix(2, 512);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(mix.getWritePointer(c), 0.25f, 512);
    first->renderNextBlock(mix, 0, 512);
    second->renderNextBlock(mix, 0, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR(mix.getSample(c, i), 0.25f + firstTail.getSample(0, i) + secondAlone.getSample(0, i), 1e-5f)
                << "channel " << c << " sample " << i;
}

// A thump player that is not ready counts as ended, so notes still end and the
// slot keeps free voices.
TEST(KickVoice, NotesEndWhenTheThumpPlayerIsNotReady)
{
    KickRig rig(0);
    for (auto& v : rig.voices)
        v->thumpPlayer->prepareForDeletion();
    juce::AudioBuffer<float> buffer(2, 512);
    for (int hit = 0; hit < 6; ++hit)
    {
        ASSERT_NE(rig.noteOn(1.0f), nullptr) << "hit " << hit;
        for (int i = 0; i < 40 && rig.anyActive(); ++i)
            rig.render(buffer, 0, 512);
        EXPECT_FALSE(rig.anyActive()) << "hit " << hit;
    }
}

TEST(KickVoice, SecondSineAndPhaseInversion)
{
    KickRig rig(0);
    ParamValue* p = rig.p();
    p[5] = 0.0;
    auto* voice = rig.voices[0].get();

    p[18] = 0.5;
    p[19] = 0.0;
    p[26] = 0.01;
    p[20] = 0.0;
    p[21] = 0.5;
    rig.starter.start(voice, 36, 1.0f);
    EXPECT_TRUE(voice->secondSineOn);
    EXPECT_EQ(voice->subEnvelope, 1.0f);
    EXPECT_EQ(voice->subEnvelopeStep, 0.0f);

    p[26] = 0.0;
    rig.starter.start(voice, 36, 1.0f);
    EXPECT_FALSE(voice->secondSineOn);

    // p13 inverts the body: with no thump (gain p9 = 0), no noise and no sub
    // tone the output flips sign.
    p[18] = 0.0;
    p[9] = 0.0;
    p[13] = 0.0;
    rig.starter.start(voice, 36, 1.0f);
    juce::AudioBuffer<float> plain(1, 256);
    plain.clear();
    voice->renderNextBlock(plain, 0, 256);
    EXPECT_GT(plain.getMagnitude(0, 256), 0.1f);
    p[13] = 1.0;
    rig.starter.start(voice, 36, 1.0f);
    juce::AudioBuffer<float> inverted(1, 256);
    inverted.clear();
    voice->renderNextBlock(inverted, 0, 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(inverted.getSample(0, i), -plain.getSample(0, i), 1e-6f) << i;
}

TEST(KickVoice, TimeKnobSetsHoldAndDecay)
{
    KickRig rig(0);
    auto* voice = rig.voices[0].get();
    rig.p()[3] = 0.0;
    rig.starter.start(voice, 36, 1.0f);
    EXPECT_EQ(voice->holdSamples, 200);
    EXPECT_NEAR(voice->decayStep * 44100.0f, 30.0f, 1e-3f);
    rig.p()[3] = 1.0;
    rig.starter.start(voice, 36, 1.0f);
    EXPECT_EQ(voice->holdSamples, 3875);
    EXPECT_NEAR(voice->decayStep * 44100.0f, 0.7f, 1e-4f);
    // A damaged state's value beyond the knob holds as the knob's end does.
    for (const double absurd : { 1e7, 1e30, -1e7 })
    {
        rig.p()[3] = absurd;
        rig.starter.start(voice, 36, 1.0f);
        EXPECT_EQ(voice->holdSamples, absurd > 0.0 ? 3875 : 200) << absurd;
    }

    setupFreqTab(); // the processor fills the note table at start-up
    rig.p()[14] = 1.0; // lock to note: the goal moves to the next MIDI note above 33.2 Hz
    rig.starter.start(voice, 36, 1.0f);
    EXPECT_NEAR(voice->goalPitch * 44100.0f, 34.6478f, 1e-2f);
}

TEST(KickVoice, PreparedForDestructionRendersNothing)
{
    KickRig rig(0);
    auto* voice = rig.voices[0].get();
    rig.starter.start(voice, 36, 1.0f);
    voice->prepareForDestruction();
    juce::AudioBuffer<float> buffer(2, 128);
    buffer.clear();
    taplo_test::LogCapture log;
    voice->renderNextBlock(buffer, 0, 128);
    EXPECT_TRUE(log.contains("WARNING: no thumpPLayer"));
    EXPECT_EQ(buffer.getMagnitude(0, 128), 0.0f);
}

TEST(KickBuffer, CopiesOnlyWhatFitsBelowTheCapacity)
{
    KickBuffer buffer(2, 100, nullptr);
    juce::AudioBuffer<float> source(2, 60);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(source.getWritePointer(c), 0.5f + static_cast<float>(c), 60);
    buffer.copyFromBuffer(source, 60);
    EXPECT_EQ(buffer.length.load(), 60);
    EXPECT_EQ(buffer.getSample(1, 59), 1.5f);

    taplo_test::LogCapture log;
    buffer.copyFromBuffer(source, 40);
    EXPECT_TRUE(log.contains("WARNING, not enough buffer"));
    EXPECT_EQ(buffer.length.load(), 60);
}

TEST(KickBuffer, MarkingCleanAnnouncesARedraw)
{
    struct Listener : EventListener
    {
        using EventListener::EventListener;
        void receiveEvent(EventType type, int value) override
        {
            if (type == EVENT_NEED_REDRAW && value == 0)
                ++count;
        }
        int count = 0;
    };
    auto bus = std::make_shared<EventAggregator>("bufferTest");
    Listener listener(bus);
    bus->registerForEvent(EVENT_NEED_REDRAW, &listener);
    KickBuffer buffer(2, 100, bus);
    EXPECT_TRUE(buffer.isDirty());
    buffer.setDirty(false);
    EXPECT_FALSE(buffer.isDirty());
    EXPECT_EQ(listener.count, 0); // posted, delivered on the message thread
    bus->deliverPostedEvents();
    EXPECT_EQ(listener.count, 1);
    bus->deRegisterListener(&listener);
}

// The pre-rendered kick equals a live render of the same settings (noise off:
// it draws from the shared random sequence), and buffer voices play it back.
TEST(PreRenderedKick, MatchesALiveRender)
{
    KickRig rig(0);
    rig.p()[5] = 0.0;
    ASSERT_TRUE(rig.startPreRender());
    rig.waitForPass();
    EXPECT_FALSE(rig.kickBuffer->isDirty());
    EXPECT_FALSE(rig.thread().getNeedRun());
    EXPECT_TRUE(rig.thread().needReRun.load()); // a pass for needRun leaves a wanted re-run
    const int length = rig.kickBuffer->length.load();
    EXPECT_EQ(length % UpdateKickBufferThread::RENDER_CHUNK, 0);
    EXPECT_GT(length, 4410);
    EXPECT_FALSE(rig.maker->isVoiceActive());

    rig.starter.start(rig.voices[0].get(), 36, 1.0f);
    const auto live = renderVoice(rig, rig.voices[0].get(), 512);
    ASSERT_LE(live.size(), static_cast<size_t>(length + 512));
    for (int i = 0; i < std::min(length, static_cast<int>(live.size())); ++i)
        ASSERT_NEAR(rig.kickBuffer->getSample(0, i), live[static_cast<size_t>(i)], 1e-4f) << "frame " << i;

    // Playback at full and at half gain (velocity depth 1: gain = velocity), once
    // the slot's hold after the pre-render start has passed.
    rig.params[1110] = 1.0;
    rig.clock.advanceMs(1001);
    for (float velocity : { 1.0f, 0.5f })
    {
        auto* voice = rig.noteOn(velocity);
        ASSERT_EQ(voice, rig.bufferVoices[0].get());
        std::vector<float> played;
        juce::AudioBuffer<float> buffer(2, 512);
        while (voice->isVoiceActive())
        {
            rig.render(buffer, 0, 512);
            played.insert(played.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + 512);
        }
        ASSERT_GE(static_cast<int>(played.size()), length);
        for (int i = 0; i < length; i += 31)
            ASSERT_NEAR(played[static_cast<size_t>(i)], velocity * rig.kickBuffer->getSample(1, i), 1e-6f) << i;
    }
}

TEST(PreRenderedKick, BufferVoicePlaysToTheEndAndFades)
{
    std::vector<ParamValue> params(2048, 0.5);
    params[1110] = 1.0;
    auto buffer = std::make_shared<KickBuffer>(2, 2000, nullptr);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(buffer->getWritePointer(c), 0.5f, 2000);
    buffer->length = 1000;
    PevraBufferVoice voice(buffer, params.data(), 0);
    VoiceStarter starter;

    // 1000 frames: two blocks of 512, the second adds 488 and frees the voice.
    starter.start(&voice, 36, 1.0f);
    juce::AudioBuffer<float> out(2, 512);
    out.clear();
    voice.renderNextBlock(out, 0, 512);
    EXPECT_TRUE(voice.isVoiceActive());
    out.clear();
    voice.renderNextBlock(out, 0, 512);
    EXPECT_FALSE(voice.isVoiceActive());
    EXPECT_EQ(out.getSample(0, 487), 0.5f);
    EXPECT_EQ(out.getSample(0, 488), 0.0f);

    // Stop requests: fade, restart of the fade, then free at once.
    buffer->length = 1999;
    starter.start(&voice, 36, 0.5f);
    voice.stopNote(0.0f, true);
    out.clear();
    voice.renderNextBlock(out, 0, 100);
    EXPECT_LT(out.getSample(0, 99), 0.25f);
    EXPECT_NEAR(out.getSample(0, 0), 0.25f * voice.tailOffCoefficient, 1e-6f);
    voice.stopNote(0.0f, true);
    EXPECT_TRUE(voice.secondTailOff);
    EXPECT_EQ(voice.envelope[0], 1.0f);
    voice.stopNote(0.0f, true);
    EXPECT_FALSE(voice.isVoiceActive());

    starter.start(&voice, 36, 1.0f);
    EXPECT_FALSE(voice.tailOff);
    EXPECT_FALSE(voice.secondTailOff);
}

TEST(PreRenderedKick, ThreadFlagsAndEmptyPass)
{
    KickRig rig(0);
    // The re-run falls due 2 x the last run length (1000 ms before any run) +
    // 250 ms after it is wanted, on the thread's clock.
    ManualEngineClock clock;
    UpdateKickBufferThread fresh;
    fresh.setClock(&clock);
    EXPECT_TRUE(fresh.getNeedRun());
    EXPECT_FALSE(fresh.needReRun.load());
    fresh.setNeedReRun(true);
    EXPECT_EQ(fresh.reRunDueTime.load(), clock.nowMs() + 2250);
    clock.advanceMs(2250);
    EXPECT_FALSE(fresh.getNeedReRun());
    clock.advanceMs(1);
    EXPECT_TRUE(fresh.getNeedReRun());

    // A pass with both flags clear marks the buffer clean, measures its length on
    // the clock (which stands still here), posts one waveform redraw and holds
    // buffered play off for 1000 ms from its end.
    rig.thread().setNeedRun(false);
    rig.thread().setNeedReRun(false);
    rig.kickBuffer->setDirty(true);
    rig.clock.advanceMs(5000);
    ASSERT_TRUE(rig.thread().requestPass());
    rig.waitForPass();
    EXPECT_FALSE(rig.kickBuffer->isDirty());
    EXPECT_EQ(rig.thread().lastThreadRunLength.load(), 0);
    EXPECT_EQ(rig.drumSlot.getBufferedHoldUntilMs(), rig.clock.nowMs() + 1000);
    EXPECT_EQ(rig.waveRedraws.count, 0); // posted, delivered on the message thread
    rig.bus->deliverPostedEvents();
    EXPECT_EQ(rig.waveRedraws.count, 1);
}

// Shutdown of the pre-render thread in the middle of a pass: it notices the
// request between chunks, copies nothing and ends by itself.
TEST(PreRenderedKickThreads, StopWhileRendering)
{
    KickRig rig(0);
    rig.p()[3] = 1.0; // a long kick: about 1.4 s
    rig.kickBuffer->length = 777;
    {
        // Hold the voice so the pass cannot render a chunk past the request.
        // Wherever the thread is when the request comes (not yet woken, or at a
        // chunk), the outcome is the same.
        const juce::ScopedLock sl(rig.maker->lock);
        ASSERT_TRUE(rig.startPreRender());
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // most often: inside the pass
        rig.thread().signalThreadShouldExit();
    }
    while (!rig.thread().stopThread(1000))
    {
    }
    EXPECT_EQ(rig.kickBuffer->length.load(), 777);
    EXPECT_TRUE(rig.kickBuffer->isDirty());
    EXPECT_TRUE(rig.thread().getNeedRun()); // the kick still has to be rendered
}

// The slot torn down in the middle of a pass (its destructor, after a drum-type
// change to another type for the first rounds): the thread stops between chunks
// and nothing it renders is freed under it (the address checker sees it).
TEST(PreRenderedKickThreads, TeardownWhileRendering)
{
    for (int round = 0; round < 4; ++round)
    {
        auto rig = std::make_unique<KickRig>(round);
        rig->p()[3] = 1.0;
        ASSERT_TRUE(rig->startPreRender());
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * round));
        if (round < 2)
        {
            rig->drumSlot.setDrumType(DRUM_TYPE_TOM);
            EXPECT_FALSE(rig->thread().isThreadRunning());
        }
        rig.reset();
    }
}

TEST(PreRenderedKickThreads, CompletePassWhileAudioRendersLiveVoices)
{
    KickRig rig(1);
    ASSERT_TRUE(rig.startPreRender());
    // Live voices of the slot play on this thread while the pass runs.
    juce::AudioBuffer<float> buffer(2, 256);
    for (int i = 0; i < 400 && rig.thread().isPassRunning(); ++i)
    {
        if (i % 20 == 0)
            rig.noteOn(1.0f);
        rig.render(buffer, 0, 256);
        ASSERT_TRUE(allFinite(buffer, 256));
    }
    rig.waitForPass();
    EXPECT_FALSE(rig.kickBuffer->isDirty());
    EXPECT_GT(rig.kickBuffer->length.load(), 0);
}
