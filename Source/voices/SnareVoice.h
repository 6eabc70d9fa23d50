#pragma once
// Snare voice: the tom body with its own decay and filter tuning, plus a
// rattle excited by the body's peaks, a layer read from the voice's own
// granular texture, bursts of filtered noise imitating hand claps, and a
// three-band warm EQ. A note ends when both the body and the claps have ended.

#include "core/ParamValue.h"
#include "dsp/WarmEq.h"
#include "voices/GranularBuffer.h"
#include "voices/TomVoice.h"

#include <memory>
#include <string>
#include <vector>

class SnareVoice : public TomVoice
{
public:
    SnareVoice(std::shared_ptr<GranularBuffer> granularBuffer, ParamValue* params, int sectionNr, std::string name);
    ~SnareVoice() override;

    // The voices of one snare slot each have their own texture; a texture loaded
    // into one reaches the others, so each texture gets the others as peers.
    static void linkTextures(const std::vector<std::shared_ptr<SnareVoice>>& snares);

    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using TomVoice::renderNextBlock;
    void setDefaultParams() override;
    void setTailOffSpeed() override;
    void resetFilters(float hz) override;

    // Adds the claps of this block into the body work buffer.
    virtual void addClap(juce::AudioBuffer<float>& output, int startSample, int numSamples);

    // Starts a clap on the channel and schedules the next one.
    void prepareNextClap(int channel);
    bool clapsFinished() const;
    void resetClapFilter();
    std::shared_ptr<GranularBuffer> getGranularBuffer() { return granularBuffer; }

    int clapsLeft[2] = { 0, 0 };
    float clapEnvelope[2] = { 0.0f, 0.0f };
    float clapCountdown[2] = { 0.0f, 0.0f };
    int clapSpacing = 1;
    float clapCoefficient[2] = { 0.1f, 0.1f };
    ZeroDelayBandPassFilter clapBandPass[2];
    Filter clapHighPass[2];
    ParamValue* snareParams;
    float rattleEnvelope[2] = { 0.0f, 0.0f };
    float rattleCoefficient = 0.0f;
    std::shared_ptr<GranularBuffer> granularBuffer;
    int grainPos[2] = { 0, 0 };
    WarmEq warmEqs[2];

    // A clap starting inside a block: its sample and envelope factor
    // (1 - its coefficient).
    struct ClapStart
    {
        int at;
        float factor;
    };
    static constexpr int maxClapStarts = 8;

private:
    // Starts the claps due in the next numSamples samples of channel ch and
    // lists where (at most clapsLeft[ch] of them); leaves the countdown as the
    // per-sample count would.
    int findClapStarts(int ch, int numSamples, ClapStart* starts);

    // The work of renderNextBlock, built for the baseline and for AVX2 (a
    // virtual function cannot be).
    void renderBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples);

    bool isStereo() const { return snareParams[39] > 0.0; }

    JUCE_LEAK_DETECTOR(SnareVoice)
};
