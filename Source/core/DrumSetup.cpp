/*
 * Turns a kit of drum types into a table of start notes and looks notes up in it. The table is
 * derived from the types but stored apart, so code that writes a type must call
 * updateStartNoteMap() before the lookups reflect it. A slot's start is the sum of the widths
 * before it, so one changed type can move each later slot.
 */
#include "core/DrumSetup.h"

#include "core/debug.h"

const std::vector<DRUM_TYPE> DRUM_TYPES = {DRUM_TYPE_KICK,  DRUM_TYPE_HIHAT,  DRUM_TYPE_TOM,
                                           DRUM_TYPE_SNARE, DRUM_TYPE_CYMBAL, DRUM_TYPE_SAMPLE};

juce::String drumTypeToName(DRUM_TYPE type)
{
    switch (type)
    {
        case DRUM_TYPE_KICK: return "kick";
        case DRUM_TYPE_HIHAT: return "hihat";
        case DRUM_TYPE_TOM: return "tom";
        case DRUM_TYPE_SNARE: return "snare";
        case DRUM_TYPE_CYMBAL: return "cymbal";
        case DRUM_TYPE_SAMPLE: return "sample";
        case DRUM_TYPE_ZINTU: return "zintu";
        case DRUM_TYPE_DUMMY: return "dummy";
        default: break;
    }
    DBG2("WARNING: trying to get name of unkown drum");
    return "unknown";
}

DrumSetup::DrumSetup()
{
    // The update below fills only entries 0 to 9; the rest keep this zero.
    for (auto& note : startNoteMap)
        note = 0;

    const int defaultKit[numSlots] = {DRUM_TYPE_KICK, DRUM_TYPE_KICK,  DRUM_TYPE_KICK,  DRUM_TYPE_HIHAT,
                                      DRUM_TYPE_HIHAT, DRUM_TYPE_TOM,  DRUM_TYPE_TOM,   DRUM_TYPE_TOM,
                                      DRUM_TYPE_SNARE, DRUM_TYPE_CYMBAL, DRUM_TYPE_TOM, DRUM_TYPE_TOM};
    for (int i = 0; i < numSlots; ++i)
        drumType[i] = defaultKit[i];

    updateStartNoteMap();
}

DrumSetup::DrumSetup(const DrumSetup& other)
{
    *this = other;
}

// Atomics cannot be copied as a whole, so each entry is loaded and stored by itself.
DrumSetup& DrumSetup::operator=(const DrumSetup& other)
{
    for (int i = 0; i < numSlots; ++i)
        drumType[i] = other.drumType[i].load();
    for (int i = 0; i < numNotes; ++i)
        startNoteMap[i] = other.startNoteMap[i].load();
    return *this;
}

void DrumSetup::updateStartNoteMap()
{
    for (int j = 0; j < numNoteSlots; ++j)
        startNoteMap[j] = privateStartNoteFor(j);
}

int DrumSetup::privateStartNoteFor(int i) const
{
    if (i < 0 || i > numSlots)
    {
        DBG2("WARNING: bad slot %i", i);
        return 0;
    }

    int note = 0;
    // In the default kit slot 4 starts at 5: three kicks take 0 to 2 and the hi-hat in slot 3
    // takes 3 and 4.
    for (int j = 0; j < i; ++j)
        note += doubleNoteFor(j) ? 2 : 1;

    // Reached only for i = 12 with twelve hi-hats: 24 wraps to 0.
    if (note >= numNotes)
    {
        DBG2("WARNING: Bad note %i perhaps too many hihats.", note);
        return note % numNotes;
    }
    return note;
}

bool DrumSetup::doubleNoteFor(int i) const
{
    if (i < 0 || i >= numSlots)
    {
        DBG2("WARNING: bad slot %i", i);
        return false;
    }
    return drumType[i] == DRUM_TYPE_HIHAT;
}

int DrumSetup::startNoteFor(int i) const
{
    if (i < 0 || i >= numNotes)
    {
        DBG2("WARNING: too high drumNr %i", i);
        return 0;
    }
    return startNoteMap[i];
}

int DrumSetup::noteToSection(int note) const
{
    // Relies on start notes rising from slot to slot. In the default kit note 4 passes slot 3
    // (start 3), meets slot 4 (start 5) and yields 3.
    for (int j = 0; j < numNoteSlots; ++j)
    {
        if (startNoteMap[j] == note)
            return j;
        if (startNoteMap[j] > note)
            return j - 1; // the second note of the hi-hat before, or -1 below slot 0
    }

    // No later start note exists to reveal the last slot's second note, so it is tested here.
    const int last = numNoteSlots - 1;
    if (doubleNoteFor(last) && note == startNoteMap[last] + 1)
        return last;

    if (note >= numNotes)
        DBG2("WARNING: too high note");
    return -1;
}

juce::String DrumSetup::asString(int i) const
{
    if (i < 0 || i >= numSlots)
    {
        DBG2("WARNING: bad slot %i", i);
        return "unknown";
    }
    return drumTypeToName(static_cast<DRUM_TYPE>(drumType[i].load()));
}
