// Renders the fixed set of cases that the null test compares between two builds
// of the engine, at one sample rate per run:
// - every voice type with its default values, two other value sets, and every
//   value at 0 and at 1 (mono, the first and last distortion kinds and the
//   other modes at their ends), four hits each;
// - every voice type's full decay: one hit at its default values and the tail
//   until the voice has ended;
// - the whole default kit through the sequencer, strips, reverb and echo, with
//   the strips', reverb's and echo's values at their defaults, at two other value
//   sets, at 0 and at 1.
//
//   taplo_null_render <sample rate> <output folder>
//
// Writes one file per case, <case>.f32: little-endian int32 values (channels,
// frames, channels kept), then for each output channel that is not silent
// throughout its index (int32) and its frames (float32). The same source is built
// against the code under test and against the reference commit (tests/null/
// make-reference.sh). The engine's random sources are process-wide sequences, so
// both builds must render the same cases in the same order from a fresh process;
// the kick's pre-render passes are waited for after every block, so which hits
// play the pre-rendered buffer never depends on thread timing.

#include "core/EngineClock.h"
#include "core/PluginProcessor.h"
#include "core/SequencerPattern.h"
#include "core/debug.h"
#include "core/globalStuff.h"

#include <JuceHeader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
class StoppedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setIsPlaying(false);
        return info;
    }
};

// Block sizes cycled through, so that chunked inner loops meet every kind of edge.
const int blockPattern[] = {256, 100, 64, 333, 17, 512, 1, 129};

struct Rig
{
    StoppedPlayHead playHead;
    ManualEngineClock clock;
    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    double rate = 44100.0;
    juce::int64 audioMicroseconds = 0;
    int blockIndex = 0;

    Rig(double sampleRate, const int* types) : rate(sampleRate)
    {
        processor.reset(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
        if (types != nullptr)
            for (int i = 0; i < DrumSetup::numSlots; ++i)
                processor->drumSetup.drumType[i] = types[i];
        processor->drumSetup.updateStartNoteMap();
        processor->getSynth()->setClock(&clock);
        processor->setPlayHead(&playHead);
        processor->setRateAndBufferSizeDetails(rate, 512);
        processor->prepareToPlay(rate, 512);
        processor->getSynth()->updateNoteToSlot();
        waitForPreRenders();
    }

    ~Rig() { processor->setPlayHead(nullptr); }

    void waitForPreRenders()
    {
        auto synth = processor->getSynth();
        for (int i = 0; i < TAPLO_NUM_SLOTS; ++i)
            while (!synth->getDrumSlot(i).getUpdateKickBufferThread().waitForPass(1000))
            {
            }
    }

    // Renders `frames` frames with the given note-ons (frame, note, velocity) into
    // out (channel-major, appended).
    struct Hit
    {
        int frame;
        int note;
        float velocity;
    };
    void render(int frames, const std::vector<Hit>& hits, std::vector<std::vector<float>>& out)
    {
        const int channels = processor->getTotalNumOutputChannels();
        out.resize(static_cast<size_t>(channels));
        juce::AudioBuffer<float> buffer(channels, 512);
        juce::MidiBuffer midi;
        int done = 0;
        while (done < frames)
        {
            const int block = juce::jmin(frames - done,
                                         blockPattern[blockIndex++ % static_cast<int>(std::size(blockPattern))]);
            buffer.setSize(channels, block, false, false, true);
            buffer.clear();
            midi.clear();
            for (const auto& h : hits)
                if (h.frame >= done && h.frame < done + block)
                    midi.addEvent(juce::MidiMessage::noteOn(1, h.note, h.velocity), h.frame - done);
            processor->processBlock(buffer, midi);
            for (int ch = 0; ch < channels; ++ch)
                out[static_cast<size_t>(ch)].insert(out[static_cast<size_t>(ch)].end(), buffer.getReadPointer(ch),
                                                    buffer.getReadPointer(ch) + block);
            done += block;
            // The clock follows the audio; pre-render passes end before the next block.
            const juce::int64 next = audioMicroseconds + static_cast<juce::int64>(1.0e6 * block / rate);
            clock.advanceMs(next / 1000 - audioMicroseconds / 1000);
            audioMicroseconds = next;
            waitForPreRenders();
        }
    }
};

bool writeCase(const std::string& folder, const std::string& name, const std::vector<std::vector<float>>& data)
{
    // Channels that stay silent throughout are left out (most extra outputs).
    const std::string path = folder + "/" + name + ".f32";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::vector<std::int32_t> kept;
    for (size_t ch = 0; ch < data.size(); ++ch)
        for (float x : data[ch])
            if (x != 0.0f)
            {
                kept.push_back(static_cast<std::int32_t>(ch));
                break;
            }
    const std::int32_t header[3] = {static_cast<std::int32_t>(data.size()),
                                    data.empty() ? 0 : static_cast<std::int32_t>(data[0].size()),
                                    static_cast<std::int32_t>(kept.size())};
    bool ok = std::fwrite(header, sizeof header, 1, f) == 1;
    for (const auto ch : kept)
    {
        const auto& channel = data[static_cast<size_t>(ch)];
        ok = ok && std::fwrite(&ch, sizeof ch, 1, f) == 1
             && std::fwrite(channel.data(), sizeof(float), channel.size(), f) == channel.size();
    }
    return std::fclose(f) == 0 && ok;
}

// A value in [0.05, 0.95] fixed by the three numbers.
double valueFor(int type, int set, int local)
{
    std::uint32_t h = static_cast<std::uint32_t>(type * 7919 + set * 104729 + local * 1299709) ^ 0x9E3779B9u;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return 0.05 + 0.9 * static_cast<double>(h % 10000u) / 10000.0;
}

int noteForSlot(const DrumSetup& setup, int slot)
{
    for (int n = 0; n < DrumSetup::numNotes; ++n)
        if (setup.noteToSection(n) == slot)
            return n;
    return -1;
}

// The value sets of the voice and kit cases: the defaults, two sets of values
// spread over [0.05, 0.95], and every value at 0 and at 1.
enum class Set
{
    defaults,
    spread1,
    spread2,
    zeros,
    ones
};
const Set allSets[] = {Set::defaults, Set::spread1, Set::spread2, Set::zeros, Set::ones};
const char* setName(Set set)
{
    switch (set)
    {
    case Set::defaults: return "set0";
    case Set::spread1: return "set1";
    case Set::spread2: return "set2";
    case Set::zeros: return "zeros";
    case Set::ones: return "ones";
    }
    return "?";
}

// The local value that chooses a voice type's distortion kind (kind / 100), or -1.
int distortionKindLocal(int type)
{
    switch (type)
    {
    case DRUM_TYPE_KICK: return 24;
    case DRUM_TYPE_TOM:
    case DRUM_TYPE_SNARE: return 8;
    case DRUM_TYPE_SAMPLE:
    case DRUM_TYPE_ZINTU: return 4;
    default: return -1;
    }
}

// Seconds a single hit at the default values is rendered for: the voice has
// ended well before (the test checks that the slot's own output ends silent).
double tailSeconds(int type)
{
    switch (type)
    {
    case DRUM_TYPE_KICK: return 1.0;
    case DRUM_TYPE_TOM: return 0.6;
    case DRUM_TYPE_CYMBAL: return 1.5;
    case DRUM_TYPE_SAMPLE: return 3.5; // the sample is 2.7 s long
    case DRUM_TYPE_ZINTU: return 1.0;
    default: return 0.5;
    }
}

bool renderVoices(double rate, const std::string& folder)
{
    const char* names[] = {"kick", "hihat", "tom", "snare", "cymbal", "sample", "zintu"};
    int types[DrumSetup::numSlots];
    for (int i = 0; i < DrumSetup::numSlots; ++i)
        types[i] = DRUM_TYPE_DUMMY;
    for (int t = 0; t < 7; ++t)
        types[t] = t; // slot t holds drum type t
    Rig rig(rate, types);
    auto* processor = rig.processor.get();
    auto synth = processor->getSynth();

    if (auto thumps = getAllThumps(); thumps != nullptr && !thumps->empty())
        synth->getDrumSlot(DRUM_TYPE_SAMPLE).loadThump(thumps->front());

    bool ok = true;
    for (int t = 0; t < 7; ++t)
    {
        const int note = noteForSlot(processor->drumSetup, t);
        const bool twoNotes = note >= 0 && processor->drumSetup.noteToSection(note + 1) == t;
        ParamValue* local = processor->getParams() + TAPLO_PARAMS_PER_SECTION * t;
        double defaults[TAPLO_PARAMS_PER_SECTION];
        for (int l = 0; l < TAPLO_PARAMS_PER_SECTION; ++l)
            defaults[l] = local[l];

        for (const Set set : allSets)
        {
            const int spread = set == Set::spread1 ? 1 : 2;
            for (int l = 0; l < TAPLO_PARAMS_PER_SECTION; ++l)
            {
                double v = defaults[l];
                // Pan, volume and group stay; the other values move.
                if (set != Set::defaults && l != 46 && l != 47 && l != 49)
                {
                    if (set == Set::zeros || set == Set::ones)
                        v = set == Set::ones ? 1.0 : 0.0;
                    else if (l == distortionKindLocal(t))
                        v = 0.01 * spread; // distortion kinds 1 and 2
                    else
                        v = valueFor(t, spread, l);
                }
                processor->setParameterValue(TAPLO_PARAMS_PER_SECTION * t + l, v);
            }
            std::vector<Rig::Hit> hits;
            if (note >= 0)
            {
                const int r = static_cast<int>(rate);
                hits.push_back({0, note, 1.0f});
                hits.push_back({r * 12 / 100, twoNotes ? note + 1 : note, 0.8f});
                hits.push_back({r * 30 / 100, note, 0.5f});
                hits.push_back({r * 31 / 100, twoNotes ? note + 1 : note, 0.9f});
            }
            std::vector<std::vector<float>> out;
            rig.render(static_cast<int>(rate * 0.5), hits, out);
            ok = writeCase(folder, std::string(names[t]) + "_" + setName(set), out) && ok;
        }

        // The full decay of one hit at the default values, after the voices of
        // the sets above have ended.
        for (int l = 0; l < TAPLO_PARAMS_PER_SECTION; ++l)
            processor->setParameterValue(TAPLO_PARAMS_PER_SECTION * t + l, defaults[l]);
        std::vector<std::vector<float>> out;
        rig.render(static_cast<int>(rate * 2.0), {}, out);
        out.clear();
        rig.render(static_cast<int>(rate * tailSeconds(t)), {{0, note, 1.0f}}, out);
        ok = writeCase(folder, std::string(names[t]) + "_tail", out) && ok;
    }
    return ok;
}

// The strips' (group A, group B, main), the reverb's and the echo's values.
bool isEffectValue(int index)
{
    return (index >= 1000 && index <= 1010) || (index >= 1050 && index <= 1060) || (index >= 1100 && index <= 1110)
           || (index >= 750 && index <= 753) || (index >= 800 && index <= 803);
}

bool renderKit(double rate, const std::string& folder, Set set)
{
    Rig rig(rate, nullptr);
    auto* processor = rig.processor.get();
    processor->sequencerMode = true;
    processor->sequencerLoopMode = 1;
    for (int lane = 0; lane < 10; ++lane)
        for (int step = 0; step < 16; ++step)
            pointInPattern(processor->getSequencerPattern(0), lane, step)->trig = true;
    if (set == Set::defaults)
    {
        processor->setParameter(1000, 0.4f); // reverb sends
        processor->setParameter(1050, 0.4f);
        processor->setParameter(1001, 0.3f); // echo sends
        processor->setParameter(1051, 0.3f);
    }
    else
    {
        for (int index = 0; index < TAPLO_NUM_PARAMS; ++index)
        {
            if (!isEffectValue(index))
                continue;
            double v = set == Set::zeros ? 0.0 : 1.0;
            if (set == Set::spread1 || set == Set::spread2)
                v = valueFor(100, set == Set::spread1 ? 1 : 2, index);
            // The strips' distortion kinds 1 and 3 in the spread sets.
            if ((index == 1003 || index == 1053 || index == 1103) && (set == Set::spread1 || set == Set::spread2))
                v = set == Set::spread1 ? 0.01 : 0.03;
            processor->setParameterValue(index, v);
        }
    }
    std::vector<std::vector<float>> out;
    rig.render(static_cast<int>(rate * 1.2), {{0, 0, 1.0f}}, out);
    return writeCase(folder, set == Set::defaults ? std::string("kit") : std::string("kit_") + setName(set), out);
}

bool renderKits(double rate, const std::string& folder)
{
    bool ok = true;
    for (const Set set : allSets)
        ok = renderKit(rate, folder, set) && ok;
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <sample rate> <output folder>\n", argv[0]);
        return 2;
    }
    const double rate = std::atof(argv[1]);
    const std::string folder = argv[2];
    if (!(rate >= 8000.0 && rate <= 384000.0) || !juce::File(folder).createDirectory())
    {
        std::fprintf(stderr, "bad rate or folder\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    taplo_log::setQuiet(true);
    const bool ok = renderVoices(rate, folder) && renderKits(rate, folder);
    return ok ? 0 : 1;
}
