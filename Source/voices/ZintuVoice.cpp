/*
 * Turns two prebuilt curves into sound: the setters store a length or top pitch and rebuild the
 * curves, and the render loop only reads them at the play position. Each setter changes its own
 * voice under that voice's lock, releases it, then repeats the call on the peers. Since peers may
 * point back at the caller, a voice that already holds the value returns early, which ends the
 * round. Starting a note resets phase, tail and play position; rendering then advances them block
 * by block until the curve runs out or the tail has faded.
 */
#include "voices/ZintuVoice.h"

#include "core/ParameterLabels.h"
#include "core/debug.h"
#include "voices/PeerSet.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"

#include <algorithm>
#include <cmath>

juce::CriticalSection g_zintuLock;

ZintuVoice::ZintuVoice(ParamValue* params_, int sectionNr_, std::string name_)
    : BaseVoice(sectionNr_, params_),
      voiceName(std::move(name_)),
      workBuffer(2, MAX_HANDLED_SIZE_FROM_HOST)
{
    const juce::ScopedLock sl(g_zintuLock);
    // Per-sample decay factors for the two release stages. holdCoefficient stays at 1.0, which
    // leaves the gain of a held note unchanged.
    slowTailCoefficient = 1.0f - lowpassIIRFactor(30.0f);
    fastTailCoefficient = 1.0f - lowpassIIRFactor(100.0f);
    saturators[0].reset(0.0f);
    saturators[1].reset(0.0f);
    workBuffer.clear();
}

ZintuVoice::~ZintuVoice()
{
    // Declared outside the inner block so that the references are dropped after both locks are
    // released; a peer whose last reference is here then runs its own destructor without them.
    std::vector<std::shared_ptr<ZintuVoice>> released;
    {
        const juce::ScopedLock global(g_zintuLock);
        const juce::ScopedLock own(lock);
        released.swap(peers);
    }
}

void ZintuVoice::addPeer(std::shared_ptr<ZintuVoice> peer)
{
    addPeerToSet(this, peers, std::move(peer));
}

// Voices that hold each other as shared pointers keep each other alive, so the destructor alone
// can't break such a ring; emptying the list here does.
void ZintuVoice::prepareForDestruction()
{
    std::vector<std::shared_ptr<ZintuVoice>> released;
    {
        const juce::ScopedLock global(g_zintuLock);
        const juce::ScopedLock own(lock);
        released.swap(peers);
    }
    // the peers may go with these references: let them go off the locks
}

std::vector<std::shared_ptr<ZintuVoice>> ZintuVoice::getPeers()
{
    // Returns a copy, so callers can walk the peers without holding this lock while the shared
    // pointers keep them alive.
    const juce::ScopedLock sl(lock);
    return peers;
}

void ZintuVoice::setDefaultParams()
{
    DBGCLASS_SCOPE();
    DBG2("voiceParams %p", static_cast<void*>(voiceParams));
    DBG2("params %p", static_cast<void*>(params));
    if (voiceParams == nullptr || params == nullptr)
    {
        DBG2("bad params %p or voiceParams %p", static_cast<void*>(params), static_cast<void*>(voiceParams));
        return;
    }
    writeDrumTypeDefaults(DRUM_TYPE_ZINTU, sectionNr, voiceParams);
    setSplineEnvelopeLength(static_cast<float>(voiceParams[5]));
}

int ZintuVoice::lengthInSamplesFor(float seconds)
{
    const float samples = seconds * static_cast<float>(g_samplerate);
    // Written as a negated comparison so that a NaN, which fails every comparison, ends up here
    // together with negative lengths.
    if (! (samples >= 0.0f))
    {
        DBG2("WARNING: bad note length %f s", static_cast<double>(seconds));
        return 0;
    }
    // Must come before the cast, because converting a float beyond the range of int is undefined.
    if (samples > static_cast<float>(MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES))
    {
        DBG2("WARNING: note length %f s cut to %i samples", static_cast<double>(seconds),
             MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
        return MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES;
    }
    return static_cast<int>(samples);
}

void ZintuVoice::setSplineEnvelopeLength(float p)
{
    setSplineEnvelopeLengthInSeconds(0.02f + 0.98f * p);
}

void ZintuVoice::setSplineEnvelopeLengthInSeconds(float seconds)
{
    // This exact comparison stops the round through the peers. A NaN never matches, so it goes on
    // to the finite check below, without which it would be passed around endlessly.
    if (seconds == splineEnvelopeLengthInSeconds.load())
    {
        DBG2("already up to date. %p", static_cast<void*>(this));
        DBG2("splineEnvelopeLengthInSeconds %f", static_cast<double>(seconds));
        DBG2("splineEnvelopeLengthInSamples %i", splineEnvelopeLengthInSamples.load());
        return;
    }
    if (! std::isfinite(seconds))
    {
        DBG2("WARNING: bad note length %f s", static_cast<double>(seconds));
        return;
    }
    {
        const juce::ScopedLock sl(lock);
        splineEnvelopeLengthInSeconds = seconds;
        splineEnvelopeLengthInSamples = lengthInSamplesFor(seconds);
        DBG2("updating. %p", static_cast<void*>(this));
        DBG2("splineEnvelopeLengthInSeconds %f", static_cast<double>(seconds));
        DBG2("splineEnvelopeLengthInSamples %i", splineEnvelopeLengthInSamples.load());
    }
    // Runs after the lock is released, since a rebuild also visits the peers. The loop below still
    // matters when a rebuild returns early, for example with no parameter block set; peers that
    // already follow return at once.
    updateAmplitudeEnvelope();
    updatePitchEnvelope();
    for (auto& p : getPeers())
        p->setSplineEnvelopeLengthInSeconds(seconds);
}

// The length in seconds is unchanged here, so the seconds setter would return early; this compares
// sample counts instead. A note of 0.5 s goes from 22050 samples at 44100 Hz to 24000 at 48000 Hz.
void ZintuVoice::updateSampleRate()
{
    {
        const juce::ScopedLock sl(lock);
        const int samples = lengthInSamplesFor(splineEnvelopeLengthInSeconds.load());
        if (samples == splineEnvelopeLengthInSamples.load())
            return;
        splineEnvelopeLengthInSamples = samples;
        DBG2("new sample rate %f, splineEnvelopeLengthInSamples %i", static_cast<double>(g_samplerate.load()),
             samples);
    }
    updateAmplitudeEnvelope();
    updatePitchEnvelope();
    for (auto& p : getPeers())
        p->updateSampleRate();
}

void ZintuVoice::setTopPitch(float p)
{
    // The square gives the lower pitches more of the knob's travel: p = 0.5 yields 100 + 0.25 x
    // 19900 = 5075 Hz.
    const float hz = 100.0f + p * p * 19900.0f;
    if (! std::isfinite(hz))
    {
        DBG2("WARNING: bad top pitch value %f", static_cast<double>(p));
        return;
    }
    if (hz == topPitchHz.load())
    {
        DBG2("already up to date with pitch - topPitchHz%f", static_cast<double>(hz));
        return;
    }
    {
        const juce::ScopedLock sl(lock);
        topPitchHz = hz;
    }
    // Passes p rather than hz, so each peer computes the identical float and the equality check
    // above can end the round.
    for (auto& peer : getPeers())
        peer->setTopPitch(p);
}

void ZintuVoice::updateAmplitudeEnvelope()
{
    updateEnvelope(Curve::amplitude);
}

void ZintuVoice::updatePitchEnvelope()
{
    updateEnvelope(Curve::pitch);
}

// Rebuilds one curve under the lock and takes the seconds and the peer list in the same locked
// section, so they belong together. An update that reports no change goes no further, which ends
// the recursion between peers.
void ZintuVoice::updateEnvelope(Curve curve)
{
    bool changed = false;
    float seconds = 0.0f;
    std::vector<std::shared_ptr<ZintuVoice>> currentPeers;
    {
        const juce::ScopedLock sl(lock);
        DBG2("%p", static_cast<void*>(this));
        const int length = splineEnvelopeLengthInSamples.load();
        if (length < 1)
        {
            DBG2("WARNING splineEnvelopeLengthInSamples %i", length);
            return;
        }
        double* block = curve == Curve::amplitude ? amplitudeSplineParams : pitchSplineParams;
        if (block == nullptr)
        {
            DBG2("WARNING: no spline parameter block yet");
            return;
        }
        SplineEnvelope& envelope = curve == Curve::amplitude ? amplitudeSplineEnvelope : pitchSplineEnvelope;
        changed = envelope.update(block, length);
        seconds = splineEnvelopeLengthInSeconds.load();
        currentPeers = peers;
    }
    if (! changed)
        return;
    // The peers follow off this voice's lock, so no thread holds two voice locks.
    for (auto& p : currentPeers)
    {
        // A peer with another length needs both curves rebuilt, which the length setter does; with
        // an equal length this one curve is enough.
        if (p->splineEnvelopeLengthInSeconds.load() != seconds)
            p->setSplineEnvelopeLengthInSeconds(seconds);
        else
            p->updateEnvelope(curve);
    }
}

void ZintuVoice::startNote(int, float velocity, juce::SynthesiserSound*, int)
{
    const juce::ScopedLock global(g_zintuLock);
    const juce::ScopedLock own(lock);
    velocityGain = getVelocity(velocity, params);
    tailOff = false;
    fastTailOff = false;
    for (int ch = 0; ch < 2; ++ch)
    {
        tailTarget[ch] = 1.0f;
        tailGain[ch] = 1.0f;
        saturators[ch].reset(static_cast<float>(voiceParams[3]));
        phase[ch] = 0.0f;
    }
    DBG2("splineEnvelopeLengthInSamples %i", splineEnvelopeLengthInSamples.load());
    playPosition = 0;
}

// Releases in stages: the first call with tail-off starts the slow fade, a second switches to the
// fast one, and a third, or a call without tail-off, ends the note at once. The early returns
// leave the note active so that rendering can finish the fade.
void ZintuVoice::stopNote(float, bool allowTailOff)
{
    const juce::ScopedLock sl(lock);
    if (allowTailOff)
    {
        if (! tailOff)
        {
            tailOff = true;
            return;
        }
        if (! fastTailOff)
        {
            fastTailOff = true;
            return;
        }
    }
    DBG2("no tailoff");
    for (int ch = 0; ch < 2; ++ch)
    {
        tailTarget[ch] = 1.0f;
        tailGain[ch] = 1.0f;
    }
    clearCurrentNote();
}

float ZintuVoice::tailCoefficient() const
{
    // Tested first because tailOff stays set during the fast stage.
    if (fastTailOff)
        return fastTailCoefficient;
    if (tailOff)
        return slowTailCoefficient;
    return holdCoefficient;
}

void ZintuVoice::renderNextBlock(juce::AudioBuffer<float>& out, int startSample, int numSamples)
{
    const juce::ScopedLock global(g_zintuLock);
    const juce::ScopedLock own(lock);

    const int length = splineEnvelopeLengthInSamples.load();
    if (length == 0)
    {
        DBG2("splineEnvelopelength is 0");
        clearCurrentNote();
        return;
    }
    const bool pitchReady = pitchSplineEnvelope.ready();
    const bool amplitudeReady = amplitudeSplineEnvelope.ready();
    if (! pitchReady)
        DBG2("WARNING: pitchSplineEnvelope is not ready");
    if (! amplitudeReady)
        DBG2("WARNING: amplitudeSplineEnvelope is not ready");
    if (! pitchReady || ! amplitudeReady)
    {
        clearCurrentNote();
        return;
    }
    // A block that doesn't fit is skipped without ending the note, and the play position stays
    // where it is.
    if (startSample < 0 || numSamples < 0 || startSample + numSamples > out.getNumSamples()
        || numSamples > workBuffer.getNumSamples() || out.getNumChannels() < 1)
    {
        DBG2("WARNING: bad block, startSample %i numSamples %i", startSample, numSamples);
        return;
    }

    const int position = playPosition.load();
    // With length 4410 and position 4352, a block of 128 is cut to 58 samples and the note ends
    // after it. The clamp to 0 covers a note shortened below its play position.
    const int remaining = std::max(0, length - position);
    bool noteEnds = false;
    if (numSamples > remaining)
    {
        numSamples = remaining;
        noteEnds = true;
    }

    // In mono only channel 0 is computed, and the mix below adds it to both outputs.
    const bool stereo = voiceParams[39] > 0.0;
    const int computed = stereo ? 2 : 1;
    if (numSamples > 0)
    {
        const float* pitch = pitchSplineEnvelope.getBuffer()->getReadPointer(0, position);
        const float* amplitude = amplitudeSplineEnvelope.getBuffer()->getReadPointer(0, position);
        // Cycles per sample for a curve value of 1. With a top pitch of 1000 Hz at 48000 Hz, a
        // curve value of 0.5 advances the phase by about 0.0104 cycles, a 500 Hz tone.
        const float hzPerUnit = topPitchHz.load() / static_cast<float>(g_samplerate);
        const float twoPi = 6.2831855f;

        for (int ch = 0; ch < computed; ++ch)
        {
            float* work = workBuffer.getWritePointer(ch);
            float ph = phase[ch];
            for (int k = 0; k < numSamples; ++k)
            {
                ph += pitch[k] * hzPerUnit;
                // Phase is counted in cycles; wrapping keeps it small so that float precision
                // holds over the note. One correction suffices while a step is below one cycle.
                if (ph > 1.0f)
                    ph -= 1.0f;
                else if (ph < 0.0f)
                    ph += 1.0f;
                work[k] = std::sin(twoPi * ph);
            }
            phase[ch] = ph;

            const float c = tailCoefficient(); // a tail-off started meanwhile applies from here
            for (int k = 0; k < numSamples; ++k)
            {
                // Two smoothing steps in series make the fade begin gently: with c = 0.99 the
                // first sample gives a target of 0.99 but a gain of 0.9999. With c = 1 both stay
                // at 1.
                tailTarget[ch] = c * tailTarget[ch];
                tailGain[ch] = c * tailGain[ch] + (1.0f - c) * tailTarget[ch];
                work[k] = tailGain[ch] * velocityGain * amplitude[k] * work[k];
            }
            // amplitude[0] is the curve at the start of this block. Where the curve itself is
            // nearly silent, the faded tail doesn't end the note, which then runs to its full
            // length.
            if (tailGain[ch] <= 0.001f && velocityGain * amplitude[0] > 0.05f)
                noteEnds = true;
        }
        playPosition = position + numSamples;

        const auto low = static_cast<float>(voiceParams[0]);
        const auto mid = static_cast<float>(voiceParams[1]);
        const auto high = static_cast<float>(voiceParams[2]);
        for (int ch = 0; ch < computed; ++ch)
        {
            float* work = workBuffer.getWritePointer(ch);
            warmEqs[ch].blockBasedWarmEq(work, numSamples, low, mid, high);
            // the voice's own sound is saturated, before it joins the slot's buffer
            saturators[ch].blockBasedSaturate(work, numSamples, voiceParams[4]);
        }

        out.addFrom(0, startSample, workBuffer, 0, 0, numSamples);
        if (out.getNumChannels() > 1)
            out.addFrom(1, startSample, workBuffer, stereo ? 1 : 0, 0, numSamples);
    }

    // Comes after the mix, so the last, shortened block is still heard.
    if (noteEnds)
    {
        DBG2("clearing note");
        clearCurrentNote();
    }
}

float ZintuVoice::getFloatPosition()
{
    const int length = splineEnvelopeLengthInSamples.load();
    if (length == 0)
    {
        DBG2("WARNING: processedSampleLength %f", static_cast<double>(length));
        return -1.0f;
    }
    return static_cast<float>(playPosition.load()) / static_cast<float>(length);
}

int ZintuVoice::yPosToHz(float v) const
{
    const float hz = topPitchHz.load() * v;
    // The negated test also catches NaN, and the limit lies below the largest int, so the cast
    // stays defined.
    if (! (std::abs(hz) < 2.0e9f))
        return 0; // not a frequency (a NaN or an absurd position)
    return static_cast<int>(hz);
}
