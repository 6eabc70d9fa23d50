#pragma once
// Tom voice: three sine partials gliding down to the tuned pitch, the main one
// frequency-modulated by the phases of the other two, band-passed noise, a
// smoothed exponential envelope, a high-pass, one of four distortions and a
// per-channel peak limiter. The snare voice builds on it.

#include <JuceHeader.h>

#include "dsp/Saturator.h"
#include "dsp/filter.h"
#include "voices/BaseVoice.h"

#include <string>

class TomVoice : public BaseVoice
{
public:
    TomVoice(double* params, int sectionNr, std::string name);
    ~TomVoice() override;

    bool canPlaySound(juce::SynthesiserSound*) override { return true; }
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using BaseVoice::renderNextBlock;
    void setDefaultParams() override;

    // Draws the decay of the note (called by startNote).
    virtual void setTailOffSpeed();
    // Tunes the body high-pass and the noise band-pass to the note's frequency.
    virtual void resetFilters(float hz);

    // The voice's own soft clip (distortion kind 0).
    void saturate(float& x) const { x = makeUp * (drive * x / (1.0f + std::abs(drive * x))); }
    // Per-channel peak limiter with hold.
    void runLimiter(float& x, int channel);

    // Samples a new peak holds the limiter gain (fixed at 44100 / 40).
    static constexpr int limiterMaxHold = (int) (44100.0f / 40.0f);

    bool tailOff = false;
    bool secondTailOff = false;
    float envelope[2] = { 1.0f, 1.0f };
    float smoothedEnvelope[2] = { 1.0f, 1.0f };
    float fmDepth[2] = { 0.0f, 0.0f };
    float baseIncrement[2] = { 0.0f, 0.0f };
    float glideCoefficient[3] = { 0.5f, 0.5f, 0.5f };
    float decayCoefficient = 0.0f;
    float tailOffCoefficient = 0.0f;
    float fastTailOffCoefficient = 0.0f;
    float fmDecayCoefficient = 0.0f;
    ZeroDelayBandPassFilter bodyHighPass[2];
    ZeroDelayBandPassFilter noiseBandPass[2];
    Saturator saturators[2];
    float drive = 0.1f;
    float makeUp = 10.0f;
    juce::AudioBuffer<float> body;
    juce::AudioBuffer<float> noise;
    float phase[2][3] = { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } };
    float increment[2][3] = { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } };
    float limiterGain[2] = { 1.0f, 1.0f };
    int limiterHold[2] = { 0, 0 };
    float velocityGain = 1.0f;

protected:
    // The envelope coefficient of this sample: decay, or a tail-off stage.
    float currentCoefficient() const
    {
        if (secondTailOff)
            return fastTailOffCoefficient;
        if (tailOff)
            return tailOffCoefficient;
        return decayCoefficient;
    }
    // Envelopes, FM decay, the three glides, the FM factor and the phase wrap
    // of one sample of channel ch (shared with the snare).
    void advanceBody(int ch);
    // Distortion by dist type (local 8) and the limiter over both channels of body.
    void distortAndLimit(int numSamples);

private:
    JUCE_LEAK_DETECTOR(TomVoice)
};
