#pragma once
// Process-wide values, constants, tables and small helpers shared by every part
// of the instrument. One copy per process, shared by all plug-in instances.

#include <atomic>

#include <cstdlib>
#include <string>

#include "core/ParamValue.h"

// A value written and read from several threads without a lock. Loads and
// stores are relaxed atomics; it converts to and from its value type so that
// DSP code reads it like a plain number.
template <typename T>
class RelaxedAtomic
{
public:
    constexpr RelaxedAtomic(T initial) noexcept : value(initial) {}
    RelaxedAtomic(const RelaxedAtomic&) = delete;
    RelaxedAtomic& operator=(const RelaxedAtomic&) = delete;

    operator T() const noexcept { return value.load(std::memory_order_relaxed); }
    RelaxedAtomic& operator=(T v) noexcept
    {
        value.store(v, std::memory_order_relaxed);
        return *this;
    }
    T load() const noexcept { return value.load(std::memory_order_relaxed); }
    void store(T v) noexcept { value.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};

extern RelaxedAtomic<float> g_samplerate;        // current sample rate in Hz
extern RelaxedAtomic<double> g_samplerate_double; // the same, double precision
extern RelaxedAtomic<float> g_samplerateFactor;  // g_samplerate / 44100
extern RelaxedAtomic<double> g_bpm;              // host tempo

// Stores a new sample rate in all three forms.
void setGlobalSampleRate(double rate);

// The longest host block rendered, and the length of every block work buffer.
constexpr int MAX_HANDLED_SIZE_FROM_HOST = 8096;
// The longest sample and spline envelope (20 s at 44100 Hz).
constexpr int MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES = 882000;

extern double freqtab[128];
extern float bandLimitedSawtooth[12][1024];
extern float bandLimitedSquare[12][1024];
extern float triangleWave[1024];
extern std::string g_extraThumpDir;

// Fills freqtab with the MIDI note frequencies (repeated multiplication by the
// twelfth root of two in extended precision). Every call writes the same values.
void setupFreqTab();
// Builds the band-limited wave tables once per process; later calls only log.
void createWaveTables();

// d * velocity + (1 - d) with d = params[1110], the main strip's velocity depth.
float getVelocity(float velocity, const ParamValue* params);
// The first note whose frequency is above hz (0 when none); returns its frequency.
float getClosestNoteAsHz(int& note, float hz);
// The same search for 44100 * x; returns the found frequency / 44100.
float getClosestNote(int& note, float x);
std::string noteToString(int n);
double pow5(double x);
bool okPointer(const void* pointer);
void debugTestFloat(float& value);
void debugTestFloat(double& value);
void debugIfOutside(float v, float lo, float hi);

// A random value in [a, b] from the platform's shared generator.
template <typename T>
T randomBetween(T a, T b);

template <>
inline int randomBetween<int>(int a, int b)
{
    if (a == b)
        return a; // an empty range would divide by zero
    return a + std::rand() / (2147483647 / (b - a));
}

template <>
inline float randomBetween<float>(float a, float b)
{
    return a + static_cast<float>(std::rand()) / (2147483648.0f / (b - a));
}

template <>
inline double randomBetween<double>(double a, double b)
{
    return a + static_cast<double>(std::rand()) / (2147483647.0 / (b - a));
}

// Clamps in place; a NaN stays unchanged.
template <typename T, typename L, typename H>
inline void setBetween(T& v, L lo, H hi)
{
    if (static_cast<T>(lo) > v)
        v = static_cast<T>(lo);
    else if (v > static_cast<T>(hi))
        v = static_cast<T>(hi);
}

inline void setBetween0and1(double& v)
{
    if (0.0 > v)
        v = 0.0;
    else if (v > 1.0)
        v = 1.0;
}

inline void setBetween0and1(float& v)
{
    if (0.0 > static_cast<double>(v))
        v = 0.0f;
    else if (static_cast<double>(v) > 1.0)
        v = 1.0f;
}

inline void setBetweenMinus1and1(float& v)
{
    if (-1.0 > static_cast<double>(v))
        v = -1.0f;
    else if (static_cast<double>(v) > 1.0)
        v = 1.0f;
}
