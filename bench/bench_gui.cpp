// Drawing cost of the knob, the most frequent control of the editor: one 40-pixel
// knob with the 3-D look and thin lines on (the default), and a row of 30 of them
// painted as a page repaints them. Target: under 1 ms per knob.

#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include "gui/AlvendiLookAndFeel.h"
#include "gui/CommonImages.h"
#include "gui/OzmiJuceKnob.h"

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
} // namespace
