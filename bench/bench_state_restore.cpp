// How long a host waits for setStateInformation on a prepared instance that
// holds the default kit. Each iteration restores one of two documents in turn,
// so every restore has something to change (except the same-kit case):
//   SameKit        the kit's own document, restored into it again
//   OneParameter   two documents that differ in one parameter
//   SequencerSteps two documents that differ in all 1920 steps
//   OneTypeChanged two documents that differ in one slot's drum type
//   AllTypesChanged two documents whose ten drum types all differ
// Reported as wall-clock time per restore ("ms" counter).

#include "core/globalStuff.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
std::unique_ptr<OzmiTaploAudioProcessor> makePrepared()
{
    std::unique_ptr<OzmiTaploAudioProcessor> processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    processor->setRateAndBufferSizeDetails(44100.0, 256);
    processor->prepareToPlay(44100.0, 256);
    return processor;
}

juce::MemoryBlock toBlock(const juce::XmlElement& root)
{
    const auto text = OzmiTaploAudioProcessor::stateXmlToText(root);
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

enum class Change
{
    none,
    oneParameter,
    sequencerSteps,
    oneType,
    allTypes
};

void runRestore(benchmark::State& state, Change change)
{
    auto processor = makePrepared();
    auto base = processor->createStateXml();
    auto other = std::make_unique<juce::XmlElement>(*base);
    switch (change)
    {
    case Change::none: break;
    case Change::oneParameter:
        other->setAttribute("param_7", OzmiTaploAudioProcessor::doubleToStateText(0.123));
        break;
    case Change::sequencerSteps:
    {
        auto* sequencer = other->getChildByName("sequencerDataElement");
        sequencer->deleteAllChildElements();
        for (int p = 0; p < SEQUENCER_STORE_SIZE; ++p)
            sequencer->createNewChildElement("sequencerData_trig_" + juce::String(p))->addTextElement("y");
        break;
    }
    case Change::oneType: other->setAttribute("drum_slot_5_type", static_cast<int>(DRUM_TYPE_SNARE)); break;
    case Change::allTypes:
        for (int i = 0; i < 10; ++i)
        {
            const auto key = "drum_slot_" + juce::String(i) + "_type";
            other->setAttribute(key, (other->getIntAttribute(key) + 1) % DRUM_TYPE_DUMMY);
        }
        break;
    }
    const juce::MemoryBlock blocks[2] = {toBlock(*base), toBlock(*other)};

    int n = 0;
    double total = 0.0;
    for (auto _ : state)
    {
        const auto& block = blocks[n++ % 2];
        const auto start = std::chrono::steady_clock::now();
        processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = 1000.0 * total / static_cast<double>(state.iterations());
}

void BM_StateRestore_SameKit(benchmark::State& state)
{
    runRestore(state, Change::none);
}
void BM_StateRestore_OneParameter(benchmark::State& state)
{
    runRestore(state, Change::oneParameter);
}
void BM_StateRestore_SequencerSteps(benchmark::State& state)
{
    runRestore(state, Change::sequencerSteps);
}
void BM_StateRestore_OneTypeChanged(benchmark::State& state)
{
    runRestore(state, Change::oneType);
}
void BM_StateRestore_AllTypesChanged(benchmark::State& state)
{
    runRestore(state, Change::allTypes);
}
} // namespace

BENCHMARK(BM_StateRestore_SameKit)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StateRestore_OneParameter)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StateRestore_SequencerSteps)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StateRestore_OneTypeChanged)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StateRestore_AllTypesChanged)->Unit(benchmark::kMillisecond)->Iterations(10);
