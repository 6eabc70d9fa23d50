/*
 * Turns knob values and frequencies into numbers the voices use, and prepares audio buffers.
 * Pitches and filter coefficients are divided by the global g_samplerate on each call, so a result
 * kept across a rate change is stale. The Hz getters multiply that rate back in, and the colour
 * cut chains knob to Hz to coefficient. The buffer helpers work in place.
 */
#include "dsp/DSPCommon.h"

#include "core/debug.h"
#include "core/globalStuff.h"

#include <cmath>

float lowpassIIRFactor(float frequency)
{
    const float twoPi = 6.2831853f;
    return 1.0f - std::exp(-twoPi * frequency / static_cast<float>(g_samplerate));
}

double lowpassIIRFactor(double frequency, double sampleRate)
{
    return 1.0 - std::exp(-6.28318530717958 * frequency / sampleRate);
}

float g_maxStartKickPitch() { return 2500.0f / static_cast<float>(g_samplerate); }
float g_minStartKickPitch() { return 100.0f / static_cast<float>(g_samplerate); }
float g_minGoalKickPitch() { return 24.0f / static_cast<float>(g_samplerate); }
float g_maxGoalKickPitch() { return 70.0f / static_cast<float>(g_samplerate); }

float getKickStartPitch(const ParamValue* params, int slot)
{
    // Each slot owns 50 consecutive values, so slot 2 starts at index 100.
    const double p = params[slot * 50];
    const double minStart = g_minStartKickPitch();
    const double maxStart = g_maxStartKickPitch();
    // Squaring gives the low pitches more knob travel: p = 0.5 gives 100 + 2400 * 0.25 = 700 Hz,
    // not 1300.
    return static_cast<float>(minStart + (maxStart - minStart) * p * p);
}

float getKickGoalPitch(const ParamValue* params, int slot)
{
    const double p = params[slot * 50 + 1];
    const double minGoal = g_minGoalKickPitch();
    const double maxGoal = g_maxGoalKickPitch();
    return static_cast<float>(minGoal + (maxGoal - minGoal) * p);
}

float getKickStartPitchAsHz(const ParamValue* params, int slot)
{
    return getKickStartPitch(params, slot) * static_cast<float>(g_samplerate);
}

float getKickGoalPitchAsHz(const ParamValue* params, int slot)
{
    return getKickGoalPitch(params, slot) * static_cast<float>(g_samplerate);
}

float paramToColorHz(float value, bool& isLowPass)
{
    if (value <= 0.5f)
    {
        isLowPass = true;
        const float u = 2.0f * value;
        return 50.0f + u * u * 9950.0f;
    }
    // Not a plain else: NaN fails both comparisons and must reach the final return.
    if (value > 0.5f)
    {
        isLowPass = false;
        // The sweep restarts here: 0.5 is a 10 kHz low-pass, a value just above it a high-pass
        // near 50 Hz, and 0.75 gives 2537.5 Hz.
        const float u = 2.0f * (value - 0.5f);
        return 50.0f + u * u * 9950.0f;
    }
    return 0.0f; // not a number
}

float paramToColorCut(float value, bool& isLowPass)
{
    return lowpassIIRFactor(paramToColorHz(value, isLowPass));
}

float getTomHz(float value)
{
    return 32.0f + 265.0f * value * value;
}

bool normalizeBuffer(juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() < 1)
    {
        DBG2("WARNING, no channels");
        return true;
    }
    const auto range = buffer.findMinMax(0, 0, buffer.getNumSamples());
    const float peak = std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
    // Negated so that a NaN peak is rejected along with zero, before the division.
    if (!(peak > 0.0f))
    {
        DBG2("WARNING: seems audio buffer is silent");
        return false;
    }
    const float gain = std::min(1.0f / peak, 1000.0f);
    buffer.applyGain(gain);
    // A peak of 0.005 needs gain 200: the buffer is scaled, yet the result is false.
    return !(gain > 150.0f);
}

int silenceNonFinite(float* samples, int count)
{
    int replaced = 0;
    for (int i = 0; i < count; ++i)
    {
        if (!std::isfinite(samples[i]))
        {
            samples[i] = 0.0f;
            ++replaced;
        }
    }
    return replaced;
}

int silenceNonFinite(juce::AudioBuffer<float>& buffer, int numFrames)
{
    numFrames = juce::jlimit(0, buffer.getNumSamples(), numFrames);
    int replaced = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        replaced += silenceNonFinite(buffer.getWritePointer(c), numFrames);
    return replaced;
}

void registerFormatsForAudioFormatsManager(juce::AudioFormatManager& manager)
{
    DBGCLASS_SCOPE();
    // The manager takes ownership of the format object.
    manager.registerFormat(new juce::WavAudioFormat(), true);
}
