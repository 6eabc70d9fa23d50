#pragma once

#include <JuceHeader.h>

#include "core/EventAggregator.h"
#include "core/ParamValue.h"
#include "voices/allThumps.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Serialises every thump player of the process and the copy of a pre-rendered
// kick. Re-entrant.
extern juce::CriticalSection g_thumpLock;
// Numbers the players in the order they are built (guarded by g_thumpLock).
extern int g_thumpCounter;

// The longest stretch of a user file that is read, in frames: its peak sets the
// sample's normalisation. Only the first THUMP_FRAMES of it are kept.
constexpr int MAX_THUMP_FILE_FRAMES = 882000;
// Frames kept of every loaded sample: a shorter one is padded with silence, a
// longer one cut. The fade plays 44100 x its length in seconds of them at any
// rate, at most 3132 for the longest fade (71 ms), so nothing cut is ever heard
// while the length knob stays within 0 .. 1.
constexpr int THUMP_FRAMES = 4410;

// Thump fade length in seconds for the knob value x: 1 ms to 71 ms.
float thumpLengthParamToSeconds(float x);

template <typename T>
T biggest(T a, T b)
{
    return a > b ? a : b;
}

// Plays the kick's sampled attack: loads a sample (built-in or a user WAV),
// normalises it, filters it with the slot's colour knob and writes the faded
// thump at the start of every note. A slot's own player is the master of the
// three players of its live voices: a sample it decodes is passed on to them,
// and they share it.
class ThumpPlayer : public EventListener
{
public:
    ThumpPlayer(ParamValue* params, std::shared_ptr<EventAggregator> eventAggregator, std::string name, int sectionNr);
    ~ThumpPlayer() override;

    // Prepares a new note: fade and position to 0, gain and length from the knobs,
    // colour pass pending.
    void reset();
    // Writes the next count samples of the faded thump into values (samples after
    // the end are left as they were).
    void fillBlock(float* values, int count);

    bool hasReachedEnd() const { return reachedEnd; }
    float getThumpLength() const { return thumpLength; }
    bool isReady() const { return ready.load(); }
    // Channel 0 holds the played, colour-filtered sample (THUMP_FRAMES frames).
    // Read it under g_thumpLock.
    juce::AudioBuffer<float>* getThumpBuffer() { return &thumpBuffer; }
    // The loaded sample after normalisation: channel 0, THUMP_FRAMES frames. It
    // never changes; a load replaces it.
    std::shared_ptr<const juce::AudioBuffer<float>> getRawThumpBuffer();
    ThumpData getLastLoadedThump();

    // Loads a built-in sample (its WAV image) or a user file (its path). A sample
    // that cannot be read leaves the previous one in place.
    void loadThumpFromThumpData(const ThumpData& thumpData);
    // Loads the built-in sample of exactly that name.
    void loadThumpFromName(const std::string& name);
    // Loads a WAV file and, when that worked, records it as the last loaded thump.
    bool loadNewThumpFile(juce::String path);
    // Decodes a WAV file once and hands the result to the slaves as well.
    bool loadWav(const juce::File& file);
    // Decodes a reader (outside g_thumpLock) and swaps the result in. A null
    // reader or a failed read changes nothing.
    bool loadWavFromReader(juce::AudioFormatReader* reader);

    void normalizeThumpBuffer();
    void applyColorFilterToThumpBuffer();
    float applyFilter(const float& sample, float cut, bool isLowPass);
    void fillBlockOddSampleRate(float* values, int count);
    void loadFirstStandardThump();

    void registerSlave(std::shared_ptr<ThumpPlayer> other);
    void registerMaster(std::shared_ptr<ThumpPlayer> other);
    // Drops every master and slave link; the player is no longer ready.
    void prepareForDeletion();

    void receiveEvent(EventType type, int value) override;

    float thumpLength = 0.01f;
    float filterMem = 0.0f;
    ParamValue* params = nullptr;
    ParamValue* voiceParams = nullptr;
    int sectionNr = 0;
    float gain = 0.5f;
    // Shared with the master and the other followers; swapped under g_thumpLock,
    // and the one swapped out is released by the loading thread.
    std::shared_ptr<const juce::AudioBuffer<float>> rawThumpBuffer;
    juce::AudioBuffer<float> thumpBuffer;
    int playPosition = 0;
    float playPositionFloat = 0.0f;
    float fadePhase = 0.0f;
    std::vector<std::shared_ptr<ThumpPlayer>> slaves;
    std::shared_ptr<ThumpPlayer> master;
    bool isMaster = false;
    bool reachedEnd = false;
    bool needColorFilter = false;
    std::atomic<bool> ready{false};
    ThumpData lastLoadedThump;

private:
    using SharedSample = std::shared_ptr<const juce::AudioBuffer<float>>;

    // Reads channel 0 of a reader once: keeps its first THUMP_FRAMES frames,
    // normalised by the peak of everything read. Null (with a warning) when the
    // reader cannot deliver it.
    SharedSample decodeReader(juce::AudioFormatReader& reader);
    SharedSample decodeFile(const juce::File& file);
    // Colour-filters a decoded sample for this player and swaps both in under
    // g_thumpLock; with a record, it becomes the last loaded thump.
    void install(SharedSample sample, const ThumpData* record);
    // Colour pass of channel 0 from raw into coloured, continuing from mem.
    void colorFilter(const juce::AudioBuffer<float>& raw, juce::AudioBuffer<float>& coloured, float& mem);
    std::vector<std::shared_ptr<ThumpPlayer>> getSlavesCopy();

    JUCE_LEAK_DETECTOR(ThumpPlayer)
};
