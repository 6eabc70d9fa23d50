#pragma once
// The synchronous event bus. Each plug-in instance has one EventAggregator; a
// receiver derives from EventListener, subscribes to event numbers and is called
// back on the sender's thread, in subscription order, before the send returns.
// One process-wide lock serialises every operation on every aggregator, and a
// process-wide delivery depth limits how far deliveries may nest.
//
// Threads that must not wait for another thread's delivery (the audio thread)
// use postEvent(): a lock-free queue that a message-thread timer drains with
// deliverPostedEvents(). A posted parameter update is not queued: it marks its
// parameter in a set of bits, and the drain delivers every marked parameter
// once, so no update is lost however many arrive between two drains.

#include <JuceHeader.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

enum EventType : int
{
    EVENT_PARAM_UPDATE = 1000,                  // value: parameter number (0 from page buttons)
    EVENT_MULTICHOICE_UPDATE = 1001,            // value: the chooser's parameter number
    EVENT_SWITCH_PAGE = 1005,                   // value: section (slot) number
    EVENT_PRESET_LOADED = 1008,                 // value: 0
    EVENT_NEED_REDRAW = 1010,                   // value: 1 re-read and repaint, 0 mark for repaint
    EVENT_NEED_REDRAW_WAVES = 1011,             // value: 0 or 1
    EVENT_OPEN_CHOOSE_THUMP_FILE_DIALOG = 1013, // reserved, never sent
    EVENT_NOTE_PLAYED = 1014,                   // value: the note played, modulo 24
    EVENT_PLAY_DRUM = 1015,                     // value: slot number
    EVENT_UNUSED_1016 = 1016,                   // never sent
    EVENT_SAMPLERATE_CHANGED = 1017,            // value: 0
    EVENT_DRUM_TYPE_CHANGED = 1019,             // value: slot number
    EVENT_SHOW_SEQUENCER = 1020                 // value: 1 show, 0 hide
};

class EventAggregator;

// Process-wide locks of the bus. Both are re-entrant. globalEventLock guards the
// list of aggregators and is always taken before eventLock, never while it is held.
extern juce::CriticalSection eventLock;
extern juce::CriticalSection globalEventLock;

class EventListener
{
public:
    // Does not subscribe: subclasses subscribe in their own constructors.
    explicit EventListener(std::shared_ptr<EventAggregator> aggregator);
    virtual ~EventListener();

    virtual void receiveEvent(EventType type, int value) = 0;

    // While false, deliveries skip this listener; its subscriptions stay.
    void setWantEvents(bool want) { wantEvents.store(want); }

    juce::String name;                 // used only in the bus's log lines
    std::atomic<bool> wantEvents{true};
    std::shared_ptr<EventAggregator> eventAggregator; // keeps the aggregator alive

private:
    JUCE_LEAK_DETECTOR(EventListener)
};

// One subscription. An entry emptied by a deregistration during a delivery holds a null listener.
struct ListenerTypeCombo
{
    ListenerTypeCombo() = default;
    ListenerTypeCombo(EventListener* l, EventType t) : listener(l), type(t) {}

    juce::String listenerName() const;

    EventListener* listener = nullptr;
    EventType type = EVENT_PARAM_UPDATE;

private:
    JUCE_LEAK_DETECTOR(ListenerTypeCombo)
};

class EventAggregator
{
public:
    explicit EventAggregator(const juce::String& name);
    ~EventAggregator();

    // Subscribes the listener to one number; an existing (listener, number) pair is not added again.
    void registerForEvent(EventType type, EventListener* listener);
    // Removes every subscription of the listener (empties them during a delivery).
    void deRegisterListener(EventListener* listener);
    // Delivers to this aggregator's subscribers. Only the processor's parameter setter
    // passes allowRecursion = true; a nested send without it is refused.
    void sendEvent(EventType type, int value, bool allowRecursion);
    // Delivers through every live aggregator of the process, this one included.
    void sendGlobalEvent(EventType type, int value);
    // Later sends are refused; subscriptions stay.
    void setInactive();
    // True while any delivery is in progress (process-wide).
    bool isBusy() const;
    bool isRegistered(const ListenerTypeCombo& combo) const;

    // Queues an event for delivery on the message thread. Lock-free and allocation-free,
    // safe from any number of threads at once; returns false when the queue is full.
    // global = true delivers it later with sendGlobalEvent instead of sendEvent.
    // EVENT_PARAM_UPDATE for a parameter number below paramUpdateSlots (not global)
    // only marks that parameter: it is never refused and never lost.
    bool postEvent(EventType type, int value, bool global = false);
    // Delivers one EVENT_PARAM_UPDATE for every marked parameter, in number order
    // (each once, whatever number of updates marked it), then the queued events in
    // the order they were posted (sendEvent without recursion, or sendGlobalEvent).
    // Call it from the message thread, outside any delivery. Returns the number of
    // events delivered or refused.
    int deliverPostedEvents();

    juce::String name;
    std::vector<ListenerTypeCombo> listeners; // registration order; guarded by eventLock
    std::atomic<bool> active{true};

    static constexpr int maxDeliveryDepth = 4;
    static constexpr int postedEventCapacity = 1024; // power of two
    static constexpr int paramUpdateSlots = 2048;    // a multiple of 64

private:
    // Walks the subscriptions and calls every matching listener. Every delivery goes through here.
    void deliver(EventType type, int value);
    // Drops entries emptied during a delivery; only while no delivery is in progress.
    void removeEmptiedEntries();

    struct PostedEvent
    {
        std::atomic<size_t> sequence{0};
        int type = 0;
        int value = 0;
        bool global = false;
    };
    std::unique_ptr<PostedEvent[]> posted;
    std::atomic<size_t> postWritePos{0};
    std::atomic<size_t> postReadPos{0};
    std::atomic<int> postedDropped{0};
    std::atomic<std::uint64_t> paramUpdateMarks[paramUpdateSlots / 64] = {};

    JUCE_LEAK_DETECTOR(EventAggregator)
};
