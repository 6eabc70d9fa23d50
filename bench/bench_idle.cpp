// The cost at rest: the process's CPU time (every thread of it, from getrusage)
// over a stretch of wall-clock time in which only the message loop runs, as a
// share of one core ("cpu_pct"), and its threads' context switches per second
// ("switches_per_s": the wake-ups, which a loaded machine does not inflate the
// way it inflates CPU time).
// - IdleNothing: the message loop alone, no instance (the floor of the others).
// - IdleInstance: one instance loaded and prepared as a host does, no blocks, no editor.
// - IdleEditor: the same with its editor open on the desktop, nothing changing.
// - IdleWindow: the same with a plain window of the editor's size instead of the
//   editor: what the framework's window costs on its own (on Linux its peer
//   polls for repaints at the display's refresh rate, 100 Hz where the display
//   reports none, as Xvfb does), so IdleEditor minus IdleWindow is the editor's own.
// Each waits a few seconds first, so start-up work (the first page, the editor's
// first paints) is over when the measuring starts. Run each in a process of its
// own (bench/compare-before.sh does), so no other benchmark's threads count.

#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
constexpr int settleMs = 3000;
// An opened editor first builds the selected slot's page (within a second) and
// fades that page's parameter display in and out (about five seconds at 25 Hz):
// the window measured starts after that.
constexpr int editorSettleMs = 10000;
constexpr int windowMs = 5000;

struct Usage
{
    double cpuSeconds = 0.0;
    double switches = 0.0; // the threads' context switches: each is a wake-up or a preemption
};

Usage processUsage()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1.0e-6 * static_cast<double>(t.tv_usec); };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// Runs the message loop, as a host's would, for ms milliseconds; one timer
// message at the end stops it.
void runMessageLoop(int ms)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    juce::Timer::callAfterDelay(ms, [done] { *done = true; });
    while (!*done)
        juce::dispatchNextMessageOnSystemQueue(false);
}

// Runs the message loop for the settling time, then measures over the window.
void measureIdle(benchmark::State& state, int settle = settleMs)
{
    runMessageLoop(settle);
    double cpu = 0.0, switches = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const Usage start = processUsage();
        const auto wallStart = std::chrono::steady_clock::now();
        runMessageLoop(windowMs);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const Usage end = processUsage();
        cpu += end.cpuSeconds - start.cpuSeconds;
        switches += end.switches - start.switches;
    }
    state.counters["cpu_pct"] = wall > 0.0 ? 100.0 * cpu / wall : 0.0;
    state.counters["switches_per_s"] = wall > 0.0 ? switches / wall : 0.0;
}

std::unique_ptr<OzmiTaploAudioProcessor> loadedInstance()
{
    std::unique_ptr<OzmiTaploAudioProcessor> processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    processor->enableAllBuses();
    processor->setRateAndBufferSizeDetails(44100.0, 256);
    processor->prepareToPlay(44100.0, 256);
    return processor;
}

void BM_IdleNothing(benchmark::State& state)
{
    measureIdle(state);
}

void BM_IdleInstance(benchmark::State& state)
{
    auto processor = loadedInstance();
    measureIdle(state);
    processor->releaseResources();
}

bool skipWithoutDisplay(benchmark::State& state)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        return false;
    state.SkipWithError("no display (run under scripts/with-xvfb.sh)");
    for (auto _ : state)
    {
    }
    return true;
}

void showOnDesktop(juce::Component& window)
{
    window.setTopLeftPosition(20, 20);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
}

void BM_IdleEditor(benchmark::State& state)
{
    if (skipWithoutDisplay(state))
        return;
    auto processor = loadedInstance();
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    showOnDesktop(*editor);
    measureIdle(state, editorSettleMs);
    editor.reset();
    processor->releaseResources();
}

// An opaque window that paints one colour, of the editor's size.
class PlainWindow : public juce::Component
{
public:
    PlainWindow()
    {
        setOpaque(true);
        setSize(1000, 600);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgrey); }
};

void BM_IdleWindow(benchmark::State& state)
{
    if (skipWithoutDisplay(state))
        return;
    auto processor = loadedInstance();
    PlainWindow window;
    showOnDesktop(window);
    measureIdle(state, editorSettleMs);
    window.removeFromDesktop();
    processor->releaseResources();
}
} // namespace

BENCHMARK(BM_IdleNothing)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IdleInstance)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IdleEditor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IdleWindow)->Unit(benchmark::kMillisecond)->Iterations(1);
