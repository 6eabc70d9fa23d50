#include "voices/TomVoice.h"

#include "core/ParameterLabels.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/CpuDispatch.h"
#include "dsp/DSPCommon.h"
#include "dsp/FastMath.h"
#include "dsp/FastMathLanes.h"
#include "dsp/NoisePair.h"
#include "voices/AnalogHiHat.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstring>

#include "dsp/SseLanes.h"

namespace
{
constexpr float twoPi = 6.2831855f;

// Sixteen floats: the chunk's sines and mix in one AVX-512 instruction each
// where the processor has it, in two or four narrower ones elsewhere, with
// the same operations lane by lane as the eight-lane forms of
// dsp/FastMathLanes.h (so the same values).
// Always inlined, so GCC's note on passing vectors of this size (-Wpsabi)
// does not concern them.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float Floats16 __attribute__((vector_size(64)));
typedef std::int32_t Ints16 __attribute__((vector_size(64)));

[[gnu::always_inline]] inline Floats16 load16(const float* p) { return fastmath::loadLanes<Floats16>(p); }
[[gnu::always_inline]] inline void store16(float* p, const Floats16& v) { fastmath::storeLanes(p, v); }

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
} // namespace

// renderBlock (its sines and mix on sixteen lanes) and runBodyLanes (its
// lane steps with twice the registers and selects by mask) also built for
// AVX-512 processors, under the same conditions as TAPLO_AVX2_CLONES: the
// same operations in the same order, so the same values.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
#define TOM_WIDE_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define TOM_WIDE_CLONES
#endif

// The tom's two filter pairs (noise band-pass, body high-pass) with the two
// channels in lanes 0 and 1. Each lane runs OnePoleStep (dsp/filter.h) as
// bandPassPair and highPassPair do, so the values are theirs. Run inside the body recurrence's loop, their own recurrences
// overlap with it instead of running after it.
struct TomVoice::FilterLanes
{
    OnePoleTwoLanes low, high, bodyHigh;
    __m128 lowState, highState, bodyState;

    // One band-pass step of the noise: both channels' x in, both out (interleaved).
    void noiseStep(const float* const* in, int i, float* outPair)
    {
        const __m128 x = _mm_setr_ps(in[0][i], in[1][i], 0.0f, 0.0f);
        const __m128 lowOut = low.run(x, lowState);
        _mm_storel_pi(reinterpret_cast<__m64*>(outPair), _mm_sub_ps(lowOut, high.run(lowOut, highState)));
    }
    // One high-pass step of the body: an interleaved pair in, the channels out.
    void bodyStep(const float* inPair, float* left, float* right)
    {
        const __m128 x = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(inPair));
        const __m128 y = _mm_sub_ps(x, bodyHigh.run(x, bodyState));
        _mm_store_ss(left, y);
        _mm_store_ss(right, _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
    }
};

// What runBodyLanes does besides the body for one chunk: the noise band-pass
// of its samples (planar in, interleaved out) and the body high-pass of
// `bodyCount` interleaved samples of the chunk before into bodyOut.
struct TomVoice::FilterWork
{
    const float* noiseIn[2];
    float* noiseOut;
    const float* bodyIn;
    float* bodyOut[2];
    int bodyCount;
};

TomVoice::TomVoice(ParamValue* params_, int sectionNr_, std::string name_)
    : BaseVoice(sectionNr_, params_),
      body(2, MAX_HANDLED_SIZE_FROM_HOST),
      noise(2, MAX_HANDLED_SIZE_FROM_HOST)
{
    name = std::move(name_);
    body.clear();
    noise.clear();
    decayCoefficient = decayCoefficientForHz(5.0f);
    tailOffCoefficient = decayCoefficientForHz(30.0f);
    fastTailOffCoefficient = decayCoefficientForHz(100.0f);
    fmDecayCoefficient = decayCoefficientForHz(15.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        bodyHighPass[ch].reset();
        bodyHighPass[ch].highPassCoefficient = lowpassIIRFactor(100.0f);
        noiseBandPass[ch].reset();
        noiseBandPass[ch].highPassCoefficient = lowpassIIRFactor(100.0f);
        noiseBandPass[ch].lowPassCoefficient = lowpassIIRFactor(100.0f);
        saturators[ch].reset(0.0f);
        limiters[ch].reset();
    }
}

TomVoice::~TomVoice() = default;

void TomVoice::setDefaultParams()
{
    if (voiceParams == nullptr)
    {
        DBG2("WARNING: voiceParams is null");
        return;
    }
    writeDrumTypeDefaults(DRUM_TYPE_TOM, sectionNr, voiceParams);
}

void TomVoice::startNote(int, float velocity, juce::SynthesiserSound*, int)
{
    const ParamValue* p = voiceParams;
    const bool stereo = p[39] > 0.0;
    velocityGain = getVelocity(velocity, params);

    float hz[2];
    float r = normalRandomBetween(-0.1f, 0.1f);
    hz[0] = getTomHz((float) (p[5] * (float) (1.0 + r * p[6] * p[6])));
    if (stereo)
    {
        r = normalRandomBetween(-0.1f, 0.1f);
        hz[1] = getTomHz((float) (p[5] * (float) (1.0 + r * p[6] * p[6])));
    }
    else
    {
        hz[1] = hz[0];
    }

    tailOff = false;
    secondTailOff = false;
    for (int ch = 0; ch < 2; ++ch)
    {
        envelope[ch] = 1.0f;
        smoothedEnvelope[ch] = 1.0f;
    }

    float fmFactor[2];
    if (stereo)
    {
        const double q = std::min(0.1 + p[4], 1.0);
        r = normalRandomBetween(-0.3f, 0.3f);
        fmFactor[1] = (float) (1.0 + r * p[4] * q);
        r = normalRandomBetween(-0.3f, 0.3f);
        fmFactor[0] = (float) (1.0 + r * p[4] * q);
    }
    else
    {
        r = normalRandomBetween(-0.3f, 0.3f);
        fmFactor[0] = fmFactor[1] = (float) (1.0 + r * p[4] * p[4]);
    }
    for (int ch = 0; ch < 2; ++ch)
        fmDepth[ch] = (float) (2.0 * p[3] * fmFactor[ch]);

    setTailOffSpeed();
    fmDecayCoefficient = decayCoefficientForHz((float) (4.5 - 2.0 * p[3] - p[2]));
    for (auto& g : glideCoefficient)
        g = lowpassIIRFactor(5.0f);

    const float rate = g_samplerate;
    for (int ch = 0; ch < 2; ++ch)
    {
        increment[ch][0] = hz[ch] * 1.5f / rate;
        increment[ch][1] = hz[ch] * 1.8f / rate;
        increment[ch][2] = hz[ch] * 2.5f / rate;
        phase[ch][0] = phase[ch][1] = phase[ch][2] = 0.0f;
        baseIncrement[ch] = hz[ch] / rate;
    }
    resetFilters((hz[0] + hz[1]) / 2.0f);

    drive = (float) (0.05 + 1.7 * p[7]);
    makeUp = (float) (1.0 / drive + 0.85 * std::pow((float) p[7], 0.2f));
    for (int ch = 0; ch < 2; ++ch)
    {
        saturators[ch].reset((float) p[7]);
        limiters[ch].reset();
    }
}

void TomVoice::setTailOffSpeed()
{
    const ParamValue* p = voiceParams;
    const float r = normalRandomBetween(-0.5f, 1.0f);
    decayCoefficient = decayCoefficientForHz((float) (1.0 + r * p[2] * p[2]) * (float) (6.0 - 4.5 * p[1]));
}

void TomVoice::resetFilters(float hz)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        bodyHighPass[ch].reset();
        bodyHighPass[ch].highPassCoefficient = lowpassIIRFactor(hz / 1.1f);
        noiseBandPass[ch].reset();
        noiseBandPass[ch].highPassCoefficient = lowpassIIRFactor(hz / 1.5f);
        noiseBandPass[ch].lowPassCoefficient = lowpassIIRFactor(hz * 2.5f);
    }
}

void TomVoice::stopNote(float velocity, bool allowTailOff)
{
    if (allowTailOff)
    {
        if (tailOff && secondTailOff)
        {
            stopNote(velocity, false);
            return;
        }
        if (tailOff)
            secondTailOff = true;
        tailOff = true;
        return;
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        envelope[ch] = 1.0f;
        smoothedEnvelope[ch] = 1.0f;
        fmDepth[ch] = 0.0f;
    }
    clearCurrentNote();
}

TomVoice::BodyState TomVoice::loadBody(int ch) const
{
    BodyState s;
    s.envelope = envelope[ch];
    s.smoothedEnvelope = smoothedEnvelope[ch];
    s.fmDepth = fmDepth[ch];
    for (int k = 0; k < 3; ++k)
    {
        s.increment[k] = increment[ch][k];
        s.phase[k] = phase[ch][k];
    }
    return s;
}

void TomVoice::storeBody(int ch, const BodyState& s)
{
    envelope[ch] = s.envelope;
    smoothedEnvelope[ch] = s.smoothedEnvelope;
    fmDepth[ch] = s.fmDepth;
    for (int k = 0; k < 3; ++k)
    {
        increment[ch][k] = s.increment[k];
        phase[ch][k] = s.phase[k];
    }
}

TomVoice::BodyConstants TomVoice::bodyConstants(int ch) const
{
    return { currentCoefficient(), fmDecayCoefficient, baseIncrement[ch],
             { glideCoefficient[0], glideCoefficient[1], glideCoefficient[2] } };
}

bool TomVoice::runBody(BodyState& s, const BodyConstants& k, BodyChunk& chunk, int count)
{
    bool ended = false;
    for (int i = 0; i < count; ++i)
    {
        advanceBody(s, k);
        chunk.phase[0][i] = s.phase[0];
        chunk.phase[1][i] = s.phase[1];
        chunk.phase[2][i] = s.phase[2];
        chunk.envelope[i] = s.envelope;
        chunk.smoothedEnvelope[i] = s.smoothedEnvelope;
        ended = ended || s.smoothedEnvelope <= 0.001f;
    }
    for (int i = count; i < bodyChunk; ++i)
    {
        for (int j = 0; j < 3; ++j)
            chunk.phase[j][i] = 0.0f;
        chunk.envelope[i] = chunk.smoothedEnvelope[i] = 0.0f;
    }
    return ended;
}

TOM_WIDE_CLONES
bool TomVoice::runBodyLanes(BodyState* s, const BodyConstants* k, InterleavedChunk& chunk, int count,
                            FilterLanes& filters, const FilterWork& work, bool canBeNegative)
{
    return canBeNegative ? runBodyLanesOf<true>(s, k, chunk, count, filters, work)
                         : runBodyLanesOf<false>(s, k, chunk, count, filters, work);
}

bool TomVoice::phasesCanGoNegative(const BodyState* s, const BodyConstants* k)
{
    // A phase only falls below 0 if something can pull it down: with the
    // phases, increments, glide targets and FM depths not negative and the
    // glides and FM decay in [0, 1], every increment stays between its value
    // and its target, the FM factor is at least 1, and a wrapped phase is
    // p - 1 with p > 1. Then wrapPhase's "below 0" step never fires, and
    // every one of these conditions still holds after the step.
    bool canBeNegative = false;
    for (int ch = 0; ch < 2; ++ch)
    {
        const BodyState& st = s[ch];
        const BodyConstants& kc = k[ch];
        auto inUnit = [](float x) { return x >= 0.0f && x <= 1.0f; };
        bool safe = st.fmDepth >= 0.0f && kc.base >= 0.0f && inUnit(kc.fmDecay);
        for (int j = 0; j < 3; ++j)
            safe = safe && st.phase[j] >= 0.0f && st.increment[j] >= 0.0f && inUnit(kc.glide[j]);
        canBeNegative = canBeNegative || !safe;
    }
    return canBeNegative;
}

template <bool canBeNegative>
bool TomVoice::runBodyLanesOf(BodyState* s, const BodyConstants* k, InterleavedChunk& chunk,
                              int count, FilterLanes& filterState, const FilterWork& workIn)
{
    // The filters and the work in locals: __m128 may alias the floats stored
    // below, so members reached through a reference would go through memory
    // every sample, putting a store and a reload on each filter's recurrence.
    FilterLanes filters = filterState;
    const FilterWork work = workIn;
    BodyLanes body(s, k);
    auto advance = [&](int i) {
        body.advance<canBeNegative>();
        _mm_storel_pi(reinterpret_cast<__m64*>(chunk.phase[0] + 2 * i), body.phase02);
        _mm_storeh_pi(reinterpret_cast<__m64*>(chunk.phase[2] + 2 * i), body.phase02);
        _mm_storel_pi(reinterpret_cast<__m64*>(chunk.phase[1] + 2 * i), body.phase1);
        _mm_storel_pi(reinterpret_cast<__m64*>(chunk.envelope + 2 * i), body.envelope);
        _mm_storel_pi(reinterpret_cast<__m64*>(chunk.smoothedEnvelope + 2 * i), body.smoothed);
    };
    // Where both filters run, the noise band-pass's high-pass stage and the
    // body high-pass share one vector: lanes 0 and 1 the noise stage's
    // channels, lanes 2 and 3 the body's, each lane with its own
    // coefficients and the same float operations as before. Both outputs are
    // input minus the stage's low-pass.
    const int both = std::min(count, work.bodyCount);
    if (both > 0)
    {
        OnePoleTwoLanes shared;
        shared.scale = _mm_movelh_ps(filters.high.scale, filters.bodyHigh.scale);
        shared.a = _mm_movelh_ps(filters.high.a, filters.bodyHigh.a);
        shared.b = _mm_movelh_ps(filters.high.b, filters.bodyHigh.b);
        __m128 sharedState = _mm_movelh_ps(filters.highState, filters.bodyState);
        for (int i = 0; i < both; ++i)
        {
            advance(i);
            const __m128 noise = _mm_setr_ps(work.noiseIn[0][i], work.noiseIn[1][i], 0.0f, 0.0f);
            const __m128 lowOut = filters.low.run(noise, filters.lowState);
            const __m128 bodyIn = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(work.bodyIn + 2 * i));
            const __m128 x = _mm_movelh_ps(lowOut, bodyIn);
            const __m128 y = _mm_sub_ps(x, shared.run(x, sharedState));
            _mm_storel_pi(reinterpret_cast<__m64*>(work.noiseOut + 2 * i), y);
            _mm_store_ss(work.bodyOut[0] + i, _mm_movehl_ps(y, y));
            _mm_store_ss(work.bodyOut[1] + i, _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3)));
        }
        filters.highState = sharedState;
        filters.bodyState = _mm_movehl_ps(sharedState, sharedState);
    }
    for (int i = both; i < count; ++i)
    {
        advance(i);
        filters.noiseStep(work.noiseIn, i, work.noiseOut + 2 * i);
    }
    for (int i = both; i < work.bodyCount; ++i)
        filters.bodyStep(work.bodyIn + 2 * i, work.bodyOut[0] + i, work.bodyOut[1] + i);
    // A smoothed envelope at or below 0.001 in this chunk (lanes 0 and 1 are
    // the values stored above), checked after the loop instead of inside it.
    __m128 ended = _mm_setzero_ps();
    const __m128 endLevelPair = _mm_setr_ps(0.001f, 0.001f, -1.0f, -1.0f);
    for (int i = 0; i < count; ++i)
    {
        const __m128 pairValues = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(chunk.smoothedEnvelope + 2 * i));
        ended = _mm_or_ps(ended, _mm_cmple_ps(pairValues, endLevelPair));
    }
    filterState = filters;
    body.store(s);
    for (int j = 0; j < 3; ++j)
        std::fill(chunk.phase[j] + 2 * count, chunk.phase[j] + 2 * laneChunk, 0.0f);
    std::fill(chunk.envelope + 2 * count, chunk.envelope + 2 * laneChunk, 0.0f);
    std::fill(chunk.smoothedEnvelope + 2 * count, chunk.smoothedEnvelope + 2 * laneChunk, 0.0f);
    // Only lanes 0 and 1 are channels.
    return (_mm_movemask_ps(ended) & 3) != 0;
}

void TomVoice::storeFilters(const FilterLanes& f)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        noiseBandPass[ch].integrator[0] = f.lowState[ch];
        noiseBandPass[ch].integrator[1] = f.highState[ch];
        bodyHighPass[ch].integrator[1] = f.bodyState[ch];
    }
}

void TomVoice::renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    renderBlock(output, startSample, numSamples);
}

TOM_WIDE_CLONES
void TomVoice::renderBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    numSamples = std::min(numSamples, MAX_HANDLED_SIZE_FROM_HOST);
    const ParamValue* p = voiceParams;
    const float noiseLevel = (float) p[9];
    // Channel 0's block, then channel 1's, of the one noise sequence (drawn side by side).
    noisepair::fillBipolarPair(noiseGenerator, noise.getWritePointer(0), noise.getWritePointer(1), numSamples,
                               noiseLevel);

    bool ended = false;
    const float gain = velocityGain;
    BodyState st[2] = { loadBody(0), loadBody(1) };
    const BodyConstants k[2] = { bodyConstants(0), bodyConstants(1) };
    FilterLanes filters;
    filters.low.set(noiseBandPass[0].lowPassCoefficient, noiseBandPass[1].lowPassCoefficient);
    filters.high.set(noiseBandPass[0].highPassCoefficient, noiseBandPass[1].highPassCoefficient);
    filters.bodyHigh.set(bodyHighPass[0].highPassCoefficient, bodyHighPass[1].highPassCoefficient);
    filters.lowState = _mm_setr_ps(noiseBandPass[0].integrator[0], noiseBandPass[1].integrator[0], 0.0f, 0.0f);
    filters.highState = _mm_setr_ps(noiseBandPass[0].integrator[1], noiseBandPass[1].integrator[1], 0.0f, 0.0f);
    filters.bodyState = _mm_setr_ps(bodyHighPass[0].integrator[1], bodyHighPass[1].integrator[1], 0.0f, 0.0f);
    InterleavedChunk c;
    alignas(16) float noiseChunk[2 * laneChunk];
    alignas(16) float out[2 * laneChunk];
    float* bodyOut[2] = { body.getWritePointer(0), body.getWritePointer(1) };
    FilterWork work { { noise.getReadPointer(0), noise.getReadPointer(1) }, noiseChunk, out, { nullptr, nullptr }, 0 };
    int previousCount = 0;
    const bool canBeNegative = phasesCanGoNegative(st, k);
    for (int start = 0; start < numSamples; start += laneChunk)
    {
        const int count = std::min(laneChunk, numSamples - start);
        // The chunk's noise band-passed and the chunk before high-passed (from
        // out, still holding it) while the body recurrence runs.
        work.noiseIn[0] = noise.getReadPointer(0) + start;
        work.noiseIn[1] = noise.getReadPointer(1) + start;
        work.bodyOut[0] = bodyOut[0] + start - previousCount;
        work.bodyOut[1] = bodyOut[1] + start - previousCount;
        work.bodyCount = previousCount;
        ended = runBodyLanes(st, k, c, count, filters, work, canBeNegative) || ended;
        std::fill(noiseChunk + 2 * count, noiseChunk + 2 * laneChunk, 0.0f);
        // Both channels in one pass (index 2 i + channel), eight values at a
        // time (the chunk's arrays are zeroed past 2 count). The sines first,
        // in place of their phases, then the mix: each loop's iterations are
        // short and independent, so many of them run at once where one loop
        // doing everything would wait on its long chain of steps.
        using fastmath::Floats8;
        const int values = 2 * count;
        // Phases that cannot go negative stay within [0, 1] but for absurd
        // increments; where this chunk's are all within [0, 2^29] (checked,
        // a NaN fails), the short form of the sine gives the same values.
        Floats8 highest = fastmath::splat8(0.0f);
        if (!canBeNegative)
            for (int i = 0; i < values; i += 8)
                for (auto* partial : c.phase)
                    highest = fastmath::max8(highest, fastmath::load8(partial + i));
        bool withinRange = !canBeNegative;
        for (int lane = 0; lane < 8; ++lane)
            withinRange = withinRange && highest[lane] <= 0x1p29f;
        // Sixteen values at a time (the arrays hold 2 laneChunk, a multiple of 16).
        if (withinRange)
            for (int i = 0; i < values; i += 16)
                for (auto* partial : c.phase)
                    store16(partial + i,
                            fastmath::detail::sin2piWithinRangeLanes<Floats16, Ints16>(load16(partial + i)));
        else
            for (int i = 0; i < values; i += 8)
                for (auto* partial : c.phase)
                    fastmath::store8(partial + i, fastmath::sin2pi8(fastmath::load8(partial + i)));
        for (int i = 0; i < values; i += 16)
        {
            const Floats16 e = load16(c.envelope + i);
            const Floats16 smoothed = load16(c.smoothedEnvelope + i);
            Floats16 s = 0.3f * load16(c.phase[0] + i) + load16(c.phase[1] + i)
                         + 0.8f * fastmath::detail::tanhWithinSevenTenthsLanes(0.7f * load16(c.phase[2] + i));
            s += load16(noiseChunk + i) * smoothed * e * e;
            // Times 1 / 1.5 rather than over 1.5: the same value but for the
            // last bit, without a division in the loop.
            store16(out + i, smoothed * (s * (1.0f / 1.5f)) * gain);
        }
        previousCount = count;
    }
    // The last chunk's high-pass.
    for (int i = 0; i < previousCount; ++i)
        filters.bodyStep(out + 2 * i, bodyOut[0] + numSamples - previousCount + i,
                         bodyOut[1] + numSamples - previousCount + i);
    storeBody(0, st[0]);
    storeBody(1, st[1]);
    if (numSamples > 0)
        storeFilters(filters);

    distortAndLimitWith(numSamples, true);

    const int channels = std::min(output.getNumChannels(), 2);
    for (int ch = 0; ch < channels; ++ch)
        output.addFrom(ch, startSample, body, ch, 0, numSamples, 1.0f);

    if (ended)
        clearCurrentNote();
}

void TomVoice::distortAndLimit(int numSamples)
{
    distortAndLimitWith(numSamples, false);
}

// Built for the baseline only: an AVX2 build of this function (its loops
// call into the C library and end in a tail call) slowed the rest of the
// engine's block by a third on the benchmark machine.
void TomVoice::distortAndLimitWith(int numSamples, bool tinyTubeProduct)
{
    const long kind = std::lround((float) (100.0 * voiceParams[8]));
    float* b[2] = { body.getWritePointer(0), body.getWritePointer(1) };
    if (kind == 2)
    {
        Saturator* const tubes[2] = { &saturators[0], &saturators[1] };
        Saturator::dist3Blocks(tubes, b, 2, numSamples,
                               tinyTubeProduct ? Saturator::TinyEnvelope::product : Saturator::TinyEnvelope::steps);
    }
    else
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = b[ch];
            Saturator& sat = saturators[ch];
            switch (kind)
            {
                case 0:
                {
                    const float d = drive, m = makeUp;
                    for (int i = 0; i < numSamples; ++i)
                        x[i] = Saturator::softClip(x[i], d, m);
                    break;
                }
                case 1:
                    for (int i = 0; i < numSamples; ++i)
                        sat.dist2(x[i]);
                    break;
                default:
                    for (int i = 0; i < numSamples; ++i)
                        sat.dist4(x[i]);
                    break;
            }
        }
    }
    Limiter::runLimiterBlockPair(limiters[0], b[0], limiters[1], b[1], numSamples, 1.0f, 1.0f);
}
