// Pages bound to the parameter bank: a section page on a real processor in a window,
// with a host listener recording notifications and gestures. A user's move writes
// inside one gesture; opening, re-reading and rebinding write nothing; host changes
// reach the controls through the eight-entry queue drained in paint, and an overflow
// or a finished restore has every control read again at the next paint; redraw requests
// from other threads are applied on the message thread; the preferences menu; placing
// and finding controls; the page boxes.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "core/EventAggregator.h"
#include "core/PropertyProxy.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/MultiChoice.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "gui/SectionPage.h"
#include "gui/SplineComponent.h"
#include "gui/editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "test_engine_rig.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using taplo_test::click;
using taplo_test::mouseEvent;
using taplo_test::pixelIs;
using taplo_test::pumpFor;
using taplo_test::pumpPending;

namespace
{
using engine_test::EventCounter;

// A section page as the drum pages build theirs: controls placed in the constructor,
// the queue drained at the end of paint, section events handled by the base.
class TestPage : public SectionPage
{
public:
    // Builds the fixed layout the tests count on: knobs 0 to 9, slider 10, chooser 12 and spline
    // control 14. Numbers 11 and 13 stay free. These are numbers inside the section; the bank
    // index is the number plus the section offset, so knob 7 on section 2 sits on parameter 107.
    TestPage(OzmiTaploAudioProcessor* owner, std::shared_ptr<juce::Font> small, std::shared_ptr<juce::Font> big,
             std::shared_ptr<EventAggregator> bus, juce::AudioProcessorEditor* editor, const Images& images,
             ParamValue* params, int section)
        : SectionPage(owner, small, big, bus, editor, "test page", images, params, section)
    {
        // The bus may be null here, so the two registrations are guarded.
        if (bus != nullptr)
        {
            bus->registerForEvent(EVENT_PARAM_UPDATE, this);
            bus->registerForEvent(EVENT_MULTICHOICE_UPDATE, this);
        }
        setSize(460, 300);
        // Each section spans 50 parameters, so section 2 gives offset 100 and section 3 gives 150.
        const int offset = getSectionOffset();
        // Knobs stand 44 pixels apart, which puts knob 1 at x 54 and knob 7 at x 318. Knob 8 alone
        // gets 5 steps, so that a stored value between two steps can be tested.
        for (int n = 0; n < 10; ++n)
            placeKnobOrReposition(10 + n * 44, 20, n, "k" + juce::String(n), 30, n == 8 ? 5 : 0, false, offset);
        placeSliderOrReposition(200, 100, 10, "slider", false, 0, 100, offset);
        // The chooser stores its index divided by 100, so its three texts correspond to 0.0, 0.01
        // and 0.02 in the bank.
        placeMultiChoiceOrReposition(200, 130, 60, 12, { "a", "b", "c" }, { "a", "b", "c" }, offset);
        placeSpline(300, 160, 14, "spline", 1.0f, 0.0f, false, offset);
        joinEventBus();
    }
    // The teardown has to run in this destructor and not in a base one: once this body has ended,
    // a virtual call such as receiveEvent no longer reaches this class.
    ~TestPage() override { prepareTeardown(); }

    void receiveEvent(EventType type, int value) override { handleSectionEvent(type, value); }
    // Keeps the calls instead of drawing them, so a test can tell a user's move, which must report
    // here, from a redraw, which must not.
    void setParameterShowerText(int paramNr, float value) override { shown.emplace_back(paramNr, value); }
    void paint(juce::Graphics& g) override
    {
        ++paints;
        g.fillAll(getColors()->colorParts[3]);
        textLeftOfComponent(g, 10, "slider left");
        textOverComponent(g, 12, "chooser over");
        // Draining after the drawing means that a test which calls paint once finds the queued
        // values in the controls as soon as it returns.
        updateParameters(getSectionOffset());
    }

    std::vector<std::pair<int, float>> shown;
    std::atomic<int> paints{ 0 };
};

using taplo_test::HostListener;

// Holds one processor, its editor and one page. A test calls openProcessor first, since openPage
// takes fonts, images, bus and bank from the processor and the editor. Bank values that a page
// should show from the start are stored between the two calls.
class PageTest : public ::testing::Test
{
protected:
    // The override has to be in place before a processor is made. The settingsDir member is
    // already constructed when this body runs, so its path is valid.
    PageTest() { PropertyProxy::setSettingsFolderOverride(settingsDir.path()); }
    // Undoes the set-up from the inside out: the page before the editor it was given, the listener
    // before the processor it hangs on, the editor before its processor, and the settings override
    // after the last user of the settings. The default member order would destroy host first,
    // while the processor still pointed to it.
    ~PageTest() override
    {
        closePage();
        if (processor != nullptr)
            processor->removeListener(&host);
        window.reset();
        editor.reset();
        processor.reset();
        PropertyProxy::setSettingsFolderOverride({});
    }

    void openProcessor()
    {
        processor = taplo_test::makeProcessor();
        editor = taplo_test::openEditorOnDesktop(*processor);
        ASSERT_NE(editor, nullptr);
        // Added after the editor has opened, so what opening the editor may notify is not
        // recorded.
        processor->addListener(&host);
    }
    void openPage(int section = 2)
    {
        // The page receives raw pointers to the processor, the editor and the bank, so it has to
        // be closed before these go.
        page = std::make_unique<TestPage>(processor.get(), editor->getSmallFont(), editor->getBigFont(),
                                          processor->getEventAggregator(), editor.get(), editor->getImages(),
                                          processor->getParams(), section);
        editor->addAndMakeVisible(page.get());
    }
    void closePage()
    {
        // Both checks are needed because the destructor calls this again after tests that closed
        // the page themselves; a second call then does nothing.
        if (page != nullptr && editor != nullptr)
            editor->removeChildComponent(page.get());
        page.reset();
    }
    // Indexed by global parameter number. A value stored directly through this pointer raises no
    // event, which the tests use to tell a queued update from a full read.
    ParamValue* bank() { return processor->getParams(); }
    // Also takes the global number. Calling setValue on the result plays the host's part, and the
    // change then travels to the page's queue.
    juce::AudioProcessorParameter* parameter(int n) { return processor->getParameters()[n]; }
    juce::Point<float> centreOf(juce::Component& c) { return c.getLocalBounds().getCentre().toFloat(); }
    // Calls paint directly, so the queue is drained at a known moment and not whenever the window
    // happens to repaint. Child controls are not drawn by this.
    void paintPage()
    {
        juce::Image image(juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
        juce::Graphics g(image);
        page->paint(g);
    }

    // Declared first and therefore destroyed last, after everything that may use the settings
    // inside it.
    taplo_test::TempDir settingsDir;
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editor;
    std::unique_ptr<juce::Component> window;
    std::unique_ptr<TestPage> page;
    HostListener host;
};
} // namespace

//==============================================================================
TEST_F(PageTest, UserMovesReachTheHostInsideOneGestureEach)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    // Stored before the page opens, so that the knob and the chooser start from known values.
    bank()[107] = 0.3;
    bank()[112] = 0.0;
    openPage(2);
    pumpPending();
    // What happened up to here is dropped; the checks below compare the complete list of records.
    host.records.clear();
    auto& knob = *page->getKnob(7);
    ASSERT_DOUBLE_EQ(knob.getValue(), 0.3);

    // A drag: every value inside one gesture on parameter 107.
    const auto c = centreOf(knob);
    knob.mouseDown(mouseEvent(knob, c));
    // The y axis points down, so the negative offsets move the mouse upwards, 8 pixels a step and
    // 32 in total, which raises the value.
    for (int step = 1; step <= 4; ++step)
        knob.mouseDrag(mouseEvent(knob, c.translated(0.0f, -8.0f * (float) step), juce::ModifierKeys::leftButtonModifier,
                                  1, c, true));
    knob.mouseUp(mouseEvent(knob, c.translated(0.0f, -32.0f), juce::ModifierKeys::leftButtonModifier, 1, c, true));
    pumpPending();
    // The least a drag can leave is a begin, one value and an end.
    ASSERT_GE(host.records.size(), 3u);
    EXPECT_EQ(host.records.front(), "begin 107");
    EXPECT_EQ(host.records.back(), "end 107");
    // Leaves out the first and last record. A result of 0 from rfind with position 0 means that
    // the record starts with the given text, so a second begin or end in the middle would fail
    // here.
    for (size_t i = 1; i + 1 < host.records.size(); ++i)
        EXPECT_EQ(host.records[i].rfind("value 107 ", 0), 0u) << host.records[i];
    EXPECT_GT(bank()[107], 0.3);
    // Compared as floats because a host parameter carries its value as a float, and the lower
    // digits of a double need not survive that.
    EXPECT_FLOAT_EQ((float) bank()[107], (float) knob.getValue());
    ASSERT_FALSE(page->shown.empty());
    // The page reports the number inside its section, 7, while the host sees 107.
    EXPECT_EQ(page->shown.back().first, 7);

    // A click on a knob at 0.3 writes 0.3 once; a double click 0.3 and then 0.5.
    knob.setValue(0.3, juce::dontSendNotification);
    host.records.clear();
    click(knob, c);
    pumpPending();
    EXPECT_EQ(host.records, (std::vector<std::string>{ "begin 107", "value 107 0.3000", "end 107" }));
    host.records.clear();
    // A double click arrives as two clicks. The first is an ordinary one and writes the present
    // 0.3; the second, with click count 2, sets the knob to 0.5. Each has its own gesture.
    click(knob, c, juce::ModifierKeys::leftButtonModifier, 1);
    pumpPending();
    click(knob, c, juce::ModifierKeys::leftButtonModifier, 2);
    pumpPending();
    EXPECT_EQ(host.records, (std::vector<std::string>{ "begin 107", "value 107 0.3000", "end 107", "begin 107",
                                                       "value 107 0.5000", "end 107" }));
    EXPECT_DOUBLE_EQ(bank()[107], 0.5);

    // A chooser pick: its own gesture, index / 100.
    host.records.clear();
    auto& chooser = *page->getMultiChoice(12);
    // A click near the right end of the 60 pixel wide chooser moves it one text on, from index 0
    // to 1, which is stored as 1 / 100 = 0.01.
    click(chooser, { 55.0f, 5.0f });
    pumpPending();
    EXPECT_EQ(host.records, (std::vector<std::string>{ "begin 112", "value 112 0.0100", "end 112" }));
    EXPECT_FLOAT_EQ((float) bank()[112], 0.01f);
}

// The stored values are ones that the controls cannot show as they are. If opening or redrawing
// wrote a control's value back, the bank would change and the comparison at the end would find it.
TEST_F(PageTest, OpeningRedrawingAndRebindingWriteNothing)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    // With steps of 0.001 the knob shows 0.123, so a write back would lose the last two digits.
    bank()[107] = 0.12345;
    bank()[108] = 0.3; // a 5-step knob shows 0.25
    bank()[110] = 1.7; // out of range: shown clamped
    // Not a number is shown as 0, and the bank must still keep it.
    bank()[109] = std::numeric_limits<double>::quiet_NaN();
    bank()[112] = 0.5; // chooser index outside its texts
    // Copies the whole bank and not just this section, so a write to a wrong offset shows up too.
    std::vector<double> bankBefore(bank(), bank() + 2048);

    openPage(2);
    pumpFor(50);
    processor->getEventAggregator()->sendEvent(EVENT_NEED_REDRAW, 1, false);
    // Binds the page again to the same 100 to 149 range, which makes the controls read their
    // values once more.
    page->setParams(bank(), 100);
    page->repaint();
    pumpFor(50);
    paintPage();
    // Runs what is still waiting in the message loop, so that a late notification would be
    // recorded before the check.
    pumpPending();

    // The text after the check is built only when the check fails, and then the list has a first
    // entry; front is not called on an empty list.
    EXPECT_TRUE(host.records.empty()) << host.records.front();
    EXPECT_NEAR(page->getKnob(7)->getValue(), 0.123, 1e-12);
    // On a knob with steps of 0.25 the value 0.3 lies nearest to 0.25.
    EXPECT_DOUBLE_EQ(page->getKnob(8)->getValue(), 0.25);
    EXPECT_DOUBLE_EQ(page->getSlider(10)->getValue(), 1.0);
    EXPECT_DOUBLE_EQ(page->getKnob(9)->getValue(), 0.0);
    // Not a number compares unequal to itself, so a place that holds it before and after is passed
    // over; the others must match exactly.
    for (int n = 0; n < 2048; ++n)
        if (!(std::isnan(bankBefore[(size_t) n]) && std::isnan(bank()[n])))
            ASSERT_EQ(bank()[n], bankBefore[(size_t) n]) << n;
    EXPECT_TRUE(page->shown.empty());
}

// Compares the text a host would save, so a change that shows in the saved state would be found
// even if it raised no notification.
TEST_F(PageTest, StateTextIsUnchangedByOpeningAndRedrawingAPage)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    bank()[107] = 0.12345;
    bank()[108] = 0.3;
    // Taken before the page exists; the same text must come out after it has been opened, redrawn
    // and bound again.
    const auto before = OzmiTaploAudioProcessor::stateXmlToText(*processor->createStateXml());
    openPage(2);
    pumpFor(50);
    processor->getEventAggregator()->sendEvent(EVENT_NEED_REDRAW, 1, false);
    page->setParams(bank(), 100);
    pumpFor(50);
    EXPECT_TRUE(host.records.empty());
    EXPECT_EQ(OzmiTaploAudioProcessor::stateXmlToText(*processor->createStateXml()), before);
}

TEST_F(PageTest, HostChangesQueueEightBetweenPaintsAndAnOverflowReReadsEveryControl)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    // Starts the chooser at index 0, so the 0.01 stored later makes a visible difference once it
    // is read.
    bank()[112] = 0.0;
    openPage(2);
    pumpPending();
    paintPage(); // drains what opening queued
    host.records.clear();

    // Eight host changes fill the queue and show after the paint.
    for (int n = 0; n < 8; ++n)
        parameter(100 + n)->setValue(0.1f * (float) (n + 1));
    // The queue holds numbers inside the section, in order of arrival: the host changed 100 to 107
    // and the places hold 0 to 7.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(page->getQueuedParam(i), i);
    // Eight entries fill the queue exactly; only one more makes a full read due.
    EXPECT_FALSE(page->isFullReReadDue());
    // A value stored without any event stays unshown by a plain drain.
    bank()[112] = 0.01;
    paintPage();
    // Knob 7 gets 0.1 * 8 = 0.8. The tolerance allows one knob step of 0.001 and a little for the
    // float the host passed.
    for (int n = 0; n < 8; ++n)
        EXPECT_NEAR(page->getKnob(n)->getValue(), 0.1 * (n + 1), 0.0011) << n;
    // The bank already holds 0.01 for the chooser, but number 12 was not in the queue, so it still
    // shows index 0.
    EXPECT_EQ(page->getMultiChoice(12)->intValue(), 0);

    // A ninth change before the paint finds the queue full: the paint reads every
    // control again, the chooser and the spline control included.
    for (int n = 0; n < 9; ++n)
        parameter(100 + n)->setValue(0.05f * (float) (n + 1));
    // Stored without an event, as was the chooser's 0.01 above. Both can appear only through the
    // full read, which is what the checks after the paint rely on.
    bank()[114] = 0.6;
    EXPECT_TRUE(page->isFullReReadDue());
    paintPage();
    EXPECT_FALSE(page->isFullReReadDue());
    for (int n = 0; n < 8; ++n)
        EXPECT_NEAR(page->getKnob(n)->getValue(), 0.05 * (n + 1), 0.0011) << n;
    EXPECT_DOUBLE_EQ(page->getKnob(8)->getValue(), 0.5); // 0.45 on a 5-step knob
    // The 0.01 stored before the previous paint is picked up now, as index 1.
    EXPECT_EQ(page->getMultiChoice(12)->intValue(), 1);
    EXPECT_DOUBLE_EQ(page->getSpline(14)->getValue(), 0.6);
    // A place that holds -1 is empty. The full read leaves no old entries behind to be applied at
    // a later paint.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(page->getQueuedParam(i), -1);
    EXPECT_TRUE(host.records.empty()) << "a re-read control wrote back";

    // A number queued twice is applied twice; numbers of 50 and more come down by 50.
    {
        taplo_test::LogCapture log;
        page->updateParameter(3);
        page->updateParameter(3);
        // 1010 is brought down in steps of 50: 1010 - 20 * 50 = 10, hence twenty log lines about
        // the reduction and a 10 in the third place.
        page->updateParameter(1010);
        // A negative number is refused and takes up no place, so the fourth place is still empty
        // below.
        page->updateParameter(-3);
        EXPECT_EQ(page->getQueuedParam(0), 3);
        EXPECT_EQ(page->getQueuedParam(1), 3);
        EXPECT_EQ(page->getQueuedParam(2), 10);
        EXPECT_TRUE(log.contains("WARNING, too high paramNr 1010"));
        EXPECT_TRUE(log.contains("WARNING: no such param on paramNr 1010"));
        EXPECT_TRUE(log.contains("WARNING: too high paramNr"));
        // Counts the log lines, since contains would be satisfied by a single reduction.
        int reductions = 0;
        for (const auto& line : log.lines())
            reductions += line.find("too high, decreasing by 50") != std::string::npos ? 1 : 0;
        EXPECT_EQ(reductions, 20);
        EXPECT_TRUE(log.contains("paramNr is negative aborting -3"));
        EXPECT_EQ(page->getQueuedParam(3), -1);
    }
    // A queued spline control takes the bank's value without notification.
    bank()[114] = 0.75;
    // This paint also applies the 3, 3 and 10 left from the block above; 14 stands behind them in
    // the queue.
    page->updateParameter(14);
    paintPage();
    EXPECT_DOUBLE_EQ(page->getSpline(14)->getValue(), 0.75);
    // A queued chooser takes its value; an index outside its texts is repaired at paint.
    bank()[112] = 0.02;
    page->updateParameter(12);
    paintPage();
    EXPECT_EQ(page->getMultiChoice(12)->intValue(), 2);
    EXPECT_TRUE(host.records.empty());
}

// A restore reaches an open page through the processor's restore generation: at the
// next paint every control shows the bank, also those the restore sent no update for
// (a state without the page's values gives them their defaults), and nothing is
// written back.
TEST_F(PageTest, AFinishedRestoreIsReadInFullAtTheNextPaint)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    // Four values away from the default 0, one for each kind of control, so a control that is not
    // read again would keep showing its old value.
    bank()[107] = 0.3;
    bank()[110] = 0.4;
    bank()[112] = 0.02;
    bank()[114] = 0.6;
    openPage(2);
    pumpPending();
    paintPage();
    ASSERT_EQ(page->getMultiChoice(12)->intValue(), 2);
    ASSERT_DOUBLE_EQ(page->getSpline(14)->getValue(), 0.6);

    // Starts from a complete state of this processor and takes out parameters 100 to 149, the
    // whole of section 2. The restore then has to fill in defaults for everything the page shows.
    auto doc = processor->createStateXml();
    for (int n = 100; n < 150; ++n)
        doc->removeAttribute("param_" + juce::String(n));
    const auto text = OzmiTaploAudioProcessor::stateXmlToText(*doc);
    // The byte count does not include the terminating zero.
    processor->setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    // The bank is already restored at this point while the page has not been painted, so the full
    // read must still be due.
    ASSERT_EQ(bank()[112], 0.0);
    EXPECT_TRUE(page->isFullReReadDue());
    // Drops what the restore itself may have notified, so that a record found later can come only
    // from what follows.
    host.records.clear();
    paintPage();
    EXPECT_FALSE(page->isFullReReadDue());
    EXPECT_DOUBLE_EQ(page->getKnob(7)->getValue(), 0.0);
    EXPECT_DOUBLE_EQ(page->getSlider(10)->getValue(), 0.0);
    EXPECT_EQ(page->getMultiChoice(12)->intValue(), 0);
    EXPECT_DOUBLE_EQ(page->getSpline(14)->getValue(), 0.0);
    // Lets delayed notifications arrive before the list is checked for being empty.
    pumpPending();
    EXPECT_TRUE(host.records.empty()) << host.records.front();
}

TEST_F(PageTest, ConstructorWritesMissingPreferencesAndSendsTwoRedraws)
{
    TAPLO_REQUIRE_DISPLAY();
    // The editor's mixer page is the first page built: it writes them.
    processor.reset(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    auto* settings = processor->getProperties();
    EXPECT_FALSE(settings->containsKey("knobSliderStyle"));
    editor.reset(dynamic_cast<OzmiTaploAudioProcessorEditor*>(processor->createEditorIfNeeded()));
    processor->addListener(&host);
    // With -1 as the fallback, a missing entry could not pass for a stored 7.
    EXPECT_EQ(settings->getIntValue("knobSliderStyle", -1), 7);
    EXPECT_TRUE(settings->containsKey("knobVelocitySensitive"));
    // The fallback is true, so a false result must come from the stored value.
    EXPECT_FALSE(settings->getBoolValue("knobVelocitySensitive", 1));

    // Has to listen before the page is built, since both redraws are sent during its construction.
    EventCounter redraws(processor->getEventAggregator(), { EVENT_NEED_REDRAW });
    openPage(2);
    EXPECT_EQ(redraws.received, (std::vector<std::pair<EventType, int>>{ { EVENT_NEED_REDRAW, 1 },
                                                                         { EVENT_NEED_REDRAW, 1 } }));
    EXPECT_EQ(page->getKnob(0)->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
}

// The stored number is that of the juce::Slider style. Numbers 0, 2 and 9 belong to styles that
// are not rotary and a text reads as 0, so these four fall back to 7; the 5 is the control case
// that must be kept.
TEST_F(PageTest, StoredKnobStylesOutsideTheKnobModesReadAsSeven)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    taplo_test::MenuRecorder menus;
    for (const juce::var stored : { juce::var(0), juce::var(2), juce::var(9), juce::var("abc"), juce::var(5) })
    {
        SCOPED_TRACE(stored.toString().toStdString());
        // A page reads the style when it is built, so the setting is written first and a new page
        // opened in each round.
        processor->getProperties()->setValue("knobSliderStyle", stored);
        taplo_test::LogCapture log;
        openPage(2);
        const bool valid = stored.toString() == "5";
        const auto expected = valid ? juce::Slider::RotaryHorizontalDrag : juce::Slider::RotaryHorizontalVerticalDrag;
        EXPECT_EQ(page->getKnob(3)->getSliderStyle(), expected);
        EXPECT_EQ(log.contains("is no knob drag mode"), !valid);
        // Checks that the menu ticks the style in use and not the refused number in the settings.
        page->rightClickPopupMenu();
        const auto entries = menus.entries(menus.count() - 1);
        EXPECT_EQ(taplo_test::findEntry(entries, "Use left-right/up-down dragging")->ticked, !valid);
        EXPECT_EQ(taplo_test::findEntry(entries, "Use left-right dragging")->ticked, valid);
        closePage();
    }
}

TEST_F(PageTest, PreferencesMenuChoicesPersistAndSendTheirRedraws)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    // Both drawing flags start as true, since the ticks below and the switching off depend on it.
    const taplo_test::ScopedDrawFlags flags(true, true);
    openPage(2);
    taplo_test::MenuRecorder menus;
    // Created after the page, so the two redraws of its constructor are not counted.
    EventCounter events(processor->getEventAggregator(), { EVENT_NEED_REDRAW, EVENT_SHOW_SEQUENCER });
    auto* settings = processor->getProperties();
    const auto file = settings->getFile();
    std::vector<juce::URL> launched;
    // The launcher is shared by the pages, and this one refers to the local list of addresses. It
    // is put back at the end of the test, before that list goes out of scope.
    auto previousLauncher = GuiPage::setWebLauncher([&](const juce::URL& url) { launched.push_back(url); });

    // Clears the events, opens a new menu and answers that newest one, so that received holds just
    // the events of a single choice.
    auto choose = [&](int result) {
        events.received.clear();
        page->rightClickPopupMenu();
        menus.answer(menus.count() - 1, result);
    };
    using Events = std::vector<std::pair<EventType, int>>;

    page->rightClickPopupMenu();
    auto entries = menus.entries(0);
    EXPECT_TRUE(taplo_test::findEntry(entries, "Use left-right/up-down dragging")->ticked);
    EXPECT_FALSE(taplo_test::findEntry(entries, "Use circular dragging")->ticked);
    EXPECT_TRUE(taplo_test::findEntry(entries, "Pevra blue")->ticked);
    EXPECT_TRUE(taplo_test::findEntry(entries, "3d look")->ticked);
    EXPECT_EQ(taplo_test::findEntry(entries, GuiPage::webSiteItemText)->id, 20);
    // Result 0 means that the menu was closed without a choice.
    menus.answer(0, 0);

    choose(2); // circular dragging
    // Menu result 2 is stored as style number 4, which is juce::Slider::Rotary; the two numbers
    // are not the same thing.
    EXPECT_EQ(settings->getIntValue("knobSliderStyle", -1), 4);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(page->getKnob(n)->getSliderStyle(), juce::Slider::Rotary);
    // Reads the file itself, so the choice must have been saved and not merely held in memory.
    EXPECT_TRUE(file.loadFileAsString().contains("knobSliderStyle"));
    EXPECT_EQ(events.received, (Events{ { EVENT_NEED_REDRAW, 1 } }));

    choose(1); // velocity mode
    EXPECT_TRUE(settings->getBoolValue("knobVelocitySensitive", 0));
    EXPECT_TRUE(page->getKnob(0)->getVelocityBasedMode());
    // This choice sends two redraws, where changing the drag mode sends one.
    EXPECT_EQ(events.received, (Events{ { EVENT_NEED_REDRAW, 1 }, { EVENT_NEED_REDRAW, 1 } }));

    choose(10); // 3d look off
    EXPECT_FALSE(draw_shadows.load());
    // The order counts: a redraw with value 0 goes out first and one with value 1 follows.
    EXPECT_EQ(events.received, (Events{ { EVENT_NEED_REDRAW, 0 }, { EVENT_NEED_REDRAW, 1 } }));
    page->rightClickPopupMenu();
    EXPECT_FALSE(taplo_test::findEntry(menus.entries(menus.count() - 1), "3d look")->ticked);
    menus.answer(menus.count() - 1, 0);

    choose(11); // thin lines off
    EXPECT_FALSE(thin_line_knobs.load());
    EXPECT_EQ(events.received, (Events{ { EVENT_NEED_REDRAW, 0 }, { EVENT_NEED_REDRAW, 1 } }));

    // Colour schemes have results from 100 on: 107 stands for scheme 7 and 102 for scheme 2.
    choose(107); // the scheme in use still writes, saves and redraws
    EXPECT_EQ(settings->getIntValue("color_set", -1), 7);
    EXPECT_EQ(events.received, (Events{ { EVENT_NEED_REDRAW, 1 } }));
    choose(102);
    EXPECT_EQ(editor->getAlvendiLookAndFeel().colorSet.colorNr, 2);
    EXPECT_TRUE(file.loadFileAsString().contains("color_set"));

    // The launcher set above receives the address, so no browser opens during the test.
    choose(20);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].toString(false), juce::String(GuiPage::webSiteAddress));

    // This result flips the global flag and sends the new state as the event's value: 1 if the
    // flag was off before. The second choice flips it back, so the flag leaves the test as it
    // came.
    const bool debugBefore = g_debugThing.load();
    choose(123456);
    EXPECT_EQ(events.received, (Events{ { EVENT_SHOW_SEQUENCER, debugBefore ? 0 : 1 }, { EVENT_NEED_REDRAW, 1 } }));
    choose(123456);
    EXPECT_EQ(g_debugThing.load(), debugBefore);

    {
        taplo_test::LogCapture log;
        // Neither 0 nor 77 is a known choice; both are logged and must send nothing.
        choose(0);
        EXPECT_TRUE(events.received.empty());
        choose(77);
        EXPECT_TRUE(events.received.empty());
        EXPECT_TRUE(log.contains("bad value 0"));
        EXPECT_TRUE(log.contains("bad value 77"));
    }

    // Deleted while its menu is open: the answer is ignored.
    page->rightClickPopupMenu();
    closePage();
    events.received.clear();
    menus.answer(menus.count() - 1, 2);
    EXPECT_TRUE(events.received.empty());
    EXPECT_EQ(settings->getIntValue("knobSliderStyle", -1), 4);
    GuiPage::setWebLauncher(previousLauncher);
}

TEST_F(PageTest, DebugThingShowsThenHidesTheSequencer)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    openPage(2);
    // The flag is global and may be left over from elsewhere, so it is set to a known start. The
    // first call then sends 1, the second 0, and the flag ends as false.
    g_debugThing = false;
    EventCounter events(processor->getEventAggregator(), { EVENT_SHOW_SEQUENCER });
    page->doDebugThing();
    page->doDebugThing();
    EXPECT_EQ(events.received, (std::vector<std::pair<EventType, int>>{ { EVENT_SHOW_SEQUENCER, 1 },
                                                                        { EVENT_SHOW_SEQUENCER, 0 } }));
}

TEST_F(PageTest, RedrawFromAnotherThreadIsAppliedByTheMessageLoop)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    openPage(2);
    pumpPending();
    // Neither the bank write nor the setting tells the page anything; just the redraw event can
    // make it read both.
    bank()[103] = 0.7;
    processor->getProperties()->setValue("knobSliderStyle", 4);
    std::thread restore([&] { processor->getEventAggregator()->sendEvent(EVENT_NEED_REDRAW, 1, false); });
    // Joined before the checks, so the event has certainly been sent. The knob must still be
    // unchanged, because the message loop has not run since.
    restore.join();
    EXPECT_DOUBLE_EQ(page->getKnob(3)->getValue(), 0.5);
    EXPECT_EQ(page->getKnob(3)->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    pumpPending();
    EXPECT_DOUBLE_EQ(page->getKnob(3)->getValue(), 0.7);
    EXPECT_EQ(page->getKnob(3)->getSliderStyle(), juce::Slider::Rotary);
    EXPECT_TRUE(host.records.empty());
}

//==============================================================================
TEST_F(PageTest, PlacingAndFindingControls)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    openPage(3);
    const int offset = 150;
    EXPECT_EQ(page->getSectionOffset(), 150);
    // Section 3 covers 150 to 199, both included; the cases test the two ends and their
    // neighbours.
    struct Within
    {
        int nr;
        bool inside;
    };
    for (const auto& w : { Within{ 150, true }, Within{ 199, true }, Within{ 149, false }, Within{ 200, false } })
        EXPECT_EQ(page->withinSection(w.nr), w.inside) << w.nr;
    EXPECT_EQ(page->getVoiceParams(), bank() + 150);

    // Steps: 0 continuous (0.001), 5 quarters, 2 two positions, 1 continuous.
    struct Steps
    {
        int steps;
        double interval;
    };
    for (const auto& s : { Steps{ 0, 0.001 }, Steps{ 5, 0.25 }, Steps{ 2, 1.0 }, Steps{ 1, 0.001 } })
    {
        // Adding the steps to 20 gives the knobs the numbers 20, 25, 22 and 21, so no round meets
        // a number that is already placed.
        auto* knob = page->placeKnob(10, 200, 20 + s.steps, "s", 30, s.steps, false, offset);
        ASSERT_NE(knob, nullptr);
        EXPECT_DOUBLE_EQ(knob->getInterval(), s.interval) << s.steps;
    }
    // Names and reposition.
    auto* knob = page->placeKnobOrReposition(100, 150, 30, "cut", 50, 0, false, offset);
    EXPECT_EQ(knob->getName(), "30cut");
    // The label starts 10 pixels left of the knob, directly under it, and is 20 wider: 100 - 10 =
    // 90, 150 + 50 = 200 and 50 + 20 = 70.
    EXPECT_EQ(page->getKnobLabel(30)->getBounds(), juce::Rectangle<int>(90, 200, 70, 20));
    // A number already placed gives back the same knob, moved; the label moves along by the same
    // distance.
    EXPECT_EQ(page->placeKnobOrReposition(120, 160, 30, "cut", 50, 0, false, offset), knob);
    EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>(120, 160, 50, 50));
    EXPECT_EQ(page->getKnobLabel(30)->getBounds(), juce::Rectangle<int>(110, 210, 70, 20));
    // A callback knob belongs to no parameter, so its name carries no number. The float 0.4
    // differs slightly from the double, but the 0.001 steps round it to 0.4.
    auto unbound = page->placeCallbackKnob(10, 10, "free", [](OzmiJuceKnob*) {}, 0.4f, 30, 0, false);
    EXPECT_EQ(unbound->getName(), "free");
    EXPECT_DOUBLE_EQ(unbound->getValue(), 0.4);

    // Choosers: named after the number, global number, mono/stereo.
    bank()[150 + 40] = 0.0;
    bank()[150 + 41] = 0.01;
    auto* mono = page->stereoMultiChoice(10, 250, 40, offset);
    auto* stereo = page->stereoMultiChoice(70, 250, 41, offset);
    EXPECT_EQ(mono->getName(), "MultiChoice_40");
    // The name uses the number inside the section, while the chooser itself keeps the global one:
    // 150 + 40 = 190.
    EXPECT_EQ(mono->getParamNr(), 190);
    EXPECT_EQ(mono->getWidth(), 50);
    EXPECT_EQ(mono->getHeight(), 11);
    EXPECT_EQ(mono->getCurrentShortText(), "mono");
    EXPECT_EQ(stereo->getCurrentShortText(), "stereo");
    EXPECT_EQ(page->stereoMultiChoice(20, 260, 40, offset), mono);
    EXPECT_EQ(mono->getPosition(), juce::Point<int>(20, 260));
    // Given number 40 as well, but it must not take the place of the bound chooser; the lookup of
    // 40 below still finds mono.
    auto free = page->placeCallbackMultiChoice(10, 280, 40, { "x" }, { "x" }, [](MultiChoice*) {});
    EXPECT_EQ(free->getParamNr(), -1);

    // Lookup order and refusals.
    EXPECT_EQ(page->getComponentFromParam(30), knob);
    EXPECT_EQ(page->getComponentFromParam(40), mono);
    {
        taplo_test::LogCapture log;
        // Numbers inside a section run from 0 to 49, so -1 and 50 are out of range, while 45 is in
        // range with nothing placed there. The log has a different line for each.
        EXPECT_EQ(page->getComponentFromParam(-1), nullptr);
        EXPECT_EQ(page->getComponentFromParam(50), nullptr);
        EXPECT_EQ(page->getComponentFromParam(45), nullptr);
        EXPECT_EQ(page->placeKnobOrReposition(0, 0, 50, "x", 30, 0, false, offset), nullptr);
        EXPECT_EQ(page->placeKnobOrReposition(0, 0, -1, "x", 30, 0, false, offset), nullptr);
        // The number 1 is valid, but a section at offset 2000 would reach 2049, past the last of
        // the 2048 bank entries.
        EXPECT_EQ(page->placeKnobOrReposition(0, 0, 1, "x", 30, 0, false, 2000), nullptr);
        EXPECT_EQ(page->placeMultiChoiceOrReposition(0, 0, 20, -2, { "a" }, { "a" }, offset), nullptr);
        EXPECT_EQ(page->placeMultiChoiceOrReposition(0, 0, 20, 50, { "a" }, { "a" }, offset), nullptr);
        EXPECT_TRUE(log.contains("WARNING: negative paramNr -1"));
        EXPECT_TRUE(log.contains("WARNING, too high paramNr 50"));
        EXPECT_TRUE(log.contains("WARNING, could not find component 45"));
        EXPECT_TRUE(log.contains("WARNING: too high paramNr 50"));
        EXPECT_TRUE(log.contains("WARNING: paramsOffset 2000 is too big"));
        EXPECT_TRUE(log.contains("WARNING: too low paramNr -2"));
        EXPECT_TRUE(log.contains("WARNING too high paramNr"));
    }
    EXPECT_EQ(page->getKnob(1)->getX(), 10 + 44); // the refused offset moved nothing
    // Hiding and showing has to take the knob's label along, or a caption would be left standing
    // alone.
    page->setVisibleComponent(80, false); // 80 comes down to 30
    EXPECT_FALSE(knob->isVisible());
    EXPECT_FALSE(page->getKnobLabel(30)->isVisible());
    page->setVisibleComponent(30, true);
    EXPECT_TRUE(page->getKnobLabel(30)->isVisible());
    EXPECT_TRUE(host.records.empty()) << "placing wrote to the host";
}

TEST_F(PageTest, CaptionsLeftOfAndOverControlsAndTheBaseHooks)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    openPage(2);
    page->placeSliderOrReposition(180, 200, 20, "s", false, 0, 100, 100);
    page->stereoMultiChoice(300, 250, 21, 100);
    const auto& colours = editor->getAlvendiLookAndFeel().colorSet.colorParts;

    juce::Image image(juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
    {
        juce::Graphics g(image);
        // With the background filled in one colour, a pixel that differs from it can be taken for
        // text.
        g.fillAll(colours[3]);
        taplo_test::LogCapture log;
        // 70 - 50 = 20, so the caption belongs to the slider at x 180.
        page->textLeftOfComponent(g, 70, "LEFT CAPTION LONG TEXT");
        EXPECT_TRUE(log.contains("WARNING: too high value for paramNr 70, decreasing by 50"));
        page->textOverComponent(g, 21, "OVER");
        page->textLeftOfComponent(g, 33, "nothing"); // no slider or chooser at 33
    }
    taplo_test::saveSnapshot(image, "page-captions");
    // Left caption: x 80..176, y 199..209; nothing outside it.
    auto textIn = [&](juce::Rectangle<int> r) {
        // Looks for a pixel that differs clearly from the background; the tolerance of 30 passes
        // over faint differences.
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (!taplo_test::sameColour(image.getPixelAt(x, y), colours[3], 30))
                    return true;
        return false;
    };
    EXPECT_TRUE(textIn({ 80, 199, 96, 10 }));
    // The caption ends 4 pixels before the slider, 180 - 4 = 176, and this gap must stay empty.
    EXPECT_FALSE(textIn({ 176, 199, 4, 10 }));
    EXPECT_FALSE(textIn({ 60, 199, 20, 10 }));
    EXPECT_TRUE(textIn({ 300, 239, 50, 10 }));
    EXPECT_FALSE(textIn({ 300, 225, 50, 14 }));
    {
        taplo_test::LogCapture log;
        // The qualified call goes past the override in TestPage to the base version, which just
        // logs.
        page->SectionPage::setParameterShowerText(3, 0.5f);
        EXPECT_TRUE(log.contains("DUMMY, child class need to reimplement"));
    }
    auto laid = page->getKnobLabel(7)->getBounds();
    // The same label rule as for a knob of size 50, here with size 30: y is 20 + 30 = 50 and the
    // width 30 + 20 = 50.
    EXPECT_EQ(laid, juce::Rectangle<int>(10 + 7 * 44 - 10, 50, 50, 20));
}

TEST_F(PageTest, SnapshotOfAPageWithCaptionedControls)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    for (int n = 0; n < 10; ++n)
        bank()[100 + n] = 0.1 * n;
    bank()[112] = 0.01;
    openPage(2);
    pumpPending();
    for (bool shadows : { true, false })
    {
        const taplo_test::ScopedDrawFlags flags(shadows, true);
        const auto image = taplo_test::snapshot(*page, shadows ? "page-controls-3d" : "page-controls-flat");
        const auto& colours = editor->getAlvendiLookAndFeel().colorSet.colorParts;
        // A spot near the lower left corner, away from the controls, shows the plain background.
        EXPECT_TRUE(pixelIs(image, 5, 290, colours[3]));
        // A caption under knob 0 in colour 11.
        bool caption = false;
        const auto r = page->getKnobLabel(0)->getBounds();
        for (int y = r.getY(); y < r.getBottom() && !caption; ++y)
            for (int x = r.getX(); x < r.getRight() && !caption; ++x)
                caption = taplo_test::sameColour(image.getPixelAt(x, y), colours[11], 40);
        EXPECT_TRUE(caption);
        // Captions left of the slider (x 100..196) and over the chooser (y 119..129).
        auto textIn = [&](juce::Rectangle<int> r) {
            // Looks for the caption colour itself, because a control beside the caption would also
            // differ from the background.
            for (int y = r.getY(); y < r.getBottom(); ++y)
                for (int x = r.getX(); x < r.getRight(); ++x)
                    if (taplo_test::sameColour(image.getPixelAt(x, y), colours[11], 60))
                        return true;
            return false;
        };
        EXPECT_TRUE(textIn({ 100, 99, 96, 10 }));
        EXPECT_TRUE(textIn({ 200, 119, 60, 10 }));
        EXPECT_EQ(page->getMultiChoice(12)->getCurrentShortText(), "b");
    }
}

//==============================================================================
TEST_F(PageTest, BoxesWithAndWithoutThe3dLook)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    openPage(2);
    // A reference and not a copy: the test changes a flag in this set further down, and the page
    // has to draw with the change.
    auto& set = editor->getAlvendiLookAndFeel().colorSet;
    const auto& c = set.colorParts;
    for (bool shadows : { true, false })
    {
        SCOPED_TRACE(shadows ? "3d" : "flat");
        const taplo_test::ScopedDrawFlags flags(shadows, true);
        juce::Image image(juce::Image::ARGB, 460, 300, true);
        {
            // The context lives in its own block, so drawing has ended before the pixels are read.
            juce::Graphics g(image);
            g.fillAll(c[3]);
            page->drawPrettyBox(g, 10, 10, 120, 100, 5, "large", false, 0);
            page->drawPrettyBox(g, 160, 10, 120, 100, 5, "small", true, 0);
            // Apart from place and label the arguments are those of the first box, yet colour 4 is
            // expected instead of 7: the label decides the fill.
            page->drawPrettyBox(g, 310, 10, 120, 100, 5, "o-scope", false, 0);
            page->drawPrettyBox2(g, 10, 150, 200, 120, 5, "mixer");
            page->drawPrettyBox2(g, 250, 150, 150, 120, 5, "");
        }
        taplo_test::saveSnapshot(image, shadows ? "page-boxes-3d" : "page-boxes-flat");
        // Fills at the centres (the texture is faint: 5 percent).
        EXPECT_TRUE(pixelIs(image, 70, 70, c[7], 14));
        EXPECT_TRUE(pixelIs(image, 220, 70, c[8], 14));
        EXPECT_TRUE(pixelIs(image, 370, 70, c[4], 14));
        // Shadow colour 10 beside the large box (offset 4) and the small one (offset 2).
        const auto besideLarge = image.getPixelAt(132, 60);
        const auto besideSmall = image.getPixelAt(281, 60);
        if (shadows)
        {
            // Colour 10 is translucent: it darkens the page background.
            EXPECT_TRUE(taplo_test::sameColour(besideLarge, taplo_test::over(c[10], c[3]), 8));
            EXPECT_TRUE(taplo_test::sameColour(besideSmall, taplo_test::over(c[10], c[3]), 8));
        }
        else
        {
            EXPECT_TRUE(taplo_test::sameColour(besideLarge, c[3], 2));
            EXPECT_TRUE(taplo_test::sameColour(besideSmall, c[3], 2));
        }
        // The label tab: black at alpha 64 over colour 8 at its middle (no text there).
        EXPECT_TRUE(pixelIs(image, 14, 170, taplo_test::over(juce::Colours::black.withAlpha((juce::uint8) 64), c[8]), 14));
        // Label text in colour 11 runs upwards inside the tab.
        bool text = false;
        // The search covers the lower part of the tab, below the empty middle tested above.
        for (int y = 200; y < 268 && !text; ++y)
            for (int x = 11; x < 20 && !text; ++x)
                text = taplo_test::sameColour(image.getPixelAt(x, y), c[11], 60);
        EXPECT_TRUE(text);
        // No tab for an empty label.
        EXPECT_TRUE(pixelIs(image, 260, 170, c[8], 14));
    }
    // A small box's outline follows frameColorOnSmallBoxes.
    const taplo_test::ScopedDrawFlags flags(false, true);
    for (bool frame : { true, false })
    {
        // The flag belongs to the editor's own colour set and is switched back on after the loop.
        // With it the outline has colour 6, without it colour 1.
        set.frameColorOnSmallBoxes = frame;
        juce::Image image(juce::Image::ARGB, 200, 150, true);
        {
            juce::Graphics g(image);
            g.fillAll(c[3]);
            page->drawPrettyBox(g, 20, 20, 120, 100, 5, "", true, 0);
        }
        // Lies on the top edge of the box at y 20; the empty label keeps text out of the way.
        EXPECT_TRUE(pixelIs(image, 80, 20, frame ? c[6] : c[1], 60)) << frame;
    }
    set.frameColorOnSmallBoxes = true;
    // Negative values come back as 0, others unchanged.
    EXPECT_EQ(returnAtleast0(-2.0), 0.0);
    EXPECT_EQ(returnAtleast0(3.0), 3.0);
}

//==============================================================================
// The joined boxes: the waist dip, the groove and the height step lie outside the fill.
TEST_F(PageTest, JoinedBoxesWithAndWithoutThe3dLook)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    openPage(2);
    auto& set = editor->getAlvendiLookAndFeel().colorSet;
    const auto& c = set.colorParts;
    using P = juce::Point<int>;
    // One joined box with the places to look at. The points are the same for both looks; the
    // shadow point alone changes its expected colour.
    struct Case
    {
        const char* name;
        std::function<void(juce::Graphics&)> draw;
        juce::Colour fill;
        std::vector<P> inside;               // fill colour, faint texture allowed
        std::vector<P> outside;              // page background in both looks
        std::vector<P> edge;                 // outline colour 6 over the fill
        P shadow;                            // colour 10 over the background only in the 3d look
        std::vector<juce::Rectangle<int>> titles; // title text in colour 11 (none: no text at the top)
    };
    // The four boxes share one image without overlapping. In the first, the parts span x 10 to 100
    // and 160 to 250, so the waist has its middle at x 130: background at y 20 and 97, outline at
    // 34, fill at 60. The shadow point lies 2 pixels past the right edge, at 252.
    const std::vector<Case> cases = {
        { "double large",
          [&](juce::Graphics& g) { page->drawPrettyDoubleBox(g, 10, 10, 90, 100, 160, 90, 5, "one", "two", false); },
          c[7],
          { { 55, 60 }, { 130, 60 }, { 205, 60 } },
          { { 130, 20 }, { 130, 97 } },
          { { 55, 10 }, { 130, 34 }, { 205, 10 }, { 10, 60 } },
          { 252, 60 },
          { { 10, 10, 93, 30 }, { 156, 10, 93, 30 } } },
        { "double small",
          [&](juce::Graphics& g) {
              page->drawPrettyDoubleBox(g, 270, 10.5f, 60, 100, 390, 60, 5, "one", "two", true);
          },
          c[8],
          { { 300, 60 }, { 360, 60 }, { 420, 60 } },
          { { 360, 20 }, { 360, 98 } },
          { { 300, 10 }, { 360, 35 }, { 420, 10 } },
          { 452, 60 },
          { { 270, 10, 63, 30 }, { 386, 10, 63, 30 } } },
        { "sub box",
          [&](juce::Graphics& g) { page->drawPrettyDoubleSubBox(g, 10.5f, 150.5f, 120, 100, 5, "one", "two"); },
          c[8],
          { { 40, 200 }, { 100, 200 }, { 70, 230 } },
          { { 71, 160 }, { 71, 195 } },
          { { 40, 150 }, { 68, 175 }, { 72, 175 } },
          { 69, 175 },
          {} },
        { "multi height",
          [&](juce::Graphics& g) {
              // Both parts end at the same bottom: 150 + 120 = 270. The lower part is 70 high, so
              // its top lies at 270 - 70 = 200, which makes (380, 200) an edge point and (380,
              // 185) background.
              page->drawPrettyMultiHeightBox(g, 150, 150, 80, 120, 330, 100, 70, 5, "one", "two");
          },
          c[7],
          { { 190, 210 }, { 280, 235 }, { 380, 235 } },
          { { 380, 185 }, { 300, 190 } },
          { { 190, 150 }, { 380, 200 }, { 150, 210 } },
          { 432, 235 },
          { { 150, 150, 83, 30 }, { 326, 150, 103, 30 } } },
    };
    for (bool shadows : { true, false })
    {
        SCOPED_TRACE(shadows ? "3d" : "flat");
        const taplo_test::ScopedDrawFlags flags(shadows, true);
        juce::Image image(juce::Image::ARGB, 460, 300, true);
        {
            juce::Graphics g(image);
            g.fillAll(c[3]);
            for (const auto& box : cases)
                box.draw(g);
        }
        taplo_test::saveSnapshot(image, shadows ? "page-joined-boxes-3d" : "page-joined-boxes-flat");
        for (const auto& box : cases)
        {
            SCOPED_TRACE(box.name);
            for (auto p : box.inside)
                EXPECT_TRUE(pixelIs(image, p.x, p.y, box.fill, 14));
            for (auto p : box.outside)
                EXPECT_TRUE(pixelIs(image, p.x, p.y, c[3], 2));
            // The outline colour is blended with the fill beneath it, so the expected colour is
            // computed the same way.
            for (auto p : box.edge)
                EXPECT_TRUE(pixelIs(image, p.x, p.y, taplo_test::over(c[6], box.fill), 16));
            // Colour 10 only darkens the background slightly: compare closely.
            EXPECT_TRUE(pixelIs(image, box.shadow.x, box.shadow.y, shadows ? taplo_test::over(c[10], c[3]) : c[3], 2));
            auto textIn = [&](juce::Rectangle<int> r) {
                for (int y = r.getY(); y < r.getBottom(); ++y)
                    for (int x = r.getX(); x < r.getRight(); ++x)
                        if (taplo_test::sameColour(image.getPixelAt(x, y), c[11], 40))
                            return true;
                return false;
            };
            for (auto r : box.titles)
                EXPECT_TRUE(textIn(r)) << r.toString();
            // The sub box is the one case without titles: it is given two texts, but none may
            // appear along its top.
            if (box.titles.empty())
                EXPECT_FALSE(textIn({ 11, 151, 118, 30 }));
        }
    }
    // The groove box's outline follows frameColorOnSmallBoxes.
    const taplo_test::ScopedDrawFlags flags(false, true);
    for (bool frame : { true, false })
    {
        set.frameColorOnSmallBoxes = frame;
        juce::Image image(juce::Image::ARGB, 200, 150, true);
        {
            juce::Graphics g(image);
            g.fillAll(c[3]);
            page->drawPrettyDoubleSubBox(g, 20.5f, 20.5f, 120, 100, 5, "", "");
        }
        // The stroke covers whole pixels; under it lies half fill, half background.
        EXPECT_TRUE(pixelIs(image, 50, 20, taplo_test::over(frame ? c[6] : c[1], c[8]), 12)) << frame;
        // The left edge of the groove: the middle is at 20.5 + 60 = 80.5, and x 78 lies just
        // beside it. Here the stroke is compared over the background and not over the fill.
        EXPECT_TRUE(pixelIs(image, 78, 50, taplo_test::over(frame ? c[6] : c[1], c[3]), 12)) << frame;
    }
    set.frameColorOnSmallBoxes = true;
}

//==============================================================================
// Threads: a page without a processor, fed from other threads.
namespace
{
// The smallest surroundings a page can run in: fonts, images, a bus and a bank, with neither
// processor nor editor. The page is the last member and so is destroyed first, while the things it
// points to still exist.
struct BarePage
{
    BarePage()
    {
        // One equal value everywhere, so whichever update is applied last, a knob must show 0.25.
        for (auto& v : bank)
            v = 0.25;
        page = std::make_unique<TestPage>(nullptr, look.smallFont, look.bigFont, bus, nullptr, look.images, bank, 2);
        page->setLookAndFeel(&look.lookAndFeel);
    }
    ~BarePage()
    {
        // The look must be detached before it is destroyed along with this struct. The page can be
        // null, since a test may have dropped it.
        if (page != nullptr)
            page->setLookAndFeel(nullptr);
    }
    taplo_test::TestLook look;
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("bus");
    ParamValue bank[2048];
    std::unique_ptr<TestPage> page;
};
} // namespace

TEST(PageQueueThreads, TwoThreadsQueueWhileTheMessageThreadPaints)
{
    BarePage bare;
    std::atomic<bool> stop{ false };
    std::atomic<int> queued{ 0 };
    auto producer = [&](int base) {
        for (int i = 0; i < 4000 && !stop; ++i)
        {
            // The base keeps the two threads on different knobs, 0 to 4 and 5 to 9, while both
            // push into the one queue.
            bare.page->updateParameter(base + (i % 5));
            // Counted after the update has returned, so a total of 8000 means that both threads
            // have finished queueing.
            ++queued;
        }
    };
    std::thread a(producer, 0), b(producer, 5);
    juce::Image image(juce::Image::ARGB, 460, 300, true);
    while (queued.load() < 8000)
    {
        juce::Graphics g(image);
        bare.page->paint(g);
    }
    a.join();
    b.join();
    {
        // One more paint, because updates may have come in after the last paint in the loop had
        // drained the queue.
        juce::Graphics g(image);
        bare.page->paint(g);
    }
    for (int i = 0; i < GuiPage::queueLength; ++i)
        EXPECT_EQ(bare.page->getQueuedParam(i), -1);
    EXPECT_DOUBLE_EQ(bare.page->getKnob(3)->getValue(), 0.25);
}

// Restores on a worker while the message thread paints the open page: once the
// last has ended, the next paint shows its values in every control.
namespace
{
// Adds nothing to the fixture; it gives the test a suite name of its own, by which it can be
// selected.
class PageRestoreThreadsTest : public PageTest
{
};
} // namespace

TEST_F(PageRestoreThreadsTest, RestoresOnAWorkerAreShownInFullByThePaintAfterThem)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    openPage(2);
    pumpPending();
    // Takes the present state and replaces one value for each kind of control, knob, chooser and
    // spline. The texts are made before the worker starts, so the worker just reads them.
    auto kitWith = [&](double knob, double choice, double spline) {
        auto doc = processor->createStateXml();
        doc->setAttribute("param_107", knob);
        doc->setAttribute("param_112", choice);
        doc->setAttribute("param_114", spline);
        return OzmiTaploAudioProcessor::stateXmlToText(*doc);
    };
    // The two kits differ in all three values, so a control left at the earlier kit cannot pass.
    const juce::String kits[] = { kitWith(0.25, 0.01, 0.125), kitWith(0.75, 0.02, 0.875) };
    std::atomic<bool> done{ false };
    std::thread worker([&] {
        // Six rounds alternate between the kits; the last has i = 5, and 5 % 2 = 1 selects the
        // second kit, whose values are expected at the end.
        for (int i = 0; i < 6; ++i)
        {
            const auto& text = kits[i % 2];
            processor->setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
        }
        done = true;
    });
    // Paints and runs the message loop by turns until the worker is done, so a restore that needs
    // the message thread is not held up by a blocked test.
    const bool finished = taplo_test::pumpUntil([&] {
        paintPage();
        return done.load();
    });
    // Comes before the fatal check: leaving the test with the thread not joined would end the
    // whole program.
    worker.join();
    ASSERT_TRUE(finished) << "the restores did not end (deadlock?)";
    pumpPending();
    paintPage();
    EXPECT_DOUBLE_EQ(page->getKnob(7)->getValue(), 0.75);
    EXPECT_EQ(page->getMultiChoice(12)->intValue(), 2);
    EXPECT_DOUBLE_EQ(page->getSpline(14)->getValue(), 0.875);
}

TEST(PageQueueThreads, PagesComeAndGoWhileAThreadSendsRedrawsAndParameterUpdates)
{
    BarePage bare;
    // Drops the page made by BarePage, so the pages built in the loop are the ones under test.
    bare.page.reset();
    std::atomic<bool> stop{ false };
    std::thread sender([&] {
        int i = 0;
        while (!stop)
        {
            bare.bus->sendEvent(EVENT_NEED_REDRAW, 1, false);
            // Runs through 100 to 149, the whole range of section 2, including numbers that have
            // no control on the page.
            bare.bus->sendEvent(EVENT_PARAM_UPDATE, 100 + (i++ % 50), true);
        }
    });
    // Each round builds, uses and destroys a page while events keep coming, so the sender can hit
    // a page during its constructor or its destructor as well as in between.
    for (int round = 0; round < 30; ++round)
    {
        auto page = std::make_unique<TestPage>(nullptr, bare.look.smallFont, bare.look.bigFont, bare.bus, nullptr,
                                               bare.look.images, bare.bank, 2);
        page->setLookAndFeel(&bare.look.lookAndFeel);
        for (int k = 0; k < 3; ++k)
        {
            // Lets the redraws posted by the sender reach the page before it paints.
            pumpPending();
            juce::Image image(juce::Image::ARGB, 100, 100, true);
            juce::Graphics g(image);
            page->paint(g);
        }
        // Detached before the page goes, as in BarePage; this page is not the one its destructor
        // looks after.
        page->setLookAndFeel(nullptr);
        page.reset();
    }
    stop = true;
    // The sender uses the bus and the flag by reference, so it has to end before they go out of
    // scope.
    sender.join();
    // Messages posted for pages that are already gone are delivered here, while the bus still
    // exists.
    pumpPending();
}

//==============================================================================
TEST_F(PageTest, ForeignSettingsValuesAndAnUnwritableSettingsFolder)
{
    TAPLO_REQUIRE_DISPLAY();
    openProcessor();
    auto* settings = processor->getProperties();
    // A number outside the schemes wraps around by nine: 12 - 9 = 3 and -1 + 9 = 8. A text reads
    // as 0, and 5 is taken as it is.
    struct Case
    {
        juce::var colorSet;
        int scheme;
    };
    for (const auto& c : { Case{ 12, 3 }, Case{ -1, 8 }, Case{ "abc", 0 }, Case{ 5, 5 } })
    {
        SCOPED_TRACE(c.colorSet.toString().toStdString());
        settings->setValue("color_set", c.colorSet);
        settings->setValue("draw_shadows", "not a number");
        openPage(2);
        EXPECT_EQ(editor->getAlvendiLookAndFeel().colorSet.colorNr, c.scheme);
        closePage();
    }
    // The flag is global and the unreadable setting may have changed it, so it is set again for
    // what follows.
    draw_shadows = true;

    // A settings folder that cannot be created: the page opens with the defaults and
    // its menu still works; nothing is written back to the host.
    closePage();
    // The same order as in the fixture's destructor, needed here because a second processor is
    // opened in the middle of the test.
    processor->removeListener(&host);
    editor.reset();
    processor.reset();
    // An ordinary file stands where the parent folder would have to be, so no folder can be
    // created beneath it.
    const auto blocker = settingsDir.file("blocker");
    ASSERT_TRUE(blocker.replaceWithText("a file where a folder should be"));
    // Set while no processor exists, so the new one meets the blocked folder from the start.
    PropertyProxy::setSettingsFolderOverride(blocker.getChildFile("settings"));
    openProcessor();
    openPage(2);
    pumpPending();
    EXPECT_EQ(page->getKnob(0)->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    taplo_test::MenuRecorder menus;
    page->rightClickPopupMenu();
    // The choice must take effect on the knobs even though it cannot be saved to a file.
    menus.answer(0, 3);
    EXPECT_EQ(page->getKnob(0)->getSliderStyle(), juce::Slider::RotaryHorizontalDrag);
    EXPECT_FALSE(blocker.getChildFile("settings").exists());
    EXPECT_TRUE(host.records.empty());
}
