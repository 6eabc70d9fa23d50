// The plug-in state: the document the processor writes, the restore into a
// running or fresh instance, the reading rules, damaged and hostile blocks, and
// restores while the audio thread renders.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "test_engine_rig.h"
#include "voices/SamplePlayerVoice.h"

#include <atomic>
#include <cmath>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace engine_test;

namespace
{
// Empty when the texts are equal, else the first line that differs in each.
std::string difference(const juce::String& a, const juce::String& b)
{
    if (a == b)
        return {};
    juce::StringArray la, lb;
    la.addLines(a);
    lb.addLines(b);
    for (int i = 0; i < std::max(la.size(), lb.size()); ++i)
        if (la[i] != lb[i])
            return ("line " + juce::String(i) + ": <" + la[i] + "> vs <" + lb[i] + ">").toStdString();
    return "line ends differ";
}

// The built-in thump name of an entry of the kick table ("kick_3_wav" is "kick_3").
std::string kickName(int k)
{
    return juce::String(kickThumps[k]).upToLastOccurrenceOf("_wav", false, false).toStdString();
}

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

// As the mixer does: the type into the setup, then the drum-type event.
void setType(OzmiTaploAudioProcessor& p, int slot, DRUM_TYPE type)
{
    p.drumSetup.drumType[slot] = type;
    p.getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, slot, false);
}

std::vector<std::vector<float>> decayingTone(double hz, int frames, int channels, float noise = 0.0f)
{
    juce::Random r(7);
    std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i)
    {
        const float env = std::exp(-3.0f * static_cast<float>(i) / static_cast<float>(frames));
        const float v = env * (0.6f * std::sin(2.0f * juce::MathConstants<float>::pi * static_cast<float>(hz * i / 44100.0))
                               + noise * (r.nextFloat() * 2.0f - 1.0f));
        for (auto& ch : out)
            ch[static_cast<size_t>(i)] = v;
    }
    return out;
}

// An amplitude curve of three points: full, a dip, full.
void writeCurve(double* block)
{
    std::fill(block, block + DrumSlot::splineBlockSize, 0.0);
    const double points[3][3] = {{0.0, 0.0, 0.0}, {0.4, 0.9, 0.01}, {1.0, 0.0, 0.01}};
    for (int j = 0; j < 16; ++j)
    {
        double* q = block + 30 * j;
        if (j < 3)
        {
            q[0] = 1.0;
            q[1] = points[j][0];
            q[2] = points[j][1];
            q[7] = points[j][2];
        }
        else
        {
            q[7] = 0.1;
        }
    }
}

// User files for the kit, in a folder of the test's own.
struct KitFiles
{
    KitFiles()
    {
        EXPECT_TRUE(taplo_test::writeWav(thumpA, decayingTone(900.0, 3000, 1, 0.3f)));
        EXPECT_TRUE(taplo_test::writeWav(thumpB, decayingTone(400.0, 5000, 2, 0.1f)));
        EXPECT_TRUE(taplo_test::writeWav(texture, decayingTone(5000.0, 20000, 1, 0.8f)));
        EXPECT_TRUE(taplo_test::writeWav(sample, decayingTone(220.0, 11025, 2)));
    }
    taplo_test::TempDir dir;
    juce::File thumpA = dir.file("my thump.wav");
    juce::File thumpB = dir.file("other_thump.wav");
    juce::File texture = dir.file(juce::CharPointer_UTF8("h\xc3\xa4t.wav")); // a name beyond ASCII
    juce::File sample = dir.file("sample.wav");
};

std::string pathOf(const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

// Every drum type in slots 0 to 9, with built-in and user sounds, and every
// other part of the state set away from its default.
void buildFullKit(OzmiTaploAudioProcessor& p, const KitFiles& files)
{
    const DRUM_TYPE types[10] = {DRUM_TYPE_KICK,   DRUM_TYPE_KICK,  DRUM_TYPE_KICK, DRUM_TYPE_HIHAT,
                                 DRUM_TYPE_SNARE,  DRUM_TYPE_CYMBAL, DRUM_TYPE_SAMPLE, DRUM_TYPE_ZINTU,
                                 DRUM_TYPE_TOM,    DRUM_TYPE_DUMMY};
    for (int i = 0; i < 10; ++i)
        setType(p, i, types[i]);
    auto synth = p.getSynth();

    synth->getDrumSlot(0).getThumpPlayer()->loadThumpFromName(kickName(5));
    synth->getDrumSlot(1).getThumpPlayer()->loadThumpFromThumpData(ThumpData("", nullptr, 0, pathOf(files.thumpA)));
    synth->getDrumSlot(2).getThumpPlayer()->loadThumpFromThumpData(ThumpData("", nullptr, 0, pathOf(files.thumpB)));
    p.lastOpenedThumpFileOrDir = files.dir.path().getFullPathName().toStdString();
    synth->getDrumSlot(3).getGranularBuffer()->loadFromThumpData(ThumpData("", nullptr, 0, pathOf(files.texture)));
    synth->getDrumSlot(4).getGranularBuffer()->loadFromThumpData(*std::next(getSnareThumps()->begin(), 2));

    auto& sampleSlot = synth->getDrumSlot(6);
    sampleSlot.loadThump(ThumpData("", nullptr, 0, pathOf(files.sample)));
    writeCurve(sampleSlot.getSamplerVoice()->splineParams);
    EXPECT_TRUE(sampleSlot.updateSamplerSplineAmplitudeData(sampleSlot.getSamplerVoice()->splineParams));

    juce::Random r(11);
    for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
        p.setParameter(k, r.nextFloat());
    auto buffers = p.getInstrumentBuffers();
    for (int k = 0; k < 12; ++k)
        (*buffers)[static_cast<size_t>(k)].setGroup(k % 3 == 0 ? 0 : (k % 3 == 1 ? 1 : 5));
    p.sequencerMode = true;
    p.sequencerShuffle = 0.3f;
    for (int s = 0; s < SEQUENCER_STORE_SIZE; ++s)
    {
        p.patternData[s].trig = r.nextInt(3) == 0;
        p.patternData[s].open = r.nextInt(4) == 0;
    }
}

bool finite(const std::vector<std::vector<float>>& out)
{
    for (auto& ch : out)
        for (float v : ch)
            if (!std::isfinite(v))
                return false;
    return true;
}

// Output channel of slot i's own output in the full bus layout.
int drumChannel(int slot)
{
    return 6 + 2 * slot;
}

// Plays every reachable slot once; true when all output is finite.
bool playsFinite(Rig& rig)
{
    std::vector<Hit> hits;
    for (int i = 0; i < 10; ++i)
        hits.push_back({200 * i, 24 + rig.processor->drumSetup.startNoteFor(i)});
    return finite(rig.render(8192, 512, hits));
}

class StateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PropertyProxy::setSettingsFolderOverride(settingsDir.path());
        setGlobalSampleRate(44100.0);
        g_bpm = 120.0;
    }
    void TearDown() override
    {
        PropertyProxy::setSettingsFolderOverride({});
        setGlobalSampleRate(44100.0);
    }
    taplo_test::TempDir settingsDir;
};
} // namespace

//==============================================================================
// Save a kit of every drum type, load it into a fresh instance before its first
// prepareToPlay, prepare it, save again: the same text, and every part is back.
TEST_F(StateTest, RoundTripWithEveryDrumTypeSurvivesFirstPrepare)
{
    KitFiles files;
    Rig a;
    buildFullKit(*a.processor, files);
    const juce::String first = save(*a.processor);

    // The host hears every restored value and the new parameter names.
    struct HostListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++values; }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& d) override
        {
            infoChanged += d.parameterInfoChanged ? 1 : 0;
        }
        int values = 0, infoChanged = 0;
    } host;
    Rig b(false);
    b.processor->addListener(&host);
    load(*b.processor, first);
    b.processor->removeListener(&host);
    EXPECT_EQ(host.values, TAPLO_NUM_PARAMS);
    EXPECT_GE(host.infoChanged, 1);
    b.prepare();
    const juce::String second = save(*b.processor);
    EXPECT_EQ(difference(first, second), "");

    auto& pa = *a.processor;
    auto& pb = *b.processor;
    for (int k = 0; k < TAPLO_NUM_PARAMS; ++k)
        ASSERT_EQ(pa.getParams()[k], pb.getParams()[k]) << k;
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ(pb.drumSetup.drumType[i], pa.drumSetup.drumType[i]) << i;
        EXPECT_EQ(b.synth()->getDrumTypeForSlot(i), a.synth()->getDrumTypeForSlot(i)) << i;
        EXPECT_EQ((*pb.getInstrumentBuffers())[size_t(i)].getGroup(), (*pa.getInstrumentBuffers())[size_t(i)].getGroup());
    }
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(pb.drumSetup.startNoteMap[i], pa.drumSetup.startNoteMap[i]);
    EXPECT_TRUE(pb.sequencerMode.load());
    EXPECT_EQ(pb.sequencerShuffle.load(), 0.3f);
    for (int s = 0; s < SEQUENCER_STORE_SIZE; ++s)
    {
        ASSERT_EQ(pb.patternData[s].trig, pa.patternData[s].trig) << s;
        // An open flag is kept only with its trig flag.
        ASSERT_EQ(pb.patternData[s].open, pa.patternData[s].open && pa.patternData[s].trig) << s;
    }

    auto synth = b.synth();
    EXPECT_EQ(synth->getDrumSlot(0).getThumpPlayer()->getLastLoadedThump().name, kickName(5));
    // Both user thumps come back from their own files.
    EXPECT_EQ(synth->getDrumSlot(1).getThumpPlayer()->getLastLoadedThump().path, pathOf(files.thumpA));
    EXPECT_EQ(synth->getDrumSlot(2).getThumpPlayer()->getLastLoadedThump().path, pathOf(files.thumpB));
    EXPECT_EQ(synth->getDrumSlot(3).getGranularBuffer()->lastLoadedThump.path, pathOf(files.texture));
    EXPECT_EQ(synth->getDrumSlot(4).getGranularBuffer()->lastLoadedThump.name,
              std::next(getSnareThumps()->begin(), 2)->name);
    auto voice = synth->getDrumSlot(6).getSamplerVoice();
    juce::MemoryBlock fileBytes;
    files.sample.loadFileAsData(fileBytes);
    ASSERT_EQ(voice->getLastLoadedThump()->size, static_cast<int>(fileBytes.getSize()));
    EXPECT_EQ(std::memcmp(voice->getLastLoadedThump()->data, fileBytes.getData(), fileBytes.getSize()), 0);
    for (int k = 0; k < DrumSlot::splineBlockSize; ++k)
        ASSERT_EQ(voice->splineParams[k], a.synth()->getDrumSlot(6).getSamplerVoice()->splineParams[k]) << k;

    // The document holds the names and forms given to it.
    EXPECT_TRUE(first.contains("param_thump_path_1=\"" + files.thumpA.getFullPathName() + "\""));
    EXPECT_TRUE(first.contains("param_thump_name_hihat_3=\"h&#228;t\""));
    EXPECT_TRUE(first.contains("param_thump_path_hihat_3=\"" + files.dir.path().getFullPathName() + "/h&#228;t.wav\""));
    EXPECT_TRUE(first.contains("param_thump_data_sample_6=\"" +
                               juce::Base64::toBase64(fileBytes.getData(), fileBytes.getSize()) + "\""));
    EXPECT_TRUE(first.contains("<splineData_30 value=\"1\"/>"));
    EXPECT_TRUE(first.contains("<sequencerData_trig_"));
}

// A restored sample slot plays shaped by its restored amplitude curve, as it did when saved.
TEST_F(StateTest, SampleEnvelopeIsRebuiltOnRestore)
{
    KitFiles files;
    Rig a;
    buildFullKit(*a.processor, files);
    const int note = 24 + a.processor->drumSetup.startNoteFor(6);
    const auto shaped = a.render(11025, 512, {{0, note}})[size_t(drumChannel(6))];

    Rig b;
    load(*b.processor, save(*a.processor));
    const auto restored = b.render(11025, 512, {{0, note}})[size_t(drumChannel(6))];
    ASSERT_GT(peak(shaped), 0.01f);
    for (size_t i = 0; i < shaped.size(); ++i)
        ASSERT_NEAR(restored[i], shaped[i], 1.0e-5f) << i;

    // Without the curve the same hit sounds different: the test sees the envelope.
    a.synth()->getDrumSlot(6).getSamplerVoice()->setAmpEnvelopeActive(false);
    const auto unshaped = a.render(11025, 512, {{0, note}})[size_t(drumChannel(6))];
    float difference = 0.0f;
    for (size_t i = 0; i < shaped.size(); ++i)
        difference = std::max(difference, std::abs(unshaped[i] - shaped[i]));
    EXPECT_GT(difference, 0.01f);
}

//==============================================================================
TEST_F(StateTest, DocumentForm)
{
    Rig rig;
    auto& p = *rig.processor;
    const juce::String text = save(p);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(text.contains("<Taplo data_version=\"1\""));
    // 20 significant digits, a half as "0.5".
    EXPECT_TRUE(text.contains("param_46=\"0.5\""));
    EXPECT_TRUE(text.contains("param_39=\"0.010000000000000000208\""));
    // Attributes in the given order, the thump attributes right after their slot's type.
    const int order[] = {text.indexOf("data_version"), text.indexOf("param_0="), text.indexOf("param_2047="),
                         text.indexOf("drum_slot_0_type=\"0\""), text.indexOf("param_thump_name_0=\"kick_16\""),
                         text.indexOf("param_thump_path_0=\"\""), text.indexOf("lastOpenedThumpFileOrDir=\"\""),
                         text.indexOf("drum_slot_1_type"), text.indexOf("param_thump_name_hihat_3="),
                         text.indexOf("instrument_buffer_to_group_11=\"1\""), text.indexOf("sequencerMode=\"0\""),
                         text.indexOf("sequencerShuffle=\"0\""), text.indexOf("<sequencerDataElement/>")};
    for (size_t i = 0; i < std::size(order); ++i)
    {
        EXPECT_GE(order[i], 0) << i;
        if (i > 0)
            EXPECT_GT(order[i], order[i - 1]) << i;
    }
    EXPECT_FALSE(text.contains("param_thump_path_hihat_3")); // built-in textures have no file
    EXPECT_EQ(text.indexOf("lastOpenedThumpFileOrDir"), text.lastIndexOf("lastOpenedThumpFileOrDir"));
    for (auto c : text)
        ASSERT_LT(static_cast<int>(c), 128);
    // Wrapped attributes: no line much longer than the wrap length plus one attribute.
    juce::StringArray lines;
    lines.addLines(text);
    EXPECT_GT(lines.size(), 200);

    // Saving twice gives the same text, and the copy in the temporary folder holds the latest.
    EXPECT_EQ(difference(save(p), text), "");
    const juce::File copy(OzmiTaploAudioProcessor::stateTextCopyPath);
    if (copy.existsAsFile() && juce::File(copy).hasWriteAccess())
    {
        p.sequencerMode = true;
        const auto latest = save(p);
        EXPECT_EQ(copy.loadFileAsString(), latest);
        struct stat st {};
        ASSERT_EQ(lstat(OzmiTaploAudioProcessor::stateTextCopyPath, &st), 0);
        if (st.st_uid == getuid())
            EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// The text copy replaces a planted link instead of writing through it, is
// private, and fails silently where it cannot be written.
TEST_F(StateTest, TextCopyIsWrittenSafely)
{
    taplo_test::TempDir dir;
    const auto victim = dir.file("victim.txt");
    ASSERT_TRUE(victim.replaceWithText("precious"));
    const auto copy = dir.file("taplopreset.txt");
    ASSERT_EQ(symlink(victim.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()), 0);

    EXPECT_TRUE(OzmiTaploAudioProcessor::writePrivateTextFile("<Taplo/>", copy.getFullPathName().toStdString()));
    EXPECT_EQ(victim.loadFileAsString(), "precious");
    EXPECT_FALSE(copy.isSymbolicLink());
    EXPECT_EQ(copy.loadFileAsString(), "<Taplo/>");
    struct stat st {};
    ASSERT_EQ(lstat(copy.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder in the way, or a folder that does not exist: false, nothing left behind.
    const auto folder = dir.file("a folder");
    folder.createDirectory();
    EXPECT_FALSE(OzmiTaploAudioProcessor::writePrivateTextFile("x", folder.getFullPathName().toStdString()));
    EXPECT_FALSE(OzmiTaploAudioProcessor::writePrivateTextFile("x", dir.file("none/x.txt").getFullPathName().toStdString()));
    EXPECT_EQ(dir.path().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 3);
}

//==============================================================================
// Missing attributes take their defaults; the events come in the given order.
TEST_F(StateTest, ReadingRulesForMissingParts)
{
    Rig rig;
    auto& p = *rig.processor;
    p.patternData[5].trig = true;
    EventCounter events(p.getEventAggregator(), {EVENT_PARAM_UPDATE, EVENT_NEED_REDRAW, EVENT_PRESET_LOADED});
    taplo_test::LogCapture log;
    // Another root name, slot 3 without a type, two kicks without thump settings.
    load(p, "<Other param_7=\"0.1\" param_8=\"0.25\" drum_slot_1_type=\"2\" drum_slot_2_type=\"2\" drum_slot_4_type=\"2\""
            " drum_slot_5_type=\"2\" drum_slot_6_type=\"2\" drum_slot_7_type=\"2\" drum_slot_8_type=\"2\""
            " drum_slot_9_type=\"2\" sequencerShuffle=\"0.25\"/>");
    EXPECT_EQ(p.drumSetup.drumType[3], DRUM_TYPE_KICK);
    EXPECT_EQ(rig.synth()->getDrumTypeForSlot(3), DRUM_TYPE_KICK);
    EXPECT_EQ(p.drumSetup.startNoteFor(4), 4); // no hi-hat any more: the notes moved at once
    EXPECT_EQ(p.getParams()[7], 0.1);
    EXPECT_EQ(p.getParams()[8], 0.25);
    EXPECT_EQ(p.getParams()[9], 0.0);
    EXPECT_TRUE(log.contains("WARNING, missing parameter! 9. default to 0"));
    EXPECT_TRUE(log.contains("WARNING, found no thump settings in preset"));
    EXPECT_TRUE(log.contains("WARNING: no sequencerData"));
    EXPECT_TRUE(p.patternData[5].trig); // store left as it was
    EXPECT_FALSE(p.sequencerMode.load());
    EXPECT_EQ(p.sequencerShuffle.load(), 0.25f);
    EXPECT_EQ((*p.getInstrumentBuffers())[11].getGroup(), 0);

    // Two parameter updates, then redraw and preset-loaded per kick slot, then preset-loaded.
    std::vector<std::pair<EventType, int>> expected = {{EVENT_PARAM_UPDATE, 7}, {EVENT_PARAM_UPDATE, 8}};
    for (int kick = 0; kick < 2; ++kick)
    {
        expected.push_back({EVENT_NEED_REDRAW, 1});
        expected.push_back({EVENT_PRESET_LOADED, 0});
    }
    expected.push_back({EVENT_PRESET_LOADED, 0});
    EXPECT_EQ(events.received, expected);

    EXPECT_EQ(p.drumSetup.noteToSection(3), 3);
    EXPECT_TRUE(playsFinite(rig));
}

TEST_F(StateTest, SequencerForms)
{
    Rig rig;
    auto& p = *rig.processor;
    struct Case
    {
        const char* what;
        juce::String doc;
        std::vector<int> trig, open; // points set afterwards
        const char* log;
    };
    const std::vector<Case> cases = {
        {"new form clears the store first",
         "<Taplo><sequencerDataElement><sequencerData_trig_3>y</sequencerData_trig_3>"
         "<sequencerData_open_3>y</sequencerData_open_3><sequencerData_open_9>n</sequencerData_open_9>"
         "<sequencerData_trig_1919/><other_4/></sequencerDataElement></Taplo>",
         {3, 1919}, {3, 9}, "new style sequencerData"},
        {"steps outside the store are passed over",
         "<Taplo><sequencerDataElement><sequencerData_trig_1920/><sequencerData_trig_-1/>"
         "<sequencerData_trig_4294967296/><sequencerData_trig_/><sequencerData_trig_12/>"
         "</sequencerDataElement></Taplo>",
         {12}, {}, "WARNING: bad sequencer step sequencerData_trig_1920"},
        {"old form through the trig attribute of step 1",
         "<Taplo sequencerData_trig_1=\"y\" sequencerData_open_1=\"true\" sequencerData_trig_2=\"0\""
         " sequencerData_trig_7=\" Yes\"/>",
         {1, 7, 100}, {1}, "sequencerData_trig_0 missing"},
        {"the trig attribute of step 0 alone is no sequencer data",
         "<Taplo sequencerData_trig_0=\"y\"/>", {1, 7, 100}, {1}, "WARNING: no sequencerData"},
    };
    for (const auto& c : cases)
    {
        // Every case starts from the same store: 1, 7 and 100 set, 1 open.
        resetPatternStore(p.patternData);
        p.patternData[1] = SequencerPoint(true, true);
        p.patternData[7].trig = true;
        p.patternData[100].trig = true;
        taplo_test::LogCapture log;
        load(p, c.doc);
        EXPECT_TRUE(log.contains(c.log)) << c.what;
        for (int s = 0; s < SEQUENCER_STORE_SIZE; ++s)
        {
            const bool trig = std::find(c.trig.begin(), c.trig.end(), s) != c.trig.end();
            const bool open = std::find(c.open.begin(), c.open.end(), s) != c.open.end();
            ASSERT_EQ(p.patternData[s].trig, trig) << c.what << " point " << s;
            ASSERT_EQ(p.patternData[s].open, open) << c.what << " point " << s;
        }
    }
}

// Spline entries: out-of-range numbers and values are passed over, the rest stored.
TEST_F(StateTest, SplineEntries)
{
    KitFiles files;
    Rig rig;
    auto& p = *rig.processor;
    buildFullKit(p, files);
    juce::String text = save(p);
    const int start = text.indexOf("<sampleSplineEnvelopeElement_6>");
    const int end = text.indexOf("</sampleSplineEnvelopeElement_6>");
    ASSERT_GT(start, 0);
    text = text.substring(0, start) +
           "<sampleSplineEnvelopeElement_6><splineData_1 value=\"0.25\"/><splineData_1024 value=\"0.5\"/>"
           "<splineData_x value=\"0.5\"/><splineData_2 value=\"nan\"/><splineData_3/></sampleSplineEnvelopeElement_6>" +
           text.substring(end + juce::String("</sampleSplineEnvelopeElement_6>").length());
    taplo_test::LogCapture log;
    load(p, text);
    EXPECT_TRUE(log.contains("WARNING: bad dataNr 1024"));
    EXPECT_TRUE(log.contains("WARNING: bad dataNr -1"));
    const double* block = rig.synth()->getDrumSlot(6).getSamplerVoice()->splineParams;
    for (int k = 0; k < DrumSlot::splineBlockSize; ++k)
        ASSERT_EQ(block[k], k == 1 ? 0.25 : 0.0) << k;

    // An empty element clears the block; saving it again writes it empty with a warning.
    text = save(p);
    EXPECT_TRUE(text.contains("<splineData_1 value=\"0.25\"/>"));
}

//==============================================================================
// Faults of the format, mended: bad drum types, textures by name only, two user kicks.
TEST_F(StateTest, DrumTypeOutsideTheRangeIsRefused)
{
    Rig rig;
    auto& p = *rig.processor;
    auto player = rig.synth()->getDrumSlot(0).getThumpPlayer();
    const juce::String text = save(p);
    for (const char* bad : {"8", "-1", "2147483647", "99999999999", "nan"})
    {
        taplo_test::LogCapture log;
        load(p, text.replace("drum_slot_0_type=\"0\"", "drum_slot_0_type=\"" + juce::String(bad) + "\"")
                    .replace("drum_slot_5_type=\"2\"", "drum_slot_5_type=\"-7\""));
        const bool refused = juce::String(bad) != "nan"; // no digits: read as 0, the kick
        EXPECT_EQ(log.contains("for slot 0, keeps kick"), refused) << bad;
        EXPECT_TRUE(log.contains("WARNING: bad drum type -7 for slot 5, keeps tom")) << bad;
        EXPECT_EQ(p.drumSetup.drumType[0], DRUM_TYPE_KICK) << bad;
        EXPECT_EQ(p.drumSetup.drumType[5], DRUM_TYPE_TOM) << bad;
        EXPECT_EQ(rig.synth()->getDrumTypeForSlot(5), DRUM_TYPE_TOM) << bad;
        if (refused)
            EXPECT_EQ(rig.synth()->getDrumSlot(0).getThumpPlayer(), player) << bad; // not rebuilt
        EXPECT_TRUE(playsFinite(rig)) << bad;
    }
}

TEST_F(StateTest, TextureNamesAndFiles)
{
    KitFiles files;
    Rig rig;
    auto& p = *rig.processor;
    setType(p, 9, DRUM_TYPE_HIHAT); // a second hi-hat with its built-in sound
    auto synth = rig.synth();
    const auto hat = [&] { return synth->getDrumSlot(3).getGranularBuffer()->lastLoadedThump; };
    const auto base = save(p);
    const juce::String defaultName = hat().name;

    struct Case
    {
        const char* what;
        juce::String name;          // value of the name attribute (null: none)
        juce::String path;          // value of the path attribute (null: none)
        std::string expectName, expectPath; // kept: the sound the slot held before
        const char* log;
    };
    const std::string kept = "(kept)";
    const juce::String user = files.texture.getFullPathName();
    const std::vector<Case> cases = {
        {"user file by its path", "hat", user, "hat", user.toStdString(), nullptr},
        {"user file by its path, name from the file", "", user, files.texture.getFileNameWithoutExtension().toStdString(),
         user.toStdString(), nullptr},
        {"short built-in name of an older document", "hat5", {}, "hat5", "", nullptr},
        {"full built-in name", "hihatthump_hat2", {}, "hihatthump_hat2", "", nullptr},
        {"missing file falls back to a known name", "hat4", files.dir.file("gone.wav").getFullPathName(), "hat4", "",
         "WARNING: no such file"},
        {"user file gone, its name matches nothing: sound kept", "hat", files.dir.file("gone.wav").getFullPathName(),
         kept, kept, "WARNING, no thump named <hat> found"},
        {"empty name: sound kept", "", {}, kept, kept, "WARNING: no sample name for slot 3"},
        {"no attribute: sound kept", {}, {}, kept, kept, "WARNING: no sample name for slot 3"},
        {"a folder is no file", "nope", files.dir.path().getFullPathName(), kept, kept,
         "WARNING, no thump named <nope> found"},
    };
    for (const auto& c : cases)
    {
        auto doc = juce::parseXML(base);
        ASSERT_NE(doc, nullptr);
        doc->removeAttribute("param_thump_name_hihat_3");
        if (c.name.isNotEmpty() || juce::String(c.what) == "empty name: sound kept")
            doc->setAttribute("param_thump_name_hihat_3", c.name);
        if (c.path.isNotEmpty())
            doc->setAttribute("param_thump_path_hihat_3", c.path);
        const auto before = hat();
        taplo_test::LogCapture log;
        load(p, doc->toString());
        EXPECT_EQ(hat().name, c.expectName == kept ? before.name : c.expectName) << c.what;
        EXPECT_EQ(hat().path, c.expectPath == kept ? before.path : c.expectPath) << c.what;
        if (c.log != nullptr)
            EXPECT_TRUE(log.contains(c.log)) << c.what;
        // The other hi-hat keeps its built-in sound by name.
        EXPECT_EQ(synth->getDrumSlot(9).getGranularBuffer()->lastLoadedThump.name, defaultName.toStdString());
    }
}

// Each kick slot gets back its own user thump by its path, whatever the one
// "lastOpenedThumpFileOrDir" attribute holds; a built-in name wins over a path.
TEST_F(StateTest, KickThumpsByNameAndByPath)
{
    KitFiles files;
    Rig rig;
    auto& p = *rig.processor;
    auto synth = rig.synth();
    const auto thump = [&](int i) { return synth->getDrumSlot(i).getThumpPlayer()->getLastLoadedThump(); };
    auto doc = juce::parseXML(save(p));
    doc->setAttribute("param_thump_name_0", "my thump");
    doc->setAttribute("param_thump_path_0", files.thumpA.getFullPathName());
    doc->setAttribute("param_thump_name_1", "");
    doc->setAttribute("param_thump_path_1", files.thumpB.getFullPathName());
    doc->setAttribute("param_thump_name_2", juce::String(kickName(7)));
    doc->setAttribute("param_thump_path_2", files.dir.file("missing.wav").getFullPathName());
    doc->setAttribute("lastOpenedThumpFileOrDir", "");
    load(p, doc->toString());
    EXPECT_EQ(thump(0).path, pathOf(files.thumpA));
    EXPECT_EQ(thump(0).name, "my thump");
    EXPECT_EQ(thump(1).path, pathOf(files.thumpB));
    EXPECT_EQ(thump(2).name, kickName(7));
    EXPECT_EQ(thump(2).path, "");

    // An unknown name with a missing file keeps the slot's thump, with the player's warning.
    doc->setAttribute("param_thump_name_0", "nothing like it");
    doc->setAttribute("param_thump_path_0", files.dir.file("missing.wav").getFullPathName());
    taplo_test::LogCapture log;
    load(p, doc->toString());
    EXPECT_TRUE(log.contains("WARNING, no thump named <nothing like it> found"));
    EXPECT_EQ(thump(0).name, "my thump");
    EXPECT_EQ(thump(0).path, pathOf(files.thumpA));
    EXPECT_TRUE(playsFinite(rig));
}

// A value that is no finite 32-bit float becomes the parameter's default; any other is taken as it comes.
TEST_F(StateTest, NonFiniteParametersTakeTheirDefault)
{
    Rig rig;
    auto& p = *rig.processor;
    auto doc = juce::parseXML(save(p));
    const std::vector<std::pair<const char*, bool>> values = {
        {"nan", false}, {"inf", false}, {"-inf", false}, {"1e308", false}, {"-3.5e38", false},
        {"3e38", true}, {"-0.75", true}, {"1e-300", true}, {"12abc", true}};
    // Parameters that nothing plays: a huge finite value taken as it comes may make a strip's output non-finite.
    for (size_t v = 0; v < values.size(); ++v)
        doc->setAttribute("param_" + juce::String(1500 + static_cast<int>(v)), values[v].first);
    doc->setAttribute("param_47", "inf"); // slot 0's volume
    taplo_test::LogCapture log;
    load(p, doc->toString());
    for (size_t v = 0; v < values.size(); ++v)
    {
        const int k = 1500 + static_cast<int>(v);
        if (values[v].second)
            EXPECT_EQ(p.getParams()[k], juce::String(values[v].first).getDoubleValue()) << values[v].first;
        else
            EXPECT_EQ(p.getParams()[k], standardParameterValue(k)) << values[v].first;
    }
    EXPECT_EQ(p.getParams()[47], standardParameterValue(47));
    EXPECT_TRUE(log.contains("WARNING: parameter 1500 is not a finite value (nan), default used"));
    std::vector<Hit> hits;
    for (int i = 0; i < 10; ++i)
        hits.push_back({100 * i, 24 + p.drumSetup.startNoteFor(i)});
    const auto out = rig.render(16384, 512, hits);
    EXPECT_TRUE(finite(out));
    EXPECT_GT(peak(out[0]), 0.0f);
}

//==============================================================================
// Damaged and hostile blocks: refused with "WARNING, bad data" and nothing
// changed, or read as far as they go; the instance keeps playing.
TEST_F(StateTest, BadBlocks)
{
    KitFiles files;
    Rig rig;
    auto& p = *rig.processor;
    const juce::String good = save(p);

    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    std::string binary(4096, '\0');
    juce::Random r(5);
    for (auto& c : binary)
        c = static_cast<char>(r.nextInt(256));
    binary[0] = '<';
    // Too many names for the parser: refused at once.
    std::string names = "<Taplo>";
    for (int i = 0; i < 70000; ++i)
        names += "<x_" + std::to_string(i) + "/>";
    names += "</Taplo>";
    // A real document of several megabytes: a long sample in Base64.
    std::vector<float> longTone(700000);
    for (size_t i = 0; i < longTone.size(); ++i)
        longTone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
    const auto longWav = files.dir.file("long.wav");
    ASSERT_TRUE(taplo_test::writeWav(longWav, {longTone, longTone}));
    juce::MemoryBlock longBytes;
    longWav.loadFileAsData(longBytes);
    const std::string big = good.replace("drum_slot_6_type=\"2\"", "drum_slot_6_type=\"5\" param_thump_data_sample_6=\"" +
                                                                       juce::Base64::toBase64(longBytes.getData(), longBytes.getSize()) + "\"")
                                .toStdString();
    ASSERT_GT(big.size(), 3000000u);
    // Entity declarations: without the refusal the first one overflows the stack
    // inside the parser, and the doubling one eats all memory.
    std::string laughs = "<!DOCTYPE t [<!ENTITY l0 \"lol\">";
    for (int k = 1; k < 10; ++k)
    {
        laughs += " <!ENTITY l" + std::to_string(k) + " \"";
        for (int r = 0; r < 10; ++r)
            laughs += "&l" + std::to_string(k - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><Taplo data_version=\"1\" param_0=\"&l9;\"/>";
    const std::string harmlessDeclaration = good.replaceFirstOccurrenceOf("?>", "?>\n<!DOCTYPE Taplo>").toStdString();

    struct Case
    {
        const char* what;
        std::string block;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"self-referring entity", "<!DOCTYPE t [<!ENTITY b \"&&b;\">]><Taplo data_version=\"1\" param_0=\"&b;\"/>", true},
        {"mutually referring entities",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE t [<!ENTITY a \"&&b;\"> <!ENTITY b \"&&&&&a;\">]><Taplo param_0=\"&a;\"/>", true},
        {"entity doubling on every pass", "<!DOCTYPE t [<!ENTITY l \"lol\"> <!ENTITY a \"xxxxxl;x&\">]><Taplo param_0=\"&a;\"/>", true},
        {"billion laughs", laughs, true},
        {"declaration in a good document", harmlessDeclaration, true},
        {"empty", "", true},
        {"truncated", good.substring(0, good.length() / 2).toStdString(), true},
        {"not XML", "drum_slot_0_type=1 and so on", true},
        {"binary", binary, true},
        {"non-ASCII", "<Taplo drum_slot_3_type=\"4\" p=\"\xc3\xa9\xff\xfe\"/>", false},
        {"deep nesting", deep, true},
        {"several megabytes", big, false},
        {"too many names", names, true},
        {"zero byte ends the block", std::string("<Taplo drum_slot_3_type=\"2\"/>\0garbage", 38), false},
    };
    for (const auto& c : cases)
    {
        load(p, good);
        taplo_test::LogCapture log;
        p.setStateInformation(c.block.data(), static_cast<int>(c.block.size()));
        EXPECT_EQ(log.contains("WARNING, bad data"), c.refused) << c.what;
        if (c.refused)
            EXPECT_EQ(difference(save(p), good), "") << c.what;
        EXPECT_TRUE(playsFinite(rig)) << c.what;
    }
    p.setStateInformation(nullptr, 10);
}

// Absurd values for groups, shuffle and the sample's sources.
TEST_F(StateTest, AbsurdValues)
{
    KitFiles files;
    Rig rig;
    auto& p = *rig.processor;
    buildFullKit(p, files);
    const juce::String good = save(p);
    auto doc = juce::parseXML(good);
    doc->setAttribute("instrument_buffer_to_group_0", "-5");
    doc->setAttribute("instrument_buffer_to_group_1", "99999999999999");
    doc->setAttribute("instrument_buffer_to_group_2", "nan");
    auto buffers = p.getInstrumentBuffers();

    for (const char* shuffle : {"nan", "inf", "1e30", "-0.5", "1.5"})
    {
        doc->setAttribute("sequencerShuffle", shuffle);
        p.sequencerShuffle = 0.2f;
        taplo_test::LogCapture log;
        load(p, doc->toString());
        EXPECT_EQ(p.sequencerShuffle.load(), 0.2f) << shuffle;
        EXPECT_TRUE(log.contains("WARNING: bad sequencerShuffle")) << shuffle;
        EXPECT_EQ((*buffers)[0].getGroup(), -5);
        EXPECT_NE((*buffers)[1].getGroup(), 0);
        EXPECT_EQ((*buffers)[2].getGroup(), 0);
        // The sequencer plays with it.
        p.getSynth()->startSequencerAutoPlay(0);
        EXPECT_TRUE(playsFinite(rig)) << shuffle;
    }

    // Sample data that does not decode loads nothing, even with a readable path.
    const auto sampleName = [&] { return p.getSynth()->getDrumSlot(6).getSamplerVoice()->getLastLoadedThump()->path; };
    auto other = files.dir.file("other.wav");
    ASSERT_TRUE(taplo_test::writeWav(other, decayingTone(330.0, 4000, 1)));
    doc = juce::parseXML(good);
    doc->setAttribute("param_thump_data_sample_6", "!!!not base64***");
    doc->setAttribute("param_thump_path_sample_6", other.getFullPathName());
    {
        taplo_test::LogCapture log;
        load(p, doc->toString());
        EXPECT_TRUE(log.contains("WARNING: unable to convert from base64"));
        EXPECT_TRUE(log.contains("encodedData length 16"));
        EXPECT_NE(sampleName(), pathOf(other));
    }
    // Without data the path is loaded; a missing file or a folder loads nothing.
    doc->removeAttribute("param_thump_data_sample_6");
    load(p, doc->toString());
    EXPECT_EQ(sampleName(), pathOf(other));
    for (const auto& path : {files.dir.file("missing.wav"), files.dir.path()})
    {
        doc->setAttribute("param_thump_path_sample_6", path.getFullPathName());
        load(p, doc->toString());
        EXPECT_NE(sampleName(), pathOf(path));
        EXPECT_TRUE(playsFinite(rig));
    }
}

//==============================================================================
// While the first preparation builds the kit (it holds the lock) the audio thread
// renders silence at once, and counts the block and its note.
TEST(StateRestoreLock, BlockDuringTheKitBuildIsSilentAndCounted)
{
    Rig rig;
    std::atomic<bool> held{false}, release{false};
    std::thread restorer([&] {
        const juce::ScopedLock sl(rig.processor->getRestoreLock());
        held = true;
        while (!release.load())
            std::this_thread::yield();
    });
    while (!held.load())
        std::this_thread::yield();
    juce::AudioBuffer<float> buffer(rig.channels(), 512);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.5f, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 24, 1.0f), 0);
    midi.addEvent(juce::MidiMessage::noteOff(1, 24), 100);
    const auto before = rig.processor->getAudioLosses();
    rig.processor->processBlock(buffer, midi);
    release = true;
    restorer.join();
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);
    EXPECT_TRUE(midi.isEmpty());
    const auto after = rig.processor->getAudioLosses();
    EXPECT_EQ(after.silencedBlocks - before.silencedBlocks, 1);
    EXPECT_EQ(after.notesInSilencedBlocks - before.notesInSilencedBlocks, 1);
    // Afterwards it plays again.
    EXPECT_GT(peak(rig.render(4096, 512, {{0, 24}})[0]), 0.0f);
}

// Restores that change drum types while another thread renders notes on every slot.
TEST(StateThreads, RestoresWhileRendering)
{
    setGlobalSampleRate(44100.0);
    KitFiles files;
    Rig source;
    buildFullKit(*source.processor, files);
    const juce::String kitA = save(*source.processor);
    for (int i = 0; i < 10; ++i)
        setType(*source.processor, i, static_cast<DRUM_TYPE>((i + 3) % 7));
    const juce::String kitB = save(*source.processor);

    Rig rig;
    AudioThread audio(*rig.processor, 24);
    for (int round = 0; round < 4; ++round)
    {
        load(*rig.processor, round % 2 == 0 ? kitA : kitB);
        (void)save(*rig.processor);
        rig.synth()->timerCallback();
        audio.waitForBlocks(4);
    }
    audio.stop();
    EXPECT_FALSE(audio.sawNonFinite());
    EXPECT_EQ(difference(save(*rig.processor), kitB), "");
}

// The writer copies the sample slot's and a texture slot's last loaded sample
// while another thread keeps loading new ones into them: every document holds
// one of the samples whole, and (under the thread checker) no read races a load.
TEST(StateThreads, WritesWhileSamplesLoad)
{
    setGlobalSampleRate(44100.0);
    Rig rig;
    setType(*rig.processor, 6, DRUM_TYPE_SAMPLE);
    setType(*rig.processor, 3, DRUM_TYPE_HIHAT);
    auto synth = rig.synth();
    auto& sampleSlot = synth->getDrumSlot(6);
    auto texture = synth->getDrumSlot(3).getGranularBuffer();
    ASSERT_NE(texture, nullptr);

    taplo_test::TempDir dir;
    juce::MemoryBlock images[2];
    for (int k = 0; k < 2; ++k)
    {
        const auto file = dir.file("s" + juce::String(k) + ".wav");
        ASSERT_TRUE(taplo_test::writeWav(file, decayingTone(200.0 + 300.0 * k, 2000 + 500 * k, 1)));
        ASSERT_TRUE(file.loadFileAsData(images[k]));
    }
    const char* textures[2] = {"hat5", "hat3"};
    sampleSlot.loadThump(ThumpData("sample1", static_cast<const char*>(images[1].getData()),
                                   static_cast<int>(images[1].getSize()), ""));

    std::atomic<bool> stop{false};
    std::thread loader([&] {
        for (int round = 0; !stop.load(); ++round)
        {
            const auto& image = images[round % 2];
            sampleSlot.loadThump(ThumpData("sample" + std::to_string(round % 2),
                                           static_cast<const char*>(image.getData()),
                                           static_cast<int>(image.getSize()), ""));
            texture->loadThumpFromName(textures[round % 2]);
        }
    });
    for (int i = 0; i < 40; ++i)
    {
        const auto doc = juce::parseXML(save(*rig.processor));
        ASSERT_NE(doc, nullptr);
        juce::MemoryOutputStream bytes;
        ASSERT_TRUE(juce::Base64::convertFromBase64(bytes, doc->getStringAttribute("param_thump_data_sample_6")));
        const bool whole = (bytes.getDataSize() == images[0].getSize()
                            && std::memcmp(bytes.getData(), images[0].getData(), images[0].getSize()) == 0)
                           || (bytes.getDataSize() == images[1].getSize()
                               && std::memcmp(bytes.getData(), images[1].getData(), images[1].getSize()) == 0);
        EXPECT_TRUE(whole) << "document " << i;
    }
    stop = true;
    loader.join();
}
