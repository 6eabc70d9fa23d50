#include "engine/DrumSlot.h"

#include "core/debug.h"

DrumSlot::DrumSlot()
{
    DBG2("%s", "");
}

DrumSlot::~DrumSlot()
{
    const juce::ScopedLock sl(slotLock);
    clearVectorsAndBuffers();
}

void DrumSlot::setSynth(PevraSynthesizer* owner)
{
    synth = owner;
}

void DrumSlot::setSectionNr(int slotNumber)
{
    const juce::ScopedLock sl(slotLock);
    sectionNr = slotNumber;
    setSectionNrIsRun = true;
}

void DrumSlot::setParams(double* bank)
{
    const juce::ScopedLock sl(slotLock);
    params = bank;
    setParamsIsRun = true;
}

void DrumSlot::setEventAggregator(std::shared_ptr<EventAggregator> aggregator)
{
    eventAggregator = std::move(aggregator);
}

void DrumSlot::clearVectorsAndBuffers()
{
    for (auto& voice : voices)
    {
        voice->stopNote(0.0f, false);
        voice->prepareForDestruction();
    }
    voices.clear();
}

void DrumSlot::setDrumType(DRUM_TYPE type)
{
    DBGCLASS_SCOPE();
    setDrumTypeIsRun = false;
    const juce::ScopedLock sl(slotLock);
    DBG2("after lock");

    clearVectorsAndBuffers();
    drumType = type;

    if (type >= DRUM_TYPE_KICK && type <= DRUM_TYPE_DUMMY)
    {
        // Every type holds the silent placeholder voice until its own voice set is built here.
        voices.push_back(std::make_shared<DummyDrum>(params, sectionNr, "DUMMYDRUM"));
    }
    else
    {
        DBG2("WARNING: unknown drum type");
    }

    for (auto& voice : voices)
        voice->setDefaultParams();

    setDrumTypeIsRun = true;
    DBG2("type %i - %s, sectionNr %i", static_cast<int>(type), drumTypeToName(type).toRawUTF8(), sectionNr);
}

bool DrumSlot::initialized() const
{
    return setSectionNrIsRun && setParamsIsRun && setDrumTypeIsRun && !voices.empty();
}

bool DrumSlot::readyForNotes() const
{
    return setDrumTypeIsRun && setParamsIsRun;
}

BaseVoice* DrumSlot::noteOn(const juce::MidiMessage&)
{
    const juce::ScopedLock sl(slotLock);
    const juce::ScopedLock vl(voiceLock);

    for (auto& voice : voices)
        if (voice->isVoiceActive())
            voice->stopNote(0.0f, true);

    for (auto& voice : voices)
        if (!voice->isVoiceActive())
            return voice.get();

    DBG2("WARNING: returning nullptr, this means no free voice to play");
    return nullptr;
}

void DrumSlot::setDirty(bool)
{
    // Only a kick slot renders ahead of time; no other type has anything to refresh.
}

bool DrumSlot::isDirty() const
{
    return drumType.load() != DRUM_TYPE_KICK;
}

bool DrumSlot::dirtyApplicable() const
{
    return false;
}
