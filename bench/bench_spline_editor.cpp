// Dragging a point of the sample page's envelope editor on a full-length sample
// (20 s stereo, the longest the player loads) while the kit plays. An audio
// thread runs the processor in 256-sample blocks paced at 44100 Hz, with hits on
// the edited slot and on a second sample slot. Each iteration is one drag step
// on the message thread, 10 ms after the previous one: every step writes the
// block, and at most one step in 100 ms pushes it (rebuilding the sample).
// Counters: "step_worst_ms" the longest step (a step that pushed), "pushes" the
// pushes of the whole drag, "audio_worst_ms" the longest audio block during the
// drag and "audio_period_ms" the time one block has (5.8 ms).

#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/ColorSet.h"
#include "gui/controls/SplineOscillatorEditor.h"
#include "plugin/PluginProcessor.h"
#include "voices/SamplePlayerVoice.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace juce
{
// JUCE defines this internally and leaves it out of its public headers, so the declaration must
// match its signature. With true it returns false at once when no message is pending.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
using Clock = std::chrono::steady_clock;
// Both the size given to prepareToPlay and the size of the blocks rendered and paced by the audio
// thread.
constexpr int kBlock = 256;

juce::MemoryBlock fullLengthSample()
{
    const int frames = MAX_SAMPLE_VOICE_LENGTH_IN_SAMPLES;
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float v = 0.5f * std::sin(0.01f * static_cast<float>(i));
        audio.setSample(0, i, v);
        audio.setSample(1, i, 0.8f * v);
    }
    juce::MemoryBlock block;
    // The writer takes ownership of this stream, hence the bare new; false makes it overwrite the
    // block instead of appending.
    auto* stream = new juce::MemoryOutputStream(block, false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, 44100.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
    // Destroying the writer completes the WAV header and deletes the stream, which trims the block
    // to the bytes written. The block is not a finished file before that.
    writer.reset();
    return block;
}

// Both the event and the original component are c, so p and down are in its own coordinates. down
// is where the button was pressed, the point a drag's distance is measured from.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> p, juce::Point<float> down, bool dragged,
                         juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &c, &c, now, down, now, 1, dragged);
}

struct EditorRig
{
    EditorRig() : processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()))
    {
        processor->setRateAndBufferSizeDetails(44100.0, kBlock);
        processor->prepareToPlay(44100.0, kBlock);
        auto synth = processor->getSynth();
        for (const int slot : { 5, 6 })
        {
            processor->drumSetup.drumType[slot] = DRUM_TYPE_SAMPLE;
            processor->getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, slot, false);
        }
        synth->updateNoteToSlot();
        image = fullLengthSample();
        // The data pointer leads into image, which is a member so that the bytes outlive this
        // constructor.
        const ThumpData sample("long", static_cast<const char*>(image.getData()), static_cast<int>(image.getSize()),
                               "");
        synth->getDrumSlot(5).loadThump(sample);
        synth->getDrumSlot(6).loadThump(sample);
        voice = synth->getDrumSlot(5).getSamplerVoice();
        editor = std::make_unique<SplineOscillatorEditor>("SplineOscillatorEditor",
                                                          processor->getEventAggregator().get(), &colours,
                                                          voice->splineParams, processor.get(), 5);
        editor->setBounds(0, 0, 420, 100);
        editor->setVisible(true);
        editor->setSplineDataParams(voice->splineParams);
        // The editor sits in no window, so nothing else would paint it; this off-screen paint has
        // to come before the first mouseDown.
        juce::Image canvas(juce::Image::ARGB, 420, 100, true);
        juce::Graphics g(canvas);
        editor->paintEntireComponent(g, true); // builds the default curve
    }
    // The editor goes first because it was given raw pointers to the colours, the processor and
    // its event aggregator.
    ~EditorRig()
    {
        editor.reset();
        voice.reset();
        processor.reset();
    }

    std::unique_ptr<OzmiTaploAudioProcessor> processor;
    juce::MemoryBlock image;
    ColorSet colours;
    std::shared_ptr<SamplePlayerVoice> voice;
    std::unique_ptr<SplineOscillatorEditor> editor;
};

void BM_SplineEditorDragStepOnFullLengthSample(benchmark::State& state)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    const int notes[] = { rig.processor->drumSetup.startNoteFor(5), rig.processor->drumSetup.startNoteFor(6) };
    std::atomic<bool> stop{ false };
    std::atomic<bool> dragging{ false };
    std::atomic<double> audioWorst{ 0.0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(rig.processor->getTotalNumOutputChannels(), kBlock);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double>(kBlock / 44100.0);
        auto next = Clock::now();
        for (int k = 0; !stop.load(); ++k)
        {
            midi.clear();
            // One hit every 40 blocks, about 232 ms, on alternating slots: k = 0 plays slot 5, k =
            // 40 slot 6, k = 80 slot 5 again.
            if (k % 40 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, notes[(k / 40) % 2], 1.0f), 0);
            buffer.clear();
            // Read before the block, so one already running when the drag starts is not counted.
            const bool during = dragging.load();
            const auto start = Clock::now();
            rig.processor->processBlock(buffer, midi);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // Separate load and store are enough, as only this thread writes the value.
            if (during && ms > audioWorst.load())
                audioWorst = ms;
            // Deadlines advance by whole periods, so sleep errors do not add up. After an overrun
            // the schedule restarts from now, which avoids a burst of catch-up blocks.
            next += std::chrono::duration_cast<Clock::duration>(period);
            const auto now = Clock::now();
            if (next < now)
                next = now;
            std::this_thread::sleep_until(next);
        }
    });

    int pushes = 0;
    editor.onPush = [&pushes](double) { ++pushes; };
    const juce::Point<float> from(210.0f, 5.0f);
    editor.mouseDown(mouseAt(editor, from, from, false, juce::ModifierKeys::leftButtonModifier));
    dragging = true;
    double worstStep = 0.0;
    int step = 0;
    for (auto _ : state)
    {
        // 200 steps move x from 120 to about 269 while y makes three sine waves between 5 and 95.
        // Step 50 gives phase 0.25 and the point (157.5, 5).
        const float phase = static_cast<float>(step++ % 200) / 200.0f;
        const juce::Point<float> p(120.0f + 150.0f * phase, 50.0f + 45.0f * std::sin(6.2831853f * 3.0f * phase));
        const auto start = Clock::now();
        editor.mouseDrag(mouseAt(editor, p, from, true, juce::ModifierKeys::leftButtonModifier));
        worstStep = std::max(worstStep, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Messages dispatched during the 10 ms wait count neither in the benchmark's time nor in
        // worstStep. The loop sleeps only when the queue is empty.
        state.PauseTiming();
        const auto until = Clock::now() + std::chrono::milliseconds(10);
        while (Clock::now() < until)
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
    editor.mouseUp(mouseAt(editor, from, from, true, juce::ModifierKeys()));
    // Cleared after mouseUp, so audio blocks that overlap the release still count. The join must
    // precede the end of the function, because the thread uses rig and these locals by reference.
    dragging = false;
    stop = true;
    audio.join();
    // The callback refers to the local pushes; it stays set through mouseUp so that a push on
    // release is counted.
    editor.onPush = nullptr;

    state.counters["step_worst_ms"] = worstStep;
    state.counters["pushes"] = pushes;
    state.counters["audio_worst_ms"] = audioWorst.load();
    state.counters["audio_period_ms"] = 1000.0 * kBlock / 44100.0;
}
// 200 iterations cover the 200-step path exactly once, in at least 2 s of waiting.
BENCHMARK(BM_SplineEditorDragStepOnFullLengthSample)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);
} // namespace
