// The restore-visibility check of the headless host (see RestoreCheck.h).

#include "RestoreCheck.h"

#include "HostedPlugin.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace taplo_host
{
namespace
{
std::vector<juce::AudioProcessorParameter*> ownParametersOf(juce::AudioPluginInstance& p)
{
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* param : p.getParameters())
        if (param != p.getBypassParameter() && !param->getName(1024).startsWith("MIDI CC "))
            own.push_back(param);
    return own;
}

std::vector<float> read(const std::vector<juce::AudioProcessorParameter*>& params)
{
    std::vector<float> v;
    v.reserve(params.size());
    for (auto* param : params)
        v.push_back(param->getValue());
    return v;
}

// A short block: hosts hand parameter changes over, and read the plug-in's, with a block.
void playBlock(juce::AudioPluginInstance& p)
{
    juce::AudioBuffer<float> buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 64);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
}

// Parameters whose value differs from the expected one; the first few are described.
int differing(const std::vector<float>& got, const std::vector<float>& expected, juce::String& first)
{
    int n = 0;
    first.clear();
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
    {
        if (std::fabs(got[i] - expected[i]) <= 1.0e-6f)
            continue;
        if (++n <= 3)
            first << " [" << static_cast<int>(i) << "] " << got[i] << " (saved " << expected[i] << ")";
    }
    return n;
}
} // namespace

int checkRestoreVisibility(const juce::File& path)
{
    std::cout << "restore check " << path.getFullPathName() << "\n";
    HostedPlugin host;
    juce::String error;
    auto plugin = host.load(path, 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::cout << "  FAIL: cannot load: " << error << "\n";
        return 1;
    }
    auto& p = *plugin;
    const auto format = p.getPluginDescription().pluginFormatName;
    SimplePlayHead playHead;
    p.setPlayHead(&playHead);
    p.prepareToPlay(48000.0, 512);
    const auto own = ownParametersOf(p);

    // The values to save, handed to the plug-in with a block.
    juce::Random random(17);
    for (auto* param : own)
        param->setValue(random.nextFloat());
    playBlock(p);
    const auto saved = read(own);
    juce::MemoryBlock state;
    p.getStateInformation(state);

    // Other values, handed over too: the plug-in and the host hold them now.
    for (auto* param : own)
        param->setValue(random.nextFloat());
    playBlock(p);
    juce::String first;
    const int changedBeforeRestore = differing(read(own), saved, first);

    // The restore on a worker; the message thread runs its loop meanwhile.
    std::vector<float> atOnce;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        atOnce = read(own);
        done = true;
    });
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (!done.load() && juce::Time::getMillisecondCounterHiRes() - start < 300000.0)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    const bool finished = done.load();
    if (!finished)
    {
        // The worker still uses the instance: it must not go while it does.
        std::cout << "  FAIL: the restore on a worker did not return within 300 s\n";
        worker.join();
        return 1;
    }
    worker.join();

    const int wrongAtOnce = differing(atOnce, saved, first);
    std::cout << "  " << format << ": " << own.size() << " parameters, " << changedBeforeRestore
              << " changed before the restore; read when the restore returned: " << wrongAtOnce
              << " differ from the saved values" << first << "\n";
    playBlock(p);
    const int wrongAfterBlock = differing(read(own), saved, first);
    std::cout << "  " << format << ": read after the next block: " << wrongAfterBlock << " differ" << first << "\n";

    juce::MemoryBlock again;
    p.getStateInformation(again);
    p.releaseResources();
    p.setPlayHead(nullptr);

    // JUCE's LV2 hosting keeps its own copy of each value and learns the plug-in's
    // values only from the messages the plug-in writes during a block: no plug-in
    // can change that copy while a restore runs.
    const bool atOnceReachable = format != "LV2";
    int failures = 0;
    if (changedBeforeRestore == 0 || own.size() < 2048)
    {
        std::cout << "  FAIL: the second values did not reach the host\n";
        ++failures;
    }
    if (atOnceReachable && wrongAtOnce != 0)
    {
        std::cout << "  FAIL: the host sees values other than the restored ones when the restore returns\n";
        ++failures;
    }
    if (wrongAfterBlock != 0)
    {
        std::cout << "  FAIL: the host sees values other than the restored ones after the next block\n";
        ++failures;
    }
    if (!(again == state))
    {
        std::cout << "  FAIL: the state saved after the restore differs from the restored one\n";
        ++failures;
    }
    std::cout << (failures == 0 ? "  passed\n" : "  failed\n");
    return failures;
}
} // namespace taplo_host
