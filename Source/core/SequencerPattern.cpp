/*
 * Addresses and clears a flat point store owned by the caller; pattern 3, for example, starts at
 * point 3 x 160 = 480.
 */
#include "core/SequencerPattern.h"

#include "core/debug.h"

SequencerPoint* patternInStore(SequencerPoint* store, int p)
{
    if (p < 0 || p >= SEQUENCER_PATTERNS)
    {
        DBG2("WARNING: bad pattern %i", p);
        p = 0;
    }
    return store + p * SEQUENCER_POINTS_PER_PATTERN;
}

void resetPatternStore(SequencerPoint* store)
{
    for (int i = 0; i < SEQUENCER_STORE_SIZE; ++i)
        store[i].reset();
}
