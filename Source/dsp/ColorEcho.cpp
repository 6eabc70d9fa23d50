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

void ColorEcho::runPair(float* left, float* right, int numSamples)
{
    // Both channels step through the same positions and the same colour glide;
    // their lines are separate, so running them side by side changes nothing
    // but lets their recurrences overlap. The states live in locals: a store
    // into a line could otherwise alias the double members.
    double colour = colourState;
    const double target = colourTarget;
    const double feedback = echoFeedback;
    const double mix = echoMix;
    double lowPass = colour * colour;
    double writeMix = 0.25 + 0.75 * colour;
    // Positions and delays stay below lineLength, so one subtraction wraps
    // their sum as the remainder would.
    const int delays[2] = { delayFrames[0] % lineLength, delayFrames[1] % lineLength };
    double* const lines[2] = { lineLeft.get(), lineRight.get() };
    float* const samples[2] = { left, right };
    double states[2] = { colourLowPass[0], colourLowPass[1] };
    int position = writePosition;
    for (int i = 0; i < numSamples; ++i)
    {
        if (position % 8 == 0)
        {
            colour = 0.995 * colour + 0.005 * target;
            lowPass = colour * colour;
            writeMix = 0.25 + 0.75 * colour;
        }
        position = position + 1 == lineLength ? 0 : position + 1;
        for (int channel = 0; channel < 2; ++channel)
        {
            double* const line = lines[channel];
            int write = position + delays[channel];
            if (write >= lineLength)
                write -= lineLength;
            const double t = samples[channel][i] + feedback * line[position];
            states[channel] = lowPass * t + (1.0 - lowPass) * states[channel];
            line[write] = writeMix * t + (1.0 - writeMix) * states[channel];
            samples[channel][i] = static_cast<float>(mix * line[position]);
        }
    }
    colourState = colour;
    writePosition = position;
    colourLowPass[0] = states[0];
    colourLowPass[1] = states[1];
}

void ColorEcho::blockBasedColorEcho(float* left, float* right, int numSamples)
{
    if (echoMix < 0.005 || numSamples <= 0)
        return;

    runPair(left, right, numSamples);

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
