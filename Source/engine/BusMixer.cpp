// The bus mixing of one engine (see BusMixer.h).
#include "engine/BusMixer.h"

#include "core/debug.h"
#include "dsp/CpuDispatch.h"
#include "engine/EngineHost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

//==============================================================================
InstrumentBuffer::InstrumentBuffer() : juce::AudioBuffer<float>(2, MAX_HANDLED_SIZE_FROM_HOST)
{
    clear();
    reset();
    group = 0;
    gains[0] = 1.0f;
    gains[1] = 1.0f;
}

void InstrumentBuffer::reset()
{
    usedThisBlock = false;
    maxLevel = 0.0f;
}

void InstrumentBuffer::findMaxLevel(int start, int num)
{
    recordLevel(getMagnitude(start, num));
}

void InstrumentBuffer::recordLevel(float m)
{
    if (levelRead.exchange(false))
        maxLevel = m;
    else if (m > maxLevel.load())
        maxLevel = m;
}

//==============================================================================
BusMixer::BusMixer(ParamValue* params_, EngineHost* host_)
    : host(host_),
      params(params_),
      groupBufferA(2, MAX_HANDLED_SIZE_FROM_HOST),
      groupBufferB(2, MAX_HANDLED_SIZE_FROM_HOST),
      groupStripA(params_, 0),
      groupStripB(params_, 1),
      mainStrip(params_, 2),
      instrumentBuffers(std::make_shared<InstrumentBuffers>()),
      reverbSendBuffer(2, MAX_HANDLED_SIZE_FROM_HOST),
      echoSendBuffer(2, MAX_HANDLED_SIZE_FROM_HOST)
{
    groupBufferA.clear();
    groupBufferB.clear();
    reverbSendBuffer.clear();
    echoSendBuffer.clear();
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
        (*instrumentBuffers)[static_cast<size_t>(i)].setGroup(i < 3 ? 0 : 1);

    groupStripA.update();
    groupStripB.update();
    mainStrip.update();
    reverb.clearBuffers();
    reverb.setParams(params);
    reverb.updateReverb();
    updateEcho();
}

void BusMixer::clearStretch(int start, int num)
{
    groupBufferA.clear(start, num);
    groupBufferB.clear(start, num);
    reverbSendBuffer.clear(start, num);
    echoSendBuffer.clear(start, num);
}

void BusMixer::updateStrip(int strip)
{
    if (strip == 0)
        groupStripA.update();
    else if (strip == 1)
        groupStripB.update();
    else if (strip == 2)
        mainStrip.update();
}

void BusMixer::updateEcho()
{
    float beatsPerSecond = static_cast<float>(g_bpm.load()) / 60.0f;
    if (beatsPerSecond < 0.01f || beatsPerSecond > 16.0f)
    {
        DBG2("bad bpm from JUCE %f", g_bpm.load());
        beatsPerSecond = 2.0f;
    }
    echo.updateEchoValues(1.0, params[800], params[801], params[802], params[803],
                          static_cast<double>(beatsPerSecond));
}

void BusMixer::recomputePanGains()
{
    const float halfPower = std::sqrt(0.5f);
    for (int i = 0; i < 10; ++i)
    {
        const float volume = static_cast<float>(params[i * 50 + 47]);
        const float pan = static_cast<float>(params[i * 50 + 46]);
        auto& buffer = (*instrumentBuffers)[static_cast<size_t>(i)];
        buffer.gains[0] = volume * std::sqrt(1.0f - pan) * halfPower;
        buffer.gains[1] = volume * std::sqrt(pan) * halfPower;
    }
}

namespace
{
// Largest magnitude over channels 0 and 1 of a stretch, as IEEE bits: positive
// floats order like their bit patterns, and infinity and NaN lie above every
// finite value. With the sign bit cleared the bits are non-negative as signed
// 32-bit integers too, so SSE2's signed compare orders them; four accumulators
// of four lanes each keep the compares independent.
std::uint32_t peakMagnitudeBits(const juce::AudioBuffer<float>& buffer, int start, int num)
{
    std::uint32_t peak = 0;
    const int channels = juce::jmin(2, buffer.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* samples = buffer.getReadPointer(ch, start);
        int i = 0;
#if defined(__SSE2__)
        const __m128i mask = _mm_set1_epi32(0x7fffffff);
        __m128i m0 = _mm_setzero_si128(), m1 = m0, m2 = m0, m3 = m0;
        auto maxInto = [](__m128i a, __m128i b) {
            const __m128i greater = _mm_cmpgt_epi32(b, a);
            return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
        };
        for (; i + 16 <= num; i += 16)
        {
            const auto* p = reinterpret_cast<const __m128i*>(samples + i);
            m0 = maxInto(m0, _mm_and_si128(_mm_loadu_si128(p), mask));
            m1 = maxInto(m1, _mm_and_si128(_mm_loadu_si128(p + 1), mask));
            m2 = maxInto(m2, _mm_and_si128(_mm_loadu_si128(p + 2), mask));
            m3 = maxInto(m3, _mm_and_si128(_mm_loadu_si128(p + 3), mask));
        }
        m0 = maxInto(maxInto(m0, m1), maxInto(m2, m3));
        std::uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), m0);
        for (const std::uint32_t lane : lanes)
            peak = lane > peak ? lane : peak;
#endif
        for (; i < num; ++i)
        {
            std::uint32_t bits;
            std::memcpy(&bits, samples + i, sizeof bits);
            bits &= 0x7fffffffu;
            peak = bits > peak ? bits : peak;
        }
    }
    return peak;
}

// The mixing passes below each do, per sample, the additions that JUCE's
// addFrom calls did one buffer after another (dest + source * gain, in the
// same order per destination), so every destination gets the same values;
// one pass reads each source once and the loops take AVX2 lanes where
// available. A gain of 0 adds a zero of the same value as skipping the call.

// A slot's stretch into its group bus (with the pan gains), returning the
// largest magnitude of the stretch as IEEE bits (as peakMagnitudeBits: at or
// above 0x7f800000 it holds an infinity or NaN, and the caller then rebuilds
// the bus without it).
TAPLO_AVX2_CLONES std::uint32_t mixSlotIntoBus(const float* __restrict left, const float* __restrict right,
                                              float gainLeft, float gainRight, float* __restrict busLeft,
                                              float* __restrict busRight, int num)
{
    std::int32_t peak = 0; // the masked bits are non-negative as signed integers too
    for (int i = 0; i < num; ++i)
    {
        std::int32_t bitsLeft, bitsRight;
        std::memcpy(&bitsLeft, left + i, sizeof bitsLeft);
        std::memcpy(&bitsRight, right + i, sizeof bitsRight);
        peak = std::max(peak, bitsLeft & 0x7fffffff);
        peak = std::max(peak, bitsRight & 0x7fffffff);
        busLeft[i] = busLeft[i] + left[i] * gainLeft;
        busRight[i] = busRight[i] + right[i] * gainRight;
    }
    return static_cast<std::uint32_t>(peak);
}

TAPLO_AVX2_CLONES void addInto(float* __restrict dest, const float* __restrict source, int num)
{
    for (int i = 0; i < num; ++i)
        dest[i] = dest[i] + source[i];
}

// One channel of the two group buses into the main output, the reverb send
// and the echo send (a null destination is not fed).
TAPLO_AVX2_CLONES void mixGroups(const float* __restrict a, const float* __restrict b, float* __restrict out,
                                 float* __restrict reverb, float reverbA, float reverbB, float* __restrict echo,
                                 float echoA, float echoB, int num)
{
    if (out != nullptr)
        for (int i = 0; i < num; ++i)
            out[i] = (out[i] + a[i]) + b[i];
    if (reverb != nullptr)
        for (int i = 0; i < num; ++i)
            reverb[i] = (reverb[i] + a[i] * reverbA) + b[i] * reverbB;
    if (echo != nullptr)
        for (int i = 0; i < num; ++i)
            echo[i] = (echo[i] + a[i] * echoA) + b[i] * echoB;
}

// The wet returns into one channel of the main output, reverb first (a null
// return is left out).
TAPLO_AVX2_CLONES void mixReturns(const float* __restrict reverb, const float* __restrict echo,
                                  float* __restrict out, int num)
{
    if (reverb != nullptr && echo != nullptr)
        for (int i = 0; i < num; ++i)
            out[i] = (out[i] + reverb[i]) + echo[i];
    else if (reverb != nullptr || echo != nullptr)
    {
        const float* wet = reverb != nullptr ? reverb : echo;
        for (int i = 0; i < num; ++i)
            out[i] = out[i] + wet[i];
    }
}

} // namespace

bool BusMixer::silenceIfNotFinite(juce::AudioBuffer<float>& buffer, int start, int num, float* peak)
{
    const std::uint32_t bits = peakMagnitudeBits(buffer, start, num);
    if (bits < 0x7f800000u)
    {
        if (peak != nullptr)
            std::memcpy(peak, &bits, sizeof bits);
        return false;
    }
    const int channels = juce::jmin(2, buffer.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
        buffer.clear(ch, start, num);
    nonFiniteSignalSeen = true;
    if (peak != nullptr)
        *peak = 0.0f;
    return true;
}

void BusMixer::mix(juce::AudioBuffer<float>& out, int start, int num)
{
    // Absurd values (a damaged state, say) can drive a voice or an effect to
    // infinity or NaN. Every stretch that feeds something with memory is checked
    // and silenced if so, and that effect forgets its past, so the instance
    // plays on once the values are sane again and its output stays finite.
    const bool multiOut = host->supportMultiOutputs();
    // Output channel c of the full layout belongs to bus c / 2; the processor
    // knows where each enabled bus lies in this block's buffer (null if not here).
    auto outputChannel = [&](int channel) -> float* {
        if (!multiOut)
            return nullptr;
        const int index = host->getOutputChannelIndex(channel);
        return index >= 2 && index < out.getNumChannels() ? out.getWritePointer(index, start) : nullptr;
    };
    for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
    {
        auto& buffer = (*instrumentBuffers)[static_cast<size_t>(i)];
        if (!buffer.usedThisBlock)
            continue;
        auto& bus = buffer.getGroup() == 0 ? groupBufferA : groupBufferB;
        // The slot's check for non-finite samples rides along with its bus
        // pass; a slot that fails is silenced and the bus is built again from
        // the slots before it, which gives the sums it had before this one.
        const std::uint32_t bits = mixSlotIntoBus(buffer.getReadPointer(0, start), buffer.getReadPointer(1, start),
                                                  buffer.gains[0].load(), buffer.gains[1].load(),
                                                  bus.getWritePointer(0, start), bus.getWritePointer(1, start), num);
        if (bits >= 0x7f800000u)
        {
            silenceIfNotFinite(buffer, start, num);
            buffer.recordLevel(0.0f);
            for (int ch = 0; ch < 2; ++ch)
                bus.clear(ch, start, num);
            for (int before = 0; before < i; ++before)
            {
                const auto& earlier = (*instrumentBuffers)[static_cast<size_t>(before)];
                if (earlier.usedThisBlock && &(earlier.getGroup() == 0 ? groupBufferA : groupBufferB) == &bus)
                    mixSlotIntoBus(earlier.getReadPointer(0, start), earlier.getReadPointer(1, start),
                                   earlier.gains[0].load(), earlier.gains[1].load(), bus.getWritePointer(0, start),
                                   bus.getWritePointer(1, start), num);
            }
            continue; // its own outputs get nothing but zeros
        }
        float peak;
        std::memcpy(&peak, &bits, sizeof peak);
        buffer.recordLevel(peak);
        if (float* outLeft = outputChannel(6 + 2 * i))
            addInto(outLeft, buffer.getReadPointer(0, start), num);
        if (float* outRight = outputChannel(7 + 2 * i))
            addInto(outRight, buffer.getReadPointer(1, start), num);
    }

    runGroupStrips(start, num);
    if (silenceIfNotFinite(groupBufferA, start, num))
        groupStripA.clearSignalState();
    if (silenceIfNotFinite(groupBufferB, start, num))
        groupStripB.clearSignalState();

    // The reverb also runs on while its tail still rings after both sends closed,
    // so the tail decays instead of stopping dead.
    const float reverbSendA = static_cast<float>(params[1000]);
    const float reverbSendB = static_cast<float>(params[1050]);
    const bool reverbRuns = reverbSendA > 0.0f || reverbSendB > 0.0f || reverb.soundReverberating();
    const float echoSendA = static_cast<float>(params[1001]);
    const float echoSendB = static_cast<float>(params[1051]);
    const bool echoRuns = echoSendA != 0.0f || echoSendB != 0.0f || echo.soundEchoing();

    const int outChannels = juce::jmin(2, out.getNumChannels());
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* a = groupBufferA.getReadPointer(ch, start);
        const float* b = groupBufferB.getReadPointer(ch, start);
        // Without a second main channel only the sends are fed.
        mixGroups(a, b, ch < outChannels ? out.getWritePointer(ch, start) : nullptr,
                  reverbRuns ? reverbSendBuffer.getWritePointer(ch, start) : nullptr, reverbSendA, reverbSendB,
                  echoRuns ? echoSendBuffer.getWritePointer(ch, start) : nullptr, echoSendA, echoSendB, num);
        if (float* groupOut = outputChannel(2 + ch))
            addInto(groupOut, a, num);
        if (float* groupOut = outputChannel(4 + ch))
            addInto(groupOut, b, num);
    }

    if (reverbRuns)
    {
        reverb.updateReverb();
        reverb.blockMultiTapBasedReverbWithDuckingAndGate(reverbSendBuffer, start, num);
        if (silenceIfNotFinite(reverbSendBuffer, start, num))
            reverb.clearBuffers();
    }
    if (echoRuns)
    {
        updateEcho();
        echo.blockBasedColorEcho(echoSendBuffer.getWritePointer(0, start), echoSendBuffer.getWritePointer(1, start),
                                 num);
        if (silenceIfNotFinite(echoSendBuffer, start, num))
            echo.clearBuffers();
    }
    for (int ch = 0; ch < outChannels; ++ch)
        mixReturns(reverbRuns ? reverbSendBuffer.getReadPointer(ch, start) : nullptr,
                   echoRuns ? echoSendBuffer.getReadPointer(ch, start) : nullptr, out.getWritePointer(ch, start), num);

    runMainStrip(out, start, num);
    if (silenceIfNotFinite(out, start, num))
        mainStrip.clearSignalState();
}

void BusMixer::runGroupStrips(int start, int num)
{
    // Both strips in one call: their tube stages run side by side.
    ChannelStrip::runStripPair(groupStripA, groupBufferA, groupStripB, groupBufferB, start, num);
}

void BusMixer::runMainStrip(juce::AudioBuffer<float>& out, int start, int num)
{
    if (out.getNumChannels() >= 2)
        mainStrip.runMainGroupStrip(out, start, num);
}

