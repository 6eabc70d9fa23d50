#include "core/debug.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

thread_local const char* gFUNC__ = nullptr;
thread_local const char* gFILE__ = nullptr;
thread_local int gLINE__ = 0;

std::vector<std::string> g_debugOutVector;

void setLogLocation(const char* func, const char* file, int line)
{
    gFUNC__ = func;
    gFILE__ = file;
    gLINE__ = line;
}

namespace
{
constexpr int kMessageBufferSize = 2048;
constexpr int kMessageLimit = 2047; // including the terminating zero

std::atomic<int> printTurn { 0 };
std::atomic<bool> quietOutput { false };

std::atomic<bool> captureOn { false };
std::mutex captureMutex;
std::vector<std::string> captureLines;

// Set while a RealtimeScope exists on the thread.
thread_local bool realtimeThread = false;

//------------------------------------------------------------------------------
// The queue of lines from threads that must not wait: a bounded multi-producer
// ring of fixed-size slots (after D. Vyukov's bounded queue). Position p uses
// slot p % size in lap p / size; the slot's state is 2 x lap while it is free
// for that lap's line and 2 x lap + 1 once the line is in it. All zero at start,
// so the queue lives in static storage and nothing is allocated for it.
constexpr uint64_t kQueueSize = 512;

struct QueuedLine
{
    std::atomic<uint64_t> state { 0 };
    timespec time {};
    const char* func = nullptr;
    const char* file = nullptr;
    int line = 0;
    char message[kMessageBufferSize] {};
};

struct LineQueue
{
    std::atomic<uint64_t> writePosition { 0 };
    std::atomic<uint64_t> readPosition { 0 };
    QueuedLine slots[kQueueSize];
};

LineQueue lineQueue;
std::atomic<uint64_t> droppedSinceReport { 0 };
std::atomic<uint64_t> droppedTotal { 0 };
// Held by whoever takes lines out of the queue (there is one reader at a time).
std::mutex drainMutex;

struct LogSocket
{
    bool socketCreated = false;
    int sock = -1;
    sockaddr_in myaddr {};

    LogSocket()
    {
        sock = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (sock < 0)
        {
            std::perror("Failed to create socket");
            return;
        }
        std::memset(&myaddr, 0, sizeof(myaddr));
        myaddr.sin_family = AF_INET;
        myaddr.sin_addr.s_addr = htonl(INADDR_ANY);
        myaddr.sin_port = htons(0);
        if (::bind(sock, reinterpret_cast<sockaddr*>(&myaddr), sizeof(myaddr)) < 0)
        {
            std::perror("bind failed");
            ::close(sock);
            sock = -1;
            return;
        }
        myaddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        myaddr.sin_port = htons(9999);
        socketCreated = true;
    }
};

LogSocket& logSocket()
{
    // Thread-safe one-time set-up; never closed before the process ends.
    static LogSocket* s = new LogSocket();
    return *s;
}

void takePrintTurn()
{
    for (;;)
    {
        int expected = 0;
        if (printTurn.compare_exchange_strong(expected, 1))
            return;

        output("no output, lock is on, retry\n");
        bool gotFree = false;
        for (int i = 0; i < 15; ++i)
        {
            if (printTurn.load() == 0)
            {
                gotFree = true;
                break;
            }
            ::usleep(static_cast<useconds_t>(i + 10));
            if (i > 10)
                output("sleeping\n");
        }
        if (! gotFree)
        {
            output("WARNING, debug printing failed after 15 attempts, forced print lock off\n");
            printTurn.store(0);
        }
    }
}

const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

clock_t lastAddTime = 0;
const char* everyThousantNames[8] = {};
unsigned long long accumulatedTime[8] = {};
int timingCounts[8] = {};
unsigned long long avarageTime[8] = {};
} // namespace

void sendDebugOverNetwork(const char* text)
{
    if (text == nullptr || text[0] == '\n')
        return;
    LogSocket& s = logSocket();
    if (! s.socketCreated)
        return;
    const size_t len = std::strlen(text);
    const ssize_t sent = ::sendto(s.sock, text, len, 0, reinterpret_cast<const sockaddr*>(&s.myaddr), sizeof(s.myaddr));
    if (sent < 0 || static_cast<size_t>(sent) != len)
        std::perror("Mismatch in number of bytes sent");
}

void output(const char* text)
{
    if (! quietOutput.load(std::memory_order_relaxed))
        std::fputs(text, stdout);
    sendDebugOverNetwork(text);
}

void outputf(const char* format, ...)
{
    char buffer[kMessageBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, kMessageLimit, format, args);
    va_end(args);
    output(buffer);
}

namespace
{
// Writes one line under the print turn: time, location, message, newline. The
// line reaches standard output in one locked run, so even a line printed after a
// forced turn never mixes with another; each piece is then sent as a datagram.
void writeLine(const timespec& time, const char* func, const char* file, int line, const char* message)
{
    takePrintTurn();

    if (func == nullptr || file == nullptr || line == 0)
    {
        output("error in DBG2\n");
        printTurn.store(0);
        return;
    }

    tm local {};
    const time_t seconds = time.tv_sec;
    ::localtime_r(&seconds, &local);
    char timePiece[64];
    std::snprintf(timePiece, sizeof(timePiece), "%i:%i:%i.%02d ", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(time.tv_nsec / 10000000));
    char locationPiece[kMessageBufferSize];
    std::snprintf(locationPiece, kMessageLimit, "%s:%i:%s - ", baseName(file), line, func);

    if (! quietOutput.load(std::memory_order_relaxed))
    {
        ::flockfile(stdout);
        std::fputs(timePiece, stdout);
        std::fputs(locationPiece, stdout);
        std::fputs(message, stdout);
        std::fputs("\n", stdout);
        ::funlockfile(stdout);
    }
    sendDebugOverNetwork(timePiece);
    sendDebugOverNetwork(locationPiece);
    sendDebugOverNetwork(message);

    if (captureOn.load(std::memory_order_relaxed))
    {
        std::lock_guard<std::mutex> g(captureMutex);
        captureLines.emplace_back(message);
    }

    std::fflush(stdout);
    printTurn.store(0);
}

// Puts a line into the queue; no lock, no allocation, no system call (the coarse
// clock is read without entering the kernel). A full queue drops the line and
// counts it.
void enqueueLine(const char* func, const char* file, int line, const char* format, va_list args)
{
    uint64_t position = lineQueue.writePosition.load(std::memory_order_relaxed);
    QueuedLine* slot = nullptr;
    for (;;)
    {
        slot = &lineQueue.slots[position % kQueueSize];
        const uint64_t free = 2 * (position / kQueueSize);
        const uint64_t state = slot->state.load(std::memory_order_acquire);
        if (state == free)
        {
            if (lineQueue.writePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        }
        else if (state < free)
        {
            // The slot still holds the line of the lap before: the queue is full.
            droppedSinceReport.fetch_add(1, std::memory_order_relaxed);
            droppedTotal.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        else
        {
            position = lineQueue.writePosition.load(std::memory_order_relaxed);
        }
    }

    ::clock_gettime(CLOCK_REALTIME_COARSE, &slot->time);
    slot->func = func;
    slot->file = file;
    slot->line = line;
    std::vsnprintf(slot->message, kMessageLimit, format, args);
    slot->state.store(2 * (position / kQueueSize) + 1, std::memory_order_release);
}

bool linesWaiting()
{
    return lineQueue.readPosition.load(std::memory_order_relaxed) != lineQueue.writePosition.load(std::memory_order_relaxed)
           || droppedSinceReport.load(std::memory_order_relaxed) != 0;
}

// Waits until standard output takes a line without blocking, so the background
// writer can always be stopped. False when it is asked to stop first.
bool outputWritable(const std::atomic<bool>& stop)
{
    if (quietOutput.load(std::memory_order_relaxed))
        return true;
    for (;;)
    {
        pollfd fd { STDOUT_FILENO, POLLOUT, 0 };
        if (::poll(&fd, 1, 100) != 0)
            return true; // writable, or an error the write itself will meet
        if (stop.load())
            return false;
    }
}

// Writes the queued lines in queue order, then the count of lines dropped since
// the last report. Called with drainMutex held. A line whose slot is taken but
// not yet filled ends the pass, unless waitForClaimed: then the pass waits for it
// (its writer is formatting it) and goes on to every line queued before the call.
// With a stop flag the pass writes only while standard output is writable.
void drainLocked(bool waitForClaimed, const std::atomic<bool>* stop)
{
    const uint64_t end = lineQueue.writePosition.load(std::memory_order_acquire);
    uint64_t position = lineQueue.readPosition.load(std::memory_order_relaxed);
    while (position != end)
    {
        QueuedLine& slot = lineQueue.slots[position % kQueueSize];
        const uint64_t filled = 2 * (position / kQueueSize) + 1;
        if (slot.state.load(std::memory_order_acquire) != filled)
        {
            if (! waitForClaimed)
                return;
            std::this_thread::yield();
            continue;
        }
        if (stop != nullptr && ! outputWritable(*stop))
            return;
        writeLine(slot.time, slot.func, slot.file, slot.line, slot.message);
        slot.state.store(filled + 1, std::memory_order_release);
        lineQueue.readPosition.store(++position, std::memory_order_relaxed);
    }

    const uint64_t dropped = droppedSinceReport.exchange(0);
    if (dropped != 0)
    {
        char message[128];
        std::snprintf(message, sizeof(message), "WARNING, %llu log lines dropped, the log queue was full",
                      static_cast<unsigned long long>(dropped));
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        writeLine(now, __func__, __FILE__, __LINE__, message);
    }
}

// The background thread that writes the queued lines. Started by the first line a
// thread writes itself; stopped (after writing what it can) when the process
// ends or the plug-in's library is unloaded, so it never runs unloaded code.
struct QueueWriter
{
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stop { false };
    bool started = false;
    bool closed = false;
    std::thread thread;

    // The threads that queue lines must not wake anybody, so the writer looks for
    // them: every 20 ms while lines come, and only every 500 ms once none has come
    // for a second, so an idle process is not woken 50 times a second. (A thread
    // that writes a line itself writes the queued ones first.)
    static constexpr int busyPollMs = 20;
    static constexpr int idlePollMs = 500;
    static constexpr int pollsBeforeIdle = 50;

    void run()
    {
#if defined(__linux__)
        // Lines are diagnostics: the writer runs only on time no other thread wants,
        // so its wake-ups never take the core from the audio thread.
        const sched_param idleParam { 0 };
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &idleParam);
#endif
        int emptyPolls = 0;
        for (;;)
        {
            {
                const int waitMs = emptyPolls < pollsBeforeIdle ? busyPollMs : idlePollMs;
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop.load(); });
            }
            if (linesWaiting())
            {
                emptyPolls = 0;
                const std::lock_guard<std::mutex> g(drainMutex);
                drainLocked(false, &stop);
            }
            else if (emptyPolls < pollsBeforeIdle)
            {
                ++emptyPolls;
            }
            if (stop.load())
                return;
        }
    }

    void start()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (started || closed)
            return;
        started = true;
        thread = std::thread([this] { run(); });
    }

    void shutDown()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

QueueWriter& queueWriter()
{
    static QueueWriter* writer = new QueueWriter(); // never freed: threads may log while the process ends
    return *writer;
}

std::atomic<bool> queueWriterStarted { false };
} // namespace

void DBG2_print(const char* format, ...)
{
    const char* func = gFUNC__;
    const char* file = gFILE__;
    const int line = gLINE__;

    if (realtimeThread)
    {
        va_list args;
        va_start(args, format);
        enqueueLine(func, file, line, format, args);
        va_end(args);
        return;
    }

    if (! queueWriterStarted.load(std::memory_order_acquire))
    {
        queueWriter().start();
        queueWriterStarted.store(true, std::memory_order_release);
    }
    // Lines queued before this one go out first (this thread's own among them).
    if (linesWaiting())
    {
        const std::lock_guard<std::mutex> g(drainMutex);
        drainLocked(true, nullptr);
    }

    char buffer[kMessageBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, kMessageLimit, format, args);
    va_end(args);

    timeval tv {};
    ::gettimeofday(&tv, nullptr);
    const timespec now { tv.tv_sec, static_cast<long>(tv.tv_usec) * 1000 };
    writeLine(now, func, file, line, buffer);
}

void DBG2FILE_print(const char*, ...)
{
    DBG2_print("file logging not supported");
}

void DEPRECATEDFUNC_print()
{
    if (gFUNC__ != nullptr && gFILE__ != nullptr && gLINE__ != 0)
        outputf("deprecated function %s in %s:%i\n", gFUNC__, baseName(gFILE__), gLINE__);
    else
        output("error in WARNINGFUNC");
}

void everyThousandName(int id, const char* name)
{
    if (id < 0 || id > 7)
        return;
    everyThousantNames[id] = name;
}

void everyThousandStart(int id, const char* name)
{
    if (id < 0 || id > 7)
    {
        DBG2("too big id");
        return;
    }
    if (name != nullptr)
        everyThousantNames[id] = name;
    lastAddTime = std::clock();
}

void everyThousandEnd(int id)
{
    if (id < 0 || id > 7)
    {
        DBG2("too big id");
        return;
    }
    const clock_t now = std::clock();
    accumulatedTime[id] += static_cast<unsigned long long>(now - lastAddTime);
    lastAddTime = now;
    timingCounts[id]++;
    if (timingCounts[id] < 1000)
        return;

    if (id != 7)
    {
        const unsigned long long total = accumulatedTime[id];
        if (avarageTime[id] == 0)
            avarageTime[id] = total;
        else
            avarageTime[id] = static_cast<unsigned long long>(0.9 * static_cast<double>(avarageTime[id]) + 0.1 * static_cast<double>(total));
        const unsigned long long totalMs = total * 1000ull / CLOCKS_PER_SEC;
        const unsigned long long avgMs = avarageTime[id] * 1000ull / CLOCKS_PER_SEC;
        if (everyThousantNames[id] != nullptr)
            DBG2("%s, %llu milliseconds, avg %llu", everyThousantNames[id], totalMs, avgMs);
        else
            DBG2("id %i, %llu milliseconds, avg %llu", id, totalMs, avgMs);
    }
    timingCounts[id] = 0;
    accumulatedTime[id] = 0;
}

DBGCLASS::DBGCLASS() : func(gFUNC__), file(gFILE__), line(gLINE__)
{
    DBG2_print("start");
}

DBGCLASS::~DBGCLASS()
{
    gFUNC__ = func;
    gFILE__ = file;
    gLINE__ = line;
    DBG2_print("end%s", name.c_str());
}

TIMEDDBGCLASS::TIMEDDBGCLASS() : func(gFUNC__), file(gFILE__), line(gLINE__)
{
    DBG2_print("start");
    everyThousandStart(0, ""); // the label is always empty; a literal outlives the scope
}

TIMEDDBGCLASS::~TIMEDDBGCLASS()
{
    gFUNC__ = func;
    gFILE__ = file;
    gLINE__ = line;
    DBG2_print("end%s", name.c_str());
    everyThousandEnd(0);
}

namespace taplo_log
{
void beginCapture()
{
    flush();
    std::lock_guard<std::mutex> g(captureMutex);
    captureLines.clear();
    captureOn.store(true);
}

std::vector<std::string> endCapture()
{
    flush();
    captureOn.store(false);
    std::lock_guard<std::mutex> g(captureMutex);
    std::vector<std::string> result;
    result.swap(captureLines);
    return result;
}

bool captured(const std::vector<std::string>& lines, const std::string& needle)
{
    for (const auto& l : lines)
        if (l.find(needle) != std::string::npos)
            return true;
    return false;
}

void setQuiet(bool quiet)
{
    quietOutput.store(quiet);
}

RealtimeScope::RealtimeScope() noexcept : previous(realtimeThread)
{
    realtimeThread = true;
}

RealtimeScope::~RealtimeScope() noexcept
{
    realtimeThread = previous;
}

void flush()
{
    const std::lock_guard<std::mutex> g(drainMutex);
    drainLocked(true, nullptr);
}

unsigned long long droppedLines()
{
    return droppedTotal.load();
}
} // namespace taplo_log

namespace
{
// Defined last, so it is destroyed first: the background writer stops before
// anything it uses goes away.
struct QueueWriterShutdown
{
    ~QueueWriterShutdown()
    {
        if (queueWriterStarted.load())
            queueWriter().shutDown();
    }
} queueWriterShutdown;
} // namespace
