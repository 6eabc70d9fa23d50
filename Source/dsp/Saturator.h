#pragma once
// Four kinds of distortion chosen by an index: 0 "dist 1", 1 "dist 2",
// 2 "tube", anything else "crush". A kind is stored in the parameter bank as
// index / 100 and read back as lroundf(100 * value).

#include "dsp/DSPCommon.h"
#include "dsp/Limiter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include "dsp/FourBlockLanes.h"

#include <emmintrin.h>
#include <xmmintrin.h>
#endif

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

    // "dist 1": smooth saturation between a drive and a make-up gain,
    // makeUp (y / (1 + |y|)) with y = drive x.
    static float softClip(float x, float drive, float makeUp)
    {
        const float y = drive * x;
        return makeUp * (y / (1.0f + std::abs(y)));
    }
    // "dist 1" with this saturator's gains.
    void basicSaturate(float& x) const { x = softClip(x, driveGain, makeUpGain); }

    // "dist 2": gain, then two soft knees.
    void dist2(float& x) const
    {
        const double level = saturationLevel;
        x = x * static_cast<float>(1.0 + 0.6 * level);
        softKnee(x, static_cast<float>(0.9 - 0.5 * level));
        softKnee(x, static_cast<float>(0.9 - 0.2 * level));
    }

    // "tube": gain controlled by a level-following envelope, then one knee.
    // One sample; its steps are Tube::step below, which every tube form runs
    // (TubeLanes::step is the same on SIMD lanes).
    void dist3(float& x) { x = Tube(*this).step(x, tubeEnvelope); }

    // How dist3Blocks treats a tiny envelope at level 0 (see TubeWork):
    //  - steps: every block as TubeWork says (for finite samples the values
    //    of dist3 bit for bit);
    //  - product: the envelope's serial recurrence replaced by a product
    //    (decayTinyEnvelope). Such an envelope is at most 2^-25, where
    //    1 - envelope is exactly 1, so its value reaches the samples only
    //    through the rounding of a later envelope step: the product's own
    //    rounding (a relative 2^-16 at most over a block) changes samples by
    //    far less than a float's last bit of their level.
    enum class TinyEnvelope { steps, product };

    // dist3 over `blocks` blocks of `count` samples, block j through
    // saturators[j] (usually the two channels, or the channels of two
    // strips), with each envelope held in a local meanwhile. Blocks run side
    // by side so that their envelope recurrences overlap: four at a time on
    // SIMD lanes where all four take every step, else in pairs. Only the
    // blocks that need every step run them all (see TubeWork).
    static void dist3Blocks(Saturator* const saturators[], float* const samples[], int blocks, int count,
                            TinyEnvelope tiny = TinyEnvelope::steps)
    {
        int j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= blocks && TubeLanes::runsFull(saturators + j, samples + j, count); j += 4)
            runTubeQuad(saturators + j, samples + j, count);
#endif
        for (; j + 2 <= blocks; j += 2)
            runTubePair(*saturators[j], samples[j], *saturators[j + 1], samples[j + 1], count, tiny);
        if (j < blocks)
        {
            Saturator& last = *saturators[j];
            if (!(tiny == TinyEnvelope::product && last.decayTinyEnvelope(samples[j], count)))
                last.runTube(last.tubeWork(samples[j], count), samples[j], count);
        }
    }

#if defined(__SSE2__)
    // Tube::step of four saturators, one per SSE2 lane: every lane does the
    // float operations of Tube::step in the same order (both soft knee
    // branches computed, the taken one selected), so the values are those of
    // dist3. For dist3Blocks and for loops that run the tube as one stage of
    // several per sample. Entries may repeat a saturator: its lanes then hold
    // the same values, stored back alike.
    class TubeLanes
    {
    public:
        // True if dist3Blocks would run every tube step over each block (see
        // TubeWork), so that the lanes give its values.
        static bool runsFull(Saturator* const saturators[4], const float* const samples[4], int count)
        {
            for (int lane = 0; lane < 4; ++lane)
                if (!saturators[lane]->tubeRunsFull(samples[lane], count))
                    return false;
            return true;
        }

        explicit TubeLanes(Saturator* const saturators[4])
            : owners { saturators[0], saturators[1], saturators[2], saturators[3] }
        {
            alignas(16) float level[4], knee[4], gain[4], post[4], outKnee[4], speed[4], envelope[4];
            for (int lane = 0; lane < 4; ++lane)
            {
                const Tube t(*owners[lane]);
                level[lane] = t.level;
                knee[lane] = t.knee;
                gain[lane] = t.gain;
                post[lane] = t.post;
                outKnee[lane] = t.outKnee;
                speed[lane] = t.speed;
                envelope[lane] = owners[lane]->tubeEnvelope;
            }
            kneeV = _mm_load_ps(knee);
            gainV = _mm_load_ps(gain);
            postV = _mm_load_ps(post);
            outKneeV = _mm_load_ps(outKnee);
            speedV = _mm_load_ps(speed);
            negOutKneeV = _mm_xor_ps(outKneeV, _mm_set1_ps(-0.0f));
            fallBase = _mm_mul_ps(_mm_set1_ps(0.6f), _mm_load_ps(level));
            env = _mm_load_ps(envelope);
        }

        __m128 step(__m128 x)
        {
            const __m128 one = _mm_set1_ps(1.0f);
            const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            const __m128 u = _mm_sub_ps(one, env);
            const __m128 scaled = _mm_mul_ps(_mm_and_ps(x, absMask), gainV);
            x = _mm_mul_ps(x, _mm_mul_ps(gainV, u));
            const __m128 d = _mm_sub_ps(_mm_mul_ps(scaled, u), kneeV);
            const __m128 weight = select(_mm_cmpgt_ps(d, _mm_setzero_ps()), _mm_mul_ps(u, u), _mm_add_ps(fallBase, env));
            env = _mm_add_ps(env, _mm_mul_ps(_mm_mul_ps(speedV, d), weight));
            x = _mm_mul_ps(postV, x);
            // softKnee(x, outKnee): the branch's operand (x - k above the knee,
            // x + k otherwise) chosen first, so one division serves both.
            const __m128 isAbove = _mm_cmpgt_ps(x, outKneeV);
            const __m128 t = select(isAbove, _mm_sub_ps(x, outKneeV), _mm_add_ps(x, outKneeV));
            const __m128 q = _mm_div_ps(t, _mm_add_ps(one, _mm_and_ps(t, absMask)));
            return select(isAbove, _mm_add_ps(outKneeV, q),
                          select(_mm_cmplt_ps(x, negOutKneeV), _mm_sub_ps(q, outKneeV), x));
        }

        void store() const
        {
            alignas(16) float envelope[4];
            _mm_store_ps(envelope, env);
            for (int lane = 0; lane < 4; ++lane)
                owners[lane]->tubeEnvelope = envelope[lane];
        }

    private:
        // a where the compare's mask is set, else b. As a condition on the mask's
        // sign bit, which the AVX2 build does in one blend instruction.
        static __m128 select(__m128 mask, __m128 a, __m128 b)
        {
            typedef int Mask __attribute__((vector_size(16)));
            return (Mask) mask < 0 ? a : b;
        }

        Saturator* owners[4];
        __m128 kneeV, gainV, postV, outKneeV, speedV, negOutKneeV, fallBase, env;
    };
#endif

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

    // True if the tube runs every step over this block (see TubeWork), so
    // that Tube::step over it gives the values of dist3Blocks.
    bool tubeRunsFull(const float* samples, int count) const
    {
        return tubeWork(samples, count) == TubeWork::full;
    }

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

        // The steps of the tube, grouped so that the envelope's own chain
        // from one sample to the next is short: with u = 1 - envelope and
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

        // step's envelope update where 1 - envelope is 1 and x is within
        // the knee (d <= 0): the same operations with u = 1.
        float decayedEnvelope(float x, float envelope) const
        {
            const float d = std::abs(x) * gain - knee;
            return envelope + (speed * d) * (0.6f * level + envelope);
        }

        float level, knee, gain, post, outKnee, speed;
    };

private:
    // What the tube must do to a block to give the values of dist3.
    //  - none: at level 0 with the envelope at rest, samples within the knee
    //    pass unchanged (gain 1, the envelope stays 0, the soft knee at 0.9 is
    //    not reached).
    //  - envelopeOnly: the same but with an envelope in (0, 2^-25]: 1 - envelope
    //    is then exactly 1, so the samples still pass unchanged, and below the
    //    knee the envelope only shrinks (envelope + speed d envelope, d <= 0),
    //    so this holds for the whole block. Only that short recurrence runs,
    //    or nothing if no sample moves the envelope.
    //  - full: every step.
    enum class TubeWork { none, envelopeOnly, full };
    TubeWork tubeWork(const float* samples, int count) const
    {
        if (count <= 0)
            return TubeWork::none;
        if (saturationLevel != 0.0f || !(tubeEnvelope >= 0.0f && tubeEnvelope <= 0x1p-25f))
            return TubeWork::full;
        const auto range = juce::FloatVectorOperations::findMinAndMax(samples, count);
        if (!(range.getStart() >= -0.9f && range.getEnd() <= 0.9f))
            return TubeWork::full;
        if (tubeEnvelope == 0.0f || envelopeStaysPut(samples, count))
            return TubeWork::none;
        return TubeWork::envelopeOnly;
    }

    // For envelopeOnly blocks: true if no sample moves the envelope. A step
    // adds (speed d) envelope with d = |x| gain - knee in [-knee, 0]; the
    // sample with the smallest |x| adds the largest amount in magnitude
    // (rounding and the flushing of tiny results keep that order), so if its
    // step leaves the envelope as it is, every step does. That is where the
    // envelope ends up once the added amount underflows.
    bool envelopeStaysPut(const float* samples, int count) const
    {
        float smallest = std::abs(samples[0]);
        bool notNumber = false; // a NaN would make the envelope NaN
        for (int i = 0; i < count; ++i)
        {
            const float magnitude = std::abs(samples[i]);
            smallest = std::min(smallest, magnitude);
            notNumber |= magnitude != magnitude;
        }
        const Tube t(*this);
        return !notNumber && t.decayedEnvelope(smallest, tubeEnvelope) == tubeEnvelope;
    }

    // For a block of the envelopeOnly kind (level 0, envelope in (0, 2^-25],
    // every sample within the knee): the envelope after it, as the product of
    // the steps' factors. At level 0 a step is envelope + (speed d) envelope,
    // envelope (1 + speed d) but for rounding; eight running products side by
    // side instead of one chain of count steps. True if the block was of that
    // kind (the samples pass unchanged); false, with nothing changed, if not.
    bool decayTinyEnvelope(const float* samples, int count)
    {
        if (count <= 0 || saturationLevel != 0.0f || !(tubeEnvelope > 0.0f && tubeEnvelope <= 0x1p-25f))
            return false;
        const Tube t(*this);
        const float gain = t.gain, knee = t.knee, speed = t.speed;
        float product[8] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
        float largest[8] = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        int i = 0;
        for (; i + 8 <= count; i += 8)
        {
            for (int j = 0; j < 8; ++j)
            {
                const float magnitude = std::abs(samples[i + j]);
                largest[j] = magnitude > largest[j] ? magnitude : largest[j];
                product[j] *= 1.0f + speed * (magnitude * gain - knee);
            }
        }
        for (int j = 0; i < count; ++i, ++j)
        {
            const float magnitude = std::abs(samples[i]);
            largest[j] = magnitude > largest[j] ? magnitude : largest[j];
            product[j] *= 1.0f + speed * (magnitude * gain - knee);
        }
        float all = 1.0f, peak = 0.0f;
        for (int j = 0; j < 8; ++j)
        {
            all *= product[j];
            peak = std::max(peak, largest[j]);
        }
        // A NaN sample makes the product NaN (the max above skips it), an
        // infinite one the peak: both take the full steps.
        if (!(peak <= 0.9f) || all != all)
            return false;
        tubeEnvelope = tubeEnvelope * all;
        return true;
    }

    // Two blocks side by side (see dist3Blocks).
    static void runTubePair(Saturator& first, float* firstSamples, Saturator& second, float* secondSamples, int count,
                            TinyEnvelope tiny)
    {
        if (tiny == TinyEnvelope::product)
        {
            const bool firstDone = first.decayTinyEnvelope(firstSamples, count);
            const bool secondDone = second.decayTinyEnvelope(secondSamples, count);
            if (firstDone || secondDone)
            {
                if (!firstDone)
                    first.runTube(first.tubeWork(firstSamples, count), firstSamples, count);
                if (!secondDone)
                    second.runTube(second.tubeWork(secondSamples, count), secondSamples, count);
                return;
            }
        }
        const TubeWork firstWork = first.tubeWork(firstSamples, count);
        const TubeWork secondWork = second.tubeWork(secondSamples, count);
        if (firstWork == TubeWork::envelopeOnly && secondWork == TubeWork::envelopeOnly)
        {
            // Both envelopes' recurrences in one loop, so that they overlap.
            const Tube a(first), b(second);
            float envelopeA = first.tubeEnvelope, envelopeB = second.tubeEnvelope;
            for (int i = 0; i < count; ++i)
            {
                envelopeA = a.decayedEnvelope(firstSamples[i], envelopeA);
                envelopeB = b.decayedEnvelope(secondSamples[i], envelopeB);
            }
            first.tubeEnvelope = envelopeA;
            second.tubeEnvelope = envelopeB;
            return;
        }
        if (firstWork != TubeWork::full || secondWork != TubeWork::full)
        {
            first.runTube(firstWork, firstSamples, count);
            second.runTube(secondWork, secondSamples, count);
            return;
        }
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

#if defined(__SSE2__)
    // Tube::step over four blocks, one per lane (see dist3Blocks).
    static void runTubeQuad(Saturator* const saturators[4], float* const samples[4], int count)
    {
        TubeLanes tube(saturators);
        forEachFrameOfFour(samples, count, [&tube](__m128 x) { return tube.step(x); });
        tube.store();
    }
#endif

    void runTube(TubeWork work, float* samples, int count)
    {
        if (work == TubeWork::none)
            return;
        const Tube t(*this);
        float envelope = tubeEnvelope;
        if (work == TubeWork::envelopeOnly)
        {
            for (int i = 0; i < count; ++i)
                envelope = t.decayedEnvelope(samples[i], envelope);
        }
        else
        {
            for (int i = 0; i < count; ++i)
                samples[i] = t.step(samples[i], envelope);
        }
        tubeEnvelope = envelope;
    }
};
