#pragma once

#include <JuceHeader.h>

#include "core/EventAggregator.h"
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

// The longest user sample read, in frames. A thump plays at most a few thousand
// frames, so anything past this is never heard.
constexpr int MAX_THUMP_FILE_FRAMES = 882000;
// Every loaded sample is padded with silence to at least this many frames.
constexpr int MIN_THUMP_FRAMES = 4410;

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
// three players of its live voices: a sample it loads is passed on to them.
class ThumpPlayer : public EventListener
{
public:
    ThumpPlayer(double* params, std::shared_ptr<EventAggregator> eventAggregator, std::string name, int sectionNr);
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
    // Channel 0 holds the played, colour-filtered sample. Read it under g_thumpLock.
    juce::AudioBuffer<float>* getThumpBuffer() { return &thumpBuffer; }
    ThumpData getLastLoadedThump();

    // Loads a built-in sample (its WAV image) or a user file (its path). A sample
    // that cannot be read leaves the previous one in place.
    void loadThumpFromThumpData(const ThumpData& thumpData);
    // Loads the built-in sample of exactly that name.
    void loadThumpFromName(const std::string& name);
    // Loads a WAV file and, when that worked, records it as the last loaded thump.
    bool loadNewThumpFile(juce::String path);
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
    double* params = nullptr;
    double* voiceParams = nullptr;
    int sectionNr = 0;
    float gain = 0.5f;
    juce::AudioBuffer<float> rawThumpBuffer;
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
    // Decodes, normalises and colour-filters a reader's content into the two
    // buffers; false (with a warning) when the reader cannot deliver it.
    bool decodeReader(juce::AudioFormatReader& reader, juce::AudioBuffer<float>& raw,
                      juce::AudioBuffer<float>& coloured);
    // Colour pass of channel 0 from raw into coloured, continuing from mem.
    void colorFilter(const juce::AudioBuffer<float>& raw, juce::AudioBuffer<float>& coloured, float& mem);
    std::vector<std::shared_ptr<ThumpPlayer>> getSlavesCopy();

    JUCE_LEAK_DETECTOR(ThumpPlayer)
};
