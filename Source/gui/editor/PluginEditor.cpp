#include "gui/editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "core/debug.h"

juce::CriticalSection pluginEditorLock;

OzmiTaploAudioProcessorEditor::OzmiTaploAudioProcessorEditor(OzmiTaploAudioProcessor& owner_,
                                                             std::shared_ptr<EventAggregator> aggregator,
                                                             std::shared_ptr<juce::PropertySet> settings_)
    : juce::AudioProcessorEditor(owner_), owner(owner_), eventAggregator(std::move(aggregator)),
      settings(std::move(settings_)), lookAndFeel(images)
{
    const juce::ScopedLock processorScope(owner.processorLock);
    const juce::ScopedLock editorScope(pluginEditorLock);

    const auto typeface = createEmbeddedTypeface();
    smallFont = makeFont(typeface, 9.0f);
    mediumSmallFont = makeFont(typeface, 14.0f);
    mediumFont = makeFont(typeface, 17.0f);
    bigFont = makeFont(typeface, 29.0f);

    lookAndFeel.setMediumFont(mediumFont);
    lookAndFeel.setSmallFont(smallFont);
    lookAndFeel.setMediumSmallFont(mediumSmallFont);

    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    // The default belongs to the editor built last; this editor's components must
    // keep resolving to its own look and feel whatever the default is.
    setLookAndFeel(&lookAndFeel);

    setSize(1000, 600);
}

OzmiTaploAudioProcessorEditor::~OzmiTaploAudioProcessorEditor()
{
    const juce::ScopedLock editorScope(pluginEditorLock);
    const juce::ScopedLock processorScope(owner.processorLock);
    // A look and feel may not die while a component has it set.
    setLookAndFeel(nullptr);
    eventAggregator.reset();
}

void OzmiTaploAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(lookAndFeel.colorSet.colorParts[3]);
}
