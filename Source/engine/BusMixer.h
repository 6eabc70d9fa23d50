#pragma once
// The bus mixing of one engine. Each slot renders a stretch into its own
// InstrumentBuffer; mix() then adds it, with the slot's volume and pan gains,
// into group bus A or B (and copies it to the slot's own output), runs both
// buses through their channel strips, sums them into the main pair and into
// the reverb and echo sends (the group outputs get copies), runs the reverb and
// the echo, adds their returns to the main pair and runs the main strip on it.
// Every stretch that feeds something with memory is checked for infinities and
// NaN; such a stretch is silenced and the effect it fed forgets its past.
//
// The audio thread calls everything here but the constructor, under the
// engine's lock.

#include <JuceHeader.h>

#include "core/ParamValue.h"
#include "core/globalStuff.h"
#include "dsp/ChannelStrip.h"
#include "dsp/ColorEcho.h"
#include "dsp/OzmiReverb2.h"

#include <array>
#include <atomic>
#include <memory>

class EngineHost;

// A slot's stereo render buffer with what the mixer reads of it.
class InstrumentBuffer : public juce::AudioBuffer<float>
{
public:
    InstrumentBuffer();

    // Starts a new stretch: not used, no peak.
    void reset();
    // Keeps the peak magnitude of frames start .. start + num - 1 for the meters.
    void findMaxLevel(int start, int num);
    // The same with the stretch's peak magnitude already known.
    void recordLevel(float magnitude);
    int getGroup() const { return group.load(); }
    void setGroup(int newGroup) { group = newGroup; }

    std::atomic<bool> usedThisBlock{false};
    std::atomic<float> maxLevel{0.0f};
    std::atomic<bool> levelRead{false};
    std::atomic<float> gains[2] = {{1.0f}, {1.0f}}; // left and right gain into the bus
    std::atomic<int> group{0};                      // 0: bus A, any other value: bus B

private:
    JUCE_LEAK_DETECTOR(InstrumentBuffer)
};

constexpr int TAPLO_NUM_SLOTS = 12;
using InstrumentBuffers = std::array<InstrumentBuffer, TAPLO_NUM_SLOTS>;

class BusMixer
{
public:
    // The host tells where the extra outputs lie in each block's buffer.
    BusMixer(ParamValue* params, EngineHost* host);

    // The slots' render buffers; pages that hold them keep them alive.
    std::shared_ptr<InstrumentBuffers> getInstrumentBuffers() const { return instrumentBuffers; }
    InstrumentBuffers& buffers() { return *instrumentBuffers; }

    // Clears the buses and the sends over frames start .. start + num - 1.
    void clearStretch(int start, int num);
    // Mixes the slots' stretch (those used this block) into out, as above.
    void mix(juce::AudioBuffer<float>& out, int start, int num);

    // The left and right gains of the ten drum channels from their volume and pan.
    void recomputePanGains();
    // Reads a strip's values again: 0 and 1 the group strips, 2 the main strip.
    void updateStrip(int strip);
    void updateEcho();

    // True once after a stretch went non-finite and was silenced (for a report
    // off the audio thread). Any thread.
    bool takeNonFiniteReport() { return nonFiniteSignalSeen.exchange(false); }

private:
    void runGroupStrips(int start, int num);
    void runMainStrip(juce::AudioBuffer<float>& out, int start, int num);
    // Silences channels 0 and 1 of the stretch when any sample in them is not
    // finite; returns true when it did. The stretch's peak magnitude (0 when
    // silenced) goes to `peak` when given.
    bool silenceIfNotFinite(juce::AudioBuffer<float>& buffer, int start, int num, float* peak = nullptr);

    OzmiReverb2 reverb;
    EngineHost* host;
    ParamValue* params;
    juce::AudioBuffer<float> groupBufferA;
    juce::AudioBuffer<float> groupBufferB;
    ChannelStrip groupStripA;
    ChannelStrip groupStripB;
    ChannelStrip mainStrip;
    std::shared_ptr<InstrumentBuffers> instrumentBuffers;
    juce::AudioBuffer<float> reverbSendBuffer;
    ColorEcho echo;
    juce::AudioBuffer<float> echoSendBuffer;
    std::atomic<bool> nonFiniteSignalSeen{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BusMixer)
};
