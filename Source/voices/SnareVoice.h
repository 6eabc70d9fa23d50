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
    // The claps of both channels in SSE lanes (SnareVoice.cpp).
    struct ClapLanes;

    // Both channels' clap starts of the next numSamples samples (channel 0
    // first, the order prepareNextClap draws its random values in), with the
    // envelopes and factors they start from. The stereo render plays them;
    // planning starts those claps (at most clapsLeft[ch], which must not
    // exceed maxClapStarts) and counts the countdowns down past the block.
    // Each channel's starts ascend within [0, numSamples).
    struct ClapPlan
    {
        ClapStart starts[2][maxClapStarts];
        int numStarts[2];
        float envelope[2], factor[2];
    };
    void planClaps(int numSamples, ClapPlan& plan);

private:
    // Starts the claps due in the next numSamples samples of channel ch and
    // lists where (at most clapsLeft[ch] of them); leaves the countdown as the
    // per-sample count would.
    int findClapStarts(int ch, int numSamples, ClapStart* starts);

    // The work of renderNextBlock, built for the baseline and for AVX2 (a
    // virtual function cannot be).
    void renderBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples);

    bool isStereo() const { return snareParams[39] > 0.0; }

    // The body of both channels interleaved (index 2 i + channel) for up to
    // laneChunk samples, and the band-passed noise of the same samples.
    static constexpr int laneChunk = 32;
    struct LaneChunk
    {
        alignas(16) float phase[3][2 * laneChunk];
        alignas(16) float smoothedEnvelope[2 * laneChunk];
        alignas(16) float noise[2 * laneChunk];
        alignas(16) float clap[2 * laneChunk];
    };
    // advanceBody of both channels in SSE lanes for `count` samples (at most
    // laneChunk) into chunk, the rest of it zeroed, with the noise band-pass
    // (noiseBandPass, in lanes too) of noise0/noise1 alongside: its own
    // recurrence overlaps with the body's. The filters' state is stored back
    // as bandPassPair leaves it. True if a smoothed envelope reached 0.001 or less.
    // The body of both channels for a block into `body` (the stereo case of
    // renderBlock), with the noise band-passed along; true if it ended. With
    // claps, their lanes run along too, reading their noise from `body`
    // (each chunk's before it is overwritten), and body gets body + clap,
    // high-passed by bodyHighPass (the step renderBlock otherwise runs after).
    bool renderStereoBody(int numSamples, ClapLanes* claps);
    // The body's mix levels from the parameters: rattle, grain, grain
    // envelope, body and noise.
    struct BodyLevels
    {
        float rattle, grain, grainEnv, body, noise;
    };
    BodyLevels bodyLevels() const;
    // With claps, also the clap lanes' additions of the chunk's samples (from
    // sample `start` of the block on, noise clapNoise0/1) into chunk.clap.
    template <bool withClaps, bool canBeNegative>
    bool runBodyAndNoiseLanes(BodyState* s, const BodyConstants* k, LaneChunk& chunk, const float* noise0,
                              const float* noise1, int count, ClapLanes* claps, const float* clapNoise0,
                              const float* clapNoise1, int start);

    JUCE_LEAK_DETECTOR(SnareVoice)
};
