#pragma once
// What the hi-hat, cymbal and snare pages share about the sample their slot's
// granular buffer is grained from: loading a chosen sample into the buffer under
// the slot's lock, reading which sample the buffer holds, and setting a sample
// chooser to that sample. Message thread.

#include "voices/allThumps.h"

#include <string>

class EditorOwner;
class ThumpChooserMultiChoice;

namespace grain_sample
{
enum class LoadResult
{
    loaded,    // the buffer was rebuilt from the sample
    unchanged, // the buffer already held that sample
    noBuffer,  // the slot has no granular buffer (its type changed): nothing loaded
    failed     // the sample could not be read: the buffer keeps its sound
};

// Loads the sample into the slot's granular buffer. The slot's lock is held only to
// look the buffer up (and check the slot's type when requiredType is 0 or more): the
// buffer reads and builds outside it, so the renderer keeps playing the slot. A slot
// without a granular buffer (or of another type) logs noBufferWarning (when given)
// and loads nothing.
LoadResult load(EditorOwner* processor, int slot, const ThumpData& sample,
                const char* noBufferWarning, int requiredType = -1);

// The sample the slot's granular buffer was last built from; an empty descriptor
// (and false) when the slot has no granular buffer.
bool playing(EditorOwner* processor, int slot, ThumpData& sample);

// Selects the chooser's entry of the sample: the entry equal in name and path (a user
// file not listed is added first), else the best matching name. The listener is not
// told.
void show(ThumpChooserMultiChoice& chooser, const ThumpData& sample);
} // namespace grain_sample
