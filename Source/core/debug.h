#pragma once
// The debug log: time-stamped lines on standard output, each piece also sent as
// a UDP datagram to 127.0.0.1:9999. Every call site records its own location in
// per-thread values first, so a line always carries the location of its caller.
//
// A thread that must never wait (the audio thread, the kick pre-render threads)
// marks itself with taplo_log::RealtimeScope. Its lines go into a bounded
// lock-free queue of fixed-size slots, which a background thread writes out;
// when the queue is full a line is dropped and counted, and the count is logged
// later. Such a thread allocates nothing and makes no system call to log. Other
// threads write their lines themselves, after any lines still queued, so every
// thread's lines keep their order.

#include <string>
#include <vector>

extern thread_local const char* gFUNC__;
extern thread_local const char* gFILE__;
extern thread_local int gLINE__;

// Prints one line at the calling thread's current location. Use the DBG2 macro.
void DBG2_print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Sets the calling thread's location values. A function rather than direct stores, so
// the per-thread variables are only touched inside the logging code.
void setLogLocation(const char* func, const char* file, int line);

#define TAPLO_SET_LOCATION() setLogLocation(__func__, __FILE__, __LINE__)
#define DBG2(...) do { TAPLO_SET_LOCATION(); DBG2_print(__VA_ARGS__); } while (0)
#define DBG2FILE(...) do { TAPLO_SET_LOCATION(); DBG2FILE_print(__VA_ARGS__); } while (0)
#define DEPRECATEDFUNC() do { TAPLO_SET_LOCATION(); DEPRECATEDFUNC_print(); } while (0)

void output(const char* text);
void outputf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void sendDebugOverNetwork(const char* text);
void DBG2FILE_print(const char* format, ...);
void DEPRECATEDFUNC_print();

// Processor-time statistics, reported once per 1000 measured blocks.
void everyThousandName(int id, const char* name);
void everyThousandStart(int id, const char* name);
void everyThousandEnd(int id);

// Scope logger: logs "start" when constructed and "end" when the scope closes,
// both lines carrying the location where the scope began. Use DBGCLASS_SCOPE().
class DBGCLASS
{
public:
    DBGCLASS();
    ~DBGCLASS();
    std::string name;
    const char* func;
    const char* file;
    int line;
};

class TIMEDDBGCLASS
{
public:
    TIMEDDBGCLASS();
    ~TIMEDDBGCLASS();
    std::string name;
    const char* func;
    const char* file;
    int line;
};

#define TAPLO_CONCAT2(a, b) a##b
#define TAPLO_CONCAT(a, b) TAPLO_CONCAT2(a, b)
#define DBGCLASS_SCOPE() TAPLO_SET_LOCATION(); DBGCLASS TAPLO_CONCAT(dbgScope_, __LINE__)
#define TIMEDDBGCLASS_SCOPE() TAPLO_SET_LOCATION(); TIMEDDBGCLASS TAPLO_CONCAT(timedDbgScope_, __LINE__)

extern std::vector<std::string> g_debugOutVector;

// Test support: while capturing, every message piece of DBG2 is also kept in memory.
namespace taplo_log
{
void beginCapture();
std::vector<std::string> endCapture();
bool captured(const std::vector<std::string>& lines, const std::string& needle);
// Suppresses standard output (tools that print their own report); the network copy is unaffected.
void setQuiet(bool quiet);

// While one exists on a thread, that thread's lines are queued instead of written.
class RealtimeScope
{
public:
    RealtimeScope() noexcept;
    ~RealtimeScope() noexcept;
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;

private:
    bool previous;
};

// Writes every line queued so far on the calling thread before it returns.
void flush();
// Lines dropped because the queue was full, since the process started.
unsigned long long droppedLines();
}
