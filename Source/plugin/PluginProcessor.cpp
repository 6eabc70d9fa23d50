/*
 * Connects the host to the drum engine: it owns the parameter values, the event bus and the synth,
 * and renders and limits the audio. A parameter write from the host or the GUI is stored, marks
 * the affected section or the pan as dirty, and is then announced on the bus. For each block,
 * processBlock refreshes the bus-to-channel map, lets the synth render into the buffer and runs
 * the limiter. Preparation holds restoreLock while the kit is built, and the audio thread just
 * tries that lock, so it outputs silence instead of waiting. The destructor releases the synth
 * before the bus and waits for an open editor without holding a lock.
 */
#include "plugin/PluginProcessor.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "gui/editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

//==============================================================================
TaploParameter::TaploParameter(OzmiTaploAudioProcessor& owner, int n)
    : juce::AudioProcessorParameterWithID(juce::ParameterID(idFor(n), 1), idFor(n)), processor(owner), index(n)
{
}

// Hosts use this string to recognise a parameter in saved projects and automation, so changing the
// format or the numbering would detach existing data. Index 12 gives "param_12".
juce::String TaploParameter::idFor(int n)
{
    return "param_" + juce::String(n);
}

// The store is not limited to 0..1, but the host expects that range, so a stored 3.5 is reported
// as 1.
float TaploParameter::getValue() const
{
    return juce::jlimit(0.0f, 1.0f, static_cast<float>(processor.getParams()[index]));
}

// Takes the same path as every other write, so a host change also marks buffers dirty and sends an
// event.
void TaploParameter::setValue(float newValue)
{
    processor.setParameter(index, newValue);
}

// Reads the snapshot taken at construction, so later edits do not shift the default the host sees.
float TaploParameter::getDefaultValue() const
{
    return juce::jlimit(0.0f, 1.0f, static_cast<float>(processor.getKitDefault(index)));
}

// The name depends on the drum type in the slot, so it can change while the plugin runs;
// receiveEvent tells the host when that happens.
juce::String TaploParameter::getName(int maximumStringLength) const
{
    return getTaploParameterName(index, processor.drumSetup).substring(0, maximumStringLength);
}

juce::String TaploParameter::getLabel() const
{
    return processor.getParameterLabel(index);
}

// Formats the value passed in, not the stored one, because hosts also ask for the text of values
// that are not set.
juce::String TaploParameter::getText(float value, int maximumStringLength) const
{
    return juce::String::formatted("%.4f", static_cast<double>(value)).substring(0, maximumStringLength);
}

// Shows the stored value without the limit to 0..1, so it can differ from the text for getValue.
juce::String TaploParameter::getCurrentValueAsText() const
{
    return processor.getParameterText(index);
}

float TaploParameter::getValueForText(const juce::String& text) const
{
    // Text that does not start with a number parses as 0, and "1.5" is limited to 1.
    return juce::jlimit(0.0f, 1.0f, text.getFloatValue());
}

bool TaploParameter::isAutomatable() const
{
    return processor.isParameterAutomatable(index);
}

//==============================================================================
bool OzmiTaploAudioProcessor::multiOutputsFor(WrapperType type)
{
    // Under AAX the plugin offers a single stereo output.
    return type != wrapperType_AAX;
}

juce::AudioProcessor::BusesProperties OzmiTaploAudioProcessor::makeBusesProperties()
{
    // This runs while the base class is being constructed, so the format is taken from the static
    // JUCE query and not from the wrapperType member, which is not set yet.
    const auto stereo = juce::AudioChannelSet::stereo();
    if (!multiOutputsFor(juce::PluginHostType::getPluginLoadedAs()))
        return BusesProperties().withOutput("Output", stereo, true);

    // Gives 16 stereo outputs: the main bus, two groups, ten drums and three unnamed ones that
    // start disabled. Hosts refer to buses by position, so the order has to stay.
    auto buses = BusesProperties()
                     .withOutput("Main stereo bus", stereo, true)
                     .withOutput("group 1", stereo, true)
                     .withOutput("group 2", stereo, true);
    for (int i = 1; i <= 10; ++i)
        buses = buses.withOutput("drum " + juce::String(i), stereo, true);
    for (int i = 0; i < 3; ++i)
        buses = buses.withOutput({}, stereo, false);
    return buses;
}

OzmiTaploAudioProcessor::OzmiTaploAudioProcessor()
    : juce::AudioProcessor(makeBusesProperties()),
      EventListener(std::make_shared<EventAggregator>("eventAggregator")),
      subBlockBuffer(2 * maxOutputBuses, subBlockLength)
{
    // The parameter values must be in place before the synth is built on them, and the synth
    // exists before the host can see any parameter.
    const juce::ScopedLock sl(processorLock);

    brickWallGain[0] = 1.0f;
    brickWallGain[1] = 1.0f;
    name = "OzmiTaploAudioProcessor";

    setupFreqTab();
    createWaveTables();

    switch (wrapperType)
    {
    case wrapperType_VST: DBG2("I am a VST!"); break;
    case wrapperType_AudioUnit: DBG2("I am an audio unit!"); break;
    case wrapperType_AAX: DBG2("I am an AAX, hello mr Pro Tool!"); break;
    case wrapperType_Undefined: DBG2("I am undefined....how depressing!"); break;
    default:
        DBG2("who am I!?!?!");
        DBG2("start wrapperType <%i>", static_cast<int>(wrapperType));
        break;
    }

    // The bank holds the default kit's values from the start, so the host is told
    // them before anything plays and the first preparation's build changes none.
    setStandardParameters();
    // Copies the kit's values before anything can edit them; getKitDefault reads this copy.
    for (int n = 0; n < TAPLO_NUM_PARAMS; ++n)
        kitDefaults[static_cast<size_t>(n)] = params[n];

    synth = std::make_shared<PevraSynthesizer>(params, eventAggregator, this, drumSetup);
    synthCopyForDebug = synth;
    synth->setNoteStealingEnabled(true);

    for (int n = 0; n < TAPLO_NUM_PARAMS; ++n)
    {
        // addParameter takes ownership, so the raw pointer kept in parameterObjects must not be
        // deleted. Adding in index order keeps the host's parameter index equal to n.
        auto* parameter = new TaploParameter(*this, n);
        parameterObjects[static_cast<size_t>(n)] = parameter;
        addParameter(parameter);
    }

    // Registered after the synth is built, so drum type events sent during its construction do not
    // reach this listener.
    eventAggregator->registerForEvent(EVENT_DRUM_TYPE_CHANGED, this);
    drumSetup.updateStartNoteMap();

    // Room for the MIDI of one sub-block of an over-long host block.
    subBlockMidi.ensureSize(32768);
    // The buffer got its full size in the initialiser list, so long host blocks need no allocation
    // on the audio thread.
    subBlockBuffer.clear();
    updateOutputChannelMap();

    startTimer(PevraSynthesizer::activeTickMs);

    DBG2("running on host %s", juce::PluginHostType().getHostDescription());
    DBG2("end");
}

// The teardown has two locked stretches with an unlocked wait in between. The bus is switched off
// in the first but freed in the second, because an open editor may still use it.
OzmiTaploAudioProcessor::~OzmiTaploAudioProcessor()
{
    DBG2("%s", "");
    checkSynthDebug();
    {
        const juce::ScopedLock sl(processorLock);
        checkSynthDebug();
        DBGCLASS_SCOPE();
        stopTimer();

        DBG2("before synth.reset()");
        // Gives up this object's shares. A page that still holds the synth keeps it alive until
        // that page is gone.
        synth.reset();
        synthCopyForDebug.reset();
        DBG2("after synth.reset()");

        if (eventAggregator != nullptr)
        {
            // This object has to leave the bus before it is destroyed, or an event could be
            // delivered to a dead listener.
            eventAggregator->deRegisterListener(this);
            eventAggregator->setInactive();
        }
    }

    // An editor being destroyed takes processorLock, so the wait holds no lock.
    waitForEditorToClose(3000);

    const juce::ScopedLock sl(processorLock);
    eventAggregator.reset();
}

// Returns true once no editor is active and false when the time runs out, so an editor that stays
// open cannot block the host for good.
bool OzmiTaploAudioProcessor::waitForEditorToClose(int maxMs)
{
    auto* editor = getActiveEditor();
    if (editor == nullptr)
        return true;

    DBG2("WARNING: has editor %p", static_cast<void*>(editor));
    const auto start = juce::Time::getMillisecondCounter();
    while (getActiveEditor() != nullptr)
    {
        // The subtraction is done on unsigned values, so it still gives the elapsed time if the
        // millisecond counter wraps during the wait.
        if (static_cast<int>(juce::Time::getMillisecondCounter() - start) >= maxMs)
        {
            DBG2("WARNING: editor still open after %i ms, going on without waiting for it", maxMs);
            return false;
        }
        juce::Thread::sleep(20);
    }
    return true;
}

//==============================================================================
const juce::String OzmiTaploAudioProcessor::getName() const
{
    return "OzmiTaplo2";
}

bool OzmiTaploAudioProcessor::acceptsMidi() const
{
    return true;
}

bool OzmiTaploAudioProcessor::producesMidi() const
{
    return false;
}

bool OzmiTaploAudioProcessor::silenceInProducesSilenceOut() const
{
    return false;
}

double OzmiTaploAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool OzmiTaploAudioProcessor::hasEditor() const
{
    return true;
}

int OzmiTaploAudioProcessor::getNumPrograms()
{
    return 1;
}

int OzmiTaploAudioProcessor::getCurrentProgram()
{
    return 0;
}

void OzmiTaploAudioProcessor::setCurrentProgram(int)
{
    DBGCLASS_SCOPE();
    setDirty(-1);
}

const juce::String OzmiTaploAudioProcessor::getProgramName(int)
{
    return {};
}

void OzmiTaploAudioProcessor::changeProgramName(int, const juce::String&)
{
}

// Channel names count from 1: index 0 is "1".
const juce::String OzmiTaploAudioProcessor::getInputChannelName(int channelIndex) const
{
    return juce::String(channelIndex + 1);
}

const juce::String OzmiTaploAudioProcessor::getOutputChannelName(int channelIndex) const
{
    return juce::String(channelIndex + 1);
}

bool OzmiTaploAudioProcessor::isInputChannelStereoPair(int) const
{
    return true;
}

bool OzmiTaploAudioProcessor::isOutputChannelStereoPair(int) const
{
    return true;
}

void OzmiTaploAudioProcessor::releaseResources()
{
}

bool OzmiTaploAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // The plugin is a pure instrument, so a layout with an enabled input is refused.
    for (const auto& set : layouts.inputBuses)
        if (!set.isDisabled())
            return false;

    // The main output must be present and stereo; the limiter works on its two channels.
    if (layouts.outputBuses.isEmpty() || layouts.outputBuses[0] != juce::AudioChannelSet::stereo())
        return false;

    // Each further bus may be stereo or switched off, but not mono or surround.
    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& set = layouts.outputBuses.getReference(i);
        if (!set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

juce::AudioProcessorEditor* OzmiTaploAudioProcessor::createEditor()
{
    // The editor gets a share of the event bus as well as a reference to this processor, which is
    // why the destructor waits for it to close.
    auto* editor = new OzmiTaploAudioProcessorEditor(*this, eventAggregator, propertySet);
    ++editorWatch.open;
    editor->addComponentListener(&editorWatch);
    return editor;
}

//==============================================================================
std::shared_ptr<PevraSynthesizer> OzmiTaploAudioProcessor::getSynth()
{
    if (synth == nullptr)
        DBG2("WARNING: no synth!");
    if (!okPointer(this))
        DBG2("WARNING: this is bad pointer %p !!!", static_cast<void*>(this));
    checkSynthDebug();
    return synth;
}

std::shared_ptr<InstrumentBuffers> OzmiTaploAudioProcessor::getInstrumentBuffers()
{
    // Gives null once the synth has been released, so callers have to check.
    return synth != nullptr ? synth->getInstrumentBuffers() : nullptr;
}

bool OzmiTaploAudioProcessor::supportMultiOutputs() const
{
    if (!multiOutputsFor(wrapperType))
    {
        DBG2("setting support multioutputs to false for AAX temporarely");
        return false;
    }
    return true;
}

void OzmiTaploAudioProcessor::checkSynthDebug()
{
    if (synth == nullptr || synthCopyForDebug == nullptr)
        DBG2("WARNING: synth doesn't exist");
    else if (synth != synthCopyForDebug)
        DBG2("WARNING: synth and synthCopyForDebug is not same");
}

void OzmiTaploAudioProcessor::receiveEvent(EventType type, int)
{
    if (type != EVENT_DRUM_TYPE_CHANGED)
        return;
    // The note map is brought up to date before the host is told, so a host that asks for names at
    // once gets the new layout.
    drumSetup.updateStartNoteMap();
    // Parameter names follow the drum types.
    updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
}

void OzmiTaploAudioProcessor::timerCallback()
{
    checkSynthDebug();
}

void OzmiTaploAudioProcessor::engineIdleChanged(bool idle)
{
    // The check runs at 10 Hz while the engine is busy and sleeps while it idles;
    // the engine's own slow tick notices the next block or event and wakes it.
    if (idle)
        stopTimer();
    else if (!isTimerRunning())
        startTimer(PevraSynthesizer::activeTickMs);
}

//==============================================================================
void OzmiTaploAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // The rates are compared as floats, so a difference too small for a float does not count as a
    // new rate. A real change is stored globally before the events go out, so listeners that read
    // the global rate see the new one.
    const double currentRate = getSampleRate();
    if (static_cast<float>(g_samplerate) != static_cast<float>(currentRate))
    {
        DBG2("New samplerate!");
        setGlobalSampleRate(currentRate);
        eventAggregator->sendEvent(EVENT_SAMPLERATE_CHANGED, 0, false);
        eventAggregator->sendGlobalEvent(EVENT_SAMPLERATE_CHANGED, 0);
    }

    DBG2("sampleRate %f, samplesPerBlock %i", sampleRate, samplesPerBlock);
    setGlobalSampleRate(sampleRate);
    // Not while a restore on another thread is rebuilding the kit.
    const StateCallWrites::Scope call(stateCallWrites);
    // While this lock is held, processBlock cannot take it and outputs silence, so the audio
    // thread does not see a half-built kit.
    const juce::ScopedLock sl(restoreLock);
    // The kit is built after the host's rate is stored, so its voices start at that rate.
    synth->setCorrectDrumTypesInsteadOfDummysIfNeeded();
    updateOutputChannelMap();
}

// Maps two fixed entries per bus to channels of the host's buffer, which holds just the enabled
// buses. With the main bus on, group 1 off and group 2 on, entries 0 and 1 map to channels 0 and
// 1, entries 2 and 3 are -1, and entries 4 and 5 map to channels 2 and 3.
void OzmiTaploAudioProcessor::updateOutputChannelMap()
{
    std::fill(std::begin(outputChannelMap), std::end(outputChannelMap), -1);
    int channel = 0;
    const int numBuses = std::min(getBusCount(false), maxOutputBuses);
    for (int b = 0; b < numBuses; ++b)
    {
        const auto* bus = getBus(false, b);
        const int numChannels = bus != nullptr && bus->isEnabled() ? bus->getNumberOfChannels() : 0;
        for (int c = 0; c < numChannels && c < 2; ++c)
            outputChannelMap[2 * b + c] = channel + c;
        // Advances by the bus's full channel count, even though at most two of its channels are
        // mapped, so later buses keep their right position.
        channel += numChannels;
    }
}

// -1 covers both an index out of range and a bus that is switched off; the caller must skip that
// output.
int OzmiTaploAudioProcessor::getOutputChannelIndex(int outputChannel) const
{
    if (outputChannel < 0 || outputChannel >= 2 * maxOutputBuses)
        return -1;
    return outputChannelMap[outputChannel];
}

void OzmiTaploAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    // The audio thread's log lines are queued, never written here.
    const taplo_log::RealtimeScope realtimeLogging;

    // The buffer can hold old data from the host. Since long blocks are added into it below, what
    // is not cleared here would be mixed into the output.
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        if (ch < buffer.getNumChannels())
            buffer.clear(ch, 0, buffer.getNumSamples());

    const int n = buffer.getNumSamples();
    // An empty block leaves before the lock attempt, so it is not counted as silenced.
    if (n <= 0)
        return;

    // The first preparation is building the kit: this block is silent and its
    // notes are dropped, rather than waiting for the build. (A slot that a restore
    // or a type change rebuilds is skipped on its own lock.)
    const juce::ScopedTryLock building(restoreLock);
    // The losses are counted so that getAudioLosses can report them.
    if (!building.isLocked())
    {
        int notes = 0;
        // Counts real note-ons: three bytes, status 0x90 to 0x9F on any channel, and a velocity
        // other than 0. The bytes 0x93, 0x24, 0x40 count, while 0x93, 0x24, 0x00 is a note-off by
        // MIDI convention and does not.
        for (const auto metadata : midi)
            notes += metadata.numBytes == 3 && (metadata.data[0] & 0xf0) == 0x90 && metadata.data[2] != 0 ? 1 : 0;
        // Relaxed order is enough because these are plain counters that guard no other data.
        silencedBlocks.fetch_add(1, std::memory_order_relaxed);
        notesInSilencedBlocks.fetch_add(notes, std::memory_order_relaxed);
        buffer.clear();
        midi.clear();
        return;
    }

    if (auto* playHead = getPlayHead())
    {
        // Both the position and the tempo are optional. If the host gives neither, g_bpm keeps its
        // last value.
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm())
                g_bpm = *bpm;
    }
    else
    {
        DBG2("WARNING, unable to get playhead");
    }

    // Done before rendering so that the synth's output goes to the channels of the current bus
    // layout.
    updateOutputChannelMap();

    if (n <= MAX_HANDLED_SIZE_FROM_HOST)
    {
        synth->renderNextBlock(buffer, midi, 0, n);
    }
    else
    {
        // A longer block is rendered in sub-blocks, each with the MIDI that falls in it.
        const int numChannels = std::min(buffer.getNumChannels(), subBlockBuffer.getNumChannels());
        // Walks the block in steps of subBlockLength, with a shorter last step for the rest: a
        // block 2.5 times that long takes two full passes and one half pass.
        for (int pos = 0; pos < n; pos += subBlockLength)
        {
            const int len = std::min(subBlockLength, n - pos);
            collectSubBlockMidi(midi, pos, len, subBlockMidi);

            // The last argument keeps the memory already allocated, so the audio thread does not
            // allocate. The clear that follows removes the previous pass's sound.
            subBlockBuffer.setSize(numChannels, subBlockLength, false, false, true);
            subBlockBuffer.clear();
            synth->renderNextBlock(subBlockBuffer, subBlockMidi, 0, len);
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.addFrom(ch, pos, subBlockBuffer, ch, 0, len);
        }
    }

    brickWallLimiter(buffer);
}

// The counters are read one by one while audio may be running, so together they need not describe
// exactly the same moment.
OzmiTaploAudioProcessor::AudioLosses OzmiTaploAudioProcessor::getAudioLosses() const
{
    AudioLosses losses;
    losses.silencedBlocks = silencedBlocks.load(std::memory_order_relaxed);
    losses.notesInSilencedBlocks = notesInSilencedBlocks.load(std::memory_order_relaxed);
    if (synth != nullptr)
    {
        losses.busySlotNotes = synth->getBusySlotNotes();
        losses.busySlotStretches = synth->getBusySlotStretches();
    }
    return losses;
}

void OzmiTaploAudioProcessor::collectSubBlockMidi(const juce::MidiBuffer& source, int start, int length,
                                                  juce::MidiBuffer& dest)
{
    // Takes events in the half-open range from start to start + length and moves them to the
    // sub-block's own time. With start 512 and length 512, an event at 1023 lands at 511 and one
    // at 1024 is left for the next call, so no event is played twice or lost at a border.
    dest.clear();
    for (auto it = source.findNextSamplePosition(start); it != source.cend(); ++it)
    {
        const auto event = *it;
        if (event.samplePosition >= start + length)
            break;
        dest.addEvent(event.data, event.numBytes, event.samplePosition - start);
    }
}

// Keeps the first two channels at or below full scale, each with its own gain, which carries over
// from block to block. The gain drops at once on a peak and then closes 0.01 % of its distance to
// 1 per sample, so half the distance takes about 6,900 samples. Further channels pass unchanged.
void OzmiTaploAudioProcessor::brickWallLimiter(juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    for (int c = 0; c < 2 && c < buffer.getNumChannels(); ++c)
    {
        float* data = buffer.getWritePointer(c);
        float g = brickWallGain[c];
        // The usual block: the gain has settled where its recovery no longer
        // moves it, and no sample is above 1. Each step would then only scale
        // by g and keep g, so do that in one pass. (A NaN is not above 1 in
        // the step either.)
        if (static_cast<float>(static_cast<double>(g) * 0.9999 + 0.0001) == g)
        {
            bool above = false;
            int i = 0;
#if defined(__SSE2__)
            // Clearing the sign bit of each float gives its absolute value, so one comparison
            // catches peaks of both signs, four samples at a time.
            const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            const __m128 one = _mm_set1_ps(1.0f);
            __m128 anyAbove = _mm_setzero_ps();
            for (; i + 4 <= numSamples; i += 4)
                anyAbove = _mm_or_ps(anyAbove, _mm_cmpgt_ps(_mm_and_ps(_mm_loadu_ps(data + i), signMask), one));
            above = _mm_movemask_ps(anyAbove) != 0;
#endif
            // Checks the up to three samples left over by the vector loop, or the whole block
            // where SSE2 is not available.
            for (; i < numSamples; ++i)
                above |= std::abs(data[i]) > 1.0f;
            if (!above)
            {
                // At a gain of exactly 1 the samples are left untouched. The stored gain needs no
                // update on this path because a step would not change it.
                if (g != 1.0f)
                    for (int i = 0; i < numSamples; ++i)
                        data[i] = g * data[i];
                continue;
            }
        }
        for (int i = 0; i < numSamples; ++i)
        {
            const float magnitude = std::abs(data[i]);
            // A sample of 2.0 at gain 1 gives t = 0.5, so the output is 1.0 and the gain then
            // recovers to 0.50005. The gain is lowered before the sample is scaled, so the peak
            // itself is already held back. A gain already below t stays as it is.
            if (static_cast<double>(magnitude) > 1.0)
            {
                const float t = 1.0f / magnitude;
                if (g > t)
                    g = t;
            }
            data[i] = g * data[i];
            g = static_cast<float>(static_cast<double>(g) * 0.9999 + 0.0001);
        }
        // Saved so that the next block continues the recovery without a jump in level.
        brickWallGain[c] = g;
    }
}

//==============================================================================
int OzmiTaploAudioProcessor::getNumParameters()
{
    return TAPLO_NUM_PARAMS;
}

float OzmiTaploAudioProcessor::getParameter(int index)
{
    // Gives the raw stored value, which may lie outside 0..1, unlike TaploParameter::getValue.
    if (index < 0 || index >= TAPLO_NUM_PARAMS)
    {
        DBG2("WARNING, asking for param %i when only having %i", index, TAPLO_NUM_PARAMS);
        return 0.0f;
    }
    return static_cast<float>(params[index]);
}

const juce::String OzmiTaploAudioProcessor::getParameterText(int index)
{
    if (index < 0 || index >= TAPLO_NUM_PARAMS)
    {
        DBG2("bad index %i", index);
        return {};
    }
    return juce::String::formatted("%.4f", params[index].load());
}

juce::String OzmiTaploAudioProcessor::getParameterLabel(int index) const
{
    return getTaploParameterName(index, drumSetup);
}

const juce::String OzmiTaploAudioProcessor::getParameterName(int index)
{
    return getParameterLabel(index);
}

bool OzmiTaploAudioProcessor::isParameterAutomatable(int index) const
{
    return isTaploParameterAutomatable(index);
}

void OzmiTaploAudioProcessor::setParameter(int index, float value)
{
    // The host's write joins the GUI's path here, so both get the same index check, dirty marks
    // and event.
    setParameterValue(index, static_cast<double>(value));
}

void OzmiTaploAudioProcessor::setParameterValue(int index, double value)
{
    if (index < 0 || index >= TAPLO_NUM_PARAMS)
    {
        DBG2("WARNING: setParameter with bad index %i, ignored", index);
        return;
    }
    // The value is stored before anything is marked or announced, so whoever reacts reads the new
    // one.
    params[index] = value;
    parameterChanged(index);
    announceParameter(index);
}

void OzmiTaploAudioProcessor::parameterChanged(int index)
{
    // Within each section, local parameters from 45 up affect just the pan, so the sound need not
    // be rendered again. Index 2 * TAPLO_PARAMS_PER_SECTION + 44 marks section 2 dirty, and the
    // next index sets panDirty instead.
    if (index % TAPLO_PARAMS_PER_SECTION > 44)
    {
        if (synth != nullptr)
            synth->panDirty = true;
    }
    else
    {
        setDirty(index / TAPLO_PARAMS_PER_SECTION);
    }
}

void OzmiTaploAudioProcessor::announceParameter(int index)
{
    // The destructor releases the bus, so a write after that is stored without an event.
    if (eventAggregator == nullptr)
        return;
    // Hosts also write parameters from their audio thread, which must not wait for
    // the bus: there the parameter is marked and its event delivered from the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        eventAggregator->sendEvent(EVENT_PARAM_UPDATE, index, true);
    else
        eventAggregator->postEvent(EVENT_PARAM_UPDATE, index, false);
}

void OzmiTaploAudioProcessor::setDirty(int section)
{
    // There is no synth during the early part of construction or after teardown has begun, and
    // then there are no buffers to mark.
    if (synth != nullptr)
        synth->setDirtyBuffer(true, section);
}

void OzmiTaploAudioProcessor::setStandardParameters()
{
    // Writes straight into the store, past setParameterValue, so no section is marked and no event
    // is sent. At construction neither is needed, as the synth is built afterwards.
    DBG2("setting standard parameters");
    writeKitDefaults(params, drumSetup);
}

double OzmiTaploAudioProcessor::getKitDefault(int index) const
{
    // An index out of range gets the middle value 0.5 instead of reading past the array.
    return index >= 0 && index < TAPLO_NUM_PARAMS ? kitDefaults[static_cast<size_t>(index)] : 0.5;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plugin wrapper calls this once per instance and takes ownership of the result.
    return new OzmiTaploAudioProcessor();
}
