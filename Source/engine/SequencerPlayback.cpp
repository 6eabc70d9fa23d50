// The engine's built-in sequencer playback. In sequencer mode a MIDI note-on
// (or the sequencer page's start, through the command queue) starts pattern
// note % 12 from its first step; all-notes-off or all-sound-off stops it. Each
// block is cut at the steps: at a step every lane whose point is set plays its
// start note (its second note when the point is open), lanes may gain a hit or
// drop one by their extra and skip chances, and the odd steps move later or
// earlier by the shuffle. At the pattern's end it loops (loop mode, or auto-play
// without a playing host) or stops. The patterns and settings are the
// instance's SequencerStore; steps read single points, so an editor or a
// restore may write a pattern meanwhile. Audio thread, under the engine's lock,
// except the two calls from the sequencer page, which only queue commands.
#include "engine/PevraSynthesizer.h"

#include "core/SequencerPattern.h"
#include "core/debug.h"
#include "engine/EngineHost.h"

#include <cmath>
#include <cstdlib>

void PevraSynthesizer::startSequencerAutoPlay(int note)
{
    if (!sequencer.sequencerMode)
    {
        DBG2("WARNING: not in sequenvcer mode");
        return;
    }
    commands.push(EngineCommandQueue::Type::sequencerStart, note);
}

void PevraSynthesizer::setAutoplaySequencerPattern(int pattern)
{
    if (pattern < 0 || pattern >= SEQUENCER_PATTERNS)
    {
        DBG2("WARNING: no pattern %i", pattern);
        return;
    }
    commands.push(EngineCommandQueue::Type::sequencerPattern, pattern);
}

void PevraSynthesizer::updateShuffle()
{
    const double stepsPerSecond = 4.0 * g_bpm.load() / 60.0;
    const double samplesPerStep = g_samplerate_double.load() / stepsPerSecond;
    const float amount = sequencer.sequencerShuffle * 0.8f;
    shuffleSamples = static_cast<int>(static_cast<double>(std::pow(amount, 1.4f)) * samplesPerStep);
}

float PevraSynthesizer::randomUnit()
{
    return static_cast<float>(std::rand()) / 2147483648.0f;
}

void PevraSynthesizer::sequencerMidiEvent(const juce::MidiMessage& m)
{
    if (m.isNoteOn())
    {
        activeSequencerPattern = m.getNoteNumber() % SEQUENCER_PATTERNS;
        sequencerPosition = 0.0;
        sequencerPatternPlaying = true;
        samplesUntilNextSequencerTrig = 0.0f;
        updateShuffle();
    }
    else if (m.isAllNotesOff() || m.isAllSoundOff())
    {
        allNotesOff(m.getChannel(), true);
        sequencerPosition = 0.0;
        sequencerPatternPlaying = false;
        sequencer.sequencerAutoPlayMode = false;
        // Posted as a time for the timer to poll: nothing is allocated here.
        redrawDueMs = nowMs() + 500;
    }
}

void PevraSynthesizer::renderSequencer(juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi, int start,
                                       int numSamples)
{
    const double stepsPerSecond = 4.0 * g_bpm.load() / 60.0;
    const double samplesPerStep = g_samplerate_double.load() / stepsPerSecond;
    const bool shuffleOn = sequencer.sequencerShuffle > 0.005f;

    auto it = midi.findNextSamplePosition(start);
    while (numSamples > 0)
    {
        // The next note-on, all-notes-off or all-sound-off in the rest of the block;
        // anything else is passed over.
        bool haveEvent = false;
        bool eventIsNoteOn = false;
        int eventPosition = 0;
        juce::MidiMessage event;
        while (it != midi.cend())
        {
            const auto metadata = *it;
            if (metadata.samplePosition >= start + numSamples)
                break;
            ++it;
            if (metadata.numBytes < 1 || metadata.numBytes > 3)
                continue;
            const auto message = metadata.getMessage();
            const bool noteOn = message.isNoteOn();
            if (noteOn || message.isAllNotesOff() || message.isAllSoundOff())
            {
                haveEvent = true;
                eventIsNoteOn = noteOn;
                eventPosition = juce::jmax(start, metadata.samplePosition);
                event = message;
                break;
            }
        }

        const int numThisTime = haveEvent ? eventPosition - start : numSamples;
        int pos = start;
        int remaining = numThisTime;
        while (remaining > 0)
        {
            // Only the old pattern's steps in the last moment before a pattern note are dropped.
            const bool noteOnPending = eventIsNoteOn && (start + numThisTime - pos) < patternChangeGuardSamples;
            triggerSequencerPatternStep(shuffleOn, static_cast<float>(shuffleSamples), noteOnPending,
                                        samplesPerStep);

            int sequencerNumThisTime = remaining;
            if (sequencerPatternPlaying && static_cast<float>(sequencerNumThisTime) > samplesUntilNextSequencerTrig)
            {
                sequencerNumThisTime = static_cast<int>(std::ceil(samplesUntilNextSequencerTrig));
                if (sequencerNumThisTime <= 0)
                {
                    DBG2("WARNING: sequencerNumThisTime %i - running one sample at the time. turning shuffe-knob or changing tempo?",
                         sequencerNumThisTime);
                    sequencerNumThisTime = 1;
                }
            }

            renderBlocks(out, pos, remaining, sequencerNumThisTime);
            pos += sequencerNumThisTime;
            remaining -= sequencerNumThisTime;

            if (sequencerPatternPlaying)
            {
                samplesUntilNextSequencerTrig -= static_cast<float>(sequencerNumThisTime);
                sequencerPosition = sequencerPosition.load() + sequencerNumThisTime / samplesPerStep;
                if (sequencerPosition.load() >= SEQUENCER_STEPS - 1.0e-6)
                    endOfPattern();
            }
        }

        if (haveEvent)
            sequencerMidiEvent(event);

        start += numThisTime;
        numSamples -= numThisTime;
    }
}

void PevraSynthesizer::endOfPattern()
{
    bool hostPlaying = false;
    if (auto* playHead = host->getHostPlayHead())
        if (const auto position = playHead->getPosition())
            hostPlaying = position->getIsPlaying();

    auto wrap = [this] { sequencerPosition = juce::jmax(0.0, sequencerPosition.load() - SEQUENCER_STEPS); };
    if (sequencer.sequencerAutoPlayMode && !hostPlaying)
    {
        updateShuffle();
        wrap();
    }
    else if (sequencer.sequencerLoopMode == 1)
    {
        wrap();
    }
    else
    {
        sequencerPatternPlaying = false;
    }
}

void PevraSynthesizer::triggerSequencerPatternStep(bool shuffleOn, float swing, bool noteOnPending,
                                                   double samplesPerStep)
{
    if (!sequencerPatternPlaying || samplesUntilNextSequencerTrig > 0.0f)
        return;

    const bool editorOpen = host->isEditorOpen();
    const double position = sequencerPosition.load();
    const int step = static_cast<int>(position + 0.01);
    if (step >= SEQUENCER_STEPS)
    {
        DBG2("WARNING: too high pos %i", step);
        return;
    }

    auto* pattern = sequencer.getSequencerPattern(activeSequencerPattern.load());
    for (int lane = 0; lane < SEQUENCER_LANES; ++lane)
    {
        const float extra = sequencer.extraProbability[lane].load(std::memory_order_relaxed);
        const bool extraHit = extra > 0.0f && extra > randomUnit();
        if (!extraHit)
        {
            const float skip = sequencer.skipProbability[lane].load(std::memory_order_relaxed);
            if (skip > 0.0f && skip > randomUnit())
                continue;
        }
        // One relaxed load per flag: an editor or a restore may be writing the pattern.
        const auto* point = pointInPattern(pattern, lane, step);
        const bool trig = point->trig.load();
        const bool open = point->open.load();
        if (!trig && !extraHit)
            continue;
        if (noteOnPending && position > 0.5)
        {
            DBG2("skip this drum, less than 100 samples until new pattern, sequencerPosition %f, activeSequencerPattern %i",
                 position, activeSequencerPattern.load());
            break;
        }
        const int note = laneStartNote[lane] + (open ? 1 : 0);
        onNoteOn(juce::MidiMessage::noteOn(1, note, 1.0f));
        if (editorOpen && eventAggregator != nullptr)
            eventAggregator->postEvent(EVENT_NOTE_PLAYED, note % DrumSetup::numNotes, false);
    }

    const float carried = samplesUntilNextSequencerTrig;
    double next = samplesPerStep + carried;
    if (shuffleOn)
        next += (step % 2 == 0) ? swing : -swing; // the step read above: immune to rounding of the position
    samplesUntilNextSequencerTrig = static_cast<float>(next);
}
