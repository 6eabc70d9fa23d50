#pragma once

#include <JuceHeader.h>

#include "core/EngineClock.h"
#include "voices/KickBuffer.h"
#include "voices/PevraBufferVoice.h"
#include "voices/PevraVoice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <semaphore.h>

// One per kick slot. The thread is started once, when the slot is built, and
// then sleeps until the audio thread requests a pass; each pass renders the
// slot's pre-render voice in chunks of 128 samples and copies the finished kick
// into the slot's KickBuffer. A request only sets a flag and posts a POSIX
// semaphore: it allocates nothing and takes no lock. A pass checks for an exit
// request between chunks, and the thread is never killed: stopThread only
// signals and waits.
class UpdateKickBufferThread : public juce::Thread, private juce::Thread::Listener
{
public:
    static constexpr int RENDER_CHUNK = 128;

    UpdateKickBufferThread();
    // Signals the thread and waits until it has ended (it is never killed).
    ~UpdateKickBufferThread() override;

    // Starts the waiting thread (not on the audio thread); true when it runs.
    bool start();
    // Audio thread: asks the running thread for one pass. Lock-free and without
    // allocation; false (nothing requested) when the thread does not run or a
    // pass is still pending.
    bool requestPass();
    // From a request until the end of its pass (or the thread's end).
    bool isPassRunning() const { return passRunning.load(); }
    // Waits until no pass is pending or running; false after the time limit.
    bool waitForPass(int timeOutMilliseconds);
    // Diagnostics: starts of the thread, passes run, and the system's id of the
    // thread that runs them (0 before the first start).
    int getThreadStarts() const { return threadStarts.load(); }
    int getPassesRun() const { return passesRun.load(); }
    long getSystemThreadId() const { return systemThreadId.load(); }

    void setKickBuffer(std::shared_ptr<KickBuffer> buffer);
    void setPevraVoice(std::shared_ptr<PevraVoice> voice);
    void setPevraBufferVoices(std::vector<std::shared_ptr<PevraBufferVoice>> voices);

    // The clock of the re-run delay and of the run length (the real clock by
    // default; nullptr restores it). It must outlive the thread's use of it.
    void setClock(const EngineClock* engineClock) { clock = engineClock != nullptr ? engineClock : &EngineClock::real(); }
    juce::int64 nowMs() const { return clock.load()->nowMs(); }

    void setNeedRun(bool flag) { needRun = flag; }
    bool getNeedRun() const { return needRun.load(); }
    // Setting it makes the re-run due 2 x lastThreadRunLength + 250 ms from now
    // (on the thread's clock).
    void setNeedReRun(bool flag);
    // The re-run flag is set and its due time has passed.
    bool getNeedReRun() const;

    // Signals the thread to exit and waits up to the limit. Unlike the framework's
    // version it never kills the thread (a killed pass could hold g_thumpLock or the
    // voice's lock for ever); returns whether the thread ended in time.
    bool stopThread(int timeOutMilliseconds);

    // Called at the end of a pass that found nothing to render, on this thread.
    // It must not wait for the message thread unconditionally (use
    // juce::MessageManagerLock with this thread, which gives up on an exit request).
    std::function<void()> finishedRunCallback = [] {};

    void run() override;
    // One pass: what a request asks for. Runs on this thread.
    void runPass();
    // Renders the pre-render voice and copies it into the buffer. Returns false
    // when the pass was abandoned because the thread was asked to exit.
    bool updateBuffer();

    std::atomic<bool> needReRun{ false };
    std::atomic<bool> needRun{ true };
    std::atomic<juce::int64> reRunDueTime{ 0 };
    std::atomic<int> lastThreadRunLength{ 1000 };

private:
    std::atomic<const EngineClock*> clock{ &EngineClock::real() };

    // Wakes the thread for an exit request (from signalThreadShouldExit).
    void exitSignalSent() override;
    void finishPass();

    sem_t wake;
    std::atomic<bool> passRequested{ false };
    std::atomic<bool> passRunning{ false };
    std::atomic<int> threadStarts{ 0 };
    std::atomic<int> passesRun{ 0 };
    std::atomic<long> systemThreadId{ 0 };
    juce::WaitableEvent passFinished; // a wake-up hint for waitForPass only

    // Guards the three references; a pass works on copies of them, so replacing
    // them while a pass still runs never frees what it renders.
    juce::CriticalSection referencesLock;
    std::vector<std::shared_ptr<PevraBufferVoice>> pevraBufferVoices;
    std::shared_ptr<KickBuffer> kickBuffer;
    std::shared_ptr<PevraVoice> pevraVoice;
    // Scratch buffer of a pass, 2 x the target's capacity; used only by this thread.
    juce::AudioBuffer<float> renderBuffer;

    JUCE_LEAK_DETECTOR(UpdateKickBufferThread)
};
