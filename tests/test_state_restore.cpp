// Restores that change little: only slots whose drum type changes are rebuilt,
// a slot's sound is loaded only when the document names another one, unchanged
// slots keep sounding through a restore on another thread, and no parameter
// update raised off the message thread is lost.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "test_engine_rig.h"
#include "voices/SamplePlayerVoice.h"
#include "voices/ZintuVoice.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

using namespace engine_test;

namespace
{
juce::String save(OzmiTaploAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block.toString();
}

void load(OzmiTaploAudioProcessor& p, const juce::String& text)
{
    p.setStateInformation(text.toRawUTF8(), static_cast<int>(text.getNumBytesAsUTF8()));
}

juce::String withAttributes(OzmiTaploAudioProcessor& p, const std::vector<std::pair<juce::String, juce::String>>& changes)
{
    auto doc = p.createStateXml();
    for (auto& c : changes)
        doc->setAttribute(c.first, c.second);
    return OzmiTaploAudioProcessor::stateXmlToText(*doc);
}

// Output channel of slot i's own output in the full bus layout.
int drumChannel(int slot)
{
    return 6 + 2 * slot;
}

int noteOf(OzmiTaploAudioProcessor& p, int slot)
{
    return 24 + p.drumSetup.startNoteFor(slot);
}

std::vector<std::vector<float>> tone(int frames, double hz)
{
    std::vector<std::vector<float>> out(1, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i)
        out[0][static_cast<size_t>(i)] = 0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / 44100.0));
    return out;
}

// The first voice of each slot: a rebuilt slot holds new voice objects (kept
// alive here, so a new one cannot take an old one's address).
std::vector<std::shared_ptr<BaseVoice>> firstVoices(PevraSynthesizer& synth)
{
    std::vector<std::shared_ptr<BaseVoice>> out;
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        auto& slot = synth.getDrumSlot(i);
        const juce::ScopedLock sl(slot.slotLock);
        out.push_back(slot.getVoices().empty() ? nullptr : slot.getVoices().front());
    }
    return out;
}

// Records, for every parameter update delivered, the bank value at delivery.
class ParameterRecorder : public EventListener
{
public:
    explicit ParameterRecorder(OzmiTaploAudioProcessor& p) : EventListener(p.getEventAggregator()), processor(p)
    {
        eventAggregator->registerForEvent(EVENT_PARAM_UPDATE, this);
    }
    ~ParameterRecorder() override { eventAggregator->deRegisterListener(this); }
    void receiveEvent(EventType, int value) override
    {
        ++deliveries[value];
        last[value] = processor.getParams()[value];
    }
    OzmiTaploAudioProcessor& processor;
    std::map<int, int> deliveries;
    std::map<int, double> last;
};

class StateRestoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PropertyProxy::setSettingsFolderOverride(settingsDir.path());
        setGlobalSampleRate(44100.0);
        g_bpm = 120.0;
    }
    void TearDown() override { PropertyProxy::setSettingsFolderOverride({}); }
    taplo_test::TempDir settingsDir;
};
} // namespace

//==============================================================================
// Only a slot whose drum type changes is rebuilt; the others keep their voice
// objects. Either way the instance afterwards saves the very document restored.
TEST_F(StateRestoreTest, OnlySlotsWhoseTypeChangesAreRebuilt)
{
    Rig rig;
    auto synth = rig.synth();
    const auto before = firstVoices(*synth);

    struct Case
    {
        const char* what;
        std::vector<std::pair<juce::String, juce::String>> changes;
        int rebuiltSlot; // -1: none
    };
    const Case cases[] = {
        {"same kit", {}, -1},
        {"one parameter", {{"param_7", "0.25"}}, -1},
        {"parameters of every slot", {{"param_7", "0.5"}, {"param_157", "0.125"}, {"param_457", "0.75"}}, -1},
        {"slot 5 becomes a snare", {{"drum_slot_5_type", juce::String(static_cast<int>(DRUM_TYPE_SNARE))}}, 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto current = firstVoices(*synth);
        const juce::String doc = withAttributes(*rig.processor, c.changes);
        load(*rig.processor, doc);
        const auto after = firstVoices(*synth);
        for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
            if (i == c.rebuiltSlot)
                EXPECT_NE(after[static_cast<size_t>(i)], current[static_cast<size_t>(i)]) << "slot " << i;
            else
                EXPECT_EQ(after[static_cast<size_t>(i)], current[static_cast<size_t>(i)]) << "slot " << i;
        if (c.rebuiltSlot < 0)
        {
            EXPECT_EQ(save(*rig.processor), doc);
        }
        else
        {
            // The saved values replace the defaults the rebuild wrote.
            auto saved = juce::parseXML(doc);
            for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
                ASSERT_EQ(OzmiTaploAudioProcessor::doubleToStateText(rig.params()[k]),
                          saved->getStringAttribute("param_" + juce::String(k)))
                    << k;
        }
    }
    EXPECT_EQ(firstVoices(*synth)[9], before[9]);
}

// A texture changed by its path is loaded into the slot's own buffer and swapped
// in; the slot keeps its voices, and a cymbal ringing in another slot keeps its voice.
TEST_F(StateRestoreTest, TextureChangedByPathIsSwappedIn)
{
    taplo_test::TempDir dir;
    const auto file = dir.file("my hat.wav");
    ASSERT_TRUE(taplo_test::writeWav(file, tone(20000, 3000.0)));

    Rig rig;
    auto synth = rig.synth();
    auto& hat = synth->getDrumSlot(3);
    auto& cymbal = synth->getDrumSlot(9);
    ASSERT_EQ(hat.getDrumType(), DRUM_TYPE_HIHAT);
    ASSERT_EQ(cymbal.getDrumType(), DRUM_TYPE_CYMBAL);
    const auto granular = hat.getGranularBuffer();
    const auto voices = firstVoices(*synth);

    (void)rig.render(2048, 256, {{0, noteOf(*rig.processor, 9)}});
    ASSERT_TRUE(cymbal.getVoices().front()->isVoiceActive());

    const auto path = file.getFullPathName();
    load(*rig.processor, withAttributes(*rig.processor, {{"param_thump_name_hihat_3", "my hat"},
                                                         {"param_thump_path_hihat_3", path}}));

    EXPECT_EQ(hat.getGranularBuffer(), granular);
    EXPECT_EQ(juce::String(granular->getLastLoadedThump().path), path);
    EXPECT_EQ(firstVoices(*synth), voices);
    EXPECT_TRUE(cymbal.getVoices().front()->isVoiceActive());
    const auto out = rig.render(512, 256);
    EXPECT_GT(peak(out[static_cast<size_t>(drumChannel(9))]), 0.0f);
}

// A sample slot given other bytes under the same name loads them: the sample is
// compared by its bytes, not only by its name and path.
TEST_F(StateRestoreTest, SampleWithOtherBytesIsLoaded)
{
    Rig rig;
    auto synth = rig.synth();
    rig.processor->drumSetup.drumType[6] = DRUM_TYPE_SAMPLE;
    rig.processor->getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, 6, false);
    auto& slot = synth->getDrumSlot(6);

    taplo_test::TempDir dir;
    juce::MemoryBlock images[2];
    for (int k = 0; k < 2; ++k)
    {
        const auto file = dir.file("s" + juce::String(k) + ".wav");
        ASSERT_TRUE(taplo_test::writeWav(file, tone(3000 + 1000 * k, 200.0 + 100.0 * k)));
        ASSERT_TRUE(file.loadFileAsData(images[k]));
    }
    slot.loadThump(ThumpData("sample", static_cast<const char*>(images[0].getData()),
                             static_cast<int>(images[0].getSize()), ""));
    const auto voices = firstVoices(*synth);

    load(*rig.processor, withAttributes(*rig.processor, {{"param_thump_data_sample_6",
                                                          juce::Base64::toBase64(images[1].getData(),
                                                                                 images[1].getSize())}}));
    EXPECT_EQ(firstVoices(*synth), voices);
    ThumpData held;
    slot.getSamplerVoice()->copyLastLoadedThumpTo(held);
    ASSERT_EQ(held.size, static_cast<int>(images[1].getSize()));
    EXPECT_EQ(std::memcmp(held.data, images[1].getData(), images[1].getSize()), 0);
    EXPECT_EQ(slot.getSampleLengthInSamples(), 4000);
}

// 3000 parameter updates from a worker thread, then the message thread's drain:
// every parameter is delivered once with its last value, and nothing is lost.
TEST_F(StateRestoreTest, ParameterUpdatesFromAWorkerAreNeverLost)
{
    Rig rig;
    auto& p = *rig.processor;
    p.getEventAggregator()->deliverPostedEvents();
    ParameterRecorder recorder(p);
    taplo_test::LogCapture log;

    std::thread worker([&p] {
        for (int n = 0; n < 3000; ++n)
            p.setParameter(n % TAPLO_NUM_PARAMS, static_cast<float>(n) / 4096.0f);
    });
    worker.join();
    p.getSynth()->timerCallback();

    ASSERT_EQ(recorder.deliveries.size(), static_cast<size_t>(TAPLO_NUM_PARAMS));
    for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
    {
        const int lastN = k + (k < 3000 - TAPLO_NUM_PARAMS ? TAPLO_NUM_PARAMS : 0);
        EXPECT_EQ(recorder.deliveries[k], 1) << k;
        EXPECT_EQ(recorder.last[k], static_cast<double>(static_cast<float>(lastN) / 4096.0f)) << k;
    }
    EXPECT_FALSE(log.contains("WARNING: event queue full"));
}

//==============================================================================
// A cymbal rings in slot 9 while another thread restores a document that changes
// only parameters of other slots. The restore is held in its middle (after the
// parameters, at its first redraw event) while the audio thread renders: every
// block carries the cymbal, and a snare hit sent in those blocks sounds.
TEST(StateRestoreThreads, UnchangedSlotsKeepPlayingThroughARestore)
{
    setGlobalSampleRate(44100.0);
    Rig rig;
    auto& p = *rig.processor;
    ASSERT_EQ(p.getSynth()->getDrumSlot(9).getDrumType(), DRUM_TYPE_CYMBAL);
    ASSERT_EQ(p.getSynth()->getDrumSlot(8).getDrumType(), DRUM_TYPE_SNARE);
    // Parameters of a kick and a tom, which do not play here.
    const juce::String doc = withAttributes(p, {{"param_5", "0.3125"}, {"param_257", "0.625"}});

    class Pause : public EventListener
    {
    public:
        explicit Pause(std::shared_ptr<EventAggregator> bus) : EventListener(bus)
        {
            bus->registerForEvent(EVENT_NEED_REDRAW, this);
        }
        ~Pause() override { eventAggregator->deRegisterListener(this); }
        void receiveEvent(EventType, int) override
        {
            if (reached.exchange(true))
                return;
            while (!resume.load())
                std::this_thread::yield();
        }
        std::atomic<bool> reached{false}, resume{false};
    } pause(p.getEventAggregator());

    const int cymbal = drumChannel(9), snare = drumChannel(8);
    const auto before = rig.render(256 * 8, 256, {{0, noteOf(p, 9)}});
    ASSERT_GT(peak(before[static_cast<size_t>(cymbal)], 256 * 7), 0.0f);

    std::thread restorer([&] { load(p, doc); });
    while (!pause.reached.load())
        std::this_thread::yield();
    const auto during = rig.render(256 * 8, 256, {{256 * 2 + 10, noteOf(p, 8)}});
    pause.resume = true;
    restorer.join();
    const auto after = rig.render(256 * 4, 256);

    for (int b = 0; b < 8; ++b)
        EXPECT_GT(peak(during[static_cast<size_t>(cymbal)], static_cast<size_t>(256 * b),
                       static_cast<size_t>(256 * (b + 1))),
                  0.0f)
            << "block " << b;
    EXPECT_EQ(peak(during[static_cast<size_t>(snare)], 0, 256 * 2), 0.0f);
    EXPECT_GT(peak(during[static_cast<size_t>(snare)], 256 * 2), 0.0f);
    EXPECT_GT(peak(after[static_cast<size_t>(cymbal)]), 0.0f);
    EXPECT_EQ(p.getParams()[257], 0.625);
    EXPECT_EQ(save(p), doc);
}

// A restore on a worker thread while the message thread's timer drains the
// updates: the listener ends with every restored value.
TEST(StateRestoreThreads, RestoreOnAWorkerDeliversEveryValue)
{
    setGlobalSampleRate(44100.0);
    Rig rig;
    auto& p = *rig.processor;
    auto doc = p.createStateXml();
    juce::Random r(5);
    std::vector<double> values(TAPLO_NUM_PARAMS);
    for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
    {
        values[static_cast<size_t>(k)] = static_cast<double>(static_cast<float>(r.nextInt(1000)) / 1024.0f);
        doc->setAttribute("param_" + juce::String(k), OzmiTaploAudioProcessor::doubleToStateText(values[static_cast<size_t>(k)]));
    }
    const auto text = OzmiTaploAudioProcessor::stateXmlToText(*doc);
    p.getEventAggregator()->deliverPostedEvents();
    ParameterRecorder recorder(p);
    taplo_test::LogCapture log;

    std::atomic<bool> done{false};
    std::thread worker([&] {
        load(p, text);
        done = true;
    });
    while (!done.load())
        p.getSynth()->timerCallback();
    worker.join();
    p.getSynth()->timerCallback();

    for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
    {
        ASSERT_GE(recorder.deliveries[k], 1) << k;
        EXPECT_EQ(recorder.last[k], values[static_cast<size_t>(k)]) << k;
    }
    EXPECT_FALSE(log.contains("WARNING: event queue full"));
}

//==============================================================================
// A Zintu voice keeps its own note length and top pitch (locals 5 and 6). A
// restore hands the restored values to every voice of the slot, whether the slot
// keeps its voices or the restore builds them (a new voice starts at 1000 Hz).
TEST_F(StateRestoreTest, ZintuLengthAndTopPitchReachTheVoices)
{
    Rig rig;
    auto& p = *rig.processor;
    constexpr int slot = 7;
    const int base = slot * TAPLO_PARAMS_PER_SECTION;
    auto zintuVoices = [&] {
        std::vector<std::shared_ptr<ZintuVoice>> out;
        auto& drumSlot = p.getSynth()->getDrumSlot(slot);
        const juce::ScopedLock sl(drumSlot.slotLock);
        for (auto& v : drumSlot.getVoices())
            if (auto zintu = std::dynamic_pointer_cast<ZintuVoice>(v))
                out.push_back(zintu);
        return out;
    };
    // The page's way of editing: the bank value, then the voice.
    auto edit = [&](float length, float pitch) {
        p.setParameter(base + 5, length);
        p.setParameter(base + 6, pitch);
        auto voices = zintuVoices();
        ASSERT_FALSE(voices.empty());
        voices[0]->setSplineEnvelopeLength(length);
        voices[0]->setTopPitch(pitch);
    };

    p.drumSetup.drumType[slot] = DRUM_TYPE_ZINTU;
    p.getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, slot, false);
    edit(0.25f, 0.5f);
    const juce::String saved = save(p);
    const float savedLength = 0.02f + 0.98f * 0.25f, savedHz = 100.0f + 0.25f * 19900.0f;

    struct Case
    {
        const char* what;
        DRUM_TYPE typeBefore; // the slot's type when the state is restored
    };
    for (const Case c : { Case{ "the slot keeps its voices", DRUM_TYPE_ZINTU }, Case{ "the slot is rebuilt", DRUM_TYPE_TOM } })
    {
        if (c.typeBefore == DRUM_TYPE_ZINTU)
        {
            edit(0.75f, 0.9f);
        }
        else
        {
            p.drumSetup.drumType[slot] = c.typeBefore;
            p.getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, slot, false);
        }
        load(p, saved);
        const auto voices = zintuVoices();
        ASSERT_EQ(voices.size(), 3u) << c.what;
        for (auto& v : voices)
        {
            EXPECT_FLOAT_EQ(v->getSplineEnvelopeLengthInSeconds(), savedLength) << c.what;
            EXPECT_FLOAT_EQ(v->getTopPitchHz(), savedHz) << c.what;
        }
        EXPECT_EQ(save(p), saved) << c.what;
    }
}
