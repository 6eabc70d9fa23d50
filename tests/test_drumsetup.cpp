/*
 * Checks how a drum kit spreads its slots over the notes: a hi-hat slot takes two consecutive
 * notes, other types take one, and ten slots get start notes. The tests write drum types straight
 * into the setup, rebuild the start note map, and then read it in both directions, slot to note
 * and note to slot. Out-of-range input is checked through the returned fallback and the captured
 * warning.
 */
#include "core/DrumSetup.h"

#include "TestHelpers.h"
#include "core/debug.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
std::vector<int> startNotes(const DrumSetup& s)
{
    std::vector<int> notes;
    for (int j = 0; j < DrumSetup::numNoteSlots; ++j)
        notes.push_back(s.startNoteFor(j));
    return notes;
}

// Starts from the default kit and changes just the listed slots. The types are written directly,
// so the map has to be rebuilt before any note is looked up.
DrumSetup withTypes(std::initializer_list<std::pair<int, DRUM_TYPE>> changes)
{
    DrumSetup s;
    for (auto [slot, type] : changes)
        s.drumType[slot] = type;
    s.updateStartNoteMap();
    return s;
}
} // namespace

TEST(DrumTypes, NamesAndTheChoosableList)
{
    const char* names[] = {"kick", "hihat", "tom", "snare", "cymbal", "sample", "zintu", "dummy"};
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(drumTypeToName((DRUM_TYPE) t), names[t]);

    // The values just outside the eight named types, one on each side.
    for (int bad : {8, -1})
    {
        taplo_test::LogCapture log;
        EXPECT_EQ(drumTypeToName((DRUM_TYPE) bad), "unknown");
        EXPECT_TRUE(log.contains("WARNING: trying to get name of unkown drum"));
    }

    EXPECT_EQ(DRUM_TYPES, (std::vector<DRUM_TYPE>{DRUM_TYPE_KICK, DRUM_TYPE_HIHAT, DRUM_TYPE_TOM, DRUM_TYPE_SNARE,
                                                  DRUM_TYPE_CYMBAL, DRUM_TYPE_SAMPLE}));
}

TEST(DrumSetup, DefaultKit)
{
    DrumSetup s;
    EXPECT_EQ(std::vector<int>(s.drumType, s.drumType + 12), (std::vector<int>{0, 0, 0, 1, 1, 2, 2, 2, 3, 4, 2, 2}));
    // The hi-hats in slots 3 and 4 take notes 3-4 and 5-6, so slot 5 starts at 7. Slots 10 and 11
    // have a type but no start note of their own and read 0.
    EXPECT_EQ(startNotes(s), (std::vector<int>{0, 1, 2, 3, 5, 7, 8, 9, 10, 11}));
    for (int i = 10; i < 24; ++i)
        EXPECT_EQ(s.startNoteMap[i], 0);

    EXPECT_EQ(s.asString(9), "cymbal");
    EXPECT_EQ(s.asString(3), "hihat");
    EXPECT_TRUE(s.doubleNoteFor(3));
    EXPECT_FALSE(s.doubleNoteFor(5));
    EXPECT_EQ(s.startNoteFor(10), 0);
    EXPECT_EQ(s.startNoteFor(11), 0);
}

TEST(DrumSetup, DefaultKitNoteToSection)
{
    DrumSetup s;
    const int expected[12] = {0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 8, 9};

    taplo_test::LogCapture quiet;
    for (int note = 0; note < 12; ++note)
        EXPECT_EQ(s.noteToSection(note), expected[note]) << "note " << note;
    for (int note = 12; note < 24; ++note)
        EXPECT_EQ(s.noteToSection(note), -1) << "note " << note;
    EXPECT_EQ(s.noteToSection(-1), -1);
    // Notes 12 to 23 and -1 belong to no slot, yet that is no reason to warn. Asking also ends
    // this capture, before the next one begins.
    EXPECT_FALSE(quiet.contains("WARNING"));

    taplo_test::LogCapture log;
    EXPECT_EQ(s.noteToSection(24), -1);
    EXPECT_TRUE(log.contains("WARNING: too high note"));
}

TEST(DrumSetup, HiHatsMoveTheLaterStartNotes)
{
    struct Case
    {
        const char* what;
        DrumSetup setup;
        std::vector<int> starts;
    };
    // With slot 3 as a tom, slot 4 starts at 4 and, still being a hi-hat, pushes slot 5 to 6. Slot
    // 9 is the last with a start note, so making it a hi-hat moves none.
    const Case cases[] = {
        {"slot 9 hihat", withTypes({{9, DRUM_TYPE_HIHAT}}), {0, 1, 2, 3, 5, 7, 8, 9, 10, 11}},
        {"slot 3 tom", withTypes({{3, DRUM_TYPE_TOM}}), {0, 1, 2, 3, 4, 6, 7, 8, 9, 10}},
        {"slot 0 hihat", withTypes({{0, DRUM_TYPE_HIHAT}}), {0, 2, 3, 4, 6, 8, 9, 10, 11, 12}},
        {"no hihat", withTypes({{3, DRUM_TYPE_SNARE}, {4, DRUM_TYPE_SAMPLE}}), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startNotes(c.setup), c.starts) << c.what;

    // Slot 9 as a hi-hat takes notes 11 and 12.
    const auto s9 = withTypes({{9, DRUM_TYPE_HIHAT}});
    EXPECT_EQ(s9.noteToSection(11), 9);
    EXPECT_EQ(s9.noteToSection(12), 9);
    EXPECT_EQ(s9.noteToSection(13), -1);

    // Slot 3 as a tom: slot 4, still a hi-hat, takes 4 and 5.
    const auto s3 = withTypes({{3, DRUM_TYPE_TOM}});
    EXPECT_EQ(s3.noteToSection(4), 4);
    EXPECT_EQ(s3.noteToSection(5), 4);
    EXPECT_EQ(s3.noteToSection(6), 5);
}

TEST(DrumSetup, AllReachableSlotsHiHat)
{
    DrumSetup s;
    for (int j = 0; j < 12; ++j)
        s.drumType[j] = DRUM_TYPE_HIHAT;
    s.updateStartNoteMap();

    // Ten hi-hats fill notes 0 to 19, two each, so note 20 is the first without an owner.
    EXPECT_EQ(startNotes(s), (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
    EXPECT_EQ(s.noteToSection(19), 9);
    EXPECT_EQ(s.noteToSection(20), -1);

    // Twelve hi-hats would need note 24: reported and wrapped.
    taplo_test::LogCapture log;
    EXPECT_EQ(s.privateStartNoteFor(12), 0);
    EXPECT_TRUE(log.contains("WARNING: Bad note 24 perhaps too many hihats."));
}

TEST(DrumSetup, EveryKitMapsEachSlotsNotesBackToIt)
{
    // The fixed seed repeats the same 500 kits on each run, so a reported round can be reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 500; ++round)
    {
        DrumSetup s;
        for (int j = 0; j < 12; ++j)
            s.drumType[j] = (int) (rng() % 8);
        s.updateStartNoteMap();

        int expectedStart = 0;
        // An independent model of the rule: walk the slots in order and hand out one note, or two
        // for a hi-hat. Ten slots use at most 20 entries of the 24.
        std::vector<int> owner(24, -1);
        for (int j = 0; j < 10; ++j)
        {
            ASSERT_EQ(s.startNoteFor(j), expectedStart) << "round " << round << " slot " << j;
            owner[(size_t) expectedStart++] = j;
            if (s.drumType[j] == DRUM_TYPE_HIHAT)
                owner[(size_t) expectedStart++] = j;
        }
        for (int note = 0; note < 24; ++note)
            ASSERT_EQ(s.noteToSection(note), owner[(size_t) note]) << "round " << round << " note " << note;
    }
}

TEST(DrumSetup, OutOfRangeSlotsAreReported)
{
    DrumSetup s;
    taplo_test::LogCapture log;
    EXPECT_EQ(s.startNoteFor(24), 0);
    EXPECT_EQ(s.startNoteFor(-1), 0);
    EXPECT_FALSE(s.doubleNoteFor(12));
    EXPECT_EQ(s.asString(12), "unknown");
    // Reading the lines ends the capture, so the calls under test have to come before it.
    const auto& lines = log.lines();
    EXPECT_TRUE(taplo_log::captured(lines, "WARNING: too high drumNr 24"));
    EXPECT_TRUE(taplo_log::captured(lines, "WARNING: bad slot 12"));
}
