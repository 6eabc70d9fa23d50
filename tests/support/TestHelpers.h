#pragma once
// Small helpers shared by the test files.

#include <JuceHeader.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

class StateCallWrites;

namespace taplo_test
{
// A fresh temporary folder, deleted when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }
    const juce::File& path() const { return dir; }

private:
    juce::File dir;
};

// Writes a WAV file of the given channels (each vector one channel).
bool writeWav(const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate = 44100.0,
              int bitsPerSample = 16);

// Folder where tests put rendered audio for listening: $TAPLO_RENDER_DIR or ./renders.
juce::File renderDir();

// Holds the lock on another thread from construction until destruction (a state
// call running on a host thread, say).
class LockHeldElsewhere
{
public:
    explicit LockHeldElsewhere(juce::CriticalSection& lock);
    ~LockHeldElsewhere();

private:
    juce::WaitableEvent held, release;
    std::thread holder;
};

// A state call on another thread: holds the processor's state-call lock the way the
// host's state calls do (StateCallWrites::Scope) from construction until
// destruction, or until maxMs have passed. Writes the editor deferred meanwhile run
// on that thread when it ends.
class StateCallElsewhere
{
public:
    explicit StateCallElsewhere(StateCallWrites& writes, int maxMs = 60000);
    ~StateCallElsewhere();
    // True once the call ended on its own because maxMs had passed.
    bool endedByTimeout() const { return timedOut.load(); }

private:
    juce::WaitableEvent held, release;
    std::atomic<bool> timedOut{ false };
    std::thread holder;
};

// The largest difference between two signals as a share of the expected one's
// peak (0 when they are equal). The AVX2 builds of the audio path fuse
// multiply-adds, so a fast path and its plain form agree to a rounding, not
// always bit for bit; the tests that compare them accept up to
// `roundingLevel` (-100 dB), far below what a wrong sample, tap or draw gives.
constexpr double roundingLevel = 1.0e-5;
template <typename T>
double relativeDifference(const T* expected, const T* actual, int count)
{
    double peak = 0.0, worst = 0.0;
    for (int i = 0; i < count; ++i)
    {
        peak = std::max(peak, std::abs(static_cast<double>(expected[i])));
        worst = std::max(worst, std::abs(static_cast<double>(expected[i]) - static_cast<double>(actual[i])));
    }
    return worst == 0.0 ? 0.0 : peak == 0.0 ? 1.0 : worst / peak;
}

// Captures DBG2 messages for the lifetime of the object.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    const std::vector<std::string>& lines();
    bool contains(const std::string& needle);

private:
    bool ended = false;
    std::vector<std::string> captured;
};
} // namespace taplo_test
