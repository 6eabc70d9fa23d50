#include "engine/PevraSynthesizer.h"

#include "core/PluginProcessor.h"
#include "core/debug.h"

#include <cmath>

//==============================================================================
InstrumentBuffer::InstrumentBuffer() : juce::AudioBuffer<float>(2, MAX_HANDLED_SIZE_FROM_HOST)
{
    clear();
    reset();
    group = 0;
    gains[0] = 1.0f;
    gains[1] = 1.0f;
}

void InstrumentBuffer::reset()
{
    usedThisBlock = false;
    maxLevel = 0.0f;
}

void InstrumentBuffer::findMaxLevel(int start, int num)
{
    const float m = getMagnitude(start, num);
    if (levelRead.exchange(false))
        maxLevel = m;
    else if (m > maxLevel.load())
        maxLevel = m;
}

//==============================================================================
PevraSynthesizer::PevraSynthesizer(double* params_, std::shared_ptr<EventAggregator> aggregator,
                                   OzmiTaploAudioProcessor* owner_, DrumSetup& setup)
    : EventListener(aggregator),
      owner(owner_),
      params(params_),
      groupBufferA(2, MAX_HANDLED_SIZE_FROM_HOST),
      groupBufferB(2, MAX_HANDLED_SIZE_FROM_HOST),
      drumSetup(&setup)
{
    for (auto& entry : noteToSlot)
        entry = -1;

    DBGCLASS_SCOPE();
    const juce::ScopedLock sl(getLock());

    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        DBG2("%i/%i", i + 1, TAPLO_NUM_SLOTS);
        auto& slot = drumSlots[static_cast<size_t>(i)];
        slot.setSynth(this);
        slot.setSectionNr(i);
        slot.setParams(params);
        slot.setEventAggregator(aggregator);
        slot.setDrumType(DRUM_TYPE_DUMMY);
    }

    instrumentBuffers = std::make_shared<InstrumentBuffers>();
    groupBufferA.clear();
    groupBufferB.clear();
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
        (*instrumentBuffers)[static_cast<size_t>(i)].setGroup(i < 3 ? 0 : 1);

    name = "PevraSynthesizer";
    aggregator->registerForEvent(EVENT_PLAY_DRUM, this);
    aggregator->registerForEvent(EVENT_PARAM_UPDATE, this);
    aggregator->registerForEvent(EVENT_SAMPLERATE_CHANGED, this);
    aggregator->registerForEvent(EVENT_DRUM_TYPE_CHANGED, this);

    setDirtyBuffer(true, -1);
    startTimerHz(10);
    constructorFinished = true;
    updateNoteToSlot();
}

PevraSynthesizer::~PevraSynthesizer()
{
    DBGCLASS_SCOPE();
    stopTimer();
    if (eventAggregator != nullptr)
        eventAggregator->deRegisterListener(this);
    // Pages that still hold the buffers keep them alive.
    instrumentBuffers.reset();
}

void PevraSynthesizer::updateNoteToSlot()
{
    for (int n = 0; n < DrumSetup::numNotes; ++n)
        noteToSlot[n] = drumSetup->noteToSection(n);
}

void PevraSynthesizer::setCorrectDrumTypesInsteadOfDummysIfNeeded()
{
    if (!needSetCorrectDrumTypes)
        return;
    const juce::ScopedLock sl(getLock());
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        DBG2("%i/%i", i + 1, TAPLO_NUM_SLOTS);
        getDrumSlot(i).setDrumType(static_cast<DRUM_TYPE>(drumSetup->drumType[i]));
    }
    needSetCorrectDrumTypes = false;
}

void PevraSynthesizer::setDirtyBuffer(bool, int section)
{
    if (section == -1)
    {
        for (auto& slot : drumSlots)
            slot.setDirty(true);
    }
    else if (section >= 0 && section < TAPLO_NUM_SLOTS)
    {
        getDrumSlot(section).setDirty(true);
    }
    else if (section < 20 || section > 22)
    {
        return;
    }
    updateNoteToSlot();
}

void PevraSynthesizer::receiveEvent(EventType type, int value)
{
    if (type == EVENT_PLAY_DRUM)
    {
        DBG2("kcik! optionalValue %i", value);
        onNoteOn(juce::MidiMessage::noteOn(1, drumSetup->startNoteFor(value), 1.0f));
    }
    if (type == EVENT_SAMPLERATE_CHANGED)
    {
        setDirtyBuffer(true, -1);
        updateNoteToSlot();
    }
    if (type == EVENT_DRUM_TYPE_CHANGED)
    {
        if (value > 11)
            DBG2("WARNING: high value optionalValue %i", value);
        if (value >= 0 && value < TAPLO_NUM_SLOTS)
        {
            skipNoteOn = true;
            const auto drumType = static_cast<DRUM_TYPE>(drumSetup->drumType[value]);
            getDrumSlot(value).setDrumType(drumType);
            DBG2("slot %i - %s - %i", value, drumTypeToName(drumType).toRawUTF8(), static_cast<int>(drumType));
            skipNoteOn = false;
            updateNoteToSlot();
            // The processor rebuilds the start notes after this handler: read them again later.
            setTimeout([this] { updateNoteToSlot(); }, 1000, 0);
        }
    }
}

void PevraSynthesizer::timerCallback()
{
    if (eventAggregator != nullptr)
        eventAggregator->deliverPostedEvents();
    triggerTimeouts();
}

void PevraSynthesizer::checkSampleRate()
{
    const double rate = owner->getSampleRate();
    if (static_cast<float>(g_samplerate) != static_cast<float>(rate))
    {
        DBG2("New samplerate!");
        setGlobalSampleRate(rate);
        // This may run on the audio thread: the events are delivered from the message thread.
        eventAggregator->postEvent(EVENT_SAMPLERATE_CHANGED, 0, false);
        eventAggregator->postEvent(EVENT_SAMPLERATE_CHANGED, 0, true);
    }
    setGlobalSampleRate(rate);
}

void PevraSynthesizer::recomputePanGains()
{
    const float halfPower = std::sqrt(0.5f);
    for (int i = 0; i < 10; ++i)
    {
        const float volume = static_cast<float>(params[i * 50 + 47]);
        const float pan = static_cast<float>(params[i * 50 + 46]);
        auto& buffer = (*instrumentBuffers)[static_cast<size_t>(i)];
        buffer.gains[0] = volume * std::sqrt(1.0f - pan) * halfPower;
        buffer.gains[1] = volume * std::sqrt(pan) * halfPower;
    }
}

void PevraSynthesizer::renderNextBlock(juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi, int startSample,
                                       int numSamples)
{
    if (params == nullptr)
    {
        DBG2("params not set");
        return;
    }
    if (!constructorFinished)
    {
        DBG2("WARNING: constructor not finished!");
        return;
    }
    if (owner->getSampleRate() == 0.0)
    {
        DBG2("WARNING: owner->getSampleRate() == 0");
        return;
    }

    const juce::ScopedLock sl(getLock());

    if (panDirty.exchange(false))
        recomputePanGains();

    groupBufferA.clear(startSample, numSamples);
    groupBufferB.clear(startSample, numSamples);

    auto event = midi.findNextSamplePosition(startSample);
    while (numSamples > 0)
    {
        const bool used = event != midi.cend() && (*event).samplePosition < startSample + numSamples;
        const int numThisTime = used ? (*event).samplePosition - startSample : numSamples;
        if (numThisTime > 0)
            renderBlocks(out, startSample, numSamples, numThisTime);
        if (used)
        {
            pevraHandleMidiEvent((*event).getMessage());
            ++event;
        }
        startSample += numThisTime;
        numSamples -= numThisTime;
    }
}

void PevraSynthesizer::pevraHandleMidiEvent(const juce::MidiMessage& m)
{
    if (!constructorFinished)
    {
        DBG2("WARNING: constructor not finished!");
        return;
    }
    checkSampleRate();

    const int size = m.getRawDataSize();
    if (size < 1 || size > 3)
    {
        DBG2("wrong midi data size %i", size);
        return;
    }
    const int status = m.getRawData()[0] & 0xff;
    if (m.isAftertouch() || (status >= 0xd0 && status <= 0xdf))
        return;

    if (m.isNoteOn())
    {
        onNoteOn(m);
        eventAggregator->postEvent(EVENT_NOTE_PLAYED, m.getNoteNumber() % DrumSetup::numNotes, false);
        return;
    }
    // Note-offs, controllers and the pitch wheel reach no drum: every hit plays to its end.
    handleMidiEvent(m);
}

void PevraSynthesizer::onNoteOn(const juce::MidiMessage& m)
{
    if (skipNoteOn)
    {
        DBG2("Skipping noteon skince skipNoteOn is set.");
        return;
    }
    checkSampleRate();

    const int n = m.getNoteNumber() % DrumSetup::numNotes;
    const int slotNr = noteToSlot[n];
    if (slotNr < 0)
    {
        DBG2("skip starting since no slot is found for note %i", n);
        return;
    }
    auto& slot = getDrumSlot(slotNr);
    if (!slot.readyForNotes())
    {
        DBG2("WARNING: readyForNotes is false");
        return;
    }
    // The slot chokes what sounds and hands out a free voice. The placeholder voice
    // is silent and is never started.
    slot.noteOn(m);
}

void PevraSynthesizer::renderBlocks(juce::AudioBuffer<float>& out, int startSample, int, int numThisTime)
{
    for (auto& buffer : *instrumentBuffers)
        buffer.reset();

    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        auto& slot = getDrumSlot(i);
        const juce::ScopedTryLock tryLock(slot.slotLock);
        if (!tryLock.isLocked())
        {
            DBG2("WARNING: failed to lock slot %i, perhaps in the middle of switching, skip render, continue with next",
                 i);
            continue;
        }
        auto& buffer = (*instrumentBuffers)[static_cast<size_t>(i)];
        for (auto& voice : slot.getVoices())
        {
            if (!voice->isVoiceActive())
                continue;
            const juce::ScopedLock vl(slot.voiceLock);
            if (!buffer.usedThisBlock)
                buffer.clear(startSample, numThisTime);
            voice->renderNextBlock(buffer, startSample, numThisTime);
            buffer.usedThisBlock = true;
        }
    }

    handleBuffersAndGroups(out, startSample, numThisTime);
}

void PevraSynthesizer::handleBuffersAndGroups(juce::AudioBuffer<float>& out, int start, int num)
{
    for (auto& buffer : *instrumentBuffers)
    {
        if (!buffer.usedThisBlock)
            continue;
        buffer.findMaxLevel(start, num);
        auto& bus = buffer.getGroup() == 0 ? groupBufferA : groupBufferB;
        bus.addFrom(0, start, buffer, 0, start, num, buffer.gains[0]);
        bus.addFrom(1, start, buffer, 1, start, num, buffer.gains[1]);
    }

    if (out.getNumChannels() >= 2)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            out.addFrom(ch, start, groupBufferA, ch, start, num);
            out.addFrom(ch, start, groupBufferB, ch, start, num);
        }
    }

    if (owner->supportMultiOutputs())
        copyDrumsBuffersToOutputs(out, start, num);
}

void PevraSynthesizer::copyDrumsBuffersToOutputs(juce::AudioBuffer<float>& out, int start, int num)
{
    // Output channel c of the full layout belongs to bus c / 2; the processor knows
    // where each enabled bus lies in this block's buffer.
    auto addTo = [&](int outputChannel, const juce::AudioBuffer<float>& source, int sourceChannel) {
        const int index = owner->getOutputChannelIndex(outputChannel);
        if (index >= 0 && index < out.getNumChannels())
            out.addFrom(index, start, source, sourceChannel, start, num);
    };

    addTo(2, groupBufferA, 0);
    addTo(3, groupBufferA, 1);
    addTo(4, groupBufferB, 0);
    addTo(5, groupBufferB, 1);
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        const auto& buffer = (*instrumentBuffers)[static_cast<size_t>(i)];
        if (!buffer.usedThisBlock)
            continue;
        addTo(6 + 2 * i, buffer, 0);
        addTo(7 + 2 * i, buffer, 1);
    }
}
