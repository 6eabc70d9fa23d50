// The sample-player and Zintu pages in the editor window, with a real message
// loop and JUCE mouse events: loading WAV files and folders through the dialog,
// the envelope switch and curve, the play-position stripe, the Zintu's length,
// top pitch and hertz labels, bad input, and restores with each page open (on the
// message thread and on a worker), after which nothing the old page does reaches
// the slot.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "plugin/PluginProcessor.h"
#include "core/debug.h"
#include "core/PropertyProxy.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/MultiChoice.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "gui/controls/SplineOscillatorPoint.h"
#include "gui/editor/MixerPage.h"
#include "gui/editor/MixerSection.h"
#include "gui/editor/PluginEditor.h"
#include "gui/pages/SamplePlayerPage.h"
#include "gui/pages/ZintuPage.h"
#include "voices/SamplePlayerVoice.h"
#include "voices/ZintuVoice.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using taplo_test::click;
using taplo_test::mouseEvent;
using taplo_test::pumpFor;
using taplo_test::pumpPending;
using taplo_test::pumpUntil;

namespace
{
const juce::ModifierKeys leftButton = juce::ModifierKeys::leftButtonModifier;

juce::Point<float> at(double x, double y)
{
    return { (float) x, (float) y };
}

juce::Point<float> centreOf(juce::Component& c)
{
    return c.getLocalBounds().getCentre().toFloat();
}

// Press at `from`, drag through the points, release at the last one.
void drag(juce::Component& c, juce::Point<float> from, const std::vector<juce::Point<float>>& through)
{
    c.mouseDown(mouseEvent(c, from, leftButton));
    for (auto p : through)
        c.mouseDrag(mouseEvent(c, p, leftButton, 1, from, true));
    c.mouseUp(mouseEvent(c, through.empty() ? from : through.back(), juce::ModifierKeys(), 1, from, true));
}

// A knob (set to circular dragging, so that its ends can be reached: the arc has no
// stop) dragged to its end (top) or its start, released, then the mouse moved over it.
void dragKnobTo(juce::Slider& knob, bool top)
{
    knob.setSliderStyle(juce::Slider::Rotary);
    const auto c = centreOf(knob);
    const auto end = c.translated(top ? 10.0f : -10.0f, 40.0f);
    knob.mouseDown(mouseEvent(knob, c, leftButton));
    knob.mouseDrag(mouseEvent(knob, c.translated(top ? 20.0f : -20.0f, 0.0f), leftButton, 1, c, true));
    knob.mouseDrag(mouseEvent(knob, end, leftButton, 1, c, true));
    knob.mouseUp(mouseEvent(knob, end, juce::ModifierKeys(), 1, c, true));
    knob.mouseMove(mouseEvent(knob, end, juce::ModifierKeys()));
}

// A mono sine of the given length at amplitude 0.8.
juce::File makeWav(const juce::File& file, double seconds = 1.0)
{
    std::vector<float> samples((size_t) (44100.0 * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.8f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / 44100.0);
    EXPECT_TRUE(taplo_test::writeWav(file, { samples }));
    return file;
}

int differingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    return taplo_test::differingPixels(a, b, area, 8);
}

float brightness(juce::Colour c)
{
    return (float) c.getRed() + (float) c.getGreen() + (float) c.getBlue();
}

struct HostRecorder : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        changed.push_back(index);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    bool saw(int index)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::find(changed.begin(), changed.end(), index) != changed.end();
    }
    void clear()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        changed.clear();
    }
    std::mutex mutex;
    std::vector<int> changed;
};

// One plug-in instance with its editor on the desktop.
struct Instance
{
    Instance()
    {
        processor.reset(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
        processor->setRateAndBufferSizeDetails(44100, 512);
        processor->prepareToPlay(44100.0, 512);
        editor.reset(dynamic_cast<OzmiTaploAudioProcessorEditor*>(processor->createEditorIfNeeded()));
        taplo_test::showOnDesktop(*editor);
        processor->addListener(&host);
    }
    ~Instance()
    {
        processor->removeListener(&host);
        editor.reset();
        processor.reset();
    }

    template <typename Page>
    Page* page()
    {
        return dynamic_cast<Page*>(editor->getSectionPage());
    }
    // Runs the loop until the editor shows a page of the class for the slot that no
    // restore has made stale (a page built anew may take the old one's address).
    template <typename Page>
    Page* untilPage(int slot)
    {
        auto fresh = [&]() -> Page* {
            auto* p = page<Page>();
            return p != nullptr && p->getSectionNr() == slot && !p->isStale() ? p : nullptr;
        };
        pumpUntil([&] { return fresh() != nullptr; });
        return fresh();
    }
    // The slot's type as the mixer row sets it, then its row selected.
    void setTypeAndSelect(int slot, DRUM_TYPE type)
    {
        auto& choice = editor->getMixerPage()->getRow(slot)->getDrumTypeChoice();
        choice.setIntValue((int) type);
        choice.sendUpdate();
        select(slot);
    }
    void send(EventType type, int value) { processor->getEventAggregator()->sendEvent(type, value, false); }
    // A click on the slot's row button in the mixer, then the editor's tick.
    void select(int slot)
    {
        auto* button = editor->getMixerPage()->getRow(slot)->getActiveButton();
        click(*button, centreOf(*button));
        pumpFor(150);
    }
    DrumSlot& slot(int n) { return processor->getSynth()->getDrumSlot(n); }
    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }
    // The current state with edits to its document.
    juce::MemoryBlock stateWith(const std::function<void(juce::XmlElement&)>& edit)
    {
        auto xml = processor->createStateXml();
        edit(*xml);
        const auto text = OzmiTaploAudioProcessor::stateXmlToText(*xml);
        return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    void restore(const juce::MemoryBlock& block) { processor->setStateInformation(block.getData(), (int) block.getSize()); }
    // Renders blocks with a note-on for the slot in the first.
    void play(int slotNr, int blocks)
    {
        juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), 512);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0 && slotNr >= 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, processor->drumSetup.startNoteFor(slotNr), (juce::uint8) 100),
                              0);
            buffer.clear();
            processor->processBlock(buffer, midi);
        }
    }

    HostRecorder host;
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editor;
};

class SamplePageTest : public ::testing::Test
{
protected:
    SamplePageTest()
    {
        PropertyProxy::setSettingsFolderOverride(settingsDir.path());
        previousFactory = OzmiTaploAudioProcessorEditor::setDrumPageFactory(nullptr); // the built-in one
        SamplePlayerPage::setLastDirOpened({});
    }
    ~SamplePageTest() override
    {
        second.reset();
        first.reset();
        OzmiTaploAudioProcessorEditor::setDrumPageFactory(previousFactory);
        SamplePlayerPage::setLastDirOpened({});
        PropertyProxy::setSettingsFolderOverride({});
    }

    // An instance whose slot shows an empty sample-player page.
    SamplePlayerPage* openSamplePage(std::unique_ptr<Instance>& instance, int slot = 0)
    {
        instance = std::make_unique<Instance>();
        instance->setTypeAndSelect(slot, DRUM_TYPE_SAMPLE);
        auto* page = instance->untilPage<SamplePlayerPage>(slot);
        pumpFor(100);
        return page;
    }
    // Loads a WAV through the page's "open" button and the dialog.
    void loadThroughDialog(SamplePlayerPage& page, const juce::File& file)
    {
        taplo_test::FileDialogRecorder dialogs;
        click(*page.getOpenButton(), { 10.0f, 10.0f });
        ASSERT_EQ(dialogs.count(), 1);
        dialogs.choose(0, file);
        pumpPending();
    }
    // The page painted, so its curve editor has built its points.
    static juce::Image paint(juce::Component& c, const juce::String& name = {})
    {
        if (name.isNotEmpty())
            return taplo_test::snapshot(c, name);
        return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    }

    taplo_test::TempDir settingsDir;
    taplo_test::TempDir files;
    OzmiTaploAudioProcessorEditor::DrumPageFactory previousFactory;
    std::unique_ptr<Instance> first, second;
};

ZintuVoice* zintuOf(Instance& in, int slot)
{
    return in.slot(slot).getZintuVoice().get();
}
} // namespace

//==============================================================================
TEST_F(SamplePageTest, EmptySlotThenAWavFromTheDialogThenTheEnvelopeSwitchedOff)
{
    TAPLO_REQUIRE_DISPLAY();
    auto* page = openSamplePage(first);
    ASSERT_NE(page, nullptr);
    auto& chooser = page->getChooser();
    EXPECT_EQ(chooser.getNrOfTexts(), 0);
    EXPECT_EQ(chooser.getCurrentShortText(), "please load a sample");
    EXPECT_FALSE(page->getEnvelopeButton()->isEnabled());
    EXPECT_FALSE(page->getSplineEditor()->isVisible());
    const auto empty = paint(*page, "sample-page-empty");

    // A click on the empty chooser opens the dialog.
    taplo_test::FileDialogRecorder dialogs;
    click(chooser, centreOf(chooser));
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().request.title, juce::String(DrumPage::sampleDialogTitle));
    const auto wav = makeWav(files.file("tone.wav"));
    dialogs.choose(0, wav);
    pumpPending();

    ASSERT_NE(page->getVoice(), nullptr);
    EXPECT_TRUE(page->getVoice()->sampleLoaded.load());
    EXPECT_TRUE(page->getEnvelopeButton()->isEnabled());
    EXPECT_TRUE(page->getSplineEditor()->isVisible());
    EXPECT_EQ(chooser.getCurrentShortText(), "tone");
    EXPECT_EQ(first->processor->lastOpenedThumpFileOrDir, wav.getFullPathName().toStdString());

    // The waveform and the curve over it (the default curve: a point at the top
    // middle of the view, 20..440 x 50..150 on the page).
    const auto loaded = paint(*page, "sample-page-with-wav-and-curve");
    const juce::Rectangle<int> wave(20, 60, 420, 80);
    EXPECT_GT(differingPixels(empty, loaded, wave), 2000) << "no waveform drawn";
    EXPECT_TRUE(taplo_test::sameColour(loaded.getPixelAt(233, 58), page->getSplineEditor()->getColors()->colorParts[2], 30))
        << "no curve point";
    EXPECT_TRUE(taplo_test::sameColour(empty.getPixelAt(5, 300), loaded.getPixelAt(5, 300), 0)) << "outside the views";

    // Switched off: the curve goes, the button stays enabled; the voice follows.
    auto& button = *page->getEnvelopeButton();
    click(button, centreOf(button));
    pumpPending();
    EXPECT_FALSE(page->getVoice()->getAmpEnvelopeActive());
    EXPECT_FALSE(page->getSplineEditor()->isVisible());
    EXPECT_TRUE(button.isEnabled());
    click(button, centreOf(button));
    pumpPending();
    EXPECT_TRUE(page->getVoice()->getAmpEnvelopeActive());
    EXPECT_TRUE(page->getSplineEditor()->isVisible());
}

TEST_F(SamplePageTest, FolderAndFileChoicesSetTheNextStartFolderAndACancelMarksOnlyThisSlot)
{
    TAPLO_REQUIRE_DISPLAY();
    auto* page = openSamplePage(first, 1);
    ASSERT_NE(page, nullptr);
    const auto kit = files.file("kit");
    kit.createDirectory();
    makeWav(kit.getChildFile("a.wav"), 0.3);
    makeWav(kit.getChildFile("B.WAV"), 0.4);
    kit.getChildFile("notes.txt").replaceWithText("x");

    taplo_test::FileDialogRecorder dialogs;
    auto& open = *page->getOpenButton();
    click(open, centreOf(open));
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.at(0).request.startFolder, juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    EXPECT_EQ(dialogs.at(0).request.pattern, juce::String(DrumPage::sampleDialogPattern));
    {
        taplo_test::LogCapture log;
        click(open, centreOf(open));
        EXPECT_EQ(dialogs.count(), 1) << "a second dialog";
        EXPECT_TRUE(log.contains("already open, skipping."));
    }

    // A folder: its WAV files listed, the first entry loaded, the voice remembers the folder.
    dialogs.choose(0, kit);
    pumpPending();
    auto& chooser = page->getChooser();
    EXPECT_EQ(chooser.getNrOfTexts(), 2);
    ThumpData loaded;
    page->getVoice()->copyLastLoadedThumpTo(loaded);
    EXPECT_EQ(loaded.path, chooser.getSelectedThumpData().path);
    EXPECT_EQ(juce::File(loaded.path).getParentDirectory(), kit);
    EXPECT_EQ(page->getVoice()->lastDirOpened, kit.getFullPathName().toStdString());
    EXPECT_EQ(SamplePlayerPage::getLastDirOpened(), kit);

    // The next dialog starts there; a cancel marks this slot only (slot 0 is a kick).
    click(open, centreOf(open));
    ASSERT_EQ(dialogs.count(), 2);
    EXPECT_EQ(dialogs.at(1).request.startFolder, kit);
    auto& kickSlot = first->slot(0);
    // The audio thread's blocks hand the kick to its pre-render thread until it is clean.
    ASSERT_TRUE(pumpUntil([&] {
        first->play(-1, 1);
        return !kickSlot.isDirty();
    }));
    dialogs.cancel(1);
    pumpPending();
    EXPECT_FALSE(kickSlot.isDirty());
    first->processor->setDirty(-1); // what a cancel on a hi-hat page does
    EXPECT_TRUE(kickSlot.isDirty());

    // A file: the next dialog starts in its folder.
    const auto other = files.file("other");
    other.createDirectory();
    const auto single = makeWav(other.getChildFile("single.wav"), 0.2);
    click(open, centreOf(open));
    dialogs.choose(2, single);
    pumpPending();
    EXPECT_EQ(SamplePlayerPage::getLastDirOpened(), other);
    EXPECT_EQ(chooser.getCurrentShortText(), "single");
    click(open, centreOf(open));
    ASSERT_EQ(dialogs.count(), 4);
    EXPECT_EQ(dialogs.at(3).request.startFolder, other);
    dialogs.cancel(3);
}

// Bad input: a warning, the slot keeps its sample, the chooser shows it.
TEST_F(SamplePageTest, UnreadableFilesAndFoldersWithoutWavFilesLeaveTheSlotsSample)
{
    TAPLO_REQUIRE_DISPLAY();
    auto* page = openSamplePage(first);
    ASSERT_NE(page, nullptr);
    const auto good = makeWav(files.file("good.wav"), 0.3);
    loadThroughDialog(*page, good);
    ASSERT_EQ(page->getChooser().getCurrentShortText(), "good");

    const auto corrupt = files.file("corrupt.wav");
    corrupt.replaceWithText("RIFF this is no wave file at all");
    const auto emptyWav = files.file("empty.wav");
    taplo_test::writeWav(emptyWav, { std::vector<float>() });
    const auto mp3 = files.file("song.mp3");
    mp3.replaceWithText("ID3");
    const auto noWavs = files.file("nowavs");
    noWavs.createDirectory();
    noWavs.getChildFile("readme.txt").replaceWithText("x");

    for (const auto& bad : { corrupt, emptyWav, mp3, noWavs })
    {
        SCOPED_TRACE(bad.getFileName().toStdString());
        taplo_test::LogCapture log;
        loadThroughDialog(*page, bad);
        ThumpData kept;
        page->getVoice()->copyLastLoadedThumpTo(kept);
        EXPECT_EQ(kept.path, good.getFullPathName().toStdString());
        EXPECT_EQ(page->getChooser().getCurrentShortText(), "good");
        EXPECT_TRUE(log.contains("WARNING")) << "no warning";
        EXPECT_TRUE(page->getVoice()->sampleLoaded.load());
    }
    EXPECT_FALSE(SamplePlayerPage::dialogState().fileDialogOpen.load());
}

// One sample-player dialog in the process: a second instance is refused while it is
// open, starts where the first chose, and can open one once a page with its dialog
// open has gone.
TEST_F(SamplePageTest, OneDialogPerProcessAcrossInstancesAndAfterAPageWentWithItsDialogOpen)
{
    TAPLO_REQUIRE_DISPLAY();
    auto* pageA = openSamplePage(first);
    auto* pageB = openSamplePage(second);
    ASSERT_NE(pageA, nullptr);
    ASSERT_NE(pageB, nullptr);
    taplo_test::FileDialogRecorder dialogs;
    click(*pageA->getOpenButton(), { 10.0f, 10.0f });
    click(*pageB->getOpenButton(), { 10.0f, 10.0f });
    ASSERT_EQ(dialogs.count(), 1) << "the second instance's request is refused";
    const auto folder = files.file("shared");
    folder.createDirectory();
    dialogs.choose(0, makeWav(folder.getChildFile("s.wav"), 0.2));
    pumpPending();

    click(*pageB->getOpenButton(), { 10.0f, 10.0f });
    ASSERT_EQ(dialogs.count(), 2);
    EXPECT_EQ(dialogs.at(1).request.startFolder, folder);

    // The page with the open dialog goes (its slot becomes a kick).
    second->setTypeAndSelect(0, DRUM_TYPE_KICK);
    ASSERT_TRUE(pumpUntil([&] { return second->page<SamplePlayerPage>() == nullptr; }));
    EXPECT_FALSE(SamplePlayerPage::dialogState().fileDialogOpen.load());
    click(*pageA->getOpenButton(), { 10.0f, 10.0f });
    EXPECT_EQ(dialogs.count(), 3);
    dialogs.cancel(2);
}

TEST_F(SamplePageTest, APlayedNoteShowsTheStripeOverTheWaveform)
{
    TAPLO_REQUIRE_DISPLAY();
    auto* page = openSamplePage(first, 2);
    ASSERT_NE(page, nullptr);
    loadThroughDialog(*page, makeWav(files.file("long.wav"), 2.0));
    auto* marker = page->getPositionShower();
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->getBounds(), juce::Rectangle<int>(20, 50, 420, 100));
    const auto before = paint(*page);

    first->play(2, 40); // 20480 samples of 88200
    const float position = first->slot(2).getFloatPosition();
    ASSERT_GT(position, 0.1f);
    const int x = 20 + (int) (position * 420.0f) - 1;
    const auto after = paint(*page, "sample-page-stripe");
    EXPECT_GT(brightness(after.getPixelAt(x, 140)), brightness(before.getPixelAt(x, 140)) + 60.0f)
        << "no stripe at x " << x;
    EXPECT_TRUE(taplo_test::sameColour(after.getPixelAt(x - 30, 140), before.getPixelAt(x - 30, 140), 8));
}

// The page at rest stops its repaint timer; a note of its slot wakes it (the logo
// pulses on it), the marker follows the play position, and once the voice has
// ended and the marker is cleared the timer rests again.
TEST_F(SamplePageTest, ThePageRestsUntilANoteAndAgainOnceTheVoiceHasEnded)
{
    TAPLO_REQUIRE_DISPLAY();
    auto* page = openSamplePage(first, 2);
    ASSERT_NE(page, nullptr);
    loadThroughDialog(*page, makeWav(files.file("short.wav"), 0.5));
    ASSERT_TRUE(pumpUntil([&] { return page->isRepaintTimerResting(); }));

    first->play(2, 4);
    ASSERT_GT(first->slot(2).getFloatPosition(), 0.0f);
    ASSERT_TRUE(pumpUntil([&] { return !page->isRepaintTimerResting(); }));
    first->play(-1, 60); // past the sample's end
    ASSERT_LT(first->slot(2).getFloatPosition(), 0.0f);
    ASSERT_TRUE(pumpUntil([&] { return page->isRepaintTimerResting(); }));
}

TEST_F(SamplePageTest, EqAndSaturationTextsAndTheLayout)
{
    TAPLO_REQUIRE_DISPLAY();
    auto* page = openSamplePage(first);
    ASSERT_NE(page, nullptr);
    const struct
    {
        int local;
        float value;
        const char* text;
    } cases[] = { { 0, 0.5f, "+/- 0" },        { 1, 1.0f, "boost 1.000000" }, { 2, 0.0f, "cut 1.000000" },
                  { 0, 0.75f, "boost 0.500000" }, { 1, 0.25f, "cut 0.500000" }, { 3, 0.25f, "0.250" } };
    for (const auto& c : cases)
        EXPECT_EQ(page->valueText(c.local, c.value), juce::String(c.text)) << c.local << " " << c.value;

    EXPECT_EQ(page->getSlider(0)->getBounds(), juce::Rectangle<int>(180, 240, 100, 10));
    EXPECT_EQ(page->getSlider(2)->getBounds(), juce::Rectangle<int>(180, 260, 100, 10));
    EXPECT_EQ(page->getKnob(3)->getBounds(), juce::Rectangle<int>(203, 280, 50, 50));
    EXPECT_EQ(page->getMultiChoice(4)->getBounds(), juce::Rectangle<int>(205, 330, 40, 11));
    EXPECT_EQ(page->getMultiChoice(39)->getBounds(), juce::Rectangle<int>(390, 570, 50, 11));
    EXPECT_EQ(page->getChooser().getBounds(), juce::Rectangle<int>(155, 160, 150, 15));
    EXPECT_EQ(page->getOpenButton()->getBounds(), juce::Rectangle<int>(20, 185, 75, 25));
    EXPECT_EQ(page->getEnvelopeButton()->getBounds(), juce::Rectangle<int>(105, 185, 200, 25));
    EXPECT_EQ(page->getLogo()->getBounds(), juce::Rectangle<int>(120, 520, 220, 80));
}

// Placeholder slot and a type changed under the page: warnings, nothing crashes.
TEST_F(SamplePageTest, PagesWithoutTheirVoiceOnlyWarn)
{
    TAPLO_REQUIRE_DISPLAY();
    first = std::make_unique<Instance>();
    auto& e = *first->editor;
    auto& p = *first->processor;
    taplo_test::LogCapture log;
    // Slot 0 is a kick: neither page finds its voice.
    SamplePlayerPage samplePage(&p, e.getSmallFont(), e.getBigFont(), p.getEventAggregator(), &e, "SamplePlayerPage",
                                e.getImages(), p.getParams(), 0);
    ZintuPage zintuPage(&p, e.getSmallFont(), e.getBigFont(), p.getEventAggregator(), &e, "ZintuPage", e.getImages(),
                        p.getParams(), 0);
    EXPECT_EQ(samplePage.getVoice(), nullptr);
    EXPECT_EQ(zintuPage.getVoice(), nullptr);
    click(*samplePage.getEnvelopeButton(), { 10.0f, 10.0f });
    samplePage.fileChooserMultiChoiceChanged(&samplePage.getChooser());
    p.getParameters()[6]->setValueNotifyingHost(0.7f);
    paint(samplePage);
    paint(zintuPage);
    // The log is read once, after everything.
    for (const char* warning : { "WARNIG: could not get any sample player voice", "WARNIG: could not get any voice",
                                 "AWRNING, no voice", "WARNING: failed to get voice", "WARNING: no voice" })
        EXPECT_TRUE(taplo_log::captured(log.lines(), warning)) << warning;
    EXPECT_EQ(zintuPage.pitchLabel(0.0f), "0Hz");
}

//==============================================================================
// Zintu: a restored kit with slot 0 of type 6 (the mixer does not offer it).
namespace
{
juce::MemoryBlock zintuKit(Instance& in, std::vector<int> slots, double topPitch, double length)
{
    return in.stateWith([&](juce::XmlElement& xml) {
        for (int s : slots)
        {
            xml.setAttribute("drum_slot_" + juce::String(s) + "_type", (int) DRUM_TYPE_ZINTU);
            xml.setAttribute("param_" + juce::String(s * 50 + 5), OzmiTaploAudioProcessor::doubleToStateText(length));
            xml.setAttribute("param_" + juce::String(s * 50 + 6),
                             OzmiTaploAudioProcessor::doubleToStateText(topPitch));
        }
    });
}
} // namespace

TEST_F(SamplePageTest, ZintuTopPitchLengthAndHertzLabels)
{
    TAPLO_REQUIRE_DISPLAY();
    first = std::make_unique<Instance>();
    auto& in = *first;
    pumpFor(150);
    in.select(0);
    in.restore(zintuKit(in, { 0 }, 1.0, 0.5));
    auto* page = in.untilPage<ZintuPage>(0);
    ASSERT_NE(page, nullptr);
    auto* voice = zintuOf(in, 0);
    ASSERT_NE(voice, nullptr);
    // Built on a stored top pitch of 1.0.
    EXPECT_FLOAT_EQ(voice->getTopPitchHz(), 20000.0f);
    EXPECT_EQ(page->pitchLabel(0.0f), "20000Hz");
    EXPECT_EQ(page->pitchLabel(0.5f), "10000Hz");

    auto& topPitch = *page->getKnob(6);
    EXPECT_EQ(topPitch.getBounds(), juce::Rectangle<int>(70, 410, 50, 50));
    dragKnobTo(topPitch, false);
    pumpPending();
    EXPECT_FLOAT_EQ(voice->getTopPitchHz(), 100.0f);
    EXPECT_TRUE(in.host.saw(6));
    EXPECT_EQ(page->pitchLabel(0.0f), "100Hz");
    dragKnobTo(topPitch, true);
    pumpPending();
    EXPECT_FLOAT_EQ(voice->getTopPitchHz(), 20000.0f) << "knob " << topPitch.getValue() << " bank " << (double) in.processor->getParams()[6] << " stale " << page->isStale() << " enabled " << topPitch.isEnabled() << page->isEnabled() << " waiting " << (in.editor->getSectionPage() == page);
    // The editors are repainted by the page timer within a second.
    EXPECT_TRUE(page->getNeedSplineEditorRepaint());
    ASSERT_TRUE(pumpUntil([&] { return !page->getNeedSplineEditorRepaint(); }, 5000));
    const auto shot = paint(*page, "zintu-page");

    // The length knob writes local 5 without telling the host; the voice follows
    // after the mouse move that ends each drag.
    auto& length = *page->getLengthKnob();
    EXPECT_EQ(length.getBounds(), juce::Rectangle<int>(10, 410, 50, 50));
    in.host.clear();
    dragKnobTo(length, false);
    pumpPending();
    EXPECT_FLOAT_EQ(voice->getSplineEnvelopeLengthInSeconds(), 0.02f) << "knob " << length.getValue() << " velocity " << length.getVelocityBasedMode() << " style " << (int) length.getSliderStyle();
    EXPECT_DOUBLE_EQ(in.processor->getParams()[5], 0.0);
    dragKnobTo(length, true);
    pumpPending();
    EXPECT_FLOAT_EQ(voice->getSplineEnvelopeLengthInSeconds(), 1.0f);
    EXPECT_DOUBLE_EQ(in.processor->getParams()[5], 1.0);
    EXPECT_FALSE(in.host.saw(5));

    // Both curves drawn: the amplitude curve's middle point and the pitch curve's label.
    const auto colours = page->getAmpEditor()->getColors()->colorParts;
    EXPECT_TRUE(taplo_test::sameColour(shot.getPixelAt(233, 58), colours[2], 30)) << "amplitude curve " << shot.getPixelAt(233, 58).toDisplayString(true) << " vs " << colours[2].toDisplayString(true);
    EXPECT_TRUE(taplo_test::sameColour(shot.getPixelAt(233, 173), colours[2], 30)) << "pitch curve";
}

TEST_F(SamplePageTest, ZintuTopPitchOfAnotherSlotAndFarOutOfRangeValues)
{
    TAPLO_REQUIRE_DISPLAY();
    first = std::make_unique<Instance>();
    auto& in = *first;
    pumpFor(150);
    in.select(3);
    // Local 6 far outside 0..1: the voice and the labels cope.
    in.restore(zintuKit(in, { 0, 3 }, 1.0e6, -3.0e5));
    auto* page = in.untilPage<ZintuPage>(3);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->pitchLabel(0.0f), "0Hz") << "no frequency fits an int";
    paint(*page);

    // A top pitch for slot 0 leaves the page of slot 3 and its voice alone.
    in.processor->setParameter(6, 0.0f);
    in.processor->setParameter(3 * 50 + 6, 0.5f);
    ASSERT_TRUE(pumpUntil([&] { return !page->getNeedSplineEditorRepaint(); }, 5000));
    const float slot3 = zintuOf(in, 3)->getTopPitchHz();
    EXPECT_FLOAT_EQ(slot3, 100.0f + 19900.0f * 0.25f);
    in.processor->setParameter(6, 1.0f);
    pumpPending();
    EXPECT_FLOAT_EQ(zintuOf(in, 3)->getTopPitchHz(), slot3);
    EXPECT_FALSE(page->getNeedSplineEditorRepaint());
}

//==============================================================================
// Restores with each page open. A restore makes the page stale: its edits do not
// reach the slot, the editor builds it anew, and the new page's edits and knob
// moves reach the slot.
namespace
{
// The curve's first point (on the left edge) dragged to height y.
void dragFirstPoint(SplineOscillatorEditor& editor, double y)
{
    auto* first = editor.getFirstPoint();
    ASSERT_NE(first, nullptr) << "the editor has not painted yet";
    const auto from = at(first->x, first->y);
    drag(editor, from, { at(0, (first->y + y) * 0.5), at(0, y) });
}

// Runs fn on a worker while the message thread keeps sending events and running
// its loop; false when the worker did not finish in time.
bool onWorkerWhileTheMessageThreadSends(Instance& in, const std::function<void()>& fn,
                                        const std::function<void()>& onMessageThread = {})
{
    std::atomic<bool> done{ false };
    std::thread worker([&] {
        fn();
        done = true;
    });
    const bool finished = pumpUntil(
        [&] {
            in.send(EVENT_NEED_REDRAW, 1);
            in.send(EVENT_PARAM_UPDATE, 3);
            if (onMessageThread)
                onMessageThread();
            return done.load();
        },
        60000);
    worker.join();
    return finished;
}
} // namespace

class SamplePageRestoreThreads : public SamplePageTest
{
};

TEST_F(SamplePageRestoreThreads, SamplePageRestoredOnTheMessageThreadAndOnAWorker)
{
    TAPLO_REQUIRE_DISPLAY();
    auto* page = openSamplePage(first);
    ASSERT_NE(page, nullptr);
    auto& in = *first;
    loadThroughDialog(*page, makeWav(files.file("kit.wav"), 0.5));
    paint(*page);
    dragFirstPoint(*page->getSplineEditor(), 30.0);
    double* block = in.slot(0).getSamplerVoice()->splineParams;
    ASSERT_DOUBLE_EQ(block[2], 0.3);
    const auto kit = in.state();

    // An edit just before the restore; the restore brings the saved curve back.
    dragFirstPoint(*page->getSplineEditor(), 80.0);
    ASSERT_DOUBLE_EQ(block[2], 0.8);
    in.restore(kit);
    EXPECT_DOUBLE_EQ(block[2], 0.3);
    EXPECT_TRUE(page->isStale());
    // The old page's write-back and further edits stay on the page.
    dragFirstPoint(*page->getSplineEditor(), 60.0);
    page->getSplineEditor()->updateVoiceWithParams();
    EXPECT_DOUBLE_EQ(block[2], 0.3);

    auto* rebuilt = in.untilPage<SamplePlayerPage>(0);
    ASSERT_NE(rebuilt, nullptr);
    page = rebuilt;
    paint(*page);
    EXPECT_TRUE(page->getSplineEditor()->isVisible());
    dragFirstPoint(*page->getSplineEditor(), 50.0);
    EXPECT_DOUBLE_EQ(in.slot(0).getSamplerVoice()->splineParams[2], 0.5);
    in.host.clear();
    dragKnobTo(*page->getKnob(3), true);
    EXPECT_DOUBLE_EQ(in.processor->getParams()[3], 1.0);
    EXPECT_TRUE(in.host.saw(3));

    // On a worker while the message thread sends events and keeps editing the old page.
    juce::Component::SafePointer<SamplePlayerPage> old(page);
    double y = 10.0;
    ASSERT_TRUE(onWorkerWhileTheMessageThreadSends(in, [&] { in.restore(kit); }, [&] {
        if (auto* p = old.getComponent())
            dragFirstPoint(*p->getSplineEditor(), y = y >= 90.0 ? 10.0 : y + 7.0);
    })) << "the restore did not end (deadlock?)";
    if (auto* p = old.getComponent())
        dragFirstPoint(*p->getSplineEditor(), 77.0);
    EXPECT_DOUBLE_EQ(in.slot(0).getSamplerVoice()->splineParams[2], 0.3) << "an old edit replaced the restored curve";
    auto* third = in.untilPage<SamplePlayerPage>(0);
    ASSERT_NE(third, nullptr);
    paint(*third);
    dragFirstPoint(*third->getSplineEditor(), 40.0);
    EXPECT_DOUBLE_EQ(in.slot(0).getSamplerVoice()->splineParams[2], 0.4);
}

TEST_F(SamplePageRestoreThreads, ZintuPageRestoredOnTheMessageThreadAndOnAWorker)
{
    TAPLO_REQUIRE_DISPLAY();
    first = std::make_unique<Instance>();
    auto& in = *first;
    pumpFor(150);
    in.select(0);
    const auto kit = zintuKit(in, { 0 }, 0.5, 0.5);
    in.restore(kit);
    auto* page = in.untilPage<ZintuPage>(0);
    ASSERT_NE(page, nullptr);
    paint(*page);
    auto voice = in.slot(0).getZintuVoice();
    dragFirstPoint(*page->getPitchEditor(), 30.0);
    ASSERT_DOUBLE_EQ(voice->pitchSplineParams[2], 0.15); // 30 of 200 pixels

    // Restored on the message thread: the old page's edits stay on it.
    in.restore(kit);
    EXPECT_TRUE(page->isStale());
    dragFirstPoint(*page->getPitchEditor(), 90.0);
    EXPECT_DOUBLE_EQ(in.slot(0).getZintuVoice()->pitchSplineParams[2], 0.15);
    auto* rebuilt = in.untilPage<ZintuPage>(0);
    ASSERT_NE(rebuilt, nullptr);
    paint(*rebuilt);
    dragFirstPoint(*rebuilt->getPitchEditor(), 100.0);
    EXPECT_DOUBLE_EQ(in.slot(0).getZintuVoice()->pitchSplineParams[2], 0.5);
    dragKnobTo(*rebuilt->getKnob(6), true);
    EXPECT_FLOAT_EQ(in.slot(0).getZintuVoice()->getTopPitchHz(), 20000.0f);

    // A kit whose slot 0 is a kick, then the Zintu kit again, on a worker: new voices.
    const auto kick = in.stateWith([](juce::XmlElement& xml) { xml.setAttribute("drum_slot_0_type", 0); });
    juce::Component::SafePointer<ZintuPage> old(rebuilt);
    ASSERT_TRUE(onWorkerWhileTheMessageThreadSends(in, [&] {
        in.restore(kick);
        in.restore(kit);
    }, [&] {
        if (auto* p = old.getComponent())
            dragFirstPoint(*p->getPitchEditor(), 66.0);
    })) << "the restore did not end (deadlock?)";
    auto fresh = in.slot(0).getZintuVoice();
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh, voice);
    if (auto* p = old.getComponent())
        dragFirstPoint(*p->getPitchEditor(), 44.0);
    EXPECT_NE(fresh->pitchSplineParams[2], 0.22) << "an old edit reached the new voices";
    auto* third = in.untilPage<ZintuPage>(0);
    ASSERT_NE(third, nullptr);
    paint(*third);
    dragFirstPoint(*third->getPitchEditor(), 20.0);
    EXPECT_DOUBLE_EQ(in.slot(0).getZintuVoice()->pitchSplineParams[2], 0.1);
    EXPECT_FLOAT_EQ(in.slot(0).getZintuVoice()->getTopPitchHz(), 100.0f + 19900.0f * 0.25f) << "stored top pitch";
}

// The state writer reads the sample slot's curve on a host thread while the user
// drags it on the message thread.
TEST_F(SamplePageRestoreThreads, StateWriterReadsTheCurveWhileItIsDragged)
{
    TAPLO_REQUIRE_DISPLAY();
    auto* page = openSamplePage(first);
    ASSERT_NE(page, nullptr);
    auto& in = *first;
    loadThroughDialog(*page, makeWav(files.file("w.wav"), 0.3));
    paint(*page);
    std::atomic<bool> stop{ false };
    std::atomic<int> saves{ 0 };
    std::thread writer([&] {
        while (!stop.load())
        {
            juce::MemoryBlock block;
            in.processor->getStateInformation(block);
            ++saves;
        }
    });
    double y = 5.0;
    pumpUntil([&] {
        dragFirstPoint(*page->getSplineEditor(), y = y >= 90.0 ? 5.0 : y + 5.0);
        return saves.load() >= 5;
    });
    stop = true;
    writer.join();
    EXPECT_GE(saves.load(), 5);
    // The last curve may have waited for a save to end.
    EXPECT_TRUE(pumpUntil([&] { return in.slot(0).getSamplerVoice()->splineParams[2] == y / 100.0; }, 5000));
}

// While a state call holds the processor's state-call lock (the state writer reads
// the sample slot's curve under it), a dragged curve waits; it reaches the slot, and
// the next saved state, when the call ends, whether the page is still shown, another
// row's page has replaced it or the editor has closed.
TEST_F(SamplePageRestoreThreads, ACurveDraggedDuringAStateCallReachesTheSlotWhenItEnds)
{
    TAPLO_REQUIRE_DISPLAY();
    enum class Then { pageStays, otherRowShown, editorClosed };
    for (auto then : { Then::pageStays, Then::otherRowShown, Then::editorClosed })
    {
        SCOPED_TRACE((int) then);
        auto* page = openSamplePage(first);
        ASSERT_NE(page, nullptr);
        auto& in = *first;
        loadThroughDialog(*page, makeWav(files.file("held.wav"), 0.3));
        paint(*page);
        dragFirstPoint(*page->getSplineEditor(), 30.0);
        const double* block = in.slot(0).getSamplerVoice()->splineParams;
        ASSERT_DOUBLE_EQ(block[2], 0.3);
        {
            taplo_test::StateCallElsewhere stateCall(in.processor->getStateCallWrites());
            dragFirstPoint(*page->getSplineEditor(), 70.0);
            EXPECT_DOUBLE_EQ(block[2], 0.3) << "the slot's curve changed during a state call";
            EXPECT_TRUE(page->isPublishPending());
            if (then == Then::otherRowShown)
            {
                in.select(1);
                ASSERT_TRUE(pumpUntil([&] { return in.page<SamplePlayerPage>() == nullptr; }));
            }
            else if (then == Then::editorClosed)
                in.editor.reset();
        }
        EXPECT_DOUBLE_EQ(block[2], 0.7);
        const auto saved = in.processor->createStateXml();
        const auto* curve = saved->getChildByName("sampleSplineEnvelopeElement_0");
        ASSERT_NE(curve, nullptr);
        const auto* point = curve->getChildByName("splineData_2");
        ASSERT_NE(point, nullptr);
        EXPECT_DOUBLE_EQ(point->getDoubleAttribute("value"), 0.7);
        first.reset();
    }
}

// A state call holds its lock on a host thread while the user chooses a file in the
// dialog and then picks from the chooser: the page waits for neither (the call here
// would end by itself after ten seconds) and each sample reaches the slot when the
// call ends.
TEST_F(SamplePageRestoreThreads, ChoicesDuringAStateCallDoNotWaitForItAndLoadWhenItEnds)
{
    TAPLO_REQUIRE_DISPLAY();
    auto* page = openSamplePage(first);
    ASSERT_NE(page, nullptr);
    auto& in = *first;
    const auto a = makeWav(files.file("a.wav"), 0.3);
    const auto b = makeWav(files.file("b.wav"), 0.4);
    loadThroughDialog(*page, a);
    auto playing = [&] {
        ThumpData sample;
        in.slot(0).getSamplerVoice()->copyLastLoadedThumpTo(sample);
        return sample.path;
    };
    const auto pathOf = [](const juce::File& f) { return f.getFullPathName().toStdString(); };
    ASSERT_EQ(playing(), pathOf(a));
    in.processor->lastOpenedThumpFileOrDir.clear();

    {
        taplo_test::StateCallElsewhere stateCall(in.processor->getStateCallWrites(), 10000);
        loadThroughDialog(*page, b);
        EXPECT_FALSE(stateCall.endedByTimeout()) << "the dialog's answer waited for the state call";
        EXPECT_EQ(playing(), pathOf(a));
    }
    EXPECT_EQ(playing(), pathOf(b));
    EXPECT_EQ(in.processor->lastOpenedThumpFileOrDir, pathOf(b));
    EXPECT_TRUE(pumpUntil([&] { return page->getChooser().getCurrentShortText() == "b"; }, 5000));

    auto& chooser = page->getChooser();
    ASSERT_EQ(chooser.getNumThumps(), 2);
    {
        taplo_test::StateCallElsewhere stateCall(in.processor->getStateCallWrites(), 10000);
        taplo_test::MenuRecorder menus;
        click(chooser, { 5.0f, 5.0f }, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
        ASSERT_EQ(menus.count(), 1);
        menus.answer(0, 1); // entry 0: a
        pumpPending();
        EXPECT_FALSE(stateCall.endedByTimeout()) << "the pick waited for the state call";
        EXPECT_EQ(playing(), pathOf(b));
    }
    EXPECT_EQ(playing(), pathOf(a));
    EXPECT_TRUE(pumpUntil([&] { return chooser.getCurrentShortText() == "a"; }, 5000));
}

// A page left stale by a restore asks to be built anew only for the slot that is
// still shown: a row the user picked before the page's tick stays shown.
TEST_F(SamplePageRestoreThreads, AStalePageLeavesTheRowTheUserPickedShown)
{
    TAPLO_REQUIRE_DISPLAY();
    for (auto type : { DRUM_TYPE_SAMPLE, DRUM_TYPE_ZINTU })
    {
        SCOPED_TRACE((int) type);
        first = std::make_unique<Instance>();
        auto& in = *first;
        DrumPage* page = nullptr;
        std::function<bool()> isStale;
        if (type == DRUM_TYPE_SAMPLE)
        {
            in.setTypeAndSelect(0, type);
            auto* sample = in.untilPage<SamplePlayerPage>(0);
            page = sample;
            isStale = [sample] { return sample->isStale(); };
        }
        else
        {
            pumpFor(150);
            in.select(0);
            in.restore(zintuKit(in, { 0 }, 0.5, 0.5));
            auto* zintu = in.untilPage<ZintuPage>(0);
            page = zintu;
            isStale = [zintu] { return zintu->isStale(); };
        }
        ASSERT_NE(page, nullptr);
        in.restore(in.state());
        ASSERT_TRUE(isStale());

        // The user picks row 2; the stale page's tick comes before the editor's.
        auto* row = in.editor->getMixerPage()->getRow(2)->getActiveButton();
        click(*row, centreOf(*row));
        page->timerCallback();
        pumpFor(400);
        ASSERT_NE(in.editor->getSectionPage(), nullptr);
        EXPECT_EQ(in.editor->getSectionPage()->getSectionNr(), 2);
        EXPECT_EQ(in.editor->getMixerPage()->getActiveSection(), 2);
        first.reset();
    }
}
