// The parameter bank as the host sees it, through createPluginFilter without any
// wrapper: names, texts, flags, defaults, the routing of a change, the parameter
// objects, and the saved bank.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/ParameterLabels.h"
#include "core/globalStuff.h"
#include "engine/PevraSynthesizer.h"
#include "plugin/PluginProcessor.h"

#include <vector>

// Builds a fresh processor for each test and drives it from two sides: through the plugin's own
// calls and through the JUCE parameter objects a host would use. The tests then compare three
// views of a change: the doubles in the bank, the values sent as parameter updates through the
// event aggregator, and the callbacks a host listener gets. Names come from the drum setup
// instead, so some tests write to it directly. Tests that need audio set the rate and block size,
// prepare, and then process a block, in that order.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Records the parameter numbers of update events in arrival order, so a test can check both which
// changes were sent and in what sequence. The event type is ignored because the constructor
// registers for a single one.
struct ParamEvents : public EventListener
{
    explicit ParamEvents(std::shared_ptr<EventAggregator> aggregator) : EventListener(aggregator)
    {
        aggregator->registerForEvent(EVENT_PARAM_UPDATE, this);
    }
    // Deregisters before the object dies. Tests keep it on the stack while the processor, and so
    // the aggregator, lives on in the fixture, which would otherwise be left holding a dangling
    // listener.
    ~ParamEvents() override { eventAggregator->deRegisterListener(this); }
    void receiveEvent(EventType, int value) override { values.push_back(value); }
    std::vector<int> values;
};

// Stands in for the host. It doesn't detach itself, so a test that adds it must call
// removeListener before it leaves scope, as the processor outlives it.
struct HostListener : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        changed.push_back({index, value});
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Other kinds of processor change arrive through the same callback; counting just those
        // with parameterInfoChanged keeps them out of the name-change check.
        infoChanges += details.parameterInfoChanged ? 1 : 0;
    }
    std::vector<std::pair<int, float>> changed;
    int infoChanges = 0;
};

class ParameterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The override has to be in place before the processor is created, so that settings looked
        // up during construction already come from the temporary folder.
        PropertyProxy::setSettingsFolderOverride(settingsDir.path());
        setGlobalSampleRate(44100.0);
        // The factory returns the base class pointer and hands over ownership. The cast is
        // unchecked, so it relies on the factory making this exact class.
        processor.reset(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    }
    void TearDown() override
    {
        // The processor goes first, while the override still points at the temporary folder;
        // clearing the override earlier would expose the real settings folder to its destructor.
        processor.reset();
        PropertyProxy::setSettingsFolderOverride({});
    }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }

    taplo_test::TempDir settingsDir;
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
};
} // namespace

// A drum slot owns 50 parameters, so the number splits into slot and local index: 154 = 3 x 50 + 4
// gives prefix "4." and the hihat's name for local 4. A local without a name falls back to type
// and number, as 276 = 5 x 50 + 26 gives "6.tom_26".
TEST_F(ParameterTest, NamesFollowTheDefaultKit)
{
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "1.kick start pitch"}, {12, "1.kick_12"},        {39, "1.kickstereo"},     {46, "1.kickpan"},
        {47, "1.kickvolume"},      {48, "1.kick_48"},        {49, "1.kickgroup"},      {154, "4.hihat grain mix"},
        {150, "4.hihat open decay"}, {403, "9.snare FM"},    {410, "9.snare pitch"},   {429, "9.snare clap tone"},
        {445, "9.snare clap sp. random"}, {450, "10.cymbal decay"}, {452, "10.cymbal_2"}, {459, "10.cymbal noise color"},
        {276, "6.tom_26"},         {256, "6.tom tune random"}, {500, "empty param"},  {599, "empty param"},
        {750, "param15_0"},        {803, "param16_3"},       {1003, "group 1 3"},      {1055, "group 2 5"},
        {1102, "empty param"},     {2047, "empty param"},    {2048, "empty param"},    {-1, "empty param"},
        {-2048, "empty param"},
    };
    for (const auto& [n, expected] : cases)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(processor->getParameterName(n), expected);
        EXPECT_EQ(processor->getParameterLabel(n), expected);
    }
    taplo_test::LogCapture log;
    // The returned names are dropped; these calls are made for their log lines. 500 / 50 is
    // section 10, which has no names, and 751 = 15 x 50 + 1 gets the generated text "param15_1".
    getTaploParameterName(500, processor->drumSetup);
    getTaploParameterName(751, processor->drumSetup);
    EXPECT_TRUE(log.contains("unkown sectionNr 10"));
    EXPECT_TRUE(log.contains("setting defaultText param15_1"));

    // Types without role names, and a type outside the table.
    processor->drumSetup.drumType[0] = DRUM_TYPE_SAMPLE;
    // No event is sent after the type is written, so the name must be worked out from the drum
    // setup at each call. Pan keeps its name at local 46 whatever the type.
    EXPECT_EQ(processor->getParameterName(0), "1.sample_0");
    EXPECT_EQ(processor->getParameterName(46), "1.samplepan");
    processor->drumSetup.drumType[0] = DRUM_TYPE_ZINTU;
    EXPECT_EQ(processor->getParameterName(3), "1.zintu_3");
    processor->drumSetup.drumType[0] = 8;
    EXPECT_EQ(processor->getParameterName(1), "1.unknown_1");
}

TEST_F(ParameterTest, DrumSpecificNamesShareTheirLists)
{
    // An empty result means that the type has no name for this local index, which is what turns
    // parameter 12 into "1.kick_12" in the full name.
    EXPECT_EQ(drumSpecificName(12, DRUM_TYPE_KICK), "");
    EXPECT_EQ(drumSpecificName(26, DRUM_TYPE_KICK), "body type");
    EXPECT_EQ(drumSpecificName(3, DRUM_TYPE_HIHAT), "close d. random");
    EXPECT_EQ(drumSpecificName(9, DRUM_TYPE_HIHAT), "noise color"); // from the cymbal's list
    EXPECT_EQ(drumSpecificName(2, DRUM_TYPE_CYMBAL), "");
    EXPECT_EQ(drumSpecificName(1, DRUM_TYPE_SNARE), "decay"); // from the tom's list
    EXPECT_EQ(drumSpecificName(0, DRUM_TYPE_SNARE), "");
    EXPECT_EQ(drumSpecificName(29, DRUM_TYPE_TOM), "");
    EXPECT_EQ(drumSpecificName(0, DRUM_TYPE_DUMMY), "");
    EXPECT_EQ(getthename(0, processor->drumSetup), "");
}

TEST_F(ParameterTest, HostIsToldWhenNamesChange)
{
    HostListener host;
    processor->addListener(&host);
    processor->drumSetup.drumType[3] = DRUM_TYPE_TOM;
    // The type must be written before the event goes out, since names are read from the drum
    // setup. The event carries the slot, and slot 3 starts at parameter 3 x 50 = 150.
    processor->getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, 3, false);
    EXPECT_EQ(host.infoChanges, 1);
    EXPECT_EQ(processor->getParameters()[150]->getName(100), "4.tom_0");
    EXPECT_EQ(processor->getParameters()[153]->getName(100), "4.tom FM");
    processor->removeListener(&host);
}

TEST_F(ParameterTest, TextsValuesAndBadIndices)
{
    auto& p = *processor;
    EXPECT_EQ(p.getNumParameters(), 2048);
    EXPECT_EQ(p.getParameterText(46), "0.5000");
    EXPECT_EQ(p.getParameterText(39), "0.0100");
    EXPECT_FLOAT_EQ(p.getParameter(39), 0.01f);

    taplo_test::LogCapture log;
    // The indices sit just outside both ends of the bank. Value and text requests must return
    // something harmless, and each logs its own wording.
    EXPECT_EQ(p.getParameter(2048), 0.0f);
    EXPECT_EQ(p.getParameter(-3), 0.0f);
    EXPECT_EQ(p.getParameterText(2048), "");
    EXPECT_EQ(p.getParameterText(-1), "");
    EXPECT_TRUE(log.contains("WARNING, asking for param 2048 when only having 2048"));
    EXPECT_TRUE(log.contains("WARNING, asking for param -3 when only having 2048"));
    EXPECT_TRUE(log.contains("bad index 2048"));
    EXPECT_TRUE(log.contains("bad index -1"));
}

TEST_F(ParameterTest, AutomationFlags)
{
    // These are locals 12, 13, 14 and 26 of the first three slots. The same locals in slot 3, 162
    // and 176, stay automatable below, so the flag doesn't depend on the local index alone.
    for (int n : {12, 13, 14, 26, 62, 63, 64, 76, 112, 113, 114, 126})
    {
        EXPECT_FALSE(processor->isParameterAutomatable(n)) << n;
        EXPECT_FALSE(processor->getParameters()[n]->isAutomatable()) << n;
    }
    for (int n : {0, 11, 27, 162, 176, 2047, 2048})
        EXPECT_TRUE(processor->isParameterAutomatable(n)) << n;
}

TEST_F(ParameterTest, StandardDefaults)
{
    const ParamValue* params = processor->getParams();
    const std::vector<std::pair<int, double>> table = {
        {750, 0.2},   {751, 0.4},   {752, 0.0},   {753, 0.45},  {1000, 0.05}, {1001, 0.0},
        {1002, 0.4},  {1003, 0.02}, {1004, 0.55}, {1005, 0.25}, {1050, 0.15}, {1051, 0.0},
        {1052, 0.2},  {1053, 0.02}, {1054, 0.55}, {1055, 0.25}, {1102, 0.1},  {1103, 0.02},
        {1105, 0.1},  {1106, 0.1},  {1104, 0.5},  {1107, 0.5},  {1110, 0.5},  {800, 0.5},
        {803, 0.5},   {46, 0.5},    {47, 0.5},    {1006, 0.5},  {2047, 0.5},  {639, 0.5},
    };
    for (const auto& [n, v] : table)
        EXPECT_NEAR(params[n], v, 1e-15) << n;
    for (int s = 0; s < 12; ++s)
        EXPECT_EQ(params[s * 50 + 39], 0.01) << s;
    // The objects report floats while the bank holds doubles, hence the cast and the small
    // tolerance.
    for (int n = 0; n < 2048; ++n)
        EXPECT_NEAR(processor->getParameters()[n]->getDefaultValue(), static_cast<float>(params[n]), 1e-7) << n;

    EXPECT_TRUE(sanityCheckParams(params));
    std::vector<ParamValue> copy(params, params + 2048);
    // Two entries are spoiled but one log line is expected, the one for the lower index.
    copy[7] = 1.5;
    copy[8] = std::nan("");
    taplo_test::LogCapture log;
    EXPECT_FALSE(sanityCheckParams(copy.data()));
    EXPECT_TRUE(log.contains("WARNING, bad param 7 - 1.500000"));
    EXPECT_EQ(log.lines().size(), 1u);
}

// A fresh instance holds the default kit's values before anything plays: its
// parameter objects report them as value and as default, and the first
// preparation, which builds the kit, changes none and tells the host nothing.
TEST_F(ParameterTest, FreshInstanceHoldsTheDefaultKit)
{
    auto& p = *processor;
    const auto& objects = p.getParameters();
    // A copy, not the pointer, because the bank is compared with it again after the kit has been
    // built.
    const std::vector<double> fresh(p.getParams(), p.getParams() + TAPLO_NUM_PARAMS);
    // Drum-type defaults of the default kit, not the standard 0.5.
    const std::vector<std::pair<int, double>> kit = {
        {0, 0.35}, {1, 0.2}, {2, 0.3}, {50 + 0, 0.35 - 0.05 * 0.25}, {3 * 50 + 9, 0.65}, {5 * 50 + 2, 0.25},
        {8 * 50 + 30, 0.4}, {9 * 50 + 9, 0.75}, {11 * 50 + 3, 0.4}};
    for (const auto& [n, v] : kit)
        EXPECT_EQ(fresh[static_cast<size_t>(n)], v) << n;
    int disagreeing = 0;
    for (int n = 0; n < TAPLO_NUM_PARAMS; ++n)
    {
        // The bank may hold values outside 0..1, but a parameter object reports them clamped, so
        // the expected value is clamped the same way.
        const float shown = juce::jlimit(0.0f, 1.0f, static_cast<float>(fresh[static_cast<size_t>(n)]));
        if (objects[n]->getValue() != shown || objects[n]->getDefaultValue() != shown)
            ADD_FAILURE() << "parameter " << n << ": value " << objects[n]->getValue() << ", default "
                          << objects[n]->getDefaultValue() << ", bank " << shown << " (" << ++disagreeing << ")";
        // Stops after ten mismatches, so that a wholly wrong bank doesn't flood the output with
        // 2048 failures.
        if (disagreeing >= 10)
            break;
    }

    HostListener host;
    p.addListener(&host);
    p.setRateAndBufferSizeDetails(44100, 256);
    p.prepareToPlay(44100, 256);
    juce::AudioBuffer<float> buffer(p.getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    p.removeListener(&host);
    EXPECT_TRUE(host.changed.empty());
    EXPECT_EQ(p.getSynth()->getDrumTypeForSlot(0), DRUM_TYPE_KICK); // the kit was built
    for (int n = 0; n < TAPLO_NUM_PARAMS; ++n)
        ASSERT_EQ(p.getParams()[n], fresh[static_cast<size_t>(n)]) << n;
}

TEST_F(ParameterTest, SetParameterRoutesTheChangeAndSendsItsEvent)
{
    auto& p = *processor;
    auto synth = p.getSynth();
    // There is no wrapper to do this, so the test passes rate and block size to the base class
    // itself before preparing.
    p.setRateAndBufferSizeDetails(44100, 256);
    p.prepareToPlay(44100, 256);
    juce::AudioBuffer<float> buffer(p.getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi); // the first block computes the pan gains
    ASSERT_FALSE(synth->panDirty.load());

    ParamEvents events(p.getEventAggregator());
    p.setParameter(46, 0.3f);
    // Compared with 0.3f widened to double, because that isn't the same number as the literal 0.3.
    EXPECT_EQ(p.getParams()[46], static_cast<double>(0.3f));
    EXPECT_TRUE(synth->panDirty.load());
    // The setter just raises the flag; the gains are recomputed in the next block. A pan of 0.3
    // gives the left channel sqrt(1 - 0.3) and the right sqrt(0.3), so about 0.296 and 0.194 after
    // the other factors.
    p.processBlock(buffer, midi);
    auto buffers = p.getInstrumentBuffers();
    EXPECT_FLOAT_EQ((*buffers)[0].gains[0], 0.5f * std::sqrt(0.7f) * std::sqrt(0.5f));
    EXPECT_FLOAT_EQ((*buffers)[0].gains[1], 0.5f * std::sqrt(0.3f) * std::sqrt(0.5f));

    // Locals below 45 mark their section dirty instead of the pan gains.
    p.setParameter(1004, 0.7f);
    p.setParameter(760, 0.1f);
    p.setParameter(3, 0.2f);
    EXPECT_FALSE(synth->panDirty.load());
    EXPECT_EQ(events.values, (std::vector<int>{46, 1004, 760, 3}));

    // Outside the bank: ignored with a warning, nothing sent, nothing written.
    taplo_test::LogCapture log;
    // The last entry is watched because an index clamped into range, rather than rejected, would
    // land there.
    const double last = p.getParams()[2047];
    p.setParameter(2048, 0.9f);
    p.setParameter(-1, 0.9f);
    EXPECT_TRUE(log.contains("WARNING"));
    EXPECT_EQ(p.getParams()[2047], last);
    EXPECT_EQ(events.values.size(), 4u);
}

TEST_F(ParameterTest, ParameterObjectsAreBoundToTheBank)
{
    auto& p = *processor;
    const auto& objects = p.getParameters();
    ASSERT_EQ(objects.size(), 2048);

    juce::StringArray ids;
    for (int n = 0; n < 2048; ++n)
    {
        auto* object = dynamic_cast<juce::AudioProcessorParameterWithID*>(objects[n]);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->getParameterIndex(), n);
        EXPECT_EQ(object->getName(1024), p.getParameterName(n));
        ids.add(object->getParameterID());
    }
    EXPECT_EQ(ids[0], "param_0");
    EXPECT_EQ(ids[2047], "param_2047");
    // The argument keeps the comparison case-sensitive. An unchanged size afterwards proves that
    // the IDs are unique, which a host needs to tell parameters apart.
    ids.removeDuplicates(false);
    EXPECT_EQ(ids.size(), 2048);

    // A host write goes through the setter; the host sees the bank clamped to 0..1.
    ParamEvents events(p.getEventAggregator());
    HostListener host;
    p.addListener(&host);
    // One host write must give exactly one event and one host callback; a setter that also
    // notified the host would make it two. 0.25 is exact in float, so the bank can be compared
    // without tolerance.
    objects[200]->setValueNotifyingHost(0.25f);
    EXPECT_EQ(p.getParams()[200], 0.25);
    EXPECT_EQ(events.values, std::vector<int>{200});
    ASSERT_EQ(host.changed.size(), 1u);
    EXPECT_EQ(host.changed[0].first, 200);

    // The bank stores the value as given. Only the object's value is clamped, while its current
    // text is taken from the unclamped bank.
    p.setParameterValue(201, -0.2);
    EXPECT_EQ(objects[201]->getValue(), 0.0f);
    EXPECT_EQ(p.getParams()[201], -0.2);
    EXPECT_EQ(objects[201]->getCurrentValueAsText(), "-0.2000");
    p.setParameterValue(202, 1.7);
    EXPECT_EQ(objects[202]->getValue(), 1.0f);

    EXPECT_EQ(objects[5]->getText(0.123456f, 100), "0.1235");
    EXPECT_FLOAT_EQ(objects[5]->getValueForText("0.1235"), 0.1235f);
    // Typed text is clamped too, so 7 becomes 1.
    EXPECT_EQ(objects[5]->getValueForText("7"), 1.0f);
    p.removeListener(&host);
}

TEST_F(ParameterTest, SavedBankRestoresExactly)
{
    auto& p = *processor;
    // A prepared instance: its slots hold real voices, so the saved document already
    // names the sounds that a restore builds.
    p.setRateAndBufferSizeDetails(44100.0, 512);
    p.prepareToPlay(44100.0, 512);
    // An out-of-range value, to show that saving and restoring doesn't clamp.
    p.setParameterValue(300, -0.25);
    const auto saved = state();
    const juce::String text = saved.toString();
    EXPECT_TRUE(text.startsWith("<?xml"));
    EXPECT_TRUE(text.contains("<Taplo"));
    EXPECT_TRUE(text.contains("data_version=\"1\""));

    // The fixed seed makes the scramble repeatable. It overwrites the whole bank, so a value that
    // matches afterwards must have come from the saved document.
    juce::Random r(3);
    for (int n = 0; n < 2048; ++n)
        p.setParameter(n, r.nextFloat());

    // Both listeners are attached after the scramble, so their counts cover the restore alone.
    HostListener host;
    p.addListener(&host);
    ParamEvents events(p.getEventAggregator());
    p.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(p.getParams()[300], -0.25);
    EXPECT_EQ(p.getParams()[1105], 0.1);
    EXPECT_EQ(host.changed.size(), 2048u); // the host hears every restored value
    EXPECT_EQ(events.values.size(), 2048u);
    // Saving again must give identical bytes, which also catches doubles that lose digits in their
    // text form.
    EXPECT_EQ(state(), saved);
    p.removeListener(&host);

    // Bad input changes nothing.
    taplo_test::LogCapture log;
    const char garbage[] = "not xml at all";
    p.setStateInformation(garbage, sizeof(garbage));
    p.setStateInformation(nullptr, 0);
    EXPECT_TRUE(log.contains("WARNING, bad data"));
    EXPECT_EQ(state(), saved);

    // A missing parameter becomes 0.
    const char partial[] = "<Taplo data_version=\"1\" param_0=\"0.75\"/>";
    // The size leaves out the string's terminating null, so just the XML text is passed.
    p.setStateInformation(partial, sizeof(partial) - 1);
    EXPECT_EQ(p.getParams()[0], 0.75);
    EXPECT_EQ(p.getParams()[1], 0.0);
}
