#pragma once
// One value of the parameter bank. The message thread, the host's threads and a
// restore write the bank while the audio thread reads it, so every read and
// write is one relaxed atomic access: no ordering is implied between values,
// only that each is read whole. On x86-64 and arm64 these are plain moves.
//
// It reads and writes like a double: `double v = p[3];` loads and `p[3] = v;`
// stores, so code handed a `ParamValue*` (the bank, or a slot's 50 values in
// it) indexes it as before.

#include <atomic>

class ParamValue
{
public:
    constexpr ParamValue() noexcept = default;
    constexpr ParamValue(double v) noexcept : value(v) {}
    // A copy reads the source once; a bank is never copied by the engine, but
    // tests build their own in standard containers.
    ParamValue(const ParamValue& other) noexcept : value(other.load()) {}
    ParamValue& operator=(const ParamValue& other) noexcept
    {
        store(other.load());
        return *this;
    }

    double load() const noexcept { return value.load(std::memory_order_relaxed); }
    void store(double v) noexcept { value.store(v, std::memory_order_relaxed); }

    operator double() const noexcept { return load(); }
    ParamValue& operator=(double v) noexcept
    {
        store(v);
        return *this;
    }

private:
    std::atomic<double> value{0.0};
};

static_assert(sizeof(ParamValue) == sizeof(double), "the bank keeps the layout of an array of doubles");
static_assert(std::atomic<double>::is_always_lock_free, "bank values must be lock-free for the audio thread");
