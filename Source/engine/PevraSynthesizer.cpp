// The engine's own work: the slots and their drum types, MIDI to slots, the
// voices' rendering per stretch, the queued commands, the events and the timer.
// The bus mixing is in BusMixer.cpp, the sequencer playback in SequencerPlayback.cpp.
#include "engine/PevraSynthesizer.h"

#include "core/SequencerPattern.h"
#include "core/debug.h"
#include "engine/EngineHost.h"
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
    // -1 stands for "no slot": onNoteOn turns such a note away, so no hit starts before
    // updateNoteToSlot has filled the table.
    for (auto& entry : noteToSlot)
        entry = -1;
    for (auto& entry : laneStartNote)
        entry = 0;

    DBGCLASS_SCOPE();
    // renderNextBlock holds the same lock for a whole block, so no block can run while the slots
    // are being set up.
    const juce::ScopedLock sl(getLock());

    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        DBG2("%i/%i", i + 1, TAPLO_NUM_SLOTS);
        auto& slot = drumSlots[static_cast<size_t>(i)];
        // The number and the parameter bank go in before setDrumType, because building a voice set
        // writes the type's defaults into the slot's parameters. The dummy type is a placeholder
        // that setCorrectDrumTypesInsteadOfDummysIfNeeded later looks for and replaces.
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
    startTimer(activeTickMs);
    // Opens the gate that renderNextBlock and pevraHandleMidiEvent check. It comes after the slots
    // are built and the listeners registered, so neither works on a half-built engine.
    constructorFinished = true;
    updateNoteToSlot();
}

PevraSynthesizer::~PevraSynthesizer()
{
    DBGCLASS_SCOPE();
    // The timer goes first, so no tick can deliver events or run a deferred callback on an engine
    // that is being taken apart.
    stopTimer();
    if (eventAggregator != nullptr)
        eventAggregator->deRegisterListener(this);
}

//==============================================================================
void PevraSynthesizer::updateNoteToSlot()
{
    // Copies the mapping into atomics, so a note-on looks up its slot without reading the drum
    // setup. Call this again after any change to the setup, or hits keep following the old
    // mapping.
    for (int n = 0; n < DrumSetup::numNotes; ++n)
        noteToSlot[n] = drumSetup->noteToSection(n);
    for (int lane = 0; lane < SEQUENCER_LANES; ++lane)
        laneStartNote[lane] = drumSetup->startNoteFor(lane);
}

void PevraSynthesizer::setCorrectDrumTypesInsteadOfDummysIfNeeded()
{
    if (!needSetCorrectDrumTypes)
        return;
    // Keeps blocks from rendering until every slot has its type; a block that arrives meanwhile
    // waits here.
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
        // setDirty only records a request. The audio thread takes it up in renderBlocks, through
        // applyPendingDirty, at the slot's next stretch.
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
        // Strips are addressed as 20 to 22 so that they can't collide with slot numbers; section
        // 21, for example, updates strip 1.
        mixer.updateStrip(section - 20);
    }
    else
    {
        return;
    }
    updateNoteToSlot();
}

//==============================================================================
void PevraSynthesizer::handleQueuedCommands()
{
    commands.drain([this](const EngineCommandQueue::Command& command) {
        switch (command.type)
        {
        case EngineCommandQueue::Type::playNote:
            // Goes straight to onNoteOn at full velocity, bypassing pevraHandleMidiEvent, so a
            // queued hit posts no EVENT_NOTE_PLAYED. The clamp keeps the number within the MIDI
            // range that noteOn accepts.
            onNoteOn(juce::MidiMessage::noteOn(1, juce::jlimit(0, 127, command.value), 1.0f));
            break;
        case EngineCommandQueue::Type::sequencerStart:
            sequencerMidiEvent(juce::MidiMessage::noteOn(1, juce::jlimit(0, 127, command.value), 1.0f));
            break;
        case EngineCommandQueue::Type::sequencerPattern:
            // Both flags are read when the command is drained, not when it was queued. A pattern
            // change that finds playback stopped is dropped, not kept for the next start.
            if (sequencerPatternPlaying && sequencer.sequencerAutoPlayMode)
                activeSequencerPattern = command.value;
            else
                DBG2("skip setting activeSequencerPattern sequencerPatternPlaying %i sequencerAutoPlayMode %i",
                     static_cast<int>(sequencerPatternPlaying.load()),
                     static_cast<int>(sequencer.sequencerAutoPlayMode));
            break;
        }
    });
}

void PevraSynthesizer::playDrumFromAnyThread(int slot)
{
    if (slot < 0 || slot >= TAPLO_NUM_SLOTS)
    {
        DBG2("WARNING: no slot %i to play", slot);
        return;
    }
    // The slot travels as its start note, and onNoteOn maps that note back to a slot through
    // noteToSlot. The hit therefore lands in the slot only while the table and the setup agree.
    commands.push(EngineCommandQueue::Type::playNote, drumSetup->startNoteFor(slot));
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
        // Requests a new pre-render from every slot and updates the three strips, since the rate
        // they were made for no longer holds.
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
            // While this is set, onNoteOn drops the hits of all twelve slots, not just those of
            // the slot being rebuilt.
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
    // The slots get the raw pointer, null included, because each slot restores the real clock by
    // itself.
    for (auto& slot : drumSlots)
        slot.setClock(engineClock);
}

void PevraSynthesizer::timerCallback()
{
    bool busy = false;
    if (mixer.takeNonFiniteReport())
    {
        busy = true;
        DBG2("WARNING: the signal went non-finite (absurd parameter values?); the stretch was silenced");
    }
    if (eventAggregator != nullptr && eventAggregator->deliverPostedEvents() > 0)
        busy = true;
    auto due = redrawDueMs.load();
    // The exchange clears the due time only if it is still the one that was read. If the audio
    // thread has stored a later time in between, the exchange fails, that time stays, and a later
    // tick sends the redraw.
    if (due != 0 && nowMs() >= due && redrawDueMs.compare_exchange_strong(due, 0))
    {
        if (eventAggregator != nullptr)
            eventAggregator->sendEvent(EVENT_NEED_REDRAW, 1, false);
    }
    triggerTimeouts();

    // While nothing happens the tick slows down; anything that gives it work
    // brings the 10 Hz back within one slow tick, before any of its delays
    // (500 ms and more) falls due.
    const unsigned blocks = blocksRendered.load(std::memory_order_relaxed);
    // The block counter is tested for a difference, not for growth, so its wrap to zero does no
    // harm. Pending redraws and timeouts count as work, which keeps the tick at 10 Hz until they
    // have run.
    busy = busy || blocks != blocksAtLastTick || redrawDueMs.load() != 0 || getNumPendingTimeouts() > 0
           || (host != nullptr && host->isEditorOpen());
    blocksAtLastTick = blocks;
    // The count stops at ten. Ten quiet ticks of 100 ms make one second, then the interval becomes
    // 500 ms; a single busy tick sets the count to 0 and brings 100 ms back at once.
    quietTicks = busy ? 0 : std::min(quietTicks + 1, quietTicksBeforeIdle);
    const int interval = quietTicks < quietTicksBeforeIdle ? activeTickMs : idleTickMs;
    const bool nowIdle = interval == idleTickMs;
    // The exchange returns the previous state, so the host hears of changes only and not of every
    // tick.
    if (idle.exchange(nowIdle) != nowIdle && host != nullptr)
        host->engineIdleChanged(nowIdle);
    // Restarted only for a new interval, since startTimer begins the countdown afresh.
    if (getTimerInterval() != interval)
        startTimer(interval);
}

//==============================================================================
void PevraSynthesizer::checkSampleRate()
{
    const double rate = host->getHostSampleRate();
    // Compared at float precision, so a difference that is mere rounding doesn't post the events
    // again. This runs for every incoming note and must stay cheap when nothing changed.
    if (static_cast<float>(g_samplerate) != static_cast<float>(rate))
    {
        DBG2("New samplerate!");
        // Set before the events are posted, so their handlers already compute with the new rate.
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
    // A block that exceeds the engine's limit or the output buffer is refused as a whole, not
    // shortened.
    if (startSample < 0 || startSample + numSamples > MAX_HANDLED_SIZE_FROM_HOST
        || startSample + numSamples > out.getNumSamples())
    {
        DBG2("WARNING: block %i + %i does not fit, not rendered", startSample, numSamples);
        return;
    }

    const juce::ScopedLock sl(getLock());
    // Counted after the checks above, so refused blocks don't keep the timer at its fast rate.
    blocksRendered.fetch_add(1, std::memory_order_relaxed);
    // Reset here and not in renderBlocks, which can run several times in one block when MIDI
    // events split it.
    preRenderStartedThisBlock = false;

    // The flag is cleared before the gains are computed, so a pan change that arrives during the
    // work sets it again and is picked up by the next block.
    if (panDirty.exchange(false))
        mixer.recomputePanGains();

    mixer.clearStretch(startSample, numSamples);

    // Runs ahead of the sequencer branch, so queued hits and sequencer commands take effect from
    // the block's first sample in either mode.
    handleQueuedCommands();

    if (sequencer.sequencerMode)
    {
        renderSequencer(out, midi, startSample, numSamples);
        return;
    }

    auto event = midi.findNextSamplePosition(startSample);
    while (numSamples > 0)
    {
        // Splits the block at each event so that a hit starts on its own sample. With 512 samples
        // from 0 and an event at 100, 100 samples are rendered, the event is handled, and 412
        // remain from 100. A second event at 100 gives a stretch of 0, so it is handled without
        // rendering.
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
            // Moves on for skipped messages too; otherwise the same event would give a stretch of
            // 0 forever and the loop would not end.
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
    // Drops polyphonic and channel pressure (status 0xd0 to 0xdf) before they reach the base
    // class.
    if (m.isAftertouch() || (status >= 0xd0 && status <= 0xdf))
        return;

    // JUCE doesn't count a note-on with velocity 0 as a note-on, so such a message falls through
    // to handleMidiEvent like a note-off.
    if (m.isNoteOn())
    {
        onNoteOn(m);
        // Posted, not sent, because this is the audio thread. The number is folded as in onNoteOn,
        // so note 60 is reported as 12.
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
    // Needed here as well, since queued hits don't pass through pevraHandleMidiEvent.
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
    // Taken after slotLock, the same order as in renderBlocks. Keep that order wherever both are
    // held, or two threads could block each other.
    const juce::ScopedLock vl(slot.voiceLock);
    auto* voice = slot.noteOn(m);
    if (voice == nullptr)
        return;
    // Each hit starts as note 0 on channel 1, so the voice can't tell from its start which note
    // was struck; a hi-hat learns it below.
    startVoice(voice, dummySound.get(), 1, 0, velocity);

    if (slot.getDrumType() == DRUM_TYPE_HIHAT)
    {
        if (auto* hihat = dynamic_cast<HiHatVoice*>(voice))
        {
            // A note is open when the note just below it maps to the same slot. If 6 and 7 share a
            // slot that 5 doesn't, 6 plays closed and 7 open. Set on every hit, so a closed one
            // also clears an earlier open state.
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
        // The second argument refuses a tail-off, so the voices are told to end at once instead of
        // fading.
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

        // Comes before the isDirty test, so a request recorded since the last stretch can already
        // start a pre-render in this one.
        slot.applyPendingDirty();
        // One start per block: if three kick slots are dirty and ready, the lowest numbered starts
        // now and the others stay dirty for the following blocks.
        if (!preRenderStartedThisBlock && slot.dirtyApplicable() && slot.isDirty() && slot.readyToHandleDirty())
        {
            if (auto maker = slot.getCleanMakingVoice())
            {
                startVoice(maker.get(), dummySound.get(), 1, 0, 1.0f);
                slot.handleDirty();
                // Set only when a voice was available, so a slot without one leaves the block's
                // single start to a later slot.
                preRenderStartedThisBlock = true;
            }
        }

        auto& buffer = instrumentBuffers[static_cast<size_t>(i)];
        auto renderVoice = [&](juce::SynthesiserVoice& voice) {
            if (!voice.isVoiceActive())
                return;
            const juce::ScopedLock vl(slot.voiceLock);
            // Cleared by the first active voice of the stretch only. The voices after it add to
            // what is there, and a slot without active voices costs no clearing.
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

    // Mixed once per stretch, after all slots, because the next call resets the slot buffers.
    handleBuffersAndGroups(out, startSample, numThisTime);
}
