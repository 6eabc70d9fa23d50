// Drawing cost of the knob, the most frequent control of the editor: one 40-pixel
// knob with the 3-D look and thin lines on (the default), and a row of 30 of them
// painted as a page repaints them. Target: under 1 ms per knob.
//
// The editor window: opening it up to its first drum page (the constructor and the
// first tick, which builds slot 0's page with the editor's own page factory; the
// counter "page_built" says whether that factory gave a page), target under 300 ms;
// and one repaint of the mixer page with its children into an image, with its
// background image cached and dirty, target under 5 ms (and, for comparison, after
// a redraw event that makes the rows dirty too).

#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include "gui/AlvendiLookAndFeel.h"
#include "gui/CommonImages.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/SectionPage.h"
#include "gui/editor/MixerPage.h"
#include "gui/editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <memory>
#include <vector>

namespace
{
struct KnobPage
{
    explicit KnobPage(int count) : lookAndFeel(images)
    {
        lookAndFeel.setColorScheme(7);
        page.setLookAndFeel(&lookAndFeel);
        page.setSize(count * 44, 44);
        for (int i = 0; i < count; ++i)
        {
            auto knob = std::make_unique<OzmiJuceKnob>(juce::String(i) + "knob", i % 3 == 0);
            knob->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
            knob->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
            knob->setRotaryParameters(3.7699115f, 8.796459f, false);
            knob->setRange(0.0, 1.0, 0.001);
            knob->setValue((i * 37 % 100) / 100.0, juce::dontSendNotification);
            knob->setBounds(i * 44 + 2, 2, 40, 40);
            page.addAndMakeVisible(*knob);
            knobs.push_back(std::move(knob));
        }
    }
    ~KnobPage()
    {
        knobs.clear();
        page.setLookAndFeel(nullptr);
    }

    Images images;
    AlvendiLookAndFeel lookAndFeel;
    juce::Component page;
    std::vector<std::unique_ptr<OzmiJuceKnob>> knobs;
};

void paintKnobs(benchmark::State& state, int count)
{
    draw_shadows = true;
    thin_line_knobs = true;
    KnobPage page(count);
    juce::Image image(juce::Image::ARGB, page.page.getWidth(), page.page.getHeight(), true);
    int step = 0;
    for (auto _ : state)
    {
        // A different value each time, so the rotated textures move as in use.
        page.knobs[(size_t) (step % count)]->setValue((step % 1000) / 1000.0, juce::dontSendNotification);
        ++step;
        juce::Graphics g(image);
        page.page.paintEntireComponent(g, true);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
    // Seconds per knob (printed with an SI prefix: 105u is 105 microseconds).
    state.counters["per_knob"] = benchmark::Counter((double) count, benchmark::Counter::kIsIterationInvariantRate
                                                                         | benchmark::Counter::kInvert);
}

void BM_Knob40BothSwitchesOn(benchmark::State& state)
{
    paintKnobs(state, 1);
}
BENCHMARK(BM_Knob40BothSwitchesOn)->Unit(benchmark::kMicrosecond);

void BM_ThirtyKnobs40BothSwitchesOn(benchmark::State& state)
{
    paintKnobs(state, 30);
}
BENCHMARK(BM_ThirtyKnobs40BothSwitchesOn)->Unit(benchmark::kMicrosecond);

std::unique_ptr<OzmiTaploAudioProcessor> preparedProcessor()
{
    std::unique_ptr<OzmiTaploAudioProcessor> processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    processor->setRateAndBufferSizeDetails(44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    return processor;
}

std::unique_ptr<OzmiTaploAudioProcessorEditor> openEditor(OzmiTaploAudioProcessor& processor)
{
    return std::unique_ptr<OzmiTaploAudioProcessorEditor>(
        dynamic_cast<OzmiTaploAudioProcessorEditor*>(processor.createEditorIfNeeded()));
}

// Constructor and first tick, as a host opening the window sees them (the processor
// is prepared before). The editor is not put on the desktop: no window-system cost.
void BM_EditorOpenUpToFirstDrumPage(benchmark::State& state)
{
    draw_shadows = true;
    thin_line_knobs = true;
    auto processor = preparedProcessor();
    std::unique_ptr<OzmiTaploAudioProcessorEditor> editor;
    bool pageBuilt = false;
    for (auto _ : state)
    {
        editor = openEditor(*processor);
        editor->timerCallback();
        benchmark::DoNotOptimize(editor->getSectionPage());
        state.PauseTiming();
        if (editor->getShownPageType() < 0)
        {
            state.SkipWithError("the first tick built no page");
            break;
        }
        pageBuilt = editor->getSectionPage() != nullptr;
        editor.reset();
        state.ResumeTiming();
    }
    editor.reset();
    state.counters["page_built"] = pageBuilt ? 1.0 : 0.0;
}
BENCHMARK(BM_EditorOpenUpToFirstDrumPage)->Unit(benchmark::kMillisecond);

// One paint of the mixer page with its rows, boxes and buttons into an image of its
// size. Before each paint (untimed):
//   Cached: nothing; the background image and the rows' images stay from the last paint.
//   Dirty: a redraw event given to the mixer alone marks its background dirty (the
//          wires and boxes are drawn again); the rows keep their images.
//   AfterRedrawEvent: a redraw event on the bus, as a group or type change sends it,
//          marks the background, the note texts and every row dirty.
enum class MixerState
{
    cached,
    dirty,
    afterRedrawEvent
};

void paintMixer(benchmark::State& state, MixerState mode)
{
    draw_shadows = true;
    thin_line_knobs = true;
    auto processor = preparedProcessor();
    auto editor = openEditor(*processor);
    editor->timerCallback();
    auto& mixer = *editor->getMixerPage();
    juce::Image image(juce::Image::ARGB, mixer.getWidth(), mixer.getHeight(), true);
    {
        juce::Graphics g(image);
        mixer.paintEntireComponent(g, true); // builds the cached images
    }
    for (auto _ : state)
    {
        if (mode != MixerState::cached)
        {
            state.PauseTiming();
            if (mode == MixerState::dirty)
                mixer.receiveEvent(EVENT_NEED_REDRAW, 0);
            else
                processor->getEventAggregator()->sendEvent(EVENT_NEED_REDRAW, 1, false);
            state.ResumeTiming();
        }
        juce::Graphics g(image);
        mixer.paintEntireComponent(g, true);
        benchmark::ClobberMemory();
    }
    editor.reset();
}

void BM_MixerRepaintBackgroundCached(benchmark::State& state)
{
    paintMixer(state, MixerState::cached);
}
BENCHMARK(BM_MixerRepaintBackgroundCached)->Unit(benchmark::kMillisecond);

void BM_MixerRepaintBackgroundDirty(benchmark::State& state)
{
    paintMixer(state, MixerState::dirty);
}
BENCHMARK(BM_MixerRepaintBackgroundDirty)->Unit(benchmark::kMillisecond);

void BM_MixerRepaintAfterRedrawEvent(benchmark::State& state)
{
    paintMixer(state, MixerState::afterRedrawEvent);
}
BENCHMARK(BM_MixerRepaintAfterRedrawEvent)->Unit(benchmark::kMillisecond);
} // namespace
