#pragma once
// Send echo of the mixer: a stereo delay following the host tempo, with
// feedback, a stereo offset between the channels and a colour that darkens
// the repeats. Returns only the echoes.

#include <JuceHeader.h>

#include <memory>

class ColorEcho
{
public:
    static constexpr int lineLength = 352800; // 8 s at 44100 Hz

    ColorEcho();
    ~ColorEcho();

    // Delay = 2 * time beats (minimum a sixty-fourth of a beat), the left
    // delay shortened and the right lengthened by 5 % * stereo. A mix below
    // 0.01 clears the lines; a feedback outside 0..1 is logged and becomes 0,
    // exactly 1 becomes 0.99.
    void updateEchoValues(double mix, double feedback, double time, double stereo, double colour,
                          double beatsPerSecond);
    // Replaces both channels with the echoes, in place.
    void blockBasedColorEcho(float* left, float* right, int numSamples);
    // True while repeats are still expected.
    bool soundEchoing() const { return tailCounter > 0; }
    // Zeroes both lines and colour states; position and tail counter stay.
    void clearBuffers();

    int tailCounter = 0;
    int writePosition = 0;
    double echoMix = 0.5;
    double echoFeedback = 0.5;
    double colourState = 0.5;
    double colourTarget = 0.5;
    double stereoSpread = 0.0;
    double delaySamples[2] = { 10000.0, 10000.0 };
    int delayFrames[2] = { 0, 0 };
    std::unique_ptr<double[]> lineLeft;  // lineLength doubles, allocated once
    std::unique_ptr<double[]> lineRight; // lineLength doubles, allocated once
    double colourLowPass[2] = { 0.0, 0.0 };

private:
    void runPair(float* left, float* right, int numSamples);

    int tailTestStep = 3; // advanced before use: 0, 1, 2, 3, 0, ...

    JUCE_LEAK_DETECTOR(ColorEcho)
};
