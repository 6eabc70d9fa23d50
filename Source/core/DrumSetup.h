#pragma once
// The drum type of each of the twelve slots, and the MIDI notes that reach them:
// the first ten slots share 24 notes, one per slot, two (closed, open) for a hi-hat.

#include <JuceHeader.h>

#include <atomic>
#include <vector>

enum DRUM_TYPE : int
{
    DRUM_TYPE_KICK = 0,
    DRUM_TYPE_HIHAT = 1,
    DRUM_TYPE_TOM = 2,
    DRUM_TYPE_SNARE = 3,
    DRUM_TYPE_CYMBAL = 4,
    DRUM_TYPE_SAMPLE = 5,
    DRUM_TYPE_ZINTU = 6,
    DRUM_TYPE_DUMMY = 7
};

// "kick", "hihat", ...; "unknown" (with a warning) for any other value.
juce::String drumTypeToName(DRUM_TYPE type);

// The types the user may choose, in menu order (no Zintu, no placeholder).
extern const std::vector<DRUM_TYPE> DRUM_TYPES;

class DrumSetup
{
public:
    static constexpr int numSlots = 12;
    static constexpr int numNoteSlots = 10; // slots reached by MIDI notes and the sequencer
    static constexpr int numNotes = 24;

    // Default kit: kick x3, hihat x2, tom x3, snare, cymbal, tom x2.
    DrumSetup();
    // A copy takes each value once.
    DrumSetup(const DrumSetup& other);
    DrumSetup& operator=(const DrumSetup& other);

    // Recomputes the start notes of slots 0 to 9 from drumType.
    void updateStartNoteMap();
    // The number of notes taken by the slots before slot i.
    int privateStartNoteFor(int i) const;
    // True when slot i is a hi-hat (two notes).
    bool doubleNoteFor(int i) const;
    // First note of slot i (0 for slots without one).
    int startNoteFor(int i) const;
    // The slot (0 to 9) that takes the note, or -1.
    int noteToSection(int note) const;
    // Name of slot i's drum type.
    juce::String asString(int i) const;

    // Written by the message thread and by a restore on the host's thread while
    // the message and audio threads read them: each entry is one atomic value.
    std::atomic<int> drumType[numSlots];
    std::atomic<int> startNoteMap[numNotes];
};
