#include "dsp/ColorEcho.h"

#include "core/debug.h"
#include "core/globalStuff.h"

#include <algorithm>
#include <cmath>

namespace
{
// Longest delay accepted, in samples: far beyond the line (it wraps), yet
// small enough that a position plus a delay never overflows an int.
constexpr double maxDelaySamples = 1073741824.0; // 2^30

// Bounds a value before it becomes an int: below lo (or not a number) gives
// lo, above hi gives hi.
double bounded(double value, double lo, double hi)
{
    if (!(value >= lo))
        return lo;
    return value > hi ? hi : value;
}
} // namespace

ColorEcho::ColorEcho()
    : lineLeft(new double[lineLength]()), lineRight(new double[lineLength]())
{
    updateEchoValues(0.5, 0.5, 0.5, 0.5, 0.5, 2.0);
    clearBuffers();
}

ColorEcho::~ColorEcho() = default;

void ColorEcho::updateEchoValues(double mix, double feedback, double time, double stereo, double colour,
                                 double beatsPerSecond)
{
    const double rate = static_cast<float>(g_samplerate);
    const double baseDelay = 2.0 * time * rate / beatsPerSecond;
    stereoSpread = 0.05 * stereo * baseDelay;
    const double wanted[2] = { baseDelay - stereoSpread, baseDelay + stereoSpread };

    // A sixty-fourth of a beat.
    const double minimum = bounded(std::ceil(rate / (64.0 * beatsPerSecond)), 1.0, lineLength);
    for (int channel = 0; channel < 2; ++channel)
    {
        delaySamples[channel] = bounded(wanted[channel], minimum, maxDelaySamples);
        delayFrames[channel] = static_cast<int>(std::lround(delaySamples[channel]));
    }

    echoFeedback = feedback;
    echoMix = mix;
    colourTarget = colour;
    if (mix < 0.01)
    {
        clearBuffers();
        writePosition = 0;
    }
    if (feedback == 1.0)
        echoFeedback = 0.99;
    else if (!(feedback >= 0.0 && feedback <= 1.0))
    {
        DBG2("WARNING: bad feedback value %f", feedback);
        echoFeedback = 0.0;
    }
}

void ColorEcho::clearBuffers()
{
    std::fill(lineLeft.get(), lineLeft.get() + lineLength, 0.0);
    std::fill(lineRight.get(), lineRight.get() + lineLength, 0.0);
    colourLowPass[0] = colourLowPass[1] = 0.0;
}

void ColorEcho::runChannel(float* samples, int numSamples, double* line, int channel)
{
    double lowPass = colourState * colourState;
    double writeMix = 0.25 + 0.75 * colourState;
    const int delay = delayFrames[channel] % lineLength;
    double state = colourLowPass[channel];
    for (int i = 0; i < numSamples; ++i)
    {
        if (writePosition % 8 == 0)
        {
            colourState = 0.995 * colourState + 0.005 * colourTarget;
            lowPass = colourState * colourState;
            writeMix = 0.25 + 0.75 * colourState;
        }
        writePosition = (writePosition + 1) % lineLength;
        const double t = samples[i] + echoFeedback * line[writePosition];
        state = lowPass * t + (1.0 - lowPass) * state;
        line[(writePosition + delay) % lineLength] = writeMix * t + (1.0 - writeMix) * state;
        samples[i] = static_cast<float>(echoMix * line[writePosition]);
    }
    colourLowPass[channel] = state;
}

void ColorEcho::blockBasedColorEcho(float* left, float* right, int numSamples)
{
    if (echoMix < 0.005 || numSamples <= 0)
        return;

    // Both channels step through the same positions and the same colour glide.
    const int startPosition = writePosition;
    const double startColour = colourState;
    runChannel(left, numSamples, lineLeft.get(), 0);
    writePosition = startPosition;
    colourState = startColour;
    runChannel(right, numSamples, lineRight.get(), 1);

    // Tail test: two blocks in four scan the next tenth of a block of one line.
    tailTestStep = (tailTestStep + 1) % 4;
    if (tailTestStep > 1)
        return;
    const double* line = tailTestStep == 0 ? lineLeft.get() : lineRight.get();
    const int stride = numSamples / 10;
    const int end = writePosition + stride;
    if (end >= lineLength)
        return;
    for (int i = writePosition; i < end; ++i)
    {
        if (line[i] > 0.005)
        {
            tailCounter = static_cast<int>(static_cast<float>(g_samplerate));
            break;
        }
    }
    // Counting stops at 0 (never below), so a long silent run cannot overflow.
    tailCounter = std::max(0, tailCounter - stride);
}
