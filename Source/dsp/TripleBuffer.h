#pragma once
// Hands the latest value of a small record from writer threads to one reader
// thread without ever blocking the reader: three slots, the writer fills its
// own and swaps it into the middle, the reader swaps the middle into its own.
// Writers serialise among themselves on a mutex the reader never takes.

#include <atomic>
#include <mutex>

template <typename T>
class TripleBuffer
{
public:
    // Any thread. The value becomes the latest; older unread values are dropped.
    void publish(const T& value)
    {
        const std::lock_guard<std::mutex> guard(writerLock);
        slots[writerSlot] = value;
        writerSlot = middle.exchange(writerSlot | freshFlag, std::memory_order_acq_rel) & indexMask;
    }

    // Reader thread only. Copies the latest value into `out` and returns true
    // when one was published since the last take; otherwise leaves `out` alone.
    bool take(T& out)
    {
        if ((middle.load(std::memory_order_relaxed) & freshFlag) == 0)
            return false;
        readerSlot = middle.exchange(readerSlot, std::memory_order_acq_rel) & indexMask;
        out = slots[readerSlot];
        return true;
    }

private:
    static constexpr int freshFlag = 4;
    static constexpr int indexMask = 3;

    T slots[3] {};
    std::mutex writerLock;
    int writerSlot = 0;
    std::atomic<int> middle { 1 };
    int readerSlot = 2;
};
