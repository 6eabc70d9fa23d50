#pragma once
// Shared DSP helpers: the one-pole coefficient, the kick pitch ranges, the
// colour-knob and tom mappings, knob values for counts, buffer normalisation, the
// silencing of samples that are not numbers, and WAV registration.

#include <JuceHeader.h>

#include "core/ParamValue.h"

// Coefficient c of a one-pole smoother y += c * (x - y) for a corner of
// `frequency` Hz at the current process sample rate (read at every call, so a
// stored coefficient keeps the rate of the moment it was computed).
float lowpassIIRFactor(float frequency);
// The same in double precision at an explicit sample rate.
double lowpassIIRFactor(double frequency, double sampleRate);

// Kick pitch range ends as fractions of the current sample rate.
float g_maxStartKickPitch(); // 2500 Hz
float g_minStartKickPitch(); // 100 Hz
float g_minGoalKickPitch();  // 24 Hz
float g_maxGoalKickPitch();  // 70 Hz

// Kick start pitch (local 0, quadratic) and goal pitch (local 1, linear) of a
// slot, in cycles per sample.
float getKickStartPitch(const ParamValue* params, int slot);
float getKickGoalPitch(const ParamValue* params, int slot);
// The same in Hz.
float getKickStartPitchAsHz(const ParamValue* params, int slot);
float getKickGoalPitchAsHz(const ParamValue* params, int slot);

// Colour knob: below or at 0.5 a low-pass (isLowPass true) from 50 Hz to
// 10 kHz, above 0.5 a high-pass from 50 Hz to 10 kHz. A NaN gives 0 and leaves
// isLowPass unchanged.
float paramToColorHz(float value, bool& isLowPass);
// lowpassIIRFactor of paramToColorHz.
float paramToColorCut(float value, bool& isLowPass);

// Tom frequency: 32 Hz to 297 Hz, quadratic in the knob.
float getTomHz(float value);

// A slot value read within its knob's range 0 to 1 (NaN reads as 0). The values
// that set a count of samples (a hold, the claps' number and spacing) are read
// so: a damaged state can hold any finite value, and within the range each
// count fits an int and the note still ends.
inline double withinKnobRange(double v)
{
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// Scales every channel so that channel 0 peaks at 1 (gain at most 1000).
// Returns false when channel 0 is silent (buffer untouched) or the gain was
// above 150; true otherwise (and for a buffer without channels).
bool normalizeBuffer(juce::AudioBuffer<float>& buffer);

// Samples that are not finite numbers (a damaged float file) would run through a
// whole voice and make its slot silent: every loader of audio files turns them into
// silence here. Returns how many of the count samples were replaced.
int silenceNonFinite(float* samples, int count);
// The same over frames 0 .. numFrames - 1 of every channel of the buffer.
int silenceNonFinite(juce::AudioBuffer<float>& buffer, int numFrames);

// Registers the WAV format (the only one) as the manager's default format.
void registerFormatsForAudioFormatsManager(juce::AudioFormatManager& manager);
