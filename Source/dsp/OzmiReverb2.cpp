#include "dsp/OzmiReverb2.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int feedbackTapLeft = 10851;
constexpr int feedbackTapRight = 11337;
// Below this (-100 dBFS) the send and the wet signal count as silent.
constexpr double tailSilence = 1.0e-5;
constexpr int tapCount = MultiTapAllPassFilter::tapCount;
constexpr int chunkFrames = MultiTapAllPassFilter::chunkFrames;

constexpr int tapTableLeft[tapCount] = { 7,   108,  180,  361,  1,    372,  377,  568,  801,
                                         1078, 377, 1457, 1888, 2355, 2384, 2437, 2450, 3559 };
constexpr int tapTableRight[tapCount] = { 9,   116,  140,  333,  1,    346,  351,  574,  813,
                                          1106, 351, 1503, 1900, 2363, 2400, 2471, 2448, 3599 };
// Pairs are taps (2, 3), (4, 5) ... (16, 17); the output sums read the frame
// before taps 5, 11 and 17.
constexpr int firstPairTap = 2;
constexpr int sumTaps[3] = { 5, 11, 17 };

// The network, run sample by sample, does per sample: the pair steps in pair
// order, the output sums, then writes the new frame. processChunk instead
// writes a chunk's frames first, then runs each pair step over the whole
// chunk, then reads the sums, and gets every value bit for bit the same when
// no frame's operations change order. That holds when, within one chunk:
// - no frame is changed by two different taps (they reach a frame 3 * their
//   distance samples apart), and a pair's two taps never touch the same frame;
// - no sum reads a frame that a later sample of the chunk changes (a tap t
//   above the sum's tap s changes it 3 * (t - s) - 1 samples later);
// - the feedback taps read frames no pair step touches any more;
// - a new frame is first touched 3 * (smallest tap) samples after it is
//   written, which is never before its write.
constexpr bool chunkIsExact(const int (&taps)[tapCount], int feedbackTap)
{
    int longest = 0;
    for (int i = firstPairTap; i < tapCount; ++i)
    {
        if (taps[i] < 1)
            return false;
        longest = taps[i] > longest ? taps[i] : longest;
        for (int j = firstPairTap; j < tapCount; ++j)
        {
            const int distance = taps[i] > taps[j] ? taps[i] - taps[j] : taps[j] - taps[i];
            if (distance != 0 && 3 * distance < chunkFrames)
                return false;
        }
        for (const int s : sumTaps)
            if (taps[i] > taps[s] && 3 * (taps[i] - taps[s]) - 1 < chunkFrames)
                return false;
    }
    for (int i = firstPairTap; i < tapCount; i += 2)
        if (taps[i] == taps[i + 1])
            return false;
    return feedbackTap > 3 * longest + 1 + chunkFrames && feedbackTap + chunkFrames <= MultiTapAllPassFilter::historyFrames;
}
static_assert(chunkIsExact(tapTableLeft, feedbackTapLeft) && chunkIsExact(tapTableRight, feedbackTapRight),
              "the chunked all-pass network would reorder operations");

// One pair step over `width` consecutive frames in one vector (GCC's vector
// extension; the instruction set decides how many registers it takes): each
// lane does a frame's a -= 0.4 b, then b += 0.4 a (in float, like the line).
template <int width>
[[gnu::always_inline]] inline void pairStepLanes(float* a, float* b)
{
    typedef float Frames __attribute__((vector_size(width * sizeof(float))));
    Frames x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    x = x - 0.4f * y;
    y = y + 0.4f * x;
    std::memcpy(a, &x, sizeof x);
    std::memcpy(b, &y, sizeof y);
}

// One pair step over `count` consecutive frames. The two ranges never
// overlap (checked above), so the frames run side by side: eight at a time,
// then four, two and one for the rest of a chunk, which is too short for a
// vectorised loop's own set-up to pay.
[[gnu::always_inline]] inline void pairStep(float* a, float* b, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        pairStepLanes<8>(a + i, b + i);
    if (i + 4 <= count)
    {
        pairStepLanes<4>(a + i, b + i);
        i += 4;
    }
    if (i + 2 <= count)
    {
        pairStepLanes<2>(a + i, b + i);
        i += 2;
    }
    if (i < count)
        pairStepLanes<1>(a + i, b + i);
}
} // namespace

MultiTapAllPassFilter::MultiTapAllPassFilter()
{
    for (auto& line : lines)
        line.reset(new float[lineFrames]());
    setTapPoints();
    clearBuffers();
}

void MultiTapAllPassFilter::setTapPoints()
{
    for (int i = 0; i < tapCount; ++i)
    {
        tapsLeft[i] = tapTableLeft[i];
        tapsRight[i] = tapTableRight[i];
    }
}

void MultiTapAllPassFilter::clearBuffers()
{
    for (auto& line : lines)
        std::fill(line.get(), line.get() + lineFrames, 0.0f);
    dampedLeft = 0.0;
    dampedRight = 0.0;
}

namespace
{
// processChunk's work. Always inlined, so that it takes the instruction set of
// its caller, and so that a constant count fixes its loops.
[[gnu::always_inline]] inline void runChunk(MultiTapAllPassFilter& filter, double* left, double* right, int count)
{
    auto& lines = filter.lines;
    int& writePosition = filter.writePosition;
    const float size = filter.size;
    const float colour = filter.colour;
    double& dampedLeft = filter.dampedLeft;
    double& dampedRight = filter.dampedRight;
    constexpr int lineFrames = MultiTapAllPassFilter::lineFrames;
    constexpr int historyFrames = MultiTapAllPassFilter::historyFrames;
    if (writePosition + count > lineFrames)
    {
        // Keep only what is still read, at the front.
        for (auto& line : lines)
            std::memmove(line.get(), line.get() + writePosition - historyFrames,
                         sizeof(float) * static_cast<size_t>(historyFrames));
        writePosition = historyFrames;
    }
    const double feedback = 0.2 + 0.6 * static_cast<double>(size);
    const double damping = 0.1 + 0.9 * static_cast<double>(colour) * static_cast<double>(colour);
    float* const lineLeft = lines[0].get() + writePosition;
    float* const lineRight = lines[1].get() + writePosition;

    // The damped feedback and the new frames.
    double dampedLefts[chunkFrames];
    double dampedRights[chunkFrames];
    double dl = dampedLeft;
    double dr = dampedRight;
    for (int k = 0; k < count; ++k)
    {
        dl = damping * static_cast<double>(lineLeft[k - feedbackTapLeft]) + (1.0 - damping) * dl;
        dr = damping * static_cast<double>(lineRight[k - feedbackTapRight]) + (1.0 - damping) * dr;
        lineLeft[k] = static_cast<float>(left[k] + feedback * dr);
        lineRight[k] = static_cast<float>(right[k] + feedback * dl);
        dampedLefts[k] = dl;
        dampedRights[k] = dr;
    }
    dampedLeft = dl;
    dampedRight = dr;

    for (int first = firstPairTap; first < tapCount; first += 2)
    {
        pairStep(lineLeft - 3 * tapTableLeft[first], lineLeft - 3 * tapTableLeft[first + 1], count);
        pairStep(lineRight - 3 * tapTableRight[first], lineRight - 3 * tapTableRight[first + 1], count);
    }

    const float* const sumLeft[3] = { lineLeft - 3 * tapTableLeft[sumTaps[0]] - 1,
                                       lineLeft - 3 * tapTableLeft[sumTaps[1]] - 1,
                                       lineLeft - 3 * tapTableLeft[sumTaps[2]] - 1 };
    const float* const sumRight[3] = { lineRight - 3 * tapTableRight[sumTaps[0]] - 1,
                                        lineRight - 3 * tapTableRight[sumTaps[1]] - 1,
                                        lineRight - 3 * tapTableRight[sumTaps[2]] - 1 };
    for (int k = 0; k < count; ++k)
    {
        const double sl = ((0.0 + static_cast<double>(sumLeft[0][k])) + static_cast<double>(sumLeft[1][k]))
                          + static_cast<double>(sumLeft[2][k]);
        const double sr = ((0.0 + static_cast<double>(sumRight[0][k])) + static_cast<double>(sumRight[1][k]))
                          + static_cast<double>(sumRight[2][k]);
        left[k] = dampedLefts[k] + 0.5 * sr;
        right[k] = dampedRights[k] + 0.5 * sl;
    }
    writePosition += count;
}
} // namespace

TAPLO_AVX2_CLONES void MultiTapAllPassFilter::processChunk(double* left, double* right, int count)
{
    if (count <= 0)
        return;
    jassert(count <= chunkFrames);
    // Every chunk of a block but the last is full: its length known when
    // compiled, the pair steps run without their remainder checks.
    if (count == chunkFrames)
        runChunk(*this, left, right, chunkFrames);
    else
        runChunk(*this, left, right, count);
}

OzmiReverb2::OzmiReverb2()
{
    inputLimiter.setLimiterMaxHold(50);
    inputLimiter.setLimiterCutoff(lowpassIIRFactor(500.0f));
    for (auto& limiter : outputLimiters)
    {
        limiter.setLimiterMaxHold(50);
        limiter.setLimiterCutoff(lowpassIIRFactor(500.0f));
    }
}

void OzmiReverb2::setParams(ParamValue* newParams)
{
    params = newParams;
    multiTap.setParams(newParams);
}

void OzmiReverb2::clearBuffers()
{
    multiTap.clearBuffers();
}

void OzmiReverb2::updateReverb()
{
    if (params == nullptr)
    {
        DBG2("WARNING: no params");
        return;
    }
    const ParamValue* p = params;
    multiTap.colour = static_cast<float>(p[751]);
    multiTap.size = static_cast<float>(p[750]);

    const float rate = g_samplerate;
    if (rate > 40000.0f && rate < 80000.0f)
        wetHighPassCoefficient[0] = wetHighPassCoefficient[1] = 0.003644f;
    if (rate > 80000.0f)
        wetHighPassCoefficient[0] = wetHighPassCoefficient[1] = 0.002122f;

    gateSpeed = lowpassIIRFactor(static_cast<float>(1.0 + p[752]));
    gateThreshold = static_cast<float>(0.25 * p[752] * p[752] * p[752]);
    duckThreshold = static_cast<float>(0.6 - 0.45 * p[753]);
    duckInputScale = static_cast<float>(2.0 * p[753]);
}

void OzmiReverb2::blockMultiTapBasedReverbWithDuckingAndGate(juce::AudioBuffer<float>& buffer, int startSample,
                                                             int numSamples)
{
    if (reverbMix < 0.005f || numSamples <= 0)
        return;
    if (startSample < 0 || startSample + numSamples > buffer.getNumSamples() || buffer.getNumChannels() < 2)
    {
        DBG2("WARNING: reverb stretch %i + %i outside buffer of %i samples, %i channels", startSample, numSamples,
             buffer.getNumSamples(), buffer.getNumChannels());
        return;
    }

    float* left = buffer.getWritePointer(0, startSample);
    float* right = buffer.getWritePointer(1, startSample);
    inputLimiter.runLimiterBlock(left, numSamples, 1.0f, 1.0f);

    const int holdSamples = static_cast<int>(static_cast<float>(g_samplerate)) / 30;
    double loudest = 0.0;
    // The running states in locals over the block: a store into the samples
    // could otherwise alias these float members and send them through memory.
    float highPassState[2] = { wetHighPassState[0], wetHighPassState[1] };
    float duck = duckGain;
    float gate = gateGain;
    float target = gateTarget;
    int hold = gateHold;
    const float highPassCoefficient[2] = { wetHighPassCoefficient[0], wetHighPassCoefficient[1] };
    const float duckAt = duckThreshold;
    const float duckScale = duckInputScale;
    const float gateAt = gateThreshold;
    const float gateRate = gateSpeed;
    for (int done = 0; done < numSamples; done += MultiTapAllPassFilter::chunkFrames)
    {
        const int count = std::min(MultiTapAllPassFilter::chunkFrames, numSamples - done);
        double wetLefts[MultiTapAllPassFilter::chunkFrames];
        double wetRights[MultiTapAllPassFilter::chunkFrames];
        for (int k = 0; k < count; ++k)
        {
            wetLefts[k] = 0.25 * static_cast<double>(left[done + k]);
            wetRights[k] = 0.25 * static_cast<double>(right[done + k]);
            loudest = std::max(loudest, std::max(std::abs(wetLefts[k]), std::abs(wetRights[k])));
        }
        multiTap.processChunk(wetLefts, wetRights, count);

        for (int k = 0; k < count; ++k)
        {
            const int i = done + k;
            double wetLeft = wetLefts[k];
            double wetRight = wetRights[k];

            // Wet high-pass: subtract a slow one-pole low-pass.
            const double highLeft = highPassCoefficient[0] * wetLeft + (1.0f - highPassCoefficient[0]) * highPassState[0];
            highPassState[0] = static_cast<float>(highLeft);
            wetLeft -= highLeft;
            const double highRight = highPassCoefficient[1] * wetRight + (1.0f - highPassCoefficient[1]) * highPassState[1];
            highPassState[1] = static_cast<float>(highRight);
            wetRight -= highRight;
            loudest = std::max(loudest, std::max(std::abs(wetLeft), std::abs(wetRight)));

            // Ducking by the wet level plus the dry send.
            double level = std::abs(wetLeft) + std::abs(left[i]) * static_cast<double>(duckScale);
            level = std::clamp(level, 0.0, 1.0);
            if (level > duckAt && duckAt / level < duck)
                duck = static_cast<float>(duckAt / level);

            // Gate with a hold of a thirtieth of a second.
            if (hold > 0)
                --hold;
            if (std::abs(wetLeft) > gateAt)
            {
                target = 1.0f;
                hold = holdSamples;
            }
            else if (hold <= 0)
                target = 0.0f;

            duck = 0.9998f * duck + 0.0002f;
            const float speed = target == 1.0f ? 10.0f * gateRate : gateRate;
            gate += (target - gate) * speed;

            const double gain = static_cast<double>(duck) * static_cast<double>(gate);
            left[i] = static_cast<float>(gain * wetLeft);
            right[i] = static_cast<float>(gain * wetRight);
        }
    }
    wetHighPassState[0] = highPassState[0];
    wetHighPassState[1] = highPassState[1];
    duckGain = duck;
    gateGain = gate;
    gateTarget = target;
    gateHold = hold;

    Limiter::runLimiterBlockPair(outputLimiters[0], left, outputLimiters[1], right, numSamples, 1.0f, 1.0f);

    if (loudest > tailSilence)
        tailCounter = static_cast<int>(static_cast<float>(g_samplerate));
    else if (tailCounter > 0)
    {
        tailCounter -= numSamples;
        if (tailCounter <= 0)
        {
            // The tail has died away: drop its inaudible rest for good.
            multiTap.clearBuffers();
            wetHighPassState[0] = wetHighPassState[1] = 0.0f;
        }
    }
}
