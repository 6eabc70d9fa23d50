#pragma once
// Hi-hat voice: a randomly placed window of the slot's granular texture under
// an exponential envelope, plus the analog oscillator layer. A hi-hat slot
// answers a closed note and an open note that holds before it decays.

#include <JuceHeader.h>

#include "core/EventAggregator.h"
#include "core/ParamValue.h"
#include "voices/AnalogHiHat.h"
#include "voices/BaseVoice.h"
#include "voices/GranularBuffer.h"

#include <memory>
#include <string>

class HiHatVoice : public BaseVoice, public EventListener
{
public:
    HiHatVoice(std::shared_ptr<GranularBuffer> granularBuffer, ParamValue* params, int sectionNr, std::string name,
               std::shared_ptr<EventAggregator> eventBus, std::shared_ptr<AnalogHihatBuffer> analogBuffer);
    ~HiHatVoice() override;

    bool canPlaySound(juce::SynthesiserSound*) override { return true; }
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using BaseVoice::renderNextBlock;
    void setDefaultParams() override;
    void prepareForDestruction() override;

    virtual void renderGranularBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples);
    virtual void setOpenHihat(bool open);
    void receiveEvent(EventType type, int value) override;
    // Recomputes the envelope coefficients at the current sample rate.
    virtual void reset();
    virtual std::shared_ptr<GranularBuffer> getGranularBuffer() { return granularBuffer; }

    bool tailOff = false;
    bool secondTailOff = false;
    float envelope[2] = { 1.0f, 1.0f };
    float smoothedEnvelope[2] = { 1.0f, 1.0f };
    bool useSmoothedEnvelope = false;
    int readPos[2] = { 0, 0 };
    std::shared_ptr<GranularBuffer> granularBuffer;
    float velocityGain = 1.0f;
    int holdSamples = 0;
    bool openHihat = true;
    float holdCoefficient = 0.0f;
    float decayCoefficient = 0.0f;
    float tailOffCoefficient = 0.0f;
    float fastTailOffCoefficient = 0.0f;
    AnalogHiHatVoice analogVoice;

protected:
    // Window start for a new note: 256 samples in, plus a random offset below maxOffset.
    static int randomWindowStart(float maxOffset);

private:
    JUCE_LEAK_DETECTOR(HiHatVoice)
};
