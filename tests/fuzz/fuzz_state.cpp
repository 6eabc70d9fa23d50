// Fuzz target of the plug-in state: each input is handed to setStateInformation
// of one prepared instance, which then renders a few blocks of varied sizes with
// every note played twice (so every reachable slot sounds, hi-hats open and
// closed, and voices are taken over while they sound). The instance lives on
// across inputs, so notes of one input still sound in the next. Crashes,
// sanitizer reports, a hang and a non-finite output sample fail the run.
//
// Built with clang's libFuzzer (TAPLO_FUZZ=ON) it is a libFuzzer target. Built
// without it (TAPLO_FUZZ_STANDALONE), main() runs a seeded mutation loop over the
// corpus for a bounded time:  fuzz_state <seconds> <corpus folder>...

#include <JuceHeader.h>

#include "core/debug.h"
#include "core/globalStuff.h"
#include "plugin/PluginProcessor.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Rendered blocks, so that a watchdog sees the instance move on.
std::atomic<long> blocksRendered { 0 };

struct Instance
{
    Instance()
    {
        taplo_log::setQuiet(true);
        processor.reset(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
        processor->setRateAndBufferSizeDetails(44100.0, 512);
        processor->prepareToPlay(44100.0, 512);
        buffer.setSize(processor->getTotalNumOutputChannels(), 512);
    }

    void run(const uint8_t* data, size_t size)
    {
        processor->setStateInformation(data, static_cast<int>(std::min<size_t>(size, 1u << 24)));
        // A fixed number of samples per input (about 50 ms), in blocks whose sizes
        // meet the voices' chunk edges; every note at the start of the first
        // block and again inside the fifth.
        static constexpr int blockSizes[] = { 512, 100, 1, 333, 512, 64, 512, 17 };
        for (size_t b = 0; b < std::size(blockSizes); ++b)
        {
            const int n = blockSizes[b];
            buffer.setSize(buffer.getNumChannels(), n, false, false, true);
            buffer.clear();
            midi.clear();
            if (b == 0 || b == 4)
                for (int note = 0; note < DrumSetup::numNotes; ++note)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 24 + note, 1.0f), b == 0 ? 0 : 16 * note);
            processor->processBlock(buffer, midi);
            // Whatever the state held, the output stays finite.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    if (!std::isfinite(buffer.getSample(ch, i)))
                    {
                        std::fprintf(stderr, "non-finite output on channel %d at %d of block %d\n", ch, i,
                                     static_cast<int>(b));
                        std::abort();
                    }
            blocksRendered.fetch_add(1, std::memory_order_relaxed);
        }
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

Instance* instance = nullptr;

void release()
{
    delete instance;
    instance = nullptr;
}

Instance& getInstance()
{
    if (instance == nullptr)
    {
        instance = new Instance();
        std::atexit(release);
    }
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    getInstance().run(data, size);
    return 0;
}

#if TAPLO_FUZZ_STANDALONE
#include <chrono>
#include <iostream>
#include <thread>

// Byte mutations of the kinds that break a document: flips, cuts, repeats,
// inserted markup and numbers, spliced pieces of other inputs.
static std::string mutate(const std::string& input, const std::vector<std::string>& corpus, juce::Random& r)
{
    static const char* const pieces[] = {"<", ">", "/>", "\"", "=", "_", "-1", "1920", "1e308", "nan", "inf",
                                         "99999999999", "3.7e6", "-2e9", "3.4e38", "&#0;", "&amp;", "<![CDATA[",
                                         "<!--", "\xff", "\x7f",
                                         "drum_slot_3_type=\"", "<sequencerData_trig_", "<splineData_",
                                         // Entity declarations: self-referring, mutually referring, growing.
                                         "<!DOCTYPE t [<!ENTITY b \"&&b;\">]>", "&b;",
                                         "<!DOCTYPE t [<!ENTITY a \"&&b;\"> <!ENTITY b \"&&&&&a;\">]>", "&a;",
                                         "<!DOCTYPE t [<!ENTITY l \"lol\"> <!ENTITY a \"xxxxxl;x&\">]>",
                                         "<!DOCTYPE t [<!ENTITY l0 \"lol\"> <!ENTITY l1 \"&l0;&l0;&l0;&l0;\"> "
                                         "<!ENTITY l2 \"&l1;&l1;&l1;&l1;\">]>", "&l2;"};
    std::string s = input;
    const int steps = 1 + r.nextInt(8);
    for (int i = 0; i < steps; ++i)
    {
        const size_t at = s.empty() ? 0 : static_cast<size_t>(r.nextInt(static_cast<int>(s.size())));
        switch (r.nextInt(6))
        {
        case 0:
            if (!s.empty())
                s[at] = static_cast<char>(r.nextInt(256));
            break;
        case 1:
            s.erase(at, static_cast<size_t>(r.nextInt(64)));
            break;
        case 2:
            s.insert(at, pieces[r.nextInt(static_cast<int>(std::size(pieces)))]);
            break;
        case 3:
            s.insert(at, s.substr(at, static_cast<size_t>(r.nextInt(256))));
            break;
        case 4:
            s.resize(at);
            break;
        default:
        {
            const auto& other = corpus[static_cast<size_t>(r.nextInt(static_cast<int>(corpus.size())))];
            if (!other.empty())
            {
                const size_t from = static_cast<size_t>(r.nextInt(static_cast<int>(other.size())));
                s.insert(at, other.substr(from, static_cast<size_t>(r.nextInt(512))));
            }
        }
        }
    }
    return s;
}

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: fuzz_state <seconds> <corpus folder>...\n";
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    std::vector<std::string> corpus;
    for (int a = 2; a < argc; ++a)
        for (const auto& f : juce::File(argv[a]).findChildFiles(juce::File::findFiles, false))
        {
            juce::MemoryBlock bytes;
            if (f.loadFileAsData(bytes))
                corpus.emplace_back(static_cast<const char*>(bytes.getData()), bytes.getSize());
        }
    if (corpus.empty())
        corpus.emplace_back("<Taplo/>");

    // A hang fails the run as libFuzzer's -timeout does: no block rendered for
    // two minutes (one input takes milliseconds).
    std::atomic<bool> finished { false };
    std::thread watchdog([&finished] {
        long seen = -1;
        int idleSeconds = 0;
        while (!finished.load())
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long now = blocksRendered.load(std::memory_order_relaxed);
            idleSeconds = now == seen ? idleSeconds + 1 : 0;
            seen = now;
            if (idleSeconds >= 120)
            {
                std::fprintf(stderr, "fuzz_state: no block rendered for %d s, an input hangs\n", idleSeconds);
                std::abort();
            }
        }
    });

    juce::Random r(20261216);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    long runs = 0;
    for (const auto& c : corpus)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(c.data()), c.size()), ++runs;
    while (juce::Time::getMillisecondCounterHiRes() - start < seconds * 1000.0)
    {
        const auto input = mutate(corpus[static_cast<size_t>(r.nextInt(static_cast<int>(corpus.size())))], corpus, r);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ++runs;
    }
    finished = true;
    watchdog.join();
    std::cout << "fuzz_state: " << runs << " inputs in " << seconds << " s, no failure\n";
    return 0;
}
#endif
