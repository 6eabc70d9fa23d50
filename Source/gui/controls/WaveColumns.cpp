/*
 * Reduces samples to one mean per pixel column and turns those means into a path to stroke.
 * reduce() works out the samples per column once and calls getSound() for each column; makePath()
 * later takes the finished values and places them with valueToY(), needing no access to the
 * samples. Nothing is kept between calls.
 */
#include "gui/controls/WaveColumns.h"

#include "core/debug.h"

#include <algorithm>
#include <cmath>

namespace WaveColumns
{
float getSound(const float* samples, int available, int index, float samplesPerPixel)
{
    if (samples == nullptr || !(samplesPerPixel > 0.0f) || available <= 0 || index < 0)
        return 0.0f;
    // Rounding up makes neighbouring columns overlap rather than skip samples: at 2.5 samples per
    // pixel n is 3, so column 0 averages samples 0 to 2 and column 1 samples 2 to 4.
    const int n = (int) std::ceil(samplesPerPixel);
    // Computed in double and compared with available before the cast, so a far column cannot
    // overflow the int.
    const double first = std::floor((double) index * (double) samplesPerPixel);
    if (first >= (double) available)
        return 0.0f;
    const int s = (int) first;
    const int end = std::min(available, s + n);
    if (end <= s)
        return 0.0f;
    float sum = 0.0f;
    for (int i = s; i < end; ++i)
        sum += samples[i];
    return sum / (float) (end - s);
}

float samplesPerPixel(double seconds, int width)
{
    if (width <= 0 || !(seconds > 0.0))
        return 0.0f;
    return (float) (44100.0 * seconds / (double) width);
}

void reduce(const float* samples, int available, int width, double seconds, float* out, int first, int end)
{
    const float x = samplesPerPixel(seconds, width);
    for (int j = first; j < end; ++j)
        out[j] = getSound(samples, available, j, x);
}

float valueToY(float value, int height)
{
    // NaN would pass through the clamp, so it is caught first. At height 100 a value of 0.5 gives
    // y = 75.
    const float v = std::isfinite(value) ? juce::jlimit(-1.0f, 1.0f, value) : 0.0f;
    return v * (float) height * 0.5f + (float) height * 0.5f;
}

int lengthToMilliseconds(int length, double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        sampleRate = 44100.0;
    return (int) std::floor((double) std::max(0, length) * 1000.0 / sampleRate);
}

juce::Path makePath(const std::vector<float>& values, int height)
{
    juce::Path path;
    try
    {
        path.preallocateSpace((int) values.size() * 3 + 3);
        for (size_t j = 0; j < values.size(); ++j)
        {
            const float y = valueToY(values[j], height);
            if (j == 0)
                path.startNewSubPath(0.0f, y);
            else
                path.lineTo((float) j, y);
        }
    }
    catch (const std::bad_alloc& e)
    {
        DBG2("err %s", e.what());
    }
    return path;
}
} // namespace WaveColumns
