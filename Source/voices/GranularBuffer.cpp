/*
 * Turns a short sample into a long texture that voices read while later samples are being loaded.
 * A load goes from bytes or a file through decoding and conditioning to granulation, which fills a
 * separate buffer; only a finished result is swapped in, so a failed load leaves the old texture
 * playing. The constructor also mixes in four layers of other grain sizes, built as temporary
 * buffers of the same class. Loads are then passed on to the peers, and separate locks cover the
 * sample record, the texture storage and file decoding.
 */
#include "voices/GranularBuffer.h"

#include "core/EventAggregator.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "dsp/Limiter.h"
#include "dsp/filter.h"

#include <algorithm>
#include <cmath>
#include <mutex>

float cosWindowBuffer[4096];
std::atomic<bool> cosWindowBufferSet { false };
juce::CriticalSection g_granularLock;

void createCosWindowBuffer()
{
    // Several instances may build their first buffer at the same time: fill once.
    static std::once_flag filled;
    std::call_once(filled, [] {
        // Dividing by 4096 rather than 4095 makes the window periodic: entry 0 is 0, entry 2048 is
        // 1, and the closing zero would be entry 4096.
        for (int i = 0; i < 4096; ++i)
            cosWindowBuffer[i] = (1.0f - std::cos(juce::MathConstants<float>::twoPi * (float) i / 4096.0f)) / 2.0f;
        // This release store pairs with the acquire load in getGrainFromBuffer, so a thread that
        // sees true also sees the filled table.
        cosWindowBufferSet.store(true, std::memory_order_release);
    });
}

namespace
{
// Second-order high-pass over every channel, state cleared before each channel.
void highPassChannels(juce::AudioBuffer<float>& buffer, double hz)
{
    juce::IIRFilter filter;
    filter.setCoefficients(juce::IIRCoefficients::makeHighPass((double) g_samplerate.load(), hz));
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        filter.reset();
        filter.processSamples(buffer.getWritePointer(ch), buffer.getNumSamples());
    }
}

// The peak limiter over every channel, reset before each channel.
void limitChannels(juce::AudioBuffer<float>& buffer, int hold, float release)
{
    Limiter limiter(hold, release);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        limiter.reset();
        float* samples = buffer.getWritePointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            limiter.runLimiter(samples[i]);
    }
}
} // namespace

GranularBuffer::GranularBuffer(std::shared_ptr<EventAggregator> aggregator, const ThumpData& sample, int grainSize_,
                               float hopFraction_, bool isSubBuffer_, int granularBufferSize_, float readSpeed_)
    : juce::AudioBuffer<float>(2, std::max(granularBufferSize_, 0)),
      grainSize(grainSize_),
      hopFraction(hopFraction_),
      granularBufferSize(std::max(granularBufferSize_, 0)),
      eventAggregator(std::move(aggregator)),
      isSubBuffer(isSubBuffer_),
      readSpeed(readSpeed_)
{
    clear();

    ThumpData source = sample;
    if (source.isEmpty())
        source = filenameToThumpData("ZB_Hat45_wav", "");
    // No swap lock is set and the peer list is empty at this point, so this load takes no slot
    // lock and reaches no other buffer.
    loadFromThumpData(source);

    // Layers are built with isSubBuffer true and skip this block, which ends the recursion at one
    // level. The mix happens only here: a sample loaded later replaces it with a single
    // granulation at this buffer's own grainSize.
    if (!isSubBuffer)
    {
        const int layerGrains[4] = { 569, 659, 337, 443 };
        const float layerHops[4] = { hopFraction, hopFraction / 2.0f, hopFraction / 2.0f, hopFraction / 2.0f };
        std::unique_ptr<GranularBuffer> layers[4];
        for (int l = 0; l < 4; ++l)
            layers[l] = std::make_unique<GranularBuffer>(eventAggregator, source, layerGrains[l], layerHops[l], true,
                                                         granularBufferSize, readSpeed);

        for (int ch = 0; ch < getNumChannels(); ++ch)
            for (auto& layer : layers)
                addFrom(ch, 0, *layer, ch, 0, granularBufferSize, 0.2f);

        highPassChannels(*this, 200.0);
        applyExtraHighPass();
        limitChannels(*this, (int) (g_samplerate / 40.0f), 0.01f);
    }

    // Layers pass here too, so each one is normalised before its parent adds it at 0.2.
    normalizeBuffer(*this);
}

GranularBuffer::~GranularBuffer() = default;

bool GranularBuffer::loadFromThumpData(const ThumpData& sample)
{
    // A load passes itself on to the peers, which pass it on again. Each buffer
    // takes part once per request, whether or not its load succeeds, so a
    // failing load cannot go round the group for ever.
    thread_local std::vector<const GranularBuffer*> visitedThisRequest;
    if (std::find(visitedThisRequest.begin(), visitedThisRequest.end(), this) != visitedThisRequest.end())
        return false;
    // Both early returns bypass finish on purpose: the flag and the list belong to the load that
    // is still running, and clearing them here would open the way for a second one.
    if (loadInProgress.exchange(true))
    {
        DBG2("load already in progress, skipped");
        return false;
    }
    visitedThisRequest.push_back(this);
    // With A listing B and B listing A, A enters first and the list becomes A, then A, B; B's call
    // back to A returns at the search above. Only A, the starter, empties the list, after its
    // peers have returned.
    const bool startedRequest = visitedThisRequest.size() == 1;
    auto finish = [&](bool result) {
        if (startedRequest)
            visitedThisRequest.clear();
        loadInProgress = false;
        return result;
    };

    // A repeat of the current sample ends here with false and is not offered to the peers either.
    if (sample.name == lastLoadedThump.name && sample.path == lastLoadedThump.path)
        return finish(false);

    // Granulation looks up the extra high-pass by this name, because lastLoadedThump still
    // describes the previous sample until the load has succeeded.
    loadingName = sample.getName();
    bool loaded = false;
    if (sample.data != nullptr && sample.size > 0)
    {
        // The false tells the stream not to copy the bytes, so they must stay valid until decoding
        // is done. The reader then takes over the stream; it is null for an unknown format, which
        // decodeAndGranulate turns into a failed load.
        auto stream = std::make_unique<juce::MemoryInputStream>(sample.data, (size_t) sample.size, false);
        juce::AudioFormatManager manager;
        registerFormatsForAudioFormatsManager(manager);
        std::unique_ptr<juce::AudioFormatReader> reader(manager.createReaderFor(std::move(stream)));
        loaded = loadWavFromReader(reader.get());
    }
    else if (!sample.path.empty())
    {
        loaded = loadFromFile(juce::String(sample.path));
    }
    else
    {
        DBG2("WARNING: bad ThumpData to load from!");
    }

    // Only a successful load becomes the slot's sound, so a failed one can be retried.
    if (loaded)
    {
        const juce::ScopedLock record(recordLock);
        lastLoadedThump = sample;
    }
    // After a failure this goes back to the sample whose texture is still in place, so a later
    // createFromRawBuffer picks its extra high-pass by that name.
    loadingName = lastLoadedThump.name;

    // Peers are offered the sample even when this buffer failed to load it. The copied pointer
    // keeps a peer alive through its own load even if the list lets go of it meanwhile.
    for (size_t i = 0; i < peers.size(); ++i)
    {
        auto peer = peers[i];
        if (peer != nullptr && peer.get() != this)
            peer->loadFromThumpData(sample);
    }

    return finish(loaded);
}

ThumpData GranularBuffer::getLastLoadedThump()
{
    const juce::ScopedLock record(recordLock);
    return lastLoadedThump;
}

void GranularBuffer::loadThumpFromName(const std::string& text)
{
    if (text.empty())
    {
        DBG2("WARNING: empty sample name, nothing loaded");
        return;
    }
    auto all = getAllThumps();
    if (all == nullptr)
    {
        DBG2("WARNING: no sample list");
        return;
    }
    // Exact names get a full pass of their own; in a combined pass an earlier, longer name that
    // merely contains the text would win.
    for (const auto& thump : *all)
    {
        if (thump.name == text)
        {
            loadFromThumpData(thump);
            return;
        }
    }
    // The choosers and stored states use pruned names ("hat3" for "hihatthump_hat3").
    for (const auto& thump : *all)
    {
        if (thump.name.find(text) != std::string::npos)
        {
            loadFromThumpData(thump);
            return;
        }
    }
    DBG2("WARNING, no thump named <%s> found", text.c_str());
}

bool GranularBuffer::loadFromFile(juce::String path)
{
    if (!juce::File::isAbsolutePath(path))
    {
        DBG2("WARNING: not an absolute path <%s>", path.toRawUTF8());
        return false;
    }
    return loadWav(juce::File(path));
}

bool GranularBuffer::loadWav(const juce::File& file)
{
    juce::AudioBuffer<float> texture(2, granularBufferSize);
    bool ok = false;
    {
        // Serialises file loads process-wide. The swap below takes the slot's
        // lock, so it runs after this one is released (no lock-order cycle).
        const juce::ScopedLock sl(g_granularLock);
        DBG2("<%s>", file.getFullPathName().toRawUTF8());
        juce::AudioFormatManager manager;
        registerFormatsForAudioFormatsManager(manager);
        std::unique_ptr<juce::AudioFormatReader> reader(manager.createReaderFor(file));
        ok = decodeAndGranulate(reader.get(), texture);
    }
    if (ok)
        swapInTexture(texture);
    return ok;
}

// Unlike loadWav this takes no process-wide lock, so buffers loading from memory do not wait for
// each other.
bool GranularBuffer::loadWavFromReader(juce::AudioFormatReader* reader)
{
    juce::AudioBuffer<float> texture(2, granularBufferSize);
    if (!decodeAndGranulate(reader, texture))
        return false;
    swapInTexture(texture);
    return true;
}

bool GranularBuffer::createFromRawBuffer(const juce::AudioBuffer<float>& source)
{
    juce::AudioBuffer<float> texture(2, granularBufferSize);
    if (!granulate(source, texture))
        return false;
    swapInTexture(texture);
    return true;
}

bool GranularBuffer::sourceLongEnough(int length) const
{
    // The length must exceed the grain by at least one sample, since granulate takes remainders by
    // the difference: a grain of 383 needs 384 samples.
    if (grainSize < 1 || length <= grainSize)
    {
        DBG2("WARNING: sample too short to granulate, %i samples, grain size %i", length, grainSize);
        return false;
    }
    return true;
}

bool GranularBuffer::decodeAndGranulate(juce::AudioFormatReader* reader, juce::AudioBuffer<float>& texture)
{
    lastGrainCount = 0;
    if (reader == nullptr)
    {
        DBG2("WARNING, bad reader");
        return false;
    }
    if (reader->numChannels < 1)
    {
        DBG2("WARNING: sample has no channels");
        return false;
    }

    // The length stays 64-bit until it has been capped, so a huge file cannot overflow the int
    // conversions below.
    juce::int64 frames = reader->lengthInSamples;
    if (frames > MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES)
    {
        DBG2("WARNING: sample of %lld frames, using the first %i", (long long) frames,
             MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
        frames = MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES;
    }
    if (!sourceLongEnough((int) std::max<juce::int64>(frames, 0)))
        return false;

    // Only channel 0 is granulated; left and right are read and conditioned.
    const int channels = std::min((int) reader->numChannels, 2);
    juce::AudioBuffer<float> source(channels, (int) frames);
    if (!reader->read(&source, 0, (int) frames, 0, true, true))
    {
        DBG2("WARNING: could not read the sample");
        return false;
    }
    // Samples that are not numbers would spread through the filters into the
    // whole texture.
    const int badSamples = silenceNonFinite(source, (int) frames);
    if (badSamples == channels * (int) frames)
    {
        DBG2("WARNING: the sample holds no numbers, the texture is kept");
        return false;
    }
    if (badSamples > 0)
        DBG2("WARNING: %i samples of the sample were not numbers and are silenced", badSamples);

    // Filtering comes before normalising so that the peak is measured on the sound that is kept,
    // not on low frequencies about to be removed.
    highPassChannels(source, 300.0);
    if (!normalizeBuffer(source))
    {
        DBG2("WARNING: buffer has no sound! exiting!");
        return false;
    }
    // Twice the signal is raised and then limited, by 1.5 and by 2.5. Quiet parts gain up to 3.75
    // times while the limiter holds the peaks back, which evens out the level between grains cut
    // from different places.
    source.applyGain(1.5f);
    limitChannels(source, (int) (g_samplerate / 100.0f), 0.005f);
    source.applyGain(2.5f);
    limitChannels(source, (int) (g_samplerate / 50.0f), 0.01f);

    return granulate(source, texture);
}

bool GranularBuffer::granulate(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& texture)
{
    lastGrainCount = 0;
    const int length = source.getNumSamples();
    if (source.getNumChannels() < 1 || !sourceLongEnough(length))
        return false;

    // Read positions are wrapped to 0 up to cycle - 1, which keeps every grain inside the source.
    // With 1000 samples and a grain of 383, cycle is 617 and the last grain starts at 616 and
    // needs 999 samples. The retry limit is then 617 / 150 + 1 = 5, and 5 * 150 = 750 covers the
    // whole cycle.
    const int cycle = length - grainSize;
    // A rejected grain moves the read position on by 150; after one whole pass
    // over the positions without a usable grain the granulation stops.
    const int maxRetries = cycle / 150 + 1;
    juce::AudioBuffer<float> grain(1, grainSize);
    juce::IIRFilter grainFilter;
    const auto grainHighPass = juce::IIRCoefficients::makeHighPass((double) g_samplerate.load(), 100.0);

    // A grain whose samples all stay below 1/160 would need a gain above 150 and
    // is refused anyway; counting the louder samples lets such positions be
    // skipped without cutting them, so sparse sources granulate quickly.
    std::vector<int> loudBefore((size_t) length + 1, 0);
    const float* raw = source.getReadPointer(0);
    for (int i = 0; i < length; ++i)
        loudBefore[(size_t) i + 1] = loudBefore[(size_t) i] + (std::abs(raw[i]) >= 1.0f / 160.0f ? 1 : 0);
    auto cut = [&](int position) {
        // Entry k counts the loud samples among the first k, so equal counts at both ends mean the
        // window holds none. The test costs two reads whatever the grain size.
        if (loudBefore[(size_t) (position + grainSize)] == loudBefore[(size_t) position])
            return false;
        grain.clear();
        return getGrainFromBuffer(source, grain, position);
    };

    // Grains are added to what is already there, so the texture has to start silent.
    texture.clear();
    int readPos = 0;
    float writePos = 0.0f;
    int laid = 0;
    // The bound keeps the last grain inside the texture. If the texture is no longer than one
    // grain the loop never runs, no grain is laid and the call fails.
    while (writePos < (float) (granularBufferSize - grainSize))
    {
        // With a grain of 383 and readSpeed 0.4 the position advances by 153 samples per grain,
        // truncated from 153.2, before wrapping. A replacement found below becomes the starting
        // point for the next step.
        readPos = (int) ((float) readPos + (float) grainSize * readSpeed);
        readPos = readPos % cycle;

        bool usable = cut(readPos);
        int retries = 0;
        while (!usable && retries < maxRetries)
        {
            ++retries;
            readPos = (readPos + 150) % cycle;
            usable = cut(readPos);
            // A replacement grain is high-passed (a refused one is discarded unused).
            if (usable)
            {
                // The reset keeps the ringing of an earlier replacement grain out of this one.
                grainFilter.setCoefficients(grainHighPass);
                grainFilter.reset();
                grainFilter.processSamples(grain.getWritePointer(0), grainSize);
            }
        }
        if (!usable)
        {
            DBG2("WARNING: no usable grain in a whole pass over the sample, %i grains laid", laid);
            break;
        }

        texture.addFrom(0, (int) writePos, grain, 0, 0, grainSize, 1.0f);
        ++laid;
        // For a grain of 383 the distance lies between about 371.8 and 394.9; at a hop of 0.25 the
        // write position moves by 92 to 98 whole samples, so about four grains overlap. The jitter
        // keeps the spacing from becoming a steady pitch.
        const double distance = randomBetween<double>(grainSize / 1.03, grainSize / 0.97);
        writePos += (float) (int) (hopFraction * distance);
    }
    lastGrainCount = laid;
    // Stopping early after at least one grain still counts as success, and the rest of the texture
    // stays silent.
    if (laid == 0)
    {
        DBG2("WARNING: sample gave no usable grain, texture unchanged");
        return false;
    }

    highPassChannels(texture, 450.0);
    for (int ch = 0; ch < texture.getNumChannels(); ++ch)
    {
        ZeroDelayBandPassFilter filter;
        filter.highPassCoefficient = lowpassIIRFactor(1000.0f);
        filter.highPassBuffer(texture.getWritePointer(ch), texture.getNumSamples());
    }
    applyExtraHighPassTo(texture, loadingName);
    texture.applyGain(1.3f);
    // The limiter runs last because the filters and the gain of 1.3 before it can raise peaks
    // again.
    limitChannels(texture, (int) (g_samplerate / 1000.0f), 0.01f);
    return true;
}

bool GranularBuffer::getGrainFromBuffer(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& grain,
                                        int position)
{
    if (!cosWindowBufferSet.load(std::memory_order_acquire))
        createCosWindowBuffer();

    if (position < 0 || position + grainSize > source.getNumSamples() || grain.getNumSamples() < grainSize)
        return false;

    grain.copyFrom(0, 0, source, 0, position, grainSize);
    float* g = grain.getWritePointer(0);
    // The window is stretched to the grain by integer scaling: for 383 samples, j = 382 reads
    // entry 4085. The index stays below 4096, and the product fits an int for grains up to 524288
    // samples.
    for (int j = 0; j < grainSize; ++j)
        g[j] *= cosWindowBuffer[j * 4096 / grainSize];

    // A grain that normalisation would refuse is refused here without scaling
    // (and without a log line per silent grain); the caller discards it.
    const auto range = grain.findMinMax(0, 0, grainSize);
    const float peak = std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
    // A peak of 0.01 needs a gain of 100 and passes, while 0.005 needs 200 and is refused. Writing
    // the first test as a negation also refuses a peak that is not a number.
    if (!(peak > 0.0f) || std::min(1.0f / peak, 1000.0f) > 150.0f)
        return false;
    return normalizeBuffer(grain);
}

void GranularBuffer::applyExtraHighPass()
{
    // This filters the live buffer without taking a lock, so it belongs where no voice is reading
    // yet, as in the constructor.
    applyExtraHighPassTo(*this, lastLoadedThump.getName());
}

void GranularBuffer::applyExtraHighPassTo(juce::AudioBuffer<float>& texture, const std::string& sampleName)
{
    const float hz = extraHighPass(sampleName);
    if (!(hz > 0.0f))
        return;
    DBG2("apply extra highpass filter %f hz", (double) hz);
    for (int ch = 0; ch < texture.getNumChannels(); ++ch)
    {
        auto filter = ZeroDelayBandPassFilter::fromHz(hz, 1.0f);
        filter.highPassBuffer(texture.getWritePointer(ch), texture.getNumSamples());
    }
}

void GranularBuffer::swapInTexture(juce::AudioBuffer<float>& texture)
{
    // Voices read channel 0 directly; they are kept out by the slot's lock while
    // the storage changes hands. The old storage is freed after the lock.
    juce::AudioBuffer<float> old;
    // The cast selects the base class's move, so only sample storage changes hands while locks,
    // peers and settings stay. Incoming textures are made with granularBufferSize samples, so the
    // length that voices rely on does not change.
    auto& self = static_cast<juce::AudioBuffer<float>&>(*this);
    if (swapLock != nullptr)
    {
        // The slot's lock is taken before textureLock; copyChannelZero takes only the latter, so
        // the two cannot be acquired in opposite orders here.
        const juce::ScopedLock sl(*swapLock);
        const juce::ScopedLock tl(textureLock);
        old = std::move(self);
        self = std::move(texture);
    }
    else
    {
        const juce::ScopedLock tl(textureLock);
        old = std::move(self);
        self = std::move(texture);
    }
}

std::shared_ptr<const float> GranularBuffer::copyChannelZero()
{
    const int length = granularBufferSize;
    // Allocation happens before the lock, so the lock is held just for the copying. The array is
    // zero-filled and has at least one element, which keeps the pointer usable for an empty
    // texture.
    std::shared_ptr<float> copy(new float[static_cast<size_t>(std::max(length, 1))](), std::default_delete<float[]>());
    const juce::ScopedLock tl(textureLock);
    if (getNumChannels() > 0)
        std::copy_n(getReadPointer(0), std::min(length, getNumSamples()), copy.get());
    return copy;
}
