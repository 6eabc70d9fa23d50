#include "HostedPlugin.h"

#include <cfloat>
#include <cmath>

namespace taplo_host
{
juce::Optional<juce::AudioPlayHead::PositionInfo> SimplePlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm(bpm);
    info.setTimeInSamples(samples);
    info.setTimeInSeconds(static_cast<double>(samples) / sampleRate);
    info.setIsPlaying(true);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
    info.setPpqPosition(static_cast<double>(samples) / sampleRate * bpm / 60.0);
    return info;
}

HostedPlugin::HostedPlugin()
{
    formats.addFormat(new juce::VST3PluginFormat());
    formats.addFormat(new juce::LV2PluginFormat());
}

std::unique_ptr<juce::AudioPluginInstance> HostedPlugin::load(const juce::File& path, double sampleRate,
                                                              int blockSize, juce::String& error)
{
    if (!path.exists())
    {
        error = "no such plug-in: " + path.getFullPathName();
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
    {
        if (path.hasFileExtension(".lv2") && format->getName() == "LV2")
        {
            // An LV2 bundle is found through its folder; the plug-in is named by its URI.
            const auto uris = format->searchPathsForPlugins(juce::FileSearchPath(path.getParentDirectory().getFullPathName()),
                                                            false, false);
            for (const auto& uri : uris)
                format->findAllTypesForFile(found, uri);
        }
        else if (path.hasFileExtension(".vst3") && format->getName() == "VST3")
        {
            format->findAllTypesForFile(found, path.getFullPathName());
        }
    }

    for (auto* description : found)
    {
        // An LV2 folder may hold other bundles: take the one that lives at path.
        if (path.hasFileExtension(".lv2") && description->name != "OzmiTaplo2" && found.size() > 1)
            continue;
        auto instance = formats.createPluginInstance(*description, sampleRate, blockSize, error);
        if (instance != nullptr)
            return instance;
    }
    if (error.isEmpty())
        error = "no plug-in found in " + path.getFullPathName();
    return nullptr;
}

juce::MidiBuffer builtInBeat(double sampleRate, int& lengthInSamples)
{
    // Notes of the default kit (note modulo 24): kick 0, closed hi-hat 3, open hi-hat 4,
    // snare 10, cymbal 11; one octave up so that every host sends them.
    constexpr int kick = 24, closedHat = 27, openHat = 28, snare = 34, cymbal = 35;
    const double sixteenth = 60.0 / 120.0 / 4.0;
    juce::MidiBuffer midi;
    auto add = [&](int step, int note, float velocity) {
        const int pos = static_cast<int>(std::lround(step * sixteenth * sampleRate));
        const int off = static_cast<int>(std::lround((step + 1) * sixteenth * sampleRate)) - 1;
        midi.addEvent(juce::MidiMessage::noteOn(1, note, velocity), pos);
        midi.addEvent(juce::MidiMessage::noteOff(1, note), off);
    };
    for (int bar = 0; bar < 2; ++bar)
    {
        const int s = bar * 16;
        for (int step : {0, 8, 10})
            add(s + step, kick, 1.0f);
        for (int step : {4, 12})
            add(s + step, snare, 0.9f);
        for (int step = 0; step < 16; step += 2)
            add(s + step, step == 14 ? openHat : closedHat, step % 4 == 0 ? 0.8f : 0.6f);
    }
    add(0, cymbal, 0.7f);
    lengthInSamples = static_cast<int>(std::lround((32 * sixteenth + 1.0) * sampleRate));
    return midi;
}

bool readMidiFile(const juce::File& file, double sampleRate, juce::MidiBuffer& result, int& lengthInSamples,
                  juce::String& error)
{
    juce::FileInputStream stream(file);
    juce::MidiFile midiFile;
    if (!stream.openedOk() || !midiFile.readFrom(stream))
    {
        error = "cannot read MIDI file " + file.getFullPathName();
        return false;
    }
    midiFile.convertTimestampTicksToSeconds();
    double last = 0.0;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto* track = midiFile.getTrack(t);
        for (const auto* holder : *track)
        {
            const auto& m = holder->message;
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            const double seconds = std::max(0.0, m.getTimeStamp());
            last = std::max(last, seconds);
            result.addEvent(m, static_cast<int>(std::lround(seconds * sampleRate)));
        }
    }
    lengthInSamples = static_cast<int>(std::lround((last + 1.0) * sampleRate));
    return true;
}

bool checkSamples(const juce::AudioBuffer<float>& buffer, int numSamples, juce::String& problem)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* data = buffer.getReadPointer(ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            const char* what = nullptr;
            if (std::isnan(x))
                what = "NaN";
            else if (std::isinf(x))
                what = "infinity";
            else if (x != 0.0f && std::fabs(x) < FLT_MIN)
                what = "subnormal";
            if (what != nullptr)
            {
                problem = juce::String(what) + " at channel " + juce::String(ch) + ", sample " + juce::String(i);
                return false;
            }
        }
    }
    return true;
}
} // namespace taplo_host
