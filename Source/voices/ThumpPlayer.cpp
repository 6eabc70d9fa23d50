/*
 * Decodes a sample once, keeps a short normalised copy, filters it by a knob value and multiplies
 * it by a falling fade while a note plays. A load runs decodeReader, then install, which swaps the
 * raw and the coloured buffer in together; a master hands the same raw sample to its slaves. For a
 * note, reset comes first and the fillBlock calls follow, the first of them redoing the colour
 * pass. Decoding stays outside g_thumpLock, while fills and swaps hold it.
 */
#include "voices/ThumpPlayer.h"

#include "core/ParameterLabels.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "dsp/RaisedCosine.h"

#include <cmath>

juce::CriticalSection g_thumpLock;
int g_thumpCounter = 0;

// Linear and not clamped: 0.5 gives 0.036 s. The result must stay above zero, because the fills
// divide by it.
float thumpLengthParamToSeconds(float x)
{
    return static_cast<float>(0.001 + 0.07 * static_cast<double>(x));
}

namespace
{
// One step of the colour filter: y follows x with the coefficient cut; the
// low-pass gives y, the high-pass x - y, clamped to -1 .. 1.
float colorFilterStep(float x, float cut, bool isLowPass, float& mem)
{
    // A weighted mean of the old output and the new input. With cut 0.25, mem 0 and a steady input
    // of 1, y runs 0.25, 0.4375 and the high-pass result 0.75, 0.5625.
    const float y = (1.0f - cut) * mem + cut * x;
    // mem takes y before the clamp, so the clamp never feeds back into the filter.
    mem = y;
    float result = isLowPass ? y : x - y;
    setBetweenMinus1and1(result);
    return result;
}

// The gain that scales a peak to 1, raising a quiet sample at most twofold.
float normalisingGain(float peak)
{
    // A peak of 0.8 gives 1.25 and a peak of 4 gives 0.25; 0.2 would give 5 but is held at 2, so
    // it ends at 0.4. Silence gets 1, which avoids a division by zero.
    return peak > 0.0f ? std::min(1.0f / peak, 2.0f) : 1.0f;
}

// Peak of channel 0 scaled to 1, a quiet sample raised at most twofold.
void normalizeChannelZeroPeak(juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() < 1)
    {
        DBG2("WARNING, no channels");
        return;
    }
    const auto range = buffer.findMinMax(0, 0, buffer.getNumSamples());
    const float peak = std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
    if (! (peak > 0.0f))
        return;
    buffer.applyGain(normalisingGain(peak));
}

// Frames read from a reader at a time while its peak is sought.
constexpr int DECODE_CHUNK = 16384;
} // namespace

// Silence goes in before the first load, so rawThumpBuffer is not null and thumpBuffer has its
// full length even when that load fails. In that case ready stays false and fillBlock writes
// nothing.
ThumpPlayer::ThumpPlayer(ParamValue* params_, std::shared_ptr<EventAggregator> eventAggregator_, std::string name_,
                         int sectionNr_)
    : EventListener(std::move(eventAggregator_)),
      params(params_),
      voiceParams(params_ + 50 * sectionNr_),
      sectionNr(sectionNr_)
{
    {
        DBGCLASS_SCOPE();
        const juce::ScopedLock sl(g_thumpLock);
        name = juce::String("ThumpPlayer") + juce::String(g_thumpCounter) + juce::String(name_);
        ++g_thumpCounter;
    }
    auto silence = std::make_shared<juce::AudioBuffer<float>>(1, THUMP_FRAMES);
    silence->clear();
    rawThumpBuffer = std::move(silence);
    thumpBuffer.setSize(1, THUMP_FRAMES);
    thumpBuffer.clear();
    loadFirstStandardThump();
    reset();
    sanityCheckParams(params, sectionNr * 50, 50); // own slot only: others may be rebuilt meanwhile
}

ThumpPlayer::~ThumpPlayer()
{
    // Leaves the bus before taking g_thumpLock: the bus lock is always taken first.
    if (eventAggregator != nullptr)
        eventAggregator->deRegisterListener(this);
    const juce::ScopedLock sl(g_thumpLock);
    prepareForDeletion();
}

// Gain and length are taken from the knobs here and held, so a knob turned during a note is heard
// from the next reset on. The colour pass is only flagged; the first fill runs it, starting from
// the cleared filterMem.
void ThumpPlayer::reset()
{
    const juce::ScopedLock sl(g_thumpLock);
    fadePhase = 0.0f;
    playPosition = 0;
    playPositionFloat = 0.0f;
    gain = static_cast<float>(voiceParams[9]);
    thumpLength = thumpLengthParamToSeconds(static_cast<float>(voiceParams[10]));
    filterMem = 0.0f;
    reachedEnd = false;
    needColorFilter = true;
}

ThumpData ThumpPlayer::getLastLoadedThump()
{
    const juce::ScopedLock sl(g_thumpLock);
    return lastLoadedThump;
}

std::shared_ptr<const juce::AudioBuffer<float>> ThumpPlayer::getRawThumpBuffer()
{
    const juce::ScopedLock sl(g_thumpLock);
    return rawThumpBuffer;
}

std::vector<std::shared_ptr<ThumpPlayer>> ThumpPlayer::getSlavesCopy()
{
    const juce::ScopedLock sl(g_thumpLock);
    return slaves;
}

void ThumpPlayer::loadFirstStandardThump()
{
    auto list = getKickThumps();
    if (list == nullptr || list->empty())
    {
        DBG2("WARNING: no standard thump to load");
        return;
    }
    loadThumpFromThumpData(list->front());
}

void ThumpPlayer::loadThumpFromName(const std::string& thumpName)
{
    sanityCheckParams(params, sectionNr * 50, 50); // own slot only: others may be rebuilt meanwhile
    auto all = getAllThumps();
    if (all != nullptr)
    {
        for (const auto& td : *all)
        {
            if (td.name == thumpName)
            {
                DBG2("before loadThumpFromThumpData %s", thumpName.c_str());
                loadThumpFromThumpData(td);
                return;
            }
        }
    }
    DBG2("WARNING, no thump named <%s> found", thumpName.c_str());
}

// The source is the WAV image when there is one, otherwise the path. Each failure returns before
// install, so record and slaves stay as they were too.
void ThumpPlayer::loadThumpFromThumpData(const ThumpData& thumpData)
{
    DBGCLASS_SCOPE();
    DBG2("<%s>loading <%s>", name.toRawUTF8(), thumpData.str().c_str());
    if (! thumpData.sanityCheckOk())
    {
        DBG2("WARNING, ThumpData do not pass sanitycheck");
        return;
    }

    // The sample is decoded once, without g_thumpLock (every kick's fill needs it
    // on the audio thread); the slaves share the decoded sample.
    SharedSample sample;
    ThumpData record;
    const bool fromFile = thumpData.data == nullptr || thumpData.size == 0;
    if (! fromFile)
    {
        juce::AudioFormatManager manager;
        registerFormatsForAudioFormatsManager(manager);
        // The false makes the stream read the image in place instead of copying it, so the image
        // has to stay valid until the reader is gone at the end of this block.
        auto stream = std::make_unique<juce::MemoryInputStream>(thumpData.data, static_cast<size_t>(thumpData.size),
                                                                false);
        std::unique_ptr<juce::AudioFormatReader> reader(manager.createReaderFor(std::move(stream)));
        if (reader == nullptr)
        {
            DBG2("WARNING: no reader!");
            return;
        }
        sample = decodeReader(*reader);
        record = thumpData;
    }
    else
    {
        sample = decodeFile(juce::File(juce::String(thumpData.path)));
        record = ThumpData("", nullptr, 0, thumpData.path);
    }

    if (sample == nullptr)
    {
        DBG2("WARNING, <%s> keeps its previous thump", name.toRawUTF8());
        return;
    }
    install(sample, &record);

    const auto followers = getSlavesCopy();
    if (isMaster && ! followers.empty())
    {
        DBG2("loop slaves");
        for (const auto& slave : followers)
        {
            if (slave == nullptr)
                continue;
            // A slave whose record already equals this built-in thump is passed over. install runs
            // on the slave itself, so the shared raw sample is filtered with the slave's own
            // colour value.
            const bool differs = slave->getLastLoadedThump() != thumpData;
            if (differs)
                DBG2("telling slave to load <%s>", thumpData.str().c_str());
            // A file may have changed on disk since a slave took it by the same path.
            if (differs || fromFile)
                slave->install(sample, &record);
        }
    }
    ready = true;
}

bool ThumpPlayer::loadNewThumpFile(juce::String path)
{
    if (! loadWav(juce::File(path)))
        return false;
    const juce::ScopedLock sl(g_thumpLock);
    lastLoadedThump = ThumpData("", nullptr, 0, path.toStdString());
    return true;
}

bool ThumpPlayer::loadWav(const juce::File& file)
{
    const auto sample = decodeFile(file);
    if (sample == nullptr)
        return false;
    install(sample, nullptr);
    const auto followers = getSlavesCopy();
    if (isMaster && ! followers.empty())
        for (const auto& slave : followers)
            if (slave != nullptr)
                slave->install(sample, nullptr);
    return true;
}

ThumpPlayer::SharedSample ThumpPlayer::decodeFile(const juce::File& file)
{
    DBG2("<%s><%s>", name.toRawUTF8(), file.getFullPathName().toRawUTF8());
    juce::AudioFormatManager manager;
    registerFormatsForAudioFormatsManager(manager);
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (file.existsAsFile())
        reader.reset(manager.createReaderFor(file));
    SharedSample sample;
    if (reader == nullptr)
        DBG2("WARNING, bad reader");
    else
        sample = decodeReader(*reader);
    if (sample == nullptr)
        DBG2("WARNING: could not read <%s> as a WAV file", file.getFullPathName().toRawUTF8());
    return sample;
}

// One pass finds the peak and fills raw. Null means no channels, a failed read or a sample without
// a single number; an empty reader is no failure and gives silence, which is why badSamples is
// tested against 0 before it is compared with frames.
ThumpPlayer::SharedSample ThumpPlayer::decodeReader(juce::AudioFormatReader& reader)
{
    const int channels = static_cast<int>(std::min<unsigned int>(reader.numChannels, 2u));
    if (channels < 1)
    {
        DBG2("WARNING, no channels");
        return nullptr;
    }
    const juce::int64 available = std::max<juce::int64>(0, reader.lengthInSamples);
    const int frames = static_cast<int>(std::min<juce::int64>(available, MAX_THUMP_FILE_FRAMES));
    if (available > MAX_THUMP_FILE_FRAMES)
        DBG2("WARNING: thump file of %lld frames, only the first %i are read", static_cast<long long>(available),
             MAX_THUMP_FILE_FRAMES);

    // Only channel 0 is played, and only its first THUMP_FRAMES frames can be
    // heard; the rest is read in chunks for its peak and dropped.
    auto raw = std::make_shared<juce::AudioBuffer<float>>(1, THUMP_FRAMES);
    raw->clear();
    juce::AudioBuffer<float> chunk(1, std::min(DECODE_CHUNK, std::max(frames, 1)));
    float peak = 0.0f;
    int badSamples = 0;
    for (int position = 0; position < frames;)
    {
        const int count = std::min(chunk.getNumSamples(), frames - position);
        if (! reader.read(&chunk, 0, count, position, true, false))
        {
            DBG2("WARNING, reading the thump failed");
            return nullptr;
        }
        // Samples that are not numbers would run through the whole kick.
        float* data = chunk.getWritePointer(0);
        badSamples += silenceNonFinite(data, count);
        for (int i = 0; i < count; ++i)
            peak = std::max(peak, std::abs(data[i]));
        // The first chunk of up to 16384 frames already covers all 4410 kept ones, and the min
        // trims it. A sample of 1000 frames leaves the other 3410 at the zeroes set by clear.
        if (position < THUMP_FRAMES)
            raw->copyFrom(0, position, chunk, 0, 0, std::min(count, THUMP_FRAMES - position));
        position += count;
    }
    if (badSamples > 0 && badSamples == frames)
    {
        DBG2("WARNING: the thump holds no numbers, the previous one is kept");
        return nullptr;
    }
    if (badSamples > 0)
        DBG2("WARNING, %i samples of the thump were not numbers and are silenced", badSamples);

    // The peak may lie beyond the kept frames. If the kept part peaks at 0.4 and a later frame at
    // 0.8, the gain is 1.25 and the kept part ends at 0.5.
    if (peak > 0.0f)
        raw->applyGain(normalisingGain(peak));
    return raw;
}

// Serves this player alone: the slaves are not told and no record is written.
bool ThumpPlayer::loadWavFromReader(juce::AudioFormatReader* reader)
{
    if (reader == nullptr)
    {
        DBG2("WARNING, bad reader");
        return false;
    }
    auto sample = decodeReader(*reader);
    if (sample == nullptr)
        return false;
    install(std::move(sample), nullptr);
    return true;
}

// Filters into a local buffer with a local memory, because a fill on another thread may be using
// thumpBuffer and filterMem until the lock is taken. sample must not be null: it is dereferenced
// at once.
void ThumpPlayer::install(SharedSample sample, const ThumpData* record)
{
    juce::AudioBuffer<float> coloured(1, THUMP_FRAMES);
    coloured.clear();
    float mem = 0.0f;
    colorFilter(*sample, coloured, mem);
    {
        const juce::ScopedLock sl(g_thumpLock);
        std::swap(rawThumpBuffer, sample);
        std::swap(thumpBuffer, coloured);
        if (record != nullptr)
            lastLoadedThump = *record;
        filterMem = 0.0f;
        ready = true;
    }
    // The previous buffers are released here, outside the lock.
}

// Replaces only the raw sample. Players sharing the old one keep it, and thumpBuffer follows at
// the next colour pass.
void ThumpPlayer::normalizeThumpBuffer()
{
    // The shared sample never changes in place: a normalised copy replaces it.
    auto copy = std::make_shared<juce::AudioBuffer<float>>(*getRawThumpBuffer());
    normalizeChannelZeroPeak(*copy);
    SharedSample normalised = std::move(copy);
    const juce::ScopedLock sl(g_thumpLock);
    std::swap(rawThumpBuffer, normalised);
}

float ThumpPlayer::applyFilter(const float& sample, float cut, bool isLowPass)
{
    return colorFilterStep(sample, cut, isLowPass, filterMem);
}

// A colour value below 0.5 selects the low-pass, one above it the high-pass. At exactly 0.5 the
// sample is copied unfiltered and mem stays untouched.
void ThumpPlayer::colorFilter(const juce::AudioBuffer<float>& raw, juce::AudioBuffer<float>& coloured, float& mem)
{
    if (raw.getNumChannels() < 1 || coloured.getNumChannels() < 1)
    {
        DBG2("WARNING, too few channels.");
        return;
    }
    const int n = std::min(raw.getNumSamples(), coloured.getNumSamples());
    const float c = static_cast<float>(voiceParams[11]);
    const float* in = raw.getReadPointer(0);
    float* out = coloured.getWritePointer(0);
    if (c == 0.5f)
    {
        juce::FloatVectorOperations::copy(out, in, n);
        return;
    }
    bool isLowPass = c < 0.5f;
    const float cut = paramToColorCut(c, isLowPass);
    bool reported = false;
    for (int j = 0; j < n; ++j)
    {
        float y = colorFilterStep(in[j], cut, isLowPass, mem);
        if (! std::isfinite(y) || ! std::isfinite(mem))
        {
            if (! reported)
            {
                reported = true;
                DBG2("WARNING, bad value %f", static_cast<double>(y));
                DBG2("filterMem %f", static_cast<double>(mem));
                DBG2("sound %f", static_cast<double>(in[j]));
                DBG2("<%s>", name.toRawUTF8());
                DBG2("last loaded thump <%s>", lastLoadedThump.str().c_str());
            }
            y = 0.0f;
            // mem has to be cleared as well as y: each output is built from it, so one NaN left
            // there would spoil the rest of the pass.
            mem = 0.0f;
        }
        out[j] = y;
    }
}

// Starts from the filterMem it finds and leaves its last value there, so a pass that should begin
// from silence needs reset or install before it.
void ThumpPlayer::applyColorFilterToThumpBuffer()
{
    sanityCheckParams(params, sectionNr * 50, 50); // own slot only: others may be rebuilt meanwhile
    const juce::ScopedLock sl(g_thumpLock);
    colorFilter(*rawThumpBuffer, thumpBuffer, filterMem);
}

// Plays one frame per output sample at rates within 1000 Hz of 44100 and passes others, such as
// 48000, to fillBlockOddSampleRate. values is overwritten, not added to, and stays untouched when
// the player is not ready.
void ThumpPlayer::fillBlock(float* values, int count)
{
    if (! ready)
    {
        DBG2("WARNING, <%s> not ready to fill block!!!!", name.toRawUTF8());
        return;
    }
    if (std::abs(g_samplerate - 44100.0f) > 1000.0f)
    {
        fillBlockOddSampleRate(values, count);
        return;
    }
    const juce::ScopedLock sl(g_thumpLock);
    // Has to come before the samples are read, since the pass rewrites thumpBuffer. It takes
    // g_thumpLock a second time, which works because the lock is re-entrant.
    if (needColorFilter)
    {
        needColorFilter = false;
        applyColorFilterToThumpBuffer();
    }
    // The phase climbs from 0 to pi in 44100 * thumpLength frames. For 0.036 s that is 1587.6
    // frames and a step of about 0.00198.
    const float step = static_cast<float>(juce::MathConstants<double>::pi / (44100.0 * thumpLength));
    const int n = rawThumpBuffer->getNumSamples();
    const float* thump = thumpBuffer.getReadPointer(0) + playPosition;
    // The fade's phases first (the serial part, into values), then their
    // shapes and the samples. The phase stays in a local meanwhile: a store
    // into values could otherwise alias the member and put a store and a
    // reload on every step's chain.
    const int available = std::max(0, std::min(count, n - playPosition));
    if (available < count)
        reachedEnd = true;
    float phase = fadePhase;
    int steps = 0; // the position moves on after every phase but one past pi
    int written = available;
    for (; steps < available; ++steps)
    {
        values[steps] = phase;
        // The first phase past pi still yields one output, but neither phase nor position moves
        // on. A later fill therefore stops at its first sample and writes at most that one.
        if (phase > juce::MathConstants<float>::pi)
        {
            reachedEnd = true;
            written = steps + 1;
            break;
        }
        phase += step;
    }
    fadePhase = phase;
    playPosition += steps;
    raisedCosines(values, written);
    const float g = gain;
    for (int j = 0; j < written; ++j)
        values[j] = thump[j] * g * values[j];
}

// Moves r frames per output sample and takes the frame below without interpolating. With
// g_samplerateFactor 2, r is 0.5 and from position 0 the indices run 0, 0, 1, 1.
void ThumpPlayer::fillBlockOddSampleRate(float* values, int count)
{
    const juce::ScopedLock sl(g_thumpLock);
    if (needColorFilter)
    {
        needColorFilter = false;
        applyColorFilterToThumpBuffer();
    }
    const float r = 1.0f / g_samplerateFactor;
    // Scaled by r as well, so the fade reaches pi after the same number of sample frames as in
    // fillBlock, however many outputs that takes.
    const float step = static_cast<float>(r * juce::MathConstants<double>::pi / (44100.0 * thumpLength));
    const int n = rawThumpBuffer->getNumSamples();
    const float* thump = thumpBuffer.getReadPointer(0);
    const int s = static_cast<int>(playPositionFloat);
    // Phase, position and gain in locals, as in fillBlock: the stores into
    // values could otherwise alias them.
    float phase = fadePhase;
    float position = playPositionFloat;
    const float g = gain;
    float o = 0.0f;
    for (int j = 0; j < count; ++j)
    {
        if (position >= static_cast<float>(n))
        {
            reachedEnd = true;
            break;
        }
        const int index = std::min(s + static_cast<int>(o), n - 1);
        values[j] = thump[index] * g * (0.5f + 0.5f * std::cos(phase));
        if (phase > juce::MathConstants<float>::pi)
        {
            reachedEnd = true;
            break;
        }
        o += r;
        position += r;
        phase += step;
    }
    fadePhase = phase;
    playPositionFloat = position;
}

// Master and slave own each other, so linked players stay alive until prepareForDeletion cuts the
// links. Nothing is sent here; registerMaster fetches a sample that is already loaded. A null
// entry is accepted, and the loops over slaves skip it.
void ThumpPlayer::registerSlave(std::shared_ptr<ThumpPlayer> other)
{
    if (other.get() == this)
    {
        DBG2("WARNING: trying to register myself as a slave!");
        return;
    }
    const juce::ScopedLock sl(g_thumpLock);
    slaves.push_back(std::move(other));
    isMaster = true;
}

// Links one way only: samples the master loads later arrive only if registerSlave was called on it
// as well.
void ThumpPlayer::registerMaster(std::shared_ptr<ThumpPlayer> other)
{
    if (other == nullptr)
    {
        DBG2("WARNING: no master given");
        return;
    }
    master = other;
    ThumpData mastersThump;
    SharedSample mastersSample;
    {
        // Record and sample are copied under one lock so that they belong together.
        const juce::ScopedLock sl(g_thumpLock);
        mastersThump = other->lastLoadedThump;
        mastersSample = other->rawThumpBuffer;
    }
    if (mastersThump.isEmpty())
    {
        DBG2("WARNING, master <%s> thump player have no wav loaded", other->name.toRawUTF8());
        return;
    }
    if (getLastLoadedThump() == mastersThump)
        DBG2("my last loaded thump is the same as master so skip");
    else
        install(mastersSample, &mastersThump); // shared, not decoded again
}

// The links are emptied before the recursion, so a chain that leads back here finds nothing left
// to visit and the calls end.
void ThumpPlayer::prepareForDeletion()
{
    DBGCLASS_SCOPE();
    // The links are moved out and released last, so that a player freed by
    // dropping its last link never runs its destructor in the middle of this.
    std::vector<std::shared_ptr<ThumpPlayer>> droppedSlaves;
    std::shared_ptr<ThumpPlayer> droppedMaster;
    // Taken after the two locals are declared, so it is released before they are destroyed and
    // this call no longer holds it when a player is freed.
    const juce::ScopedLock sl(g_thumpLock);
    ready = false;
    droppedMaster.swap(master);
    droppedSlaves.swap(slaves);
    for (auto& slave : droppedSlaves)
        if (slave != nullptr)
            slave->prepareForDeletion();
}

void ThumpPlayer::receiveEvent(EventType type, int)
{
    DBG2("%s", "");
    if (type == EVENT_OPEN_CHOOSE_THUMP_FILE_DIALOG)
        DBG2("EVENT_OPEN_CHOOSE_THUMP_FILE_DIALOG, but dont care!");
}
