#pragma once
// Shared pieces of the waveform displays: the reduction of a span of samples to one
// value per pixel column, and a deferred retry of a paint that found its data busy.
//
// A display reduces its samples while it holds the lock that guards them, and
// builds and strokes its path from the column values after releasing it, so the
// audio thread never waits for the drawing.

#include <JuceHeader.h>

#include <vector>

namespace WaveColumns
{
// The value drawn at pixel column `index` with `samplesPerPixel` samples per column:
// the mean of the n = ceil(samplesPerPixel) samples from floor(index x
// samplesPerPixel). 0 when samplesPerPixel is 0 (or not a positive number). Samples
// at or beyond `available` are never read: a mean near the end covers the samples
// that exist, and none gives 0.
float getSound(const float* samples, int available, int index, float samplesPerPixel);

// Columns first .. end - 1 of a span of `seconds` at 44100 samples a second over
// `width` columns, written to out[first .. end - 1].
void reduce(const float* samples, int available, int width, double seconds, float* out, int first, int end);

// samplesPerPixel for a span of `seconds` at 44100 samples a second over `width` columns.
float samplesPerPixel(double seconds, int width);

// The y of a column value on a display of height h: 0 on the middle line, +1 at the
// bottom edge, -1 at the top. Values beyond +-1 are drawn at the edge and values
// that are not numbers on the middle line, so a damaged sound never leaves the display.
float valueToY(float value, int height);

// Milliseconds of `length` samples at `sampleRate` samples a second, truncated
// (44100 when the rate is not a positive number).
int lengthToMilliseconds(int length, double sampleRate = 44100.0);

// Builds the path through (j, y(values[j])) for every column j.
juce::Path makePath(const std::vector<float>& values, int height);
} // namespace WaveColumns

// Asks for another paint a little later, once: a paint that found its data busy
// calls request(); the component repaints when the timer fires. Message thread.
class PaintRetry : private juce::Timer
{
public:
    explicit PaintRetry(juce::Component& owner, int delayMs = 40) : component(owner), delay(delayMs) {}
    ~PaintRetry() override { stopTimer(); }

    void request()
    {
        if (!isTimerRunning())
            startTimer(delay);
    }
    bool isPending() const { return isTimerRunning(); }

private:
    void timerCallback() override
    {
        stopTimer();
        component.repaint();
    }

    juce::Component& component;
    const int delay;
};
