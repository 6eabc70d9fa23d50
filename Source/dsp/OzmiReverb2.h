#pragma once
// Send reverb of the mixer: a stereo multi-tap all-pass kernel with crossed,
// colour-damped feedback, an input limiter, a high-pass on the wet signal,
// ducking by the dry send, a gate and output limiters. Reads parameters 750
// (size), 751 (colour), 752 (gate) and 753 (ducking) of the bank.

#include "core/ParamValue.h"
#include "dsp/DSPCommon.h"
#include "dsp/Limiter.h"

#include <memory>

// Eight all-pass tap pairs per channel working on a stored stereo line,
// three output taps per channel and two long feedback taps crossing channels.
//
// Each channel's line is a plain array of frames: the write position moves
// up by one frame a sample, and when it reaches the end the last
// historyFrames frames (all that is ever read again) move to the front.
// A tap reads or changes the frame 3 * tap frames behind the write position.
class MultiTapAllPassFilter
{
public:
    static constexpr int tapCount = 18;
    // Frames run in one go by processChunk (see chunkIsExact in the .cpp).
    static constexpr int chunkFrames = 14;
    // Frames behind the write position that are still read (the longest
    // feedback tap), plus one chunk.
    static constexpr int historyFrames = 11337 + chunkFrames;
    static constexpr int lineFrames = 32768 + historyFrames;

    MultiTapAllPassFilter();

    void setTapPoints();
    // Clears the line and the damped states; the write position stays.
    void clearBuffers();
    void setParams(ParamValue* newParams) { params = newParams; }
    // Runs `count` (at most chunkFrames) input frames through the network;
    // the outputs replace the inputs.
    void processChunk(double* left, double* right, int count);

    int tapsLeft[tapCount] {};
    int tapsRight[tapCount] {};
    float size = 0.0f;
    float colour = 0.0f;
    ParamValue* params = nullptr;
    double dampedLeft = 0.0;
    double dampedRight = 0.0;
    // lineFrames floats per channel, allocated once. The line holds the
    // network's frames in single precision: half the memory the taps stream
    // through, and twice the lanes per pair step.
    std::unique_ptr<float[]> lines[2];
    int writePosition = historyFrames;  // frame the next sample writes
};

class OzmiReverb2
{
public:
    OzmiReverb2();

    void setParams(ParamValue* newParams);
    // Clears the kernel's line and damped states; the write frame stays.
    void clearBuffers();
    // Re-reads parameters 750 to 753 and the sample rate.
    void updateReverb();
    // Replaces channels 0 and 1 of the stretch with the wet reverb signal.
    void blockMultiTapBasedReverbWithDuckingAndGate(juce::AudioBuffer<float>& buffer, int startSample,
                                                    int numSamples);
    void setReverbMix(float mix) { reverbMix = 0.4f * mix; }
    void setAudioProcessor(juce::AudioProcessor*) {}

    // True while the reverb still rings: the send or the wet signal was above
    // -100 dBFS within the last second. The owner keeps running the reverb
    // (with an empty send) while this holds, so closing both sends lets the
    // tail decay instead of freezing it; when the tail has died away the line
    // is cleared, so a send opened later never replays an old tail.
    bool soundReverberating() const { return tailCounter > 0; }

    float reverbMix = 0.1f;
    ParamValue* params = nullptr;
    MultiTapAllPassFilter multiTap;
    float wetHighPassCoefficient[2] = { 0.0f, 0.0f };
    float wetHighPassState[2] = { 0.0f, 0.0f };
    float gateTarget = 1.0f;
    float gateGain = 1.0f;
    int gateHold = 0;
    float duckGain = 1.0f;
    float gateSpeed = 0.001f;
    float gateThreshold = 0.0f;
    float duckThreshold = 1.0f;
    float duckInputScale = 0.0f;
    Limiter inputLimiter;
    Limiter outputLimiters[2];
    int tailCounter = 0; // samples the reverb is still expected to ring

private:
    JUCE_LEAK_DETECTOR(OzmiReverb2)
};
