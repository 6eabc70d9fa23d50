#include "voices/UpdateKickBufferThread.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "voices/ThumpPlayer.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

UpdateKickBufferThread::UpdateKickBufferThread()
    : juce::Thread("updateKickBufferThread"),
      renderBuffer(2, MAX_HANDLED_SIZE_FROM_HOST)
{
    sem_init(&wake, 0, 0);
    addListener(this);
}

UpdateKickBufferThread::~UpdateKickBufferThread()
{
    signalThreadShouldExit();
    while (! waitForThreadToExit(500))
    {
        DBG2("WARNING: updateKickBufferThread still running, waiting for it to exit");
        signalThreadShouldExit();
    }
    removeListener(this);
    sem_destroy(&wake);
}

bool UpdateKickBufferThread::start()
{
    if (isThreadRunning())
        return true;
    // Flags left by a previous run of the thread (a request dropped at its end).
    passRequested = false;
    passRunning = false;
    return startThread(juce::Thread::Priority::background);
}

void UpdateKickBufferThread::exitSignalSent()
{
    sem_post(&wake);
}

bool UpdateKickBufferThread::requestPass()
{
    if (! isThreadRunning() || threadShouldExit())
        return false;
    if (passRunning.exchange(true))
        return false;
    passRequested = true;
    sem_post(&wake);
    return true;
}

bool UpdateKickBufferThread::waitForPass(int timeOutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeOutMilliseconds;
    while (passRunning.load())
    {
        const double remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if (remaining <= 0.0)
            return false;
        passFinished.wait(static_cast<int>(std::min(remaining, 10.0)) + 1);
    }
    return true;
}

void UpdateKickBufferThread::finishPass()
{
    passRunning = false;
    passFinished.signal();
}

bool UpdateKickBufferThread::stopThread(int timeOutMilliseconds)
{
    signalThreadShouldExit();
    if (waitForThreadToExit(timeOutMilliseconds))
        return true;
    DBG2("WARNING: updateKickBufferThread did not stop within %i ms; it ends by itself", timeOutMilliseconds);
    return false;
}

void UpdateKickBufferThread::setKickBuffer(std::shared_ptr<KickBuffer> buffer)
{
    const juce::ScopedLock sl(referencesLock);
    kickBuffer = std::move(buffer);
}

void UpdateKickBufferThread::setPevraVoice(std::shared_ptr<PevraVoice> voice)
{
    const juce::ScopedLock sl(referencesLock);
    pevraVoice = std::move(voice);
}

void UpdateKickBufferThread::setPevraBufferVoices(std::vector<std::shared_ptr<PevraBufferVoice>> voices)
{
    const juce::ScopedLock sl(referencesLock);
    pevraBufferVoices = std::move(voices);
}

void UpdateKickBufferThread::setNeedReRun(bool flag)
{
    if (flag)
        reRunDueTime = nowMs() + 2 * static_cast<juce::int64>(lastThreadRunLength.load()) + 250;
    needReRun = flag;
}

bool UpdateKickBufferThread::getNeedReRun() const
{
    return needReRun.load() && nowMs() > reRunDueTime.load();
}

void UpdateKickBufferThread::run()
{
    // A pass renders for the audio thread: its log lines are queued, never written here.
    const taplo_log::RealtimeScope realtimeLogging;
    systemThreadId = static_cast<long>(syscall(SYS_gettid));
#if defined(__linux__)
    // The framework takes the background priority for a plain one on Linux, so a
    // pass woken on the audio thread's core preempted that thread for the whole
    // pass (a long block at every pre-render start). In the idle class the pass
    // runs only on time no other thread wants.
    const sched_param idleParam{0};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &idleParam) != 0)
        DBG2("WARNING: the pre-render thread keeps the normal priority");
#endif
    ++threadStarts;
    while (! threadShouldExit())
    {
        // Woken by a request or by an exit request (which posts as well).
        while (sem_wait(&wake) != 0 && errno == EINTR)
        {
        }
        if (threadShouldExit())
            break;
        if (! passRequested.exchange(false))
            continue;
        runPass();
        ++passesRun;
        finishPass();
    }
    // A request that came too late is dropped: the slot must not wait for it.
    passRequested = false;
    finishPass();
}

void UpdateKickBufferThread::runPass()
{
    const juce::int64 start = nowMs();
    std::shared_ptr<KickBuffer> buffer;
    {
        const juce::ScopedLock sl(referencesLock);
        buffer = kickBuffer;
    }

    if (threadShouldExit())
    {
        DBG2("WARNING: thread should exit, clean some!");
        needReRun = false;
        needRun = false;
        if (buffer != nullptr)
            buffer->setDirty(false);
        DBG2("WARNING: thread should exit!");
        return;
    }

    if (needRun || needReRun)
    {
        if (! updateBuffer())
            return; // abandoned for an exit request: the flags stay for a later pass
        if (needReRun && ! needRun)
            needReRun = false;
        needRun = false;
        return;
    }

    if (threadShouldExit())
    {
        DBG2("exit thread now!");
        return;
    }

    if (buffer != nullptr)
        buffer->setDirty(false);
    lastThreadRunLength = static_cast<int>(juce::jlimit<juce::int64>(0, 60000, nowMs() - start));
    if (finishedRunCallback)
        finishedRunCallback();
    DBG2("kickSize[0] %i", buffer != nullptr ? buffer->length.load() : 0);
    DBG2("end run, lastThreadRunLength %i", lastThreadRunLength.load());
}

bool UpdateKickBufferThread::updateBuffer()
{
    std::shared_ptr<KickBuffer> buffer;
    std::shared_ptr<PevraVoice> voice;
    std::vector<std::shared_ptr<PevraBufferVoice>> bufferVoices;
    {
        const juce::ScopedLock sl(referencesLock);
        buffer = kickBuffer;
        voice = pevraVoice;
        bufferVoices = pevraBufferVoices;
    }

    if (bufferVoices.empty())
        DBG2("WARNING: pevraBufferVoices is empty!");
    for (const auto& bufferVoice : bufferVoices)
    {
        if (bufferVoice != nullptr && bufferVoice->isVoiceActive())
        {
            DBG2("voice is still active lets wait, guiBufferThread");
            juce::Thread::sleep(10);
        }
    }

    if (buffer == nullptr || voice == nullptr)
    {
        DBG2("WARNING: no kick buffer or no voice to render");
        return true;
    }

    const int capacity = buffer->getNumSamples();
    if (renderBuffer.getNumSamples() != capacity)
        renderBuffer.setSize(2, capacity);

    int pos = 0;
    for (;;)
    {
        if (pos >= capacity - RENDER_CHUNK)
        {
            DBG2("WARNING: kick longer than its buffer, kept the previous one");
            return true;
        }
        if (threadShouldExit())
        {
            DBG2("WARNING: pre-render stopped, the thread should exit");
            return false;
        }
        // Holding no lock: gives the core back to any other thread that wants it
        // (the audio thread, when they share it), so the pass takes only spare
        // time and never a whole scheduler slice at once.
        std::this_thread::yield();
        const juce::ScopedLock sl(voice->lock);
        if (! voice->isVoiceActive())
            break;
        for (int c = 0; c < renderBuffer.getNumChannels(); ++c)
            renderBuffer.clear(c, pos, RENDER_CHUNK);
        voice->renderNextBlock(renderBuffer, pos, RENDER_CHUNK);
        pos += RENDER_CHUNK;
    }

    // Same order as everywhere else (the voice's lock, then g_thumpLock), so the
    // copy can never deadlock against a note start of the voice.
    const juce::ScopedLock voiceLock(voice->lock);
    const juce::ScopedLock thumpLock(g_thumpLock);
    const int expectedLength = buffer->writePosition.load() + pos;
    buffer->copyFromBuffer(renderBuffer, pos);
    if (buffer->length.load() == expectedLength)
        buffer->sampleRate = static_cast<double>(voice->sampleRate); // the rate the note was started at
    return true;
}
