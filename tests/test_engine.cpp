#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "test_engine_rig.h"
#include "voices/ZintuVoice.h"
#include "voices/HiHatVoice.h"
#include "voices/PevraBufferVoice.h"
#include "voices/PevraVoice.h"
#include "voices/SamplePlayerVoice.h"
#include "voices/TomVoice.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace engine_test;

namespace
{
// Output channel of slot i's own output in the full bus layout.
int drumChannel(int slot)
{
    return 6 + 2 * slot;
}

// Sounding voices of the slot: its own set, or the kick's pre-rendered players.
int activeVoices(DrumSlot& slot, bool bufferVoices = false)
{
    const juce::ScopedLock sl(slot.slotLock);
    int n = 0;
    if (bufferVoices)
        for (auto& v : slot.getBufferVoicesLocked())
            n += v->isVoiceActive() ? 1 : 0;
    else
        for (auto& v : slot.getVoices())
            n += v->isVoiceActive() ? 1 : 0;
    return n;
}

int activeBufferVoices(DrumSlot& slot)
{
    return activeVoices(slot, true);
}

bool allFinite(const std::vector<std::vector<float>>& out)
{
    for (auto& channel : out)
        for (float x : channel)
            if (!std::isfinite(x))
                return false;
    return true;
}
} // namespace

//==============================================================================
// A note at position p starts exactly at p, and the output does not depend on
// how the host cuts its blocks.
TEST(EngineNotes, SampleAccurateStartForAnyBlockSize)
{
    std::vector<std::vector<float>> reference;
    for (int blockSize : {1, 64, 8192})
    {
        Rig rig;
        rig.params()[5] = 0.0; // the kick's noise draws from the shared random sequence
        const int p = 1234;
        auto out = rig.render(3000, blockSize, {{p, 0}});
        const auto& drum = out[static_cast<size_t>(drumChannel(0))];
        const int first = firstNonZero(drum);
        EXPECT_GE(first, p) << "block size " << blockSize;
        EXPECT_LE(first, p + 2) << "block size " << blockSize;
        EXPECT_GE(firstNonZero(out[0]), p) << "block size " << blockSize;
        EXPECT_GT(peak(drum, p, p + 200), 0.01f);
        if (reference.empty())
        {
            reference = out;
            continue;
        }
        for (int c : {0, 1, drumChannel(0)})
            for (size_t i = 0; i < drum.size(); ++i)
                ASSERT_NEAR(out[static_cast<size_t>(c)][i], reference[static_cast<size_t>(c)][i], 1e-5f)
                    << "block size " << blockSize << " channel " << c << " sample " << i;
    }
}

// Notes map by note % 24 through the note table; the second note of a hi-hat
// slot plays it open; unmapped notes sound nothing but are still announced.
TEST(EngineNotes, NoteTableMapping)
{
    Rig rig;
    auto synth = rig.synth();
    EventCounter notes(rig.processor->getEventAggregator(), {EVENT_NOTE_PLAYED});
    struct Case
    {
        int note;
        int slot; // -1: none
        bool open;
    };
    const Case cases[] = {{0, 0, false}, {24, 0, false}, {48, 0, false}, {1, 1, false}, {3, 3, false},
                          {4, 3, true},  {27, 3, false}, {28, 3, true},  {5, 4, false}, {6, 4, true},
                          {7, 5, false}, {10, 8, false}, {11, 9, false}, {12, -1, false}, {23, -1, false}};
    for (const auto& c : cases)
    {
        synth->stopAllNotes();
        rig.render(8192, 512); // thumps and tails end
        notes.received.clear();
        auto out = rig.render(512, 512, {{10, c.note}});
        for (int s = 0; s < 10; ++s)
        {
            const bool sounding = peak(out[static_cast<size_t>(drumChannel(s))]) > 0.0f;
            EXPECT_EQ(sounding, s == c.slot) << "note " << c.note << " slot " << s;
        }
        synth->timerCallback(); // delivers what the audio thread posted
        ASSERT_EQ(notes.received.size(), 1u) << c.note;
        EXPECT_EQ(notes.received[0].second, c.note % 24);
        if (c.slot == 3 || c.slot == 4)
        {
            auto& slot = synth->getDrumSlot(c.slot);
            const juce::ScopedLock sl(slot.slotLock);
            HiHatVoice* sounding = nullptr;
            for (auto& v : slot.getVoices())
                if (v->isVoiceActive())
                    sounding = dynamic_cast<HiHatVoice*>(v.get());
            ASSERT_NE(sounding, nullptr);
            EXPECT_EQ(sounding->openHihat, c.open) << "note " << c.note;
        }
    }
}

// Note-offs, controllers and the pitch wheel do not shorten a sounding drum.
TEST(EngineNotes, OtherMessagesDoNotStopDrums)
{
    Rig a;
    Rig b;
    a.params()[5] = b.params()[5] = 0.0;
    auto plain = a.render(4000, 256, {{0, 0}});
    auto withOthers = b.render(4000, 256, {{0, 0}},
                               {{100, juce::MidiMessage::noteOff(1, 0)},
                                {200, juce::MidiMessage::allNotesOff(1)},
                                {300, juce::MidiMessage::pitchWheel(1, 100)},
                                {400, juce::MidiMessage::controllerEvent(1, 7, 3)}});
    for (size_t i = 0; i < plain[0].size(); ++i)
        ASSERT_NEAR(plain[0][i], withOthers[0][i], 1e-5f) << i;
}

// Each hit chokes what sounds and takes the first free voice. A tom voice is
// cut by its third choke, so a fourth hit at one position frees and takes the
// first voice again; a kick voice only fades, so with all three still sounding
// a fourth kick hit is dropped and no voice is stolen for it.
TEST(EngineNotes, ChokeAndVoiceChoice)
{
    Rig rig;
    auto synth = rig.synth();
    auto& tom = synth->getDrumSlot(5);
    rig.render(64, 64, {{0, 7}});
    EXPECT_EQ(activeVoices(tom), 1);
    synth->stopAllNotes();
    rig.render(8192, 512);
    ASSERT_EQ(activeVoices(tom), 0);

    // Four hits at one position, before any audio.
    rig.render(64, 64, {{0, 7}, {0, 7}, {0, 7}, {0, 7}});
    {
        const juce::ScopedLock sl(tom.slotLock);
        auto& voices = tom.getVoices();
        auto* first = static_cast<TomVoice*>(voices[0].get());
        auto* second = static_cast<TomVoice*>(voices[1].get());
        auto* third = static_cast<TomVoice*>(voices[2].get());
        EXPECT_FALSE(first->tailOff); // cut by its third choke, then taken by the fourth hit
        EXPECT_TRUE(second->tailOff && second->secondTailOff);
        EXPECT_TRUE(third->tailOff);
        EXPECT_FALSE(third->secondTailOff);
    }
    EXPECT_EQ(activeVoices(tom), 3);

    // The kick slot (live voices: the engine clock stands still, so no
    // pre-rendered voice is handed out).
    auto& kick = synth->getDrumSlot(0);
    rig.render(64, 64, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    EXPECT_EQ(activeBufferVoices(kick), 0);
    const juce::ScopedLock sl(kick.slotLock);
    auto& voices = kick.getVoices();
    ASSERT_EQ(voices.size(), 3u);
    for (size_t i = 0; i < voices.size(); ++i)
    {
        auto* voice = static_cast<PevraVoice*>(voices[i].get());
        EXPECT_TRUE(voice->isVoiceActive()) << i;
        // Every voice was choked after its start; one the fourth hit restarted would
        // be at the start level again.
        EXPECT_EQ(voice->levelTarget, 0.0f) << i;
    }
}

// Waits, however long it takes, until the slot's pre-render thread has no pass
// pending or running.
static void waitForPreRender(DrumSlot& slot)
{
    while (!slot.getUpdateKickBufferThread().waitForPass(1000))
    {
    }
}

// After a change the kick plays live voices. The block that starts the
// pre-render holds buffered play off for 1000 ms of the engine's clock; once
// that has passed, hits play the pre-rendered buffer. The re-run wanted when the
// slot was built falls due 2250 ms after the build (2 x the assumed 1000 ms run
// + 250): from then on hits are live and the next block renders again. A
// parameter change sends hits back to live voices at once.
TEST(EngineKick, LiveAfterChangeThenPreRendered)
{
    Rig rig;
    auto& kick = rig.synth()->getDrumSlot(0);
    auto& thread = kick.getUpdateKickBufferThread();
    const juce::int64 built = rig.clock.nowMs();
    rig.render(512, 512, {{0, 0}});
    EXPECT_EQ(activeVoices(kick), 1);
    EXPECT_EQ(activeBufferVoices(kick), 0);
    waitForPreRender(kick);
    EXPECT_EQ(thread.getPassesRun(), 1);
    EXPECT_TRUE(kick.hasBufferedKick());
    EXPECT_EQ(kick.getBufferedHoldUntilMs(), built + 1000);
    EXPECT_GT(kick.getKickBuffer()->length.load(), 1000);

    auto hitAfter = [&](juce::int64 ms) {
        rig.render(30000, 512); // whatever sounds ends
        ASSERT_EQ(activeVoices(kick) + activeBufferVoices(kick), 0);
        rig.advanceClock(built + ms - rig.clock.nowMs());
        rig.render(512, 512, {{0, 0}});
    };
    hitAfter(1000); // the hold ends only after 1000 ms
    EXPECT_EQ(activeVoices(kick), 1);
    EXPECT_EQ(activeBufferVoices(kick), 0);
    hitAfter(1001);
    EXPECT_EQ(activeBufferVoices(kick), 1);
    EXPECT_EQ(activeVoices(kick), 0);
    hitAfter(2250); // the re-run is not due yet
    EXPECT_EQ(activeBufferVoices(kick), 1);
    EXPECT_EQ(thread.getPassesRun(), 1);
    hitAfter(2251);
    EXPECT_EQ(activeVoices(kick), 1);
    EXPECT_EQ(activeBufferVoices(kick), 0);
    waitForPreRender(kick);
    EXPECT_EQ(thread.getPassesRun(), 2);
    EXPECT_EQ(kick.getBufferedHoldUntilMs(), built + 2251 + 1000);
    hitAfter(3252);
    EXPECT_EQ(activeBufferVoices(kick), 1);

    rig.processor->setParameter(3, 0.7f);
    rig.render(512, 512, {{0, 0}});
    EXPECT_EQ(activeVoices(kick), 1);
    EXPECT_FALSE(kick.hasBufferedKick());
}

//==============================================================================
TEST(EngineMix, PanLaw)
{
    Rig rig;
    struct Case
    {
        double pan, volume;
        float left, right;
    };
    const Case cases[] = {{0.5, 1.0, 0.5f, 0.5f},
                          {0.0, 1.0, 0.70710677f, 0.0f},
                          {1.0, 1.0, 0.0f, 0.70710677f},
                          {0.5, 0.5, 0.25f, 0.25f},
                          {0.25, 0.0, 0.0f, 0.0f}};
    for (int k = 0; k < 5; ++k)
    {
        const int slot = 2 * k;
        rig.processor->setParameter(slot * 50 + 46, static_cast<float>(cases[k].pan));
        rig.processor->setParameter(slot * 50 + 47, static_cast<float>(cases[k].volume));
    }
    rig.params()[10 * 50 + 46] = 0.0;
    rig.params()[11 * 50 + 47] = 0.1;
    rig.render(64, 64);
    auto buffers = rig.processor->getInstrumentBuffers();
    for (int k = 0; k < 5; ++k)
    {
        auto& b = (*buffers)[static_cast<size_t>(2 * k)];
        EXPECT_NEAR(b.gains[0].load(), cases[k].left, 1e-6f) << k;
        EXPECT_NEAR(b.gains[1].load(), cases[k].right, 1e-6f) << k;
    }
    for (int slot : {10, 11})
    {
        EXPECT_EQ((*buffers)[static_cast<size_t>(slot)].gains[0].load(), 1.0f);
        EXPECT_EQ((*buffers)[static_cast<size_t>(slot)].gains[1].load(), 1.0f);
    }
}

// A drum-type change writes the new type's volume and pan into the bank; the
// slot's gains follow at the next block.
TEST(EngineMix, DrumTypeChangeRecomputesPanGains)
{
    Rig rig;
    auto bus = rig.processor->getEventAggregator();
    auto buffers = rig.processor->getInstrumentBuffers();
    auto& gains = (*buffers)[5].gains;
    rig.processor->setParameter(5 * 50 + 47, 0.1f); // slot 5, a tom: volume 0.1
    rig.render(64, 64);
    ASSERT_NEAR(gains[0].load(), 0.05f, 1e-6f);

    rig.processor->drumSetup.drumType[5] = DRUM_TYPE_HIHAT;
    bus->sendEvent(EVENT_DRUM_TYPE_CHANGED, 5, false);
    ASSERT_EQ(rig.params()[5 * 50 + 47], 0.5);
    rig.render(64, 64);
    EXPECT_NEAR(gains[0].load(), 0.25f, 1e-6f);
    EXPECT_NEAR(gains[1].load(), 0.25f, 1e-6f);
}

// Every output carries what it should: group buses after their strips on 2..5,
// each slot before volume and pan on its own pair.
TEST(EngineMix, BusRoutingWithAllBuses)
{
    Rig rig;
    ASSERT_GE(rig.channels(), 26);
    rig.processor->setParameter(47, 0.0f); // slot 0 silent on the main pair, not on its own output
    auto out = rig.render(2048, 512, {{0, 0}});
    EXPECT_GT(peak(out[static_cast<size_t>(drumChannel(0))]), 0.01f);
    EXPECT_GT(peak(out[static_cast<size_t>(drumChannel(0) + 1)]), 0.01f);
    for (int c = 0; c < rig.channels(); ++c)
        if (c != drumChannel(0) && c != drumChannel(0) + 1)
            EXPECT_LT(peak(out[static_cast<size_t>(c)]), 1e-6f) << c;

    rig.processor->setParameter(47, 1.0f);
    out = rig.render(2048, 512, {{0, 0}, {0, 10}});
    for (int c : {0, 1, 2, 3, drumChannel(0), drumChannel(0) + 1, drumChannel(8), drumChannel(8) + 1})
        EXPECT_GT(peak(out[static_cast<size_t>(c)]), 0.001f) << c;
    EXPECT_GT(peak(out[4]), 0.001f); // the snare on bus B
    (*rig.processor->getInstrumentBuffers())[0].setGroup(1);
    rig.render(30000, 512); // let everything end
    out = rig.render(2048, 512, {{0, 0}});
    EXPECT_GT(peak(out[4]), 0.001f);
    EXPECT_LT(peak(out[2]), 1e-6f);
}

TEST(EngineMix, BusRoutingWithSomeBuses)
{
    Rig rig(false);
    auto layout = rig.processor->getBusesLayout();
    for (int b = 1; b < layout.outputBuses.size(); ++b)
        layout.outputBuses.getReference(b) = juce::AudioChannelSet::disabled();
    layout.outputBuses.getReference(2) = juce::AudioChannelSet::stereo(); // group 2
    layout.outputBuses.getReference(3) = juce::AudioChannelSet::stereo(); // drum 1
    ASSERT_TRUE(rig.processor->setBusesLayout(layout));
    rig.prepare();
    ASSERT_EQ(rig.channels(), 6);
    (*rig.processor->getInstrumentBuffers())[0].setGroup(1);
    auto out = rig.render(2048, 512, {{0, 0}, {0, 3}});
    for (int c = 0; c < 6; ++c)
        EXPECT_GT(peak(out[static_cast<size_t>(c)]), 0.001f) << c;
    // Drum 1 carries slot 0 only: the hi-hat of slot 3 has no output here.
    Rig kickOnly(false);
    ASSERT_TRUE(kickOnly.processor->setBusesLayout(layout));
    kickOnly.prepare();
    auto hat = kickOnly.render(2048, 512, {{0, 3}});
    EXPECT_LT(peak(hat[4]), 1e-6f);
    EXPECT_GT(peak(hat[2]), 0.001f);

    // Only the main pair: nothing else is written, the main pair plays.
    Rig mainOnly(false);
    for (int b = 1; b < layout.outputBuses.size(); ++b)
        layout.outputBuses.getReference(b) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE(mainOnly.processor->setBusesLayout(layout));
    mainOnly.prepare();
    ASSERT_EQ(mainOnly.channels(), 2);
    auto main = mainOnly.render(2048, 512, {{0, 0}});
    EXPECT_GT(peak(main[0]), 0.01f);
}

// A silent slot shows 0 on its meter; a sounding one its peak.
TEST(EngineMix, MeterLevels)
{
    Rig rig;
    rig.render(512, 512, {{0, 0}});
    auto buffers = rig.processor->getInstrumentBuffers();
    EXPECT_TRUE((*buffers)[0].usedThisBlock.load());
    EXPECT_GT((*buffers)[0].maxLevel.load(), 0.0f);
    EXPECT_FALSE((*buffers)[5].usedThisBlock.load());
    EXPECT_EQ((*buffers)[5].maxLevel.load(), 0.0f);
}

// Closing both reverb sends lets the tail ring out instead of cutting it.
TEST(EngineMix, ReverbTailRingsOutAfterSendsClose)
{
    auto tailAfterClose = [](bool sendOn) {
        Rig rig;
        rig.processor->setParameter(1000, sendOn ? 1.0f : 0.0f);
        rig.processor->setParameter(1050, 0.0f);
        rig.processor->setParameter(1001, 0.0f);
        rig.processor->setParameter(1051, 0.0f);
        rig.render(4096, 512, {{0, 0}});
        rig.processor->setParameter(1000, 0.0f);
        auto out = rig.render(30000, 512);
        return peak(out[0], 20000, 30000); // long after the kick itself ended
    };
    EXPECT_LT(tailAfterClose(false), 1e-6f);
    EXPECT_GT(tailAfterClose(true), 0.0f);
}

// Absurd values (a damaged state, say) drive voices and effects to infinity; what
// went non-finite is silenced, every output stays finite, and the instance plays
// again once the value is sane.
TEST(EngineMix, AbsurdValuesNeverReachTheOutput)
{
    struct Case
    {
        int index;
        double value;
    };
    const Case cases[] = {{1000, 1e30},  {1001, 1e308}, {1050, -1e30}, {1002, 1e30}, {1004, 1e308},
                          {1006, -1e30}, {1104, 1e30},  {1107, 1e308}, {9, 1e30},    {3 * 50 + 20, 1e308}};
    std::vector<Hit> hits;
    for (int note = 0; note < 24; ++note)
        hits.push_back({note * 100, note});

    for (const auto& c : cases)
    {
        Rig rig;
        const double original = rig.params()[c.index];
        rig.processor->setParameter(1000, 0.5f); // reverb and echo running
        rig.processor->setParameter(1001, 0.5f);
        rig.processor->setParameterValue(c.index, c.value);
        EXPECT_TRUE(allFinite(rig.render(8192, 512, hits))) << c.index;

        rig.processor->setParameterValue(c.index, c.index == 1000 || c.index == 1001 ? 0.5 : original);
        rig.render(44100, 512); // tails of the broken stretch die away
        const auto out = rig.render(8192, 512, hits);
        EXPECT_TRUE(allFinite(out)) << c.index;
        EXPECT_GT(peak(out[0], 0, 8192), 1e-3f) << c.index;
    }
}

// A slot whose stretch went non-finite is left out of its group bus; the
// group's other slots, before it or after it, still reach the bus.
TEST(EngineMix, NonFiniteSlotLeavesItsGroupPlaying)
{
    const float bad = std::numeric_limits<float>::infinity();
    const float cases[][2] = { { bad, 0.25f }, { 0.25f, bad }, { std::nanf(""), 0.25f } };
    for (const auto& c : cases)
    {
        Rig rig; // nothing played yet: the buses hold silence
        ASSERT_GE(rig.channels(), 26);
        auto& buffers = *rig.processor->getInstrumentBuffers();
        for (int slot = 0; slot < 2; ++slot)
        {
            ASSERT_EQ(buffers[static_cast<size_t>(slot)].getGroup(), 0);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill(buffers[static_cast<size_t>(slot)].getWritePointer(ch), c[slot], 256);
            buffers[static_cast<size_t>(slot)].usedThisBlock = true;
        }
        juce::AudioBuffer<float> out(rig.channels(), 256);
        out.clear();
        rig.synth()->handleBuffersAndGroups(out, 0, 256);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            ASSERT_TRUE(std::isfinite(out.getMagnitude(ch, 0, 256))) << ch;
        const int broken = std::isfinite(c[0]) ? 1 : 0;
        EXPECT_EQ(out.getMagnitude(drumChannel(broken), 0, 256), 0.0f);
        EXPECT_GT(out.getMagnitude(drumChannel(1 - broken), 0, 256), 0.1f);
        EXPECT_GT(out.getMagnitude(2, 0, 256), 0.01f) << c[0]; // group A's bus
        EXPECT_GT(out.getMagnitude(0, 0, 256), 0.01f) << c[0];
    }
}

//==============================================================================
// A state restored before the first prepareToPlay keeps its drum types,
// parameters and sounds through it; the slots it did not set get the kit's types.
TEST(EngineState, RestoredSlotsSurviveFirstPrepare)
{
    Rig rig(false);
    auto synth = rig.synth();
    auto& setup = rig.processor->drumSetup;
    // What the state reader does: drum type into the setup, the slot built, then the values.
    setup.drumType[3] = DRUM_TYPE_TOM;
    synth->getDrumSlot(3).setDrumType(DRUM_TYPE_TOM);
    setup.drumType[0] = DRUM_TYPE_KICK;
    synth->getDrumSlot(0).setDrumType(DRUM_TYPE_KICK);
    rig.processor->setParameter(3 * 50 + 10, 0.123f);
    rig.processor->setParameter(0 * 50 + 3, 0.321f);
    synth->getDrumSlot(0).getThumpPlayer()->loadThumpFromName(kickThumps[3]);
    const auto thump = synth->getDrumSlot(0).getThumpPlayer()->getLastLoadedThump().name;

    rig.prepare();
    EXPECT_EQ(synth->getDrumTypeForSlot(3), DRUM_TYPE_TOM);
    EXPECT_FLOAT_EQ(static_cast<float>(rig.params()[3 * 50 + 10]), 0.123f);
    EXPECT_FLOAT_EQ(static_cast<float>(rig.params()[0 * 50 + 3]), 0.321f);
    EXPECT_EQ(synth->getDrumSlot(0).getThumpPlayer()->getLastLoadedThump().name, thump);
    for (int i : {1, 2, 4, 5, 8, 9, 10, 11})
        EXPECT_EQ(synth->getDrumTypeForSlot(i), setup.drumType[i]) << i;

    // Later prepares build nothing.
    rig.processor->setParameter(3 * 50 + 10, 0.5f);
    rig.prepare(48000.0);
    EXPECT_EQ(rig.params()[3 * 50 + 10], 0.5);
    rig.prepare(44100.0);
}

//==============================================================================
TEST(EngineSlot, VoiceSetsPerType)
{
    Rig rig;
    auto synth = rig.synth();
    auto& slot = synth->getDrumSlot(11);
    auto count = [&] {
        const juce::ScopedLock sl(slot.slotLock);
        return std::make_pair(slot.getVoices().size(), slot.getBufferVoicesLocked().size());
    };

    slot.setDrumType(DRUM_TYPE_KICK);
    EXPECT_EQ(count(), std::make_pair(size_t(3), size_t(3)));
    EXPECT_EQ(slot.getThumpPlayer()->slaves.size(), 3u);
    EXPECT_TRUE(slot.isDirty());
    EXPECT_TRUE(slot.getUpdateKickBufferThread().isThreadRunning()); // waiting for passes
    EXPECT_FALSE(slot.getUpdateKickBufferThread().isPassRunning());
    auto keptBuffer = slot.getKickBuffer();
    EXPECT_EQ(keptBuffer, slot.getKickBuffer());

    slot.setDrumType(DRUM_TYPE_SNARE);
    EXPECT_FALSE(slot.getUpdateKickBufferThread().isThreadRunning());
    EXPECT_EQ(count(), std::make_pair(size_t(3), size_t(0)));
    EXPECT_EQ(slot.getKickBuffer(), nullptr);
    EXPECT_EQ(slot.getThumpPlayer(), nullptr);
    EXPECT_EQ(keptBuffer->getNumSamples(), 88200); // a page's copy stays valid
    auto snareBuffer = slot.getGranularBuffer();
    ASSERT_NE(snareBuffer, nullptr);
    EXPECT_EQ(snareBuffer->peers.size(), 2u);

    slot.setDrumType(DRUM_TYPE_HIHAT);
    EXPECT_TRUE(snareBuffer->peers.empty()); // the snare buffers' cycle was broken
    EXPECT_EQ(count().first, 3u);
    EXPECT_NE(slot.getGranularBuffer(), nullptr);

    slot.setDrumType(DRUM_TYPE_DUMMY);
    EXPECT_EQ(count().first, 1u);
    EXPECT_TRUE(slot.initialized());
    EXPECT_EQ(slot.getGranularBuffer(), nullptr);

    slot.setDrumType(static_cast<DRUM_TYPE>(8));
    EXPECT_EQ(count().first, 0u);
    EXPECT_EQ(slot.getDrumType(), 8);
    EXPECT_FALSE(slot.initialized());
    rig.render(512, 512, {{0, 23}});
}

// A damaged or hostile state can hold any finite value (a restore takes them as
// they are). Every drum type plays each of its fifty values at such extremes,
// one at a time, two notes over three blocks: every block returns (a count
// beyond the int range, or a clap plan that does not advance, could hang the
// audio thread; the sanitizer build also sees undefined conversions) and its
// output stays finite.
TEST(EngineSlot, AbsurdSlotValuesNeverHangTheAudio)
{
    Rig rig(false);
    auto& setup = rig.processor->drumSetup;
    for (int i = 0; i < DrumSetup::numSlots; ++i)
        setup.drumType[i] = i <= DRUM_TYPE_ZINTU ? i : DRUM_TYPE_DUMMY; // slot t holds type t
    setup.updateStartNoteMap();
    rig.prepare();
    rig.synth()->updateNoteToSlot();

    const double big = std::numeric_limits<float>::max();
    for (int type = DRUM_TYPE_KICK; type <= DRUM_TYPE_ZINTU; ++type)
    {
        // The slot's notes (a hi-hat's closed and open one), the second time
        // while the first still sounds.
        std::vector<Hit> hits;
        for (int n = 0; n < DrumSetup::numNotes; ++n)
            if (setup.noteToSection(n) == type)
                hits.push_back({ 0, n }), hits.push_back({ 700, n });
        ASSERT_FALSE(hits.empty()) << type;
        for (int local = 0; local < TAPLO_PARAMS_PER_SECTION; ++local)
        {
            const int index = TAPLO_PARAMS_PER_SECTION * type + local;
            const double original = rig.params()[index];
            for (double value : { -big, -5e6, 5e6, big })
            {
                rig.processor->setParameterValue(index, value);
                ASSERT_TRUE(allFinite(rig.render(3 * 512, 512, hits)))
                    << "type " << type << " local " << local << " value " << value;
            }
            rig.processor->setParameterValue(index, original);
        }
    }
}

// The same type again returns the slot's parameters to that type's defaults.
TEST(EngineSlot, SameTypeRebuildRestoresDefaults)
{
    Rig rig;
    auto synth = rig.synth();
    const double before = rig.params()[5 * 50 + 2];
    rig.params()[5 * 50 + 2] = 0.987;
    synth->getDrumSlot(5).setDrumType(DRUM_TYPE_TOM);
    EXPECT_EQ(rig.params()[5 * 50 + 2], before);
}

// The voice getters hand out owning pointers: a voice and its spline block stay
// valid after the slot has been rebuilt.
TEST(EngineSlot, GettersOwnWhatTheyReturn)
{
    Rig rig;
    auto synth = rig.synth();
    auto& slot = synth->getDrumSlot(6);
    {
        taplo_test::LogCapture log;
        EXPECT_EQ(slot.getSamplerVoice(), nullptr);
        EXPECT_EQ(slot.getKickBuffer(), nullptr);
        EXPECT_TRUE(log.contains("WARNING: seems to be wrong type tom"));
        EXPECT_TRUE(log.contains("WARNING: wrong drum type tom"));
    }

    slot.setDrumType(DRUM_TYPE_SAMPLE);
    auto voice = slot.getSamplerVoice();
    ASSERT_NE(voice, nullptr);
    double* block = voice->splineParams;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block, slot.getSamplerAmplitudeSplineParams());
    EXPECT_EQ(slot.getFloatPosition(), -1.0f);
    EXPECT_FALSE(slot.updateSamplerSplineAmplitudeData(block));
    EXPECT_EQ(slot.getSampleLengthInSamples(), 0);

    slot.setDrumType(DRUM_TYPE_TOM);
    EXPECT_EQ(slot.getSamplerAmplitudeSplineParams(), nullptr);
    block[17] = 0.25; // still owned by the voice the page holds
    EXPECT_EQ(voice->splineParams[17], 0.25);
    auto pointer = slot.getReadPointer();
    EXPECT_EQ(pointer, nullptr);

    // The read pointers own copies: another sample loaded into the same source
    // leaves them as they were taken.
    auto& kick = synth->getDrumSlot(0);
    auto thump = kick.getReadPointer();
    ASSERT_NE(thump, nullptr);
    const std::vector<float> thumpBefore(thump.get(), thump.get() + THUMP_FRAMES);
    kick.getThumpPlayer()->loadThumpFromName("kick_3");
    EXPECT_EQ(std::vector<float>(thump.get(), thump.get() + THUMP_FRAMES), thumpBefore);

    auto& hat = synth->getDrumSlot(3);
    auto samples = hat.getReadPointer();
    ASSERT_NE(samples, nullptr);
    const int textureLength = hat.getGranularBuffer()->getGranularBufferSize();
    const std::vector<float> textureBefore(samples.get(), samples.get() + textureLength);
    hat.getGranularBuffer()->loadThumpFromName("hat5");
    EXPECT_EQ(std::vector<float>(samples.get(), samples.get() + textureLength), textureBefore);
    hat.setDrumType(DRUM_TYPE_TOM);
    EXPECT_EQ(std::vector<float>(samples.get(), samples.get() + textureLength), textureBefore);
}

TEST(EngineSlot, LoadThumpOnlyOnSampleSlots)
{
    Rig rig;
    auto synth = rig.synth();
    taplo_test::TempDir dir;
    const auto file = dir.file("click.wav");
    std::vector<float> click(2000, 0.0f);
    click[0] = 1.0f;
    ASSERT_TRUE(taplo_test::writeWav(file, {click}));
    const ThumpData descriptor("", nullptr, 0, file.getFullPathName().toStdString());

    taplo_test::LogCapture log;
    synth->getDrumSlot(5).loadThump(descriptor);
    EXPECT_TRUE(log.contains("WARNING: not applicable for type tom"));

    auto& slot = synth->getDrumSlot(5);
    slot.setDrumType(DRUM_TYPE_SAMPLE);
    slot.loadThump(descriptor);
    EXPECT_EQ(slot.getSampleLengthInSamples(), 2000);
    {
        const juce::ScopedLock sl(slot.slotLock);
        for (auto& v : slot.getVoices())
            EXPECT_TRUE(static_cast<SamplePlayerVoice*>(v.get())->sampleLoaded.load());
    }
    // A hit plays the click at its position on the slot's own output.
    auto out = rig.render(1024, 256, {{300, 7}});
    EXPECT_EQ(firstNonZero(out[static_cast<size_t>(drumChannel(5))], 1e-4f), 300);
}

//==============================================================================
// The logo's hit is played by the audio thread at its next block, not on the
// message thread.
TEST(EngineEvents, LogoHitPlaysAtNextBlock)
{
    Rig rig;
    auto bus = rig.processor->getEventAggregator();
    bus->sendEvent(EVENT_PLAY_DRUM, 5, false);
    EXPECT_EQ(activeVoices(rig.synth()->getDrumSlot(5)), 0);
    auto out = rig.render(256, 256);
    EXPECT_EQ(activeVoices(rig.synth()->getDrumSlot(5)), 1);
    const int first = firstNonZero(out[static_cast<size_t>(drumChannel(5))]);
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 2);
}

// A drum-type change rebuilds the slot and re-reads the note table, also later.
TEST(EngineEvents, DrumTypeChangeRebuildsSlot)
{
    Rig rig;
    auto synth = rig.synth();
    auto bus = rig.processor->getEventAggregator();
    rig.processor->drumSetup.drumType[3] = DRUM_TYPE_SNARE;
    taplo_test::LogCapture log;
    bus->sendEvent(EVENT_DRUM_TYPE_CHANGED, 3, false);
    EXPECT_EQ(synth->getDrumTypeForSlot(3), DRUM_TYPE_SNARE);
    EXPECT_FALSE(synth->skipNoteOn.load());
    // The note table is read again once a second has passed on the engine's clock,
    // after the processor's start notes: the snare now takes one note and note 4
    // belongs to slot 4.
    rig.advanceClock(1001);
    synth->timerCallback();
    auto out = rig.render(512, 512, {{0, 4}});
    EXPECT_GT(peak(out[static_cast<size_t>(drumChannel(4))]), 0.0f);
    bus->sendEvent(EVENT_DRUM_TYPE_CHANGED, 12, false);
    EXPECT_TRUE(log.contains("WARNING: high value optionalValue 12"));
}

TEST(EngineEvents, SampleRateChangeRecomputesZintuLength)
{
    Rig rig(true, 44100.0);
    auto synth = rig.synth();
    rig.processor->drumSetup.drumType[6] = DRUM_TYPE_ZINTU;
    rig.processor->getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, 6, false);
    auto zintu = synth->getDrumSlot(6).getZintuVoice();
    ASSERT_NE(zintu, nullptr);
    const int atFirstRate = zintu->getSplineEnvelopeLengthInSamples();
    EXPECT_NEAR(atFirstRate, 0.51 * 44100.0, 2.0);

    // The new rate is announced from prepareToPlay and delivered on the message thread.
    rig.prepare(96000.0);
    synth->timerCallback();
    rig.processor->getEventAggregator()->deliverPostedEvents();
    EXPECT_NEAR(zintu->getSplineEnvelopeLengthInSamples(), 0.51 * 96000.0, 2.0);
    rig.prepare(44100.0);
    rig.processor->getEventAggregator()->deliverPostedEvents();
}

// With nothing to do for ten ticks the engine's tick slows from 10 Hz to 2 Hz and
// the processor's stops; a rendered block, an event posted for delivery, a
// deferred callback waiting or an open editor bring both back to 10 Hz at the
// next tick, and a waiting callback keeps them there until it has run on time.
TEST(EngineEvents, TickSlowsDownOnlyWhileNothingHappens)
{
    Rig rig;
    auto synth = rig.synth();
    auto bus = rig.processor->getEventAggregator();
    auto quiet = [&] {
        for (int i = 0; i <= PevraSynthesizer::quietTicksBeforeIdle; ++i)
            synth->timerCallback();
    };
    EXPECT_EQ(rig.processor->getTimerInterval(), PevraSynthesizer::activeTickMs);
    quiet();
    EXPECT_TRUE(synth->isIdle());
    EXPECT_EQ(synth->getTimerInterval(), PevraSynthesizer::idleTickMs);
    EXPECT_FALSE(rig.processor->isTimerRunning());

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const std::pair<const char*, std::function<void()>> wakers[] = {
        {"a block", [&] { rig.render(64, 64); }},
        {"a posted event", [&] { bus->postEvent(EVENT_NOTE_PLAYED, 3, false); }},
        {"a deferred callback", [&] { synth->setTimeout([] {}, 1000, 0); }},
        {"an open editor", [&] { editor.reset(rig.processor->createEditorIfNeeded()); }},
    };
    for (const auto& [what, wake] : wakers)
    {
        SCOPED_TRACE(what);
        quiet();
        wake();
        synth->timerCallback();
        EXPECT_FALSE(synth->isIdle());
        EXPECT_EQ(synth->getTimerInterval(), PevraSynthesizer::activeTickMs);
        EXPECT_EQ(rig.processor->getTimerInterval(), PevraSynthesizer::activeTickMs);
        // Ten more quiet ticks: only what still waits keeps it busy.
        for (int i = 0; i <= PevraSynthesizer::quietTicksBeforeIdle; ++i)
            synth->timerCallback();
        const bool stillWaiting = editor != nullptr || synth->getNumPendingTimeouts() > 0;
        EXPECT_EQ(synth->isIdle(), !stillWaiting);
        if (synth->getNumPendingTimeouts() > 0)
        {
            rig.advanceClock(1001); // the callback is due: it runs at the next tick
            synth->timerCallback();
            EXPECT_EQ(synth->getNumPendingTimeouts(), 0);
        }
        editor.reset();
    }
}

//==============================================================================
// Drum-type changes, logo hits and getters on the message thread while the
// audio thread renders notes on every slot.
TEST(EngineThreads, DrumTypeChangesWhileRendering)
{
    Rig rig;
    auto synth = rig.synth();
    auto bus = rig.processor->getEventAggregator();
    AudioThread audio(*rig.processor, 12);

    const DRUM_TYPE cycle[] = {DRUM_TYPE_TOM, DRUM_TYPE_KICK, DRUM_TYPE_SAMPLE, DRUM_TYPE_SNARE, DRUM_TYPE_HIHAT,
                               DRUM_TYPE_ZINTU, DRUM_TYPE_CYMBAL};
    for (int round = 0; round < 7; ++round)
    {
        const int slot = (round * 3) % 10;
        rig.processor->drumSetup.drumType[slot] = cycle[round];
        bus->sendEvent(EVENT_DRUM_TYPE_CHANGED, slot, false);
        bus->sendEvent(EVENT_PLAY_DRUM, slot, false);
        auto& s = synth->getDrumSlot(slot);
        (void)s.getThumpPlayer();
        (void)s.getGranularBuffer();
        (void)s.getSamplerVoice();
        (void)s.getFloatPosition();
        synth->timerCallback();
        audio.waitForBlocks(4);
    }
    audio.stop();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(synth->getDrumTypeForSlot(i), rig.processor->drumSetup.drumType[i]);
}

// A sample load reads its file without the slot's lock and the bus lock: while the
// file is still being read (a pipe the test has not written yet), a hit plays the
// slot's old sample and events are delivered.
TEST(EngineThreads, ASampleFileIsReadWithoutTheSlotAndBusLocks)
{
    Rig rig;
    auto& slot = rig.synth()->getDrumSlot(5);
    slot.setDrumType(DRUM_TYPE_SAMPLE);
    taplo_test::TempDir dir;
    std::vector<float> click(2000, 0.0f);
    click[0] = 1.0f;
    const auto old = dir.file("old.wav");
    ASSERT_TRUE(taplo_test::writeWav(old, {click}));
    slot.loadThump(ThumpData("", nullptr, 0, old.getFullPathName().toStdString()));
    ASSERT_EQ(slot.getSampleLengthInSamples(), 2000);

    const auto newer = dir.file("new.wav");
    ASSERT_TRUE(taplo_test::writeWav(newer, {std::vector<float>(3000, 0.5f)}));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(newer.loadFileAsData(bytes));
    const auto pipe = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);

    std::atomic<bool> loaded{false};
    std::thread loader([&] {
        slot.loadThump(ThumpData("", nullptr, 0, pipe.getFullPathName().toStdString()));
        loaded = true;
    });
    // Opens the pipe for writing once a reader has it open; -1 while none has.
    auto writerEnd = [&] { return ::open(pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); };
    int fd = -1;
    for (int i = 0; i < 60000 && fd < 0; ++i)
    {
        fd = writerEnd();
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(fd, 0) << "the load never opened the file";

    const bool slotFree = slot.slotLock.tryEnter();
    if (slotFree)
        slot.slotLock.exit();
    const bool busFree = eventLock.tryEnter();
    if (busFree)
        eventLock.exit();
    auto out = rig.render(1024, 256, {{300, 7}});

    // Every voice that opens the pipe gets the file, until the load is over (a reader
    // may stop reading early: what it left is dropped).
    auto serve = [&](int writer) {
        ::fcntl(writer, F_SETFL, ::fcntl(writer, F_GETFL) & ~O_NONBLOCK);
        const auto* data = static_cast<const char*>(bytes.getData());
        size_t left = bytes.getSize();
        while (left > 0)
        {
            const auto written = ::write(writer, data, left);
            if (written <= 0)
                break;
            data += written;
            left -= (size_t) written;
        }
        ::close(writer);
    };
    const auto previousPipeHandler = std::signal(SIGPIPE, SIG_IGN);
    serve(fd);
    for (int i = 0; i < 60000 && !loaded.load(); ++i)
    {
        const int next = writerEnd();
        if (next >= 0)
            serve(next);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loader.join();
    std::signal(SIGPIPE, previousPipeHandler);

    EXPECT_TRUE(slotFree) << "the slot's lock was held while the file was read";
    EXPECT_TRUE(busFree) << "the bus lock was held while the file was read";
    EXPECT_EQ(firstNonZero(out[static_cast<size_t>(drumChannel(5))], 1e-4f), 300) << "the hit was dropped";
}

// Pre-renders started again and again from the audio block wake the kick slot's
// one waiting thread, started when the slot was built: no pass creates a thread.
TEST(EngineThreads, PreRendersReuseTheSlotsThread)
{
    Rig rig;
    auto& kick = rig.synth()->getDrumSlot(0);
    ASSERT_EQ(kick.getDrumType(), DRUM_TYPE_KICK);
    auto& thread = kick.getUpdateKickBufferThread();
    ASSERT_TRUE(thread.isThreadRunning());

    // The process's threads before the passes (kernel ids).
    std::vector<long> threadsBefore;
    for (const auto& entry : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
        threadsBefore.push_back(entry.getFileName().getLargeIntValue());
    const int startsBefore = thread.getThreadStarts();
    EXPECT_EQ(startsBefore, 1);

    for (int pass = 0; pass < 5; ++pass)
    {
        const int passesBefore = thread.getPassesRun();
        rig.processor->setParameter(3, 0.2f + 0.1f * static_cast<float>(pass)); // a kick knob of slot 0
        // One block applies the change and starts the pass (nothing sounds).
        rig.render(512, 512);
        waitForPreRender(kick);
        EXPECT_EQ(thread.getPassesRun(), passesBefore + 1);
    }
    EXPECT_EQ(thread.getThreadStarts(), startsBefore);
    const long runner = thread.getSystemThreadId();
    EXPECT_NE(std::find(threadsBefore.begin(), threadsBefore.end(), runner), threadsBefore.end())
        << "the passes ran on thread " << runner << ", which did not exist before them";
}

// A kit just built has every kick slot dirty. Each pre-render start wakes a
// thread and starts a voice, so the first block starts one of them and each
// following block the next, instead of the first block paying for all.
TEST(EngineThreads, DirtyKickSlotsStartOnePreRenderPerBlock)
{
    Rig rig;
    std::vector<int> kicks;
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
        if (rig.synth()->getDrumSlot(i).getDrumType() == DRUM_TYPE_KICK)
            kicks.push_back(i);
    ASSERT_GE(kicks.size(), 2u);

    for (size_t block = 0; block < kicks.size(); ++block)
    {
        rig.render(64, 64);
        for (size_t k = 0; k < kicks.size(); ++k)
        {
            auto& slot = rig.synth()->getDrumSlot(kicks[k]);
            waitForPreRender(slot);
            EXPECT_EQ(slot.getUpdateKickBufferThread().getPassesRun(), k <= block ? 1 : 0)
                << "slot " << kicks[k] << " after block " << block;
        }
    }
}
