/*
 * Checks the event aggregator's rules: who receives an event, in what order, and which sends are
 * refused. The single-threaded tests attach recorders that write into one shared journal, so a
 * whole exchange, nested sends included, is compared as a list of strings, while captured log text
 * confirms refusals that leave no journal entry. Handlers set on a recorder act from inside a
 * delivery, which is how nesting and changes to the subscription list are provoked. The threaded
 * tests count with atomics instead and join their background threads before the listeners they use
 * go out of scope.
 */
#include "core/EventAggregator.h"

#include "TestHelpers.h"
#include "core/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Counts matching lines, not matches: a line holding the needle twice still adds one.
int countLines(const std::vector<std::string>& lines, const std::string& needle)
{
    return (int) std::count_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

// Records every event it receives into a shared journal as "name:type:value";
// an optional handler runs after the record.
class Recorder : public EventListener
{
public:
    Recorder(std::shared_ptr<EventAggregator> agg, const juce::String& n, std::vector<std::string>& journalIn)
        : EventListener(std::move(agg)), journal(journalIn)
    {
        name = n;
    }
    // Deregisters while the journal reference and handler still exist. By the time the base
    // destructor runs, this class's receiveEvent and members are already gone.
    ~Recorder() override { eventAggregator->deRegisterListener(this); }

    void receiveEvent(EventType type, int value) override
    {
        // The record is written before the handler runs, so an outer event stands ahead of
        // whatever its handler sends, and a listener that deregisters itself still leaves its own
        // entry.
        journal.push_back(name.toStdString() + ":" + std::to_string((int) type) + ":" + std::to_string(value));
        if (onEvent)
            onEvent(type, value);
    }

    // Held by reference, so the vector must outlive the recorder. Several recorders share one
    // vector, which is what makes the order between listeners visible.
    std::vector<std::string>& journal;
    std::function<void(EventType, int)> onEvent;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own aggregator and
// an empty journal. Recorders are locals of the test body and are gone before the fixture's
// members are destroyed.
class EventBus : public ::testing::Test
{
protected:
    std::shared_ptr<EventAggregator> agg = std::make_shared<EventAggregator>("test");
    std::vector<std::string> journal;

    std::unique_ptr<Recorder> make(const juce::String& n) { return std::make_unique<Recorder>(agg, n, journal); }
};
} // namespace

TEST_F(EventBus, DeliversInSubscriptionOrderOncePerSubscription)
{
    auto a = make("A");
    auto b = make("B");
    auto other = make("O");
    // Goes through the listener's own pointer, which is the same aggregator as agg, so the second
    // registration of A below counts as a repeat.
    a->eventAggregator->registerForEvent(EVENT_NEED_REDRAW, a.get());
    agg->registerForEvent(EVENT_NEED_REDRAW, b.get());
    agg->registerForEvent(EVENT_NEED_REDRAW, a.get()); // already subscribed: not added again
    agg->registerForEvent(EVENT_SWITCH_PAGE, other.get());

    agg->sendEvent(EVENT_NEED_REDRAW, 1, false);
    agg->sendEvent(EVENT_SWITCH_PAGE, 7, false);

    // The middle number is the event type: 1010 is EVENT_NEED_REDRAW and 1005 is
    // EVENT_SWITCH_PAGE. A keeps its first place and appears once despite registering twice, which
    // also gives three entries below rather than four.
    EXPECT_EQ(journal, (std::vector<std::string>{"A:1010:1", "B:1010:1", "O:1005:7"}));
    EXPECT_EQ(agg->listeners.size(), 3u);
    EXPECT_TRUE(agg->isRegistered(ListenerTypeCombo(a.get(), EVENT_NEED_REDRAW)));
    EXPECT_FALSE(agg->isRegistered(ListenerTypeCombo(a.get(), EVENT_SWITCH_PAGE)));
    EXPECT_FALSE(agg->isBusy());
}

// The third argument of sendEvent decides what happens inside a running delivery: true lets the
// send nest, false gets it refused. The redraw recorder is subscribed, so its absence from the
// journal shows the refusal and not a missing listener.
TEST_F(EventBus, NestedSendsFollowTheRecursionRule)
{
    auto chooser = make("chooser");
    auto params = make("params");
    auto redraw = make("redraw");
    agg->registerForEvent(EVENT_MULTICHOICE_UPDATE, chooser.get());
    agg->registerForEvent(EVENT_PARAM_UPDATE, params.get());
    agg->registerForEvent(EVENT_NEED_REDRAW, redraw.get());

    // Like a page handing a chooser's value to the parameter setter (recursion allowed),
    // then asking for a redraw (not allowed inside a delivery).
    bool busyInside = false;
    chooser->onEvent = [&](EventType, int value) {
        busyInside = agg->isBusy();
        agg->sendEvent(EVENT_PARAM_UPDATE, value, true);
        agg->sendEvent(EVENT_NEED_REDRAW, 1, false);
    };

    taplo_test::LogCapture log;
    agg->sendEvent(EVENT_MULTICHOICE_UPDATE, 123, false);

    EXPECT_TRUE(busyInside);
    EXPECT_EQ(journal, (std::vector<std::string>{"chooser:1001:123", "params:1000:123"}));
    EXPECT_TRUE(log.contains("recursing, recursiveLockout 1"));
    EXPECT_TRUE(log.contains("WARNING, recursiveLockout busy, returning for 1010 1"));
    EXPECT_FALSE(agg->isBusy());
}

// The handler answers each event with another one, so only the depth limit ends the chain. Values
// 0, 1, 2 and 3 are delivered; the handler for 3 sends 4, which is refused even though recursion
// was allowed.
TEST_F(EventBus, RecursiveChainStopsAtDepthFour)
{
    auto r = make("R");
    agg->registerForEvent(EVENT_PARAM_UPDATE, r.get());
    r->onEvent = [&](EventType type, int value) { agg->sendEvent(type, value + 1, true); };

    taplo_test::LogCapture log;
    agg->sendEvent(EVENT_PARAM_UPDATE, 0, true);

    // Delivered at depths 0 to 3, refused at depth 4.
    EXPECT_EQ(journal, (std::vector<std::string>{"R:1000:0", "R:1000:1", "R:1000:2", "R:1000:3"}));
    const auto& lines = log.lines();
    EXPECT_TRUE(taplo_log::captured(lines, "recursing, recursiveLockout 4"));
    EXPECT_TRUE(taplo_log::captured(lines, "WARNING, recursiveLockout 4 busy, returning for 1000 4"));
    EXPECT_FALSE(agg->isBusy());

    // The depth is back at 0: a plain send is delivered again.
    journal.clear();
    // Without its handler the recorder just records. Left in place, it would start a new chain
    // from 9 and add more entries to the journal.
    r->onEvent = nullptr;
    agg->sendEvent(EVENT_PARAM_UPDATE, 9, false);
    EXPECT_EQ(journal, (std::vector<std::string>{"R:1000:9"}));
}

// Covers two removals during a walk: a listener later in the list, and the one being served. The
// victim loses its turn, while "last" must still get its event although two entries before it were
// emptied.
TEST_F(EventBus, DeregisteringDuringDeliverySkipsNoOneElse)
{
    auto first = make("first");
    auto victim = make("victim");
    auto self = make("self");
    auto last = make("last");
    for (auto* l : {first.get(), victim.get(), self.get(), last.get()})
        agg->registerForEvent(EVENT_NEED_REDRAW, l);
    // A second subscription for the same listener, so that deregistering it has to clear entries
    // of other event types too. It brings the list to five entries.
    agg->registerForEvent(EVENT_SWITCH_PAGE, self.get());

    size_t sizeDuring = 0;
    first->onEvent = [&](EventType, int) { agg->deRegisterListener(victim.get()); };
    self->onEvent = [&](EventType, int) {
        agg->deRegisterListener(self.get());
        sizeDuring = agg->listeners.size();
    };

    agg->sendEvent(EVENT_NEED_REDRAW, 0, false);

    EXPECT_EQ(journal, (std::vector<std::string>{"first:1010:0", "self:1010:0", "last:1010:0"}));
    EXPECT_EQ(sizeDuring, 5u); // emptied, not removed, while the walk runs
    EXPECT_FALSE(agg->isRegistered(ListenerTypeCombo(self.get(), EVENT_SWITCH_PAGE)));

    // The next operation outside a delivery drops the emptied entries.
    agg->registerForEvent(EVENT_NEED_REDRAW, first.get());
    // Of five entries, one belonged to the victim and two to self, so two are left. The call
    // itself adds nothing, because "first" is already subscribed.
    EXPECT_EQ(agg->listeners.size(), 2u);

    journal.clear();
    // Nobody is left for this type, so the send adds nothing to the journal.
    agg->sendEvent(EVENT_SWITCH_PAGE, 3, false);
    agg->sendEvent(EVENT_NEED_REDRAW, 1, false);
    EXPECT_EQ(journal, (std::vector<std::string>{"first:1010:1", "last:1010:1"}));
}

// The list goes from 2 entries to 67 inside A's handler: 64 fillers and then the real
// subscription. The walk has to survive that growth and still reach B, and the newcomer gets the
// very event during which it subscribed.
TEST_F(EventBus, SubscribingDuringDeliveryServesTheNewcomerAtTheEnd)
{
    auto a = make("A");
    auto b = make("B");
    auto late = make("late");
    agg->registerForEvent(EVENT_DRUM_TYPE_CHANGED, a.get());
    agg->registerForEvent(EVENT_DRUM_TYPE_CHANGED, b.get());
    a->onEvent = [&](EventType type, int) {
        // Enough subscriptions to make the list grow while it is walked.
        for (int i = 0; i < 64; ++i)
            agg->registerForEvent((EventType) (EVENT_PARAM_UPDATE + 100 + i), late.get());
        // Registered after the fillers, so its entry is the last in the list. The fillers use
        // types 1100 to 1163, none of which is the 1019 being sent, so "late" is served only once.
        agg->registerForEvent(type, late.get());
    };

    agg->sendEvent(EVENT_DRUM_TYPE_CHANGED, 4, false);
    EXPECT_EQ(journal, (std::vector<std::string>{"A:1019:4", "B:1019:4", "late:1019:4"}));
}

// Switching events off mutes a listener without unsubscribing it. Event 5 is dropped, not kept for
// later: after switching back on, only 6 arrives.
TEST_F(EventBus, ListenerThatDoesNotWantEventsKeepsItsSubscriptions)
{
    auto a = make("A");
    agg->registerForEvent(EVENT_NOTE_PLAYED, a.get());

    a->setWantEvents(false);
    agg->sendEvent(EVENT_NOTE_PLAYED, 5, false);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(agg->isRegistered(ListenerTypeCombo(a.get(), EVENT_NOTE_PLAYED)));

    a->setWantEvents(true);
    agg->sendEvent(EVENT_NOTE_PLAYED, 6, false);
    EXPECT_EQ(journal, (std::vector<std::string>{"A:1014:6"}));
}

TEST_F(EventBus, DeregistrationLogsOneRoundPerSubscription)
{
    auto a = make("A");
    agg->registerForEvent(EVENT_NEED_REDRAW, a.get());
    agg->registerForEvent(EVENT_SWITCH_PAGE, a.get());
    agg->registerForEvent(EVENT_PLAY_DRUM, a.get());

    taplo_test::LogCapture log;
    agg->deRegisterListener(a.get());
    const auto& lines = log.lines();

    // Three subscriptions give three removals, each followed by another round, and a fourth round
    // that finds nothing more to remove: 4 = 3 + 1.
    EXPECT_EQ(countLines(lines, "deregister "), 4);
    EXPECT_EQ(countLines(lines, "remove listener A - "), 3);
    EXPECT_EQ(countLines(lines, "one more round "), 3);
    EXPECT_TRUE(taplo_log::captured(lines, "remove listener A - 1015"));
    EXPECT_TRUE(agg->listeners.empty());
}

TEST_F(EventBus, ImplausibleListenerPointersAreIgnored)
{
    auto a = make("A");
    agg->registerForEvent(EVENT_NEED_REDRAW, a.get());

    taplo_test::LogCapture log;
    agg->deRegisterListener(nullptr);
    // The address is made up and must not be dereferenced; the aggregator has to reject it by its
    // value alone. Both calls leave A's subscription in place.
    agg->deRegisterListener(reinterpret_cast<EventListener*>(static_cast<std::uintptr_t>(0x10)));
    const auto& lines = log.lines();

    EXPECT_EQ(countLines(lines, "WARNING: bad pointer "), 2);
    EXPECT_TRUE(taplo_log::captured(lines, "strangely small pointer"));
    EXPECT_EQ(agg->listeners.size(), 1u);
}

TEST_F(EventBus, InactiveAggregatorDeliversNothing)
{
    auto a = make("A");
    auto b = make("B");
    agg->registerForEvent(EVENT_NEED_REDRAW, a.get());
    // B is subscribed after A, so it is still waiting for its turn when A's handler makes the
    // aggregator inactive.
    agg->registerForEvent(EVENT_NEED_REDRAW, b.get());

    // Becoming inactive during a delivery stops the walk.
    a->onEvent = [&](EventType, int) { agg->setInactive(); };
    {
        taplo_test::LogCapture log;
        agg->sendEvent(EVENT_NEED_REDRAW, 1, false);
        EXPECT_TRUE(log.contains("WARNING: trying to send event in inactive eventaggregator"));
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"A:1010:1"}));

    journal.clear();
    // A new capture, taken after the inner one has ended, so that the count of two below covers
    // only the two sends that follow and not the warning from the interrupted delivery.
    taplo_test::LogCapture log;
    agg->sendEvent(EVENT_NEED_REDRAW, 1, false);
    agg->sendEvent(EVENT_PARAM_UPDATE, 1, true);
    EXPECT_EQ(countLines(log.lines(), "WARNING: trying to send event in inactive eventaggregator"), 2);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(agg->listeners.size(), 2u); // subscriptions stay
}

TEST_F(EventBus, GlobalSendReachesEveryInstanceInConstructionOrder)
{
    auto second = std::make_shared<EventAggregator>("");
    EXPECT_EQ(second->name, "no debug name");

    auto a = make("first");
    Recorder b(second, "second", journal);
    agg->registerForEvent(EVENT_SAMPLERATE_CHANGED, a.get());
    second->registerForEvent(EVENT_SAMPLERATE_CHANGED, &b);
    second->registerForEvent(EVENT_NEED_REDRAW, &b);

    // Sent through the second aggregator, yet "first" is served first: the order follows
    // construction, and the fixture built its aggregator before this one. The redraw subscription
    // plays no part until later.
    second->sendGlobalEvent(EVENT_SAMPLERATE_CHANGED, 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"first:1017:0", "second:1017:0"}));

    // From inside a delivery every instance refuses a global event.
    journal.clear();
    b.onEvent = [&](EventType type, int) {
        // The recorder is subscribed to both types, so the check limits the nested global send to
        // the redraw delivery.
        if (type == EVENT_NEED_REDRAW)
            second->sendGlobalEvent(EVENT_SAMPLERATE_CHANGED, 0);
    };
    taplo_test::LogCapture log;
    second->sendEvent(EVENT_NEED_REDRAW, 0, false);
    // The "first" recorder is missing too, although its own aggregator is not delivering anything
    // at that moment.
    EXPECT_EQ(journal, (std::vector<std::string>{"second:1010:0"}));
    EXPECT_TRUE(log.contains("WARNING, recursiveLockout busy, returning for 1017 0"));
}

TEST_F(EventBus, ListenerLifetimeAndLeftoverSubscriptions)
{
    std::weak_ptr<EventAggregator> weak = agg;
    auto a = make("A");
    agg->registerForEvent(EVENT_NEED_REDRAW, a.get());

    // A listener keeps its aggregator alive.
    agg.reset();
    ASSERT_FALSE(weak.expired());

    // Subscriptions on a foreign aggregator are reported when it goes.
    auto foreign = std::make_shared<EventAggregator>("foreign");
    // Registers A on an aggregator that is not its own. A's destructor only deregisters from its
    // own, so this entry is still there when the foreign aggregator is destroyed.
    foreign->registerForEvent(EVENT_PLAY_DRUM, a.get());
    {
        taplo_test::LogCapture log;
        foreign.reset();
        const auto& lines = log.lines();
        EXPECT_TRUE(taplo_log::captured(lines, "WARNING: still registered listeners when deleting EventAggregator"));
        EXPECT_TRUE(taplo_log::captured(lines, "still registered <A><A>"));
    }

    // The base destructor deregisters and releases the aggregator.
    struct Plain : EventListener
    {
        using EventListener::EventListener;
        void receiveEvent(EventType, int) override {}
    };
    auto plain = std::make_unique<Plain>(weak.lock());
    // Kept so that the list can be inspected after plain is gone. The one remaining entry is A's,
    // and the aggregator can expire only once both agg2 and a are released.
    auto agg2 = weak.lock();
    agg2->registerForEvent(EVENT_NEED_REDRAW, plain.get());
    plain.reset();
    EXPECT_EQ(agg2->listeners.size(), 1u);
    agg2.reset();
    a.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(EventBus, PostedEventsAreDeliveredInOrderOnDemand)
{
    auto a = make("A");
    auto other = std::make_shared<EventAggregator>("other");
    Recorder b(other, "B", journal);
    agg->registerForEvent(EVENT_NOTE_PLAYED, a.get());
    agg->registerForEvent(EVENT_SAMPLERATE_CHANGED, a.get());
    other->registerForEvent(EVENT_SAMPLERATE_CHANGED, &b);

    EXPECT_TRUE(agg->postEvent(EVENT_NOTE_PLAYED, 3));
    // The third argument makes the posted event global: it reaches the other aggregator's listener
    // as well, and it keeps its place between the two notes.
    EXPECT_TRUE(agg->postEvent(EVENT_SAMPLERATE_CHANGED, 0, true));
    EXPECT_TRUE(agg->postEvent(EVENT_NOTE_PLAYED, 4));
    EXPECT_TRUE(journal.empty()); // nothing is delivered by posting

    // Counts events taken from the queue, not deliveries: three events produce four journal
    // entries, because the global one is served twice.
    EXPECT_EQ(agg->deliverPostedEvents(), 3);
    EXPECT_EQ(journal, (std::vector<std::string>{"A:1014:3", "A:1017:0", "B:1017:0", "A:1014:4"}));
    EXPECT_EQ(agg->deliverPostedEvents(), 0);

    // A full queue refuses more and the next drain reports the loss.
    journal.clear();
    // The queue was just drained, so exactly postedEventCapacity posts fit and the next one is the
    // first to be refused. The drain then returns only the accepted ones and reports the one lost.
    for (int i = 0; i < EventAggregator::postedEventCapacity; ++i)
        ASSERT_TRUE(agg->postEvent(EVENT_NOTE_PLAYED, i % 24));
    EXPECT_FALSE(agg->postEvent(EVENT_NOTE_PLAYED, 1));
    taplo_test::LogCapture log;
    EXPECT_EQ(agg->deliverPostedEvents(), EventAggregator::postedEventCapacity);
    EXPECT_TRUE(log.contains("WARNING: event queue full, 1 posted events lost"));
    EXPECT_EQ((int) journal.size(), EventAggregator::postedEventCapacity);
}

//==============================================================================
// Shared between threads: these also run under ThreadSanitizer.

namespace
{
// Counts its events and checks that no two deliveries overlap.
class CountingListener : public EventListener
{
public:
    // The active counter belongs to the test and is shared by its listeners, so an overlap between
    // two different listeners is noticed as well as one within a single listener.
    CountingListener(std::shared_ptr<EventAggregator> agg, std::atomic<int>& activeIn)
        : EventListener(std::move(agg)), active(activeIn)
    {
    }
    // Other threads may be sending while this runs, so the listener leaves the list before its own
    // counters and receiveEvent are gone.
    ~CountingListener() override { eventAggregator->deRegisterListener(this); }

    void receiveEvent(EventType, int value) override
    {
        // fetch_add returns the value from before the addition: 0 means no other delivery is
        // running, while 1 means another listener, or this one on another thread, is still inside
        // receiveEvent.
        if (active.fetch_add(1) != 0)
            overlaps.fetch_add(1);
        received.fetch_add(1);
        sum.fetch_add(value);
        active.fetch_sub(1);
    }

    std::atomic<int>& active;
    std::atomic<int> received{0};
    std::atomic<long long> sum{0};
    std::atomic<int> overlaps{0};
};
} // namespace

// The sends do not allow recursion, so if a delivery on one thread made the aggregator look busy
// to another, some would be refused and the total would fall short of 4 * 2000 = 8000.
TEST(EventBusThreads, SendsFromManyThreadsAreSerialised)
{
    auto agg = std::make_shared<EventAggregator>("threads");
    std::atomic<int> active{0};
    CountingListener steady(agg, active);
    agg->registerForEvent(EVENT_PARAM_UPDATE, &steady);

    constexpr int senders = 4;
    constexpr int perSender = 2000;
    std::atomic<bool> stop{false};

    // One thread keeps subscribing and dropping listeners meanwhile.
    std::thread churn([&] {
        while (!stop.load())
        {
            CountingListener passing(agg, active);
            agg->registerForEvent(EVENT_PARAM_UPDATE, &passing);
            agg->registerForEvent(EVENT_NEED_REDRAW, &passing);
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < perSender; ++i)
                agg->sendEvent(EVENT_PARAM_UPDATE, 1, false);
        });
    for (auto& t : threads)
        t.join();
    // Set only after the senders are done, so the list keeps changing for as long as events are
    // being sent.
    stop.store(true);
    churn.join();

    // Sends on different threads never overlap, so none meets a busy depth.
    EXPECT_EQ(steady.received.load(), senders * perSender);
    EXPECT_EQ(steady.overlaps.load(), 0);
    EXPECT_FALSE(agg->isBusy());
}

// Global sends go over the set of living aggregators while another thread creates and destroys one
// in a loop. The passing aggregator's own sends do not reach the steady listener, so its total is
// exactly 2 * 500 = 1000.
TEST(EventBusThreads, GlobalSendsWhileInstancesComeAndGo)
{
    auto agg = std::make_shared<EventAggregator>("stays");
    std::atomic<int> active{0};
    CountingListener steady(agg, active);
    agg->registerForEvent(EVENT_SAMPLERATE_CHANGED, &steady);

    std::atomic<bool> stop{false};
    std::thread lifecycle([&] {
        while (!stop.load())
        {
            auto passing = std::make_shared<EventAggregator>("passing");
            // Declared after its aggregator and so destroyed first: it deregisters before the last
            // reference goes, and no subscription is left over.
            CountingListener l(passing, active);
            passing->registerForEvent(EVENT_SAMPLERATE_CHANGED, &l);
            passing->sendEvent(EVENT_SAMPLERATE_CHANGED, 0, false);
        }
    });

    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                agg->sendGlobalEvent(EVENT_SAMPLERATE_CHANGED, 0);
        });
    for (auto& t : senders)
        t.join();
    stop.store(true);
    lifecycle.join();

    EXPECT_EQ(steady.received.load(), 1000);
    EXPECT_EQ(steady.overlaps.load(), 0);
}

TEST(EventBusThreads, PostedEventsFromManyThreadsAllArriveInEachSendersOrder)
{
    auto agg = std::make_shared<EventAggregator>("posted");

    constexpr int producers = 4;
    constexpr int perProducer = 5000;
    // Plain ints are enough because only the handler touches them, and it runs on the consumer
    // thread alone until that is joined. Starting at -1 lets index 0 count as in order.
    std::vector<int> lastSeen(producers, -1);
    std::atomic<int> outOfOrder{0};
    std::atomic<int> received{0};

    struct Checker : EventListener
    {
        using EventListener::EventListener;
        void receiveEvent(EventType, int value) override { handler(value); }
        std::function<void(int)> handler;
    };
    Checker checker(agg);
    checker.handler = [&](int value) {
        // Undoes the packing done by the senders: value 10017 is producer 2, index 17. The
        // comparison below uses <=, so an event delivered twice counts as out of order too.
        const int producer = value / perProducer;
        const int index = value % perProducer;
        if (index <= lastSeen[(size_t) producer])
            outOfOrder.fetch_add(1);
        lastSeen[(size_t) producer] = index;
        received.fetch_add(1);
    };
    agg->registerForEvent(EVENT_NOTE_PLAYED, &checker);

    std::atomic<bool> producing{true};
    std::thread consumer([&] {
        // The second condition keeps the consumer draining after the producers have finished, so
        // events still in the queue at that point are delivered before it exits.
        while (producing.load() || received.load() < producers * perProducer)
            if (agg->deliverPostedEvents() == 0)
                std::this_thread::yield();
    });

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            // A refused post is retried with the same value before moving on to the next, so a
            // full queue neither loses an event nor changes the sender's order.
            for (int i = 0; i < perProducer; ++i)
                while (!agg->postEvent(EVENT_NOTE_PLAYED, p * perProducer + i))
                    std::this_thread::yield(); // full: the consumer catches up
        });
    for (auto& t : threads)
        t.join();
    producing.store(false);
    consumer.join();

    EXPECT_EQ(received.load(), producers * perProducer);
    EXPECT_EQ(outOfOrder.load(), 0);
    // Checker has no destructor of its own, so it is taken off the list here, while its handler
    // still exists.
    agg->deRegisterListener(&checker);
}
