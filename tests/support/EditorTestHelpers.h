#pragma once
// Helpers for tests that open the plug-in's editor: what the host hears, a
// processor's editor on the desktop, and the fixture the drum page tests share.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "gui/SectionPage.h"
#include "gui/editor/PluginEditor.h"
#include "gui/pages/DrumPage.h"
#include "plugin/PluginProcessor.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace taplo_test
{
// What the host hears: "value <index> <value>", "begin <index>", "end <index>".
struct HostListener : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;
    std::vector<std::string> records;
};

// A new instance of the plug-in's processor.
std::unique_ptr<OzmiTaploAudioProcessor> makeProcessor();
// The processor's editor, opaque, on the desktop and visible; null when it made none.
std::unique_ptr<OzmiTaploAudioProcessorEditor> openEditorOnDesktop(OzmiTaploAudioProcessor& processor);

// Stands in for the drum page classes while it lives: every editor builds a dark
// green page on the event bus instead; the builds are kept as (slot, type) and the
// pages' retirements counted.
class FakeDrumPages
{
public:
    FakeDrumPages();
    ~FakeDrumPages();

    std::vector<std::pair<int, int>> built;
    int retired = 0;

private:
    OzmiTaploAudioProcessorEditor::DrumPageFactory previous;
};

// A processor prepared at 44.1 kHz with its editor on the desktop, a private
// settings folder, the host's records, and the drum page helpers.
class DrumPageFixture : public ::testing::Test
{
protected:
    DrumPageFixture();
    ~DrumPageFixture() override;

    // Makes the processor (telling it the rate first when asked), prepares it and
    // opens its editor; the host's listener is not added yet.
    void createProcessorAndEditor(bool setRateFirst);
    // Shows the slot's page the way a click on its row does: a switch, then the tick.
    DrumPage* show(int slot);
    void send(EventType type, int value);
    ParamValue* bank() { return processor->getParams(); }
    std::vector<double> bankCopy();
    // Paints the page alone into a throw-away image.
    static void paintPage(juce::Component& page);

    TempDir settingsDir;
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editor;
    HostListener host;
};
} // namespace taplo_test
