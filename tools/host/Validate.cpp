// The validator: what trusted plug-in validators check, headless, on one build.

#include "HostedPlugin.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace taplo_host
{
namespace
{
class Report
{
public:
    void check(bool ok, const juce::String& what)
    {
        if (ok)
            return;
        ++failures;
        if (++shown <= 40)
            std::cout << "  FAIL: " << what << "\n";
    }
    void info(const juce::String& what) { std::cout << "  " << what << "\n"; }
    int failures = 0;

private:
    int shown = 0;
};

// Plays blocks with notes and checks every sample; the last block is `extraLast`
// samples long (0: none).
void play(juce::AudioPluginInstance& p, Report& report, double rate, int block, int numBlocks, int extraLast,
          const juce::String& where)
{
    const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, std::max(block, extraLast));
    juce::MidiBuffer midi;
    const int noteSpacing = std::max(1, static_cast<int>(rate / 16.0));
    juce::int64 pos = 0;
    int note = 0;
    bool failed = false;
    for (int b = 0; b < numBlocks + (extraLast > 0 ? 1 : 0) && !failed; ++b)
    {
        const int n = b < numBlocks ? block : extraLast;
        buffer.setSize(channels, n, false, false, true);
        buffer.clear();
        midi.clear();
        for (juce::int64 t = ((pos + noteSpacing - 1) / noteSpacing) * noteSpacing; t < pos + n; t += noteSpacing)
        {
            midi.addEvent(juce::MidiMessage::noteOn(1, 24 + (note % 12), 0.9f), static_cast<int>(t - pos));
            ++note;
        }
        p.processBlock(buffer, midi);
        juce::String problem;
        if (!checkSamples(buffer, n, problem))
        {
            report.check(false, where + ", block " + juce::String(b) + " (" + juce::String(n) + " samples): " + problem);
            failed = true;
        }
        pos += n;
    }
}

std::vector<float> values(juce::AudioPluginInstance& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back(param->getValue());
    return v;
}

// The plug-in's own parameters: what the wrapper or the host adds (bypass, MIDI
// controller parameters) is left out.
std::vector<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& p)
{
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* param : p.getParameters())
        if (param != p.getBypassParameter() && !param->getName(1024).startsWith("MIDI CC "))
            own.push_back(param);
    return own;
}

void flushParameters(juce::AudioPluginInstance& p)
{
    // Hosts hand parameter changes to the plug-in with the next block.
    juce::AudioBuffer<float> buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 64);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
}

// Grabs the screen with ImageMagick's import into file; the picture, or an invalid one.
juce::Image grabScreen(const juce::File& file)
{
    file.deleteFile();
    juce::ChildProcess import;
    if (!import.start(juce::StringArray{ "import", "-window", "root", file.getFullPathName() }))
        return {};
    if (!import.waitForProcessToFinish(30000) || import.getExitCode() != 0)
    {
        import.kill();
        return {};
    }
    return juce::ImageFileFormat::loadFrom(file);
}

// Runs every pending message, X events waiting in Xlib's queue included (see
// deliverQueuedXEvents); returns how often such events were found and delivered.
int dispatchPending()
{
    int delivered = 0;
    for (;;)
    {
        if (juce::dispatchNextMessageOnSystemQueue(true))
            continue;
        if (!deliverQueuedXEvents())
            return delivered;
        ++delivered;
    }
}

int pumpMessages(double ms)
{
    int delivered = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (juce::Time::getMillisecondCounterHiRes() - start < ms)
    {
        delivered += dispatchPending();
        juce::Thread::sleep(5);
    }
    return delivered;
}

// The editor's mixer area on the screen shows the mixer: no loading grey, and the
// many colours of its textures and controls (an empty or unpainted window has few).
// A busy machine may not have painted yet: the screen is grabbed again, with the
// message loop running in between, until it shows the mixer or 30 s have passed.
// Returns how often X events were delivered from Xlib's queue meanwhile.
int checkMixerOnScreen(juce::AudioProcessorEditor& editor, const juce::File& shot, Report& report,
                       const juce::String& where)
{
    int delivered = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::String problem;
    int grey = 0;
    size_t numColours = 0;
    for (;;)
    {
        const auto image = grabScreen(shot);
        if (!image.isValid())
        {
            report.check(false, where + ": no screenshot (is ImageMagick's import installed?)");
            return delivered;
        }
        const auto area =
            editor.localAreaToGlobal(juce::Rectangle<int>(460, 0, 540, 600)).getIntersection(image.getBounds());
        grey = 0;
        std::set<juce::uint32> colours;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                grey += c.getRed() == 100 && c.getGreen() == 100 && c.getBlue() == 100 ? 1 : 0;
                colours.insert(c.getARGB());
            }
        numColours = colours.size();
        if (area.getWidth() != 540 || area.getHeight() != 600)
            problem = "the mixer area " + area.toString() + " is not on the screen";
        else if (grey * 100 >= area.getWidth() * area.getHeight())
            problem = juce::String(grey) + " pixels of loading grey in the mixer area";
        else if (numColours < 100)
            problem = "only " + juce::String((int) numColours) + " colours in the mixer area (nothing drawn?)";
        else
            problem = {};
        if (problem.isEmpty() || juce::Time::getMillisecondCounterHiRes() - start > 30000.0)
            break;
        delivered += pumpMessages(250.0);
    }
    report.check(problem.isEmpty(), where + ": " + problem + " (screenshot " + shot.getFullPathName() + ")");
    if (problem.isNotEmpty())
    {
        // Which window hides or clips the editor: the X window tree with sizes.
        juce::ChildProcess tree;
        if (tree.start("xwininfo -root -tree"))
            report.info(where + ": windows on the screen:\n" + tree.readAllProcessOutput());
    }
    report.info(where + ": screenshot " + shot.getFullPathName() + ", mixer area " + juce::String(grey) +
                " grey pixels, " + juce::String((int) numColours) + " colours");
    return delivered;
}

// Opens the editor on the desktop, runs the message loop for about a second while
// blocks with notes are played as a host would, and closes it; twice. The plug-in
// is prepared before. With a folder for screenshots, the screen is grabbed before
// each closing and the mixer area checked. The message loop delivers X events that
// waited in Xlib's queue, and says how often it did: the framework's LV2 editor
// frame learns its size only from such an event (the reparenting of its inner
// window), and without it stays 1 x 1 pixel and clips the editor for good.
void openEditorTwice(juce::AudioPluginInstance& p, Report& report, const juce::File& shots)
{
    if (!displayOpens())
    {
        report.check(false, "no X display to open the editor on (run under scripts/with-xvfb.sh)");
        return;
    }
    const double rate = 48000.0;
    const int block = 512;
    p.prepareToPlay(rate, block);
    juce::AudioBuffer<float> buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    for (int round = 1; round <= 2; ++round)
    {
        const juce::String where = "editor, opening " + juce::String(round);
        std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());
        if (editor == nullptr)
        {
            report.check(false, where + ": no editor created");
            break;
        }
        editor->setTopLeftPosition(20, 20);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        int blocks = 0;
        int delivered = 0;
        bool samplesOk = true;
        while (juce::Time::getMillisecondCounterHiRes() - start < 1000.0)
        {
            delivered += dispatchPending();
            buffer.clear();
            midi.clear();
            if (blocks % 8 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 24 + (blocks / 8) % 12, 0.9f), 0);
            p.processBlock(buffer, midi);
            ++blocks;
            juce::String problem;
            if (samplesOk && !checkSamples(buffer, block, problem))
            {
                report.check(false, where + ", block " + juce::String(blocks) + ": " + problem);
                samplesOk = false;
            }
            juce::Thread::sleep(10);
        }
        report.check(editor->isOnDesktop() && editor->isShowing(), where + ": the editor is not showing");
        report.check(editor->getWidth() == 1000 && editor->getHeight() == 600,
                     where + ": the editor is " + juce::String(editor->getWidth()) + " x " +
                         juce::String(editor->getHeight()) + ", not 1000 x 600");
        report.check(p.getActiveEditor() == editor.get(), where + ": the host does not see the open editor");
        if (shots != juce::File())
            delivered += checkMixerOnScreen(
                *editor,
                shots.getChildFile(p.getPluginDescription().pluginFormatName.toLowerCase() + "-editor-" +
                                   juce::String(round) + ".png"),
                report, where);
        editor.reset();
        delivered += pumpMessages(100.0); // the closing's own messages
        report.check(p.getActiveEditor() == nullptr, where + ": an editor remains after closing");
        report.info(where + ": " + juce::String(blocks) + " blocks played with the editor open, closed; X events " +
                    "waiting in Xlib's queue delivered " + juce::String(delivered) + " times");
    }
    p.releaseResources();
}
} // namespace

int validatePlugin(const juce::File& path, const juce::File& shots)
{
    Report report;
    std::cout << "validating " << path.getFullPathName() << "\n";
    HostedPlugin host;
    juce::String error;

    // Open cold, then warm.
    auto start = juce::Time::getMillisecondCounterHiRes();
    auto plugin = host.load(path, 44100.0, 512, error);
    if (plugin == nullptr)
    {
        std::cout << "  FAIL: cannot load: " << error << "\n";
        return 1;
    }
    const double cold = juce::Time::getMillisecondCounterHiRes() - start;
    plugin.reset();
    start = juce::Time::getMillisecondCounterHiRes();
    plugin = host.load(path, 44100.0, 512, error);
    if (plugin == nullptr)
    {
        std::cout << "  FAIL: cannot load a second time: " << error << "\n";
        return 1;
    }
    const double warm = juce::Time::getMillisecondCounterHiRes() - start;
    auto& p = *plugin;
    report.info("format " + p.getPluginDescription().pluginFormatName + ", opened cold in " + juce::String(cold, 1) +
                " ms, warm in " + juce::String(warm, 1) + " ms");

    // What the host sees.
    report.check(p.getName() == "OzmiTaplo2", "name is \"" + p.getName() + "\"");
    report.check(p.acceptsMidi(), "accepts no MIDI");
    report.check(!p.producesMidi(), "produces MIDI");
    report.check(p.getTotalNumInputChannels() == 0, "has audio inputs");
    report.check(p.getTotalNumOutputChannels() >= 2, "has no stereo output");
    report.check(p.hasEditor(), "no editor");
    SimplePlayHead playHead;
    p.setPlayHead(&playHead);
    const auto& params = p.getParameters();
    report.check(params.size() >= 2048, "only " + juce::String(params.size()) + " parameters");
    report.info(juce::String(params.size()) + " parameters, " + juce::String(p.getBusCount(false)) +
                " output buses, " + juce::String(p.getTotalNumOutputChannels()) + " output channels");

    // Rates and block sizes, with notes; then one block larger than prepared.
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        for (int block : {1, 32, 64, 256, 1024, 8192})
        {
            p.releaseResources();
            p.prepareToPlay(rate, block);
            const int numBlocks = std::max(4, static_cast<int>(0.05 * rate / block));
            play(p, report, rate, block, numBlocks, block * 2,
                 juce::String(rate, 0) + " Hz, block " + juce::String(block));
        }
    }
    p.releaseResources();

    // All buses on, then the extras off.
    const auto defaultLayout = p.getBusesLayout();
    const bool allOn = p.enableAllBuses();
    report.info("enable all buses: " + juce::String(allOn ? "ok" : "refused") + ", " +
                juce::String(p.getTotalNumOutputChannels()) + " channels");
    p.prepareToPlay(48000.0, 512);
    play(p, report, 48000.0, 512, 8, 0, "all buses");
    p.releaseResources();

    auto mainOnly = p.getBusesLayout();
    for (int i = 1; i < mainOnly.outputBuses.size(); ++i)
        mainOnly.outputBuses.getReference(i) = juce::AudioChannelSet::disabled();
    const bool extrasOff = p.setBusesLayout(mainOnly);
    const bool fixedPorts = p.getPluginDescription().pluginFormatName == "LV2";
    report.check(extrasOff || fixedPorts, "disabling the extra buses was refused");
    report.info("extra buses off: " + juce::String(extrasOff ? "ok" : "refused (fixed ports)") + ", " +
                juce::String(p.getTotalNumOutputChannels()) + " channels");
    p.prepareToPlay(48000.0, 512);
    play(p, report, 48000.0, 512, 8, 0, "extra buses off");
    p.releaseResources();
    p.setBusesLayout(defaultLayout);

    // Every parameter: name, text, value round trip.
    p.prepareToPlay(44100.0, 512);
    const auto own = ownParameters(p);
    report.check(own.size() == 2048, juce::String(static_cast<int>(own.size())) + " parameters of its own, not 2048");
    report.check(!own.empty() && own[0]->getName(1024) == "1.kick start pitch",
                 "the first parameter is not \"1.kick start pitch\"");
    for (int i = 0; i < params.size(); ++i)
    {
        auto* param = params[i];
        const bool isOwn = std::find(own.begin(), own.end(), param) != own.end();
        const float original = param->getValue();
        const auto name = param->getName(1024);
        report.check(name.isNotEmpty(), "parameter " + juce::String(i) + " has no name");
        report.check(param->getText(original, 1024).isNotEmpty(), "parameter " + juce::String(i) + " has no text");
        const bool twoStates = param->isBoolean() || param->getNumSteps() == 2;
        for (float v : {0.0f, 0.3125f, 1.0f})
        {
            if (twoStates && v != 0.0f && v != 1.0f)
                continue;
            param->setValue(v);
            const float back = param->getValue();
            report.check(std::fabs(back - v) <= 1.0e-6f, "parameter " + juce::String(i) + " \"" + name + "\" set to " +
                                                            juce::String(v) + " reads " + juce::String(back));
        }
        if (isOwn)
        {
            const auto shown = param->getText(0.3125f, 1024);
            const float parsed = param->getValueForText(shown);
            report.check(std::fabs(parsed - 0.3125f) < 1.0e-3f,
                         "parameter " + juce::String(i) + " text \"" + shown + "\" reads back as " + juce::String(parsed));
        }
        param->setValue(original);
    }
    flushParameters(p);
    report.info("parameters checked: " + juce::String(params.size()) + ", " + juce::String(static_cast<int>(own.size())) +
                " of its own");

    // State: random values, then the saved state gives back the values and the same block.
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    const auto before = values(p);
    juce::Random random(1);
    for (auto* param : own)
        param->setValue(random.nextFloat());
    flushParameters(p);
    p.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    flushParameters(p);
    const auto after = values(p);
    int differing = 0;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (std::fabs(before[i] - after[i]) > 1.0e-6f && ++differing <= 5)
            report.check(false, "parameter " + juce::String(static_cast<int>(i)) + " restored as " +
                                    juce::String(after[i]) + ", saved " + juce::String(before[i]));
    juce::MemoryBlock again;
    p.getStateInformation(again);
    report.check(again == saved, "the restored state differs from the saved one (" + juce::String(again.getSize()) +
                                     " vs " + juce::String(saved.getSize()) + " bytes)");
    report.info("state: " + juce::String(saved.getSize()) + " bytes, restored");
    p.releaseResources();

    openEditorTwice(p, report, shots);
    p.setPlayHead(nullptr);
    plugin.reset();

    std::cout << (report.failures == 0 ? "  passed\n" : "  " + juce::String(report.failures).toStdString() + " failures\n");
    return report.failures;
}
} // namespace taplo_host
