#pragma once
// What the voice engine needs of the plug-in instance that owns it: the host's
// sample rate and transport, where each output lies in the current block, the
// sequencer's patterns and settings, whether an editor listens for the notes
// the sequencer plays, and when the engine's tick goes idle. The instance
// implements it and hands it to the engine, which never sees the instance itself.

#include <JuceHeader.h>

struct SequencerStore;

class EngineHost
{
public:
    virtual ~EngineHost() = default;

    // The host's sample rate (0 before the first preparation).
    virtual double getHostSampleRate() const = 0;
    // The host's transport during the current block, or null. Audio thread.
    virtual juce::AudioPlayHead* getHostPlayHead() const = 0;
    // Whether this kind of instance offers the extra outputs at all.
    virtual bool supportMultiOutputs() const = 0;
    // Where output channel c of the full layout (bus c / 2, channel c % 2) lies
    // in the current block's buffer, or -1 when its bus is off. Audio thread.
    virtual int getOutputChannelIndex(int outputChannel) const = 0;
    // True while an editor exists. Any thread, no lock.
    virtual bool isEditorOpen() const = 0;
    // The sequencer's patterns and settings; the same object for the engine's life.
    virtual SequencerStore& getSequencerStore() = 0;
    // The engine's tick slowed down (nothing happened for a second) or woke up
    // again. Message thread.
    virtual void engineIdleChanged(bool idle) = 0;
};
