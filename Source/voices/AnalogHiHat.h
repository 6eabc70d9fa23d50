#pragma once
// The analog layer of hi-hats and cymbals: a bank of frequency- and
// amplitude-modulated square oscillators with a high-pass and optional
// band-passed noise (AnalogHihatBuffer, shared by a slot's three voices), and
// the envelope on top of it (AnalogHiHatVoice, owned by each hi-hat voice).
// Also the bounded normal random draw that the noise drums use for their decays.

#include <JuceHeader.h>

#include "core/ParamValue.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "dsp/FastMath.h"
#include "dsp/filter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// exp(-2 pi hz / g_samplerate): a per-sample multiplier with time constant 1 / (2 pi hz).
inline float decayCoefficientForHz(float hz)
{
    return 1.0f - lowpassIIRFactor(hz);
}

// A normal variate with mean 0.5 and standard deviation 0.25, redrawn until it
// lies in [0, 1]. One generator for the process (minimal standard, seed 1),
// advanced lock-free, so any number of audio threads may draw at once.
float normalRandom0To1();
// a + normalRandom0To1() * (b - a).
float normalRandomBetween(float a, float b);

// Samples filled by every analog bank of the process together; never reset.
extern std::atomic<std::uint32_t> everyNthSample;

class AnalogHihatBuffer : public juce::AudioBuffer<float>
{
public:
    static constexpr int maxPairs = 10;

    AnalogHihatBuffer(ParamValue* params, int sectionNr);

    // A phase given in table steps (0 up to 1024) in the fixed-point form.
    static std::uint32_t phaseFromSteps(double steps);

    // Renders samples 0..numSamples-1 of channels 0..numChannels-1 afresh,
    // continuing the oscillator phases of the previous fill.
    void fillSoundBuffer(int numSamples, int numChannels);
    // Restarts the phases, recalculates the filters, clears the oscillator high-passes.
    void reset();
    void recalculateFilters();
    // Switches to the cymbal's tunings and rebuilds the step tables. The slot does
    // it when it builds a cymbal, so the notes that call it again find nothing to do.
    void setCymbalMode()
    {
        if (cymbalMode)
            return;
        cymbalMode = true;
        buildStepTables();
    }
    void setDirty(bool d) { dirty = d; }
    bool isDirty() const { return dirty; }
    float uglySquare(int index) const { return squareTable[index]; }

    // Oscillator pairs in use for a complexity value: int(1 + 7 p7), within 1..10.
    static int pairsForComplexity(double p7);
    // Oscillator level: (1.2 - pairs / 10) * p5, times 0.6 in cymbal mode.
    static float oscillatorLevel(int pairs, double p5, bool cymbalMode);

    bool dirty = true;
    ParamValue* params;
    ParamValue* voiceParams;
    int sectionNr;
    // Phases in fixed point: the full 32-bit range is one turn of the table
    // (1024 steps of 2^22 each), so they wrap by themselves without a branch,
    // and the table index is the top ten bits.
    static constexpr int phaseShift = 22;
    std::uint32_t carrierPhase[2][maxPairs];
    std::uint32_t modulatorPhase[2][maxPairs];
    float squareTable[1024];
    // Look-ups for the every-sample path, from squareTable: the carrier's
    // fixed-point step for each modulator value (per pair, for the frequency
    // multiplier of the mode they were built for) and the amplitude
    // (m + 1) * 2.5 + (1 - 2.5) for each modulator value.
    std::uint32_t carrierIncrements[maxPairs][1024];
    float amplitudeTable[1024];
    // Each pair's fixed-point modulator step for the same mode.
    std::uint32_t modulatorIncrements[maxPairs];
    float highPassCoefficient = 0.0f;
    // The noise filters' one-pole steps (channel 0 in lane 0, channel 1 in
    // lane 1), made from their coefficients by recalculateFilters.
    OnePoleTwoLanes noiseLowStage, noiseBandHighStage, noiseHighStage;
    Filter oscillatorHighPass[2];
    ZeroDelayBandPassFilter noiseBandPass[2];
    ZeroDelayBandPassFilter noiseHighPass[2];
    float heldSample = 0.0f;
    float rateAccumulator = 0.0f;
    bool cymbalMode = false;
    fastmath::NoiseGenerator noiseGenerator; // the white noise under the band-pass
    // A stereo fill's noise draws, made before its sample loop.
    juce::AudioBuffer<float> noiseDraws;

private:
    // Builds carrierIncrements, modulatorIncrements (and amplitudeTable) for the current mode.
    void buildStepTables();
    // What the filters were last calculated for: nothing else changes them,
    // so recalculateFilters skips the exponentials while these stay.
    bool filtersCalculated = false;
    bool filtersCymbalMode = false;
    double filtersP9 = 0.0;
    float filtersSampleRate = 0.0f;
    // Writes the sum of oscillator pairs 0..pairs-1 over samples
    // 0..numSamples-1 of channel ch, not yet scaled by the oscillator gain.
    // Every sample is computed (44100 Hz and the accumulator at rest).
    void addPairsEveryStep(int pairs, int ch, int numSamples);
    // The same for pairs firstPair..firstPair+Group-1, written or added
    // (Group up to 3: more phases would not fit the registers).
    template <int Group, bool Add>
    void addPairGroupEveryStep(int firstPair, int ch, int numSamples);
    template <bool Add>
    void addPairGroup(int group, int firstPair, int ch, int numSamples);
    // The same with the rate hold: the oscillators step only when the rate
    // accumulator passes 1; other samples repeat the held one.
    void addPairWithHold(int pair, int ch, float gain, float rateStep, int numSamples);
    // The oscillator high-pass over samples 0..numSamples-1 of the first
    // Channels channels, with the band-passed noise added to its output.
    template <int Channels>
    void highPassAndAddNoise(int numSamples, float resonance);
    // Pairs firstPair..firstPair+group-1 of the first numChannels channels
    // (group 1 to 3; written when firstPair is 0, else added to the unscaled
    // sums of the pairs before), times gain, then highPassAndAddNoise, in one
    // pass. Returns the last channel's last sum before the high-pass.
    float addLastPairGroupAndFilters(int firstPair, int group, int numChannels, float gain, int numSamples,
                                     float resonance);

    JUCE_LEAK_DETECTOR(AnalogHihatBuffer)
};

class AnalogHiHatVoice : public juce::SynthesiserVoice
{
public:
    AnalogHiHatVoice(ParamValue* params, int sectionNr, std::string name, std::shared_ptr<AnalogHihatBuffer> soundBuffer);

    bool canPlaySound(juce::SynthesiserSound*) override { return true; }
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    // Hi-hat timing of the next note (draws its own random factor).
    void setOpenHihat(bool open);
    // Cymbal timing of the next note; switches the shared bank to cymbal mode.
    void setCymbal(float speed, int holdSamples);
    // Resets the shared bank.
    void reset();

    bool useSmoothedEnvelope = false;
    std::string name;
    bool tailOff = false;
    bool secondTailOff = false;
    float envelope[2] = { 1.0f, 1.0f };
    float smoothedEnvelope[2] = { 1.0f, 1.0f };
    float attackRamp[2] = { 1.0f, 1.0f };
    float velocityGain = 1.0f;
    ParamValue* params;
    ParamValue* voiceParams;
    int holdSamples = 0;
    int sectionNr;
    bool openHihat = true;
    float holdCoefficient;
    float decayCoefficient;
    float tailOffCoefficient;
    float fastTailOffCoefficient;
    std::shared_ptr<AnalogHihatBuffer> soundBuffer;

private:
    JUCE_LEAK_DETECTOR(AnalogHiHatVoice)
};
