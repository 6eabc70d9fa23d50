/*
 * Loads a VST3 or LV2 plug-in through JUCE's format classes, supplies MIDI to play into it, checks
 * the audio it returns, and converts between a host's saved state and the plug-in's own block
 * inside it. An instance from load() can be passed to getOwnState and setOwnState, which choose
 * the wrapping by the format name in its description. MIDI positions and lengths are in samples at
 * the rate the caller passes, so that rate has to match the one used for rendering. Failures come
 * back as null or false, with a text in a string argument.
 */
#include "HostedPlugin.h"

#include <cfloat>
#include <cstring>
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
    // Position in quarter notes: 44100 samples at 44100 Hz are one second, which at 120 bpm is
    // 2.0. The caller has to keep sampleRate equal to the rendering rate, or time and beat drift
    // away from the audio.
    info.setPpqPosition(static_cast<double>(samples) / sampleRate * bpm / 60.0);
    return info;
}

HostedPlugin::HostedPlugin()
{
    // The manager takes ownership of both formats. load() later picks between them by name.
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
    // A format is asked only when both its name and the file extension fit. Matches are appended
    // to found.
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

    // Candidates are tried in order and the first that can be created wins. With several LV2
    // descriptions only the one with the expected name is tried; a single one is tried whatever
    // its name.
    for (auto* description : found)
    {
        // An LV2 folder may hold other bundles: take the one that lives at path.
        if (path.hasFileExtension(".lv2") && description->name != "OzmiTaplo2" && found.size() > 1)
            continue;
        auto instance = formats.createPluginInstance(*description, sampleRate, blockSize, error);
        if (instance != nullptr)
            return instance;
    }
    // Keeps the more specific message that a failed creation may have left.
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
        // Each position is rounded from the start of the beat, so rounding errors do not add up.
        // At 44100 Hz a sixteenth is 5512.5 samples: step 1 falls on 5513 and step 2 on 11025.
        const int pos = static_cast<int>(std::lround(step * sixteenth * sampleRate));
        // One sample before the next step, so a note repeated there is released before it starts
        // again.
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
    // 32 sixteenths of 0.125 s make 4 s, and one more second leaves room for the last notes to
    // ring out: 220500 samples at 44100 Hz.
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
    // Applies the file's tempo events to all tracks. It must come before the loop, which reads the
    // timestamps as seconds and skips meta events.
    midiFile.convertTimestampTicksToSeconds();
    double last = 0.0;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto* track = midiFile.getTrack(t);
        for (const auto* holder : *track)
        {
            const auto& m = holder->message;
            // Skipped events do not count towards the length either, so a late end-of-track mark
            // does not extend it.
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            const double seconds = std::max(0.0, m.getTimeStamp());
            last = std::max(last, seconds);
            // MidiBuffer inserts by position, so tracks read one after another still end up in
            // time order. The buffer is not cleared first; events already in it stay.
            result.addEvent(m, static_cast<int>(std::lround(seconds * sampleRate)));
        }
    }
    // One second of tail after the last event. A file with no playable events gives a length of
    // one second.
    lengthInSamples = static_cast<int>(std::lround((last + 1.0) * sampleRate));
    return true;
}

namespace
{
bool isFormat(juce::AudioPluginInstance& plugin, const char* name)
{
    return plugin.getPluginDescription().pluginFormatName == name;
}

// The LV2 wrapper keeps the block as one string property, "<size>.<base64>".
const char* const lv2StateKey = ":StateString> \"";

// Sets start to the first character after the opening quote and end to the closing quote, which is
// not part of the value. A missing closing quote gives -1, so it fails the last test just as an
// empty value does.
bool findLv2StateString(const juce::String& turtle, int& start, int& end)
{
    start = turtle.indexOf(lv2StateKey);
    if (start < 0)
        return false;
    start += static_cast<int>(std::strlen(lv2StateKey));
    end = turtle.indexOfChar(start, '"');
    return end > start;
}
} // namespace

bool getOwnState(juce::AudioPluginInstance& plugin, juce::MemoryBlock& own, juce::String& error)
{
    juce::MemoryBlock outer;
    plugin.getStateInformation(outer);
    own.reset();
    if (isFormat(plugin, "VST3"))
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(outer.getData(), static_cast<int>(outer.getSize()));
        const auto* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
        if (component == nullptr || !own.fromBase64Encoding(component->getAllSubText()))
        {
            error = "no component state in the VST3 state";
            return false;
        }
        // The wrapper appends: int64 0, its private data, int64 size of that data, "JUCEPrivateData".
        static const char magic[] = "JUCEPrivateData";
        const size_t magicSize = sizeof(magic) - 1;
        auto size = own.getSize();
        const auto* bytes = static_cast<const char*>(own.getData());
        // The smallest trailer is the 15-character mark plus two 8-byte numbers, 31 bytes. A state
        // without the mark at its end is returned whole.
        if (size >= magicSize + 16 && std::memcmp(bytes + size - magicSize, magic, magicSize) == 0)
        {
            juce::uint64 privateSize = 0;
            // Copied because the number may sit at an offset that is not aligned for a direct
            // 64-bit read.
            std::memcpy(&privateSize, bytes + size - magicSize - 8, 8);
            if (privateSize + magicSize + 16 > size)
            {
                error = "bad private data in the VST3 state";
                return false;
            }
            // With 4 private bytes, 4 + 15 + 16 = 35 bytes are cut from the end.
            size -= static_cast<size_t>(privateSize) + magicSize + 16;
            own.setSize(size);
        }
        return true;
    }
    if (isFormat(plugin, "LV2"))
    {
        const auto turtle = outer.toString();
        int start = 0, end = 0;
        if (!findLv2StateString(turtle, start, end) || !own.fromBase64Encoding(turtle.substring(start, end)))
        {
            error = "no state string in the LV2 state";
            return false;
        }
        return true;
    }
    own = outer;
    return true;
}

bool setOwnState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& own, juce::String& error)
{
    if (isFormat(plugin, "VST3"))
    {
        // Builds a fresh state with just the component element that getOwnState looks for, and
        // adds no private trailer.
        juce::XmlElement state("VST3PluginState");
        state.createNewChildElement("IComponent")->addTextElement(own.toBase64Encoding());
        juce::MemoryBlock outer;
        juce::AudioProcessor::copyXmlToBinary(state, outer);
        // setStateInformation returns nothing, so true here means the state was handed over, not
        // that the plug-in accepted it.
        plugin.setStateInformation(outer.getData(), static_cast<int>(outer.getSize()));
        return true;
    }
    if (isFormat(plugin, "LV2"))
    {
        // The instance's own state with its block replaced.
        juce::MemoryBlock outer;
        plugin.getStateInformation(outer);
        auto turtle = outer.toString();
        int start = 0, end = 0;
        if (!findLv2StateString(turtle, start, end))
        {
            error = "no state string in the LV2 state";
            return false;
        }
        // The base64 form of a MemoryBlock begins with its own size, so a block of another length
        // fits between the same quotes and the rest of the text stays as it was.
        turtle = turtle.replaceSection(start, end - start, own.toBase64Encoding());
        plugin.setStateInformation(turtle.toRawUTF8(), static_cast<int>(turtle.getNumBytesAsUTF8()));
        return true;
    }
    plugin.setStateInformation(own.getData(), static_cast<int>(own.getSize()));
    return true;
}

bool checkSamples(const juce::AudioBuffer<float>& buffer, int numSamples, juce::String& problem)
{
    // Goes channel by channel, so a bad sample late in channel 0 is reported before an earlier one
    // in channel 1. numSamples must not exceed the buffer's length.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* data = buffer.getReadPointer(ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            // Zero is accepted; only non-zero values smaller in size than FLT_MIN count as
            // subnormal.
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
