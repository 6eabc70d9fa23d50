// Cost of the noise drums: building each granular texture, and rendering each
// voice with its default parameters. "xRealTime" is seconds of audio made per
// second of computing (texture length for a build, rendered length for a voice).

#include "core/EventAggregator.h"
#include "core/globalStuff.h"
#include "voices/AnalogHiHat.h"
#include "voices/CymbalVoice.h"
#include "voices/GranularBuffer.h"
#include "voices/HiHatVoice.h"
#include "voices/SnareVoice.h"
#include "voices/TomVoice.h"
#include "voices/allThumps.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Measures two kinds of work: filling granular textures, and running drum voices on top of them.
// buildTexture serves both, as its result is either timed itself or handed to a hi-hat or cymbal
// voice before timing starts. The two enums double as benchmark arguments and as indices into the
// label arrays. Each benchmark sets the global sample rate before it makes a texture or voice,
// then adds up seconds of audio for its rate counter.
constexpr double sampleRate = 44100.0;

// Makes the protected startVoice callable from outside. The voice is never added to this
// synthesiser, so the shared_ptr in the benchmark stays its owner.
struct VoiceStarter : juce::Synthesiser
{
    using juce::Synthesiser::startVoice;
};

// The order must match the names array in BM_BuildGranularTexture.
enum Texture
{
    hihatTexture,
    snareTexture,
    cymbalTexture
};

std::shared_ptr<GranularBuffer> buildTexture(const std::shared_ptr<EventAggregator>& bus, int which)
{
    std::shared_ptr<GranularBuffer> texture;
    if (which == cymbalTexture)
    {
        texture = std::make_shared<GranularBuffer>(bus, getCymbalThumps()->front(), 512, 0.25f, false, 352800,
                                                   0.2857143f);
        texture->loadThumpFromName("cymbal2");
    }
    else
    {
        // Any value other than the cymbal's or the hi-hat's ends up with the snare sample.
        texture = std::make_shared<GranularBuffer>(bus);
        texture->loadThumpFromName(which == hihatTexture ? "hat3" : "snare1");
    }
    return texture;
}

void BM_BuildGranularTexture(benchmark::State& state)
{
    setGlobalSampleRate(sampleRate);
    auto bus = std::make_shared<EventAggregator>("bench");
    double audioSeconds = 0.0;
    for (auto _ : state)
    {
        // A new texture per iteration, so construction, loading and destruction are all timed.
        auto texture = buildTexture(bus, (int) state.range(0));
        benchmark::DoNotOptimize(texture->getReadPointer(0));
        // A buffer of 176400 samples adds 176400 / 44100 = 4 s per iteration.
        audioSeconds += texture->getGranularBufferSize() / sampleRate;
    }
    state.counters["xRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    static const char* names[] = { "hihat (176400)", "snare (176400)", "cymbal (352800)" };
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_BuildGranularTexture)->Arg(hihatTexture)->Arg(snareTexture)->Arg(cymbalTexture)->Unit(benchmark::kMillisecond);

// A user file at the length cap whose only sound is one short burst: most
// read positions are refused, so each grain searches far.
void BM_GranulateSparseSource(benchmark::State& state)
{
    setGlobalSampleRate(sampleRate);
    auto bus = std::make_shared<EventAggregator>("bench");
    // Made once outside the loop: the timed part is only createFromRawBuffer, refilling the same
    // object.
    GranularBuffer texture(bus, ThumpData(), 383, 0.25f, true);
    juce::AudioBuffer<float> sparse(1, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES);
    sparse.clear();
    // 200 samples from the middle onwards, about 4.5 ms at 44100 Hz; the rest stays at zero.
    for (int i = 0; i < 200; ++i)
        sparse.setSample(0, MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES / 2 + i, 0.5f * std::sin(0.3f * (float) i));
    double audioSeconds = 0.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(texture.createFromRawBuffer(sparse));
        audioSeconds += texture.getGranularBufferSize() / sampleRate;
    }
    state.counters["xRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GranulateSparseSource)->Unit(benchmark::kMillisecond);

// closedHihat and snare must stay first and last, because DenseRange runs from one to the other,
// and the order must match the names array below.
enum Voice
{
    closedHihat,
    openHihat,
    cymbal,
    tom,
    snare
};

// One voice of a slot wired as the voice engine wires it, hit again whenever it ends.
void BM_RenderVoice(benchmark::State& state)
{
    setupFreqTab();
    createWaveTables();
    setGlobalSampleRate(sampleRate);
    const int which = (int) state.range(0);
    const int block = 512;
    // The voices get a raw pointer into this vector, so it must not be resized. Being declared
    // before them, it is destroyed after them.
    std::vector<ParamValue> params(2048, 0.5);
    const int slot = 3;
    auto bus = std::make_shared<EventAggregator>("bench");
    std::shared_ptr<GranularBuffer> texture;
    std::shared_ptr<AnalogHihatBuffer> analog;
    std::shared_ptr<BaseVoice> voice;

    switch (which)
    {
        case closedHihat:
        // Both hi-hats share one set-up; they differ only in the setOpenHihat call after each
        // start.
        case openHihat:
            texture = buildTexture(bus, hihatTexture);
            analog = std::make_shared<AnalogHihatBuffer>(params.data(), slot);
            voice = std::make_shared<HiHatVoice>(texture, params.data(), slot, "hihatvoice_3", bus, analog);
            break;
        case cymbal:
            texture = buildTexture(bus, cymbalTexture);
            analog = std::make_shared<AnalogHihatBuffer>(params.data(), slot);
            voice = std::make_shared<CymbalVoice>(texture, params.data(), slot, "cymbalVoice_3", bus, analog);
            break;
        case tom:
            voice = std::make_shared<TomVoice>(params.data(), slot, "tom voice 3_0");
            break;
        default:
            texture = std::make_shared<GranularBuffer>(bus);
            voice = std::make_shared<SnareVoice>(texture, params.data(), slot, "snare");
            break;
    }
    voice->setDefaultParams();

    VoiceStarter starter;
    juce::AudioBuffer<float> out(2, block);
    double audioSeconds = 0.0;
    for (auto _ : state)
    {
        // Restarting is part of the timed work, so a short voice carries more of the start cost
        // per block.
        if (!voice->isVoiceActive())
        {
            starter.startVoice(voice.get(), new DummySound(), 1, 60, 1.0f);
            // Set again after every start. The cymbal is excluded explicitly, so it is left alone
            // even if the cast succeeds for it.
            if (auto* hat = dynamic_cast<HiHatVoice*>(voice.get()); hat != nullptr && which != cymbal)
                hat->setOpenHihat(which == openHihat);
        }
        // JUCE voices add to the buffer, so without this the blocks would pile up.
        out.clear();
        voice->renderNextBlock(out, 0, block);
        benchmark::DoNotOptimize(out.getReadPointer(0));
        // Counts a full block, 512 / 44100 = 11.6 ms, even when the voice ends partway through it.
        audioSeconds += block / sampleRate;
    }
    state.counters["xRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    static const char* names[] = { "closed hihat", "open hihat", "cymbal", "tom", "snare" };
    state.SetLabel(names[which]);

    // The loop can end in mid-note, so the voice is cut without a tail before it is prepared for
    // destruction.
    voice->stopNote(0.0f, false);
    voice->prepareForDestruction();
}
BENCHMARK(BM_RenderVoice)->DenseRange(closedHihat, snare)->Unit(benchmark::kMicrosecond);
} // namespace
