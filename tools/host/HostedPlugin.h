#pragma once
// Loading a built plug-in (VST3 file or LV2 bundle) and driving it block by block.

#include <JuceHeader.h>

#include <memory>

namespace taplo_host
{
// A play head with a fixed tempo that advances with every rendered block.
class SimplePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    void advance(int numSamples) { samples += numSamples; }

    double bpm = 120.0;
    double sampleRate = 44100.0;
    juce::int64 samples = 0;
};

class HostedPlugin
{
public:
    HostedPlugin();

    // Loads the plug-in at path (a .vst3 file or folder, or a .lv2 bundle folder).
    // On failure returns null and fills error.
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& path, double sampleRate, int blockSize,
                                                    juce::String& error);

private:
    juce::AudioPluginFormatManager formats;
};

// The built-in beat: two bars of kick, snare and hi-hat on the default kit at 120 bpm.
juce::MidiBuffer builtInBeat(double sampleRate, int& lengthInSamples);
// A standard MIDI file, all tracks merged, positioned in samples at the given tempo map.
bool readMidiFile(const juce::File& file, double sampleRate, juce::MidiBuffer& result, int& lengthInSamples,
                  juce::String& error);

// True when every sample of the buffer is finite and not subnormal; otherwise
// describes the first bad sample.
bool checkSamples(const juce::AudioBuffer<float>& buffer, int numSamples, juce::String& problem);

// The plug-in's own state block (the document the plug-in writes), taken out of
// or put into the state of the format that hosts it: the VST3 component state
// (without the wrapper's private trailer) or the LV2 state string.
bool getOwnState(juce::AudioPluginInstance& plugin, juce::MemoryBlock& own, juce::String& error);
bool setOwnState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& own, juce::String& error);

// True when an X display can be opened (the framework's window code needs one).
bool displayOpens();

// The framework's message loop waits on the X connection's socket only, but Xlib
// also reads that socket during every round trip (and the repaint timer does while
// it waits for a finished blit), keeping the events it read in a queue of its own.
// Such events wait unseen until the next byte arrives, which on a quiet display may
// be never. This hands them to the framework's handler on the message thread;
// returns false when none were waiting.
bool deliverQueuedXEvents();

// Runs the validator on one plug-in; prints its report and returns the number of failures.
// With a folder for screenshots (it must exist), the open editor's screen is grabbed
// there with ImageMagick's import and checked.
int validatePlugin(const juce::File& path, const juce::File& shots);
} // namespace taplo_host
