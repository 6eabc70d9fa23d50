#pragma once
// Four kinds of distortion chosen by an index: 0 "dist 1", 1 "dist 2",
// 2 "tube", anything else "crush". A kind is stored in the parameter bank as
// index / 100 and read back as lroundf(100 * value).

#include "dsp/DSPCommon.h"
#include "dsp/Limiter.h"

#include <cmath>

class Saturator
{
public:
    Saturator();

    // Stores the level and recomputes the tube envelope, its speed and the
    // "dist 1" gains.
    void reset(float level);
    // Stores the level only; the "dist 1" gains keep the values of the last reset.
    void setSaturationLevel(float level) { saturationLevel = level; }

    // "dist 1", "dist 2", "tube", "crush" (one process-wide list).
    static const juce::StringArray& getDistTexts();

    // Distorts a block in place with kind lroundf(100 * kindValue); a level
    // below about 0.0071 (drive 20 L^2 not above 0.001) leaves it untouched.
    void blockBasedSaturate(float* samples, int count, const double& kindValue);

    // Soft knee at k: above it the output approaches k + 1.
    static void softKnee(float& x, float k)
    {
        if (x > k)
            x = k + (x - k) / (1.0f + std::abs(x - k));
        else if (x < -k)
            x = (x + k) / (1.0f + std::abs(x + k)) - k;
    }

    // "dist 1": smooth saturation between the drive and make-up gains.
    void basicSaturate(float& x) const
    {
        float y = driveGain * x;
        y = y / (1.0f + std::abs(y));
        x = makeUpGain * y;
    }

    // "dist 2": gain, then two soft knees.
    void dist2(float& x) const
    {
        const double level = saturationLevel;
        x = x * static_cast<float>(1.0 + 0.6 * level);
        softKnee(x, static_cast<float>(0.9 - 0.5 * level));
        softKnee(x, static_cast<float>(0.9 - 0.2 * level));
    }

    // "tube": gain controlled by a level-following envelope, then one knee
    // (the steps are in Tube::step below).
    void dist3(float& x) { x = Tube(*this).step(x, tubeEnvelope); }

    // "tube" over a block, with the envelope held in a local meanwhile. The
    // same steps as dist3, with the envelope update chosen without a branch.
    void dist3Block(float* samples, int count)
    {
        if (tubeLeavesUntouched(samples, count))
            return;
        const Tube t(*this);
        float envelope = tubeEnvelope;
        for (int i = 0; i < count; ++i)
            samples[i] = t.step(samples[i], envelope);
        tubeEnvelope = envelope;
    }

    // dist3Block of two saturators over two different blocks in one loop: the
    // two envelope recurrences (usually the two channels) overlap.
    static void dist3BlockPair(Saturator& first, float* firstSamples, Saturator& second, float* secondSamples,
                               int count)
    {
        if (first.tubeLeavesUntouched(firstSamples, count))
            return second.dist3Block(secondSamples, count);
        if (second.tubeLeavesUntouched(secondSamples, count))
            return first.dist3Block(firstSamples, count);
        const Tube a(first), b(second);
        float envelopeA = first.tubeEnvelope, envelopeB = second.tubeEnvelope;
        for (int i = 0; i < count; ++i)
        {
            firstSamples[i] = a.step(firstSamples[i], envelopeA);
            secondSamples[i] = b.step(secondSamples[i], envelopeB);
        }
        first.tubeEnvelope = envelopeA;
        second.tubeEnvelope = envelopeB;
    }

    // "crush": amplitude quantiser, 1023 steps at level 0 down to 3 at level 1.
    void dist4(float& x) const
    {
        const float steps = std::pow(2.0f, 10.0f - 8.0f * std::sqrt(saturationLevel)) - 1.0f;
        x = std::round(x * steps) / steps;
    }

    float saturationLevel = 0.0f;
    float tubeEnvelope = 0.0f;
    float tubeEnvelopeSpeed = 0.0f;
    float driveGain = 0.05f;
    float makeUpGain = 20.0f;

private:
    // The constants of the "tube" for one block, and one sample of it.
    struct Tube
    {
        explicit Tube(const Saturator& s)
            : level(s.saturationLevel),
              knee(0.9f - 0.5f * level),
              gain(1.0f + 0.6f * level),
              post(1.0f + 0.2f * level * level),
              outKnee(0.9f - 0.2f * level),
              speed(s.tubeEnvelopeSpeed)
        {
        }

        // The steps of dist3, regrouped so that the envelope's own chain from
        // one sample to the next is short (the products differ from dist3's
        // only in float rounding): with u = 1 - envelope and
        // d = |x| - knee, the envelope grows by speed d u^2 above the knee and
        // falls by speed (-d) (0.6 level + envelope) below it.
        float step(float x, float& envelope) const
        {
            const float u = 1.0f - envelope;
            const float scaled = std::abs(x) * gain; // off the envelope's chain
            x = x * (gain * u);
            const float d = scaled * u - knee;
            const float weight = d > 0.0f ? u * u : 0.6f * level + envelope;
            envelope = envelope + (speed * d) * weight;
            x = post * x;
            softKnee(x, outKnee);
            return x;
        }

        float level, knee, gain, post, outKnee, speed;
    };

    // At level 0 with the envelope at rest, samples within the knee pass
    // unchanged (gain 1, the envelope stays 0, the soft knee at 0.9 is not
    // reached): such blocks skip the serial loop.
    bool tubeLeavesUntouched(const float* samples, int count) const
    {
        if (count <= 0)
            return true;
        if (saturationLevel != 0.0f || tubeEnvelope != 0.0f)
            return false;
        const auto range = juce::FloatVectorOperations::findMinAndMax(samples, count);
        return range.getStart() >= -0.9f && range.getEnd() <= 0.9f;
    }
};
