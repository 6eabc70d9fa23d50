// The editor window's GUI set-up: textures, look and feel and fonts built in order,
// its look and feel set on itself and installed as the default, and two editors of
// one process keeping their own palettes while either is closed.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "plugin/PluginProcessor.h"
#include "gui/Colorable.h"
#include "gui/ColorSet.h"
#include "gui/editor/PluginEditor.h"
#include "gui/editor/MixerPage.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// A widget that paints colour 3 of whatever palette it finds.
class Swatch : public Colorable
{
public:
    explicit Swatch(std::shared_ptr<EventAggregator> bus) : Colorable("swatch", std::move(bus))
    {
        setSize(50, 50);
        joinEventBus();
    }
    ~Swatch() override { leaveEventBus(); }
    void paint(juce::Graphics& g) override { g.fillAll(getColors()->colorParts[3]); }
};

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override { PropertyProxy::setSettingsFolderOverride(settingsDir.path()); }
    void TearDown() override { PropertyProxy::setSettingsFolderOverride({}); }

    static std::unique_ptr<OzmiTaploAudioProcessor> makeProcessor()
    {
        return std::unique_ptr<OzmiTaploAudioProcessor>(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    }
    static OzmiTaploAudioProcessorEditor* editorOf(OzmiTaploAudioProcessor& p)
    {
        return dynamic_cast<OzmiTaploAudioProcessorEditor*>(p.createEditorIfNeeded());
    }

    taplo_test::TempDir settingsDir;
};
} // namespace

TEST_F(EditorTest, BuildsItsLookTexturesAndFontsAndSetsItsLookOnItself)
{
    auto processor = makeProcessor();
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editor(editorOf(*processor));
    ASSERT_NE(editor, nullptr);
    auto& laf = editor->getAlvendiLookAndFeel();

    EXPECT_EQ(&editor->getLookAndFeel(), &laf);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &laf);
    EXPECT_EQ(&laf.getImages(), &editor->getImages());
    EXPECT_TRUE(editor->getImages().metalImage1.isValid());

    EXPECT_FLOAT_EQ(editor->getSmallFont()->getHeight(), 9.0f);
    EXPECT_FLOAT_EQ(editor->getMediumSmallFont()->getHeight(), 14.0f);
    EXPECT_FLOAT_EQ(editor->getMediumFont()->getHeight(), 17.0f);
    EXPECT_FLOAT_EQ(editor->getBigFont()->getHeight(), 29.0f);
    EXPECT_EQ(laf.getSmallFont(), editor->getSmallFont());
    EXPECT_EQ(laf.getMediumSmallFont(), editor->getMediumSmallFont());
    EXPECT_EQ(laf.getMediumFont(), editor->getMediumFont());
    // All four on the one embedded typeface.
    EXPECT_EQ(editor->getSmallFont()->getTypefacePtr(), editor->getBigFont()->getTypefacePtr());
    EXPECT_FLOAT_EQ(laf.getPopupMenuFont().getHeight(), 14.0f);

    // Closing it leaves no component with a dangling look and feel: the default falls back.
    editor.reset();
    EXPECT_NE(dynamic_cast<AlvendiLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), &laf);
    juce::Component loose;
    EXPECT_NE(&loose.getLookAndFeel(), nullptr);
}

TEST_F(EditorTest, TwoEditorsKeepTheirOwnPalettesWhenOneCloses)
{
    auto processorA = makeProcessor();
    auto processorB = makeProcessor();
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editorA(editorOf(*processorA));
    editorA->getAlvendiLookAndFeel().setColorScheme(2);
    const auto schemeA = editorA->getAlvendiLookAndFeel().colorSet.colorParts[3];

    // A widget looks up its colours before it joins the first editor: it meets the
    // default, which is the second editor's once that one is built.
    Swatch widget(processorA->getEventAggregator());
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editorB(editorOf(*processorB));
    editorB->getAlvendiLookAndFeel().setColorScheme(6);
    const auto schemeB = editorB->getAlvendiLookAndFeel().colorSet.colorParts[3];
    ASSERT_NE(schemeA, schemeB);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &editorB->getAlvendiLookAndFeel());
    EXPECT_EQ(widget.getColors(), &editorB->getAlvendiLookAndFeel().colorSet);
    EXPECT_EQ(&editorA->getLookAndFeel(), &editorA->getAlvendiLookAndFeel());

    editorA->addAndMakeVisible(widget);
    widget.setTopLeftPosition(100, 100);
    EXPECT_EQ(widget.getColors(), &editorA->getAlvendiLookAndFeel().colorSet);

    // The second editor closes; the first repaints everything in its own scheme.
    editorB.reset();
    processorB.reset();
    const auto image = taplo_test::snapshot(*editorA, "two-editors-first-after-second-closed");
    EXPECT_TRUE(taplo_test::pixelIs(image, 120, 120, schemeA, 0));
    // The mixer page and its rows resolve to the first editor's palette too.
    ASSERT_NE(editorA->getMixerPage(), nullptr);
    EXPECT_EQ(editorA->getMixerPage()->getColors(), &editorA->getAlvendiLookAndFeel().colorSet);
    EXPECT_EQ(editorA->getMixerPage()->getRow(3)->getColors(), &editorA->getAlvendiLookAndFeel().colorSet);

    // Taken out again, the widget finds no program look and feel: the default colours.
    editorA->removeChildComponent(&widget);
    EXPECT_EQ(widget.getColors(), &Colorable::getDefaultColors());
    editorA.reset();
}
