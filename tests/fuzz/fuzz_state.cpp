// Fuzz target of the plug-in state: each input is handed to setStateInformation
// of one prepared instance, which then renders a block with a hit on every
// reachable slot. Crashes, sanitizer reports, a hang and a non-finite output
// sample fail the run.
//
// Built with clang's libFuzzer (TAPLO_FUZZ=ON) it is a libFuzzer target. Built
// without it (TAPLO_FUZZ_STANDALONE), main() runs a seeded mutation loop over the
// corpus for a bounded time:  fuzz_state <seconds> <corpus folder>...

#include <JuceHeader.h>

#include "core/PluginProcessor.h"
#include "core/debug.h"
#include "core/globalStuff.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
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
        midi.clear();
        for (int i = 0; i < DrumSetup::numNoteSlots; ++i)
            midi.addEvent(juce::MidiMessage::noteOn(1, 24 + processor->drumSetup.startNoteFor(i), 1.0f), 16 * i);
        buffer.clear();
        processor->processBlock(buffer, midi);
        // Whatever the state held, the output stays finite.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (!std::isfinite(buffer.getSample(ch, i)))
                {
                    std::fprintf(stderr, "non-finite output on channel %d at %d\n", ch, i);
                    std::abort();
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
#include <iostream>

// Byte mutations of the kinds that break a document: flips, cuts, repeats,
// inserted markup and numbers, spliced pieces of other inputs.
static std::string mutate(const std::string& input, const std::vector<std::string>& corpus, juce::Random& r)
{
    static const char* const pieces[] = {"<", ">", "/>", "\"", "=", "_", "-1", "1920", "1e308", "nan", "inf",
                                         "99999999999", "&#0;", "&amp;", "<![CDATA[", "<!--", "\xff", "\x7f",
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
    std::cout << "fuzz_state: " << runs << " inputs in " << seconds << " s, no failure\n";
    return 0;
}
#endif
