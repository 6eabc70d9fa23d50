#include "voices/PevraVoice.h"

#include "core/ParameterLabels.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/CpuDispatch.h"
#include "dsp/DSPCommon.h"
#include "dsp/FastMathLanes.h"
#include "dsp/NoisePair.h"
#include "dsp/RaisedCosine.h"

#include <algorithm>
#include <cmath>

namespace
{
// Glide and noise-length coefficients; the load values equal those at 44100 Hz.
RelaxedAtomic<float> minPitchCutoff{ 0.00015f };
RelaxedAtomic<float> maxPitchCutoff{ 0.012f };
RelaxedAtomic<float> maxNoiseLengthCutoff{ 0.1f };
RelaxedAtomic<float> minNoiseLengthCutoff{ 0.0005f };

// Hold length of the voice's compressor, fixed when the program is loaded
// (g_samplerate still holds 44100 then); the limiter's is in PevraVoice.h.
const int compressorMaxHold = static_cast<int>(44100.0f / 20.0f);

constexpr float pi = juce::MathConstants<float>::pi;

// A product as rounded on its own: where the compiler fuses multiply-adds
// (the AVX2 builds), it cannot fuse this one with the sum it feeds. The
// register constraint is x86's; other builds never fuse.
inline float unfused(float product)
{
#if defined(__x86_64__) && defined(__GNUC__)
    asm("" : "+x"(product));
#endif
    return product;
}

// The per-sample steps of the voice's recurrences, shared by the one-sample
// members and the block passes (which keep the state in locals meanwhile).
// The pitch's products stay unfused in every build: the phase sums every
// rounding of the pitch, so a fused one would drift over a long kick.
inline void glideStep(float goal, float mix, float glide, float stageGlide, float& single, float (&stages)[3],
                      float& pitch)
{
    single += unfused((goal - single) * glide);
    stages[0] += unfused((goal - stages[0]) * stageGlide);
    stages[1] += unfused((stages[0] - stages[1]) * stageGlide);
    stages[2] += unfused((stages[1] - stages[2]) * stageGlide);
    pitch = unfused((1.0f - mix) * single) + unfused(mix * stages[2]);
}

struct NoiseState
{
    float envelope, smoothed, cut, low[2];
};

// One sample of the click noise from a draw already soft-clipped
// (r / (1 + |r|)), before its own soft clip.
inline float noiseStep(NoiseState& n, float decay, float shapedDraw)
{
    n.envelope -= n.envelope * decay;
    n.smoothed += (n.envelope - n.smoothed) * decay;
    const float r = shapedDraw * n.smoothed;
    n.cut -= 0.8f * n.cut * decay;
    n.low[0] += (r - n.low[0]) * n.cut;
    n.low[1] += (n.low[0] - n.low[1]) * n.cut;
    return 5.0f * (n.low[0] - n.low[1]);
}

inline float softClip(float x)
{
    return x / (1.0f + std::abs(x));
}

inline float softSaturate(float drive, float makeUp, float x)
{
    const float y = drive * x;
    return makeUp * y / (1.0f + std::abs(y));
}

inline float compressorStep(int& hold, float& target, float& gain, float x)
{
    hold -= 1;
    if (hold <= 0)
        target += (1.0f - target) * 0.008f;
    else if (hold < compressorMaxHold / 2)
        target += (1.0f - target) * 0.0005f;
    const float magnitude = std::abs(x);
    if (magnitude > 0.93f)
    {
        const float g = 1.0f / magnitude;
        if (target > g)
            target = g;
        hold = compressorMaxHold;
    }
    gain += (target - gain) * 0.008f;
    return x * gain;
}

// The body's sines with the second sine (subs, if any) times the level times
// sign and volume, added to out; body is scratch room for count samples. The
// sines eight at a time (the lane form equals the scalar one bit for bit), then
// the sum in double, a branch-free loop the compiler vectorises; with AVX2
// where the processor has it, the same values.
TAPLO_AVX2_CLONES void addBody(const float* phases, const float* subs, const float* amplitudes, double sign,
                               double volume, float* body, float* out, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        fastmath::store8(body + i, fastmath::sin2pi8(fastmath::load8(phases + i)));
    for (; i < count; ++i)
        body[i] = fastmath::sin2pi(phases[i]);
    if (subs != nullptr)
        for (i = 0; i < count; ++i)
            body[i] += subs[i];
    else
        // The sum added 0 when the second sine was off: a sine of -0 becomes +0, as it did.
        for (i = 0; i < count; ++i)
            body[i] += 0.0f;
    for (i = 0; i < count; ++i)
        out[i] = static_cast<float>(sign * static_cast<double>(body[i]) * static_cast<double>(amplitudes[i]) * volume
                                    + static_cast<double>(out[i]));
}

} // namespace

void updatePitchCutoffAndNoiseLengthCutoff()
{
    minPitchCutoff = lowpassIIRFactor(1.0528889f);
    maxPitchCutoff = lowpassIIRFactor(84.73422f);
    maxNoiseLengthCutoff = lowpassIIRFactor(739.498f);
    minNoiseLengthCutoff = lowpassIIRFactor(3.510245f);
}

PevraVoice::PevraVoice(ParamValue* params_, std::shared_ptr<ThumpPlayer> thumpPlayer_,
                       std::shared_ptr<KickBuffer> kickBuffer_, std::shared_ptr<EventAggregator> eventAggregator_,
                       int sectionNr_)
    : BaseVoice(sectionNr_, params_),
      thumpPlayer(std::move(thumpPlayer_)),
      kickBuffer(std::move(kickBuffer_)),
      eventAggregator(std::move(eventAggregator_)),
      work(MAX_RENDER_CHUNK, 0.0f),
      draws(MAX_RENDER_CHUNK, 0.0f)
{
    saturator.reset(static_cast<float>(voiceParams[4]));
}

PevraVoice::~PevraVoice() = default;

void PevraVoice::startNote(int, float velocity, juce::SynthesiserSound*, int)
{
    const juce::ScopedLock sl(lock);
    const ParamValue* p = voiceParams;

    sampleRate = g_samplerate;
    updatePitchCutoffAndNoiseLengthCutoff();
    velocityGain = getVelocity(velocity, params);
    warmEq.reset();

    phase = subPhase = static_cast<float>(0.24 * p[8]);
    eqVolumeFactor = calculateVolumeFactorFromEqVolume();
    level = 0.93f;
    levelTarget = 0.93f;
    noiseLowPass[0] = noiseLowPass[1] = 0.0f;

    noiseEnvelope = smoothedNoiseEnvelope = std::pow(static_cast<float>(p[5]), 1.5f);
    const float maxNoise = maxNoiseLengthCutoff;
    const float minNoise = minNoiseLengthCutoff;
    noiseDecay = maxNoise - (maxNoise - minNoise) * std::pow(static_cast<float>(p[6]), 0.01f);
    bool isLowPass = true;
    noiseColorCut = paramToColorCut(static_cast<float>(p[7] / 2.0), isLowPass);

    pitch = getKickStartPitch(params, sectionNr);
    glideStage[0] = glideStage[1] = glideStage[2] = pitch;
    singleGlide = pitch;

    const float time = static_cast<float>(p[3]);
    float d = 30.0f - 29.0f * std::sqrt(time);
    if (time > 0.7f)
        d = d - (time - 0.7f);
    decayStep = d / sampleRate;
    levelSmoothing = 0.01f;
    holdSamples = static_cast<int>(200.0 + withinKnobRange(p[3]) * static_cast<double>(sampleRate) / 12.0);

    goalPitch = getKickGoalPitch(params, sectionNr);
    if (p[14] != 0.0)
    {
        int note = 0;
        goalPitch = getClosestNote(note, goalPitch);
    }

    const float minPitch = minPitchCutoff;
    const float maxPitch = maxPitchCutoff;
    const float speed = static_cast<float>(p[2]);
    glideCoefficient = minPitch + (maxPitch - minPitch) * speed * speed;
    stageGlideCoefficient = glideCoefficient * (2.0f * std::sqrt(static_cast<float>(p[25])) + 1.0f);

    const float dist = static_cast<float>(p[4]);
    drive = 1.7f * dist + 0.05f;
    makeUp = 1.0f / drive + 0.85f * std::pow(dist, 0.2f);

    if (thumpPlayer != nullptr)
        thumpPlayer->reset();
    else
        DBG2("WARNING: no thumpPLayer");
    duckPhase = 0.0f;
    if (saveToBuffer && kickBuffer != nullptr)
        kickBuffer->writePosition = 0;

    compressorGainTarget = compressorGain = 1.0f;
    compressorHold = 0;
    limiter.reset();

    secondSineOn = (p[18] > 0.0 || p[19] > 0.0) && p[26] > 0.0;

    const float s = static_cast<float>(p[21]);
    if (s == 0.5f || ! secondSineOn)
    {
        subEnvelope = 1.0f;
        subEnvelopeStep = 0.0f;
    }
    else if (s < 0.5f)
    {
        subEnvelope = subEnvelopeFloor = std::pow(2.0f * s, 4.0f);
        subEnvelopeStep = 2.0f / static_cast<float>(holdSamples) / (8.0f * (1.0f - 2.0f * s));
    }
    else
    {
        subEnvelope = 1.0f;
        subEnvelopeFloor = 0.0f;
        subEnvelopeStep = 12.0f * ((s - 0.5f) * 2.0f) * (-0.16666667f / static_cast<float>(holdSamples));
    }

    if (p[4] > 0.0)
        saturator.reset(dist);
}

void PevraVoice::stopNote(float, bool allowTailOff)
{
    const juce::ScopedLock sl(lock);
    if (! allowTailOff)
        level = 0.0f;
    levelTarget = 0.0f;
    holdSamples = 0;
    // The first request turns the note-start smoothing (0.01) into the fast fade
    // (0.25); later requests keep it there, so the one-pole stays stable.
    levelSmoothing = std::min(25.0f * levelSmoothing, 0.25f);
}

bool PevraVoice::noteHasEnded() const
{
    // A thump player that is not ready writes nothing and never reaches its end,
    // so it counts as ended.
    const bool thumpEnded = thumpPlayer == nullptr || ! thumpPlayer->isReady() || thumpPlayer->hasReachedEnd();
    return levelTarget == 0.0f && level < 1.0e-5f && thumpEnded;
}

void PevraVoice::renderNextBlock(juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples <= 0)
        return;
    if (buffer.getNumChannels() < 1 || startSample < 0 || startSample + numSamples > buffer.getNumSamples())
    {
        DBG2("WARNING: block %i + %i does not fit the buffer of %i samples", startSample, numSamples,
             buffer.getNumSamples());
        return;
    }

    const juce::ScopedLock sl(lock);
    if (thumpPlayer == nullptr)
    {
        DBG2("WARNING: no thumpPLayer");
        return;
    }

    const bool stereo = buffer.getNumChannels() == 2;
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min(numSamples - done, MAX_RENDER_CHUNK);
        renderChunk(count);
        buffer.addFrom(0, startSample + done, work.data(), count);
        if (stereo)
            buffer.addFrom(1, startSample + done, work.data(), count);
        done += count;

        if (noteHasEnded())
        {
            clearCurrentNote();
            if (saveToBuffer && kickBuffer != nullptr)
                kickBuffer->setDirty(false);
            break;
        }
    }
}

void PevraVoice::renderChunk(int count)
{
    float* out = work.data();
    std::fill(out, out + count, 0.0f);
    thumpPlayer->fillBlock(out, count);

    // The chunk's click-noise draws ahead, in the generator's order: the two
    // halves side by side (the values of one fill), the odd last one alone;
    // then their soft clip, a loop the compiler vectorises.
    float* const shaped = draws.data();
    const int half = count / 2;
    noisepair::fillBipolarPair(noiseGenerator, shaped, shaped + half, half, 2.0f);
    if (count % 2 != 0)
        shaped[count - 1] = noiseGenerator.nextBetween(-2.0f, 2.0f);
    for (int i = 0; i < count; ++i)
        shaped[i] = softClip(shaped[i]);

    for (int done = 0; done < count; done += STAGE_CHUNK)
        renderStages(out + done, shaped + done, std::min(STAGE_CHUNK, count - done));
}

// The pitch glide, the phases (the second sine's too), the level and the click
// noise's envelopes and filters for count samples, with the state in locals
// meanwhile. The noise's recurrences are independent of the others: in one loop
// their latencies overlap. With one sine, part of renderStages (and its AVX2
// build, whose fused multiply-adds shorten the level's and the noise's steps;
// the pitch's stay unfused). With the second sine, whose modulation reaches the
// phase through the sines' own products, built for every processor alike
// (pitchLevelAndNoiseTwoSines).
template <bool SecondSine>
[[gnu::always_inline]] inline void PevraVoice::pitchLevelAndNoise(int count, float mix, bool singleStage,
                                                                  double modulation, double subLevel,
                                                                  double subDivisor, float* phases, float* subs,
                                                                  float* levels, const float* shapedDraws,
                                                                  float* noise)
{
    float goal = goalPitch, current = pitch, single = singleGlide;
    float stages[3] = {glideStage[0], glideStage[1], glideStage[2]};
    float ph = phase, target = levelTarget, lv = level;
    int hold = holdSamples;
    const float glide = glideCoefficient, stageGlide = stageGlideCoefficient;
    const float step = decayStep, smoothing = levelSmoothing;
    NoiseState state{noiseEnvelope, smoothedNoiseEnvelope, noiseColorCut, {noiseLowPass[0], noiseLowPass[1]}};
    const float decay = noiseDecay;
    for (int i = 0; i < count; ++i)
    {
        if (0.2f > target)
        {
            goal -= 5.0e-8f;
            if (goal < 0.0f)
                goal = 0.0f;
        }
        if (SecondSine && singleStage)
        {
            current += (goal - current) * glide;
        }
        else
        {
            glideStep(goal, mix, glide, stageGlide, single, stages, current);
        }

        if constexpr (SecondSine)
        {
            const float pm = static_cast<float>(modulation * fastmath::sin2pi(subPhase) * subEnvelope + 1.0);
            ph += current * pm;
        }
        else
        {
            ph += current; // times a modulation of exactly 1
        }
        if (ph >= 1.0f)
            ph -= 1.0f;
        phases[i] = ph;

        // The second sine's phase and envelope reach the sound only through it.
        if constexpr (SecondSine)
        {
            calcSubEnvelope();
            subPhase += static_cast<float>(current / subDivisor);
            if (subPhase >= 1.0f)
                subPhase -= 1.0f;
            subs[i] = static_cast<float>(0.5 * subLevel * fastmath::sin2pi(subPhase) * subEnvelope);
        }

        hold -= 1;
        if (hold <= 0 && target > 0.0f)
            target -= step;
        if (target < 0.0f)
            target = 0.0f;
        if (hold < 0)
            hold = 0;

        lv += (target - lv) * smoothing;
        levels[i] = lv;

        noise[i] = noiseStep(state, decay, shapedDraws[i]);
    }
    goalPitch = goal;
    pitch = current;
    singleGlide = single;
    glideStage[0] = stages[0];
    glideStage[1] = stages[1];
    glideStage[2] = stages[2];
    phase = ph;
    levelTarget = target;
    level = lv;
    holdSamples = hold;
    noiseEnvelope = state.envelope;
    smoothedNoiseEnvelope = state.smoothed;
    noiseColorCut = state.cut;
    noiseLowPass[0] = state.low[0];
    noiseLowPass[1] = state.low[1];
}

__attribute__((noinline)) void PevraVoice::pitchLevelAndNoiseTwoSines(int count, float mix, bool singleStage,
                                                                      double modulation, double subLevel,
                                                                      double subDivisor, float* phases, float* subs,
                                                                      float* levels, const float* shapedDraws,
                                                                      float* noise)
{
    pitchLevelAndNoise<true>(count, mix, singleStage, modulation, subLevel, subDivisor, phases, subs, levels,
                             shapedDraws, noise);
}

// The voice's chain split into passes over a short stretch, each pass one of its
// recurrences (pitch and level, noise, equaliser, compressor and limiter) or a
// pure function of them (the sines, the noise's soft clip, the saturation), so
// the short serial loops overlap in the processor and the pure ones take SIMD
// lanes. Every sample gets the same operations in the same order as in one
// loop; the bank values are read once per stretch. With AVX2 where the
// processor has it (the level, the noise and the compressor's and limiter's
// gains then move by a rounding); the pitch's products stay unfused and the
// two-sine pass is built for every processor alike, since the phase sums every
// rounding of the pitch.
TAPLO_AVX2_CLONES void PevraVoice::renderStages(float* out, const float* shapedDraws, int count)
{
    const ParamValue* p = voiceParams;
    const float duckStep = static_cast<float>(juce::MathConstants<double>::pi
                                              / (static_cast<double>(sampleRate) * thumpPlayer->getThumpLength()));
    const double sign = p[13] > 0.0 ? -1.0 : 1.0;
    const float eqLow = static_cast<float>(p[15]);
    const float eqMid = static_cast<float>(p[16]);
    const float eqHigh = static_cast<float>(p[17]);
    const long kind = std::lround(100.0f * static_cast<float>(p[24]));
    const double duckDepth = p[9];
    const double subLevel = p[18];
    const double modulation = p[19];
    const double subDivisor = 1.0 + (1.0 - p[20]);
    const double mixValue = p[25];
    const float mix = static_cast<float>(mixValue);
    const bool singleStage = secondSineOn && mixValue == 0.0;

    float phases[STAGE_CHUNK];
    float subs[STAGE_CHUNK];
    float amplitudes[STAGE_CHUNK]; // the body's level with the duck
    float levels[STAGE_CHUNK];
    float noise[STAGE_CHUNK];

    // Pitch, phases, level and the noise's filters.
    if (secondSineOn)
        pitchLevelAndNoiseTwoSines(count, mix, singleStage, modulation, subLevel, subDivisor, phases, subs, levels,
                                   shapedDraws, noise);
    else
        pitchLevelAndNoise<false>(count, mix, singleStage, modulation, subLevel, subDivisor, phases, subs, levels,
                                  shapedDraws, noise);

    // The body's level with the duck under the thump. The duck's phase steps on
    // while below pi and then stays, so it covers the stretch's first `ducked`
    // samples; their shapes are taken apart from the serial loop above.
    float duckPhases[STAGE_CHUNK];
    int ducked = 0;
    for (float duck = duckPhase;; duck += duckStep)
    {
        if (ducked == count || ! (duck < pi))
        {
            duckPhase = duck;
            break;
        }
        duckPhases[ducked++] = duck;
    }
    raisedCosines(duckPhases, ducked);
    for (int i = 0; i < ducked; ++i)
        amplitudes[i] = static_cast<float>(levels[i] - duckDepth * static_cast<double>(duckPhases[i]));
    for (int i = ducked; i < count; ++i)
        amplitudes[i] = levels[i];

    // The body: the sines with the thump under them (in out).
    float body[STAGE_CHUNK];
    addBody(phases, secondSineOn ? subs : nullptr, amplitudes, sign, eqVolumeFactor, body, out, count);

    // The click noise's soft clip under the level.
    for (int i = 0; i < count; ++i)
        out[i] = 0.5f * (out[i] + softClip(noise[i]) * (levels[i] * eqVolumeFactor));

    warmEq.blockBasedWarmEq(out, count, eqLow, eqMid, eqHigh);

    if (kind == 0)
    {
        const float d = drive, m = makeUp;
        compressSaturateLimit(out, count, [d, m](float x) { return softSaturate(d, m, x); });
    }
    else if (kind == 1)
    {
        const Saturator s = saturator;
        compressSaturateLimit(out, count, [&s](float x) { s.dist2(x); return x; });
    }
    else if (kind == 2)
    {
        compressSaturateLimit(out, count, [](float x) { return x; }, true, false);
        Saturator* const saturators[] = { &saturator };
        float* const blocks[] = { out };
        Saturator::dist3Blocks(saturators, blocks, 1, count);
        compressSaturateLimit(out, count, [](float x) { return x; }, false, true);
    }
    else
    {
        const Saturator s = saturator;
        compressSaturateLimit(out, count, [&s](float x) { s.dist4(x); return x; });
    }
}

// The compressor, a pure saturation and the limiter (with the velocity) in one
// loop, so that their recurrences overlap; or only the compressor or only the
// limiter, around a saturation with state of its own. Part of renderStages and
// its AVX2 build.
template <typename Saturate>
[[gnu::always_inline]] inline void PevraVoice::compressSaturateLimit(float* out, int count, Saturate saturate,
                                                                    bool compress, bool limit)
{
    int hold = compressorHold;
    float target = compressorGainTarget, gain = compressorGain;
    float limiterGain = limiter.limiterGain, limiterHold = limiter.limiterHold;
    const Limiter peak = limiter;
    const float velocity = velocityGain;
    if (compress && limit)
        for (int i = 0; i < count; ++i)
            out[i] = velocity
                     * peak.step(saturate(compressorStep(hold, target, gain, 2.0f * out[i])), 1.0f, limiterGain,
                                 limiterHold);
    else if (compress)
        for (int i = 0; i < count; ++i)
            out[i] = compressorStep(hold, target, gain, 2.0f * out[i]);
    else
        for (int i = 0; i < count; ++i)
            out[i] = velocity * peak.step(out[i], 1.0f, limiterGain, limiterHold);
    compressorHold = hold;
    compressorGainTarget = target;
    compressorGain = gain;
    limiter.limiterGain = limiterGain;
    limiter.limiterHold = limiterHold;
}

void PevraVoice::updatePitch()
{
    const float mix = static_cast<float>(voiceParams[25]);
    if (secondSineOn && voiceParams[25] == 0.0)
    {
        pitch += (goalPitch - pitch) * glideCoefficient;
        return;
    }
    glideStep(goalPitch, mix, glideCoefficient, stageGlideCoefficient, singleGlide, glideStage, pitch);
}

void PevraVoice::calcSubEnvelope()
{
    subEnvelope += subEnvelopeStep;
    setBetween(subEnvelope, subEnvelopeFloor, 1.0f);
}

void PevraVoice::addNoise(float& x, const float& amplitude)
{
    NoiseState state{noiseEnvelope, smoothedNoiseEnvelope, noiseColorCut, {noiseLowPass[0], noiseLowPass[1]}};
    const float n = noiseStep(state, noiseDecay, softClip(noiseGenerator.nextBetween(-2.0f, 2.0f)));
    noiseEnvelope = state.envelope;
    smoothedNoiseEnvelope = state.smoothed;
    noiseColorCut = state.cut;
    noiseLowPass[0] = state.low[0];
    noiseLowPass[1] = state.low[1];
    x += softClip(n) * amplitude;
}

void PevraVoice::runCompressor(float& x)
{
    x = compressorStep(compressorHold, compressorGainTarget, compressorGain, x);
}

void PevraVoice::saturate(float& x)
{
    x = softSaturate(drive, makeUp, x);
}

float PevraVoice::calculateVolumeFactorFromEqVolume()
{
    const double low = voiceParams[15];
    const double mid = voiceParams[16];
    const double high = voiceParams[17];
    const double m = std::max({ low, mid, 0.9 * high });
    if (m > 0.5)
    {
        const double n = std::max({ 1.35 * low, 1.05 * mid, high });
        return static_cast<float>(1.0 - 0.5 * (n - 0.5));
    }
    return 1.0f;
}

void PevraVoice::setDefaultParams()
{
    if (voiceParams == nullptr)
    {
        DBG2("WARNING: voiceParams is null");
        return;
    }
    writeDrumTypeDefaults(DRUM_TYPE_KICK, sectionNr, voiceParams);

    if (thumpPlayer == nullptr)
    {
        DBG2("WARNING: no thumpPLayer");
        return;
    }
    thumpPlayer->loadThumpFromName("kick_16");
}

void PevraVoice::prepareForDestruction()
{
    std::shared_ptr<ThumpPlayer> released;
    const juce::ScopedLock sl(lock);
    released.swap(thumpPlayer);
}
