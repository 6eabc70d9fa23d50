#include "voices/AnalogHiHat.h"

#include "core/debug.h"
#include "dsp/CpuDispatch.h"
#include "dsp/EnvelopePair.h"
#include "dsp/NoisePair.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include "dsp/SseLanes.h"

std::atomic<std::uint32_t> everyNthSample { 0 };

namespace
{
// Minimal-standard generator (48271, modulus 2^31 - 1), seeded 1, shared by
// the whole process. Each draw advances the one state with a compare-and-swap,
// so concurrent callers each get a distinct step of the sequence.
std::atomic<std::uint32_t> normalRandomState { 1 };

double nextUniformOpen01()
{
    std::uint32_t current = normalRandomState.load(std::memory_order_relaxed);
    std::uint32_t next;
    do
    {
        next = (std::uint32_t) (((std::uint64_t) current * 48271u) % 2147483647u);
    } while (!normalRandomState.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return (double) next / 2147483647.0; // state lies in 1..2^31-2, so never 0 or 1
}

template <typename T>
bool within01(T v)
{
    return v >= (T) 0 && v <= (T) 1;
}

const float carrierFrequencies[AnalogHihatBuffer::maxPairs] = { 2713, 3191, 3607, 4657, 5261,
                                                                 5779, 6271, 3947, 2137, 1733 };
const float modulatorBases[AnalogHihatBuffer::maxPairs] = { 1699, 2819, 821, 1151, 1283, 953, 1231, 1657, 2377, 743 };

// One group of oscillator pairs (see AnalogHihatBuffer::addPairGroupEveryStep).
template <int Group>
struct PairGroupState
{
    std::uint32_t cp[Group], mp[Group], modulatorFixed[Group];
};

struct PairTables
{
    const float* square;
    const float* amplitude;
    const std::uint32_t* increments; // Group rows of 1024
};

// The every-step loop over samples 0..numSamples-1: the phases stay in
// registers, and idx, the modulator's table index, is shifted out once per
// sample (the one after this sample's step, mAfter, is the one before the
// next sample's, mBefore). The products are summed without the gain, which
// the caller applies once to the sum of all pairs. Inlined into
// runPairGroup's builds below.
template <int Group, bool Add>
inline __attribute__((always_inline)) void pairGroupLoop(PairGroupState<Group>& state, const PairTables& tables,
                                                         float* out, int numSamples)
{
    std::uint32_t cp[Group], mp[Group], modulatorFixed[Group];
    std::size_t idx[Group];
    for (int j = 0; j < Group; ++j)
    {
        cp[j] = state.cp[j];
        mp[j] = state.mp[j];
        modulatorFixed[j] = state.modulatorFixed[j];
        idx[j] = mp[j] >> AnalogHihatBuffer::phaseShift;
    }
    const float* table = tables.square;
    const float* amplitude = tables.amplitude;
    const std::uint32_t* increments = tables.increments;
    for (int s = 0; s < numSamples; ++s)
    {
        float sum = Add ? out[s] : 0.0f;
#pragma GCC unroll 3
        for (int j = 0; j < Group; ++j)
        {
            cp[j] += increments[(std::size_t) j * 1024 + idx[j]];
            mp[j] += modulatorFixed[j];
            idx[j] = mp[j] >> AnalogHihatBuffer::phaseShift;
            sum += table[cp[j] >> AnalogHihatBuffer::phaseShift] * amplitude[idx[j]];
        }
        out[s] = sum;
    }
    for (int j = 0; j < Group; ++j)
    {
        state.cp[j] = cp[j];
        state.mp[j] = mp[j];
    }
}

// The every-step loop in its own function, built for the baseline and for
// AVX2 (CpuDispatch.h).
template <int Group, bool Add>
TAPLO_AVX2_CLONES void runPairGroup(PairGroupState<Group>& state, const PairTables& tables, float* out,
                                    int numSamples)
{
    pairGroupLoop<Group, Add>(state, tables, out, numSamples);
}

// The oscillator high-pass and the band-passed noise of both channels, one
// channel per SIMD lane (see AnalogHihatBuffer::highPassAndAddNoise). Loaded
// from the bank, stepped once per sample, stored back.
struct HighPassAndNoiseLanes
{
    __m128d f, q, low, high, band;
    OnePoleTwoLanes lowStage, bandHigh, highStage;
    __m128 s0, s1, s2;
    fastmath::NoiseGenerator first, second;
    float a;
    const float* drawn0 = nullptr;
    const float* drawn1 = nullptr;

    HighPassAndNoiseLanes(const AnalogHihatBuffer& bank, int channels, int numSamples, float resonance,
                          float* scratch0, float* scratch1)
        : f(_mm_set1_pd(bank.highPassCoefficient)),
          q(_mm_set1_pd(Filter::blockDamping(resonance))),
          low(_mm_setr_pd(bank.oscillatorHighPass[0].low, bank.oscillatorHighPass[1].low)),
          high(_mm_setr_pd(bank.oscillatorHighPass[0].high, bank.oscillatorHighPass[1].high)),
          band(_mm_setr_pd(bank.oscillatorHighPass[0].band, bank.oscillatorHighPass[1].band)),
          lowStage(bank.noiseLowStage),
          bandHigh(bank.noiseBandHighStage),
          highStage(bank.noiseHighStage),
          s0(_mm_setr_ps(bank.noiseBandPass[0].integrator[0], bank.noiseBandPass[1].integrator[0], 0.0f, 0.0f)),
          s1(_mm_setr_ps(bank.noiseBandPass[0].integrator[1], bank.noiseBandPass[1].integrator[1], 0.0f, 0.0f)),
          s2(_mm_setr_ps(bank.noiseHighPass[0].integrator[1], bank.noiseHighPass[1].integrator[1], 0.0f, 0.0f)),
          first(bank.noiseGenerator),
          second(bank.noiseGenerator),
          a((float) (0.5 * bank.voiceParams[8]))
    {
        // Channel 1's noise is the numSamples draws after channel 0's. In
        // stereo both channels' draws are made before the loop, into the
        // bank's scratch rows, by noisepair::fillBipolarPair (the same values
        // and the same generator state after as drawing them one by one).
        if (channels == 2 && numSamples > 0)
        {
            noisepair::fillBipolarPair(second, scratch0, scratch1, numSamples, 1.0f);
            drawn0 = scratch0;
            drawn1 = scratch1;
        }
    }

    // Lane 0: channel 0's oscillator sum x0 high-passed plus its noise; lane 1
    // the same for channel 1 (in mono fed zeros, and not stored). s: the
    // sample's index in the block.
    template <int Channels>
    __attribute__((always_inline)) __m128 step(float x0, float x1, int s)
    {
        const __m128d x = _mm_setr_pd(x0, x1);
        const __m128 oscillators = _mm_cvtpd_ps(stateVariableHighPassStep(x, f, q, low, high, band));

        const float n0 = a * (Channels == 2 ? drawn0[s] : first.nextBetween(-1.0f, 1.0f));
        const float n1 = Channels == 2 ? a * drawn1[s] : 0.0f;
        const __m128 lp0 = lowStage.run(_mm_setr_ps(n0, n1, 0.0f, 0.0f), s0);
        const __m128 banded = lp0 - bandHigh.run(lp0, s1);
        return oscillators + (banded - highStage.run(banded, s2));
    }

    void store(AnalogHihatBuffer& bank, int channels) const
    {
        for (int lane = 0; lane < channels; ++lane)
        {
            Filter& svf = bank.oscillatorHighPass[lane];
            svf.low = low[lane];
            svf.high = high[lane];
            svf.band = band[lane];
            bank.noiseBandPass[lane].integrator[0] = s0[lane];
            bank.noiseBandPass[lane].integrator[1] = s1[lane];
            bank.noiseHighPass[lane].integrator[1] = s2[lane];
        }
        bank.noiseGenerator = channels == 2 ? second : first;
    }
};

// One group of oscillator pairs for the first Channels channels, added to (or,
// Add false, written over) the sums of the groups before it, then the
// high-pass and the noise, in one loop. The filters' recurrences are one long
// chain of dependent operations per sample; the oscillators' look-ups are
// independent work that runs under it. Returns the last channel's last
// oscillator sum (before the high-pass), the sample the rate hold repeats.
// The gain multiplies each sample's sum of all pairs (pairGroupLoop).
template <int Group, bool Add, int Channels>
TAPLO_AVX2_CLONES float runLastPairGroupAndFilters(PairGroupState<Group> (&states)[2], const PairTables& tables,
                                                   HighPassAndNoiseLanes& lanes, float* out0, float* out1,
                                                   float gain, int numSamples)
{
    std::uint32_t cp0[Group], mp0[Group], cp1[Group], mp1[Group], modulatorFixed[Group];
    for (int j = 0; j < Group; ++j)
    {
        cp0[j] = states[0].cp[j];
        mp0[j] = states[0].mp[j];
        cp1[j] = states[1].cp[j];
        mp1[j] = states[1].mp[j];
        modulatorFixed[j] = states[0].modulatorFixed[j];
    }
    HighPassAndNoiseLanes filters = lanes;
    const float* table = tables.square;
    const float* amplitude = tables.amplitude;
    const std::uint32_t* increments = tables.increments;
    constexpr int shift = AnalogHihatBuffer::phaseShift;
    float last = 0.0f;
    for (int s = 0; s < numSamples; ++s)
    {
        float sum0 = Add ? out0[s] : 0.0f;
        float sum1 = Add && Channels == 2 ? out1[s] : 0.0f;
#pragma GCC unroll 3
        for (int j = 0; j < Group; ++j)
        {
            cp0[j] += increments[(std::size_t) j * 1024 + (mp0[j] >> shift)];
            mp0[j] += modulatorFixed[j];
            sum0 += table[cp0[j] >> shift] * amplitude[mp0[j] >> shift];
            if constexpr (Channels == 2)
            {
                cp1[j] += increments[(std::size_t) j * 1024 + (mp1[j] >> shift)];
                mp1[j] += modulatorFixed[j];
                sum1 += table[cp1[j] >> shift] * amplitude[mp1[j] >> shift];
            }
        }
        const float x0 = gain * sum0;
        const float x1 = gain * sum1;
        last = Channels == 2 ? x1 : x0;
        const __m128 y = filters.step<Channels>(x0, x1, s);
        out0[s] = y[0];
        if constexpr (Channels == 2)
            out1[s] = y[1];
    }
    for (int j = 0; j < Group; ++j)
    {
        states[0].cp[j] = cp0[j];
        states[0].mp[j] = mp0[j];
        states[1].cp[j] = cp1[j];
        states[1].mp[j] = mp1[j];
    }
    lanes = filters;
    return last;
}
} // namespace

float normalRandom0To1()
{
    for (;;)
    {
        // Box-Muller: mean 0.5, standard deviation 0.25; values outside [0, 1] are redrawn.
        const double u1 = nextUniformOpen01();
        const double u2 = nextUniformOpen01();
        const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * juce::MathConstants<double>::pi * u2);
        const float v = (float) (0.5 + 0.25 * z);
        if (within01<float>(v))
            return v;
    }
}

float normalRandomBetween(float a, float b)
{
    return a + normalRandom0To1() * (b - a);
}

//==============================================================================
AnalogHihatBuffer::AnalogHihatBuffer(ParamValue* params_, int sectionNr_)
    : juce::AudioBuffer<float>(2, MAX_HANDLED_SIZE_FROM_HOST),
      params(params_),
      voiceParams(params_ != nullptr ? params_ + 50 * sectionNr_ : nullptr),
      sectionNr(sectionNr_),
      noiseDraws(2, MAX_HANDLED_SIZE_FROM_HOST)
{
    clear();
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < maxPairs; ++k)
            carrierPhase[c][k] = modulatorPhase[c][k] = 0;
    std::copy(bandLimitedSquare[9], bandLimitedSquare[9] + 1024, squareTable);
    buildStepTables();
    if (voiceParams == nullptr)
        DBG2("WARNING: analog hihat buffer without parameters");
    reset();
}

int AnalogHihatBuffer::pairsForComplexity(double p7)
{
    // A restored state may hold values beyond 1; the tables have ten rows.
    const double pairs = 1.0 + 7.0 * p7;
    if (!(pairs >= 1.0))
        return 1;
    if (pairs >= (double) maxPairs)
        return maxPairs;
    return (int) pairs;
}

float AnalogHihatBuffer::oscillatorLevel(int pairs, double p5, bool cymbal)
{
    float level = (float) ((1.2 - (double) ((float) pairs / 10.0f)) * p5);
    if (cymbal)
        level = (float) (level * 0.6);
    return level;
}

void AnalogHihatBuffer::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < maxPairs; ++k)
        {
            carrierPhase[c][k] = phaseFromSteps(20.0 * c * k);
            modulatorPhase[c][k] = phaseFromSteps(30.0 * c * k + c + k);
        }
    }
    recalculateFilters();
    oscillatorHighPass[0].reset();
    oscillatorHighPass[1].reset();
}

void AnalogHihatBuffer::recalculateFilters()
{
    if (voiceParams == nullptr)
        return;
    const double p9 = voiceParams[9];
    const float sampleRate = g_samplerate;
    if (filtersCalculated && p9 == filtersP9 && cymbalMode == filtersCymbalMode && sampleRate == filtersSampleRate)
        return;
    filtersCalculated = true;
    filtersP9 = p9;
    filtersCymbalMode = cymbalMode;
    filtersSampleRate = sampleRate;
    double centre;
    float noiseHighPassHz;
    if (cymbalMode)
    {
        highPassCoefficient = lowpassIIRFactor(0.7f * 5000.0f);
        centre = 0.7 * 3000.0 + 14000.0 * p9 * p9;
        noiseHighPassHz = 0.7f * 1300.0f;
    }
    else
    {
        highPassCoefficient = lowpassIIRFactor(5000.0f);
        centre = 5000.0 + 17000.0 * p9 * p9;
        noiseHighPassHz = 1500.0f;
    }
    const float c = (float) centre;
    for (int ch = 0; ch < 2; ++ch)
    {
        noiseBandPass[ch].lowPassCoefficient = lowpassIIRFactor(c);
        noiseBandPass[ch].highPassCoefficient = lowpassIIRFactor(c / 2.0f);
        noiseHighPass[ch].highPassCoefficient = lowpassIIRFactor(noiseHighPassHz);
    }
    noiseLowStage.set(noiseBandPass[0].lowPassCoefficient, noiseBandPass[1].lowPassCoefficient);
    noiseBandHighStage.set(noiseBandPass[0].highPassCoefficient, noiseBandPass[1].highPassCoefficient);
    noiseHighStage.set(noiseHighPass[0].highPassCoefficient, noiseHighPass[1].highPassCoefficient);
}

void AnalogHihatBuffer::fillSoundBuffer(int numSamples, int numChannels)
{
    if (numSamples > getNumSamples())
    {
        DBG2("WARNING: too many samples to fill %i", numSamples);
        return;
    }
    if (numSamples < 0 || voiceParams == nullptr)
        return;
    numChannels = std::clamp(numChannels, 1, 2);

    dirty = true;

    const std::uint32_t filled = everyNthSample.fetch_add((std::uint32_t) numSamples, std::memory_order_relaxed)
                                 + (std::uint32_t) numSamples;
    if (filled > 20000u)
        recalculateFilters();

    const int pairs = pairsForComplexity(voiceParams[7]);
    const float level = oscillatorLevel(pairs, voiceParams[5], cymbalMode);

    const float rateStep = 1.0f / g_samplerateFactor.load();
    // At 44100 Hz every sample is computed and the accumulator stays at 0.
    const bool everyStep = rateStep == 1.0f && rateAccumulator == 0.0f;
    const bool oscillators = level > 0.0001f;
    // The every-step path writes its first group of pairs over the samples;
    // everything else adds to cleared ones.
    if (!(oscillators && everyStep && numChannels == 2))
        clear(0, numSamples);

    const float resonance = cymbalMode ? 0.3f : 0.6f;
    const bool noise = voiceParams[8] > 0.001;
    if (oscillators)
    {
        const float gain = level * 0.045f;
        if (everyStep && noise && numSamples > 0)
        {
            // The usual case: the last group of pairs runs in one loop with the
            // filters and the noise (runLastPairGroupAndFilters), the pairs
            // before it as below.
            const int lastFirst = pairs - std::min(pairs, 3);
            for (int ch = 0; ch < numChannels; ++ch)
                addPairsEveryStep(lastFirst, ch, numSamples);
            heldSample =
                addLastPairGroupAndFilters(lastFirst, pairs - lastFirst, numChannels, gain, numSamples, resonance);
            dirty = false;
            return;
        }
        if (everyStep)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                addPairsEveryStep(pairs, ch, numSamples);
                juce::FloatVectorOperations::multiply(getWritePointer(ch), gain, numSamples);
            }
            if (numSamples > 0)
                heldSample = getReadPointer(numChannels - 1)[numSamples - 1];
        }
        else
        {
            for (int i = 0; i < pairs; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                    addPairWithHold(i, ch, gain, rateStep, numSamples);
        }
    }

    if (noise)
    {
        if (numChannels == 2)
            highPassAndAddNoise<2>(numSamples, resonance);
        else
            highPassAndAddNoise<1>(numSamples, resonance);
    }
    else if (numChannels == 2)
        Filter::highPassBlockSimplerPair(oscillatorHighPass[0], getWritePointer(0), oscillatorHighPass[1],
                                         getWritePointer(1), highPassCoefficient, numSamples, resonance);
    else
        oscillatorHighPass[0].highPassBlockSimpler(highPassCoefficient, getWritePointer(0), numSamples, resonance);

    dirty = false;
}

std::uint32_t AnalogHihatBuffer::phaseFromSteps(double steps)
{
    const double turns = steps / 1024.0;
    return (std::uint32_t) (std::int64_t) std::llround((turns - std::floor(turns)) * 4294967296.0);
}

// The steps of one computed sample (v), shared by both forms below:
// mBefore = table[modulator]; carrier += carrier step * (1 + 20 mBefore);
// modulator += modulator step; mAfter = table[modulator];
// v = table[carrier] * ((mAfter + 1) * 2.5 + (1 - 2.5)).
// The fixed-point carrier step is the float step scaled by 2^22 (exact), taken
// modulo 2^32 through a 64-bit conversion, since FM can make it negative or
// larger than a turn. Both forms look the carrier step and the amplitude up by
// the modulator's table index (mBefore of a sample is mAfter of the one before).
void AnalogHihatBuffer::buildStepTables()
{
    const float m = cymbalMode ? 0.522f : 1.0f;
    for (int k = 0; k < 1024; ++k)
        amplitudeTable[k] = (squareTable[k] + 1.0f) * 2.5f + (1.0f - 2.5f);
    for (int i = 0; i < maxPairs; ++i)
    {
        const float carrierStep = (carrierFrequencies[i] * m) * 0.023219954f;
        const float carrierFixed = carrierStep * (float) (1 << phaseShift);
        for (int k = 0; k < 1024; ++k)
            carrierIncrements[i][k] = (std::uint32_t) (std::int64_t) (carrierFixed * (1.0f + 20.0f * squareTable[k]));
        modulatorIncrements[i] = phaseFromSteps((double) modulatorBases[i] * 3.5 * (double) m * 0.023219954);
    }
}

template <bool Add>
void AnalogHihatBuffer::addPairGroup(int group, int firstPair, int ch, int numSamples)
{
    switch (group)
    {
        case 3: addPairGroupEveryStep<3, Add>(firstPair, ch, numSamples); break;
        case 2: addPairGroupEveryStep<2, Add>(firstPair, ch, numSamples); break;
        default: addPairGroupEveryStep<1, Add>(firstPair, ch, numSamples); break;
    }
}

void AnalogHihatBuffer::addPairsEveryStep(int pairs, int ch, int numSamples)
{
    // Groups of up to three pairs per pass over the samples, their phases in
    // registers; the first group writes, the others add. The sum runs from
    // pair 0 up, starting from 0 as on the cleared buffer, so it is the same
    // as adding the pairs one by one.
    for (int first = 0; first < pairs;)
    {
        const int group = std::min(pairs - first, 3);
        if (first == 0)
            addPairGroup<false>(group, first, ch, numSamples);
        else
            addPairGroup<true>(group, first, ch, numSamples);
        first += group;
    }
}

template <int Group, bool Add>
void AnalogHihatBuffer::addPairGroupEveryStep(int firstPair, int ch, int numSamples)
{
    PairGroupState<Group> state;
    for (int j = 0; j < Group; ++j)
    {
        const int pair = firstPair + j;
        state.cp[j] = carrierPhase[ch][pair];
        state.mp[j] = modulatorPhase[ch][pair];
        state.modulatorFixed[j] = modulatorIncrements[pair];
    }
    // The group's increment rows follow each other.
    const PairTables tables { squareTable, amplitudeTable, carrierIncrements[firstPair] };
    float* out = getWritePointer(ch);
    runPairGroup<Group, Add>(state, tables, out, numSamples);
    for (int j = 0; j < Group; ++j)
    {
        carrierPhase[ch][firstPair + j] = state.cp[j];
        modulatorPhase[ch][firstPair + j] = state.mp[j];
    }
}

void AnalogHihatBuffer::addPairWithHold(int pair, int ch, float gain, float rateStep, int numSamples)
{
    const float* table = squareTable;
    const std::uint32_t* increments = carrierIncrements[pair];
    const std::uint32_t modulatorFixed = modulatorIncrements[pair];
    std::uint32_t cp = carrierPhase[ch][pair];
    std::uint32_t mp = modulatorPhase[ch][pair];
    float* out = getWritePointer(ch);
    // The accumulator and the held sample run on from pair to pair, channel to
    // channel and call to call; in locals here, stored back at the end.
    float accumulator = rateAccumulator;
    float held = heldSample;
    for (int s = 0; s < numSamples; ++s)
    {
        accumulator += rateStep;
        if (accumulator >= 1.0f)
        {
            accumulator -= 1.0f;
            cp += increments[mp >> phaseShift];
            mp += modulatorFixed;
            out[s] += gain * (table[cp >> phaseShift] * amplitudeTable[mp >> phaseShift]);
        }
        else
        {
            out[s] = held;
        }
        held = out[s];
    }
    rateAccumulator = accumulator;
    heldSample = held;
    carrierPhase[ch][pair] = cp;
    modulatorPhase[ch][pair] = mp;
}

// Two steps per sample and channel, in one loop:
// - the oscillator high-pass (Filter::highPassBlockSimpler's state-variable
//   step in double precision, with its float rounding of q and of the output);
// - the noise: per channel numSamples draws of the generator (channel 0
//   first, then channel 1), scaled by 0.5 p8, through the band-pass and then
//   the noise high-pass (ZeroDelayBandPassFilter::bandPassThenHighPass),
//   added to the high-passed oscillators.
// Each recurrence keeps its own operations in their order, so the values are
// those of running the filter functions one after the other. The channels
// run in SIMD lanes (their recurrences are independent); in stereo both
// channels' draws are made before the loop (HighPassAndNoiseLanes), so the
// loop only reads them. One loop lets the latency of one recurrence hide
// under the work of the others.
template <int Channels>
void AnalogHihatBuffer::highPassAndAddNoise(int numSamples, float resonance)
{
    if (numSamples <= 0)
        return;
    HighPassAndNoiseLanes lanes(*this, Channels, numSamples, resonance, noiseDraws.getWritePointer(0),
                                noiseDraws.getWritePointer(1));
    float* out0 = getWritePointer(0);
    float* out1 = getWritePointer(Channels - 1);
    for (int k = 0; k < numSamples; ++k)
    {
        const __m128 y = lanes.step<Channels>(out0[k], Channels == 2 ? out1[k] : 0.0f, k);
        out0[k] = y[0];
        if (Channels == 2)
            out1[k] = y[1];
    }
    lanes.store(*this, Channels);
}

float AnalogHihatBuffer::addLastPairGroupAndFilters(int firstPair, int group, int numChannels, float gain,
                                                    int numSamples, float resonance)
{
    HighPassAndNoiseLanes lanes(*this, numChannels, numSamples, resonance, noiseDraws.getWritePointer(0),
                                noiseDraws.getWritePointer(1));
    float* out0 = getWritePointer(0);
    float* out1 = getWritePointer(numChannels - 1);
    const PairTables tables { squareTable, amplitudeTable, carrierIncrements[firstPair] };
    auto run = [&](auto groupSize, auto add) {
        constexpr int Group = decltype(groupSize)::value;
        PairGroupState<Group> states[2];
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < Group; ++j)
            {
                states[ch].cp[j] = carrierPhase[ch][firstPair + j];
                states[ch].mp[j] = modulatorPhase[ch][firstPair + j];
                states[ch].modulatorFixed[j] = modulatorIncrements[firstPair + j];
            }
        constexpr bool Add = decltype(add)::value;
        const float last = numChannels == 2
                               ? runLastPairGroupAndFilters<Group, Add, 2>(states, tables, lanes, out0, out1, gain,
                                                                           numSamples)
                               : runLastPairGroupAndFilters<Group, Add, 1>(states, tables, lanes, out0, out1, gain,
                                                                           numSamples);
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < Group; ++j)
            {
                carrierPhase[ch][firstPair + j] = states[ch].cp[j];
                modulatorPhase[ch][firstPair + j] = states[ch].mp[j];
            }
        return last;
    };
    using First = std::false_type;
    using Later = std::true_type;
    float last;
    if (firstPair == 0)
        last = group == 3   ? run(std::integral_constant<int, 3>(), First())
               : group == 2 ? run(std::integral_constant<int, 2>(), First())
                            : run(std::integral_constant<int, 1>(), First());
    else
        last = group == 3   ? run(std::integral_constant<int, 3>(), Later())
               : group == 2 ? run(std::integral_constant<int, 2>(), Later())
                            : run(std::integral_constant<int, 1>(), Later());
    lanes.store(*this, numChannels);
    return last;
}

//==============================================================================
AnalogHiHatVoice::AnalogHiHatVoice(ParamValue* params_, int sectionNr_, std::string name_,
                                   std::shared_ptr<AnalogHihatBuffer> soundBuffer_)
    : name(std::move(name_)),
      params(params_),
      voiceParams(params_ != nullptr ? params_ + 50 * sectionNr_ : nullptr),
      sectionNr(sectionNr_),
      soundBuffer(std::move(soundBuffer_))
{
    if (soundBuffer == nullptr)
        DBG2("WARNING: no soundbuffer for %s", name.c_str());
    else if (soundBuffer->getNumChannels() != 2)
        DBG2("WARNING: bad number of channels on soundbuffer");

    holdCoefficient = decayCoefficientForHz(1.5f);
    decayCoefficient = decayCoefficientForHz(5.0f);
    tailOffCoefficient = decayCoefficientForHz(30.0f);
    fastTailOffCoefficient = decayCoefficientForHz(100.0f);

    if (soundBuffer != nullptr)
        soundBuffer->fillSoundBuffer((int) (randomBetween<double>(0.05, 0.1) * MAX_HANDLED_SIZE_FROM_HOST), 2);
}

void AnalogHiHatVoice::startNote(int, float velocity, juce::SynthesiserSound*, int)
{
    velocityGain = getVelocity(velocity, params);
    tailOff = false;
    secondTailOff = false;
    for (int ch = 0; ch < 2; ++ch)
    {
        envelope[ch] = 1.0f;
        smoothedEnvelope[ch] = 1.0f;
        attackRamp[ch] = 0.0f;
    }
    if (velocityGain == 0.0f)
        DBG2("this seems wierd, shold not trigger voices with 0 velocity");
}

void AnalogHiHatVoice::stopNote(float, bool allowTailOff)
{
    holdSamples = 0;
    if (allowTailOff)
    {
        if (tailOff)
            secondTailOff = true;
        tailOff = true;
        return;
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        envelope[ch] = 1.0f;
        smoothedEnvelope[ch] = 1.0f;
    }
    clearCurrentNote();
}

void AnalogHiHatVoice::setOpenHihat(bool open)
{
    openHihat = open;
    if (voiceParams == nullptr)
        return;
    const ParamValue* p = voiceParams;
    const float r = normalRandomBetween(-0.7f, 1.8f);
    float speed;
    if (open)
    {
        speed = (float) (1.0 + r * p[1] * p[1]) * (float) (3.5 - 2.0 * p[0]);
        holdSamples = (int) (g_samplerate * withinKnobRange(p[0]) / 10.0);
    }
    else
    {
        speed = (float) (1.0 + r * p[3] * p[3]) * (float) (10.0 - 5.0 * p[2]);
        holdSamples = 0;
    }
    decayCoefficient = decayCoefficientForHz(speed);
}

void AnalogHiHatVoice::setCymbal(float speed, int hold)
{
    holdSamples = hold;
    decayCoefficient = decayCoefficientForHz(speed);
    if (soundBuffer != nullptr)
        soundBuffer->setCymbalMode();
}

void AnalogHiHatVoice::reset()
{
    DBG2("reset %s", name.c_str());
    if (soundBuffer != nullptr)
        soundBuffer->reset();
}

void AnalogHiHatVoice::renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (voiceParams == nullptr || soundBuffer == nullptr)
        return;
    const ParamValue* p = voiceParams;
    if (p[5] + p[6] < 0.001)
        return;
    if (numSamples > soundBuffer->getNumSamples())
    {
        DBG2("numSamples too big %i", numSamples);
        return;
    }
    if (soundBuffer->isDirty())
    {
        DBG2("WARNING: soundBuffer not ready");
        return;
    }
    if (soundBuffer->getNumChannels() > output.getNumChannels())
    {
        DBG2("WARNING: soundBuffer->getNumChannels() > outputBuffer.getNumChannels(). %i > %i",
             soundBuffer->getNumChannels(), output.getNumChannels());
        return;
    }

    const bool stereo = p[39] > 0.0;
    soundBuffer->fillSoundBuffer(numSamples, stereo ? 2 : 1);

    float blockCoefficient = holdCoefficient;
    if (holdSamples <= 0)
        blockCoefficient = decayCoefficient;
    if (tailOff)
    {
        blockCoefficient = tailOffCoefficient;
        holdSamples = 0;
    }
    if (secondTailOff)
        blockCoefficient = fastTailOffCoefficient;
    const int rememberedHold = holdSamples;

    float afterHold = decayCoefficient;
    if (tailOff)
        afterHold = tailOffCoefficient;
    if (secondTailOff)
        afterHold = fastTailOffCoefficient;
    const float gain = velocityGain;
    bool ended = false;
    const float* bankA = soundBuffer->getReadPointer(0);
    const float* bankB = soundBuffer->getReadPointer(stereo ? 1 : 0);
    float* outA = output.getWritePointer(0, startSample);
    float* outB = output.getWritePointer(1, startSample);
    const bool smoothedOut = useSmoothedEnvelope;
    // Sample i (from 0) uses blockCoefficient while rememberedHold - 1 - i > 0,
    // afterHold from then on.
    const int switchAt = std::clamp(rememberedHold - 1, 0, std::max(numSamples, 0));
    // The attack ramp's samples (the first eight of a note) one at a time,
    // with the float recurrence.
    int i = 0;
    {
        float rampA = attackRamp[0], rampB = attackRamp[1];
        float envA = envelope[0], envB = envelope[1];
        float smoothedA = smoothedEnvelope[0], smoothedB = smoothedEnvelope[1];
        for (; i < numSamples && (rampA < 1.0f || rampB < 1.0f); ++i)
        {
            rampA = std::min(rampA + 0.125f, 1.0f);
            rampB = std::min(rampB + 0.125f, 1.0f);
            const float c = i < switchAt ? blockCoefficient : afterHold;
            envA *= c;
            envB *= c;
            smoothedA = c * smoothedA + (1.0f - c) * envA;
            smoothedB = c * smoothedB + (1.0f - c) * envB;
            const float gA = smoothedOut ? smoothedA : envA;
            const float gB = smoothedOut ? smoothedB : envB;
            outA[i] += bankA[i] * gA * rampA * gain;
            outB[i] += bankB[i] * gB * rampB * gain;
            ended = ended || smoothedA <= 0.001f || smoothedB <= 0.001f;
        }
        attackRamp[0] = rampA;
        attackRamp[1] = rampB;
        envelope[0] = envA;
        envelope[1] = envB;
        smoothedEnvelope[0] = smoothedA;
        smoothedEnvelope[1] = smoothedB;
    }
    if (i < numSamples)
    {
        // The rest with the ramp at 1 (a factor that changes nothing), the
        // envelope in closed form (see envelopepair::runEnvelopePair).
        using namespace envelopepair;
        EnvelopePair state { { envelope[0], envelope[1] }, { smoothedEnvelope[0], smoothedEnvelope[1] } };
        const float* bank[2] = { bankA, bankB };
        float* out[2] = { outA, outB };
        double lowest = 1.0e30;
        const int split = std::max(switchAt, i);
        runEnvelopePair<EnvelopeProduct::sourceTimesEnvelope>(state, blockCoefficient, bank, out, i, split, gain, smoothedOut, lowest);
        runEnvelopePair<EnvelopeProduct::sourceTimesEnvelope>(state, afterHold, bank, out, split, numSamples, gain, smoothedOut, lowest);
        ended = ended || lowest <= (double) 0.001f;
        for (int ch = 0; ch < 2; ++ch)
        {
            envelope[ch] = (float) state.env[ch];
            smoothedEnvelope[ch] = (float) state.smoothed[ch];
        }
    }
    holdSamples = rememberedHold - std::max(numSamples, 0);
    if (ended)
        clearCurrentNote();
}
