#pragma once

#include <JuceHeader.h>

#include <string>

#include "core/ParamValue.h"

// Base of every voice a drum slot builds for its drum type. The voice reads the
// slot's fifty parameters in place (never copies them) and adds two operations
// the slot calls: setDefaultParams right after building, prepareForDestruction
// right before releasing.
class BaseVoice : public juce::SynthesiserVoice
{
public:
    BaseVoice(int sectionNr, ParamValue* params);
    ~BaseVoice() override;

    bool canPlaySound(juce::SynthesiserSound*) override = 0;
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override = 0;
    void stopNote(float velocity, bool allowTailOff) override = 0;
    void pitchWheelMoved(int newPitchWheelValue) override = 0;
    void controllerMoved(int controllerNumber, int newControllerValue) override = 0;
    void renderNextBlock(juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override = 0;
    using juce::SynthesiserVoice::renderNextBlock;

    // Writes the drum type's default values into the slot's fifty parameters.
    virtual void setDefaultParams() = 0;
    // Drops whatever the voice shares with others so it can be released safely.
    virtual void prepareForDestruction() {}

    // Sets the slot's fifty values to 0.5.
    void resetAllParams();

    ParamValue* voiceParams = nullptr; // params + 50 * sectionNr
    ParamValue* params = nullptr;      // the whole parameter bank
    int sectionNr = 0;
    std::string name;

private:
    JUCE_LEAK_DETECTOR(BaseVoice)
};

// The silent voice of the placeholder drum type.
class DummyDrum : public BaseVoice
{
public:
    DummyDrum(ParamValue* params, int sectionNr, std::string name);

    bool canPlaySound(juce::SynthesiserSound*) override { return true; }
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>&, int, int) override {}
    using BaseVoice::renderNextBlock;
    void setDefaultParams() override {}
};

// The sound handed to every voice start; it carries no data.
class DummySound : public juce::SynthesiserSound
{
public:
    DummySound() = default;
    bool appliesToNote(int) override { return true; }
    bool appliesToChannel(int) override { return true; }

private:
    JUCE_LEAK_DETECTOR(DummySound)
};
