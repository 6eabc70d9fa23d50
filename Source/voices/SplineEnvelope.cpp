/*
 * Keeps one rendered copy of a spline curve and renders it again only when the points or the
 * length differ from the last build. update converts the parameter block, compares it with
 * cachedPoints and, on a change, stores the new points and has the oscillator, which holds a
 * pointer to them, fill the buffer. The methods that compare or build take one re-entrant lock, so
 * they can call each other while holding it.
 */
#include "voices/SplineEnvelope.h"

#include "core/debug.h"
#include "core/globalStuff.h"

SplineEnvelope::SplineEnvelope()
    : buffer(1, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES)
{
    const juce::ScopedLock sl(lock);
    oscillator.setOsc4Data(cachedPoints);
    oscillator.setSharedSplineData(&sharedSplineData);
}

int SplineEnvelope::usableLength(int numSamples)
{
    if (numSamples < 1)
    {
        DBG2("WARNING: can't make envelope of %i samples", numSamples);
        return 0;
    }
    if (numSamples > MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES)
    {
        DBG2("WARNING: envelope of %i samples cut to %i", numSamples, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
        return MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES;
    }
    return numSamples;
}

bool SplineEnvelope::checkNeedToUpdate(const double* block, int numSamples)
{
    const juce::ScopedLock sl(lock);
    if (! hasCachedData)
    {
        hasCachedData = true;
        return true;
    }
    if (block == nullptr)
    {
        DBG2("WARNING: no spline parameter block");
        return false;
    }
    Osc4Data fresh[SPLINE_MAX_POINTS];
    updateOsc4DataFromParams(fresh, block, sharedSplineData);
    for (int i = 0; i < SPLINE_MAX_POINTS; ++i)
        if (fresh[i] != cachedPoints[i])
            return true;
    if (numSamples != bufferedSampleFrames.load())
    {
        DBG2("bufferedSampleFrames %i", bufferedSampleFrames.load());
        return true;
    }
    return false;
}

bool SplineEnvelope::update(const double* block, int numSamples)
{
    const juce::ScopedLock sl(lock);
    if (block == nullptr)
    {
        DBG2("WARNING: no spline parameter block");
        return false;
    }
    // The limited length is what bufferedSampleFrames stores; comparing the raw number would
    // rebuild an over-long sound on every call.
    const int length = usableLength(numSamples);
    if (length == 0)
        return false;

    const bool changed = checkNeedToUpdate(block, length);
    if (changed)
    {
        updateOsc4DataFromParams(cachedPoints, block, sharedSplineData);
        updateNrOfSamples(length);
    }
    isReady = true;
    return changed;
}

void SplineEnvelope::updateNrOfSamples(int numSamples)
{
    const juce::ScopedLock sl(lock);
    const int length = usableLength(numSamples);
    if (length == 0)
        return;
    // The oscillator inverts all samples, even those no segment wrote: zeros become 1.0, whereas
    // old contents would come back inverted.
    buffer.clear(0, 0, length);
    sharedSplineData.changeCounter = 1;
    oscillator.reset();
    oscillator.calculateFullEnvelope(length, buffer.getWritePointer(0));
    bufferedSampleFrames = length;
}

void SplineEnvelope::updateFromCachedData(int numSamples)
{
    const juce::ScopedLock sl(lock);
    if (! isReady.load())
    {
        DBG2("have no cached data to use!");
        return;
    }
    // ready() takes no lock, so the flag is down while the buffer is rewritten.
    isReady = false;
    updateNrOfSamples(numSamples);
    isReady = true;
}
