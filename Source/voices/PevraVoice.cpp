#include "voices/PevraVoice.h"

#include "core/ParameterLabels.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"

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
      work(MAX_RENDER_CHUNK, 0.0f)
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
    const ParamValue* p = voiceParams;
    float* out = work.data();
    std::fill(out, out + count, 0.0f);
    thumpPlayer->fillBlock(out, count);

    const float duckStep = static_cast<float>(juce::MathConstants<double>::pi
                                              / (static_cast<double>(sampleRate) * thumpPlayer->getThumpLength()));
    const double sign = p[13] > 0.0 ? -1.0 : 1.0;
    // Read once per chunk rather than at every sample.
    const float eqLow = static_cast<float>(p[15]);
    const float eqMid = static_cast<float>(p[16]);
    const float eqHigh = static_cast<float>(p[17]);
    const long kind = std::lround(100.0f * static_cast<float>(p[24]));

    for (int i = 0; i < count; ++i)
    {
        if (0.2f > levelTarget)
        {
            goalPitch -= 5.0e-8f;
            if (goalPitch < 0.0f)
                goalPitch = 0.0f;
        }
        updatePitch();

        float pm = 1.0f;
        if (secondSineOn)
            pm = static_cast<float>(p[19] * fastmath::sin2pi(subPhase) * subEnvelope + 1.0);
        phase += pitch * pm;
        if (phase >= 1.0f)
            phase -= 1.0f;

        calcSubEnvelope();
        subPhase += static_cast<float>(pitch / (1.0 + (1.0 - p[20])));
        if (subPhase >= 1.0f)
            subPhase -= 1.0f;

        holdSamples -= 1;
        if (holdSamples <= 0 && levelTarget > 0.0f)
            levelTarget -= decayStep;
        if (levelTarget < 0.0f)
            levelTarget = 0.0f;
        if (holdSamples < 0)
            holdSamples = 0;

        level += (levelTarget - level) * levelSmoothing;

        float a = level;
        if (duckPhase < pi)
        {
            a = static_cast<float>(level - p[9] * (0.5 + 0.5 * static_cast<double>(std::cos(duckPhase))));
            duckPhase += duckStep;
        }

        float sub = 0.0f;
        if (secondSineOn)
            sub = static_cast<float>(0.5 * p[18] * fastmath::sin2pi(subPhase) * subEnvelope);

        float x = static_cast<float>(sign * (fastmath::sin2pi(phase) + sub) * a * eqVolumeFactor + out[i]);
        addNoise(x, level * eqVolumeFactor);

        x = 0.5f * x;
        warmEq.blockBasedWarmEq(&x, 1, eqLow, eqMid, eqHigh);
        x = 2.0f * x;

        runCompressor(x);

        if (kind == 0)
            saturate(x);
        else if (kind == 1)
            saturator.dist2(x);
        else if (kind == 2)
            saturator.dist3(x);
        else
            saturator.dist4(x);

        limiter.runLimiter(x);
        out[i] = velocityGain * x;
    }
}

void PevraVoice::updatePitch()
{
    const float mix = static_cast<float>(voiceParams[25]);
    if (secondSineOn && voiceParams[25] == 0.0)
    {
        pitch += (goalPitch - pitch) * glideCoefficient;
        return;
    }
    singleGlide += (goalPitch - singleGlide) * glideCoefficient;
    glideStage[0] += (goalPitch - glideStage[0]) * stageGlideCoefficient;
    glideStage[1] += (glideStage[0] - glideStage[1]) * stageGlideCoefficient;
    glideStage[2] += (glideStage[1] - glideStage[2]) * stageGlideCoefficient;
    pitch = (1.0f - mix) * singleGlide + mix * glideStage[2];
}

void PevraVoice::calcSubEnvelope()
{
    subEnvelope += subEnvelopeStep;
    setBetween(subEnvelope, subEnvelopeFloor, 1.0f);
}

void PevraVoice::addNoise(float& x, const float& amplitude)
{
    noiseEnvelope -= noiseEnvelope * noiseDecay;
    smoothedNoiseEnvelope += (noiseEnvelope - smoothedNoiseEnvelope) * noiseDecay;

    float r = noiseGenerator.nextBetween(-2.0f, 2.0f);
    r = r / (1.0f + std::abs(r));
    r = r * smoothedNoiseEnvelope;

    noiseColorCut -= 0.8f * noiseColorCut * noiseDecay;
    noiseLowPass[0] += (r - noiseLowPass[0]) * noiseColorCut;
    noiseLowPass[1] += (noiseLowPass[0] - noiseLowPass[1]) * noiseColorCut;

    float n = 5.0f * (noiseLowPass[0] - noiseLowPass[1]);
    n = n / (1.0f + std::abs(n));
    x += n * amplitude;
}

void PevraVoice::runCompressor(float& x)
{
    compressorHold -= 1;
    if (compressorHold <= 0)
        compressorGainTarget += (1.0f - compressorGainTarget) * 0.008f;
    else if (compressorHold < compressorMaxHold / 2)
        compressorGainTarget += (1.0f - compressorGainTarget) * 0.0005f;

    const float magnitude = std::abs(x);
    if (magnitude > 0.93f)
    {
        const float g = 1.0f / magnitude;
        if (compressorGainTarget > g)
            compressorGainTarget = g;
        compressorHold = compressorMaxHold;
    }
    compressorGain += (compressorGainTarget - compressorGain) * 0.008f;
    x = x * compressorGain;
}

void PevraVoice::saturate(float& x)
{
    const float y = drive * x;
    x = makeUp * y / (1.0f + std::abs(y));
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
