#include "voices/SnareVoice.h"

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
#include <cmath>
#include <limits>

#include "dsp/SseLanes.h"

namespace
{
constexpr float twoPi = 6.2831855f;

using ClapStart = SnareVoice::ClapStart;
using ClapLanes = SnareVoice::ClapLanes;

// The body's first two partials (0.3 sin + sin) and its third (0.8 tanh of
// 0.7 sin) from the phases of `count` values (a multiple of 8), eight at a
// time. The sines first, in place of the phases, then the rest: short
// independent iterations overlap, where one loop would wait on its long chain.
// Where every phase lies in [-0.25, 2^29] (checked; NaN fails), the sine's
// short form gives the same values without its sign-matched half and clamp.
template <int size>
[[gnu::always_inline]] inline void partialsAndThird(float (&phase)[3][size], float* partials, float* third, int count)
{
    using namespace fastmath;
    Ints8 inRange = Ints8 {} - 1;
    for (int i = 0; i < count; i += 8)
        for (auto* partial : phase)
        {
            const Floats8 x = load8(partial + i);
            inRange &= (x >= -0.25f) & (x <= 0x1p29f);
        }
    bool withinRange = true;
    for (int lane = 0; lane < 8; ++lane)
        withinRange = withinRange && inRange[lane] != 0;
    if (withinRange)
        for (int i = 0; i < count; i += 8)
            for (auto* partial : phase)
                store8(partial + i, sin2pi8WithinRange(load8(partial + i)));
    else
        for (int i = 0; i < count; i += 8)
            for (auto* partial : phase)
                store8(partial + i, sin2pi8(load8(partial + i)));
    for (int i = 0; i < count; i += 8)
    {
        store8(partials + i, 0.3f * load8(phase[0] + i) + load8(phase[1] + i));
        store8(third + i, 0.8f * tanh8(0.7f * load8(phase[2] + i)));
    }
}
} // namespace

// The claps of both channels at once, channel 0 in lane 0 and channel 1 in
// lane 1: ZeroDelayBandPassFilter::resonantHighPassAndBandPass (double lanes
// for the state-variable filter, float lanes for the band-pass), the sum of
// the two filters, the clap envelope (reset to 1 at each clap start) and the
// addition envelope * level * sum to the body. The channels' recurrences are
// independent, so each lane computes exactly the operations of its channel's
// scalar code.
struct SnareVoice::ClapLanes
{
    ClapLanes(Filter& r0_, Filter& r1_, double f, double resonance, ZeroDelayBandPassFilter& z0_,
              ZeroDelayBandPassFilter& z1_, float level, const float envelope[2], const float factor[2],
              const ClapStart* starts0, int numStarts0, const ClapStart* starts1, int numStarts1)
        : r0(&r0_), r1(&r1_), z0(&z0_), z1(&z1_),
          F(_mm_set1_pd(f)),
          Q(_mm_set1_pd(Filter::damping(resonance))),
          low(_mm_setr_pd(r0_.low, r1_.low)),
          band(_mm_setr_pd(r0_.band, r1_.band)),
          high(_mm_setr_pd(r0_.high, r1_.high)),
          lowStage(z0_.lowPassCoefficient, z1_.lowPassCoefficient),
          highStage(z0_.highPassCoefficient, z1_.highPassCoefficient),
          s0(_mm_setr_ps(z0_.integrator[0], z1_.integrator[0], 0.0f, 0.0f)),
          s1(_mm_setr_ps(z0_.integrator[1], z1_.integrator[1], 0.0f, 0.0f)),
          env(_mm_setr_ps(envelope[0], envelope[1], 0.0f, 0.0f)),
          mul(_mm_setr_ps(factor[0], factor[1], 0.0f, 0.0f)),
          lvl(_mm_set1_ps(level)),
          starts { starts0, starts1 },
          numStarts { numStarts0, numStarts1 }
    {
        findNextStart();
    }

    // x holds the two channels' inputs in lanes 0 and 1; returns their
    // additions to the body there.
    __attribute__((always_inline)) __m128 step(__m128 x)
    {
        const __m128 lp0 = lowStage.run(x, s0);
        return stepAfterBandPass(x, _mm_sub_ps(lp0, highStage.run(lp0, s1)));
    }

    // step with the band-pass (lowStage and highStage on s0 and s1) of x
    // already done by the caller, its output in lanes 0 and 1 of bandPass.
    __attribute__((always_inline)) __m128 stepAfterBandPass(__m128 x, __m128 bandPass)
    {
        const __m128d resonant = stateVariableHighPassStep(_mm_cvtps_pd(x), F, Q, low, high, band);
        const __m128 sum = _mm_add_ps(bandPass, _mm_cvtpd_ps(resonant));
        env = _mm_mul_ps(env, mul);
        return _mm_mul_ps(_mm_mul_ps(env, lvl), sum);
    }

    // Claps starting at sample i (nextStart <= i): envelope 1 and the new
    // factor in that lane. A start behind i (a plan never holds one) starts
    // now, so the caller's position always moves on.
    __attribute__((always_inline)) void start(int i)
    {
        alignas(16) float e[4], m[4];
        _mm_store_ps(e, env);
        _mm_store_ps(m, mul);
        for (int ch = 0; ch < 2; ++ch)
            while (next[ch] < numStarts[ch] && starts[ch][next[ch]].at <= i)
                e[ch] = 1.0f, m[ch] = starts[ch][next[ch]++].factor;
        env = _mm_load_ps(e);
        mul = _mm_load_ps(m);
        findNextStart();
    }

    __attribute__((always_inline)) void findNextStart()
    {
        nextStart = std::numeric_limits<int>::max();
        for (int ch = 0; ch < 2; ++ch)
            if (next[ch] < numStarts[ch])
                nextStart = std::min(nextStart, starts[ch][next[ch]].at);
    }

    // The lanes' state back into the filters, as the scalar code leaves them.
    void store(float envelope[2])
    {
        alignas(16) double d[2];
        _mm_store_pd(d, low);
        r0->low = d[0], r1->low = d[1];
        _mm_store_pd(d, band);
        r0->band = d[0], r1->band = d[1];
        _mm_store_pd(d, high);
        r0->high = d[0], r1->high = d[1];
        r0->notch = r0->high + r0->low;
        r1->notch = r1->high + r1->low;
        ZeroDelayBandPassFilter* z[2] = { z0, z1 };
        for (int ch = 0; ch < 2; ++ch)
        {
            z[ch]->integrator[0] = s0[ch];
            z[ch]->integrator[1] = s1[ch];
            envelope[ch] = env[ch];
        }
    }

    // Not constructed for use: a place for a copy (see renderStereoBody).
    ClapLanes() = default;

    Filter *r0 = nullptr, *r1 = nullptr;
    ZeroDelayBandPassFilter *z0 = nullptr, *z1 = nullptr;
    __m128d F = _mm_setzero_pd(), Q = _mm_setzero_pd();
    __m128d low = _mm_setzero_pd(), band = _mm_setzero_pd(), high = _mm_setzero_pd();
    OnePoleTwoLanes lowStage, highStage;
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
    __m128 env = _mm_setzero_ps(), mul = _mm_setzero_ps();
    __m128 lvl = _mm_setzero_ps();
    const ClapStart* starts[2] = { nullptr, nullptr };
    int numStarts[2] = { 0, 0 };
    int next[2] = { 0, 0 };
    int nextStart = 0;
};

namespace
{
// The claps over a block: b += the lanes' additions.
void clapsStereo(ClapLanes& shared, const float* x0, const float* x1, float* b0, float* b1, int count)
{
    // A local copy, so that the state stays in registers (the stores into
    // float buffers might otherwise alias it).
    ClapLanes lanes = shared;
    int i = 0;
    while (i < count)
    {
        if (lanes.nextStart <= i)
            lanes.start(i);
        const int end = std::min(count, lanes.nextStart);
        for (; i + 4 <= end; i += 4)
        {
            const __m128 a = _mm_loadu_ps(x0 + i), b = _mm_loadu_ps(x1 + i);
            const __m128 lo = _mm_unpacklo_ps(a, b), hi = _mm_unpackhi_ps(a, b); // a0 b0 a1 b1, a2 b2 a3 b3
            const __m128 y0 = lanes.step(lo);
            const __m128 y1 = lanes.step(_mm_movehl_ps(lo, lo));
            const __m128 y2 = lanes.step(hi);
            const __m128 y3 = lanes.step(_mm_movehl_ps(hi, hi));
            const __m128 y01 = _mm_movelh_ps(y0, y1), y23 = _mm_movelh_ps(y2, y3);
            _mm_storeu_ps(b0 + i, _mm_add_ps(_mm_loadu_ps(b0 + i), _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(2, 0, 2, 0))));
            _mm_storeu_ps(b1 + i, _mm_add_ps(_mm_loadu_ps(b1 + i), _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(3, 1, 3, 1))));
        }
        for (; i < end; ++i)
        {
            alignas(16) float y[4];
            _mm_store_ps(y, lanes.step(_mm_setr_ps(x0[i], x1[i], 0.0f, 0.0f)));
            b0[i] += y[0];
            b1[i] += y[1];
        }
    }
    shared = lanes;
}
} // namespace

SnareVoice::SnareVoice(std::shared_ptr<GranularBuffer> granularBuffer_, ParamValue* params_, int sectionNr_,
                       std::string name_)
    : TomVoice(params_, sectionNr_, std::move(name_)),
      snareParams(voiceParams),
      granularBuffer(std::move(granularBuffer_))
{
    DBG2("sectionNr_in %i", sectionNr_);
}

void SnareVoice::linkTextures(const std::vector<std::shared_ptr<SnareVoice>>& snares)
{
    for (auto& a : snares)
        for (auto& b : snares)
            if (a != b)
                a->getGranularBuffer()->peers.push_back(b->getGranularBuffer());
}

SnareVoice::~SnareVoice() = default;

void SnareVoice::setDefaultParams()
{
    if (voiceParams == nullptr)
    {
        DBG2("WARNING: voiceParams is null");
        return;
    }
    writeDrumTypeDefaults(DRUM_TYPE_SNARE, sectionNr, voiceParams);
    if (granularBuffer != nullptr)
        granularBuffer->loadThumpFromName("snare1");
}

void SnareVoice::startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                           int currentPitchWheelPosition)
{
    velocityGain = getVelocity(velocity, params);
    TomVoice::startNote(midiNoteNumber, velocity, sound, currentPitchWheelPosition);

    rattleEnvelope[0] = rattleEnvelope[1] = 0.0f;
    rattleCoefficient = decayCoefficientForHz(7.0f);

    const int size = granularBuffer != nullptr ? granularBuffer->getGranularBufferSize() : 0;
    for (int ch = 0; ch < 2; ++ch)
        grainPos[ch] = (int) randomBetween<float>(0.0f, (float) size / 2.0f) + 256;

    warmEqs[0].reset();
    warmEqs[1].reset();

    for (int ch = 0; ch < 2; ++ch)
    {
        clapsLeft[ch] = (int) (1.0 + 4.0 * withinKnobRange(snareParams[40]));
        prepareNextClap(ch);
    }
}

void SnareVoice::setTailOffSpeed()
{
    const ParamValue* p = snareParams;
    const float r = normalRandomBetween(-0.5f, 1.0f);
    decayCoefficient = decayCoefficientForHz((float) (1.0 + r * p[2] * p[2]) * (float) (14.0 - 9.5 * p[1]));
}

void SnareVoice::resetFilters(float hz)
{
    // Not logged: this runs on the audio thread at every note.
    for (int ch = 0; ch < 2; ++ch)
    {
        bodyHighPass[ch].reset();
        bodyHighPass[ch].highPassCoefficient = lowpassIIRFactor(1.4f * hz);
        noiseBandPass[ch].reset();
        noiseBandPass[ch].highPassCoefficient = lowpassIIRFactor(hz);
        noiseBandPass[ch].lowPassCoefficient = lowpassIIRFactor(std::min(80.0f * hz, 20000.0f));
    }
    resetClapFilter();
}

void SnareVoice::resetClapFilter()
{
    const double tone = snareParams[29];
    for (int ch = 0; ch < 2; ++ch)
    {
        clapBandPass[ch].lowPassCoefficient = lowpassIIRFactor((float) (1000.0 + 2000.0 * tone));
        clapBandPass[ch].highPassCoefficient = lowpassIIRFactor((float) (30.0 + 40.0 * tone));
    }
}

void SnareVoice::prepareNextClap(int ch)
{
    const ParamValue* p = snareParams;
    const float rate = g_samplerate;
    clapSpacing = (int) (rate / 200.0f + rate / 150.0f * withinKnobRange(p[43]));
    clapCountdown[ch] = (float) clapSpacing;
    clapEnvelope[ch] = 1.0f;
    const float spread = (float) clapSpacing;
    clapCountdown[ch] += (float) clapSpacing
                         + (float) (0.9 * withinKnobRange(p[45])) * randomBetween<float>(-spread, spread);

    float length = (float) (1.0 + p[42] * randomBetween<float>(-0.8f, 0.8f)) * (float) (40.0 - 35.0 * p[41]);
    if (length < 5.0f)
        length = 5.0f;
    // The last claps ring longest.
    if (clapsLeft[ch] == 1)
        length *= 0.9f;
    if (clapsLeft[ch] == 0)
        length *= 0.75f;
    clapCoefficient[ch] = lowpassIIRFactor(length);
}

void SnareVoice::addClap(juce::AudioBuffer<float>&, int, int numSamples)
{
    const ParamValue* p = snareParams;
    const double cutoff = lowpassIIRFactor((float) (800.0 + 1200.0 * p[29]));
    const double f = Filter::frequencyFactor(cutoff); // once per block, not per sample
    resetClapFilter();
    const float level = (float) (p[44] * 0.7);
    const int channels = isStereo() ? 2 : 1;
    // The body has been rendered, so the noise buffer is free for the clap
    // noise and its two filters (band-pass and resonant high-pass), whose sum
    // the clap envelope shapes. Per sample this is what drawing, filtering and
    // adding one sample at a time gives, in plain loops.
    float* x = noise.getWritePointer(0);
    float* h = noise.getWritePointer(1);
    // Each block holds at most clapsLeft starts per channel (ordinary values
    // give at most five); more than the stereo path holds take the plain one.
    if (channels == 2 && clapsLeft[0] <= maxClapStarts && clapsLeft[1] <= maxClapStarts)
    {
        // Both channels' noise (the order the generator is drawn in), then
        // where this block's claps start, channel 0 first (the order
        // prepareNextClap draws its random values in), then both channels'
        // filters and envelopes side by side.
        noisepair::fillBipolarPair(noiseGenerator, x, h, numSamples, 1.0f);
        ClapPlan plan;
        planClaps(numSamples, plan);
        ClapLanes lanes(clapHighPass[0], clapHighPass[1], f, 0.75, clapBandPass[0], clapBandPass[1], level,
                        plan.envelope, plan.factor, plan.starts[0], plan.numStarts[0], plan.starts[1],
                        plan.numStarts[1]);
        clapsStereo(lanes, x, h, body.getWritePointer(0), body.getWritePointer(1), numSamples);
        if (numSamples > 0)
            lanes.store(clapEnvelope);
        return;
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        noiseGenerator.fillBipolar(x, numSamples, 1.0f);
        ZeroDelayBandPassFilter::resonantHighPassAndBandPass(clapHighPass[ch], f, 0.75, clapBandPass[ch], x, h,
                                                             numSamples);
        float* b = body.getWritePointer(ch);
        float envelope = clapEnvelope[ch];
        float countdown = clapCountdown[ch];
        float coefficient = clapCoefficient[ch];
        for (int i = 0; i < numSamples; ++i)
        {
            if (clapsLeft[ch] > 0 && countdown <= 0.0f)
            {
                clapsLeft[ch] -= 1;
                prepareNextClap(ch); // sets the envelope, countdown and coefficient
                envelope = clapEnvelope[ch];
                countdown = clapCountdown[ch];
                coefficient = clapCoefficient[ch];
            }
            envelope *= 1.0f - coefficient;
            countdown -= 1.0f;
            b[i] += envelope * level * (x[i] + h[i]);
        }
        clapEnvelope[ch] = envelope;
        clapCountdown[ch] = countdown;
    }
}

void SnareVoice::planClaps(int numSamples, ClapPlan& plan)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        plan.envelope[ch] = clapEnvelope[ch];
        plan.factor[ch] = 1.0f - clapCoefficient[ch];
        plan.numStarts[ch] = findClapStarts(ch, numSamples, plan.starts[ch]);
    }
}

int SnareVoice::findClapStarts(int ch, int numSamples, ClapStart* starts)
{
    // Per sample the clap loop checks "claps left and countdown <= 0", then
    // counts down by 1. From a positive countdown c the subtractions are exact
    // while the value stays >= 0, so the check fires ceil(c) samples later.
    // The wait is compared in double, so a countdown of any size (even one
    // beyond the int range, or NaN, which the check never passes) only means
    // no clap in this block: the starts stay ascending within the block.
    int n = 0;
    int i = 0;
    float countdown = clapCountdown[ch];
    while (clapsLeft[ch] > 0)
    {
        const double due = std::ceil((double) countdown);
        const int room = numSamples - i;
        const int wait = countdown <= 0.0f ? 0 : due < (double) room ? (int) due : room;
        if (wait >= room)
            break;
        i += wait;
        clapsLeft[ch] -= 1;
        prepareNextClap(ch);
        starts[n++] = { i, 1.0f - clapCoefficient[ch] };
        countdown = clapCountdown[ch] - 1.0f;
        i += 1;
    }
    // After the last clap the countdown is no longer read; before it, this
    // is the exact value of the per-sample count.
    clapCountdown[ch] = countdown - (float) (numSamples - i);
    return n;
}

bool SnareVoice::clapsFinished() const
{
    if (isStereo() && (clapsLeft[0] > 0 || clapsLeft[1] > 0))
        return false;
    if (!isStereo() && clapsLeft[0] > 0)
        return false;
    // Only channel 0's envelope counts, also in stereo.
    return clapEnvelope[0] <= 0.005f;
}

// Inlined into renderStereoBody, so that it is built for AVX2 there too
// (three-operand forms and blends for the wraps) and the clap state stays in
// registers across chunks.
template <bool withClaps, bool canBeNegative>
__attribute__((always_inline)) inline bool
SnareVoice::runBodyAndNoiseLanes(BodyState* s, const BodyConstants* k, LaneChunk& chunk, const float* noise0,
                                 const float* noise1, int count, ClapLanes* claps, const float* clapNoise0,
                                 const float* clapNoise1, int start)
{
    // The body recurrence as TomVoice::BodyLanes (the wrap's second step
    // only where a phase can go negative).
    BodyLanes body(s, k);
    const __m128 endLevel = _mm_set1_ps(0.001f);
    __m128 ended = _mm_setzero_ps();

    // The noise band-pass: the one-pole steps of bandPassPair, channel per lane.
    ZeroDelayBandPassFilter& f0 = noiseBandPass[0];
    ZeroDelayBandPassFilter& f1 = noiseBandPass[1];
    const OnePoleTwoLanes low(f0.lowPassCoefficient, f1.lowPassCoefficient);
    const OnePoleTwoLanes high(f0.highPassCoefficient, f1.highPassCoefficient);
    __m128 lowState = _mm_setr_ps(f0.integrator[0], f1.integrator[0], 0.0f, 0.0f);
    __m128 highState = _mm_setr_ps(f0.integrator[1], f1.integrator[1], 0.0f, 0.0f);
    ClapLanes& clapLanes = *claps;

    // The body's step for sample i, its values stored in the chunk.
    auto advanceBody = [&](int i) __attribute__((always_inline)) {
        body.advance<canBeNegative>();
        _mm_storel_pi(reinterpret_cast<__m64*>(chunk.phase[0] + 2 * i), body.phase02);
        _mm_storeh_pi(reinterpret_cast<__m64*>(chunk.phase[2] + 2 * i), body.phase02);
        _mm_storel_pi(reinterpret_cast<__m64*>(chunk.phase[1] + 2 * i), body.phase1);
        _mm_storel_pi(reinterpret_cast<__m64*>(chunk.smoothedEnvelope + 2 * i), body.smoothed);
        ended = _mm_or_ps(ended, _mm_cmple_ps(body.smoothed, endLevel));
    };
    if constexpr (withClaps)
    {
        // The claps' band-pass has the noise band-pass's two one-pole steps:
        // both run in one set of lanes, the claps in lanes 0 and 1 and the
        // noise in lanes 2 and 3 (each lane its channel's operations).
        auto both = [](const OnePoleStep<FloatLanes>& clap, const OnePoleStep<FloatLanes>& noise) {
            return OnePoleStep<FloatLanes> { _mm_movelh_ps(clap.scale, noise.scale), _mm_movelh_ps(clap.a, noise.a),
                                             _mm_movelh_ps(clap.b, noise.b) };
        };
        const OnePoleStep<FloatLanes> lowBoth = both(clapLanes.lowStage, low);
        const OnePoleStep<FloatLanes> highBoth = both(clapLanes.highStage, high);
        __m128 lowStateBoth = _mm_movelh_ps(clapLanes.s0, lowState);
        __m128 highStateBoth = _mm_movelh_ps(clapLanes.s1, highState);
        for (int i = 0; i < count; ++i)
        {
            advanceBody(i);

            // The clap recurrences overlap with the body's (as clapsStereo).
            const int n = start + i;
            const __m128 x = _mm_setr_ps(clapNoise0[n], clapNoise1[n], noise0[i], noise1[i]);
            const __m128 lowOut = lowBoth.run(x, lowStateBoth);
            const __m128 bandPassed = _mm_sub_ps(lowOut, highBoth.run(lowOut, highStateBoth));
            _mm_storeh_pi(reinterpret_cast<__m64*>(chunk.noise + 2 * i), bandPassed);
            if (clapLanes.nextStart <= n)
                clapLanes.start(n);
            const __m128 y = clapLanes.stepAfterBandPass(x, bandPassed);
            _mm_storel_pi(reinterpret_cast<__m64*>(chunk.clap + 2 * i), y);
        }
        // Each set of states back in lanes 0 and 1 (the clap lanes' 2 and 3 zero, as they run).
        const __m128 zero = _mm_setzero_ps();
        clapLanes.s0 = _mm_movelh_ps(lowStateBoth, zero);
        clapLanes.s1 = _mm_movelh_ps(highStateBoth, zero);
        lowState = _mm_movehl_ps(zero, lowStateBoth);
        highState = _mm_movehl_ps(zero, highStateBoth);
    }
    else
        for (int i = 0; i < count; ++i)
        {
            advanceBody(i);

            const __m128 x = _mm_setr_ps(noise0[i], noise1[i], 0.0f, 0.0f);
            const __m128 lowOut = low.run(x, lowState);
            _mm_storel_pi(reinterpret_cast<__m64*>(chunk.noise + 2 * i), _mm_sub_ps(lowOut, high.run(lowOut, highState)));
        }
    body.store(s);
    f0.integrator[0] = lowState[0];
    f1.integrator[0] = lowState[1];
    f0.integrator[1] = highState[0];
    f1.integrator[1] = highState[1];
    for (int j = 0; j < 3; ++j)
        std::fill(chunk.phase[j] + 2 * count, chunk.phase[j] + 2 * laneChunk, 0.0f);
    std::fill(chunk.smoothedEnvelope + 2 * count, chunk.smoothedEnvelope + 2 * laneChunk, 0.0f);
    std::fill(chunk.noise + 2 * count, chunk.noise + 2 * laneChunk, 0.0f);
    // Only lanes 0 and 1 are channels.
    return (_mm_movemask_ps(ended) & 3) != 0;
}

void SnareVoice::renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    renderBlock(output, startSample, numSamples);
}

SnareVoice::BodyLevels SnareVoice::bodyLevels() const
{
    const ParamValue* p = snareParams;
    return { (float) p[30], (float) (1.25 * p[31]), (float) (p[33] * p[33]), (float) p[34], (float) p[9] };
}

TAPLO_AVX2_CLONES
bool SnareVoice::renderStereoBody(int numSamples, ClapLanes* claps)
{
    // The body of both channels in one pass per chunk, interleaved (index
    // 2 i + channel): per value the same expressions as the one-channel loops
    // of renderBlock.
    const auto [rattleLevel, grainLevel, grainEnv, bodyLevel, noiseLevel] = bodyLevels();
    const float* texture = granularBuffer->getReadPointer(0);
    const float gain = velocityGain;
    const float rattleDecay = rattleCoefficient;
    const float rattleGain = 2.0f * rattleLevel;
    const float divisor = 1.35f + 0.15f * bodyLevel;
    const float grainFloor = 1.0f - grainEnv;
    BodyState st[2] = { loadBody(0), loadBody(1) };
    const BodyConstants k[2] = { bodyConstants(0), bodyConstants(1) };
    float rattle0 = rattleEnvelope[0], rattle1 = rattleEnvelope[1];
    const float* grain0 = texture + grainPos[0];
    const float* grain1 = texture + grainPos[1];
    float* body0 = body.getWritePointer(0);
    float* body1 = body.getWritePointer(1);
    bool ended = false;
    // A local copy of the clap lanes, so that their state stays in registers
    // (the stores into float buffers might otherwise alias it).
    ClapLanes clapLanes;
    if (claps != nullptr)
        clapLanes = *claps;
    const bool negative = phasesCanGoNegative(st, k);
    // With claps the body's high-pass runs here too, on each chunk as it is
    // written (its chain overlaps with the next chunk's work).
    const OnePoleTwoLanes bodyHigh(bodyHighPass[0].highPassCoefficient, bodyHighPass[1].highPassCoefficient);
    __m128 bodyHighState = _mm_setr_ps(bodyHighPass[0].integrator[1], bodyHighPass[1].integrator[1], 0.0f, 0.0f);
    const __m128 zero = _mm_setzero_ps();
    LaneChunk c;
    alignas(16) float partials[2 * laneChunk], third[2 * laneChunk], rattles[2 * laneChunk],
        grainChunk[2 * laneChunk], out[2 * laneChunk];
    for (int start = 0; start < numSamples; start += laneChunk)
    {
        const int count = std::min(laneChunk, numSamples - start);
        const float* n0 = noise.getReadPointer(0) + start;
        const float* n1 = noise.getReadPointer(1) + start;
        // Four forms: with or without claps, with or without the phase wrap's second step.
        bool chunkEnded;
        if (claps != nullptr)
            chunkEnded = negative ? runBodyAndNoiseLanes<true, true>(st, k, c, n0, n1, count, &clapLanes, body0, body1, start)
                                  : runBodyAndNoiseLanes<true, false>(st, k, c, n0, n1, count, &clapLanes, body0, body1, start);
        else
            chunkEnded = negative ? runBodyAndNoiseLanes<false, true>(st, k, c, n0, n1, count, &clapLanes, nullptr, nullptr, start)
                                  : runBodyAndNoiseLanes<false, false>(st, k, c, n0, n1, count, &clapLanes, nullptr, nullptr, start);
        ended = chunkEnded || ended;
        partialsAndThird(c.phase, partials, third, 2 * laneChunk);
        // Body peaks excite the rattle, like snare wires (a serial step per
        // channel; the two chains overlap).
        for (int i = 0; i < count; ++i)
        {
            rattle0 *= rattleDecay;
            if (partials[2 * i] > 0.75f && partials[2 * i] - 0.75f > rattle0)
                rattle0 = partials[2 * i] - 0.75f;
            rattles[2 * i] = rattle0;
            rattle1 *= rattleDecay;
            if (partials[2 * i + 1] > 0.75f && partials[2 * i + 1] - 0.75f > rattle1)
                rattle1 = partials[2 * i + 1] - 0.75f;
            rattles[2 * i + 1] = rattle1;
        }
        std::fill(rattles + 2 * count, rattles + 2 * laneChunk, 0.0f);
        for (int i = 0; i < count; ++i)
        {
            grainChunk[2 * i] = grain0[start + i];
            grainChunk[2 * i + 1] = grain1[start + i];
        }
        std::fill(grainChunk + 2 * count, grainChunk + 2 * laneChunk, 0.0f);
        for (int i = 0; i < 2 * laneChunk; ++i)
        {
            const float x = c.noise[i];
            float s = (partials[i] + third[i]) * bodyLevel;
            s += rattleGain * rattles[i] * fastmath::tanh(x);
            const float smoothed = c.smoothedEnvelope[i];
            const float smoothedSquared = smoothed * smoothed;
            s += noiseLevel * x * smoothedSquared;
            s += grainLevel * grainChunk[i] * (grainEnv + grainFloor * smoothedSquared);
            s /= divisor;
            out[i] = smoothed * s * gain;
        }
        if (claps != nullptr)
            for (int i = 0; i < count; ++i)
            {
                // body + clap, high-passed as highPassPair does (channel per lane).
                const __m128 x = _mm_add_ps(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(out + 2 * i)),
                                            _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(c.clap + 2 * i)));
                const __m128 y = _mm_sub_ps(x, bodyHigh.run(x, bodyHighState));
                _mm_store_ss(body0 + start + i, y);
                _mm_store_ss(body1 + start + i, _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
            }
        else
            for (int i = 0; i < count; ++i)
            {
                body0[start + i] = out[2 * i];
                body1[start + i] = out[2 * i + 1];
            }
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        storeBody(ch, st[ch]);
        grainPos[ch] += numSamples;
    }
    rattleEnvelope[0] = rattle0;
    rattleEnvelope[1] = rattle1;
    if (claps != nullptr)
    {
        *claps = clapLanes;
        bodyHighPass[0].integrator[1] = bodyHighState[0];
        bodyHighPass[1].integrator[1] = bodyHighState[1];
    }
    return ended;
}

TAPLO_AVX2_CLONES
void SnareVoice::renderBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    numSamples = std::min(numSamples, MAX_HANDLED_SIZE_FROM_HOST);
    const ParamValue* p = snareParams;
    const bool stereo = isStereo();

    noisepair::fillBipolarPair(noiseGenerator, noise.getWritePointer(0), noise.getWritePointer(1), numSamples, 1.0f);

    const auto [rattleLevel, grainLevel, grainEnv, bodyLevel, noiseLevel] = bodyLevels();

    const int size = granularBuffer != nullptr ? granularBuffer->getGranularBufferSize() : 0;
    const int remaining[2] = { size - grainPos[0], size - grainPos[1] };

    bool ended = false;
    bool clapsDone = false;
    const bool noBody = numSamples > remaining[0] || numSamples > remaining[1];
    // The stereo body band-passes the noise inside its own loop.
    if (noBody || !stereo)
        ZeroDelayBandPassFilter::bandPassPair(noiseBandPass[0], noise.getWritePointer(0), noiseBandPass[1],
                                              noise.getWritePointer(1), numSamples);
    if (noBody)
    {
        // The grain window cannot supply the block: no body, the claps go on.
        // Without stereo only channel 0 plays claps, so channel 1's count is
        // not waited for (it never runs down and the note would never end).
        body.clear(0, numSamples);
        if (clapsFinished())
            ended = true;
    }
    else if (stereo && clapsLeft[0] <= maxClapStarts && clapsLeft[1] <= maxClapStarts)
    {
        // The claps of addClap's stereo path run inside the body's loop: the
        // same steps in the same order (their noise drawn after the body's,
        // into `body`, which the body overwrites chunk by chunk after reading).
        const double cutoff = lowpassIIRFactor((float) (800.0 + 1200.0 * p[29]));
        const double f = Filter::frequencyFactor(cutoff);
        resetClapFilter();
        const float level = (float) (p[44] * 0.7);
        noisepair::fillBipolarPair(noiseGenerator, body.getWritePointer(0), body.getWritePointer(1), numSamples,
                                   1.0f);
        ClapPlan plan;
        planClaps(numSamples, plan);
        ClapLanes lanes(clapHighPass[0], clapHighPass[1], f, 0.75, clapBandPass[0], clapBandPass[1], level,
                        plan.envelope, plan.factor, plan.starts[0], plan.numStarts[0], plan.starts[1],
                        plan.numStarts[1]);
        ended = renderStereoBody(numSamples, &lanes);
        if (numSamples > 0)
            lanes.store(clapEnvelope);
        clapsDone = true;
    }
    else if (stereo)
    {
        ended = renderStereoBody(numSamples, nullptr);
    }
    else
    {
        const float* texture = granularBuffer->getReadPointer(0);
        const int channels = stereo ? 2 : 1;
        const float gain = velocityGain;
        const float rattleDecay = rattleCoefficient;
        const float rattleGain = 2.0f * rattleLevel;
        const float divisor = 1.35f + 0.15f * bodyLevel;
        const float grainFloor = 1.0f - grainEnv;
        BodyState st[2] = { loadBody(0), loadBody(1) };
        const BodyConstants k[2] = { bodyConstants(0), bodyConstants(1) };
        float rattle[2] = { rattleEnvelope[0], rattleEnvelope[1] };
        BodyChunk c[2];
        float partials[bodyChunk], third[bodyChunk], rattles[bodyChunk], noiseChunk[bodyChunk],
            grainChunk[bodyChunk], out[bodyChunk];
        for (int start = 0; start < numSamples; start += bodyChunk)
        {
            const int count = std::min(bodyChunk, numSamples - start);
            ended = runBody(st[0], k[0], c[0], count) || ended;
            for (int ch = 0; ch < channels; ++ch)
            {
                BodyChunk& b = c[ch];
                partialsAndThird(b.phase, partials, third, bodyChunk);
                // Body peaks excite the rattle, like snare wires (a serial step).
                float r = rattle[ch];
                for (int i = 0; i < count; ++i)
                {
                    r *= rattleDecay;
                    if (partials[i] > 0.75f && partials[i] - 0.75f > r)
                        r = partials[i] - 0.75f;
                    rattles[i] = r;
                }
                rattle[ch] = r;
                std::fill(rattles + count, rattles + bodyChunk, 0.0f);
                const float* n = noise.getReadPointer(ch) + start;
                std::fill(noiseChunk + count, noiseChunk + bodyChunk, 0.0f);
                std::copy(n, n + count, noiseChunk);
                const float* grain = texture + grainPos[ch] + start;
                std::fill(grainChunk + count, grainChunk + bodyChunk, 0.0f);
                std::copy(grain, grain + count, grainChunk);
                for (int i = 0; i < bodyChunk; ++i)
                {
                    const float x = noiseChunk[i];
                    float s = (partials[i] + third[i]) * bodyLevel;
                    s += rattleGain * rattles[i] * fastmath::tanh(x);
                    const float smoothed = b.smoothedEnvelope[i];
                    const float smoothedSquared = smoothed * smoothed;
                    s += noiseLevel * x * smoothedSquared;
                    s += grainLevel * grainChunk[i] * (grainEnv + grainFloor * smoothedSquared);
                    s /= divisor;
                    out[i] = smoothed * s * gain;
                }
                std::copy(out, out + count, body.getWritePointer(ch) + start);
            }
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            storeBody(ch, st[ch]);
            rattleEnvelope[ch] = rattle[ch];
            grainPos[ch] += numSamples;
        }
    }

    if (!clapsDone)
        addClap(output, startSample, numSamples);
    if (!stereo)
        body.copyFrom(1, 0, body, 0, 0, numSamples);

    // The stereo body with its claps has high-passed itself.
    if (!clapsDone)
        ZeroDelayBandPassFilter::highPassPair(bodyHighPass[0], body.getWritePointer(0), bodyHighPass[1],
                                              body.getWritePointer(1), numSamples);
    for (int ch = 0; ch < 2; ++ch)
        warmEqs[ch].blockBasedWarmEq(body.getWritePointer(ch), numSamples, (float) p[35], (float) p[36],
                                     (float) p[37]);
    distortAndLimit(numSamples);

    const int channels = std::min(output.getNumChannels(), 2);
    for (int ch = 0; ch < channels; ++ch)
        output.addFrom(ch, startSample, body, ch, 0, numSamples, 1.0f);

    if (ended && clapsFinished())
        clearCurrentNote();
}
