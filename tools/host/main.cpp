// taplo_host: a headless host for the built plug-in.
//
//   taplo_host render <plugin> [--midi file.mid] [--out file.wav] [--all-channels]
//                     [--rate hz] [--block n] [--load-state file] [--save-state file]
//   taplo_host validate [--shots folder] <plugin> [<plugin>...]
//   taplo_host make-kit --out kit.xml [--midi kit.mid] [--files folder]
//   taplo_host params <plugin>
//   taplo_host restore-check <plugin> [<plugin>...]
//
// States given to --load-state and written by --save-state are the plug-in's own
// document, whatever format hosts it. make-kit runs taplo_make_kit, built beside
// this program, which builds a kit of every drum type with the plug-in's code.
//
// <plugin> is the .vst3 bundle or the .lv2 bundle folder. Without --midi a short
// built-in beat on the default kit is played. The WAV holds the main pair, or all
// 26 channels of the main pair, the group buses and the ten drum outputs.
//
// validate also opens the plug-in's editor twice on the X display (it needs one),
// a second of message loop each; with --shots it grabs the screen into that folder
// with ImageMagick's import and checks the editor's mixer area.
//
// params prints what a fresh instance reports to the host, one line per parameter
// of the plug-in's own: "param_<n> <value> <value after prepare> <default>", the
// first value read before any state load or preparation, the second after the
// first preparation and one silent block.
//
// restore-check restores a saved state on a worker thread while the message thread
// runs, and reads every hosted parameter when the restore returns and after the
// next block (RestoreCheck.h).

#include "HostedPlugin.h"
#include "RestoreCheck.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
int usage()
{
    std::cerr << "usage: taplo_host render <plugin> [--midi file.mid] [--out file.wav] [--all-channels]\n"
                 "                         [--rate hz] [--block n] [--load-state file] [--save-state file]\n"
                 "       taplo_host validate [--shots folder] <plugin> [<plugin>...]\n"
                 "       taplo_host make-kit --out kit.xml [--midi kit.mid] [--files folder]\n"
                 "       taplo_host params <plugin>\n"
                 "       taplo_host restore-check <plugin> [<plugin>...]\n";
    return 2;
}

juce::File argFile(const juce::String& s)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(s);
}

int render(const juce::StringArray& args)
{
    if (args.size() < 2)
        return usage();

    const juce::File pluginPath = argFile(args[1]);
    juce::File midiPath, outPath = argFile("taplo-render.wav"), loadState, saveState;
    bool allChannels = false;
    double rate = 48000.0;
    int block = 512;
    for (int i = 2; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--midi" && hasValue)
            midiPath = argFile(args[++i]);
        else if (a == "--out" && hasValue)
            outPath = argFile(args[++i]);
        else if (a == "--all-channels")
            allChannels = true;
        else if (a == "--rate" && hasValue)
            rate = args[++i].getDoubleValue();
        else if (a == "--block" && hasValue)
            block = args[++i].getIntValue();
        else if (a == "--load-state" && hasValue)
            loadState = argFile(args[++i]);
        else if (a == "--save-state" && hasValue)
            saveState = argFile(args[++i]);
        else
            return usage();
    }
    if (rate < 8000.0 || rate > 384000.0 || block < 1 || block > 65536)
    {
        std::cerr << "bad rate or block size\n";
        return 2;
    }

    juce::String error;
    taplo_host::HostedPlugin host;
    auto plugin = host.load(pluginPath, rate, block, error);
    if (plugin == nullptr)
    {
        std::cerr << "cannot load plug-in: " << error << "\n";
        return 1;
    }

    if (loadState != juce::File())
    {
        juce::MemoryBlock state;
        if (!loadState.loadFileAsData(state))
        {
            std::cerr << "cannot read state " << loadState.getFullPathName() << "\n";
            return 1;
        }
        if (!taplo_host::setOwnState(*plugin, state, error))
        {
            std::cerr << "cannot load state: " << error << "\n";
            return 1;
        }
    }

    juce::MidiBuffer midi;
    int length = 0;
    if (midiPath != juce::File())
    {
        if (!taplo_host::readMidiFile(midiPath, rate, midi, length, error))
        {
            std::cerr << error << "\n";
            return 1;
        }
    }
    else
    {
        midi = taplo_host::builtInBeat(rate, length);
    }

    taplo_host::SimplePlayHead playHead;
    playHead.sampleRate = rate;
    plugin->setPlayHead(&playHead);
    plugin->prepareToPlay(rate, block);

    const int pluginChannels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    const int wanted = allChannels ? 26 : 2;
    const int outChannels = std::min(wanted, plugin->getTotalNumOutputChannels());
    if (outChannels < wanted)
        std::cerr << "note: the plug-in offers " << plugin->getTotalNumOutputChannels() << " output channels\n";

    juce::AudioBuffer<float> result(outChannels, length);
    result.clear();
    juce::AudioBuffer<float> buffer(pluginChannels, block);
    juce::MidiBuffer blockMidi;
    for (int pos = 0; pos < length; pos += block)
    {
        const int n = std::min(block, length - pos);
        buffer.setSize(pluginChannels, n, false, false, true);
        buffer.clear();
        blockMidi.clear();
        blockMidi.addEvents(midi, pos, n, -pos);
        plugin->processBlock(buffer, blockMidi);
        playHead.advance(n);
        juce::String problem;
        if (!taplo_host::checkSamples(buffer, n, problem))
        {
            std::cerr << "bad output at sample " << pos << ": " << problem << "\n";
            return 1;
        }
        for (int ch = 0; ch < outChannels; ++ch)
            result.copyFrom(ch, pos, buffer, ch, 0, n);
    }
    plugin->releaseResources();

    if (saveState != juce::File())
    {
        juce::MemoryBlock state;
        if (!taplo_host::getOwnState(*plugin, state, error))
        {
            std::cerr << "cannot save state: " << error << "\n";
            return 1;
        }
        if (!saveState.replaceWithData(state.getData(), state.getSize()))
        {
            std::cerr << "cannot write state " << saveState.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "state: " << saveState.getFullPathName() << " (" << state.getSize() << " bytes)\n";
    }

    outPath.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(outPath.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream != nullptr ? wav.createWriterFor(stream.get(), rate, static_cast<unsigned int>(outChannels), 24, {}, 0)
                          : nullptr);
    if (writer == nullptr)
    {
        std::cerr << "cannot write " << outPath.getFullPathName() << "\n";
        return 1;
    }
    stream.release(); // the writer owns the stream now
    writer->writeFromAudioSampleBuffer(result, 0, result.getNumSamples());
    writer.reset();

    const float peak = result.getMagnitude(0, result.getNumSamples());
    const juce::String peakText =
        peak > 0.0f ? juce::String(juce::Decibels::gainToDecibels(peak), 2) + " dBFS" : juce::String("silent (-inf dBFS)");
    if (allChannels)
    {
        // Peak of every stereo output: the main pair, the two groups, the ten drums.
        for (int pair = 0; pair * 2 + 1 < outChannels; ++pair)
        {
            const juce::String name = pair == 0 ? "main" : pair < 3 ? "group " + juce::String(pair) : "drum " + juce::String(pair - 2);
            const float p = std::max(result.getMagnitude(2 * pair, 0, result.getNumSamples()),
                                     result.getMagnitude(2 * pair + 1, 0, result.getNumSamples()));
            std::cout << "output " << name << " peak " << p << "\n";
        }
    }
    std::cout << "wrote " << outPath.getFullPathName() << " (" << outChannels << " channels, "
              << juce::String(length / rate, 2) << " s at " << rate << " Hz)\n"
              << "peak: " << peak << " (" << peakText << ")\n";
    return 0;
}
// Bank index of a hosted parameter: from an ID that ends in "param_<n>" (LV2),
// else its position among the plug-in's own parameters (VST3 keeps their order).
int bankIndexOf(juce::AudioProcessorParameter& param, int position)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(&param))
    {
        const auto id = hosted->getParameterID();
        const int at = id.lastIndexOf("param_");
        if (at >= 0 && id.substring(at + 6).containsOnly("0123456789") && id.length() > at + 6)
            return id.substring(at + 6).getIntValue();
    }
    return position;
}

int params(const juce::StringArray& args)
{
    if (args.size() != 2)
        return usage();
    const double rate = 48000.0;
    const int block = 512;
    juce::String error;
    taplo_host::HostedPlugin host;
    auto plugin = host.load(argFile(args[1]), rate, block, error);
    if (plugin == nullptr)
    {
        std::cerr << "cannot load plug-in: " << error << "\n";
        return 1;
    }
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* param : plugin->getParameters())
        if (param != plugin->getBypassParameter() && !param->getName(1024).startsWith("MIDI CC "))
            own.push_back(param);

    std::vector<float> fresh;
    for (auto* param : own)
        fresh.push_back(param->getValue());

    taplo_host::SimplePlayHead playHead;
    playHead.sampleRate = rate;
    plugin->setPlayHead(&playHead);
    plugin->prepareToPlay(rate, block);
    juce::AudioBuffer<float> buffer(std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()),
                                    block);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin->processBlock(buffer, midi);
    // Values the plug-in sent from its thread may reach the host's parameters through the message queue.
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
    plugin->releaseResources();

    std::vector<std::pair<int, juce::String>> lines;
    for (size_t i = 0; i < own.size(); ++i)
        lines.emplace_back(bankIndexOf(*own[i], static_cast<int>(i)),
                           juce::String(fresh[i], 9) + " " + juce::String(own[i]->getValue(), 9) + " " +
                               juce::String(own[i]->getDefaultValue(), 9));
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, text] : lines)
        std::cout << "param_" << index << " " << text << "\n";
    return 0;
}

// Runs taplo_make_kit, found beside this program or up to three folders above it.
int makeKit(const juce::StringArray& args)
{
    auto dir = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    juce::File tool;
    for (int up = 0; up < 4 && !tool.existsAsFile(); ++up, dir = dir.getParentDirectory())
        tool = dir.getChildFile("taplo_make_kit");
    if (!tool.existsAsFile())
    {
        std::cerr << "taplo_make_kit is not built beside taplo_host\n";
        return 1;
    }
    juce::StringArray command(tool.getFullPathName());
    for (int i = 1; i < args.size(); ++i)
        command.add(args[i]);
    juce::ChildProcess child;
    if (!child.start(command))
    {
        std::cerr << "cannot run " << tool.getFullPathName() << "\n";
        return 1;
    }
    std::cout << child.readAllProcessOutput();
    return static_cast<int>(child.getExitCode());
}
} // namespace

int main(int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    if (args.isEmpty())
        return usage();

    if (args[0] == "render")
        return render(args);
    if (args[0] == "make-kit")
        return makeKit(args);
    if (args[0] == "params")
        return params(args);
    if (args[0] == "restore-check")
    {
        if (args.size() < 2)
            return usage();
        int failures = 0;
        for (int i = 1; i < args.size(); ++i)
            failures += taplo_host::checkRestoreVisibility(argFile(args[i]));
        std::cout << (failures == 0 ? "restore-check: all checks passed\n" : "restore-check: FAILED\n");
        return failures == 0 ? 0 : 1;
    }
    if (args[0] == "validate")
    {
        if (args.size() < 2)
            return usage();
        int first = 1;
        juce::File shots;
        if (args[1] == "--shots")
        {
            if (args.size() < 4)
                return usage();
            shots = argFile(args[2]);
            if (!shots.createDirectory())
            {
                std::cerr << "cannot create " << shots.getFullPathName() << "\n";
                return 1;
            }
            first = 3;
        }
        int failures = 0;
        for (int i = first; i < args.size(); ++i)
            failures += taplo_host::validatePlugin(argFile(args[i]), shots);
        std::cout << (failures == 0 ? "validate: all checks passed\n" : "validate: FAILED\n");
        return failures == 0 ? 0 : 1;
    }
    return usage();
}
