#pragma once
// Whether a restore's values are visible to the host when the restore returns.

#include <JuceHeader.h>

namespace taplo_host
{
// Sets random values on every parameter of the plug-in's own and saves the state,
// sets other random values, then restores the saved state on a worker thread while
// this (the message) thread runs its loop. At the moment the restore returns the
// worker reads every hosted parameter; then one block is played, as a host's next
// block, and they are read again. Prints what it found; returns the number of
// failures: parameters that differ from the saved values after the block, and,
// for a format whose hosting can show the values at once (VST3), at once.
int checkRestoreVisibility(const juce::File& path);
} // namespace taplo_host
