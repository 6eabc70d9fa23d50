#pragma once

#include <JuceHeader.h>

#include "core/EventAggregator.h"
#include "core/ParamValue.h"
#include "dsp/FastMath.h"
#include "dsp/Limiter.h"
#include "dsp/Saturator.h"
#include "dsp/WarmEq.h"
#include "voices/BaseVoice.h"
#include "voices/KickBuffer.h"
#include "voices/ThumpPlayer.h"

#include <memory>
#include <string>
#include <vector>

// Recomputes the kick's four process-wide glide and noise coefficients at the
// current sample rate.
void updatePitchCutoffAndNoiseLengthCutoff();

// The kick voice: a sine body gliding from a start to a goal pitch under a level
// envelope, an optional second sine (sub tone or phase modulation), the sampled
// thump with the body ducked under it, filtered noise, warm EQ, compressor,
// distortion and limiter. Mono; the result is added to channel 0 of the slot
// buffer and, for a two-channel buffer, to channel 1.
class PevraVoice : public BaseVoice
{
public:
    // Blocks are rendered in pieces of at most this many samples.
    static constexpr int MAX_RENDER_CHUNK = 4096;

    PevraVoice(ParamValue* params, std::shared_ptr<ThumpPlayer> thumpPlayer, std::shared_ptr<KickBuffer> kickBuffer,
               std::shared_ptr<EventAggregator> eventAggregator, int sectionNr);
    ~PevraVoice() override;

    bool canPlaySound(juce::SynthesiserSound*) override { return true; }
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using BaseVoice::renderNextBlock;
    void setDefaultParams() override;
    void prepareForDestruction() override;

    void setSaveToBuffer(bool flag) { saveToBuffer = flag; }
    void quickClearCurrentNote() {}

    void updatePitch();
    void calcSubEnvelope();
    void addNoise(float& sample, const float& amplitude);
    void runCompressor(float& sample);
    void saturate(float& sample);
    float calculateVolumeFactorFromEqVolume();

    juce::CriticalSection lock;
    std::string label;
    float sampleRate = 44100.0f;
    WarmEq warmEq;
    fastmath::NoiseGenerator noiseGenerator; // the click noise, drawn every sample
    float phase = 0.0f;
    float subPhase = 0.0f;
    float pitch = 0.0f;
    float glideStage[3] = { 0.0f, 0.0f, 0.0f };
    float singleGlide = 0.0f;
    float level = 0.0f;
    float goalPitch = 0.001f;
    float decayStep = 0.0f;
    float levelSmoothing = 0.5f;
    float levelTarget = 0.95f;
    int holdSamples = 0;
    float glideCoefficient = 0.005f;
    float stageGlideCoefficient = 0.015f;
    float subEnvelope = 1.0f;
    float subEnvelopeStep = 0.0f;
    float subEnvelopeFloor = 0.0f;
    bool secondSineOn = false;
    float drive = 0.1f;
    float makeUp = 10.0f;
    float noiseEnvelope = 0.0f;
    float smoothedNoiseEnvelope = 0.0f;
    float noiseColorCut = 0.0f;
    float noiseLowPass[2] = { 0.0f, 0.0f };
    float noiseDecay = 0.5f;
    // Peak limiter against a threshold of 1: a 1470-sample hold, release 0.01.
    Limiter limiter { static_cast<int>(44100.0f / 30.0f), 0.01f };
    float compressorGainTarget = 1.0f;
    float compressorGain = 1.0f;
    int compressorHold = 0;
    float duckPhase = 0.0f;
    std::shared_ptr<ThumpPlayer> thumpPlayer;
    std::shared_ptr<KickBuffer> kickBuffer;
    std::shared_ptr<EventAggregator> eventAggregator;
    bool saveToBuffer = false;
    float eqVolumeFactor = 1.0f;
    float velocityGain = 1.0f;
    Saturator saturator;

private:
    // Renders count samples (at most MAX_RENDER_CHUNK) of thump and body into
    // the private work buffer and runs the voice's chain on them.
    void renderChunk(int count);
    // The chain over at most STAGE_CHUNK samples of the chunk (thump in place),
    // with the click noise's draws for them, already soft-clipped.
    void renderStages(float* samples, const float* shapedDraws, int count);
    static constexpr int STAGE_CHUNK = 64;
    template <bool SecondSine>
    void pitchLevelAndNoise(int count, float mix, bool singleStage, double modulation, double subLevel,
                            double subDivisor, float* phases, float* subs, float* levels, const float* shapedDraws,
                            float* noise);
    void pitchLevelAndNoiseTwoSines(int count, float mix, bool singleStage, double modulation, double subLevel,
                                    double subDivisor, float* phases, float* subs, float* levels,
                                    const float* shapedDraws, float* noise);
    template <typename Saturate>
    void compressSaturateLimit(float* out, int count, Saturate saturate, bool compress = true, bool limit = true);
    bool noteHasEnded() const;

    std::vector<float> work; // private render buffer, MAX_RENDER_CHUNK samples
    std::vector<float> draws; // the chunk's click-noise draws, MAX_RENDER_CHUNK samples

    JUCE_LEAK_DETECTOR(PevraVoice)
};
