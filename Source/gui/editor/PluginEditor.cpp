#include "gui/editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "core/debug.h"

juce::CriticalSection pluginEditorLock;

OzmiTaploAudioProcessorEditor::OzmiTaploAudioProcessorEditor(OzmiTaploAudioProcessor& owner_,
                                                             std::shared_ptr<EventAggregator> aggregator,
                                                             std::shared_ptr<juce::PropertySet> settings_)
    : juce::AudioProcessorEditor(owner_), owner(owner_), eventAggregator(std::move(aggregator)),
      settings(std::move(settings_))
{
    const juce::ScopedLock processorScope(owner.processorLock);
    const juce::ScopedLock editorScope(pluginEditorLock);
    setSize(1000, 600);
}

OzmiTaploAudioProcessorEditor::~OzmiTaploAudioProcessorEditor()
{
    const juce::ScopedLock editorScope(pluginEditorLock);
    const juce::ScopedLock processorScope(owner.processorLock);
    eventAggregator.reset();
}

void OzmiTaploAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::darkgrey);
}
