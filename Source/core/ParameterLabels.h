#pragma once
// Names and standard defaults of the 2048-value parameter bank. Parameter n belongs
// to section n / 50 at local index n % 50; sections 0 to 11 are the drum slots.

#include <JuceHeader.h>

#include "core/DrumSetup.h"
#include "core/ParamValue.h"

constexpr int TAPLO_NUM_PARAMS = 2048;
constexpr int TAPLO_PARAMS_PER_SECTION = 50;

// Host name of parameter n with the drum types of `setup`: "1.kick start pitch",
// "1.kickpan", "1.kick_12", "param15_2", "group 1 3", or "empty param".
juce::String getTaploParameterName(int n, const DrumSetup& setup);

// Role name of a slot local for a drum type, or the empty text.
juce::String drumSpecificName(int local, DRUM_TYPE type);

// No caller; always the empty text.
juce::String getthename(int n, DrumSetup& setup);

// Logs every value outside -1 .. 1; false when there was one. A NaN passes.
// Logs every value outside -1..1 among params[first] .. params[first + count - 1].
bool sanityCheckParams(const ParamValue* params, int first = 0, int count = 2048);

// The standard default of parameter n (0.5 unless the defaults table says otherwise).
double standardParameterValue(int n);

// Fills the bank with 0.5 and writes the standard defaults.
void writeStandardParameters(ParamValue* params);

// Writes the values a slot of this drum type starts with into its 50 values
// (the kick's depend on the slot number). Other values and other types are left alone.
void writeDrumTypeDefaults(DRUM_TYPE type, int slot, ParamValue* slotValues);

// The bank of a fresh instance: the standard defaults, then each slot's drum-type
// defaults for the kit in `setup`, as the first build of that kit writes them.
void writeKitDefaults(ParamValue* params, const DrumSetup& setup);

// False for the locals of the default kit's kick slots that a host must not automate.
bool isTaploParameterAutomatable(int n);
