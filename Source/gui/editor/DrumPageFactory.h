#pragma once
// The editor's built-in drum-page factory: the page class of a slot's drum type.

#include "core/DrumSetup.h"

#include <memory>

class OzmiTaploAudioProcessorEditor;
class SectionPage;

// The page of the type for the slot, built with the editor's resources, or null
// (logged) for a type without a page class. Message thread, under the editor's locks.
std::shared_ptr<SectionPage> makeDrumPage(OzmiTaploAudioProcessorEditor& editor, DRUM_TYPE type, int slot);
