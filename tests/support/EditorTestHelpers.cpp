/*
 * Runs the plug-in's processor and editor in a test with the test playing the host: host
 * notifications become text records, and a processor and its editor are built, shown and torn down
 * in a fixed order. The fixture sets the settings folder before it makes a processor. A page
 * switch is sent as an event and then carried through by calling the editor's timer callback and
 * draining the message queue. Fake pages come from a replaced static factory and report through
 * one file-wide pointer, so only one FakeDrumPages may live at a time.
 */
#include "EditorTestHelpers.h"

#include "GuiTestHelpers.h"
#include "core/PropertyProxy.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace taplo_test
{
void HostListener::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value)
{
    // Four decimals are fixed, so index 12 at 0.25 reads "value 12 0.2500"; expected strings need
    // the trailing zeros.
    records.push_back("value " + std::to_string(index) + " " + juce::String(value, 4).toStdString());
}

void HostListener::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    records.push_back("begin " + std::to_string(index));
}

void HostListener::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    records.push_back("end " + std::to_string(index));
}

std::unique_ptr<OzmiTaploAudioProcessor> makeProcessor()
{
    return std::unique_ptr<OzmiTaploAudioProcessor>(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
}

std::unique_ptr<OzmiTaploAudioProcessorEditor> openEditorOnDesktop(OzmiTaploAudioProcessor& processor)
{
    // createEditorIfNeeded hands back an editor that is still active, so a second call while the
    // first lives would give one editor two owners.
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editor(
        dynamic_cast<OzmiTaploAudioProcessorEditor*>(processor.createEditorIfNeeded()));
    if (editor != nullptr)
        showOnDesktop(*editor);
    return editor;
}

//==============================================================================
namespace
{
FakeDrumPages* fakeDrumPages = nullptr;

class FakeDrumPage : public SectionPage
{
public:
    FakeDrumPage(OzmiTaploAudioProcessorEditor& editor, int slot)
        : SectionPage(&editor.getOwner(), editor.getSmallFont(), editor.getBigFont(),
                      editor.getOwner().getEventAggregator(), &editor, "fake", editor.getImages(),
                      editor.getOwner().getParams(), slot)
    {
        joinEventBus();
    }
    ~FakeDrumPage() override { prepareTeardown(); }
    void prepareForDestruction() override
    {
        // A page can outlive the recorder; its retirement then goes uncounted.
        if (fakeDrumPages != nullptr)
            ++fakeDrumPages->retired;
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgreen); }
};
} // namespace

FakeDrumPages::FakeDrumPages()
{
    fakeDrumPages = this;
    previous = OzmiTaploAudioProcessorEditor::setDrumPageFactory(
        [](OzmiTaploAudioProcessorEditor& editor, DRUM_TYPE type, int slot) -> std::shared_ptr<SectionPage> {
            fakeDrumPages->built.emplace_back(slot, (int) type);
            return std::make_shared<FakeDrumPage>(editor, slot);
        });
}

FakeDrumPages::~FakeDrumPages()
{
    // The factory goes back first, because the fake one uses the pointer unchecked.
    OzmiTaploAudioProcessorEditor::setDrumPageFactory(previous);
    fakeDrumPages = nullptr;
}

//==============================================================================
DrumPageFixture::DrumPageFixture()
{
    PropertyProxy::setSettingsFolderOverride(settingsDir.path());
}

DrumPageFixture::~DrumPageFixture()
{
    // Stops recording before the teardown; this does nothing if the listener was never added.
    if (processor != nullptr)
        processor->removeListener(&host);
    // The editor refers to its processor, so it must go first.
    editor.reset();
    processor.reset();
    PropertyProxy::setSettingsFolderOverride({});
}

void DrumPageFixture::createProcessorAndEditor(bool setRateFirst)
{
    processor = makeProcessor();
    if (setRateFirst)
        processor->setRateAndBufferSizeDetails(44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    editor = openEditorOnDesktop(*processor);
    // A failed assertion leaves only this function; the calling test runs on unless it checks.
    ASSERT_NE(editor, nullptr);
}

DrumPage* DrumPageFixture::show(int slot)
{
    send(EVENT_SWITCH_PAGE, slot);
    editor->timerCallback();
    pumpPending();
    // Null when the page is no DrumPage, as with a fake page.
    return dynamic_cast<DrumPage*>(editor->getSectionPage());
}

void DrumPageFixture::send(EventType type, int value)
{
    processor->getEventAggregator()->sendEvent(type, value, false);
}

std::vector<double> DrumPageFixture::bankCopy()
{
    std::vector<double> copy;
    for (int i = 0; i < TAPLO_NUM_PARAMS; ++i)
        copy.push_back(bank()[i]);
    return copy;
}

void DrumPageFixture::paintPage(juce::Component& page)
{
    // Cleared to transparent, so pixels the page leaves unpainted stay so; child components are
    // not drawn.
    juce::Image image(juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
    juce::Graphics g(image);
    page.paint(g);
}
} // namespace taplo_test
