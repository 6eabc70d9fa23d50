/*
 * Points each voice at its own stretch of a shared parameter bank and supplies a drum voice that
 * renders nothing.
 */
#include "voices/BaseVoice.h"
#include "core/debug.h"

// Section 2 gets params + 100, so its values are bank entries 100 to 149.
BaseVoice::BaseVoice(int sectionNr_, ParamValue* params_)
    : voiceParams(params_ + 50 * sectionNr_),
      params(params_),
      sectionNr(sectionNr_),
      name("sectionNr " + std::to_string(sectionNr_))
{
}

BaseVoice::~BaseVoice() = default;

void BaseVoice::resetAllParams()
{
    for (int i = 0; i < 50; ++i)
        voiceParams[i] = 0.5;
}

DummyDrum::DummyDrum(ParamValue* params_, int sectionNr_, std::string)
    : BaseVoice(sectionNr_, params_)
{
}

void DummyDrum::startNote(int, float, juce::SynthesiserSound*, int)
{
    DBG2("WARNING: should not start notes on dummy drums");
}

void DummyDrum::stopNote(float, bool)
{
    DBG2("%s", "");
}
