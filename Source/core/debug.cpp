#include "core/debug.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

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

void DBG2_print(const char* format, ...)
{
    takePrintTurn();

    if (gFUNC__ == nullptr || gFILE__ == nullptr || gLINE__ == 0)
    {
        output("error in DBG2\n");
        printTurn.store(0);
        return;
    }

    timeval tv {};
    ::gettimeofday(&tv, nullptr);
    tm local {};
    const time_t seconds = tv.tv_sec;
    ::localtime_r(&seconds, &local);
    outputf("%i:%i:%i.%02d ", local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 10000));
    outputf("%s:%i:%s - ", baseName(gFILE__), gLINE__, gFUNC__);

    char buffer[kMessageBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, kMessageLimit, format, args);
    va_end(args);
    output(buffer);
    output("\n");

    if (captureOn.load(std::memory_order_relaxed))
    {
        std::lock_guard<std::mutex> g(captureMutex);
        captureLines.emplace_back(buffer);
    }

    std::fflush(stdout);
    printTurn.store(0);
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
    std::lock_guard<std::mutex> g(captureMutex);
    captureLines.clear();
    captureOn.store(true);
}

std::vector<std::string> endCapture()
{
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
} // namespace taplo_log
