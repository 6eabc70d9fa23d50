/*
 * Checks the flat array that holds the sequencer patterns: how pattern, step and lane map to an
 * index, and how points are set, cleared and looked up with a bad pattern number.
 */
#include "core/SequencerPattern.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

TEST(PatternStore, AddressesFollowPatternStepLane)
{
    SequencerPoint store[SEQUENCER_STORE_SIZE];

    struct Case
    {
        int pattern, lane, step, index;
    };
    // The index is pattern x 160 + step x 10 + lane, so pattern 5, lane 4, step 7 gives 800 + 70 +
    // 4 = 874.
    const Case cases[] = {
        {0, 0, 0, 0}, {0, 9, 15, 159}, {0, 3, 1, 13}, {1, 0, 0, 160}, {11, 0, 0, 1760}, {11, 9, 15, 1919}, {5, 4, 7, 874},
    };
    for (const auto& c : cases)
    {
        SequencerPoint* p = pointInPattern(patternInStore(store, c.pattern), c.lane, c.step);
        EXPECT_EQ(p - store, c.index) << "pattern " << c.pattern << " lane " << c.lane << " step " << c.step;
    }
}

TEST(PatternStore, PointsStartClearAndReset)
{
    SequencerPoint store[SEQUENCER_STORE_SIZE];
    for (const auto& p : store)
        ASSERT_TRUE(!p.trig && !p.open);

    const SequencerPoint openHat(true, true);
    EXPECT_TRUE(openHat.trig && openHat.open);

    for (int i = 0; i < SEQUENCER_STORE_SIZE; i += 7)
        store[i] = SequencerPoint(true, (i % 2) == 0);
    // 1919 isn't a multiple of 7, so the loop left it clear; it is set here so that the reset has
    // something to undo.
    store[1919] = SequencerPoint(true, true);
    store[1919].reset();
    EXPECT_FALSE(store[1919].trig || store[1919].open);
    EXPECT_TRUE(store[1918].trig); // 1918 = 7 x 274, untouched

    resetPatternStore(store);
    for (const auto& p : store)
        ASSERT_TRUE(!p.trig && !p.open);
}

TEST(PatternStore, BadPatternNumberFallsBackToTheFirst)
{
    SequencerPoint store[SEQUENCER_STORE_SIZE];
    // The nearest invalid numbers on either side of 0..11.
    for (int bad : {-1, 12})
    {
        taplo_test::LogCapture log;
        EXPECT_EQ(patternInStore(store, bad), store);
        EXPECT_TRUE(log.contains("WARNING: bad pattern"));
    }
}
