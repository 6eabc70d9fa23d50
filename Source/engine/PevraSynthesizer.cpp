#include "engine/PevraSynthesizer.h"

#include "engine/EngineHost.h"
#include "core/SequencerPattern.h"
#include "core/debug.h"
#include "voices/HiHatVoice.h"
#include "voices/ZintuVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

//==============================================================================
PevraSynthesizer::PevraSynthesizer(ParamValue* params_, std::shared_ptr<EventAggregator> aggregator,
                                   EngineHost* host_, DrumSetup& setup)
    : EventListener(aggregator),
      ExtendedTimer([this] { return nowMs(); }),
      mixer(params_, host_),
      host(host_),
      sequencer(host_->getSequencerStore()),
      params(params_),
      drumSetup(&setup),
      dummySound(new DummySound())
{
    for (auto& entry : noteToSlot)
        entry = -1;
    for (auto& entry : laneStartNote)
        entry = 0;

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
}

//==============================================================================
void PevraSynthesizer::updateNoteToSlot()
{
    for (int n = 0; n < DrumSetup::numNotes; ++n)
        noteToSlot[n] = drumSetup->noteToSection(n);
    for (int lane = 0; lane < SEQUENCER_LANES; ++lane)
        laneStartNote[lane] = drumSetup->startNoteFor(lane);
}

void PevraSynthesizer::setCorrectDrumTypesInsteadOfDummysIfNeeded()
{
    if (!needSetCorrectDrumTypes)
        return;
    const juce::ScopedLock sl(getLock());
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        DBG2("%i/%i", i + 1, TAPLO_NUM_SLOTS);
        auto& slot = getDrumSlot(i);
        if (slot.getDrumType() != DRUM_TYPE_DUMMY)
        {
            // Built by a restored state: rebuilding would overwrite its parameters and sounds.
            DBG2("slot %i already holds %s, kept", i, drumTypeToName(slot.getDrumType()).toRawUTF8());
            continue;
        }
        slot.setDrumType(static_cast<DRUM_TYPE>(drumSetup->drumType[i].load()));
    }
    needSetCorrectDrumTypes = false;
}

void PevraSynthesizer::setDirtyBuffer(bool, int section)
{
    if (section == -1)
    {
        for (auto& slot : drumSlots)
            slot.setDirty(true);
        for (int strip = 0; strip < 3; ++strip)
            mixer.updateStrip(strip);
    }
    else if (section >= 0 && section < TAPLO_NUM_SLOTS)
    {
        getDrumSlot(section).setDirty(true);
    }
    else if (section >= 20 && section <= 22)
    {
        mixer.updateStrip(section - 20);
    }
    else
    {
        return;
    }
    updateNoteToSlot();
}

//==============================================================================
bool PevraSynthesizer::pushCommand(CommandType type, int value)
{
    const juce::SpinLock::ScopedLockType sl(commandWriteLock);
    const auto scope = commandFifo.write(1);
    if (scope.blockSize1 + scope.blockSize2 < 1)
    {
        DBG2("WARNING: command queue full, dropped %i %i", static_cast<int>(type), value);
        return false;
    }
    auto& slot = commands[static_cast<size_t>(scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    slot.type = type;
    slot.value = value;
    return true;
}

void PevraSynthesizer::handleQueuedCommands()
{
    const int ready = commandFifo.getNumReady();
    if (ready <= 0)
        return;
    const auto scope = commandFifo.read(ready);
    auto run = [this](int start, int size) {
        for (int k = 0; k < size; ++k)
        {
            const auto command = commands[static_cast<size_t>(start + k)];
            switch (command.type)
            {
            case CommandType::playNote:
                onNoteOn(juce::MidiMessage::noteOn(1, juce::jlimit(0, 127, command.value), 1.0f));
                break;
            case CommandType::sequencerStart:
                sequencerMidiEvent(juce::MidiMessage::noteOn(1, juce::jlimit(0, 127, command.value), 1.0f));
                break;
            case CommandType::sequencerPattern:
                if (sequencerPatternPlaying && sequencer.sequencerAutoPlayMode)
                    activeSequencerPattern = command.value;
                else
                    DBG2("skip setting activeSequencerPattern sequencerPatternPlaying %i sequencer.sequencerAutoPlayMode %i",
                         static_cast<int>(sequencerPatternPlaying.load()),
                         static_cast<int>(sequencer.sequencerAutoPlayMode));
                break;
            }
        }
    };
    run(scope.startIndex1, scope.blockSize1);
    run(scope.startIndex2, scope.blockSize2);
}

void PevraSynthesizer::playDrumFromAnyThread(int slot)
{
    if (slot < 0 || slot >= TAPLO_NUM_SLOTS)
    {
        DBG2("WARNING: no slot %i to play", slot);
        return;
    }
    pushCommand(CommandType::playNote, drumSetup->startNoteFor(slot));
}

void PevraSynthesizer::receiveEvent(EventType type, int value)
{
    if (type == EVENT_PLAY_DRUM)
    {
        DBG2("kcik! optionalValue %i", value);
        // Started by the audio thread at its next block, so only it touches voices.
        playDrumFromAnyThread(value);
    }
    if (type == EVENT_SAMPLERATE_CHANGED)
    {
        setDirtyBuffer(true, -1);
        updateNoteToSlot();
        // A Zintu note's length is counted in samples: recompute it for the new rate.
        // One voice passes the update on to its peers.
        for (int slot = 0; slot < TAPLO_NUM_SLOTS; ++slot)
            if (getDrumSlot(slot).getDrumType() == DRUM_TYPE_ZINTU)
                if (auto zintu = getDrumSlot(slot).getZintuVoice())
                    zintu->updateSampleRate();
    }
    if (type == EVENT_DRUM_TYPE_CHANGED)
    {
        if (value > 11)
            DBG2("WARNING: high value optionalValue %i", value);
        if (value >= 0 && value < TAPLO_NUM_SLOTS)
        {
            skipNoteOn = true;
            const auto drumType = static_cast<DRUM_TYPE>(drumSetup->drumType[value].load());
            getDrumSlot(value).setDrumType(drumType);
            DBG2("slot %i - %s - %i", value, drumTypeToName(drumType).toRawUTF8(), static_cast<int>(drumType));
            skipNoteOn = false;
            updateNoteToSlot();
            // The processor rebuilds the start notes after this handler: read them again later.
            setTimeout([this] { updateNoteToSlot(); }, 1000, 0);
        }
    }
}

void PevraSynthesizer::setClock(const EngineClock* engineClock)
{
    clock = engineClock != nullptr ? engineClock : &EngineClock::real();
    for (auto& slot : drumSlots)
        slot.setClock(engineClock);
}

void PevraSynthesizer::timerCallback()
{
    if (mixer.takeNonFiniteReport())
        DBG2("WARNING: the signal went non-finite (absurd parameter values?); the stretch was silenced");
    if (eventAggregator != nullptr)
        eventAggregator->deliverPostedEvents();
    auto due = redrawDueMs.load();
    if (due != 0 && nowMs() >= due && redrawDueMs.compare_exchange_strong(due, 0))
    {
        if (eventAggregator != nullptr)
            eventAggregator->sendEvent(EVENT_NEED_REDRAW, 1, false);
    }
    triggerTimeouts();
}

//==============================================================================
void PevraSynthesizer::checkSampleRate()
{
    const double rate = host->getHostSampleRate();
    if (static_cast<float>(g_samplerate) != static_cast<float>(rate))
    {
        DBG2("New samplerate!");
        setGlobalSampleRate(rate);
        // This may run on the audio thread: the events are delivered from the message thread.
        if (eventAggregator != nullptr)
        {
            eventAggregator->postEvent(EVENT_SAMPLERATE_CHANGED, 0, false);
            eventAggregator->postEvent(EVENT_SAMPLERATE_CHANGED, 0, true);
        }
    }
    setGlobalSampleRate(rate);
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
    if (host->getHostSampleRate() == 0.0)
    {
        DBG2("WARNING: host->getHostSampleRate() == 0");
        return;
    }
    if (numSamples <= 0)
        return;
    if (startSample < 0 || startSample + numSamples > MAX_HANDLED_SIZE_FROM_HOST
        || startSample + numSamples > out.getNumSamples())
    {
        DBG2("WARNING: block %i + %i does not fit, not rendered", startSample, numSamples);
        return;
    }

    const juce::ScopedLock sl(getLock());

    if (panDirty.exchange(false))
        mixer.recomputePanGains();

    mixer.clearStretch(startSample, numSamples);

    handleQueuedCommands();

    if (sequencer.sequencerMode)
    {
        renderSequencer(out, midi, startSample, numSamples);
        return;
    }

    auto event = midi.findNextSamplePosition(startSample);
    while (numSamples > 0)
    {
        const bool used = event != midi.cend() && (*event).samplePosition < startSample + numSamples;
        const int numThisTime = used ? juce::jmax(0, (*event).samplePosition - startSample) : numSamples;
        if (numThisTime > 0)
            renderBlocks(out, startSample, numSamples, numThisTime);
        if (used)
        {
            const auto metadata = *event;
            if (metadata.numBytes < 1 || metadata.numBytes > 3)
            {
                // Not turned into a message: a long one would allocate.
                DBG2("wrong midi data size %i", metadata.numBytes);
            }
            else
            {
                pevraHandleMidiEvent(metadata.getMessage());
            }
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
        if (eventAggregator != nullptr)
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
    if (slotNr < 0 || slotNr >= TAPLO_NUM_SLOTS)
    {
        DBG2("skip starting since no slot is found for note %i", n);
        return;
    }
    const float velocity = m.getFloatVelocity();
    auto& slot = getDrumSlot(slotNr);
    if (!slot.readyForNotes())
    {
        DBG2("WARNING: readyForNotes is false");
        busySlotNotes.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    // The voice is chosen and started under the slot's locks, so a rebuild on
    // another thread can neither free it in between nor run into the start.
    const juce::ScopedTryLock sl(slot.slotLock);
    if (!sl.isLocked())
    {
        DBG2("WARNING: slot %i is being rebuilt, note skipped", slotNr);
        busySlotNotes.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const juce::ScopedLock vl(slot.voiceLock);
    auto* voice = slot.noteOn(m);
    if (voice == nullptr)
        return;
    startVoice(voice, dummySound.get(), 1, 0, velocity);

    if (slot.getDrumType() == DRUM_TYPE_HIHAT)
    {
        if (auto* hihat = dynamic_cast<HiHatVoice*>(voice))
        {
            const bool open = n > 0 && noteToSlot[n - 1] == noteToSlot[n];
            hihat->setOpenHihat(open);
        }
    }
}

void PevraSynthesizer::stopAllNotes()
{
    DBG2("%s", "");
    for (auto& slot : drumSlots)
    {
        for (auto& voice : slot.getVoices())
            voice->stopNote(0.0f, false);
        for (auto& voice : slot.getBufferVoicesLocked())
            voice->stopNote(0.0f, false);
    }
}

void PevraSynthesizer::renderBlocks(juce::AudioBuffer<float>& out, int startSample, int, int numThisTime)
{
    auto& instrumentBuffers = mixer.buffers();
    for (auto& buffer : instrumentBuffers)
        buffer.reset();

    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        auto& slot = getDrumSlot(i);
        const juce::ScopedTryLock tryLock(slot.slotLock);
        if (!tryLock.isLocked())
        {
            if (!slotBusyReported[static_cast<size_t>(i)])
                DBG2("WARNING: failed to lock slot %i, perhaps in the middle of switching, skip render, continue with next",
                     i);
            slotBusyReported[static_cast<size_t>(i)] = true;
            busySlotStretches.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        slotBusyReported[static_cast<size_t>(i)] = false;

        slot.applyPendingDirty();
        if (slot.dirtyApplicable() && slot.isDirty() && slot.readyToHandleDirty())
        {
            if (auto maker = slot.getCleanMakingVoice())
            {
                startVoice(maker.get(), dummySound.get(), 1, 0, 1.0f);
                slot.handleDirty();
            }
        }

        auto& buffer = instrumentBuffers[static_cast<size_t>(i)];
        auto renderVoice = [&](juce::SynthesiserVoice& voice) {
            if (!voice.isVoiceActive())
                return;
            const juce::ScopedLock vl(slot.voiceLock);
            if (!buffer.usedThisBlock)
                buffer.clear(startSample, numThisTime);
            voice.renderNextBlock(buffer, startSample, numThisTime);
            buffer.usedThisBlock = true;
        };
        for (auto& voice : slot.getVoices())
            renderVoice(*voice);
        for (auto& voice : slot.getBufferVoicesLocked())
            renderVoice(*voice);
    }

    handleBuffersAndGroups(out, startSample, numThisTime);
}

//==============================================================================
void PevraSynthesizer::startSequencerAutoPlay(int note)
{
    if (!sequencer.sequencerMode)
    {
        DBG2("WARNING: not in sequenvcer mode");
        return;
    }
    pushCommand(CommandType::sequencerStart, note);
}

void PevraSynthesizer::setAutoplaySequencerPattern(int pattern)
{
    if (pattern < 0 || pattern >= SEQUENCER_PATTERNS)
    {
        DBG2("WARNING: no pattern %i", pattern);
        return;
    }
    pushCommand(CommandType::sequencerPattern, pattern);
}

void PevraSynthesizer::updateShuffle()
{
    const double stepsPerSecond = 4.0 * g_bpm.load() / 60.0;
    const double samplesPerStep = g_samplerate_double.load() / stepsPerSecond;
    const float amount = sequencer.sequencerShuffle * 0.8f;
    shuffleSamples = static_cast<int>(static_cast<double>(std::pow(amount, 1.4f)) * samplesPerStep);
}

float PevraSynthesizer::randomUnit()
{
    return static_cast<float>(std::rand()) / 2147483648.0f;
}

void PevraSynthesizer::sequencerMidiEvent(const juce::MidiMessage& m)
{
    if (m.isNoteOn())
    {
        activeSequencerPattern = m.getNoteNumber() % SEQUENCER_PATTERNS;
        sequencerPosition = 0.0;
        sequencerPatternPlaying = true;
        samplesUntilNextSequencerTrig = 0.0f;
        updateShuffle();
    }
    else if (m.isAllNotesOff() || m.isAllSoundOff())
    {
        allNotesOff(m.getChannel(), true);
        sequencerPosition = 0.0;
        sequencerPatternPlaying = false;
        sequencer.sequencerAutoPlayMode = false;
        // Posted as a time for the timer to poll: nothing is allocated here.
        redrawDueMs = nowMs() + 500;
    }
}

void PevraSynthesizer::renderSequencer(juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi, int start,
                                       int numSamples)
{
    const double stepsPerSecond = 4.0 * g_bpm.load() / 60.0;
    const double samplesPerStep = g_samplerate_double.load() / stepsPerSecond;
    const bool shuffleOn = sequencer.sequencerShuffle > 0.005f;

    auto it = midi.findNextSamplePosition(start);
    while (numSamples > 0)
    {
        // The next note-on, all-notes-off or all-sound-off in the rest of the block;
        // anything else is passed over.
        bool haveEvent = false;
        bool eventIsNoteOn = false;
        int eventPosition = 0;
        juce::MidiMessage event;
        while (it != midi.cend())
        {
            const auto metadata = *it;
            if (metadata.samplePosition >= start + numSamples)
                break;
            ++it;
            if (metadata.numBytes < 1 || metadata.numBytes > 3)
                continue;
            const auto message = metadata.getMessage();
            const bool noteOn = message.isNoteOn();
            if (noteOn || message.isAllNotesOff() || message.isAllSoundOff())
            {
                haveEvent = true;
                eventIsNoteOn = noteOn;
                eventPosition = juce::jmax(start, metadata.samplePosition);
                event = message;
                break;
            }
        }

        const int numThisTime = haveEvent ? eventPosition - start : numSamples;
        int pos = start;
        int remaining = numThisTime;
        while (remaining > 0)
        {
            // Only the old pattern's steps in the last moment before a pattern note are dropped.
            const bool noteOnPending = eventIsNoteOn && (start + numThisTime - pos) < patternChangeGuardSamples;
            triggerSequencerPatternStep(shuffleOn, static_cast<float>(shuffleSamples), noteOnPending,
                                        samplesPerStep);

            int sequencerNumThisTime = remaining;
            if (sequencerPatternPlaying && static_cast<float>(sequencerNumThisTime) > samplesUntilNextSequencerTrig)
            {
                sequencerNumThisTime = static_cast<int>(std::ceil(samplesUntilNextSequencerTrig));
                if (sequencerNumThisTime <= 0)
                {
                    DBG2("WARNING: sequencerNumThisTime %i - running one sample at the time. turning shuffe-knob or changing tempo?",
                         sequencerNumThisTime);
                    sequencerNumThisTime = 1;
                }
            }

            renderBlocks(out, pos, remaining, sequencerNumThisTime);
            pos += sequencerNumThisTime;
            remaining -= sequencerNumThisTime;

            if (sequencerPatternPlaying)
            {
                samplesUntilNextSequencerTrig -= static_cast<float>(sequencerNumThisTime);
                sequencerPosition = sequencerPosition.load() + sequencerNumThisTime / samplesPerStep;
                if (sequencerPosition.load() >= SEQUENCER_STEPS - 1.0e-6)
                    endOfPattern();
            }
        }

        if (haveEvent)
            sequencerMidiEvent(event);

        start += numThisTime;
        numSamples -= numThisTime;
    }
}

void PevraSynthesizer::endOfPattern()
{
    bool hostPlaying = false;
    if (auto* playHead = host->getHostPlayHead())
        if (const auto position = playHead->getPosition())
            hostPlaying = position->getIsPlaying();

    auto wrap = [this] { sequencerPosition = juce::jmax(0.0, sequencerPosition.load() - SEQUENCER_STEPS); };
    if (sequencer.sequencerAutoPlayMode && !hostPlaying)
    {
        updateShuffle();
        wrap();
    }
    else if (sequencer.sequencerLoopMode == 1)
    {
        wrap();
    }
    else
    {
        sequencerPatternPlaying = false;
    }
}

void PevraSynthesizer::triggerSequencerPatternStep(bool shuffleOn, float swing, bool noteOnPending,
                                                   double samplesPerStep)
{
    if (!sequencerPatternPlaying || samplesUntilNextSequencerTrig > 0.0f)
        return;

    const bool editorOpen = host->isEditorOpen();
    const double position = sequencerPosition.load();
    const int step = static_cast<int>(position + 0.01);
    if (step >= SEQUENCER_STEPS)
    {
        DBG2("WARNING: too high pos %i", step);
        return;
    }

    auto* pattern = sequencer.getSequencerPattern(activeSequencerPattern.load());
    for (int lane = 0; lane < SEQUENCER_LANES; ++lane)
    {
        const float extra = sequencer.extraProbability[lane].load(std::memory_order_relaxed);
        const bool extraHit = extra > 0.0f && extra > randomUnit();
        if (!extraHit)
        {
            const float skip = sequencer.skipProbability[lane].load(std::memory_order_relaxed);
            if (skip > 0.0f && skip > randomUnit())
                continue;
        }
        // One relaxed load per flag: an editor or a restore may be writing the pattern.
        const auto* point = pointInPattern(pattern, lane, step);
        const bool trig = point->trig.load();
        const bool open = point->open.load();
        if (!trig && !extraHit)
            continue;
        if (noteOnPending && position > 0.5)
        {
            DBG2("skip this drum, less than 100 samples until new pattern, sequencerPosition %f, activeSequencerPattern %i",
                 position, activeSequencerPattern.load());
            break;
        }
        const int note = laneStartNote[lane] + (open ? 1 : 0);
        onNoteOn(juce::MidiMessage::noteOn(1, note, 1.0f));
        if (editorOpen && eventAggregator != nullptr)
            eventAggregator->postEvent(EVENT_NOTE_PLAYED, note % DrumSetup::numNotes, false);
    }

    const float carried = samplesUntilNextSequencerTrig;
    double next = samplesPerStep + carried;
    if (shuffleOn)
        next += (step % 2 == 0) ? swing : -swing; // the step read above: immune to rounding of the position
    samplesUntilNextSequencerTrig = static_cast<float>(next);
}
