/*
 * Runs the registered benchmarks with JUCE initialised throughout and logging quiet, or returns 1
 * when an argument is not recognised.
 */
#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include "core/debug.h"

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    taplo_log::setQuiet(true); // keep the table readable
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
