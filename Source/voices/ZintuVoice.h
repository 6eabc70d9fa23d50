#pragma once
// Voice of the Zintu drum type: a sine whose frequency follows a drawn pitch
// curve (times the top pitch) and whose level follows a drawn amplitude curve,
// both stretched over a note of 0.02 to 1 second, then a warm EQ and a
// saturator per channel.
//
// The two curves are spline parameter blocks that the slot owns and shares
// among its three voices; the voices are peers, so a new note length, top pitch
// or rebuilt curve on one of them holds for all. Every Zintu voice of the
// process renders under g_zintuLock, taken before the voice's own lock.

#include <JuceHeader.h>

#include "core/ParamValue.h"
#include "dsp/Saturator.h"
#include "dsp/WarmEq.h"
#include "voices/BaseVoice.h"
#include "voices/SplineEnvelope.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

extern juce::CriticalSection g_zintuLock;

class ZintuVoice : public BaseVoice
{
public:
    ZintuVoice(ParamValue* params, int sectionNr, std::string name);
    ~ZintuVoice() override;

    // Adds a voice of the same slot as peer (skips itself and duplicates) and
    // offers the newcomer to every peer.
    void addPeer(std::shared_ptr<ZintuVoice> peer);
    // Drops the peers; the slot calls it before releasing the voices.
    void prepareForDestruction() override;

    void setDefaultParams() override;
    bool canPlaySound(juce::SynthesiserSound*) override { return true; }
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using BaseVoice::renderNextBlock;

    // Note length from the knob value p: 0.02 + 0.98 p seconds.
    void setSplineEnvelopeLength(float p);
    // Sets the note length, rebuilds both envelopes and repeats on the peers.
    void setSplineEnvelopeLengthInSeconds(float seconds);
    // Recomputes the note length in samples for the current sample rate and
    // rebuilds the envelopes when it changed, here and on the peers. Call it
    // when the sample rate changes (off the audio thread).
    void updateSampleRate();
    // Top pitch from the knob value p: 100 + 19900 p^2 Hz; repeats on the peers.
    void setTopPitch(float p);
    // Rebuild one envelope from its block when the block (or the length)
    // changed, then the same on the peers.
    void updateAmplitudeEnvelope();
    void updatePitchEnvelope();

    // Play head within the note, 0 to 1; -1 while the length is 0.
    float getFloatPosition();
    // The frequency in Hz that a pitch-envelope value v stands for.
    int yPosToHz(float v) const;

    int getSplineEnvelopeLengthInSamples() const { return splineEnvelopeLengthInSamples.load(); }
    float getSplineEnvelopeLengthInSeconds() const { return splineEnvelopeLengthInSeconds.load(); }
    float getTopPitchHz() const { return topPitchHz.load(); }

    double* amplitudeSplineParams = nullptr;
    double* pitchSplineParams = nullptr;

private:
    enum class Curve
    {
        amplitude,
        pitch
    };
    void updateEnvelope(Curve curve);
    // seconds x the current rate, truncated and kept within the envelope buffer.
    static int lengthInSamplesFor(float seconds);
    float tailCoefficient() const;
    std::vector<std::shared_ptr<ZintuVoice>> getPeers();

    juce::CriticalSection lock;
    std::vector<std::shared_ptr<ZintuVoice>> peers;
    std::string voiceName;

    bool tailOff = false;
    bool fastTailOff = false;
    float tailTarget[2] = { 1.0f, 1.0f };
    float tailGain[2] = { 1.0f, 1.0f };
    float holdCoefficient = 1.0f;
    float slowTailCoefficient = 1.0f;
    float fastTailCoefficient = 1.0f;

    Saturator saturators[2];
    WarmEq warmEqs[2];
    std::atomic<int> playPosition { 0 };
    std::atomic<int> splineEnvelopeLengthInSamples { 4410 };
    std::atomic<float> splineEnvelopeLengthInSeconds { 0.1f };
    juce::AudioBuffer<float> workBuffer;
    float phase[2] = { 0.0f, 0.0f };
    float velocityGain = 1.0f;
    SplineEnvelope pitchSplineEnvelope;
    SplineEnvelope amplitudeSplineEnvelope;
    std::atomic<float> topPitchHz { 1000.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZintuVoice)
};
