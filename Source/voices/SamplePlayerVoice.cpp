/*
 * Turns sample files or in-memory bytes into two shared buffers, a clean one and one shaped by the
 * envelope, and plays the shaped one through tail gain, EQ and saturation. A load decodes into a
 * local PreparedSample, builds the shaped copy and swaps both into the shared buffers; an envelope
 * change repeats the last two steps from the clean buffer. Rendering reads the shaped buffer from
 * the play position that startNote sets to zero. Where two locks are needed, loadLock is taken
 * first and g_samplePlayerLock or a recordLock inside it; taking them the other way round could
 * deadlock.
 */
#include "voices/SamplePlayerVoice.h"

#include "core/ParameterLabels.h"
#include "core/debug.h"
#include "voices/PeerSet.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

juce::CriticalSection g_samplePlayerLock;

namespace
{
// Serialises whole loads (decode, envelope pass, records) between loading
// threads. The audio thread never takes it: it only meets the short swap under
// g_samplePlayerLock.
juce::CriticalSection& loadLock()
{
    // One lock for the whole process, so loads in different slots also wait for each other.
    // CriticalSection is re-entrant, which the load path relies on: loadFromThumpData,
    // loadFromFile, loadWav and loadWavFromReader nest on one thread, and three of them take it
    // again.
    static juce::CriticalSection lock;
    return lock;
}

// Takes over the stream and hands it to the reader. The result is null when no registered format
// can open the stream; callers pass that null on to decode, which turns it down.
std::unique_ptr<juce::AudioFormatReader> createReader(std::unique_ptr<juce::InputStream> stream)
{
    juce::AudioFormatManager manager;
    DBG2("before register basic formats");
    registerFormatsForAudioFormatsManager(manager);
    DBG2("after register basic formats");
    return std::unique_ptr<juce::AudioFormatReader>(manager.createReaderFor(std::move(stream)));
}
} // namespace

SamplePlayerVoice::SamplePlayerVoice(ParamValue* params_, int sectionNr_, std::string name_,
                                     std::shared_ptr<SampleBuffer> cleanBuffer_,
                                     std::shared_ptr<SampleBuffer> processedBuffer_, SplineEnvelope& envelope)
    : BaseVoice(sectionNr_, params_),
      voiceName(std::move(name_)),
      workBuffer(2, MAX_HANDLED_SIZE_FROM_HOST),
      cleanBuffer(std::move(cleanBuffer_)),
      processedBuffer(std::move(processedBuffer_)),
      splineEnvelope(envelope)
{
    workBuffer.clear();
    const juce::ScopedLock sl(g_samplePlayerLock);
    // Per-sample factors for the two tails that stopNote starts. They are set here and not
    // recalculated by startNote or renderNextBlock.
    slowTailCoefficient = 1.0f - lowpassIIRFactor(30.0f);
    fastTailCoefficient = 1.0f - lowpassIIRFactor(100.0f);
    saturators[0].reset(0.0f);
    saturators[1].reset(0.0f);
}

SamplePlayerVoice::~SamplePlayerVoice()
{
    // The buffers are shared with the peers, so this drops only this voice's references; the
    // storage goes with the last holder.
    const juce::ScopedLock sl(g_samplePlayerLock);
    cleanBuffer.reset();
    processedBuffer.reset();
}

void SamplePlayerVoice::addPeer(std::shared_ptr<SamplePlayerVoice> peer)
{
    addPeerToSet(this, peers, std::move(peer));
}

void SamplePlayerVoice::prepareForDestruction()
{
    // Peers own each other through shared_ptr, a ring that would keep all of them alive. Emptying
    // the list breaks this voice's part of it.
    std::vector<std::shared_ptr<SamplePlayerVoice>> released;
    {
        const juce::ScopedLock sl(g_samplePlayerLock);
        released.swap(peers);
    }
    // the peers may go with these references: let them go off the lock
}

// Returns a copy so that callers can walk the peers without holding g_samplePlayerLock; the copied
// pointers also keep each peer alive during the walk.
std::vector<std::shared_ptr<SamplePlayerVoice>> SamplePlayerVoice::getPeers()
{
    const juce::ScopedLock sl(g_samplePlayerLock);
    return peers;
}

void SamplePlayerVoice::loadFromThumpData(const ThumpData& thumpData, bool fromPeer)
{
    const juce::ScopedLock load(loadLock());
    // The same sample: same name and path, and the same bytes when it comes with bytes
    // (a restored document may hold other bytes under the same name).
    const bool withBytes = thumpData.data != nullptr && thumpData.size > 0;
    // lastLoadedThump is read here without recordLock because the writes further down are also
    // made under loadLock, which is held. A descriptor without bytes counts as the same on name
    // and path alone; the file is not opened to compare it.
    if (thumpData.name == lastLoadedThump.name && thumpData.path == lastLoadedThump.path
        && (!withBytes
            || (lastLoadedThump.data != nullptr && lastLoadedThump.size == thumpData.size
                && std::memcmp(lastLoadedThump.data, thumpData.data, static_cast<size_t>(thumpData.size)) == 0)))
        return;
    // A peer repeating this voice's own load back to it: the load is already
    // being done (or has just failed) here.
    if (loadInProgress)
        return;
    // A plain bool is enough, since it is read and written under loadLock. It stops re-entry from
    // the same thread, which the re-entrant lock would let through.
    loadInProgress = true;

    bool loaded = false;
    if (thumpData.data != nullptr && thumpData.size > 0)
    {
        // The false flag makes the stream refer to the caller's bytes instead of copying them. The
        // reader is therefore confined to this block, while thumpData is still there.
        auto stream = std::make_unique<juce::MemoryInputStream>(thumpData.data, static_cast<size_t>(thumpData.size),
                                                                false);
        auto reader = createReader(std::move(stream));
        loaded = loadWavFromReader(reader.get(), false);
    }
    else if (! thumpData.path.empty())
    {
        loaded = loadFromFile(thumpData.path);
    }
    else
    {
        DBG2("WARNING: bad ThumpData to load from!");
    }

    const auto currentPeers = getPeers();
    if (loaded)
    {
        // Recorded only now: a failed load can be retried. The peers share the
        // buffers and already hold the sample, so they record it too, and the
        // repetition below ends at them.
        ThumpData staged;
        // One staged copy feeds every record, and each recordLock is held just for its own copy,
        // one voice at a time.
        thumpData.deepCopyTo(staged);
        {
            const juce::ScopedLock record(recordLock);
            staged.deepCopyTo(lastLoadedThump);
        }
        for (auto& p : currentPeers)
        {
            const juce::ScopedLock record(p->recordLock);
            staged.deepCopyTo(p->lastLoadedThump);
        }
    }

    // The voice that took the request reaches every peer itself, so a peer does
    // not pass it on again (a failing load is tried once per voice).
    if (! fromPeer)
        for (auto& p : currentPeers)
            p->loadFromThumpData(thumpData, true);

    DBG2("readyToFillBlock %i", readyToFillBlock.load() ? 1 : 0);
    for (auto& p : currentPeers)
        DBG2("peer->readyToFillBlock %i", p->readyToFillBlock.load() ? 1 : 0);
    loadInProgress = false;
}

void SamplePlayerVoice::copyLastLoadedThumpTo(ThumpData& target)
{
    const juce::ScopedLock record(recordLock);
    lastLoadedThump.deepCopyTo(target);
}

bool SamplePlayerVoice::loadFromFile(std::string path)
{
    DBG2("load sample %s", path.c_str());
    bool loaded = false;
    // juce::File expects an absolute path, so a relative one is refused before a File is made from
    // it.
    if (! juce::File::isAbsolutePath(path))
        DBG2("WARNING: not a full path <%s>", path.c_str());
    else
        loaded = loadWav(juce::File(path));

    DBG2("readyToFillBlock %i", readyToFillBlock.load() ? 1 : 0);
    for (auto& p : getPeers())
        DBG2("peer->readyToFillBlock %i", p->readyToFillBlock.load() ? 1 : 0);
    return loaded;
}

bool SamplePlayerVoice::loadWav(const juce::File& file)
{
    const juce::ScopedLock load(loadLock());
    DBG2("<%s>", file.getFullPathName().toRawUTF8());
    std::unique_ptr<juce::AudioFormatReader> reader;
    // For a missing file the reader stays null, decode returns false and the current sample is
    // kept.
    if (file.existsAsFile())
        reader = createReader(file.createInputStream());
    return loadWavFromReader(reader.get(), false);
}

bool SamplePlayerVoice::loadWavFromReader(juce::AudioFormatReader* reader, bool)
{
    const juce::ScopedLock load(loadLock());
    if (cleanBuffer == nullptr || processedBuffer == nullptr)
    {
        DBG2("WARNING: no sample buffers");
        return false;
    }
    // All work up to commit goes into this local object, so a failure on the way leaves the shared
    // buffers untouched. After commit it holds the old sample, which is freed when it leaves
    // scope.
    PreparedSample prepared;
    if (! decode(reader, prepared))
        return false;
    buildProcessed(prepared);
    commit(prepared);
    return true;
}

bool SamplePlayerVoice::decode(juce::AudioFormatReader* reader, PreparedSample& prepared)
{
    // A failed decode leaves the current sample in place, playable.
    if (reader == nullptr)
    {
        DBG2("WARNING, bad reader");
        return false;
    }
    const juce::int64 frames = reader->lengthInSamples;
    const int fileChannels = static_cast<int>(reader->numChannels);
    DBG2("reader->numChannels %i, reader->lengthInSamples %i", fileChannels,
         static_cast<int>(std::min<juce::int64>(frames, std::numeric_limits<int>::max())));
    if (frames < 1 || fileChannels < 1)
    {
        DBG2("WARNING: sample has no frames");
        return false;
    }
    // The clamp is done in 64 bits before the cast, so a very long file cannot overflow the int.
    const int length = static_cast<int>(std::min<juce::int64>(frames, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES));
    if (frames > MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES)
        DBG2("WARNING: sample of %lld frames cut to its first %i frames", static_cast<long long>(frames), length);
    const int channels = std::min(fileChannels, 2);
    if (fileChannels > 2)
        DBG2("WARNING: sample has %i channels, playing the first two", fileChannels);

    // The full capacity is allocated and zeroed whatever the file's length, so the frames past the
    // end, and the second channel of a mono file, are silent.
    prepared.clean.setSize(2, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES, false, true, false);
    // This buffer refers to the storage of prepared.clean, so the reader writes straight into it,
    // limited to the channels and frames wanted.
    juce::AudioBuffer<float> target(prepared.clean.getArrayOfWritePointers(), channels, length);
    if (! reader->read(&target, 0, length, 0, true, true))
    {
        DBG2("WARNING: could not read the sample");
        return false;
    }
    // Samples that are not numbers would make the slot's sound non-finite, which
    // the engine silences whole.
    const int badSamples = silenceNonFinite(target, length);
    // The count runs over all channels. For a stereo sample of 1000 frames, 2000 bad values reject
    // it, while 1999 still let it load with those values silenced.
    if (badSamples == channels * length)
    {
        DBG2("WARNING: the sample holds no numbers, the current one is kept");
        return false;
    }
    if (badSamples > 0)
        DBG2("WARNING: %i samples of the sample were not numbers and are silenced", badSamples);
    prepared.length = length;
    prepared.numChannels = channels;
    return true;
}

void SamplePlayerVoice::buildProcessed(PreparedSample& prepared)
{
    // Fits the envelope to the new length before it is multiplied in. This happens even while the
    // envelope is switched off, because switching it on later only rebuilds the processed sample
    // and does not refit the envelope.
    splineEnvelope.updateFromCachedData(prepared.length);

    prepared.processed.setSize(2, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES, false, true, false);
    // The plain copy comes first, so both early returns below leave a complete, unshaped sample to
    // play.
    for (int ch = 0; ch < prepared.numChannels; ++ch)
        prepared.processed.copyFrom(ch, 0, prepared.clean, ch, 0, prepared.length);

    if (! ampEnvelopeActive.load())
        return;
    if (! splineEnvelope.ready())
    {
        DBG2("envelope not ready, resorting to skipping envelope");
        return;
    }
    const float* envelope = splineEnvelope.getBuffer()->getReadPointer(0);
    for (int ch = 0; ch < prepared.numChannels; ++ch)
        juce::FloatVectorOperations::multiply(prepared.processed.getWritePointer(ch), envelope, prepared.length);
}

void SamplePlayerVoice::commit(PreparedSample& prepared)
{
    const auto currentPeers = getPeers();
    {
        const juce::ScopedLock sl(g_samplePlayerLock);
        // Exchanges the contents of the buffers and not the shared pointers, so every voice
        // holding them sees the new sample at once. The lengths change under the same lock, so a
        // render never pairs a new buffer with an old length.
        std::swap(*cleanBuffer, prepared.clean);
        std::swap(*processedBuffer, prepared.processed);
        setLoadedSample(prepared.length, prepared.numChannels);
        for (auto& p : currentPeers)
            p->setLoadedSample(prepared.length, prepared.numChannels);
    }
    DBG2("setting readyToFillBlock = true");
    // prepared now holds the previous sample; it is freed off the lock
}

// Expects g_samplePlayerLock to be held. The play position is left alone, so a sounding note goes
// on in the new sample from the same frame. At frame 5000 with a new sample of 3000 frames nothing
// is left to play, and the next render ends the note.
void SamplePlayerVoice::setLoadedSample(int length, int numChannels)
{
    cleanSampleLength = length;
    processedSampleLength = length;
    sampleNumChannels = numChannels;
    readyToFillBlock = true;
    sampleLoaded = true;
}

bool SamplePlayerVoice::updateEnvelope(const double* block)
{
    // Serialised with loads and other rebuilds, so the envelope a load applies is
    // never rebuilt under it. Neither the slot's lock nor g_samplePlayerLock is
    // held here: voices keep rendering the previous sample meanwhile.
    const juce::ScopedLock load(loadLock());
    const int length = cleanSampleLength.load();
    if (length < 1)
    {
        DBG2("WARNING: can't make envelope with size %i", length);
        return false;
    }
    // The envelope must be built before the multiplication that uses it. While the envelope is
    // switched off, the rebuild yields a plain copy and the method still returns true.
    splineEnvelope.update(block, length);
    applyProcessing();
    return true;
}

void SamplePlayerVoice::applyProcessing()
{
    rebuildProcessed(true);
}

void SamplePlayerVoice::copyCleanToProcessedWithNoEnvelope()
{
    // ampEnvelopeActive stays as it was, so the next load or applyProcessing shapes the sample
    // again if the switch is on.
    rebuildProcessed(false);
}

void SamplePlayerVoice::rebuildProcessed(bool envelopeWanted)
{
    const juce::ScopedLock load(loadLock());
    if (cleanBuffer == nullptr || processedBuffer == nullptr)
    {
        DBG2("WARNING: no sample buffers");
        return;
    }
    // The clean buffer changes hands only under loadLock, which is held: it is
    // read here without g_samplePlayerLock.
    const int length = std::min(cleanSampleLength.load(), cleanBuffer->getNumSamples());
    // Not atomic, but it changes in commit, under both loadLock and g_samplePlayerLock. Holding
    // either one is enough to read it.
    const int numChannels = sampleNumChannels;
    if (length < 1)
    {
        readyToFillBlock = false;
        DBG2("setting readyToFillBlock = false");
        DBG2("WARNING: SplineEnvelope is not ready! cleanSampleLength %i - splineEnvelope.ready() %i", length,
             splineEnvelope.ready() ? 1 : 0);
        return;
    }
    const bool shape = envelopeWanted && ampEnvelopeActive.load() && splineEnvelope.ready();
    if (envelopeWanted && ampEnvelopeActive.load() && ! shape)
        DBG2("envelope not ready, resorting to skipping envelope");

    // One pass for the whole slot: the peers share the buffers.
    SampleBuffer processed;
    processed.setSize(2, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES, false, true, false);
    // Starts from the clean sample every time, so successive envelope edits replace each other
    // instead of multiplying up.
    for (int ch = 0; ch < numChannels; ++ch)
        processed.copyFrom(ch, 0, *cleanBuffer, ch, 0, length);
    if (shape)
    {
        const float* envelope = splineEnvelope.getBuffer()->getReadPointer(0);
        // The envelope may cover fewer frames than the sample. With 1000 frames and an envelope of
        // 800, frames 0 to 799 are shaped and 800 to 999 keep their full level.
        const int shaped = std::min(length, splineEnvelope.getBufferedSampleFrames());
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply(processed.getWritePointer(ch), envelope, shaped);
    }
    ++processingPasses;

    const auto currentPeers = getPeers();
    {
        const juce::ScopedLock sl(g_samplePlayerLock);
        std::swap(*processedBuffer, processed);
        processedSampleLength = length;
        readyToFillBlock = true;
        for (auto& p : currentPeers)
        {
            p->processedSampleLength = length;
            p->readyToFillBlock = true;
        }
    }
    DBG2("setting readyToFillBlock = true");
    // processed now holds the previous sample: freed here, off the lock
}

void SamplePlayerVoice::setAmpEnvelopeActive(bool active)
{
    const juce::ScopedLock load(loadLock());
    if (active == ampEnvelopeActive.load())
        return;
    // The switch must be set before the rebuild, which reads it. The peers' flags are written
    // directly, not through this method, so the shared buffer is rebuilt once and not once per
    // voice.
    ampEnvelopeActive = active;
    for (auto& p : getPeers())
        p->ampEnvelopeActive = active;
    applyProcessing();
}

void SamplePlayerVoice::setDefaultParams()
{
    DBGCLASS_SCOPE();
    DBG2("voiceParams %p", static_cast<void*>(voiceParams));
    DBG2("params %p", static_cast<void*>(params));
    if (voiceParams == nullptr || params == nullptr)
    {
        DBG2("bad params %p or voiceParams %p", static_cast<void*>(params), static_cast<void*>(voiceParams));
        return;
    }
    writeDrumTypeDefaults(DRUM_TYPE_SAMPLE, sectionNr, voiceParams);
}

void SamplePlayerVoice::startNote(int, float velocity, juce::SynthesiserSound*, int)
{
    const juce::ScopedLock sl(g_samplePlayerLock);
    playPosition = 0;
    velocityGain = getVelocity(velocity, params);
    tailOff = false;
    fastTailOff = false;
    for (int ch = 0; ch < 2; ++ch)
    {
        // A note that ended in a tail leaves its gains near zero, so they go back to full level
        // here for the new hit.
        tailTarget[ch] = 1.0f;
        tailGain[ch] = 1.0f;
    }
    const float level = static_cast<float>(voiceParams[3]);
    // The 0.05 keeps drive above zero at level 0, so the reciprocal stays finite: drive is 0.05
    // and makeup 20. At level 1 drive is 1.75 and makeup about 0.571 + 0.85 = 1.421.
    drive = 1.7f * level + 0.05f;
    makeup = 1.0f / drive + 0.85f * std::pow(level, 0.2f);
    for (int ch = 0; ch < 2; ++ch)
    {
        saturators[ch].reset(level);
        warmEqs[ch].reset();
    }
}

// Tails come in steps: the first call with allowTailOff starts the slow fade, a second switches to
// the fast one, and a third ends the note at once. A call without allowTailOff goes straight to
// the end.
void SamplePlayerVoice::stopNote(float, bool allowTailOff)
{
    if (allowTailOff)
    {
        if (! tailOff)
        {
            tailOff = true;
            return;
        }
        if (! fastTailOff)
        {
            fastTailOff = true;
            return;
        }
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        tailTarget[ch] = 1.0f;
        tailGain[ch] = 1.0f;
    }
    clearCurrentNote();
}

void SamplePlayerVoice::renderNextBlock(juce::AudioBuffer<float>& out, int startSample, int numSamples)
{
    const juce::ScopedLock sl(g_samplePlayerLock);
    const float level = static_cast<float>(voiceParams[3]);
    saturators[0].setSaturationLevel(level);
    saturators[1].setSaturationLevel(level);

    if (! readyToFillBlock.load() || processedBuffer == nullptr)
    {
        DBG2("WARNING: readyToFillBlock is false");
        DBG2("splineEnvelope.ready() %i", splineEnvelope.ready() ? 1 : 0);
        // Ends the note without a tail, so the voice becomes free instead of holding a note it
        // cannot play.
        stopNote(1.0f, false);
        return;
    }
    // A block that does not fit the output or the work buffer is skipped whole; the note and its
    // position stay as they are.
    if (startSample < 0 || numSamples < 0 || startSample + numSamples > out.getNumSamples()
        || numSamples > workBuffer.getNumSamples())
    {
        DBG2("WARNING: bad block, startSample %i numSamples %i", startSample, numSamples);
        return;
    }

    const int position = playPosition.load();
    // Frames left from the play position, at least zero. At frame 900 of 1000 a block of 256
    // renders 100 frames and ends the note. If a block uses up exactly what is left, the note ends
    // in the following block, which adds nothing.
    const int available =
        std::max(0, std::min(processedBuffer->getNumSamples(), processedSampleLength.load()) - position);
    bool noteEnds = false;
    if (numSamples > available)
    {
        numSamples = available;
        noteEnds = true;
    }

    const int numChannels = std::min({ out.getNumChannels(), processedBuffer->getNumChannels(), 2 });
    if (numSamples > 0)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            // A mono sample feeds both output channels from its channel 0.
            const float* in = processedBuffer->getReadPointer(sampleNumChannels == 1 ? 0 : ch, position);
            float* work = workBuffer.getWritePointer(ch);
            for (int k = 0; k < numSamples; ++k)
            {
                // Two smoothing steps in a row: the target decays and the gain follows it, so a
                // fade begins gently. With c = 0.5 the target goes 1, 0.5, 0.25 and the gain 1,
                // 0.75, 0.5. While the note is held c is 1 and both stay put. Going from slow to
                // fast changes only c, so the gain does not jump. Each channel needs its own pair
                // because the channels are processed one after the other.
                const float c = fastTailOff ? fastTailCoefficient : (tailOff ? slowTailCoefficient : holdCoefficient);
                tailTarget[ch] = c * tailTarget[ch];
                tailGain[ch] = c * tailGain[ch] + (1.0f - c) * tailTarget[ch];
                work[k] = tailGain[ch] * in[k] * velocityGain;
                // At a thousandth of full level, about -60 dB, the note counts as finished, but
                // the rest of the block is still rendered and mixed.
                if (tailGain[ch] <= 0.001f)
                    noteEnds = true;
            }
        }
        playPosition = position + numSamples;

        const auto low = static_cast<float>(voiceParams[0]);
        const auto mid = static_cast<float>(voiceParams[1]);
        const auto high = static_cast<float>(voiceParams[2]);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* work = workBuffer.getWritePointer(ch);
            warmEqs[ch].blockBasedWarmEq(work, numSamples, low, mid, high);
            // the voice's own sound is saturated, before it joins the slot's buffer
            saturators[ch].blockBasedSaturate(work, numSamples, voiceParams[4]);
            out.addFrom(ch, startSample, workBuffer, ch, 0, numSamples);
        }
    }

    // Done last, after the final samples have been shaped and added to the output.
    if (noteEnds)
        clearCurrentNote();
}

float SamplePlayerVoice::getFloatPosition()
{
    // The length is read once, so the value checked is also the divisor even if a load changes it
    // meanwhile. Frame 250 of 1000 gives 0.25.
    const int length = processedSampleLength.load();
    if (length <= 0)
    {
        DBG2("WARNING: processedSampleLength %f", static_cast<double>(length));
        return -1.0f;
    }
    return static_cast<float>(playPosition.load()) / static_cast<float>(length);
}

void SamplePlayerVoice::saturate(float& v) const
{
    // Quiet input is scaled by about makeup x drive, and the output stays below makeup in size.
    // With the level 1 values, v = 1 gives d = 1.75 and 1.421 x 1.75 / 2.75, about 0.90.
    const float d = drive * v;
    v = makeup * d / (1.0f + std::abs(d));
}
