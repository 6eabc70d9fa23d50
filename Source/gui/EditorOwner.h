#pragma once
// What the editor and its pages need of the plug-in instance that owns them:
// the parameter bank and its host parameters, the engine, the drum setup, the
// sequencer's store, the settings and the event bus, and the locks and counters
// that keep the editor's writes apart from the host's state calls. The instance
// implements it; nothing in the editor sees the instance itself.

#include <JuceHeader.h>

#include "core/DrumSetup.h"
#include "core/EventAggregator.h"
#include "core/ParamValue.h"
#include "core/PropertyProxy.h"
#include "core/SequencerPattern.h"
#include "core/StateCallWrites.h"
#include "engine/PevraSynthesizer.h"

#include <cstdint>
#include <memory>
#include <string>

class EditorOwner
{
public:
    virtual ~EditorOwner() = default;

    // The instance as the framework knows it (its editor's owner, its host parameters).
    virtual juce::AudioProcessor& getAudioProcessor() = 0;

    // The bank, and its setter: stored, slot or strip dirty, EVENT_PARAM_UPDATE;
    // the host is not told (a user's move goes through the parameter object).
    virtual ParamValue* getParams() = 0;
    virtual void setParameterValue(int index, double value) = 0;
    // -1: every slot and strip; 0..11: that slot; 20..22: a strip.
    virtual void setDirty(int section) = 0;

    virtual std::shared_ptr<PevraSynthesizer> getSynth() = 0;
    virtual std::shared_ptr<InstrumentBuffers> getInstrumentBuffers() = 0;
    virtual std::shared_ptr<EventAggregator> getEventAggregator() = 0;
    virtual PropertyProxy* getProperties() = 0;
    virtual DrumSetup& getDrumSetup() = 0;
    virtual SequencerStore& getSequencerStore() = 0;
    // The folder or file a thump was last opened from; state calls store it, so
    // the editor writes it through the state-call writes.
    virtual std::string& getLastOpenedThumpFileOrDir() = 0;

    // Held while an editor is built or destroyed.
    virtual juce::CriticalSection& getProcessorLock() = 0;
    // The pattern store's lock and its restore count (see the processor).
    virtual juce::CriticalSection& getPatternLock() = 0;
    virtual int getPatternGeneration() const = 0;
    // Held while a state call writes the drum setup; the editor only tries it.
    virtual juce::CriticalSection& getStateCallLock() = 0;
    virtual StateCallWrites& getStateCallWrites() = 0;
    // Restores begun, restores ended, and whether one runs now. Any thread.
    virtual int getRestoreCount() const = 0;
    virtual uint32_t getRestoreGeneration() const = 0;
    virtual bool isRestoring() const = 0;
};
