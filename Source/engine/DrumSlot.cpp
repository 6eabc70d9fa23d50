/*
 * Builds the voices and buffers of one drum slot for its current type, picks the voice for each
 * hit and keeps a kick's pre-rendered buffer current. setDrumType() replaces everything under the
 * event, slot and source locks, while noteOn() only tries the slot lock and gives up the hit when
 * it is taken. A kick's change travels from setDirty() through applyPendingDirty(),
 * readyToHandleDirty() and handleDirty() to the pre-render thread; until the buffer is current
 * again, noteOn() returns live voices. Getters such as getKickBuffer() return shared pointers, so
 * a rebuild cannot free what their caller still holds.
 */
#include "engine/DrumSlot.h"

#include "core/ParameterLabels.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "engine/PevraSynthesizer.h"
#include "voices/CymbalVoice.h"
#include "voices/HiHatVoice.h"
#include "voices/SamplePlayerVoice.h"
#include "voices/SnareVoice.h"
#include "voices/TomVoice.h"

#if __has_include("voices/ZintuVoice.h")
#include "voices/ZintuVoice.h"
// The slot builds with or without the Zintu header. Without it create_zintu() puts a DummyDrum in
// the slot, getZintuVoice() returns nullptr and getFloatPosition() has no branch for the type.
#define TAPLO_HAS_ZINTU_VOICE 1
#else
#define TAPLO_HAS_ZINTU_VOICE 0
#endif

#include <algorithm>
#include <string>

namespace
{
// A zeroed spline block owned by a shared pointer.
std::shared_ptr<double> makeSplineBlock()
{
    // The array deleter must be given, because a shared_ptr<double> would otherwise free the array
    // with plain delete. new leaves the doubles unset, hence the fill.
    std::shared_ptr<double> block(new double[DrumSlot::splineBlockSize], std::default_delete<double[]>());
    std::fill(block.get(), block.get() + DrumSlot::splineBlockSize, 0.0);
    return block;
}

// Wraps a freshly built voice so that it also keeps the given blocks alive.
template <typename Voice>
std::shared_ptr<Voice> holdingBlocks(Voice* voice, std::shared_ptr<double> a, std::shared_ptr<double> b = nullptr)
{
    // The deleter holds its own copies of the blocks, so they outlive the voice however long
    // someone keeps it. That lets a voice carry bare pointers into them even after
    // clearVectorsAndBuffers() has dropped the slot's references. b stays null for a voice with
    // one block.
    return std::shared_ptr<Voice>(voice, [a, b](Voice* v) { delete v; });
}
} // namespace

DrumSlot::DrumSlot()
{
    DBG2("%s", "");
}

DrumSlot::~DrumSlot()
{
    DBGCLASS_SCOPE();
    // Old voices leave the event bus: bus lock before slot lock, as everywhere.
    const juce::ScopedLock el(eventLock);
    const juce::ScopedLock sl(slotLock);
    // The thread must have ended before the members go, since its finish callback uses this slot.
    // Signalling first lets it wind down, and clearVectorsAndBuffers() then finds it stopped and
    // skips its own join.
    updateKickBufferThread.signalThreadShouldExit();
    joinPreRenderThread();
    clearVectorsAndBuffers();
}

void DrumSlot::setClock(const EngineClock* engineClock)
{
    // Null selects the real clock here, while the thread gets the argument as it came. Only the
    // pointer is kept, so a clock passed in must outlive the slot.
    clock = engineClock != nullptr ? engineClock : &EngineClock::real();
    updateKickBufferThread.setClock(engineClock);
}

void DrumSlot::timerCallback()
{
    triggerTimeouts();
}

void DrumSlot::setSynth(PevraSynthesizer* owner)
{
    synth = owner;
}

// Call this and setParams() before setDrumType(): the create functions hand the slot number and
// the parameter bank to the voices they build, and neither setter passes a later change on to
// voices that exist.
void DrumSlot::setSectionNr(int slotNumber)
{
    const juce::ScopedLock sl(slotLock);
    sectionNr = slotNumber;
    setSectionNrIsRun = true;
}

void DrumSlot::setParams(ParamValue* bank)
{
    const juce::ScopedLock sl(slotLock);
    params = bank;
    setParamsIsRun = true;
}

void DrumSlot::setEventAggregator(std::shared_ptr<EventAggregator> aggregator)
{
    eventAggregator = std::move(aggregator);
}

bool DrumSlot::initialized() const
{
    return setSectionNrIsRun && setParamsIsRun && setDrumTypeIsRun && !voices.empty();
}

// Looks at two flags and not at the voices, which a rebuild may be replacing. setDrumType() clears
// its flag before it waits for any lock and sets it again at the end, so the answer is false all
// through a rebuild.
bool DrumSlot::readyForNotes() const
{
    return setDrumTypeIsRun && setParamsIsRun;
}

//==============================================================================
void DrumSlot::setDrumType(DRUM_TYPE type, const double* values)
{
    DBGCLASS_SCOPE();
    setDrumTypeIsRun = false;
    // The old voices leave the event bus and the new ones join it while the slot is
    // locked. Taking the bus lock first keeps one lock order everywhere (bus, then
    // slot), the same as a drum-type event delivered by the bus. The audio thread
    // never takes the bus lock and only try-locks the slot, so it is never held up.
    const juce::ScopedLock el(eventLock);
    const juce::ScopedLock sl(slotLock);
    const juce::ScopedLock sources(sourceLock);
    DBG2("after lock");

    // Runs before drumType changes, so the old type's voices are stopped and released first. It
    // takes the slot and source locks again, which works because JUCE's critical sections are
    // re-entrant.
    clearVectorsAndBuffers();
    drumType = type;

    switch (type)
    {
    case DRUM_TYPE_KICK: create_kick(); break;
    case DRUM_TYPE_HIHAT: create_hihat(); break;
    case DRUM_TYPE_TOM: create_tom(); break;
    case DRUM_TYPE_SNARE: create_snare(); break;
    case DRUM_TYPE_CYMBAL: create_cymbal(); break;
    case DRUM_TYPE_SAMPLE: create_samplePlayer(); break;
    case DRUM_TYPE_ZINTU: create_zintu(); break;
    case DRUM_TYPE_DUMMY: voices.push_back(std::make_shared<DummyDrum>(params, sectionNr, "DUMMYDRUM")); break;
    // The slot is then left without voices: noteOn() finds nothing to return and initialized()
    // stays false, although setDrumTypeIsRun becomes true below.
    default: DBG2("WARNING: unknown drum type"); break;
    }

    // Defaults go in first so that the given values win. A section owns a consecutive run of the
    // bank: with N parameters per section, slot 2 writes entries 2N to 3N - 1. A negative slot
    // number would index before the bank, so nothing is copied then.
    for (auto& voice : voices)
        voice->setDefaultParams();
    if (values != nullptr && params != nullptr && sectionNr.load() >= 0)
        for (int k = 0; k < TAPLO_PARAMS_PER_SECTION; ++k)
            params[sectionNr.load() * TAPLO_PARAMS_PER_SECTION + k] = values[k];
    // The new type's values may have moved the slot's volume and pan.
    if (synth != nullptr)
        synth->panDirty = true;

    setDrumTypeIsRun = true;
    DBG2("type %i - %s, sectionNr %i", static_cast<int>(type), drumTypeToName(type).toRawUTF8(), sectionNr.load());
}

void DrumSlot::create_kick()
{
    DBGCLASS_SCOPE();
    const int slot = sectionNr;
    // This buffer is the one the pre-render fills and the three buffer voices play. The live
    // voices made further down each get a buffer of their own, so they can sound while this one is
    // being rendered.
    kickBuffer = std::make_shared<KickBuffer>(2, 88200, eventAggregator);
    kickBuffer->clear();
    thumpPlayer = std::make_shared<ThumpPlayer>(params, eventAggregator, "_drumslot_thumpPlayer", slot);
    cleanMakingVoice = std::make_shared<PevraVoice>(params, thumpPlayer, kickBuffer, eventAggregator, slot);
    cleanMakingVoice->label = "bufferVoiceMaker";
    cleanMakingVoice->setSaveToBuffer(true);
    // The rendering voice goes to the thread and not into voices, so noteOn() can never return it.
    // For the same reason the loop over voices in setDrumType() misses it, and it gets its
    // defaults separately below.
    updateKickBufferThread.setPevraVoice(cleanMakingVoice);

    for (int i = 0; i < 3; ++i)
        pevraBufferVoices.push_back(std::make_shared<PevraBufferVoice>(kickBuffer, params, slot));

    for (int i = 0; i < 3; ++i)
    {
        auto buffer = std::make_shared<KickBuffer>(2, MAX_HANDLED_SIZE_FROM_HOST, eventAggregator);
        auto player = std::make_shared<ThumpPlayer>(
            params, eventAggregator,
            "non buffered thumpPlayer for voice " + std::to_string(slot) + " nr " + std::to_string(i), slot);
        // The live voice's player and the slot's shared player are told of each other, one call in
        // each direction. The shared one is told to prepare for deletion in
        // clearVectorsAndBuffers() before the slot lets go of it.
        player->registerMaster(thumpPlayer);
        thumpPlayer->registerSlave(player);
        voices.push_back(std::make_shared<PevraVoice>(params, player, buffer, eventAggregator, slot));
    }

    // The thread gets its buffer, its voices and its callback before start(), so it never runs
    // half set up.
    updateKickBufferThread.setKickBuffer(kickBuffer);
    updateKickBufferThread.setPevraBufferVoices(pevraBufferVoices);
    // Runs on the pre-render thread. The redraw is queued for the message thread:
    // a rebuild joins this thread while holding the bus lock, so the thread must
    // never wait for that lock.
    updateKickBufferThread.finishedRunCallback = [this] {
        DBG2("updateKickBufferThread.finishedRunCallback");
        // clearVectorsAndBuffers() joins this thread while holding the slot and source locks too,
        // so code added to this callback must not wait for either of them, or the join would never
        // end.
        if (eventAggregator != nullptr)
            eventAggregator->postEvent(EVENT_NEED_REDRAW_WAVES, 0, false);
        // Live voices go on for another second after a pass. If it finishes at 5400 ms the hold
        // ends at 6400, and the first hit later than that may use the buffer.
        bufferedHoldUntilMs = nowMs() + 1000;
    };

    cleanMakingVoice->setDefaultParams();
    // A new kick starts out dirty, so isDirty() holds noteOn() on the live voices until a first
    // pass has filled the buffer, which was only cleared so far.
    updateKickBufferThread.setNeedRun(true);
    updateKickBufferThread.setNeedReRun(true);
    // Started here, off the audio thread, which only wakes it for each pass.
    if (!updateKickBufferThread.start())
        DBG2("WARNING: could not start the pre-render thread, the slot plays live kicks only");
}

void DrumSlot::create_hihat()
{
    if (!granularBuffers.empty())
        DBG2("WARNING: granularBuffer vector not empty");
    auto granular = std::make_shared<GranularBuffer>(eventAggregator, ThumpData(), 383, 0.25f, false, 176400, 0.4f);
    // The buffer is given the slot's own lock, the one noteOn() tries, and it has it before the
    // first load. All three voices share this one buffer.
    granular->setSwapLock(&slotLock);
    granular->loadThumpFromName("hat3");
    granularBuffers.push_back(granular);
    analogBuffer = std::make_shared<AnalogHihatBuffer>(params, sectionNr);
    for (int i = 0; i < 3; ++i)
        voices.push_back(std::make_shared<HiHatVoice>(granular, params, sectionNr, "hihat " + std::to_string(i),
                                                      eventAggregator, analogBuffer));
}

void DrumSlot::create_tom()
{
    for (int i = 0; i < 3; ++i)
        voices.push_back(std::make_shared<TomVoice>(params, sectionNr, "tom " + std::to_string(i)));
}

void DrumSlot::create_snare()
{
    std::vector<std::shared_ptr<SnareVoice>> snares;
    for (int i = 0; i < 3; ++i)
    {
        // Unlike the hi-hat and the cymbal, each snare voice has its own buffer.
        // getGranularBuffer() and getReadPointer() look at the first of the three only.
        auto granular = std::make_shared<GranularBuffer>(eventAggregator);
        granular->setSwapLock(&slotLock);
        granularBuffers.push_back(granular);
        snares.push_back(std::make_shared<SnareVoice>(granular, params, sectionNr, "snare " + std::to_string(i)));
        voices.push_back(snares.back());
    }
    // Needs the complete set, so it comes after the loop. The separate vector exists because
    // voices holds the snares under their base type.
    SnareVoice::linkTextures(snares);
}

void DrumSlot::create_cymbal()
{
    if (!granularBuffers.empty())
        DBG2("WARNING: granularBuffer vector not empty");
    // Stays a default descriptor when the cymbal list is missing or empty, so the buffer is built
    // in either case.
    ThumpData first;
    if (auto list = getCymbalThumps(); list != nullptr && !list->empty())
        first = list->front();
    auto granular = std::make_shared<GranularBuffer>(eventAggregator, first, 512, 0.25f, false, 352800, 0.2857143f);
    granular->setSwapLock(&slotLock);
    granularBuffers.push_back(granular);
    analogBuffer = std::make_shared<AnalogHihatBuffer>(params, sectionNr);
    analogBuffer->setCymbalMode(); // here, not at the first note on the audio thread
    for (int i = 0; i < 3; ++i)
        voices.push_back(std::make_shared<CymbalVoice>(granular, params, sectionNr, "cymbal " + std::to_string(i),
                                                       eventAggregator, analogBuffer));
}

void DrumSlot::create_samplePlayer()
{
    samplerVoiceProcessedBuffer =
        std::make_shared<juce::AudioBuffer<float>>(2, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
    samplerVoiceProcessedBuffer->clear();
    // The three voices share this clean buffer and the processed one, so the slot holds one pair
    // of sample buffers, not three.
    samplerVoiceCleanBuffer = std::make_shared<juce::AudioBuffer<float>>(2, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
    samplerVoiceCleanBuffer->clear();
    samplerAmplitudeSplineStorage = makeSplineBlock();
    samplerAmplitudeSplineParams = samplerAmplitudeSplineStorage.get();

    std::vector<std::shared_ptr<SamplePlayerVoice>> built;
    for (int i = 0; i < 3; ++i)
    {
        auto voice = holdingBlocks(new SamplePlayerVoice(params, sectionNr, "sample " + std::to_string(i),
                                                         samplerVoiceCleanBuffer, samplerVoiceProcessedBuffer,
                                                         splineEnvelope),
                                   samplerAmplitudeSplineStorage);
        voices.push_back(voice);
        // A bare pointer into the block that the voice's deleter keeps alive, see holdingBlocks().
        voice->splineParams = samplerAmplitudeSplineParams;
        built.push_back(voice);
    }
    // Runs once all voices exist. With three voices it makes nine calls, as each voice is also
    // handed to itself.
    for (auto& v : built)
        for (auto& w : built)
            v->addPeer(w);
}

void DrumSlot::create_zintu()
{
    zintuAmplitudeSplineStorage = makeSplineBlock();
    zintuPitchSplineStorage = makeSplineBlock();
    zintuAmplitudeSplineParams = zintuAmplitudeSplineStorage.get();
    zintuPitchSplineParams = zintuPitchSplineStorage.get();
#if TAPLO_HAS_ZINTU_VOICE
    std::vector<std::shared_ptr<ZintuVoice>> built;
    for (int i = 0; i < 3; ++i)
    {
        // Takes both blocks, since this voice gets bare pointers to an amplitude and a pitch
        // spline.
        auto voice = holdingBlocks(new ZintuVoice(params, sectionNr, "zintu " + std::to_string(i)),
                                   zintuAmplitudeSplineStorage, zintuPitchSplineStorage);
        voice->amplitudeSplineParams = zintuAmplitudeSplineParams;
        voice->pitchSplineParams = zintuPitchSplineParams;
        voices.push_back(voice);
        built.push_back(voice);
    }
    for (auto& v : built)
        for (auto& w : built)
            v->addPeer(w);
#else
    DBG2("WARNING: no Zintu voice in this build, the slot holds the placeholder voice");
    voices.push_back(std::make_shared<DummyDrum>(params, sectionNr, "DUMMYDRUM"));
#endif
}

//==============================================================================
void DrumSlot::joinPreRenderThread()
{
    // Waits as long as the thread needs, in steps of 1000 ms with a log line after each. Callers
    // hold the slot lock meanwhile, so hits on this slot are skipped, not delayed, until the
    // thread is gone.
    while (updateKickBufferThread.isThreadRunning())
    {
        if (updateKickBufferThread.stopThread(1000))
            break;
        DBG2("WARNING: updateKickBufferThread still running after an exit request, waiting on");
    }
}

void DrumSlot::clearVectorsAndBuffers()
{
    const juce::ScopedLock sl(slotLock);
    const juce::ScopedLock sources(sourceLock);

    // False asks for an immediate end without a tail. Every voice is stopped before the first is
    // prepared for destruction, and every one is prepared before the first is released, so none
    // meets a peer that is already gone.
    for (auto& voice : voices)
        voice->stopNote(0.0f, false);
    for (auto& voice : voices)
        voice->prepareForDestruction();
    while (!voices.empty())
        voices.pop_back();

    // All peer lists are emptied before any buffer is released, so no list still refers to a
    // buffer the slot has dropped.
    for (auto& buffer : granularBuffers)
        while (!buffer->peers.empty())
            buffer->peers.pop_back();
    while (!granularBuffers.empty())
        granularBuffers.pop_back();
    analogBuffer.reset();

    // Noted now because the join comes last. The early exit request lets the thread finish while
    // the rest is being released.
    const bool threadRunning = updateKickBufferThread.isThreadRunning();
    if (threadRunning)
        updateKickBufferThread.signalThreadShouldExit();

    cleanMakingVoice.reset();
    kickBuffer.reset();
    if (thumpPlayer != nullptr)
    {
        // Called before the release because others, such as the voice the thread is rendering, may
        // still hold the player and keep it in existence after the reset.
        thumpPlayer->prepareForDeletion();
        thumpPlayer.reset();
    }
    while (!pevraBufferVoices.empty())
        pevraBufferVoices.pop_back();

    samplerVoiceProcessedBuffer.reset();
    samplerVoiceCleanBuffer.reset();

    samplerAmplitudeSplineStorage.reset();
    zintuAmplitudeSplineStorage.reset();
    zintuPitchSplineStorage.reset();
    // The bare pointers go together with their storage, so none is left pointing at a block the
    // slot no longer holds.
    samplerAmplitudeSplineParams = nullptr;
    zintuAmplitudeSplineParams = nullptr;
    zintuPitchSplineParams = nullptr;

    // The thread renders its own references, so joining it after releasing ours
    // frees nothing it still uses. It stops between chunks; it is never killed.
    if (threadRunning)
        joinPreRenderThread();
}

//==============================================================================
juce::SynthesiserVoice* DrumSlot::noteOn(const juce::MidiMessage&)
{
    // Only a try, so the audio thread never waits for a rebuild; the hit is lost instead. The
    // pointer returned is not an owner: the voice still belongs to the slot.
    const juce::ScopedTryLock sl(slotLock);
    if (!sl.isLocked())
    {
        DBG2("WARNING: slot %i is busy (being rebuilt?), note skipped", sectionNr.load());
        return nullptr;
    }
    const juce::ScopedLock vl(voiceLock);

    // True allows a tail, so a stopped voice may stay active while it fades. The other voices of
    // the set let a new hit overlap such tails; when all three are still fading, the hit gets
    // nullptr.
    for (auto& voice : voices)
        if (voice->isVoiceActive())
            voice->stopNote(0.0f, true);

    if (drumType.load() == DRUM_TYPE_KICK)
    {
        // Both sets are stopped whichever one plays next, so a hit that moves from live to
        // buffered voices, or back, does not leave the previous kick running.
        for (auto& voice : pevraBufferVoices)
            if (voice->isVoiceActive())
                voice->stopNote(0.0f, true);

        // The hold must lie strictly in the past: with a hold until 6000, a hit at 6000 still gets
        // a live voice and one at 6001 may get a buffered one. If all buffered voices are busy,
        // the search goes on among the live ones.
        if (hasBufferedKick() && bufferedHoldUntilMs.load() < nowMs())
            for (auto& voice : pevraBufferVoices)
                if (!voice->isVoiceActive())
                    return voice.get();
    }

    for (auto& voice : voices)
        if (!voice->isVoiceActive())
            return voice.get();

    DBG2("WARNING: returning nullptr, this means no free voice to play");
    return nullptr;
}

bool DrumSlot::hasBufferedKick()
{
    const juce::ScopedLock sl(slotLock);
    if (drumType.load() != DRUM_TYPE_KICK)
    {
        DBG2("WARNING: trying to get buffered kick when is not kick, is type %i", static_cast<int>(drumType.load()));
        return false;
    }
    // The voices, the buffer and both dirty states must all agree. noteOn() calls this with the
    // slot lock already held, which the re-entrant lock permits.
    return !pevraBufferVoices.empty() && kickBuffer != nullptr && !kickBuffer->isDirty() && !isDirty();
}

bool DrumSlot::isDirty() const
{
    if (drumType.load() != DRUM_TYPE_KICK)
        return true;
    // Follows a change along its way: not yet applied, asked of the thread, asked for again, or
    // being rendered. Any one of these keeps noteOn() off the buffer. Types other than the kick
    // have no such buffer and count as dirty.
    return pendingDirty.load() || updateKickBufferThread.getNeedRun() || updateKickBufferThread.getNeedReRun()
           || updateKickBufferThread.isPassRunning();
}

bool DrumSlot::dirtyApplicable() const
{
    return drumType.load() == DRUM_TYPE_KICK && setDrumTypeIsRun.load();
}

void DrumSlot::setDirty(bool)
{
    if (drumType.load() != DRUM_TYPE_KICK)
        return;
    // Just raises a flag and takes no lock; applyPendingDirty() does the rest. Ten changes before
    // that call lead to one request.
    pendingDirty = true;
}

void DrumSlot::applyPendingDirty()
{
    if (!pendingDirty.exchange(false))
        return;
    if (drumType.load() != DRUM_TYPE_KICK || kickBuffer == nullptr)
        return;
    // A run that is still wanted may already miss this change, so another is asked for after it.
    // The first change sets only the run flag; a second one arriving while that flag is up sets
    // both.
    if (updateKickBufferThread.getNeedRun())
        updateKickBufferThread.setNeedReRun(true);
    updateKickBufferThread.setNeedRun(true);
    kickBuffer->setDirty(true);
}

bool DrumSlot::readyToHandleDirty()
{
    const juce::ScopedLock vl(voiceLock);
    if (!dirtyApplicable())
    {
        DBG2("not dirty applicable");
        return false;
    }
    if (!isDirty())
    {
        DBG2("should not be called if not dirty");
        return false;
    }
    if (!setDrumTypeIsRun)
    {
        DBG2("setDrumTypeIsRun is false");
        return false;
    }
    if (drumType.load() != DRUM_TYPE_KICK)
    {
        DBG2("WARNING: Why is this called for type %i?", static_cast<int>(drumType.load()));
        return false;
    }
    if (kickBuffer == nullptr)
    {
        DBG2("WARNING: no kickbuffer!");
        return false;
    }
    // The pre-render must not overwrite a buffer that a voice is playing.
    for (auto& voice : pevraBufferVoices)
        if (voice->isVoiceActive())
            return false;
    // Without a running thread there is nobody to wake, and a pass under way must end before the
    // next is asked for. In both cases the slot stays dirty and the caller can ask again.
    if (!updateKickBufferThread.isThreadRunning() || updateKickBufferThread.isPassRunning())
        return false;
    kickBuffer->setDirty(true);
    return true;
}

std::shared_ptr<PevraVoice> DrumSlot::getCleanMakingVoice()
{
    const juce::ScopedLock sl(slotLock);
    if (drumType.load() != DRUM_TYPE_KICK)
    {
        DBG2("WARNING: there are no dirty voices for non kicks..");
        return nullptr;
    }
    return cleanMakingVoice;
}

void DrumSlot::handleDirty()
{
    const juce::ScopedLock vl(voiceLock);
    const juce::ScopedLock sl(slotLock);
    // Keeps hits on live voices for the coming second, even if the pass ends sooner; its finish
    // callback then starts the second anew.
    bufferedHoldUntilMs = nowMs() + 1000;
    // Wakes the slot's waiting thread: no thread is created on the audio thread.
    updateKickBufferThread.requestPass();
}

std::vector<std::shared_ptr<PevraBufferVoice>> DrumSlot::getBufferedKickVoices()
{
    const juce::ScopedLock sl(slotLock);
    return pevraBufferVoices;
}

//==============================================================================
std::shared_ptr<KickBuffer> DrumSlot::getKickBuffer()
{
    // The source lock is enough to read the pointer. Holding the slot lock here could make
    // noteOn() skip a hit.
    const juce::ScopedLock sources(sourceLock);
    if (drumType.load() != DRUM_TYPE_KICK)
    {
        DBG2("WARNING: wrong drum type %s", drumTypeToName(drumType.load()).toRawUTF8());
        return nullptr;
    }
    if (kickBuffer == nullptr)
        DBG2("WARNING: no kickbuffer");
    return kickBuffer;
}

std::shared_ptr<ThumpPlayer> DrumSlot::getThumpPlayer()
{
    const juce::ScopedLock sources(sourceLock);
    if (thumpPlayer == nullptr)
        DBG2("WARNING: failed to get thump player on sectionNr %i", sectionNr.load());
    return thumpPlayer;
}

std::shared_ptr<GranularBuffer> DrumSlot::getGranularBuffer()
{
    const juce::ScopedLock sources(sourceLock);
    if (granularBuffers.empty())
    {
        DBG2("WARNING: trying to get granular buffer for non granularbuffer type drum on sectionNr %i",
             sectionNr.load());
        return nullptr;
    }
    return granularBuffers.front();
}

std::shared_ptr<SamplePlayerVoice> DrumSlot::getSamplerVoice()
{
    const juce::ScopedLock sources(sourceLock);
    if (voices.empty())
    {
        DBG2("empty voices vector");
        return nullptr;
    }
    // No check of the type is needed: the cast fails for any other voice and gives nullptr. The
    // last voice can speak for the slot because all three share the sample buffers.
    auto voice = std::dynamic_pointer_cast<SamplePlayerVoice>(voices.back());
    if (voice == nullptr)
        DBG2("WARNING: seems to be wrong type %s", drumTypeToName(drumType.load()).toRawUTF8());
    return voice;
}

std::shared_ptr<ZintuVoice> DrumSlot::getZintuVoice()
{
    const juce::ScopedLock sources(sourceLock);
    if (voices.empty())
    {
        DBG2("empty voices vector");
        return nullptr;
    }
#if TAPLO_HAS_ZINTU_VOICE
    auto voice = std::dynamic_pointer_cast<ZintuVoice>(voices.back());
    if (voice == nullptr)
        DBG2("WARNING: seems to be wrong type %s", drumTypeToName(drumType.load()).toRawUTF8());
    return voice;
#else
    DBG2("WARNING: seems to be wrong type %s", drumTypeToName(drumType.load()).toRawUTF8());
    return nullptr;
#endif
}

std::shared_ptr<juce::AudioBuffer<float>> DrumSlot::getSamplerVoiceCleanBuffer()
{
    const juce::ScopedLock sources(sourceLock);
    return samplerVoiceCleanBuffer;
}

std::shared_ptr<juce::AudioBuffer<float>> DrumSlot::getSamplerVoiceProcessedBuffer()
{
    const juce::ScopedLock sources(sourceLock);
    return samplerVoiceProcessedBuffer;
}

int DrumSlot::getSampleLengthInSamples()
{
    const juce::ScopedLock sources(sourceLock);
    if (voices.empty())
    {
        DBG2("WARNING: no voices");
        return 0;
    }
    // Zero means no sample player as well as an empty sample, so callers must treat it as nothing
    // to show.
    auto* voice = dynamic_cast<SamplePlayerVoice*>(voices.front().get());
    if (voice == nullptr)
    {
        DBG2("WARNING: seem to be wrong drum type %s", drumTypeToName(drumType.load()).toRawUTF8());
        return 0;
    }
    return voice->getCleanSampleLength();
}

float DrumSlot::getFloatPosition()
{
    // The voice lock keeps the audio thread from starting or ending a note while
    // a voice is asked; the audio thread waits for it, never skips the slot.
    const juce::ScopedLock sources(sourceLock);
    const juce::ScopedLock vl(voiceLock);
    bool foundVoiceOfType = false;
    const auto type = drumType.load();
    if (type == DRUM_TYPE_SAMPLE)
    {
        for (auto& v : voices)
        {
            auto* voice = dynamic_cast<SamplePlayerVoice*>(v.get());
            if (voice == nullptr)
            {
                DBG2("WARNING: failed to cast to SamplePlayerVoice");
                continue;
            }
            foundVoiceOfType = true;
            // One voice without a sample ends the search, with the same -1 that means nothing is
            // playing. Otherwise the first active voice in the vector's order answers.
            if (!voice->sampleLoaded.load())
                return -1.0f;
            if (voice->isVoiceActive())
                return voice->getFloatPosition();
        }
    }
#if TAPLO_HAS_ZINTU_VOICE
    else if (type == DRUM_TYPE_ZINTU)
    {
        for (auto& v : voices)
        {
            auto* voice = dynamic_cast<ZintuVoice*>(v.get());
            if (voice == nullptr)
            {
                DBG2("WARNING: failed to cast to SamplePlayerVoice");
                continue;
            }
            foundVoiceOfType = true;
            if (voice->isVoiceActive())
                return voice->getFloatPosition();
        }
    }
#endif
    if (!foundVoiceOfType)
        DBG2("WARNING: might be using wrong type, type=%s", drumTypeToName(type).toRawUTF8());
    return -1.0f;
}

bool DrumSlot::updateSamplerSplineAmplitudeData(double* block)
{
    // The sources' lock is held only to pick the voice: the envelope and the
    // processed sample are built without it (and without g_samplePlayerLock), so
    // every slot keeps playing through an edit. The voice shares ownership of the
    // buffers it rebuilds, so a rebuild of the slot meanwhile frees nothing in use.
    std::shared_ptr<SamplePlayerVoice> voice;
    {
        const juce::ScopedLock sources(sourceLock);
        if (!voices.empty())
            voice = std::dynamic_pointer_cast<SamplePlayerVoice>(voices.front());
    }
    TIMEDDBGCLASS_SCOPE();
    if (voice == nullptr)
    {
        DBG2("WARNING: might be using wrong type, type=%s", drumTypeToName(drumType.load()).toRawUTF8());
        return false;
    }
    if (!voice->sampleLoaded.load())
    {
        DBG2("WARNING: nothing loaded on voice, can't update envelope");
        return false;
    }
    const int length = voice->getCleanSampleLength();
    DBG2("update splineEnvelope length %i", length);
    if (length < 1)
    {
        DBG2("WARNING: can't make envelope with size %i", length);
        return false;
    }
    if (!voice->updateEnvelope(block))
        return false;
    // Reached only when the voice accepted the envelope, and with the source lock long released,
    // so a receiver does not run under it.
    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_NEED_REDRAW, 0, false);
    return true;
}

std::shared_ptr<const float> DrumSlot::getReadPointer()
{
    std::shared_ptr<GranularBuffer> granular;
    std::shared_ptr<ThumpPlayer> player;
    {
        const juce::ScopedLock sources(sourceLock);
        const auto type = drumType.load();
        if (type == DRUM_TYPE_HIHAT || type == DRUM_TYPE_SNARE || type == DRUM_TYPE_CYMBAL)
        {
            if (!granularBuffers.empty() && granularBuffers.front() != nullptr)
                granular = granularBuffers.front();
            else
                DBG2("WARNING: bad GranularBuffer");
        }
        else if (type != DRUM_TYPE_KICK)
        {
            DBG2("WARNING: tried to get readpointer from type not supporting it, sectionNr %i", sectionNr.load());
            return nullptr;
        }
        // Only create_kick() makes a thump player, so this branch serves the kick. A player that
        // is not ready leaves both pointers empty and the result is nullptr.
        if (granular == nullptr && thumpPlayer != nullptr && thumpPlayer->isReady())
            player = thumpPlayer;
    }
    // The copies are made without the slot's lock, which the audio thread needs.
    if (granular != nullptr)
        return granular->copyChannelZero();
    if (player == nullptr)
        return nullptr;
    // The parentheses zero the copy, so a thump 100 samples short of THUMP_FRAMES ends in 100
    // zeros, and a longer one is cut off. The memory is allocated before the thump lock is taken,
    // which keeps that lock short.
    std::shared_ptr<float> copy(new float[THUMP_FRAMES](), std::default_delete<float[]>());
    const juce::ScopedLock tl(g_thumpLock);
    const auto* thump = player->getThumpBuffer();
    std::copy_n(thump->getReadPointer(0), std::min(thump->getNumSamples(), THUMP_FRAMES), copy.get());
    return copy;
}

void DrumSlot::loadThump(const ThumpData& descriptor)
{
    DBG2("td %s", descriptor.str().c_str());
    // The sources' lock only while the voices are looked up (not the slot's lock: the
    // audio thread skips a locked slot), and the load decodes a whole file. The voices decode outside every
    // lock the audio thread takes and swap the sample in under the sample-player
    // lock, so the slot keeps playing its old sample meanwhile. A rebuild of the slot
    // while the load runs leaves it in voices that are on their way out.
    std::vector<std::shared_ptr<SamplePlayerVoice>> sampleVoices;
    {
        const juce::ScopedLock sources(sourceLock);
        if (drumType.load() != DRUM_TYPE_SAMPLE)
        {
            DBG2("WARNING: not applicable for type %s", drumTypeToName(drumType.load()).toRawUTF8());
            return;
        }
        // Shared pointers are collected because a rebuild may empty voices as soon as the lock is
        // released; these keep the voices in existence until their loads are done.
        for (auto& v : voices)
        {
            auto voice = std::dynamic_pointer_cast<SamplePlayerVoice>(v);
            if (voice == nullptr)
                DBG2("WARNING: could not cast to SamplePlayerVoice");
            else
                sampleVoices.push_back(std::move(voice));
        }
    }
    for (auto& voice : sampleVoices)
        voice->loadFromThumpData(descriptor, false);
}
