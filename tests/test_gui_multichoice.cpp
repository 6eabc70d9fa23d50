// The click-to-cycle chooser: stepping by halves with wrap-around, the index kept as
// index / 100 in single precision, the popup menu of long texts, announcements only
// for the user's own changes (event first, then callback), bad indices repaired at
// paint, and the drawing of each pointer state.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "core/EventAggregator.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/MultiChoice.h"
#include "test_engine_rig.h"

#include <cmath>
#include <limits>
#include <string>

using taplo_test::click;
using taplo_test::mouseEvent;
using taplo_test::pixelIs;

namespace
{
using engine_test::EventCounter;

const auto rightButton = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);

// Members are built in declaration order and destroyed in reverse. The listener takes the bus and
// the order list in its initialiser, so both must stay declared above it; the chooser comes last
// and so goes first.
struct ChooserFixture : public ::testing::Test
{
    ChooserFixture()
    {
        for (auto& v : bank)
            v = 0.0;
        // The 7 is the chooser's parameter number. It comes back as the event's value, hence
        // "event 7" in the tests, and it is the place in the bank the chooser reads.
        chooser = std::make_unique<MultiChoice>("chooser", look.smallFont, 7, bus);
        chooser->setLookAndFeel(&look.lookAndFeel);
        chooser->setBounds(0, 0, 80, 16);
        // The callback writes into the same list as the bus listener, so one comparison checks
        // both that each came and which came first.
        chooser->setCallback([this](MultiChoice* c) {
            order.push_back("callback");
            callbackValues.push_back(c->intValue());
        });
    }
    ~ChooserFixture() override
    {
        // A test may already have destroyed the chooser. Otherwise the look is detached first,
        // since JUCE wants no component still using a LookAndFeel when that goes.
        if (chooser != nullptr)
            chooser->setLookAndFeel(nullptr);
        chooser.reset();
    }

    // Fills the short and long lists with the same n texts. The index comes last because
    // setIntValue wraps against the texts already there; neither it nor the text setters add to
    // the order list.
    void setEntries(int n, int index)
    {
        std::vector<juce::String> t;
        for (int i = 0; i < n; ++i)
            t.push_back("entry " + juce::String(i));
        chooser->setTexts(t);
        chooser->setLongTexts(t);
        chooser->setIntValue(index);
    }

    // Records event 1001 into the same order list as the callback.
    struct OrderListener : public EventListener
    {
        OrderListener(std::shared_ptr<EventAggregator> b, std::vector<std::string>& o) : EventListener(b), order(o)
        {
            b->registerForEvent(EVENT_MULTICHOICE_UPDATE, this);
        }
        // Deregistering uses the base class's pointer to the bus, so the bus holds no dead
        // listener once the fixture goes.
        ~OrderListener() override { eventAggregator->deRegisterListener(this); }
        void receiveEvent(EventType, int value) override { order.push_back("event " + std::to_string(value)); }
        std::vector<std::string>& order;
    };

    taplo_test::TestLook look;
    std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator>("bus");
    // Not known to the chooser until a test calls setParams; before that, values live in the
    // chooser alone.
    ParamValue bank[2048];
    std::vector<std::string> order;
    std::vector<int> callbackValues;
    OrderListener listener{ bus, order };
    std::unique_ptr<MultiChoice> chooser;
};
} // namespace

TEST_F(ChooserFixture, ClicksStepByHalvesAndWrapThenAnnounceEventBeforeCallback)
{
    struct Case
    {
        int entries, start;
        float x;
        // The index after one press. With 3 entries, a left press at index 0 wraps to 2 and a
        // right press at 2 wraps to 0; with 1 entry both land on 0 again.
        int expected;
    };
    // Width 80: x 40 (= width / 2) is the left half, 41 the right half.
    const Case cases[] = {
        { 3, 0, 10.0f, 2 }, { 3, 2, 70.0f, 0 }, { 3, 1, 40.0f, 0 }, { 3, 1, 41.0f, 2 },
        { 1, 0, 70.0f, 0 }, { 1, 0, 10.0f, 0 }, { 5, 4, 10.0f, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("entries " + std::to_string(c.entries) + " start " + std::to_string(c.start) + " x " +
                     std::to_string(c.x));
        setEntries(c.entries, c.start);
        // Only the order list is emptied per case. callbackValues keeps growing, which is why its
        // last element is checked below.
        order.clear();
        click(*chooser, { c.x, 8.0f });
        EXPECT_EQ(chooser->intValue(), c.expected);
        // The division must be done in float and widened afterwards: 2 / 100 in double would give
        // 0.02 and fail the exact comparison.
        EXPECT_EQ(chooser->getFValue(), (double) ((float) c.expected / 100.0f));
        // A single entry steps from 0 to 0 and is announced all the same, so the announcement
        // follows the press and not a change of index.
        EXPECT_EQ(order, (std::vector<std::string>{ "event 7", "callback" }));
        EXPECT_EQ(callbackValues.back(), c.expected);
    }
    // Index 2 is kept in single precision.
    setEntries(3, 0);
    click(*chooser, { 5.0f, 8.0f });
    EXPECT_EQ(chooser->getFValue(), 0.019999999552965164);
    // A double click steps twice.
    setEntries(4, 0);
    click(*chooser, { 70.0f, 8.0f }, juce::ModifierKeys::leftButtonModifier, 1);
    // The press counted as the second of a double click must step like the first: 0 to 1, then 1
    // to 2 of 4 entries.
    click(*chooser, { 70.0f, 8.0f }, juce::ModifierKeys::leftButtonModifier, 2);
    EXPECT_EQ(chooser->intValue(), 2);
}

TEST_F(ChooserFixture, ValueAndIndexConversions)
{
    struct Case
    {
        double value;
        int index;
    };
    // The index is value * 100 rounded to the nearest, not cut off: 0.0299999993 gives 3, and 0.5
    // goes up to 1 where rounding half to even would give 0. NaN and a value far beyond int give
    // -1. No entries are set here, so nothing wraps the results.
    const Case cases[] = { { 0.005, 1 }, { 0.035, 4 }, { 0.029999999329447746, 3 }, { -0.004, 0 },
                           { -0.01, -1 }, { std::numeric_limits<double>::quiet_NaN(), -1 }, { 1.0e12, -1 } };
    for (const auto& c : cases)
    {
        chooser->setFValue(c.value);
        EXPECT_EQ(chooser->intValue(), c.index) << c.value;
    }
    setEntries(4, 0);
    // An index below zero lands on the last entry, here 3 of 0..3. The empty chooser below has no
    // last entry and ends at -1, stored as -1 / 100.
    chooser->setIntValue(-5);
    EXPECT_EQ(chooser->intValue(), 3);
    chooser->setIntValue(3);
    EXPECT_EQ(chooser->getFValue(), 0.029999999329447746);

    auto empty = std::make_unique<MultiChoice>("empty", look.smallFont, 3, bus);
    taplo_test::LogCapture log;
    empty->setIntValue(-5);
    EXPECT_EQ(empty->getFValue(), (double) (-1.0f / 100.0f));
    EXPECT_EQ(empty->intValue(), -1);
    EXPECT_TRUE(log.contains("too small, wrap up"));
    // The empty chooser shares the listener's bus, so an event from its setter would show up here
    // too.
    EXPECT_TRUE(order.empty()); // setters announce nothing
}

TEST_F(ChooserFixture, BankValueIsReadOnlyOnceBothListsAndTheBankAreSet)
{
    // The value waits in the bank while the three setters run. After setParams and setTexts the
    // chooser still reads 0.0; the last of the three, setLongTexts, brings in 0.02, which is index
    // 2 and text "c".
    bank[7] = 0.02;
    std::vector<juce::String> t{ "a", "b", "c" };
    chooser->setParams(bank);
    EXPECT_EQ(chooser->getFValue(), 0.0);
    chooser->setTexts(t);
    EXPECT_EQ(chooser->getFValue(), 0.0);
    chooser->setLongTexts(t);
    // The bank's double is taken over unchanged. Had it gone through the index it would be
    // 0.0199999996.
    EXPECT_EQ(chooser->getFValue(), 0.02);
    EXPECT_EQ(chooser->getCurrentShortText(), "c");
    EXPECT_STREQ(chooser->getCurrentLongText(), "c");

    // A chooser bound to no parameter never reads the bank (position -1 would be bank[0] here).
    bank[0] = 0.01;
    MultiChoice unbound("unbound", look.smallFont, -1, bus);
    unbound.setTexts(t);
    unbound.setLongTexts(t);
    // Passing bank + 1 keeps position -1 inside the array, so a wrong read would give 0.01 and
    // fail the check instead of touching foreign memory.
    unbound.setParams(bank + 1);
    EXPECT_EQ(unbound.getFValue(), 0.0);
    unbound.setCallback([this](MultiChoice*) { order.push_back("callback"); });
    unbound.setBounds(0, 0, 80, 16);
    click(unbound, { 70.0f, 8.0f });
    // This chooser does have the bus, yet no event is recorded: without a parameter number there
    // is only the callback.
    EXPECT_EQ(order, (std::vector<std::string>{ "callback" }));
    EXPECT_TRUE(order.size() == 1);

    // A chooser without a bus still calls its callback.
    MultiChoice busless("busless", look.smallFont, 5, nullptr);
    busless.setTexts(t);
    busless.setLongTexts(t);
    bool called = false;
    busless.setCallback([&](MultiChoice*) { called = true; });
    busless.setBounds(0, 0, 80, 16);
    // Capturing starts after the setup, so the message about the missing bus must come from the
    // click.
    taplo_test::LogCapture log;
    click(busless, { 70.0f, 8.0f });
    EXPECT_TRUE(called);
    EXPECT_TRUE(log.contains("No eventaggregator"));
}

TEST_F(ChooserFixture, WithoutEntriesEveryButtonOnlyWarnsAndCallsTheNoEntriesCallback)
{
    int noEntries = 0;
    chooser->setNoEntriesCallback([&] { ++noEntries; });
    chooser->setPlaceHolderText("none yet");
    taplo_test::MenuRecorder menus;
    taplo_test::LogCapture log;
    click(*chooser, { 10.0f, 8.0f });
    click(*chooser, { 70.0f, 8.0f });
    click(*chooser, { 70.0f, 8.0f }, rightButton);
    // One call for each press: left half, right half and right button. The right button opens no
    // menu either.
    EXPECT_EQ(noEntries, 3);
    EXPECT_EQ(menus.count(), 0);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(chooser->getFValue(), 0.0);
    EXPECT_TRUE(log.contains("WARNING, skip mousedown since no entries set."));
    EXPECT_EQ(chooser->getCurrentShortText(), "none yet");
    // With a placeholder the missing texts are expected, so asking for the short text logs no
    // warning.
    EXPECT_FALSE(log.contains("texts seems empty"));

    taplo_test::LogCapture emptyLog;
    chooser->setPlaceHolderText({});
    EXPECT_EQ(chooser->getCurrentShortText(), "");
    // Stepping without texts lands on index 0.
    chooser->setFValue(0.05);
    // The value 0.05 stands for index 5. With no texts to wrap against, the step falls back to 0
    // and logs both warnings instead of going on to 6.
    chooser->nextValue();
    EXPECT_EQ(chooser->intValue(), 0);
    EXPECT_TRUE(emptyLog.contains("WARNING, texts seems empty"));
    EXPECT_TRUE(emptyLog.contains("WARNING: no texts set when wrapValue"));
}

TEST_F(ChooserFixture, RightClickMenuTicksTheCurrentTextAndOnlyAPickChangesTheValue)
{
    taplo_test::MenuRecorder menus;
    // The first and third texts are equal on purpose: ticks are set by comparing texts, not
    // indices, so index 0 ticks both.
    chooser->setTexts({ "x", "y", "x" });
    chooser->setLongTexts({ "x", "y", "x" });
    chooser->setIntValue(0);
    click(*chooser, { 70.0f, 8.0f }, rightButton);
    ASSERT_EQ(menus.count(), 1);
    const auto entries = menus.entries(0);
    ASSERT_EQ(entries.size(), 3u);
    // Menu ids are the index plus 1, because a JUCE popup menu reports 0 when it is dismissed.
    EXPECT_EQ(entries[0].id, 1);
    EXPECT_EQ(entries[2].id, 3);
    EXPECT_TRUE(entries[0].ticked);
    EXPECT_FALSE(entries[1].ticked);
    EXPECT_TRUE(entries[2].ticked); // same text as the current one
    EXPECT_EQ(chooser->intValue(), 0);
    EXPECT_TRUE(order.empty());

    menus.answer(0, 0); // dismissed
    EXPECT_EQ(chooser->intValue(), 0);
    EXPECT_TRUE(order.empty());

    click(*chooser, { 70.0f, 8.0f }, rightButton);
    // Answers the second menu with id 2, which is index 1.
    menus.answer(1, 2);
    EXPECT_EQ(chooser->intValue(), 1);
    EXPECT_EQ(order, (std::vector<std::string>{ "event 7", "callback" }));

    // Deleted while its menu is open: the answer goes nowhere.
    click(*chooser, { 70.0f, 8.0f }, rightButton);
    chooser->setLookAndFeel(nullptr);
    // The menu is still waiting for its answer here, so the answer must not reach the chooser
    // through a plain pointer. The fixture's destructor copes with the empty pointer.
    chooser.reset();
    order.clear();
    // Id 3 would pick index 2 and be announced if the chooser were alive.
    menus.answer(2, 3);
    EXPECT_TRUE(order.empty());
}

TEST_F(ChooserFixture, BadIndicesAreRepairedAtPaintWithoutWritingTheBank)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // As indices these are 50, -20, -1 (from NaN) and 700, all outside the three entries 0..2.
    for (double v : { 0.5, -0.2, nan, 7.0 })
    {
        SCOPED_TRACE(v);
        bank[7] = v;
        chooser->setParams(bank);
        chooser->setTexts({ "a", "b", "c" });
        chooser->setLongTexts({ "a", "b", "c" });
        order.clear();
        // Created after the setters, so the expected warnings must come from the paint itself.
        taplo_test::LogCapture log;
        juce::Image image(juce::Image::ARGB, 80, 16, true);
        juce::Graphics g(image);
        chooser->paint(g);
        EXPECT_TRUE(log.contains("texts not long enough"));
        EXPECT_TRUE(log.contains("WARNING: something forced an onBadText"));
        EXPECT_EQ(chooser->getFValue(), 0.0);
        EXPECT_EQ(chooser->getCurrentShortText(), "a");
        // The repair to index 0 is not the user's change, so it sends neither event nor callback.
        EXPECT_TRUE(order.empty());
        // NaN is unequal to itself, so an equality check would fail even on an untouched bank.
        if (std::isnan(v))
            EXPECT_TRUE(std::isnan(bank[7]));
        else
            EXPECT_EQ(bank[7], v);
    }
    // Lists of different lengths: stepping warns and wraps on the short texts; the
    // long text beyond its list is empty.
    chooser->setTexts({ "a", "b", "c" });
    // Three short texts against one long text: from index 2 the step goes to 3 and wraps to 0 by
    // the short count. Index 2 is then valid for the short list alone, so the long text is "".
    chooser->setLongTexts({ "a" });
    chooser->setIntValue(2);
    taplo_test::LogCapture log;
    chooser->nextValue();
    EXPECT_EQ(chooser->intValue(), 0);
    chooser->setIntValue(2);
    EXPECT_STREQ(chooser->getCurrentLongText(), "");
    EXPECT_TRUE(log.contains("WARNING: WARNING, texts.size() != longTexts.size()"));
    EXPECT_TRUE(log.contains("longTexts not long enough"));
}

TEST_F(ChooserFixture, SnapshotsOfEachPointerStateWithAndWithoutThe3dLook)
{
    TAPLO_REQUIRE_DISPLAY();
    const auto& c = look.lookAndFeel.colorSet.colorParts;
    setEntries(3, 1);
    struct State
    {
        const char* name;
        bool down;
        float x; // < 0: pointer outside
        int leftColour, rightColour;
    };
    // Colour 2 marks the pressed half, 1 the hovered half and 4 a half without the pointer.
    // "outside" comes last, after a hover, so mouseExit has to clear that hover.
    const State states[] = {
        { "pressed-left", true, 10.0f, 2, 4 },  { "pressed-right", true, 70.0f, 4, 2 },
        { "hover-left", false, 10.0f, 1, 4 },   { "hover-right", false, 70.0f, 4, 1 },
        { "outside", false, -1.0f, 4, 4 },
    };
    for (bool shadows : { true, false })
    {
        const taplo_test::ScopedDrawFlags flags(shadows, true);
        for (const auto& s : states)
        {
            SCOPED_TRACE(std::string(s.name) + (shadows ? " 3d" : " flat"));
            if (s.x < 0)
                chooser->mouseExit(mouseEvent(*chooser, { 100.0f, 8.0f }));
            else if (s.down)
            {
                chooser->mouseDown(mouseEvent(*chooser, { s.x, 8.0f }));
                // The press has stepped the index from 1 to 0 or 2. Setting it back leaves the
                // pressed colour in place.
                chooser->setIntValue(1); // keep the text the same in every picture
            }
            else
                chooser->mouseUp(mouseEvent(*chooser, { s.x, 8.0f }));
            const auto image = taplo_test::snapshot(
                *chooser, juce::String("chooser-") + s.name + (shadows ? "-3d" : "-flat"));
            EXPECT_TRUE(pixelIs(image, 5, 8, c[s.leftColour]));
            EXPECT_TRUE(pixelIs(image, 74, 8, c[s.rightColour]));
            // The left half is drawn over columns 0..39, the right half from column 40.
            EXPECT_TRUE(pixelIs(image, 39, 12, c[s.leftColour]));
            // Column 40 is painted as the right half although a click at x = 40.0 counts as left;
            // moving one border does not move the other.
            EXPECT_TRUE(pixelIs(image, 40, 12, c[s.rightColour]));
            // The text in colour 11 sits in the middle.
            bool textFound = false;
            // The search covers the middle columns, clear of the samples at 5 and 74. The wide
            // tolerance of 40 lets softened glyph edges count, and one match ends both loops.
            for (int x = 25; x < 55 && !textFound; ++x)
                for (int y = 3; y < 13 && !textFound; ++y)
                    textFound = taplo_test::sameColour(image.getPixelAt(x, y), c[11], 40);
            EXPECT_TRUE(textFound);
            // Top edge: a white line of alpha 48 centred on the top border, so half of it
            // covers row 0; only with the 3d look.
            const auto topExpected =
                shadows ? taplo_test::over(juce::Colours::white.withAlpha((juce::uint8) 24), c[s.rightColour])
                        : c[s.rightColour];
            EXPECT_TRUE(pixelIs(image, 74, 0, topExpected, 6));
        }
    }
}
