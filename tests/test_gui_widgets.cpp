// The widgets every page is built from: the widget base (redraw events, colour
// lookup, repaints allowed only where the framework allows them), the repaint
// timer, the knob, slider and spline slider under synthetic mouse events (and
// ignoring them on a disabled page), the
// fading parameter display, the section logo, and the popup-menu seam.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "core/DrumSetup.h"
#include "core/EventAggregator.h"
#include "plugin/PluginProcessor.h"
#include "core/debug.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/Colorable.h"
#include "gui/ColorSet.h"
#include "gui/ComponentRepaintTimer.h"
#include "gui/LogoComponent.h"
#include "gui/MultiChoice.h"
#include "gui/MenuPresenter.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "gui/ParameterShower.h"
#include "gui/SplineComponent.h"
#include "test_engine_rig.h"

#include <atomic>
#include <cmath>
#include <thread>

using taplo_test::click;
using taplo_test::pixelIs;
using taplo_test::mouseEvent;
using taplo_test::pumpPending;
using taplo_test::pumpUntil;

namespace
{
using engine_test::EventCounter;

const auto leftButton = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);

// A widget that counts its paints and the repaints it asks for.
class Probe : public Colorable
{
public:
    // Joining the bus comes last in the constructor, so an event can reach the probe only once its
    // size is set and its counters exist.
    explicit Probe(std::shared_ptr<EventAggregator> bus, juce::String name = "probe") : Colorable(name, std::move(bus))
    {
        setSize(40, 30);
        joinEventBus();
    }
    // The most derived destructor is the place to leave the bus: at this point the counters and
    // the safeRepaint override still exist. If a base class destructor did it, a thread sending a
    // redraw could reach an object whose Probe part is already gone.
    ~Probe() override { leaveEventBus(); }

    void paint(juce::Graphics& g) override
    {
        ++paints;
        g.fillAll(getColors()->colorParts[3]);
    }
    void safeRepaint() override
    {
        // The request is counted before it is passed on, so the number covers requests that the
        // base class only remembers as well as those that become a real repaint. Tests compare it
        // with paints, which counts what the framework actually drew.
        ++safeRepaints;
        Colorable::safeRepaint();
    }

    // Both counters are atomic because a redraw event runs the listener on the sending thread, so
    // safeRepaint can be entered from a thread other than the one that reads the numbers.
    std::atomic<int> paints{ 0 };
    std::atomic<int> safeRepaints{ 0 };
};

// A top-level window on the display, so that repaints turn into real paints.
struct Window
{
    // Only a reference is kept, so the component must outlive the window. Tests put the window in
    // an inner block to take the component off the desktop before they reset its look and feel.
    explicit Window(juce::Component& content)
        : component(content)
    {
        taplo_test::showOnDesktop(component);
    }
    ~Window() { component.removeFromDesktop(); }
    juce::Component& component;
};

// Listens to a slider the way a page does.
struct SliderSpy : public juce::Slider::Listener
{
    // Values arrive here through the listener path, which the framework serves with an
    // asynchronous message when a change is not sent synchronously. A test therefore has to pump
    // messages before it reads them, and several changes made before the pump arrive as one.
    void sliderValueChanged(juce::Slider* s) override { values.push_back(s->getValue()); }
    void sliderDragStarted(juce::Slider*) override { order.push_back("drag started"); }
    std::vector<double> values;
    // Shared with the callback of an unbound knob, which adds its own entry, so that one list
    // shows which of the two came first.
    std::vector<std::string> order;
};

// A knob that also records every value change as it happens.
class RecordingKnob : public OzmiJuceKnob
{
public:
    using OzmiJuceKnob::OzmiJuceKnob;
    // The framework calls this at once for each notifying change, before the listeners get their
    // message. A bound click at 0.3 is therefore seen here as 0.0 and then 0.3, while SliderSpy
    // hears a single 0.3.
    void valueChanged() override { changes.push_back(getValue()); }
    std::vector<double> changes;
};

// Gives a knob the 0 to 1 range in steps of 0.001 that the expected values rely on. The angles are
// in radians clockwise from the top: 3.77 is 216 degrees (lower left) and 8.80 is 504 degrees
// (lower right), a sweep of 288 degrees. The start value is set without notification, so it does
// not show up as a change in the recorded lists.
void setUpAsPageKnob(juce::Slider& knob, double value)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    knob.setRotaryParameters(3.7699115f, 8.796459f, false);
    knob.setRange(0.0, 1.0, 0.001);
    knob.setValue(value, juce::dontSendNotification);
    knob.setSize(40, 40);
}

// Counts the repaints a component asks for (the framework hands every repaint of a
// visible component to its cached image first); it paints nothing itself. The
// component owns it.
class RepaintSpy : public juce::CachedComponentImage
{
public:
    // The component takes ownership of the new spy, so the returned reference is good only as long
    // as the component lives and keeps this cached image.
    static RepaintSpy& on(juce::Component& c)
    {
        auto* spy = new RepaintSpy();
        c.setCachedComponentImage(spy);
        // Installing a cached image makes the framework repaint a visible component, which would
        // already count as one request. Zeroing afterwards lets the tests compare against exact
        // numbers.
        spy->repaints = 0;
        return *spy;
    }
    void paint(juce::Graphics&) override {}
    // Returning true tells the framework to carry on with the repaint; false would end it at the
    // cached image. The spy thus counts without changing what happens next.
    bool invalidateAll() override
    {
        ++repaints;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++repaints;
        return true;
    }
    void releaseResources() override {}
    int repaints = 0;
};

// Calls paint directly, so child components, the component's alpha and any cached image play no
// part. For the parameter display and the logo one call is also one step of the animation, which
// is why the tests can count paints instead of waiting for time to pass. A component without a
// size gets an image of 1 by 1, because an image needs at least one pixel.
juce::Image paintOnce(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, c.getWidth()), juce::jmax(1, c.getHeight()), true);
    juce::Graphics g(image);
    c.paint(g);
    return image;
}
} // namespace

//==============================================================================
TEST(Colorable, RedrawEventValueDecidesTheRepaint)
{
    auto bus = std::make_shared<EventAggregator>("bus");
    Probe probe(bus);
    struct Case
    {
        int value;
        int safeRepaints;
    };
    // Values above 0 ask for one repaint, and 2 asks for no more than 1 does. Zero and negative
    // values are ignored, which is what allows a redraw event with value 0 to be sent without
    // repainting such a widget.
    for (const auto& c : { Case{ 0, 0 }, Case{ -1, 0 }, Case{ 1, 1 }, Case{ 2, 1 } })
    {
        probe.safeRepaints = 0;
        bus->sendEvent(EVENT_NEED_REDRAW, c.value, false);
        EXPECT_EQ(probe.safeRepaints.load(), c.safeRepaints) << "value " << c.value;
    }
    // The value alone is not enough: a different event type with value 1, which would repaint as a
    // redraw event, must leave the count at 0.
    probe.safeRepaints = 0;
    bus->sendEvent(EVENT_PARAM_UPDATE, 1, false);
    EXPECT_EQ(probe.safeRepaints.load(), 0);
}

TEST(Colorable, RepaintsOnTheMessageThreadAndDefersElsewhere)
{
    TAPLO_REQUIRE_DISPLAY();
    taplo_test::TestLook look;
    auto bus = std::make_shared<EventAggregator>("bus");
    Probe probe(bus);
    probe.setLookAndFeel(&look.lookAndFeel);
    probe.setBounds(100, 100, 40, 30);
    {
        Window window(probe);
        // The new window causes a paint of its own. Waiting for it before the counter is reset
        // keeps it from being taken for the paint that the event asks for.
        ASSERT_TRUE(pumpUntil([&] { return probe.paints > 0; }));

        // On the message thread: a real repaint, nothing left over.
        probe.paints = 0;
        bus->sendEvent(EVENT_NEED_REDRAW, 1, false);
        EXPECT_FALSE(probe.getNeedRepaint());
        ASSERT_TRUE(pumpUntil([&] { return probe.paints > 0; }));

        // From another thread: only remembered.
        taplo_test::LogCapture log;
        // The message thread sits in join while the event is delivered, so the sender can neither
        // be the message thread nor get its lock. Joining first also means the flag and the log
        // are read after the other thread has finished with them.
        std::thread([&] { bus->sendEvent(EVENT_NEED_REDRAW, 1, false); }).join();
        EXPECT_TRUE(probe.getNeedRepaint());
        EXPECT_TRUE(log.contains("WARNING: could not lock for repaint"));

        // The next retry on the message thread repaints and clears it; a second does nothing.
        probe.paints = 0;
        probe.safeRepaints = 0;
        probe.safeRepaintIfNeedRepaint();
        EXPECT_FALSE(probe.getNeedRepaint());
        ASSERT_TRUE(pumpUntil([&] { return probe.paints > 0; }));
        probe.safeRepaintIfNeedRepaint();
        // Two retries but one request: the first finds the flag set, calls safeRepaint and leaves
        // the flag clear, and the second finds nothing to do.
        EXPECT_EQ(probe.safeRepaints.load(), 1);

        // A thread holding the message-manager lock may repaint at once.
        std::atomic<bool> done{ false };
        // The lock is granted only when the message thread gives way while handling its messages.
        // The test therefore pumps until done is set and joins afterwards; joining first would
        // leave both threads waiting for each other.
        std::thread locked([&] {
            const juce::MessageManagerLock lock;
            probe.safeRepaint();
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
        locked.join();
        EXPECT_FALSE(probe.getNeedRepaint());
    }
    probe.setLookAndFeel(nullptr);
}

TEST(Colorable, ColoursComeFromTheLookAndFeelItResolvesToNow)
{
    taplo_test::TestLook first, second;
    first.lookAndFeel.setColorScheme(2);
    second.lookAndFeel.setColorScheme(6);
    auto bus = std::make_shared<EventAggregator>("bus");
    Probe probe(bus);

    juce::Component parentA, parentB;
    parentA.setLookAndFeel(&first.lookAndFeel);
    parentB.setLookAndFeel(&second.lookAndFeel);
    parentA.addAndMakeVisible(probe);
    EXPECT_EQ(probe.getColors(), &first.lookAndFeel.colorSet);
    EXPECT_EQ(probe.getAlvendiLookAndFeel(), &first.lookAndFeel);
    // A component has one parent at a time, so adding the probe here takes it out of parentA. The
    // expected result changes at once, which a colour pointer remembered from the first lookup
    // would fail.
    parentB.addAndMakeVisible(probe);
    EXPECT_EQ(probe.getColors(), &second.lookAndFeel.colorSet);
    // The probe's own look and feel goes before the one inherited from parentB. Taking it away
    // again makes the lookup fall back to the parent, which the scheme change below depends on.
    probe.setLookAndFeel(&first.lookAndFeel);
    EXPECT_EQ(probe.getColors(), &first.lookAndFeel.colorSet);
    probe.setLookAndFeel(nullptr);
    // A scheme change shows at the next paint: the set is changed in place.
    second.lookAndFeel.setColorScheme(8);
    EXPECT_EQ(probe.getColors()->colorParts[3], second.lookAndFeel.colorSet.colorParts[3]);
    parentB.removeChildComponent(&probe);
    parentA.setLookAndFeel(nullptr);
    parentB.setLookAndFeel(nullptr);
}

TEST(Colorable, ForeignLookAndFeelGivesDefaultColoursAndAGlobalRedraw)
{
    auto bus = std::make_shared<EventAggregator>("bus");
    auto otherInstance = std::make_shared<EventAggregator>("other instance");
    // The counter listens on a different aggregator from the one the probe was given. Events that
    // arrive here show that the redraw goes out to other instances too, not just to the probe's
    // own bus.
    EventCounter counter(otherInstance, { EVENT_NEED_REDRAW });
    juce::LookAndFeel_V4 foreign;
    Probe probe(bus);
    probe.setLookAndFeel(&foreign);

    taplo_test::LogCapture log;
    EXPECT_EQ(probe.getColors(), &Colorable::getDefaultColors());
    EXPECT_EQ(probe.getColors(), &Colorable::getDefaultColors());
    EXPECT_EQ(probe.getAlvendiLookAndFeel(), nullptr);
    // One event for each failed lookup: two calls of getColors and one of getAlvendiLookAndFeel
    // make three. Asking again is not cached, so the second getColors sends again.
    ASSERT_EQ(counter.received.size(), 3u);
    // The value sent is 0, which the base class treats as no repaint. A widget that looks up its
    // colours while painting thus does not set off a further repaint through its own warning
    // event.
    for (const auto& e : counter.received)
        EXPECT_EQ(e.second, 0);
    EXPECT_TRUE(log.contains("WARNING, getting default static colors!"));
    EXPECT_TRUE(log.contains("WARNING: getAlvendiLookAndFeel failed! returning 0!"));
    // The default set is scheme 0 with every flag on.
    const auto& defaults = Colorable::getDefaultColors();
    EXPECT_EQ(defaults.colorNr, 0);
    EXPECT_EQ(defaults.colorParts[11], juce::Colour(0xff000000));
    probe.setLookAndFeel(nullptr);

    // Without a bus: a warning, no event, still the default colours.
    Probe lonely(nullptr);
    lonely.setLookAndFeel(&foreign);
    // The three events from the first probe are dropped so that an empty list speaks for the probe
    // without a bus alone.
    counter.received.clear();
    EXPECT_EQ(lonely.getColors(), &Colorable::getDefaultColors());
    EXPECT_TRUE(counter.received.empty());
    lonely.setLookAndFeel(nullptr);
}

//==============================================================================
TEST(ComponentRepaintTimer, ListKeepsEachComponentOnce)
{
    ComponentRepaintTimer timer;
    juce::Component a, b;
    taplo_test::LogCapture log;
    // A null pointer is accepted by both calls without entering the list; the log gets a warning,
    // and the count stays 0.
    timer.addComponent(nullptr);
    timer.removeComponent(nullptr);
    EXPECT_TRUE(log.contains("WARNING: empty component"));
    EXPECT_EQ(timer.getNumComponents(), 0);

    timer.addComponent(&a);
    timer.addComponent(&a);
    EXPECT_EQ(timer.getNumComponents(), 1);
    timer.removeComponent(&b); // not listed: no change
    EXPECT_EQ(timer.getNumComponents(), 1);
    timer.removeComponent(&a);
    EXPECT_EQ(timer.getNumComponents(), 0);
    timer.stopAndClear(); // on an empty list: no change
    EXPECT_EQ(timer.getNumComponents(), 0);

    timer.addComponent(&a);
    timer.addComponent(&b);
    timer.startTimerHz(30);
    timer.stopAndClear();
    EXPECT_FALSE(timer.isTimerRunning());
    EXPECT_EQ(timer.getNumComponents(), 0);
}

TEST(ComponentRepaintTimer, ParameterDisplayIsRepaintedOnlyWhileItFades)
{
    ParameterShower shower("shower", nullptr, nullptr);
    juce::Component plain;
    juce::Component page;
    page.setSize(300, 100);
    plain.setBounds(0, 0, 50, 50);
    shower.setBounds(200, 0, 100, 50);
    page.addAndMakeVisible(plain);
    page.addAndMakeVisible(shower);
    // The spies go on after the layout, when both components are visible inside the page, because
    // the framework consults a cached image only for a visible component. From here on, the counts
    // come from the timer's ticks and from new texts.
    auto& plainSpy = RepaintSpy::on(plain);
    auto& showerSpy = RepaintSpy::on(shower);

    paintOnce(shower); // nothing shown yet: the first paint ends its repaints
    ASSERT_FALSE(shower.getNeedMoreRepaint());

    ComponentRepaintTimer timer;
    timer.addComponent(&plain);
    timer.addComponent(&shower);
    // A plain component has no way to say that it is at rest, so each tick repaints it: 1, 2, 3.
    // The parameter display is asked first whether it needs more repaints, and stays at 0 in the
    // same three ticks.
    for (int tick = 1; tick <= 3; ++tick)
    {
        timer.timerCallback();
        EXPECT_EQ(plainSpy.repaints, tick);
        EXPECT_EQ(showerSpy.repaints, 0);
    }

    shower.setText("volume 0.5", false);
    showerSpy.repaints = 0; // the new text repaints the label
    timer.timerCallback();
    EXPECT_EQ(showerSpy.repaints, 1);
    timer.stopAndClear();
}

// A tick that repaints nothing stops the timer; a new text (on the message thread
// or, posted, from another) starts it again at its owner's rate. Before the owner
// starts it, or after stopAndClear, nothing starts it.
TEST(ComponentRepaintTimerThreads, RestsWhileNothingMovesAndWakesForANewText)
{
    // The display reads this variable as its clock, so the test can pass the hold time by adding
    // to it instead of sleeping.
    juce::uint32 clockMs = 0;
    ParameterShower shower("shower", nullptr, nullptr, [&] { return clockMs; });
    // Moves the clock one millisecond past the hold time, then paints until the display asks for
    // no more. The clock step alone would not finish the fade, since the alpha falls only when a
    // paint happens.
    auto fadeOut = [&] {
        clockMs += ParameterShower::holdMs + 1;
        while (shower.getNeedMoreRepaint())
            paintOnce(shower);
    };
    shower.setSize(100, 50);
    // A new display asks for repaints until its first paint. Bringing it to rest here means that
    // whatever wakes it later comes from setText.
    fadeOut();
    ComponentRepaintTimer timer;
    shower.onNewText = [&] { timer.wake(); };
    timer.addComponent(&shower);
    // The hook calls wake, but the timer has not been started and so has no rate to return to. The
    // text must leave it stopped.
    shower.setText("not started yet", false);
    EXPECT_FALSE(timer.isTimerRunning());

    timer.startTimer(40);
    timer.timerCallback(); // the display still fades: a frame
    EXPECT_TRUE(timer.isTimerRunning());
    fadeOut();
    // Ticks are called by hand, so the outcome does not depend on real time. This one finds
    // nothing to repaint in the list, stops the timer and marks it as resting, the state from
    // which wake may start it again.
    timer.timerCallback(); // nothing moves
    EXPECT_FALSE(timer.isTimerRunning());
    EXPECT_TRUE(timer.isResting());

    shower.setText("volume 0.5", false);
    EXPECT_TRUE(timer.isTimerRunning());
    // Neither setText nor wake passes an interval: the 40 ms were remembered from startTimer and
    // must survive the rest.
    EXPECT_EQ(timer.getTimerInterval(), 40);
    fadeOut();
    timer.timerCallback();
    ASSERT_TRUE(timer.isResting());

    std::thread other([&] { timer.wake(); });
    other.join();
    // Although wake has returned on the other thread, no message has been handled since, so the
    // timer is still stopped. The pump below lets the posted start run.
    EXPECT_FALSE(timer.isTimerRunning()); // posted to the message thread
    ASSERT_TRUE(pumpUntil([&] { return timer.isTimerRunning(); }));
    EXPECT_EQ(timer.getTimerInterval(), 40);

    timer.stopAndClear();
    timer.wake();
    shower.setText("after the end", false);
    EXPECT_FALSE(timer.isTimerRunning());
    // Ending is a different state from resting. Were the timer still marked as resting after
    // stopAndClear, the next text would start it again with an empty list.
    EXPECT_FALSE(timer.isResting());
}

//==============================================================================
TEST(Knob, ClicksAndMovesDeliverWhatThePageExpects)
{
    struct Case
    {
        const char* name;
        bool bound;
        double start;
        int clicks;            // 1 single click, 2 double click (a single then a second press)
        int moves;             // mouse moves without pressing
        // What the listener hears after pumping, as against changesOnFirstPress, which is recorded
        // synchronously during the press. An empty list means that the page must not be told
        // anything.
        std::vector<double> pageValues;
        std::vector<double> changesOnFirstPress;
        double end;
        int callbacks;
    };
    // A slider set to the value it already has reports nothing, so a bound knob takes a detour on
    // a press. From 0.3 it goes to 0.0 and back, and the merged message tells the page 0.3. From
    // 0.0 that detour would be no change, so it goes by 1.0. A value that is not a number ends as
    // 0.0 by the same way. An unbound knob makes no detour; it calls back once for each press and
    // for each mouse move.
    const Case cases[] = {
        { "bound single click at 0.3", true, 0.3, 1, 0, { 0.3 }, { 0.0, 0.3 }, 0.3, 0 },
        { "bound single click at 0", true, 0.0, 1, 0, { 0.0 }, { 1.0, 0.0 }, 0.0, 0 },
        { "bound single click on a value that is not a number", true, std::nan(""), 1, 0, { 0.0 }, { 1.0, 0.0 }, 0.0, 0 },
        { "bound double click", true, 0.3, 2, 0, { 0.3, 0.5 }, { 0.0, 0.3 }, 0.5, 0 },
        { "unbound single click", false, 0.3, 1, 0, {}, {}, 0.3, 1 },
        { "unbound double click", false, 0.3, 2, 0, { 0.5 }, {}, 0.5, 2 },
        { "unbound moves", false, 0.3, 0, 3, {}, {}, 0.3, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int callbacks = 0;
        SliderSpy spy;
        std::unique_ptr<RecordingKnob> knob;
        if (c.bound)
            knob = std::make_unique<RecordingKnob>("7decay", false);
        else
            knob = std::make_unique<RecordingKnob>("decay", false, [&](OzmiJuceKnob* k) {
                ++callbacks;
                // The lambda captures the pointer by reference while it is still null. It is read
                // only when the callback runs, and by then the assignment is complete.
                EXPECT_EQ(k, knob.get());
                spy.order.push_back("callback");
            });
        setUpAsPageKnob(*knob, c.start); // a value that is not a number stays one
        knob->addListener(&spy);
        knob->changes.clear();

        const juce::Point<float> spot(20.0f, 20.0f);
        if (c.clicks >= 1)
        {
            click(*knob, spot, leftButton, 1);
            EXPECT_EQ(knob->changes, c.changesOnFirstPress);
            // The pump delivers the message of the first press before the second press follows.
            // Without it the change to 0.5 would be merged with the first, and the page would hear
            // one value where the table expects 0.3 and 0.5.
            pumpPending();
        }
        if (c.clicks >= 2)
        {
            click(*knob, spot, leftButton, 2);
            pumpPending();
        }
        for (int i = 0; i < c.moves; ++i)
            knob->mouseMove(mouseEvent(*knob, { 10.0f + (float) i, 12.0f }, juce::ModifierKeys()));
        pumpPending();

        EXPECT_EQ(spy.values, c.pageValues);
        EXPECT_DOUBLE_EQ(knob->getValue(), c.end);
        EXPECT_EQ(callbacks, c.callbacks);
        if (!c.bound && c.clicks == 1)
            // The callback comes after the framework's press handling.
            EXPECT_EQ(spy.order, (std::vector<std::string>{ "drag started", "callback" }));
        knob->removeListener(&spy);
    }
}

TEST(Knob, DoubleClickValueCanBeChangedAndADisabledKnobIsHalfTransparent)
{
    SliderSpy spy;
    OzmiJuceKnob knob("3step", false);
    setUpAsPageKnob(knob, 0.8);
    knob.addListener(&spy);
    // Replaces the 0.5 that a double click gives by default, as the double click rows of the test
    // above show. The start value of 0.8 differs from both, so ending at 0.0 can only come from
    // this field.
    knob.doubleClickValue = 0.0f;
    click(knob, { 20.0f, 20.0f }, leftButton, 1);
    click(knob, { 20.0f, 20.0f }, leftButton, 2);
    pumpPending();
    EXPECT_DOUBLE_EQ(knob.getValue(), 0.0);
    EXPECT_EQ(spy.values.back(), 0.0);
    knob.removeListener(&spy);

    taplo_test::TestLook look;
    look.lookAndFeel.setColorScheme(7);
    const taplo_test::ScopedDrawFlags flags(false, false);
    juce::Component page;
    page.setLookAndFeel(&look.lookAndFeel);
    page.setSize(40, 40);
    page.addAndMakeVisible(knob);
    const auto body = look.lookAndFeel.colorSet.colorParts[1];
    const auto pageColour = juce::Colours::white;
    // Painting goes through the page because a component's alpha is applied by whoever paints it;
    // calling the knob's own paint would look the same enabled or disabled. The white ground makes
    // the mix predictable: at half alpha a body channel of 100 would read about (255 + 100) / 2,
    // or 178.
    auto bodyPixel = [&] {
        juce::Image image(juce::Image::ARGB, 40, 40, false);
        juce::Graphics g(image);
        g.fillAll(pageColour);
        page.paintEntireComponent(g, true);
        return image.getPixelAt(30, 20); // right of the centre: body only
    };
    knob.setValue(0.0, juce::dontSendNotification); // wedge empty, pointer down-left
    knob.setEnabled(false);
    // The framework stores the alpha in a byte, so 0.5 comes back as 127/255 or 128/255, about
    // 0.002 away. The tolerance leaves room for that and little more.
    EXPECT_NEAR(knob.getAlpha(), 0.5f, 0.005f);
    EXPECT_TRUE(taplo_test::sameColour(bodyPixel(), pageColour.interpolatedWith(body, 0.5f), 3));
    knob.setEnabled(true);
    EXPECT_FLOAT_EQ(knob.getAlpha(), 1.0f);
    EXPECT_TRUE(taplo_test::sameColour(bodyPixel(), body, 2));
    page.removeChildComponent(&knob);
    page.setLookAndFeel(nullptr);
}

TEST(Slider, DoubleClicksSetTheCentreOrZeroAndADisabledSplineIgnoresThem)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<juce::Slider>()> make;
        double expected;
    };
    // The expected value depends on how each slider is built: the true flag gives the centre, 0.5,
    // and false gives the lower end, 0.0. The spline slider goes to the centre without such a
    // flag. In the last row 0.8 is simply the start value left as it was.
    const Case cases[] = {
        { "bipolar slider", [] { return std::make_unique<OzmiJuceSlider>("s", true); }, 0.5 },
        { "unipolar slider", [] { return std::make_unique<OzmiJuceSlider>("s", false); }, 0.0 },
        { "spline slider", [] { return std::make_unique<SplineComponent>("s", nullptr); }, 0.5 },
        { "disabled spline slider",
          [] {
              auto s = std::make_unique<SplineComponent>("s", nullptr);
              s->setDisabled(true);
              return std::unique_ptr<juce::Slider>(std::move(s));
          },
          0.8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto slider = c.make();
        slider->setRange(0.0, 1.0, 0.001);
        slider->setValue(0.8, juce::dontSendNotification);
        slider->setSize(200, 10);
        SliderSpy spy;
        slider->addListener(&spy);
        // A press with a click count of 2 is enough here; no single press comes before it. The
        // value changes during the press and the listener hears of it in the pump that follows.
        slider->mouseDown(mouseEvent(*slider, { 150.0f, 5.0f }, leftButton, 2));
        pumpPending();
        EXPECT_DOUBLE_EQ(slider->getValue(), c.expected);
        // Only the disabled case expects the start value, so 0.8 doubles as the mark of that case:
        // no message there, exactly one in the others.
        EXPECT_EQ(spy.values.size(), c.expected == 0.8 ? 0u : 1u);
        // A disabled spline slider cannot be dragged either.
        slider->mouseDrag(mouseEvent(*slider, { 150.0f, -40.0f }, leftButton, 1, juce::Point<float>(150.0f, 5.0f), true));
        if (c.expected == 0.8)
            EXPECT_DOUBLE_EQ(slider->getValue(), 0.8);
        slider->removeListener(&spy);
    }
    OzmiJuceSlider rotary("r", false);
    EXPECT_FALSE(rotary.isRotary());
    rotary.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    EXPECT_TRUE(rotary.isRotary());
}

// A control on a disabled page (the editor disables a page it retires) ignores the
// mouse: presses, a double click, a right click, a drag and moves change no value,
// reach no listener, run no callback, send no event and open no menu.
TEST(Slider, ControlsOnADisabledPageIgnoreTheMouse)
{
    auto bus = std::make_shared<EventAggregator>("disabledControls");
    auto font = std::make_shared<juce::Font>(9.0f);
    const char* const names[] = { "bound knob", "unbound knob", "slider", "spline slider", "chooser" };
    for (int kind = 0; kind < 5; ++kind)
    {
        SCOPED_TRACE(names[kind]);
        int callbacks = 0;
        std::unique_ptr<juce::Component> control;
        juce::Slider* slider = nullptr;
        MultiChoice* chooser = nullptr;
        if (kind <= 1)
        {
            // The two knobs differ in how they are built: the first has no callback, the second
            // counts its callbacks, so a callback reached through the disabled page would show up
            // in the count below.
            auto knob = kind == 0 ? std::make_unique<OzmiJuceKnob>("7decay", false)
                                  : std::make_unique<OzmiJuceKnob>("extra", false, [&](OzmiJuceKnob*) { ++callbacks; });
            setUpAsPageKnob(*knob, 0.3);
            slider = knob.get();
            control = std::move(knob);
        }
        else if (kind <= 3)
        {
            std::unique_ptr<juce::Slider> s;
            if (kind == 2)
                s = std::make_unique<OzmiJuceSlider>("s", false);
            else
                s = std::make_unique<SplineComponent>("s", nullptr);
            s->setRange(0.0, 1.0, 0.001);
            s->setValue(0.3, juce::dontSendNotification);
            s->setSize(100, 40);
            slider = s.get();
            control = std::move(s);
        }
        else
        {
            // The chooser has three entries and starts on the middle one, so a step in either
            // direction or a pick from its menu would change the value from 1.
            auto m = std::make_unique<MultiChoice>("MultiChoice_4", font, 204, bus);
            m->setTexts({ "a", "b", "c" });
            m->setLongTexts({ "a", "b", "c" });
            m->setIntValue(1);
            m->setCallback([&](MultiChoice*) { ++callbacks; });
            m->setSize(60, 11);
            chooser = m.get();
            control = std::move(m);
        }
        juce::Component page;
        page.setSize(200, 100);
        page.addAndMakeVisible(*control);
        // The page is disabled and the control is not touched. The framework's isEnabled looks at
        // the parents as well, so a control that asks it before acting is covered. The handlers
        // are called directly below, so the refusal has to come from the control itself.
        page.setEnabled(false);
        SliderSpy spy;
        if (slider != nullptr)
            slider->addListener(&spy);
        EventCounter events(bus, { EVENT_MULTICHOICE_UPDATE });
        // While this recorder exists, menus are handed to it instead of being opened, so a count
        // of 0 shows that no control asked for one. It lives for one round, which starts each kind
        // from an empty record.
        taplo_test::MenuRecorder menus;

        const auto c = control->getLocalBounds().getCentre().toFloat();
        // A second spot, 3 pixels inside the right edge: x is 37 on a knob, 97 on a slider and 57
        // on the chooser. A control may answer differently there than at its centre.
        const auto side = juce::Point<float>((float) control->getWidth() - 3.0f, c.y);
        click(*control, c, leftButton, 1);
        click(*control, c, leftButton, 2);
        click(*control, side, leftButton, 1);
        click(*control, c, juce::ModifierKeys::rightButtonModifier);
        control->mouseDown(mouseEvent(*control, c));
        // A full gesture: the press above, a drag of 30 pixels upwards, a release at the end point
        // and then a move without a button. On an enabled slider a drag of that kind could change
        // the value.
        control->mouseDrag(mouseEvent(*control, c.translated(0.0f, -30.0f), leftButton, 1, c, true));
        control->mouseUp(mouseEvent(*control, c.translated(0.0f, -30.0f), juce::ModifierKeys(), 1, c, true));
        control->mouseMove(mouseEvent(*control, c, juce::ModifierKeys()));
        pumpPending();

        if (slider != nullptr)
        {
            EXPECT_DOUBLE_EQ(slider->getValue(), 0.3);
            EXPECT_TRUE(spy.values.empty());
            slider->removeListener(&spy);
        }
        if (chooser != nullptr)
            EXPECT_EQ(chooser->intValue(), 1);
        EXPECT_EQ(callbacks, 0);
        EXPECT_TRUE(events.received.empty());
        EXPECT_EQ(menus.count(), 0);
        page.removeChildComponent(control.get());
    }
}

//==============================================================================
TEST(ParameterShower, HoldAndFadeCounts)
{
    struct Case
    {
        const char* name;
        juce::uint32 msPerPaint;
        // Paint n comes (n - 1) times msPerPaint after the text. At 10 ms, paint 51 falls on
        // exactly 500 ms and still holds, and paint 52 at 510 ms takes the first step. At 20 ms
        // those are paints 26 and 27. At 50 ms the time is already over at paint 12 (550 ms), but
        // the text waits until paint 13. This count includes the paint that takes the first step.
        int textHeldPaints;
    };
    // Painted faster than 26 paints a second the text waits for 500 ms, slower for 13 paints.
    const Case cases[] = { { "10 ms a paint", 10, 52 }, { "20 ms a paint", 20, 27 }, { "50 ms a paint", 50, 13 },
                           { "100 ms a paint", 100, 13 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::uint32 now = 4000000000u; // near the counter's wrap
        ParameterShower shower("shower", nullptr, nullptr, [&] { return now; });
        shower.setSize(120, 30);
        shower.setText("decay 0.4200", false);

        int backgroundHeld = 0, backgroundSteps = 0, textHeld = 0, textSteps = 0, paints = 0;
        // The limit of 1000 paints ends the loop if the fade should not finish; the longest case
        // needs 160.
        while (shower.getNeedMoreRepaint() && paints < 1000)
        {
            // The alphas are read before the paint, so they are the strengths this paint draws
            // with, cut down to whole bytes as on the screen: 100 at most for the background and
            // 245 for the text. Equal bytes before the first step count as held; later non-zero
            // ones count as steps.
            const int a = (int) (shower.getBackgroundAlpha() * 100.0);
            const int t = (int) (shower.getTextAlpha() * 245.0);
            if (a == 100 && backgroundSteps == 0)
                ++backgroundHeld;
            else if (a > 0)
                ++backgroundSteps;
            if (t == 245 && textSteps == 0)
                ++textHeld;
            else if (t > 0)
                ++textSteps;
            paintOnce(shower);
            ++paints;
            now += c.msPerPaint;
        }
        // Full strength while held (the last held paint starts the fade), then one
        // paint per fading step until the byte is 0: 44 steps for the background,
        // 108 for the text, the last of which leaves a byte of 0 that is not drawn.
        EXPECT_EQ(backgroundHeld, 14);
        // Each step multiplies the background by 0.9. After 43 steps 100 has become 1.08, a byte
        // of 1, and after 44 it is 0.97, a byte of 0. The loop counts only bytes above 0, hence
        // one less.
        EXPECT_EQ(backgroundSteps, 44 - 1);
        EXPECT_EQ(textHeld, c.textHeldPaints);
        EXPECT_EQ(textSteps, 108 - 1);
        EXPECT_FALSE(shower.getNeedMoreRepaint());
        // One last paint draws nothing and ends the repaints.
        EXPECT_EQ(paints, juce::jmax(14 + 43, c.textHeldPaints + 107) + 1);
    }
}

TEST(ParameterShower, FirstPaintRestartAndLabel)
{
    juce::uint32 now = 1000;
    ParameterShower shower("shower", std::make_shared<juce::Font>(14.0f), nullptr, [&] { return now; });
    shower.setBounds(0, 0, 100, 20);

    // Before any text: the first paint draws nothing and asks for no more.
    const auto blank = paintOnce(shower);
    EXPECT_EQ(blank.getPixelAt(50, 10).getAlpha(), 0);
    EXPECT_FALSE(shower.getNeedMoreRepaint());

    shower.setText("attack 0.1", false);
    // A new text also fits the label to the display's present size; the end of this test shows
    // that setText is what does it.
    EXPECT_EQ(shower.getLabel().getBounds(), juce::Rectangle<int>(0, 0, 100, 20));
    const auto first = paintOnce(shower);
    EXPECT_EQ(first.getPixelAt(50, 1).getAlpha(), 100);
    EXPECT_EQ(first.getPixelAt(50, 1).getRed(), 0);
    EXPECT_EQ(shower.getLabel().findColour(juce::Label::textColourId), juce::Colour((juce::uint8) 220, (juce::uint8) 220, (juce::uint8) 220, (juce::uint8) 245));

    // Fade a while, then a new text: full strength and a fresh hold.
    for (int i = 0; i < 30; ++i, now += 50)
        paintOnce(shower);
    // With the paint above, 31 paints have passed since the text. The 14th took the first step, so
    // the background has had 18 of them: 0.9 to the power of 18 is 0.15.
    EXPECT_LT(shower.getBackgroundAlpha(), 0.5);
    EXPECT_LT(shower.getTextAlpha(), 0.5);
    shower.setText("attack 0.2", false);
    // The clock stands still in this loop, which shows that the background's hold is counted in
    // paints and not in time. The 14th paint takes the first step, so the byte reads 100 before
    // each of the 14 and 90 after the last.
    for (int i = 0; i < 14; ++i)
    {
        EXPECT_EQ((int) (shower.getBackgroundAlpha() * 100.0), 100);
        paintOnce(shower);
    }
    EXPECT_EQ((int) (shower.getBackgroundAlpha() * 100.0), 90);

    // Sticky: nothing fades.
    shower.setText("held", true);
    for (int i = 0; i < 100; ++i, now += 50)
        paintOnce(shower);
    EXPECT_DOUBLE_EQ(shower.getBackgroundAlpha(), 1.0);
    EXPECT_DOUBLE_EQ(shower.getTextAlpha(), 1.0);
    // A held text keeps asking for repaints, so a repaint timer that has this display in its list
    // does not come to rest while the text stands.
    EXPECT_TRUE(shower.getNeedMoreRepaint());

    // No resize handling: the label keeps its size until the next text.
    shower.setBounds(0, 0, 200, 40);
    EXPECT_EQ(shower.getLabel().getBounds(), juce::Rectangle<int>(0, 0, 100, 20));
    shower.setText("release 1.0", false);
    EXPECT_EQ(shower.getLabel().getBounds(), juce::Rectangle<int>(0, 0, 200, 40));
}

TEST(ParameterShower, SnapshotMidFade)
{
    taplo_test::TestLook look;
    look.lookAndFeel.setColorScheme(7);
    juce::uint32 now = 0;
    juce::Component page;
    page.setSize(200, 60);
    ParameterShower shower("shower", look.mediumSmallFont, nullptr, [&] { return now; });
    shower.setBounds(20, 15, 160, 30);
    page.addAndMakeVisible(shower);
    shower.setText("decay 0.4200", false);
    for (int i = 0; i < 20; ++i, now += 40)
        paintOnce(shower);

    juce::Image image(juce::Image::ARGB, 200, 60, true);
    {
        juce::Graphics g(image);
        g.fillAll(look.lookAndFeel.colorSet.colorParts[3]);
        page.paintEntireComponent(g, true);
    }
    taplo_test::saveSnapshot(image, "parameter-display-fading");
    // The snapshot is paint 21: the background byte after 7 fading steps (the 14th paint
    // took the first), over the page colour.
    const int a = (int) (std::pow(0.9, 7) * 100.0);
    EXPECT_TRUE(pixelIs(image, 25, 17, taplo_test::over(juce::Colour((juce::uint8) 0, (juce::uint8) 0, (juce::uint8) 0, (juce::uint8) a), look.lookAndFeel.colorSet.colorParts[3])));
    // The text, still near full strength, is light.
    int light = 0;
    for (int y = 15; y < 45; ++y)
        for (int x = 20; x < 180; ++x)
            light += image.getPixelAt(x, y).getPerceivedBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT(light, 20);
}

TEST(ParameterShower, ForwardsPressesAndEntries)
{
    struct Target : public juce::Component
    {
        void mouseDown(const juce::MouseEvent& e) override { downs.push_back(e.position); }
        void mouseEnter(const juce::MouseEvent&) override { ++enters; }
        std::vector<juce::Point<float>> downs;
        int enters = 0;
    };
    ParameterShower shower("shower", nullptr, nullptr);
    shower.setSize(100, 20);
    shower.mouseDown(mouseEvent(shower, { 3.0f, 4.0f })); // no target: nothing

    auto target = std::make_unique<Target>();
    shower.setMouseForwardComponent(target.get());
    shower.mouseDown(mouseEvent(shower, { 7.0f, 8.0f }));
    shower.mouseEnter(mouseEvent(shower, { 7.0f, 8.0f }, juce::ModifierKeys()));
    ASSERT_EQ(target->downs.size(), 1u);
    EXPECT_EQ(target->downs[0], juce::Point<float>(7.0f, 8.0f));
    EXPECT_EQ(target->enters, 1);

    // The target is destroyed without the display being told, so the press below meets a forward
    // component that no longer exists and has to notice that by itself.
    target.reset(); // a target that went is not called
    shower.mouseDown(mouseEvent(shower, { 7.0f, 8.0f }));
}

//==============================================================================
namespace
{
class LogoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        look.lookAndFeel.setColorScheme(7);
        // The look and feel is set on the stage, and the logo finds it through its parent. A test
        // can thus give the logo one of its own and return to this one by setting null.
        stage.setLookAndFeel(&look.lookAndFeel);
        stage.setSize(240, 120);
        logo = std::make_unique<LogoComponent>("Ozmi Audio\nTaplo", look.bigFont, look.smallFont, bus, timer, 3,
                                               drumSetup);
        logo->setBounds(20, 10, 200, 100);
        stage.addAndMakeVisible(*logo);
    }
    void TearDown() override
    {
        // The logo goes first, while the timer, the bus and the drum setup it was given are still
        // there and before the stage loses its look and feel.
        logo.reset();
        stage.setLookAndFeel(nullptr);
    }

    // Paints until the logo leaves the repaint timer; the number of paints.
    int paintsUntilSettled(int limit = 2000)
    {
        int paints = 0;
        // Nothing but paint runs in this loop, so it is the logo's own paint that takes it off the
        // timer when the animation is over. A state that does not settle, such as a held press,
        // would end at the limit.
        while (timer.contains(logo.get()) && paints < limit)
        {
            paintOnce(*logo);
            ++paints;
        }
        return paints;
    }

    taplo_test::TestLook look;
    juce::Component stage;
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("logo bus");
    ComponentRepaintTimer timer;
    DrumSetup drumSetup;
    // Declared last, so that it is destroyed before the members whose references it was built
    // with.
    std::unique_ptr<LogoComponent> logo;
};
} // namespace

TEST_F(LogoTest, AnimationsSettleAfterTheirPaintCounts)
{
    struct Case
    {
        const char* name;
        std::function<void()> start;
        int paints;
    };
    const auto note = drumSetup.startNoteFor(3);
    const Case cases[] = {
        { "pulse", [&] { bus->sendEvent(EVENT_NOTE_PLAYED, note, false); }, 15 },
        { "release", [&] { logo->mouseUp(mouseEvent(*logo, { 10.0f, 10.0f }, juce::ModifierKeys())); }, 16 },
        { "spin", [&] { logo->mouseDown(mouseEvent(*logo, { 10.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier)); },
          456 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one logo, so each must start from rest. The wait for settling in the
        // previous round is what makes this hold, and it keeps the paint counts independent of the
        // order of the table.
        EXPECT_FALSE(timer.contains(logo.get()));
        c.start();
        EXPECT_TRUE(timer.contains(logo.get()));
        EXPECT_EQ(paintsUntilSettled(), c.paints);
        EXPECT_NEAR(logo->getScale(), 1.0, 1e-3);
    }

    // A held plain press rests near 0.9535 and does not settle.
    logo->mouseDown(mouseEvent(*logo, { 10.0f, 10.0f }));
    EXPECT_DOUBLE_EQ(logo->getScale(), 0.7);
    // A release settles within 16 paints, so 300 are plenty for the scale to reach its resting
    // value of 0.41 / 0.43, or 0.95349, to within the tolerance.
    for (int i = 0; i < 300; ++i)
        paintOnce(*logo);
    EXPECT_NEAR(logo->getScale(), 0.41 / 0.43, 1e-9);
    EXPECT_TRUE(timer.contains(logo.get()));
}

TEST_F(LogoTest, NotesPressesAndDrags)
{
    EventCounter plays(bus, { EVENT_PLAY_DRUM });

    // A note of another slot changes nothing; one of this slot pulses, also while settling.
    bus->sendEvent(EVENT_NOTE_PLAYED, drumSetup.startNoteFor(0), false);
    EXPECT_FALSE(timer.contains(logo.get()));
    EXPECT_DOUBLE_EQ(logo->getScale(), 1.0);
    bus->sendEvent(EVENT_NOTE_PLAYED, drumSetup.startNoteFor(3) + 1, false); // the open hi-hat note
    EXPECT_DOUBLE_EQ(logo->getScale(), 1.075);
    paintOnce(*logo);
    // A second note one paint later puts the scale at 1.075 again. The pulse restarts at its full
    // size and does not build on what is left of the first.
    bus->sendEvent(EVENT_NOTE_PLAYED, drumSetup.startNoteFor(3), false);
    EXPECT_DOUBLE_EQ(logo->getScale(), 1.075);
    // Showing a note must not ask for one to be played, or a played note and a play request could
    // set each other off.
    EXPECT_EQ(plays.count(EVENT_PLAY_DRUM), 0);

    // Right button or a modifier: spin, no drum; a drag during it changes nothing.
    for (const auto mods : { juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier),
                             juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier),
                             juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier) })
    {
        logo->mouseDown(mouseEvent(*logo, { 10.0f, 10.0f }, mods));
        EXPECT_TRUE(logo->isSpinning());
        // The logo is still spinning from the previous round when the second and third presses
        // come. Each of them starts the spin anew at 1.0.
        EXPECT_DOUBLE_EQ(logo->getSpin(), 1.0);
        const double rotation = logo->getRotation();
        logo->mouseDrag(mouseEvent(*logo, { 10.0f, 60.0f }, mods, 1, juce::Point<float>(10.0f, 10.0f), true));
        EXPECT_DOUBLE_EQ(logo->getRotation(), rotation);
    }
    EXPECT_EQ(plays.count(EVENT_PLAY_DRUM), 0);
    // A note while spinning ends the spin.
    bus->sendEvent(EVENT_NOTE_PLAYED, drumSetup.startNoteFor(3), false);
    EXPECT_FALSE(logo->isSpinning());

    // A plain press plays the slot once.
    logo->mouseDown(mouseEvent(*logo, { 150.0f, 50.0f }));
    ASSERT_EQ(plays.received.size(), 1u);
    // The event carries the slot number the logo was built with, 3, and not the note number that
    // makes it pulse.
    EXPECT_EQ(plays.received[0].second, 3);
    EXPECT_FALSE(logo->isSpinning());

    // Dragging tilts it, never beyond 0.3 radians; left half and right half tilt opposite ways.
    struct Drag
    {
        float x;
        int sign; // of the rotation after dragging down
    };
    // The logo is 200 wide, so its middle is at 100. Pulling down at 20 turns it the negative way
    // and at 180 the positive way; exactly 100 counts as the right half.
    for (const auto d : { Drag{ 20.0f, -1 }, Drag{ 180.0f, 1 }, Drag{ 100.0f, 1 } })
    {
        SCOPED_TRACE(d.x);
        logo->mouseDown(mouseEvent(*logo, { d.x, 10.0f }));
        for (int i = 0; i < 10; ++i)
            paintOnce(*logo); // rotation eases back to 0 with each paint
        for (int i = 0; i < 10; ++i)
            paintOnce(*logo);
        logo->mouseDrag(mouseEvent(*logo, { d.x, 20.0f }, leftButton, 1, juce::Point<float>(d.x, 10.0f), true));
        EXPECT_EQ(logo->getRotation() > 0 ? 1 : -1, d.sign);
        // A hundred drags from 20 to 3980, far beyond the logo's height of 100, check that the
        // tilt stays within its limit however far the mouse goes.
        for (int dy = 20; dy < 4000; dy += 40)
        {
            logo->mouseDrag(mouseEvent(*logo, { d.x, (float) dy }, leftButton, 1, juce::Point<float>(d.x, 10.0f), true));
            EXPECT_LE(std::abs(logo->getRotation()), 0.3);
        }
        logo->mouseUp(mouseEvent(*logo, { d.x, 10.0f }, juce::ModifierKeys()));
        paintsUntilSettled();
    }
}

TEST_F(LogoTest, DrawsItsTextInColourElevenAndMidAnimation)
{
    const auto text = look.lookAndFeel.colorSet.colorParts[11];
    // Counts pixels that are nearly opaque and within 8 of the colour in each channel. The soft
    // edges of the letters are left out, which is why the tests ask for a minimum and not an exact
    // number.
    auto countText = [&](const juce::Image& image, juce::Colour colour) {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = image.getPixelAt(x, y);
                n += p.getAlpha() > 200 && taplo_test::sameColour(p.withAlpha((juce::uint8) 255), colour, 8) ? 1 : 0;
            }
        return n;
    };
    const auto still = taplo_test::snapshot(*logo, "logo-still");
    EXPECT_GT(countText(still, text), 50);

    bus->sendEvent(EVENT_NOTE_PLAYED, drumSetup.startNoteFor(3), false);
    paintOnce(*logo);
    juce::Image mid(juce::Image::ARGB, stage.getWidth(), stage.getHeight(), true);
    {
        juce::Graphics g(mid);
        g.fillAll(look.lookAndFeel.colorSet.colorParts[3]);
        stage.paintEntireComponent(g, true);
    }
    taplo_test::saveSnapshot(mid, "logo-pulse-mid");
    // Scaled up with its shadow below right: darker than the page somewhere right of the still text.
    EXPECT_GT(logo->getScale(), 1.001);

    // Under a foreign look and feel the text takes colour 11 of the default set (black).
    juce::LookAndFeel_V4 foreign;
    // A look and feel set on the logo itself goes before the stage's, so the lookup falls through
    // to the default colours. Finding no pixel of the scheme's text colour afterwards shows that
    // nothing was kept from the earlier paint.
    logo->setLookAndFeel(&foreign);
    const auto plain = paintOnce(*logo);
    logo->setLookAndFeel(nullptr);
    EXPECT_GT(countText(plain, juce::Colours::black), 50);
    EXPECT_EQ(countText(plain, text), 0);
}

TEST(Logo, NotePlayedThroughTheProcessorPulsesItOnTheMessageThread)
{
    taplo_test::TempDir settings;
    // The override is in place before the processor is built, and the inner block destroys the rig
    // before it is lifted. Settings are thus looked for in the temporary folder for the whole life
    // of the processor.
    PropertyProxy::setSettingsFolderOverride(settings.path());
    {
        engine_test::Rig rig;
        struct ThreadCheckingLogo : public LogoComponent
        {
            using LogoComponent::LogoComponent;
            // Notes the thread before passing the event on, so the record is complete even where
            // the base class acts on the event at once.
            void receiveEvent(EventType type, int value) override
            {
                if (type == EVENT_NOTE_PLAYED)
                    onMessageThread.push_back(juce::MessageManager::existsAndIsCurrentThread());
                LogoComponent::receiveEvent(type, value);
            }
            std::vector<bool> onMessageThread;
        };
        ComponentRepaintTimer timer;
        auto& setup = rig.processor->drumSetup;
        ThreadCheckingLogo logo("Ozmi Audio\nTaplo", nullptr, nullptr, rig.processor->getEventAggregator(), timer, 0,
                                setup);
        logo.setSize(100, 50);

        // The host's audio thread plays slot 0's note.
        std::thread audio([&] { rig.render(512, 256, { { 10, 24 + setup.startNoteFor(0) } }); });
        audio.join();
        // The note has been rendered and the audio thread is gone, but no message has been handled
        // yet. The logo must be untouched at this point: the audio thread may only leave the event
        // for the message thread.
        EXPECT_FALSE(timer.contains(&logo));

        ASSERT_TRUE(pumpUntil([&] { return timer.contains(&logo); }));
        // The logo has no window and the timer was not started, so nothing has painted it while
        // messages were pumped. The scale is still the one the pulse starts with.
        EXPECT_DOUBLE_EQ(logo.getScale(), 1.075);
        EXPECT_EQ(logo.onMessageThread, std::vector<bool>{ true });
    }
    PropertyProxy::setSettingsFolderOverride({});
}

//==============================================================================
TEST(MenuSeam, RecorderReadsAMenuAndAnswersItAfterItsComponentIsGone)
{
    // The recorder has to exist before the menu is shown, since it takes the place of the
    // presenter that would open a real one.
    taplo_test::MenuRecorder recorder;
    juce::PopupMenu schemes;
    schemes.addItem(100, "alvendi blue", true, false);
    schemes.addItem(107, "Pevra blue", true, true);
    juce::PopupMenu menu;
    menu.addItem(1, "Velocity-sensitive mode", true, true);
    menu.addSubMenu("color schema", schemes);
    menu.addSeparator();
    menu.addItem(123456, "debug thing", false, false);

    auto owner = std::make_unique<juce::Component>();
    std::vector<std::pair<int, juce::Component*>> results;
    MenuPresenter::showFor<juce::Component>(*owner, menu, juce::PopupMenu::Options(),
                                            [&](int result, juce::Component* c) { results.emplace_back(result, c); });
    ASSERT_EQ(recorder.count(), 1);
    const auto entries = recorder.entries(0);
    // Four entries at the top level: the item, the submenu, the separator and the disabled item.
    // The two schemes are not counted here, but findEntry below also looks inside submenus.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].id, 1);
    EXPECT_TRUE(entries[0].ticked);
    EXPECT_TRUE(entries[1].hasSubMenu);
    EXPECT_EQ(entries[1].text, "color schema");
    EXPECT_TRUE(entries[2].separator);
    EXPECT_FALSE(entries[3].enabled);
    const auto* pevra = taplo_test::findEntry(entries, "Pevra blue");
    ASSERT_NE(pevra, nullptr);
    EXPECT_EQ(pevra->id, 107);
    EXPECT_TRUE(pevra->ticked);
    EXPECT_FALSE(taplo_test::findEntry(entries, "alvendi blue")->ticked);
    EXPECT_TRUE(results.empty()); // nothing until answered

    recorder.answer(0, 107);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::make_pair(107, owner.get()));

    MenuPresenter::showFor<juce::Component>(*owner, menu, juce::PopupMenu::Options(),
                                            [&](int result, juce::Component* c) { results.emplace_back(result, c); });
    // The component goes while its menu is still unanswered. The callback must still run with the
    // chosen result, but with a null pointer in place of the component, so a callback given to
    // showFor has to allow for null.
    owner.reset();
    recorder.answer(1, 1);
    recorder.answer(1, 1); // answered once only
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], std::make_pair(1, (juce::Component*) nullptr));
}

TEST(MenuSeam, DefaultPresenterShowsTheFrameworkMenuWithTheProgramsFont)
{
    TAPLO_REQUIRE_DISPLAY();
    struct CountingLook : public AlvendiLookAndFeel
    {
        using AlvendiLookAndFeel::AlvendiLookAndFeel;
        juce::Font getPopupMenuFont() override
        {
            // The count shows that the menu was laid out or drawn with this look and feel, while
            // the base class still supplies the actual font.
            ++fontRequests;
            return AlvendiLookAndFeel::getPopupMenuFont();
        }
        int fontRequests = 0;
    };
    Images images;
    CountingLook laf(images);
    auto typeface = createEmbeddedTypeface();
    laf.setMediumSmallFont(makeFont(typeface, 14.0f));

    juce::PopupMenu menu;
    menu.setLookAndFeel(&laf);
    menu.addItem(1, "one");
    menu.addItem(2, "two", true, true);
    // A menu is a window of its own on the desktop. Comparing with the number before shows when it
    // has opened and when it has gone, whatever other windows there may be.
    const int windowsBefore = juce::Desktop::getInstance().getNumComponents();
    std::vector<int> results;
    MenuPresenter::show(menu, juce::PopupMenu::Options().withTargetScreenArea({ 200, 200, 10, 10 }),
                        [&](int result) { results.push_back(result); });
    ASSERT_TRUE(pumpUntil([&] { return juce::Desktop::getInstance().getNumComponents() > windowsBefore; }));
    EXPECT_GT(laf.fontRequests, 0);
    EXPECT_TRUE(results.empty());

    // Closing a menu without a choice still answers it, with the result 0. The answer comes by
    // message, so the test has to pump for it.
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(pumpUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{ 0 });
    // The menu window may outlive its answer. Waiting until it has gone keeps it from using the
    // look and feel after this test has destroyed it.
    ASSERT_TRUE(pumpUntil([&] { return juce::Desktop::getInstance().getNumComponents() == windowsBefore; }));
}

//==============================================================================
TEST(ColorableThreads, RedrawsFromAnotherThreadWhileWidgetsComeAndGo)
{
    taplo_test::TestLook look;
    auto bus = std::make_shared<EventAggregator>("threads bus");
    ComponentRepaintTimer timer;
    DrumSetup setup;
    juce::Component page;
    page.setLookAndFeel(&look.lookAndFeel);
    page.setSize(300, 200);

    std::atomic<bool> stop{ false };
    std::atomic<int> sent{ 0 };
    // Redraws from the sender can fail to get the message thread's lock and log a warning each
    // time. With a loop that sends without a pause this would flood the log.
    taplo_log::setQuiet(true);
    std::thread sender([&] {
        while (!stop.load())
        {
            bus->sendEvent(EVENT_NEED_REDRAW, 1, false);
            sent.fetch_add(1);
        }
    });

    // Each round puts two listeners on the bus and takes them off again while the sender is going
    // through the same bus. It exercises joining, delivery and leaving against each other at
    // changing moments.
    for (int round = 0; round < 150; ++round)
    {
        auto probe = std::make_unique<Probe>(bus);
        auto logo = std::make_unique<LogoComponent>("logo", look.bigFont, look.smallFont, bus, timer, 1, setup);
        page.addAndMakeVisible(*probe);
        page.addAndMakeVisible(*logo);
        logo->setBounds(0, 0, 120, 60);
        probe->getColors();
        paintOnce(*logo);
        // The sender may have left its redraw as a remembered flag by now. Retrying here has the
        // message thread read and clear the flag while the other thread may be setting it.
        probe->safeRepaintIfNeedRepaint();
        logo.reset();
        probe.reset();
    }
    // The sender really ran alongside.
    ASSERT_TRUE(pumpUntil([&] { return sent.load() > 150; }));
    stop = true;
    sender.join();
    taplo_log::setQuiet(false);
    page.setLookAndFeel(nullptr);
    // The sender has been joined, so the list can be read without a race. It is empty only if each
    // of the 150 probes and 150 logos left the bus when it was destroyed.
    EXPECT_TRUE(bus->listeners.empty());
}
