#pragma once
// The plug-in window, 1000 x 600. It is built and destroyed under the owning
// processor's lock and the process-wide editor lock.
//
// It owns the GUI resources that its pages share: the textures, the look and feel
// and four fonts (9, 14, 17 and 29 pixels) on the embedded typeface. Its look and
// feel is set on the window itself, so everything inside resolves to this editor's
// palette even while other editors are open; it is also installed as the process
// default.

#include <JuceHeader.h>

#include "core/EventAggregator.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/CommonImages.h"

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
    AlvendiLookAndFeel& getAlvendiLookAndFeel() { return lookAndFeel; }
    const Images& getImages() const { return images; }
    std::shared_ptr<juce::Font> getSmallFont() const { return smallFont; }
    std::shared_ptr<juce::Font> getMediumSmallFont() const { return mediumSmallFont; }
    std::shared_ptr<juce::Font> getMediumFont() const { return mediumFont; }
    std::shared_ptr<juce::Font> getBigFont() const { return bigFont; }

private:
    OzmiTaploAudioProcessor& owner;
    std::shared_ptr<EventAggregator> eventAggregator;
    std::shared_ptr<juce::PropertySet> settings;

    // The textures outlive the look and feel that refers to them.
    Images images;
    AlvendiLookAndFeel lookAndFeel;
    std::shared_ptr<juce::Font> smallFont;       // 9 px
    std::shared_ptr<juce::Font> mediumSmallFont; // 14 px: popup menus, framework buttons
    std::shared_ptr<juce::Font> mediumFont;      // 17 px
    std::shared_ptr<juce::Font> bigFont;         // 29 px

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OzmiTaploAudioProcessorEditor)
};
