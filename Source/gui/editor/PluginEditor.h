#pragma once
// The plug-in window, 1000 x 600. It is built and destroyed under the owning
// processor's lock and the process-wide editor lock.

#include <JuceHeader.h>

#include "core/EventAggregator.h"

#include <memory>

class OzmiTaploAudioProcessor;

// Shared by the editors of every plug-in instance of the process.
extern juce::CriticalSection pluginEditorLock;

class OzmiTaploAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    OzmiTaploAudioProcessorEditor(OzmiTaploAudioProcessor& owner, std::shared_ptr<EventAggregator> aggregator,
                                  std::shared_ptr<juce::PropertySet> settings);
    ~OzmiTaploAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;

    OzmiTaploAudioProcessor& getOwner() { return owner; }

private:
    OzmiTaploAudioProcessor& owner;
    std::shared_ptr<EventAggregator> eventAggregator;
    std::shared_ptr<juce::PropertySet> settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OzmiTaploAudioProcessorEditor)
};
