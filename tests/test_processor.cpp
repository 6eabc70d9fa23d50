// The plug-in processor as a host meets it, created through createPluginFilter
// without any wrapper: buses, host answers, audio block, limiter, sample-rate
// events, long blocks and the editor's lifetime.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/globalStuff.h"
#include "engine/PevraSynthesizer.h"
#include "gui/editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "test_engine_rig.h"

#include <cmath>
#include <thread>
#include <vector>

// The function JUCE expects a plug-in to define; it returns a new processor as a raw pointer that
// the caller owns. The tests cast it down to OzmiTaploAudioProcessor and put it in a unique_ptr
// straight away.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using engine_test::EventCounter;

// A play head with three answers: no position at all (valid false), a position without tempo (bpm
// 0), and a position with tempo (bpm above 0). Tests change the fields between blocks while the
// processor holds a pointer to it.
struct FixedPlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!valid)
            return {};
        PositionInfo info;
        // Leaving the tempo unset makes PositionInfo::getBpm() come back empty, which is a
        // different case from a tempo of 0.
        if (bpm > 0)
            info.setBpm(bpm);
        return info;
    }
    bool valid = true;
    double bpm = 0;
};

class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The override is set before the processor is created, so settings that the constructor
        // reads through PropertyProxy come from the temporary folder and not from the user's own.
        PropertyProxy::setSettingsFolderOverride(settingsDir.path());
        // Sample rate and tempo are process-wide, so an earlier test could have left 48000 or 140
        // behind. The tests count rate events and compare tempos against exactly these start
        // values.
        setGlobalSampleRate(44100.0);
        g_bpm = 120.0;
        processor.reset(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    }
    void TearDown() override
    {
        // The processor goes first, while its settings folder is still in force. A test that
        // released the processor leaves a null pointer here, and reset() then does nothing.
        processor.reset();
        PropertyProxy::setSettingsFolderOverride({});
        setGlobalSampleRate(44100.0);
    }

    // As the wrappers do: the rate is known to the processor before prepareToPlay.
    static void prepare(OzmiTaploAudioProcessor& p, double rate, int block)
    {
        // JUCE's prepareToPlay does not store the rate and block size by itself; this call makes
        // getSampleRate() and getBlockSize() return them.
        p.setRateAndBufferSizeDetails(rate, block);
        p.prepareToPlay(rate, block);
    }

    // Runs one block with as many channels as the current bus layout has enabled and returns what
    // the processor left in the buffer. The MIDI is taken by value because processBlock needs a
    // buffer it may change.
    juce::AudioBuffer<float> render(int numSamples, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), numSamples);
        // Output channels arrive with garbage in real hosts. Filling them with 0.25 means that a
        // channel the processor forgets to clear shows up in allZero.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.25f, numSamples);
        processor->processBlock(buffer, midi);
        return buffer;
    }

    taplo_test::TempDir settingsDir;
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
};

// NaN and both infinities fail; a buffer without samples passes.
bool allFinite(const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (!std::isfinite(b.getSample(ch, i)))
                return false;
    return true;
}

// An exact comparison without tolerance: a denormal or a NaN counts as sound, while negative zero
// counts as silence.
bool allZero(const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (b.getSample(ch, i) != 0.0f)
                return false;
    return true;
}
} // namespace

TEST_F(ProcessorTest, FixedHostAnswers)
{
    auto& p = *processor;
    EXPECT_EQ(p.getName(), "OzmiTaplo2");
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.silenceInProducesSilenceOut());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getNumPrograms(), 1);
    // With one program there is nothing to switch to, so index 3 is ignored and the current
    // program stays 0. Names work the same way: an index out of range gives an empty name and a
    // rename is dropped.
    p.setCurrentProgram(3);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(5), "");
    p.changeProgramName(0, "x");
    EXPECT_EQ(p.getProgramName(0), "");
    // Channel names are the zero-based index plus one, so index 25, the last channel of the
    // default layout, is called "26".
    EXPECT_EQ(p.getOutputChannelName(0), "1");
    EXPECT_EQ(p.getOutputChannelName(25), "26");
    EXPECT_EQ(p.getInputChannelName(1), "2");
    EXPECT_TRUE(p.isOutputChannelStereoPair(7));
    EXPECT_TRUE(p.isInputChannelStereoPair(0));
    EXPECT_TRUE(p.supportMultiOutputs());
}

TEST_F(ProcessorTest, SixteenOutputBusesAndNoInput)
{
    auto& p = *processor;
    EXPECT_EQ(p.getBusCount(true), 0);
    ASSERT_EQ(p.getBusCount(false), 16);
    // One main bus, two groups and ten drums make 13 names, which is why the loop below indexes
    // this list only for b < 13. The three buses after them have no name and start disabled.
    std::vector<juce::String> names = {"Main stereo bus", "group 1", "group 2"};
    for (int i = 1; i <= 10; ++i)
        names.push_back("drum " + juce::String(i));
    for (int b = 0; b < 16; ++b)
    {
        auto* bus = p.getBus(false, b);
        SCOPED_TRACE(b);
        if (b < 13)
        {
            EXPECT_EQ(bus->getName(), names[static_cast<size_t>(b)]);
            EXPECT_TRUE(bus->isEnabled());
            EXPECT_EQ(bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        }
        else
        {
            EXPECT_EQ(bus->getName(), "");
            EXPECT_FALSE(bus->isEnabled());
        }
    }
    // Disabled buses add no channels: 13 enabled stereo buses give 13 * 2 = 26.
    EXPECT_EQ(p.getTotalNumOutputChannels(), 26);
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
}

TEST_F(ProcessorTest, LayoutRuleStereoOnlyNoInputExtrasMayBeOff)
{
    auto& p = *processor;
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto off = juce::AudioChannelSet::disabled();

    // One layout question. A bus of -1 leaves the outputs as they are, and set is then not read;
    // otherwise set replaces the layout of that output bus.
    struct Case
    {
        const char* what;
        int bus;
        juce::AudioChannelSet set;
        bool withInput;
        bool accepted;
    };
    const Case cases[] = {
        {"current layout", -1, stereo, false, true},
        {"mono main", 0, mono, false, false},
        {"main off", 0, off, false, false},
        {"extra off", 5, off, false, true},
        {"extra mono", 5, mono, false, false},
        {"unnamed extra on", 14, stereo, false, true},
        {"5.1 extra", 2, juce::AudioChannelSet::create5point1(), false, false},
        {"stereo input", -1, stereo, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // getBusesLayout returns a copy and checkBusesLayoutSupported only asks, so each case
        // starts from the same layout and none of them changes the processor.
        auto layout = p.getBusesLayout();
        if (c.bus >= 0)
            layout.outputBuses.getReference(c.bus) = c.set;
        if (c.withInput)
            layout.inputBuses.add(stereo);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.accepted);
    }

    // A host that turns extra buses off gets fewer channels.
    EXPECT_TRUE(p.getBus(false, 1)->enable(false));
    // Switching off group 1 removes its two channels: 26 - 2.
    EXPECT_EQ(p.getTotalNumOutputChannels(), 24);
    // The main bus cannot be switched off, in line with the "main off" case above. The refused
    // call leaves the layout alone, and enabling everything then gives 16 * 2 = 32 channels,
    // unnamed buses included.
    EXPECT_FALSE(p.getBus(false, 0)->enable(false));
    EXPECT_TRUE(p.enableAllBuses());
    EXPECT_EQ(p.getTotalNumOutputChannels(), 32);
}

TEST_F(ProcessorTest, ExtraOutputsFollowTheEnabledBuses)
{
    auto& p = *processor;
    prepare(p, 44100, 512);
    render(64);
    // The argument is the channel number with every bus on, where bus b owns 2b and 2b + 1. The
    // result is the channel's place in the host's buffer, or -1 when its bus is off.
    EXPECT_EQ(p.getOutputChannelIndex(0), 0);
    EXPECT_EQ(p.getOutputChannelIndex(2), 2);  // group 1
    EXPECT_EQ(p.getOutputChannelIndex(6), 6);  // drum 1
    EXPECT_EQ(p.getOutputChannelIndex(25), 25); // drum 10, right
    EXPECT_EQ(p.getOutputChannelIndex(26), -1); // unnamed buses are off

    // Group 1 off: drum 1 moves two channels down, group 1 has no channel.
    ASSERT_TRUE(p.getBus(false, 1)->enable(false));
    // The layout has changed, so the processor is prepared again, as a host does, and a block is
    // run before the mapping is read.
    prepare(p, 44100, 512);
    const auto out = render(64);
    EXPECT_EQ(out.getNumChannels(), 24);
    EXPECT_EQ(p.getOutputChannelIndex(2), -1);
    // Channels behind the missing bus close the gap: 4 becomes 2, 6 becomes 4 and 25 becomes 23,
    // the last of the 24 channels.
    EXPECT_EQ(p.getOutputChannelIndex(4), 2);
    EXPECT_EQ(p.getOutputChannelIndex(6), 4);
    EXPECT_EQ(p.getOutputChannelIndex(25), 23);
    EXPECT_TRUE(allZero(out));
}

TEST_F(ProcessorTest, BrickWallLimiterCases)
{
    auto& p = *processor;
    // A sample above full scale pulls the gain to exactly full scale, then it recovers.
    juce::AudioBuffer<float> b(2, 2);
    // The peak of 2.0 sets the gain to 1 / 2 = 0.5, so this sample leaves at 1.0. For the next
    // sample the gain recovers to 0.5 * 0.9999 + 0.0001 = 0.50005, which is also the output
    // because the input is 1.0.
    b.setSample(0, 0, 2.0f);
    b.setSample(0, 1, 1.0f);
    b.setSample(1, 0, 0.5f);
    b.setSample(1, 1, -0.75f);
    p.brickWallLimiter(b);
    EXPECT_EQ(b.getSample(0, 0), 1.0f);
    // Computed in double and rounded to float once at the end, because the comparison below is
    // exact.
    const float recovered = static_cast<float>(0.5 * 0.9999 + 0.0001);
    EXPECT_EQ(b.getSample(0, 1), recovered);
    EXPECT_EQ(b.getSample(1, 0), 0.5f);
    EXPECT_EQ(b.getSample(1, 1), -0.75f);
    EXPECT_EQ(p.brickWallGain[1], 1.0f);

    // The reduced gain is still reduced at the start of the next block.
    juce::AudioBuffer<float> next(2, 1);
    // The gain carried over is 0.50005 and takes one more recovery step to about 0.5001. Had it
    // been reset between blocks, this sample would leave at 1.0.
    next.setSample(0, 0, 1.0f);
    next.setSample(1, 0, 1.0f);
    p.brickWallLimiter(next);
    EXPECT_LT(next.getSample(0, 0), 0.51f);
    EXPECT_EQ(next.getSample(1, 0), 1.0f);

    // Negative peaks are limited by magnitude; the other channel is independent.
    auto other = std::unique_ptr<OzmiTaploAudioProcessor>(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    juce::AudioBuffer<float> neg(2, 1);
    // A new juce::AudioBuffer is not initialised, and channel 0 must be silent for its gain to
    // stay at 1.
    neg.clear();
    // The magnitude 4 gives a gain of 0.25, and the sample keeps its sign: -4 * 0.25 = -1.
    neg.setSample(1, 0, -4.0f);
    other->brickWallLimiter(neg);
    EXPECT_EQ(neg.getSample(1, 0), -1.0f);
    EXPECT_EQ(other->brickWallGain[0], 1.0f);

    // Within full scale at unity gain: bit-exact, also for channels beyond the pair.
    juce::Random r(7);
    // The fixed seed makes the run repeatable, and nextFloat() * 2 - 1 stays within -1 to just
    // below 1, so the first two channels never call for a reduction.
    juce::AudioBuffer<float> inside(4, 512);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 512; ++i)
            inside.setSample(ch, i, r.nextFloat() * 2.0f - 1.0f);
    // Far above full scale, but on the third channel, which the limiter does not touch: the 3.0
    // must come out unchanged.
    inside.setSample(2, 3, 3.0f);
    juce::AudioBuffer<float> copy(inside);
    // A new instance is needed because p still carries a reduced gain on channel 0, which would
    // scale samples that are within range.
    auto fresh = std::unique_ptr<OzmiTaploAudioProcessor>(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    fresh->brickWallLimiter(inside);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(inside.getSample(ch, i), copy.getSample(ch, i)) << ch << " " << i;
}

TEST_F(ProcessorTest, PrepareToPlaySampleRateEvents)
{
    auto& p = *processor;
    // The recorder hears the events sent on this instance's aggregator as well as the global ones,
    // so one rate change made through p counts twice.
    EventCounter recorder(p.getEventAggregator(), {EVENT_SAMPLERATE_CHANGED});
    auto synth = p.getSynth();

    // 44100 is the rate at load: no event; the kit's drum types are applied.
    prepare(p, 44100, 512);
    EXPECT_EQ(recorder.count(EVENT_SAMPLERATE_CHANGED), 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(synth->getDrumTypeForSlot(i), p.drumSetup.drumType[i]) << i;

    // A new block size at the same rate is not a rate change.
    prepare(p, 44100, 256);
    EXPECT_EQ(recorder.count(EVENT_SAMPLERATE_CHANGED), 0);

    // 48000: once on the instance's aggregator and once globally.
    prepare(p, 48000, 512);
    EXPECT_EQ(recorder.count(EVENT_SAMPLERATE_CHANGED), 2);
    EXPECT_EQ(static_cast<float>(g_samplerate), 48000.0f);
    EXPECT_EQ(static_cast<double>(g_samplerate_double), 48000.0);
    // The factor is relative to 44100, here about 1.088.
    EXPECT_EQ(static_cast<float>(g_samplerateFactor), 48000.0f / 44100.0f);

    // The stored rate is process-wide: a second instance at that rate sends nothing.
    auto second = std::unique_ptr<OzmiTaploAudioProcessor>(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    EventCounter secondRecorder(second->getEventAggregator(), {EVENT_SAMPLERATE_CHANGED});
    prepare(*second, 48000, 512);
    EXPECT_EQ(secondRecorder.count(EVENT_SAMPLERATE_CHANGED), 0);
    EXPECT_EQ(recorder.count(EVENT_SAMPLERATE_CHANGED), 2);

    // Back to 44100 on the second: the first instance hears the global event too.
    prepare(*second, 44100, 512);
    // The second instance receives its own event and the global one, which makes 2. The first
    // receives only the global one, so its count goes from 2 to 3.
    EXPECT_EQ(secondRecorder.count(EVENT_SAMPLERATE_CHANGED), 2);
    EXPECT_EQ(recorder.count(EVENT_SAMPLERATE_CHANGED), 3);
}

TEST_F(ProcessorTest, BlockIsSilentAndTempoComesFromThePlayHead)
{
    auto& p = *processor;
    prepare(p, 44100, 512);

    {
        // No play head is set yet, so the block logs a warning and the tempo stays at the 120 from
        // SetUp.
        taplo_test::LogCapture log;
        EXPECT_TRUE(allZero(render(512)));
        EXPECT_TRUE(log.contains("WARNING, unable to get playhead"));
        EXPECT_EQ(static_cast<double>(g_bpm), 120.0);
    }

    FixedPlayHead head;
    p.setPlayHead(&head);
    head.bpm = 140.0;
    render(128);
    EXPECT_EQ(static_cast<double>(g_bpm), 140.0);
    head.bpm = 0; // a position without tempo keeps the last one
    render(128);
    EXPECT_EQ(static_cast<double>(g_bpm), 140.0);
    head.valid = false; // no position at all
    render(128);
    EXPECT_EQ(static_cast<double>(g_bpm), 140.0);
    // The processor keeps a bare pointer and outlives this local play head, so it must be detached
    // before the test body ends.
    p.setPlayHead(nullptr);
}

TEST_F(ProcessorTest, SubBlockMidiIsSplitByPosition)
{
    juce::MidiBuffer midi;
    // The positions sit on both sides of the cuts at 4096 and 8192, and 9000 is the last sample of
    // the 9001. An event on a cut belongs to the block that starts there.
    for (int pos : {0, 100, 4095, 4096, 8191, 9000})
        midi.addEvent(juce::MidiMessage::noteOn(1, pos % 24, 1.0f), pos);

    juce::MidiBuffer sub;
    std::vector<std::vector<int>> positions;
    for (int start = 0; start < 9001; start += 4096)
    {
        // The same sub buffer is passed each time, so the call has to empty it first. Positions
        // are relative to the block's start: 9000 - 8192 = 808 in the last block, which is 809
        // samples long.
        OzmiTaploAudioProcessor::collectSubBlockMidi(midi, start, std::min(4096, 9001 - start), sub);
        positions.emplace_back();
        for (const auto m : sub)
            positions.back().push_back(m.samplePosition);
    }
    const std::vector<std::vector<int>> expected = {{0, 100, 4095}, {0, 4095}, {808}};
    EXPECT_EQ(positions, expected);
}

TEST_F(ProcessorTest, LongBlocksRenderInSubBlocksWithTheirMidi)
{
    auto& p = *processor;
    prepare(p, 44100, 8192);
    EventCounter recorder(p.getEventAggregator(), {EVENT_NOTE_PLAYED});
    // Delivers what was posted before the loop, so that the clear in the first pass leaves no
    // older event to turn up among the notes.
    p.getEventAggregator()->deliverPostedEvents();

    // The last length exceeds the 8192 the processor was prepared for, so a host that sends more
    // than it announced is covered too.
    for (int length : {8096, 8097, 8192, 20000})
    {
        SCOPED_TRACE(length);
        recorder.received.clear();
        juce::MidiBuffer midi;
        // The notes sit at the first sample, the middle and the last sample. MIDI that reached
        // only the first part of a long block would lose the later two.
        midi.addEvent(juce::MidiMessage::noteOn(1, 0, 1.0f), 0);
        midi.addEvent(juce::MidiMessage::noteOn(1, 3, 1.0f), length / 2);
        midi.addEvent(juce::MidiMessage::noteOn(1, 11, 1.0f), length - 1);

        taplo_test::LogCapture log;
        // Without peaks above full scale the limiter moves this gain towards 1, to about 0.78
        // after 8096 samples. A gain still at 0.5 would mean that it had not run.
        p.brickWallGain[0] = 0.5f; // the limiter runs over the whole block
        const auto out = render(length, midi);
        EXPECT_FALSE(log.contains("buffer size too big"));
        EXPECT_TRUE(allFinite(out));
        EXPECT_GT(p.brickWallGain[0], 0.5f);

        p.getEventAggregator()->deliverPostedEvents();
        std::vector<int> notes;
        for (auto& r : recorder.received)
            notes.push_back(r.second);
        EXPECT_EQ(notes, (std::vector<int>{0, 3, 11}));
    }
}

TEST_F(ProcessorTest, DrumTypeChangeRecomputesStartNotes)
{
    auto& p = *processor;
    prepare(p, 44100, 512);
    p.drumSetup.drumType[3] = DRUM_TYPE_TOM;
    p.getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, 3, false);
    // Each entry is the sum of the notes taken by the slots before it. Slot 4 takes two notes, 4
    // and 5, so slot 5 starts at 6; a tom in slot 3 takes one.
    const int expected[10] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(p.drumSetup.startNoteMap[i], expected[i]) << i;
    EXPECT_EQ(p.getSynth()->getDrumTypeForSlot(3), DRUM_TYPE_TOM);

    // Any value recomputes from the current types.
    p.drumSetup.drumType[3] = DRUM_TYPE_HIHAT;
    // A hi-hat in slot 3 takes two notes where the tom took one, so slot 5 moves from 6 to 7. The
    // value 77 names no slot and has no influence on the result.
    p.getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, 77, false);
    EXPECT_EQ(p.drumSetup.startNoteMap[5], 7);
}

TEST_F(ProcessorTest, AccessorsShareTheEngine)
{
    auto& p = *processor;
    auto synth = p.getSynth();
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(p.getInstrumentBuffers(), synth->getInstrumentBuffers());
    auto buffers = p.getInstrumentBuffers();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ((*buffers)[static_cast<size_t>(i)].getGroup(), i < 3 ? 0 : 1);
    // Patterns lie one after the other in patternData, 160 values each, so pattern 2 starts at 2 *
    // 160.
    EXPECT_EQ(p.getSequencerPattern(2), p.patternData + 320);
    EXPECT_EQ(p.getParams()[0], 0.35); // the default kit's slot 0 kick, before any preparation
    EXPECT_NE(p.getProperties(), nullptr);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_TRUE(synth->getDrumSlot(i).initialized());
        // The slots are usable from construction but still hold the dummy type; the kit's types
        // reach the engine in prepareToPlay.
        EXPECT_EQ(synth->getDrumTypeForSlot(i), DRUM_TYPE_DUMMY);
    }
}

TEST_F(ProcessorTest, EditorIsBuiltAtItsSizeAndReleased)
{
    auto& p = *processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 1000);
    EXPECT_EQ(editor->getHeight(), 600);
    EXPECT_EQ(p.getActiveEditor(), editor.get());

    // With the editor still open the wait ends at its bound.
    taplo_test::LogCapture log;
    // The return value tells whether the editor is gone: false after 50 ms with a warning in the
    // log, true once the editor has been deleted.
    EXPECT_FALSE(p.waitForEditorToClose(50));
    EXPECT_TRUE(log.contains("WARNING: has editor"));
    editor.reset();
    EXPECT_EQ(p.getActiveEditor(), nullptr);
    EXPECT_TRUE(p.waitForEditorToClose(50));
}

TEST_F(ProcessorTest, DestructionWaitsForTheEditorWithoutHoldingTheLock)
{
    // The host deletes the editor while the processor is being destroyed on another
    // thread: the editor's destructor needs processorLock, so the wait must not hold it.
    auto* editor = processor->createEditorIfNeeded();
    ASSERT_NE(editor, nullptr);
    // Ownership moves to the thread below; TearDown would otherwise delete the processor a second
    // time.
    auto* raw = processor.release();
    std::atomic<bool> done{false};
    std::thread destroyer([&] {
        delete raw;
        done = true;
    });
    // Gives the other thread time to get into the destructor. It must still be waiting then,
    // because the editor exists.
    juce::Thread::sleep(200);
    EXPECT_FALSE(done.load());
    // Would deadlock if the waiting destructor held processorLock. Once the editor is gone the
    // wait ends and the join returns.
    delete editor;
    destroyer.join();
    EXPECT_TRUE(done.load());
}
