#include "core/EventAggregator.h"

#include "core/debug.h"
#include "core/globalStuff.h"

#include <algorithm>
#include <cstdint>

juce::CriticalSection eventLock;
juce::CriticalSection globalEventLock;

namespace
{
// Every live aggregator, in construction order; guarded by globalEventLock.
// Never destroyed, so an aggregator that outlives static destruction still finds it.
std::vector<EventAggregator*>& globalAggregators()
{
    static auto* list = new std::vector<EventAggregator*>();
    return *list;
}

// Delivery depth: deliveries in progress, nested inside each other, across all
// aggregators. Written only under eventLock; atomic so that isBusy() may read it freely.
std::atomic<int> recursiveLockout{0};

// Deliveries in progress on this thread. A thread inside a delivery holds eventLock,
// so it must not take globalEventLock (lock order).
thread_local int deliveriesOnThisThread = 0;
} // namespace

//==============================================================================
EventListener::EventListener(std::shared_ptr<EventAggregator> aggregator) : eventAggregator(std::move(aggregator)) {}

EventListener::~EventListener()
{
    {
        const juce::ScopedLock sl(eventLock);
        if (eventAggregator != nullptr)
            eventAggregator->deRegisterListener(this);
    }
    // Released outside eventLock: the last reference destroys the aggregator, which
    // takes globalEventLock and must not do so while eventLock is held.
    eventAggregator.reset();
}

juce::String ListenerTypeCombo::listenerName() const
{
    if (listener == nullptr)
        return "WARNING: bad listener pointer";
    return listener->name;
}

//==============================================================================
EventAggregator::EventAggregator(const juce::String& nameIn) : posted(new PostedEvent[postedEventCapacity])
{
    static_assert((postedEventCapacity & (postedEventCapacity - 1)) == 0, "capacity must be a power of two");
    for (size_t i = 0; i < (size_t) postedEventCapacity; ++i)
        posted[i].sequence.store(i, std::memory_order_relaxed);

    const juce::ScopedLock gl(globalEventLock);
    const juce::ScopedLock sl(eventLock);
    name = nameIn.isEmpty() ? juce::String("no debug name") : nameIn;
    // Aggregators are made outside deliveries, so this only repairs a count left wrong.
    recursiveLockout.store(0);
    globalAggregators().push_back(this);
}

EventAggregator::~EventAggregator()
{
    const juce::ScopedLock gl(globalEventLock);
    const juce::ScopedLock sl(eventLock);

    auto& all = globalAggregators();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());

    if (recursiveLockout.load() == 0)
        removeEmptiedEntries();

    if (!listeners.empty())
    {
        DBG2("WARNING: still registered listeners when deleting EventAggregator");
        for (const auto& entry : listeners)
        {
            const auto listenerName = entry.listenerName();
            DBG2("still registered <%s><%s>", listenerName.toRawUTF8(), listenerName.toRawUTF8());
        }
    }
    listeners.clear();
}

void EventAggregator::removeEmptiedEntries()
{
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [](const ListenerTypeCombo& c) { return c.listener == nullptr; }),
                    listeners.end());
}

void EventAggregator::registerForEvent(EventType type, EventListener* listener)
{
    const juce::ScopedLock sl(eventLock);
    if (recursiveLockout.load() == 0)
        removeEmptiedEntries();

    if (isRegistered(ListenerTypeCombo(listener, type)))
        return;
    listeners.emplace_back(listener, type);
}

bool EventAggregator::isRegistered(const ListenerTypeCombo& combo) const
{
    const juce::ScopedLock sl(eventLock);
    return std::any_of(listeners.begin(), listeners.end(), [&](const ListenerTypeCombo& c) {
        return c.listener == combo.listener && c.type == combo.type;
    });
}

void EventAggregator::deRegisterListener(EventListener* listener)
{
    const juce::ScopedLock sl(eventLock);
    if (recursiveLockout.load() == 0)
        removeEmptiedEntries();

    for (;;)
    {
        if (!okPointer(listener))
        {
            DBG2("WARNING: bad pointer %p", (void*) listener);
            return;
        }
        if (!okPointer(this))
        {
            DBG2("WARNING: bad pointer this %p - listener %p", (void*) this, (void*) listener);
            return;
        }
        DBG2("deregister %p %s", (void*) listener, listener->name.toRawUTF8());

        auto it = std::find_if(listeners.begin(), listeners.end(),
                               [listener](const ListenerTypeCombo& c) { return c.listener == listener; });
        if (it == listeners.end())
            return;

        DBG2("remove listener %s - %i", listener->name.toRawUTF8(), (int) it->type);
        // During a delivery the list keeps its length, so the walk in progress skips no one.
        if (recursiveLockout.load() > 0)
            it->listener = nullptr;
        else
            listeners.erase(it);
        DBG2("one more round %p", (void*) listener);
    }
}

void EventAggregator::sendEvent(EventType type, int value, bool allowRecursion)
{
    const juce::ScopedLock sl(eventLock);

    if (!active.load())
    {
        DBG2("WARNING: trying to send event in inactive eventaggregator");
        return;
    }

    const int depth = recursiveLockout.load();
    if (allowRecursion)
    {
        if (depth > 0)
            DBG2("recursing, recursiveLockout %i", depth);
        if (depth < maxDeliveryDepth)
            deliver(type, value);
        else
            DBG2("WARNING, recursiveLockout %i busy, returning for %i %i", depth, (int) type, value);
        return;
    }

    if (depth == 0)
        deliver(type, value);
    else
        DBG2("WARNING, recursiveLockout busy, returning for %i %i", (int) type, value);
}

void EventAggregator::deliver(EventType type, int value)
{
    // Called with eventLock held. Walks the list in place: no copy, no allocation.
    if (recursiveLockout.load() == 0)
        removeEmptiedEntries();

    recursiveLockout.fetch_add(1);
    ++deliveriesOnThisThread;

    // The length is read before every step: handlers may append subscriptions,
    // and deregistrations only empty entries while a delivery runs.
    for (size_t i = 0; i < listeners.size(); ++i)
    {
        if (!active.load())
        {
            DBG2("WARNING: trying to send event in inactive eventaggregator");
            break;
        }
        EventListener* const listener = listeners[i].listener;
        if (listeners[i].type == type && listener != nullptr && listener->wantEvents.load())
            listener->receiveEvent(type, value);
    }

    --deliveriesOnThisThread;
    recursiveLockout.fetch_sub(1);
}

void EventAggregator::sendGlobalEvent(EventType type, int value)
{
    DBG2("event %i", (int) type);

    if (deliveriesOnThisThread > 0)
    {
        // Inside a delivery every aggregator refuses the event anyway; taking
        // globalEventLock here, with eventLock held, could deadlock with another thread.
        DBG2("WARNING, recursiveLockout busy, returning for %i %i", (int) type, value);
        return;
    }

    const juce::ScopedLock gl(globalEventLock);
    auto& all = globalAggregators();
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->sendEvent(type, value, false);
}

void EventAggregator::setInactive()
{
    const juce::ScopedLock sl(eventLock);
    if (recursiveLockout.load() == 0)
        removeEmptiedEntries();

    active.store(false);
    DBG2("listeners.size() %i", (int) listeners.size());
    for (const auto& entry : listeners)
        DBG2("listener %p - listenerName %s - event %i", (void*) entry.listener, entry.listenerName().toRawUTF8(),
             (int) entry.type);
}

bool EventAggregator::isBusy() const
{
    return recursiveLockout.load() > 0;
}

//==============================================================================
// A bounded multi-producer queue (one sequence number per cell): a producer claims
// a cell by advancing the write position, fills it and publishes it by its sequence.

bool EventAggregator::postEvent(EventType type, int value, bool global)
{
    if (type == EVENT_PARAM_UPDATE && !global && value >= 0 && value < paramUpdateSlots)
    {
        // Release: the drain that sees the mark also sees the value stored before it.
        paramUpdateMarks[value / 64].fetch_or(std::uint64_t{1} << (value % 64), std::memory_order_release);
        return true;
    }
    const size_t mask = (size_t) postedEventCapacity - 1;
    size_t pos = postWritePos.load(std::memory_order_relaxed);
    for (;;)
    {
        PostedEvent& cell = posted[pos & mask];
        const size_t seq = cell.sequence.load(std::memory_order_acquire);
        const auto diff = (std::intptr_t) seq - (std::intptr_t) pos;
        if (diff == 0)
        {
            if (postWritePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
            {
                cell.type = (int) type;
                cell.value = value;
                cell.global = global;
                cell.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        }
        else if (diff < 0)
        {
            postedDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        else
        {
            pos = postWritePos.load(std::memory_order_relaxed);
        }
    }
}

int EventAggregator::deliverPostedEvents()
{
    const size_t mask = (size_t) postedEventCapacity - 1;
    int count = 0;

    if (const int dropped = postedDropped.exchange(0); dropped > 0)
        DBG2("WARNING: event queue full, %i posted events lost", dropped);

    for (int word = 0; word < paramUpdateSlots / 64; ++word)
    {
        const std::uint64_t marks = paramUpdateMarks[word].exchange(0, std::memory_order_acquire);
        for (int bit = 0; marks != 0 && bit < 64; ++bit)
        {
            if ((marks >> bit & 1) == 0)
                continue;
            ++count;
            sendEvent(EVENT_PARAM_UPDATE, word * 64 + bit, false);
        }
    }

    for (;;)
    {
        size_t pos = postReadPos.load(std::memory_order_relaxed);
        PostedEvent* cell = nullptr;
        for (;;)
        {
            cell = &posted[pos & mask];
            const size_t seq = cell->sequence.load(std::memory_order_acquire);
            const auto diff = (std::intptr_t) seq - (std::intptr_t) (pos + 1);
            if (diff == 0)
            {
                if (postReadPos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                    break;
            }
            else if (diff < 0)
            {
                return count; // empty
            }
            else
            {
                pos = postReadPos.load(std::memory_order_relaxed);
            }
        }

        const auto type = (EventType) cell->type;
        const int value = cell->value;
        const bool global = cell->global;
        cell->sequence.store(pos + (size_t) postedEventCapacity, std::memory_order_release);
        ++count;

        if (global)
            sendGlobalEvent(type, value);
        else
            sendEvent(type, value, false);
    }
}
