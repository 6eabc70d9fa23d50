#include "engine/PevraSynthesizer.h"

#include "engine/EngineHost.h"
#include "core/SequencerPattern.h"
#include "core/debug.h"
#include "dsp/CpuDispatch.h"
#include "voices/HiHatVoice.h"
#include "voices/ZintuVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    recordLevel(getMagnitude(start, num));
}

void InstrumentBuffer::recordLevel(float m)
{
    if (levelRead.exchange(false))
        maxLevel = m;
    else if (m > maxLevel.load())
        maxLevel = m;
}

//==============================================================================
PevraSynthesizer::PevraSynthesizer(ParamValue* params_, std::shared_ptr<EventAggregator> aggregator,
                                   EngineHost* host_, DrumSetup& setup)
    : EventListener(aggregator),
      ExtendedTimer([this] { return nowMs(); }),
      host(host_),
      sequencer(host_->getSequencerStore()),
      params(params_),
      groupBufferA(2, MAX_HANDLED_SIZE_FROM_HOST),
      groupBufferB(2, MAX_HANDLED_SIZE_FROM_HOST),
      groupStripA(params_, 0),
      groupStripB(params_, 1),
      mainStrip(params_, 2),
      reverbSendBuffer(2, MAX_HANDLED_SIZE_FROM_HOST),
      echoSendBuffer(2, MAX_HANDLED_SIZE_FROM_HOST),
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

    instrumentBuffers = std::make_shared<InstrumentBuffers>();
    groupBufferA.clear();
    groupBufferB.clear();
    reverbSendBuffer.clear();
    echoSendBuffer.clear();
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
        (*instrumentBuffers)[static_cast<size_t>(i)].setGroup(i < 3 ? 0 : 1);

    name = "PevraSynthesizer";
    aggregator->registerForEvent(EVENT_PLAY_DRUM, this);
    aggregator->registerForEvent(EVENT_PARAM_UPDATE, this);
    aggregator->registerForEvent(EVENT_SAMPLERATE_CHANGED, this);
    aggregator->registerForEvent(EVENT_DRUM_TYPE_CHANGED, this);

    groupStripA.update();
    groupStripB.update();
    mainStrip.update();
    reverb.clearBuffers();
    reverb.setParams(params);
    reverb.updateReverb();
    updateEcho();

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

//==============================================================================
void PevraSynthesizer::updateNoteToSlot()
{
    for (int n = 0; n < DrumSetup::numNotes; ++n)
        noteToSlot[n] = drumSetup->noteToSection(n);
    for (int lane = 0; lane < SEQUENCER_LANES; ++lane)
        laneStartNote[lane] = drumSetup->startNoteFor(lane);
}

void PevraSynthesizer::updateEcho()
{
    float beatsPerSecond = static_cast<float>(g_bpm.load()) / 60.0f;
    if (beatsPerSecond < 0.01f || beatsPerSecond > 16.0f)
    {
        DBG2("bad bpm from JUCE %f", g_bpm.load());
        beatsPerSecond = 2.0f;
    }
    echo.updateEchoValues(1.0, params[800], params[801], params[802], params[803],
                          static_cast<double>(beatsPerSecond));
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
        groupStripA.update();
        groupStripB.update();
        mainStrip.update();
    }
    else if (section >= 0 && section < TAPLO_NUM_SLOTS)
    {
        getDrumSlot(section).setDirty(true);
    }
    else if (section == 20)
    {
        groupStripA.update();
    }
    else if (section == 21)
    {
        groupStripB.update();
    }
    else if (section == 22)
    {
        mainStrip.update();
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
    if (nonFiniteSignalSeen.exchange(false))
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
        recomputePanGains();

    groupBufferA.clear(startSample, numSamples);
    groupBufferB.clear(startSample, numSamples);
    reverbSendBuffer.clear(startSample, numSamples);
    echoSendBuffer.clear(startSample, numSamples);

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
    for (auto& buffer : *instrumentBuffers)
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

        auto& buffer = (*instrumentBuffers)[static_cast<size_t>(i)];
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
namespace
{
// Largest magnitude over channels 0 and 1 of a stretch, as IEEE bits: positive
// floats order like their bit patterns, and infinity and NaN lie above every
// finite value. With the sign bit cleared the bits are non-negative as signed
// 32-bit integers too, so SSE2's signed compare orders them; four accumulators
// of four lanes each keep the compares independent.
std::uint32_t peakMagnitudeBits(const juce::AudioBuffer<float>& buffer, int start, int num)
{
    std::uint32_t peak = 0;
    const int channels = juce::jmin(2, buffer.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* samples = buffer.getReadPointer(ch, start);
        int i = 0;
#if defined(__SSE2__)
        const __m128i mask = _mm_set1_epi32(0x7fffffff);
        __m128i m0 = _mm_setzero_si128(), m1 = m0, m2 = m0, m3 = m0;
        auto maxInto = [](__m128i a, __m128i b) {
            const __m128i greater = _mm_cmpgt_epi32(b, a);
            return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
        };
        for (; i + 16 <= num; i += 16)
        {
            const auto* p = reinterpret_cast<const __m128i*>(samples + i);
            m0 = maxInto(m0, _mm_and_si128(_mm_loadu_si128(p), mask));
            m1 = maxInto(m1, _mm_and_si128(_mm_loadu_si128(p + 1), mask));
            m2 = maxInto(m2, _mm_and_si128(_mm_loadu_si128(p + 2), mask));
            m3 = maxInto(m3, _mm_and_si128(_mm_loadu_si128(p + 3), mask));
        }
        m0 = maxInto(maxInto(m0, m1), maxInto(m2, m3));
        std::uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), m0);
        for (const std::uint32_t lane : lanes)
            peak = lane > peak ? lane : peak;
#endif
        for (; i < num; ++i)
        {
            std::uint32_t bits;
            std::memcpy(&bits, samples + i, sizeof bits);
            bits &= 0x7fffffffu;
            peak = bits > peak ? bits : peak;
        }
    }
    return peak;
}

// The mixing passes below each do, per sample, the additions that JUCE's
// addFrom calls did one buffer after another (dest + source * gain, in the
// same order per destination), so every destination gets the same values;
// one pass reads each source once and the loops take AVX2 lanes where
// available. A gain of 0 adds a zero of the same value as skipping the call.

// A slot's stretch into its group bus (with the pan gains), returning the
// largest magnitude of the stretch as IEEE bits (as peakMagnitudeBits: at or
// above 0x7f800000 it holds an infinity or NaN, and the caller then rebuilds
// the bus without it).
TAPLO_AVX2_CLONES std::uint32_t mixSlotIntoBus(const float* __restrict left, const float* __restrict right,
                                              float gainLeft, float gainRight, float* __restrict busLeft,
                                              float* __restrict busRight, int num)
{
    std::int32_t peak = 0; // the masked bits are non-negative as signed integers too
    for (int i = 0; i < num; ++i)
    {
        std::int32_t bitsLeft, bitsRight;
        std::memcpy(&bitsLeft, left + i, sizeof bitsLeft);
        std::memcpy(&bitsRight, right + i, sizeof bitsRight);
        peak = std::max(peak, bitsLeft & 0x7fffffff);
        peak = std::max(peak, bitsRight & 0x7fffffff);
        busLeft[i] = busLeft[i] + left[i] * gainLeft;
        busRight[i] = busRight[i] + right[i] * gainRight;
    }
    return static_cast<std::uint32_t>(peak);
}

TAPLO_AVX2_CLONES void addInto(float* __restrict dest, const float* __restrict source, int num)
{
    for (int i = 0; i < num; ++i)
        dest[i] = dest[i] + source[i];
}

// One channel of the two group buses into the main output, the reverb send
// and the echo send (a null destination is not fed).
TAPLO_AVX2_CLONES void mixGroups(const float* __restrict a, const float* __restrict b, float* __restrict out,
                                 float* __restrict reverb, float reverbA, float reverbB, float* __restrict echo,
                                 float echoA, float echoB, int num)
{
    if (out != nullptr)
        for (int i = 0; i < num; ++i)
            out[i] = (out[i] + a[i]) + b[i];
    if (reverb != nullptr)
        for (int i = 0; i < num; ++i)
            reverb[i] = (reverb[i] + a[i] * reverbA) + b[i] * reverbB;
    if (echo != nullptr)
        for (int i = 0; i < num; ++i)
            echo[i] = (echo[i] + a[i] * echoA) + b[i] * echoB;
}

// The wet returns into one channel of the main output, reverb first (a null
// return is left out).
TAPLO_AVX2_CLONES void mixReturns(const float* __restrict reverb, const float* __restrict echo,
                                  float* __restrict out, int num)
{
    if (reverb != nullptr && echo != nullptr)
        for (int i = 0; i < num; ++i)
            out[i] = (out[i] + reverb[i]) + echo[i];
    else if (reverb != nullptr || echo != nullptr)
    {
        const float* wet = reverb != nullptr ? reverb : echo;
        for (int i = 0; i < num; ++i)
            out[i] = out[i] + wet[i];
    }
}

} // namespace

bool PevraSynthesizer::silenceIfNotFinite(juce::AudioBuffer<float>& buffer, int start, int num, float* peak)
{
    const std::uint32_t bits = peakMagnitudeBits(buffer, start, num);
    if (bits < 0x7f800000u)
    {
        if (peak != nullptr)
            std::memcpy(peak, &bits, sizeof bits);
        return false;
    }
    const int channels = juce::jmin(2, buffer.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
        buffer.clear(ch, start, num);
    nonFiniteSignalSeen = true;
    if (peak != nullptr)
        *peak = 0.0f;
    return true;
}

void PevraSynthesizer::handleBuffersAndGroups(juce::AudioBuffer<float>& out, int start, int num)
{
    // Absurd values (a damaged state, say) can drive a voice or an effect to
    // infinity or NaN. Every stretch that feeds something with memory is checked
    // and silenced if so, and that effect forgets its past, so the instance
    // plays on once the values are sane again and its output stays finite.
    const bool multiOut = host->supportMultiOutputs();
    // Output channel c of the full layout belongs to bus c / 2; the processor
    // knows where each enabled bus lies in this block's buffer (null if not here).
    auto outputChannel = [&](int channel) -> float* {
        if (!multiOut)
            return nullptr;
        const int index = host->getOutputChannelIndex(channel);
        return index >= 2 && index < out.getNumChannels() ? out.getWritePointer(index, start) : nullptr;
    };
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        auto& buffer = (*instrumentBuffers)[static_cast<size_t>(i)];
        if (!buffer.usedThisBlock)
            continue;
        auto& bus = buffer.getGroup() == 0 ? groupBufferA : groupBufferB;
        // The slot's check for non-finite samples rides along with its bus
        // pass; a slot that fails is silenced and the bus is built again from
        // the slots before it, which gives the sums it had before this one.
        const std::uint32_t bits = mixSlotIntoBus(buffer.getReadPointer(0, start), buffer.getReadPointer(1, start),
                                                  buffer.gains[0].load(), buffer.gains[1].load(),
                                                  bus.getWritePointer(0, start), bus.getWritePointer(1, start), num);
        if (bits >= 0x7f800000u)
        {
            silenceIfNotFinite(buffer, start, num);
            buffer.recordLevel(0.0f);
            for (int ch = 0; ch < 2; ++ch)
                bus.clear(ch, start, num);
            for (int before = 0; before < i; ++before)
            {
                const auto& earlier = (*instrumentBuffers)[static_cast<size_t>(before)];
                if (earlier.usedThisBlock && &(earlier.getGroup() == 0 ? groupBufferA : groupBufferB) == &bus)
                    mixSlotIntoBus(earlier.getReadPointer(0, start), earlier.getReadPointer(1, start),
                                   earlier.gains[0].load(), earlier.gains[1].load(), bus.getWritePointer(0, start),
                                   bus.getWritePointer(1, start), num);
            }
            continue; // its own outputs get nothing but zeros
        }
        float peak;
        std::memcpy(&peak, &bits, sizeof peak);
        buffer.recordLevel(peak);
        if (float* outLeft = outputChannel(6 + 2 * i))
            addInto(outLeft, buffer.getReadPointer(0, start), num);
        if (float* outRight = outputChannel(7 + 2 * i))
            addInto(outRight, buffer.getReadPointer(1, start), num);
    }

    handleAudioGroupEffects(start, num);
    if (silenceIfNotFinite(groupBufferA, start, num))
        groupStripA.clearSignalState();
    if (silenceIfNotFinite(groupBufferB, start, num))
        groupStripB.clearSignalState();

    // The reverb also runs on while its tail still rings after both sends closed,
    // so the tail decays instead of stopping dead.
    const float reverbSendA = static_cast<float>(params[1000]);
    const float reverbSendB = static_cast<float>(params[1050]);
    const bool reverbRuns = reverbSendA > 0.0f || reverbSendB > 0.0f || reverb.soundReverberating();
    const float echoSendA = static_cast<float>(params[1001]);
    const float echoSendB = static_cast<float>(params[1051]);
    const bool echoRuns = echoSendA != 0.0f || echoSendB != 0.0f || echo.soundEchoing();

    const int outChannels = juce::jmin(2, out.getNumChannels());
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* a = groupBufferA.getReadPointer(ch, start);
        const float* b = groupBufferB.getReadPointer(ch, start);
        // Without a second main channel only the sends are fed.
        mixGroups(a, b, ch < outChannels ? out.getWritePointer(ch, start) : nullptr,
                  reverbRuns ? reverbSendBuffer.getWritePointer(ch, start) : nullptr, reverbSendA, reverbSendB,
                  echoRuns ? echoSendBuffer.getWritePointer(ch, start) : nullptr, echoSendA, echoSendB, num);
        if (float* groupOut = outputChannel(2 + ch))
            addInto(groupOut, a, num);
        if (float* groupOut = outputChannel(4 + ch))
            addInto(groupOut, b, num);
    }

    if (reverbRuns)
    {
        reverb.updateReverb();
        reverb.blockMultiTapBasedReverbWithDuckingAndGate(reverbSendBuffer, start, num);
        if (silenceIfNotFinite(reverbSendBuffer, start, num))
            reverb.clearBuffers();
    }
    if (echoRuns)
    {
        updateEcho();
        echo.blockBasedColorEcho(echoSendBuffer.getWritePointer(0, start), echoSendBuffer.getWritePointer(1, start),
                                 num);
        if (silenceIfNotFinite(echoSendBuffer, start, num))
            echo.clearBuffers();
    }
    for (int ch = 0; ch < outChannels; ++ch)
        mixReturns(reverbRuns ? reverbSendBuffer.getReadPointer(ch, start) : nullptr,
                   echoRuns ? echoSendBuffer.getReadPointer(ch, start) : nullptr, out.getWritePointer(ch, start), num);

    handleOutputEffects(out, start, num);
    if (silenceIfNotFinite(out, start, num))
        mainStrip.clearSignalState();
}

void PevraSynthesizer::handleAudioGroupEffects(int start, int num)
{
    // Both strips in one call: their tube stages run side by side.
    ChannelStrip::runStripPair(groupStripA, groupBufferA, groupStripB, groupBufferB, start, num);
}

void PevraSynthesizer::handleOutputEffects(juce::AudioBuffer<float>& out, int start, int num)
{
    if (out.getNumChannels() >= 2)
        mainStrip.runMainGroupStrip(out, start, num);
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
