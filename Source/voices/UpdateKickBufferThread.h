#pragma once

#include <JuceHeader.h>

#include "voices/KickBuffer.h"
#include "voices/PevraBufferVoice.h"
#include "voices/PevraVoice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// One per kick slot: each start of the thread runs one pass that renders the
// slot's pre-render voice in chunks of 128 samples and copies the finished kick
// into the slot's KickBuffer. A pass checks for an exit request between chunks,
// and the thread is never killed: stopThread only signals and waits.
class UpdateKickBufferThread : public juce::Thread
{
public:
    static constexpr int RENDER_CHUNK = 128;

    UpdateKickBufferThread();
    // Signals the thread and waits until it has ended (it is never killed).
    ~UpdateKickBufferThread() override;

    void setKickBuffer(std::shared_ptr<KickBuffer> buffer);
    void setPevraVoice(std::shared_ptr<PevraVoice> voice);
    void setPevraBufferVoices(std::vector<std::shared_ptr<PevraBufferVoice>> voices);

    void setNeedRun(bool flag) { needRun = flag; }
    bool getNeedRun() const { return needRun.load(); }
    // Setting it makes the re-run due 2 x lastThreadRunLength + 250 ms from now.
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
    // Renders the pre-render voice and copies it into the buffer. Returns false
    // when the pass was abandoned because the thread was asked to exit.
    bool updateBuffer();

    std::atomic<bool> needReRun{ false };
    std::atomic<bool> needRun{ true };
    std::atomic<juce::uint32> reRunDueTime{ 0 };
    std::atomic<int> lastThreadRunLength{ 1000 };

private:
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
