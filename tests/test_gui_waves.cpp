// The waveform displays on real drum slots with synthetic buffers: the kick
// display with its length and its "Save to WAV" menu and save dialog (through
// the menu and dialog seams), the WAV export at the pitch and length the kick was
// rendered with, and its failures (the old file is never lost, the user is told
// through the alert seam), the sample display and its position marker, the thump
// and grain displays with the span of parameter 10, snapshots with pixel checks,
// and a restore on another thread while every display repaints.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "GuiTestHelpers.h"
#include "TestHelpers.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/controls/MainWaveShower.h"
#include "gui/controls/SamplePlayerWaveShower.h"
#include "gui/controls/SamplePositionShower.h"
#include "gui/controls/ThumpWaveShower.h"
#include "gui/controls/WavFileExport.h"
#include "gui/controls/WaveColumns.h"
#include "plugin/PluginProcessor.h"
#include "test_engine_rig.h"
#include "voices/GranularBuffer.h"
#include "voices/SamplePlayerVoice.h"
#include "voices/ThumpPlayer.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

using taplo_test::pixelIs;

namespace
{
const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton(juce::ModifierKeys::rightButtonModifier);
const juce::Colour waveColour(220, 240, 255);
const juce::Colour background((juce::uint8) 100, (juce::uint8) 100, (juce::uint8) 100, (juce::uint8) 100);

// The default kit (0 to 2 kick, 3 and 4 hi-hat, 5 to 7 tom, 8 snare, 9 cymbal)
// with slot 6 a sample player.
struct Kit : engine_test::Rig
{
    explicit Kit(double rate = 44100.0) : engine_test::Rig(true, rate)
    {
        processor->drumSetup.drumType[6] = DRUM_TYPE_SAMPLE;
        processor->getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, 6, false);
    }
    DrumSlot& slot(int n) { return synth()->getDrumSlot(n); }

    // Fills the kick buffer of slot n: `length` rendered frames of f on every
    // channel (the second at -0.5 times the first), rendered at `rate`.
    void setKick(int n, int length, const std::function<float(int)>& f, double rate = 44100.0)
    {
        auto kick = slot(n).getKickBuffer();
        ASSERT_NE(kick, nullptr);
        const juce::ScopedLock tl(g_thumpLock);
        kick->clear();
        for (int c = 0; c < kick->getNumChannels(); ++c)
            for (int i = 0; i < std::min(length, kick->getNumSamples()); ++i)
                kick->setSample(c, i, f(i) * (c == 0 ? 1.0f : -0.5f));
        kick->length = length;
        kick->sampleRate = rate;
    }
    // Channel 0 of the processed thump of kick slot n.
    void setThump(int n, const std::function<float(int)>& f)
    {
        auto player = slot(n).getThumpPlayer();
        ASSERT_NE(player, nullptr);
        const juce::ScopedLock tl(g_thumpLock);
        auto* buffer = player->getThumpBuffer();
        for (int i = 0; i < buffer->getNumSamples(); ++i)
            buffer->setSample(0, i, f(i));
    }
    // Channel 0 of the granular texture of slot n.
    void setTexture(int n, const std::function<float(int)>& f)
    {
        auto granular = slot(n).getGranularBuffer();
        ASSERT_NE(granular, nullptr);
        const juce::ScopedLock sl(slot(n).slotLock);
        for (int i = 0; i < granular->getNumSamples(); ++i)
            granular->setSample(0, i, f(i));
    }
    void loadSample(int n, int frames, const std::function<float(int)>& f)
    {
        std::vector<float> samples((size_t) frames);
        for (int i = 0; i < frames; ++i)
            samples[(size_t) i] = f(i);
        const auto file = dir.file("sample" + juce::String(frames) + ".wav");
        ASSERT_TRUE(taplo_test::writeWav(file, { samples, samples }, 44100.0, 24));
        slot(n).loadThump(ThumpData("", nullptr, 0, file.getFullPathName().toStdString()));
    }
    void setParam(int n, double value) { params()[n] = value; }

    taplo_test::TempDir dir;
};

// HOME points at a folder of the test's while it lives (the trash lives there).
struct ScopedHome
{
    explicit ScopedHome(const juce::File& folder)
    {
        if (const char* old = std::getenv("HOME"))
            previous = old;
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedHome() { setenv("HOME", previous.c_str(), 1); }
    std::string previous;
};

juce::Image paintNow(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
}

int countPixels(const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& test)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test(image.getPixelAt(x, y)) ? 1 : 0;
    return n;
}

bool allTransparent(const juce::Image& image)
{
    return countPixels(image, image.getBounds(), [](juce::Colour c) { return c.getAlpha() != 0; }) == 0;
}

// The mean of samples s .. s + n - 1 of f, in double precision.
double meanOf(const std::function<float(int)>& f, int s, int n)
{
    double sum = 0.0;
    for (int i = s; i < s + n; ++i)
        sum += f(i);
    return sum / n;
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

std::set<juce::String> namesIn(const juce::File& folder)
{
    std::set<juce::String> names;
    for (auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.insert(f.getFileName());
    return names;
}

// A slot lock held by another thread until release().
struct HeldLock
{
    explicit HeldLock(juce::CriticalSection& lock)
        : thread([this, &lock] {
              const juce::ScopedLock sl(lock);
              held = true;
              while (!released.load())
                  std::this_thread::yield();
          })
    {
        while (!held.load())
            std::this_thread::yield();
    }
    ~HeldLock() { release(); }
    void release()
    {
        released = true;
        if (thread.joinable())
            thread.join();
    }
    std::atomic<bool> held{ false }, released{ false };
    std::thread thread;
};

// A stream that fails every write after `limit` bytes, and calls onWrite first.
class ScriptedStream : public juce::OutputStream
{
public:
    ScriptedStream(std::unique_ptr<juce::OutputStream> inner, juce::int64 limit, std::function<void()> onWrite)
        : out(std::move(inner)), remaining(limit), hook(std::move(onWrite))
    {
    }
    void flush() override { out->flush(); }
    bool setPosition(juce::int64 p) override { return out->setPosition(p); }
    juce::int64 getPosition() override { return out->getPosition(); }
    bool write(const void* data, size_t n) override
    {
        if (hook != nullptr)
            std::exchange(hook, nullptr)();
        if ((juce::int64) n > remaining)
            return false;
        remaining -= (juce::int64) n;
        return out->write(data, n);
    }

private:
    std::unique_ptr<juce::OutputStream> out;
    juce::int64 remaining;
    std::function<void()> hook;
};

// The real file steps, each of which a test can make fail.
struct ScriptedFiles : WavExportFiles
{
    std::unique_ptr<juce::OutputStream> createOutput(const juce::File& file) override
    {
        if (failCreate)
            return nullptr;
        auto stream = WavExportFiles::createOutput(file);
        if (stream == nullptr || (writeLimit < 0 && onWrite == nullptr))
            return stream;
        return std::make_unique<ScriptedStream>(std::move(stream),
                                                writeLimit < 0 ? std::numeric_limits<juce::int64>::max() : writeLimit,
                                                onWrite);
    }
    bool rename(const juce::File& from, const juce::File& to) override
    {
        if (failRename != nullptr && failRename(from, to))
            return false;
        return WavExportFiles::rename(from, to);
    }
    juce::File trashFolder() override { return noTrash ? juce::File() : WavExportFiles::trashFolder(); }

    bool failCreate = false;
    juce::int64 writeLimit = -1;
    std::function<void()> onWrite;
    std::function<bool(const juce::File&, const juce::File&)> failRename;
    bool noTrash = false;
};

struct ScopedFiles
{
    explicit ScopedFiles(WavExportFiles* files) : previous(WavFileExport::setFiles(files)) {}
    ~ScopedFiles() { WavFileExport::setFiles(previous); }
    WavExportFiles* previous;
};

float decayingSine(int i)
{
    return i < 11025 ? (float) (std::sin(2.0 * juce::MathConstants<double>::pi * 60.0 * i / 44100.0)
                                * std::exp(-i / 3000.0))
                     : 0.0f;
}

float ramp(int i)
{
    return (float) i * 1.0e-4f - 0.2f;
}

// Every display of the kit under one owner, with the page's look and feel.
class WaveDisplayTest : public ::testing::Test
{
protected:
    void TearDown() override { MainWaveShower::setLastDirOpened(juce::File()); }

    std::unique_ptr<MainWaveShower> kickDisplay(int slot = 0, int w = 300, int h = 101)
    {
        auto d = std::make_unique<MainWaveShower>("kick", kit.processor->getEventAggregator(), kit.processor.get(),
                                                  slot);
        d->setLookAndFeel(&look.lookAndFeel);
        d->setBounds(0, 0, w, h);
        return d;
    }

    taplo_test::TestLook look;
    Kit kit;
};
} // namespace

//==============================================================================
TEST(WaveColumns, MeansPerColumnNeverReadPastTheSource)
{
    const float s[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    struct Case
    {
        int available, index;
        float x, expected;
    };
    const Case cases[] = {
        { 10, 0, 0.0f, 0.0f },    // no span
        { 10, 0, 2.0f, 1.5f },    // samples 0, 1
        { 10, 1, 2.5f, 4.0f },    // floor(2.5) = 2, ceil(2.5) = 3 samples: 3, 4, 5
        { 10, 3, 0.5f, 2.0f },    // one sample, floor(1.5) = 1
        { 10, 3, 3.0f, 10.0f },   // sample 9 only: the source ends
        { 10, 4, 3.0f, 0.0f },    // starts past the end
        { 0, 0, 1.0f, 0.0f },     // empty source
        { 10, 0, 10.0f, 5.5f },   // a one-pixel display over the whole source
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(WaveColumns::getSound(s, c.available, c.index, c.x), c.expected)
            << c.available << " " << c.index << " " << c.x;
    EXPECT_EQ(WaveColumns::getSound(nullptr, 10, 0, 1.0f), 0.0f);

    const std::pair<int, int> lengths[] = { { 0, 0 }, { 22050, 500 }, { 44099, 999 }, { 44100, 1000 }, { 88200, 2000 } };
    for (auto [samples, ms] : lengths)
        EXPECT_EQ(WaveColumns::lengthToMilliseconds(samples), ms) << samples;
    // A length is shown at the rate its samples were made at.
    struct AtRate
    {
        int samples;
        double rate;
        int ms;
    };
    const AtRate atRates[] = { { 48000, 48000.0, 1000 }, { 44100, 48000.0, 918 }, { 47999, 48000.0, 999 },
                               { 96000, 96000.0, 1000 }, { 22050, 22050.0, 1000 } };
    for (const auto& c : atRates)
        EXPECT_EQ(WaveColumns::lengthToMilliseconds(c.samples, c.rate), c.ms) << c.samples << " at " << c.rate;

    // A damaged sound never leaves the display: values beyond +-1 lie on the edges,
    // values that are not numbers on the middle line.
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> ys[] = { { 0.0f, 50.0f },  { 0.5f, 75.0f },   { -1.0f, 0.0f }, { 1.0e30f, 100.0f },
                                           { -5.0f, 0.0f },  { inf, 50.0f },    { -inf, 50.0f },
                                           { std::numeric_limits<float>::quiet_NaN(), 50.0f } };
    std::vector<float> values;
    for (auto [v, y] : ys)
    {
        EXPECT_EQ(WaveColumns::valueToY(v, 100), y) << v;
        values.push_back(v);
    }
    const auto bounds = WaveColumns::makePath(values, 100).getBounds();
    EXPECT_TRUE(juce::Rectangle<float>(0.0f, 0.0f, (float) values.size(), 100.0f).contains(bounds))
        << bounds.toString();
}

//==============================================================================
TEST_F(WaveDisplayTest, KickOf22050SamplesOn300PixelsIsThreeHundredMeansOf74)
{
    kit.setKick(0, 22050, ramp);
    auto display = kickDisplay();
    std::vector<float> columns;
    int length = -1;
    bool busy = true;
    ASSERT_TRUE(display->readKickColumns(columns, 300, length, busy));
    EXPECT_FALSE(busy);
    EXPECT_EQ(length, 22050);
    ASSERT_EQ(columns.size(), 300u);
    for (int j = 0; j < 300; ++j)
        ASSERT_NEAR(columns[(size_t) j], meanOf(ramp, (int) std::floor(j * 73.5), 74), 1e-5) << j;

    // A length of 0 is a flat line; a length at the buffer's capacity and a
    // one-pixel display read nothing outside the buffer.
    kit.setKick(0, 0, ramp);
    ASSERT_TRUE(display->readKickColumns(columns, 300, length, busy));
    EXPECT_EQ(length, 0);
    for (float v : columns)
        ASSERT_EQ(v, 0.0f);
    auto kick = kit.slot(0).getKickBuffer();
    kit.setKick(0, kick->getNumSamples(), [](int) { return 0.25f; });
    ASSERT_TRUE(display->readKickColumns(columns, 1, length, busy));
    EXPECT_EQ(length, kick->getNumSamples());
    EXPECT_FLOAT_EQ(columns[0], 0.25f);
    kick->length = kick->getNumSamples() + 1000; // beyond the capacity: drawn as the capacity
    ASSERT_TRUE(display->readKickColumns(columns, 7, length, busy));
    EXPECT_EQ(length, kick->getNumSamples());
}

TEST_F(WaveDisplayTest, KickSnapshotShowsBackgroundWaveAndLength)
{
    TAPLO_REQUIRE_DISPLAY();
    kit.setKick(0, 22050, decayingSine);
    auto display = kickDisplay();
    const auto image = taplo_test::snapshot(*display, "kick_wave_display");
    EXPECT_TRUE(pixelIs(image, 200, 25, background)); // away from the wave
    EXPECT_TRUE(pixelIs(image, 120, 90, background));
    EXPECT_TRUE(pixelIs(image, 200, 50, waveColour)); // silent: the middle line
    EXPECT_TRUE(pixelIs(image, 0, 20, juce::Colours::black)); // the outline
    EXPECT_TRUE(pixelIs(image, 299, 80, juce::Colours::black));
    // The wave swings near full scale at the start.
    EXPECT_GT(countPixels(image, { 1, 1, 10, 49 }, [](juce::Colour c) { return taplo_test::sameColour(c, waveColour, 2); }),
              0);
    // "500ms" in the length box, and no text elsewhere at the top.
    auto textLike = [](juce::Colour c) { return c.getAlpha() > 110 && c.getBlue() > 140; };
    EXPECT_GT(countPixels(image, { 250, 5, 49, 10 }, textLike), 8);
    EXPECT_EQ(countPixels(image, { 160, 5, 80, 10 }, textLike), 0);
}

// The length text is in the rate the sound was made at: a kick of 48000 frames
// rendered at 48000, and a sample of 48000 frames played at 48000, show the
// same "1000ms" as 44100 frames at 44100 (silence keeps the wave off the text).
TEST_F(WaveDisplayTest, LengthTextsAreInTheRateTheSoundWasMadeAt)
{
    TAPLO_REQUIRE_DISPLAY();
    auto silence = [](int) { return 0.0f; };
    auto kickText = [&](int frames, double rate) {
        kit.setKick(0, frames, silence, rate);
        auto display = kickDisplay();
        return paintNow(*display).getClippedImage({ 250, 5, 50, 10 }).createCopy();
    };
    auto sameImage = [](const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };
    const auto kick44 = kickText(44100, 44100.0);
    EXPECT_TRUE(sameImage(kickText(48000, 48000.0), kick44));
    EXPECT_TRUE(sameImage(kickText(88200, 88200.0), kick44));
    EXPECT_FALSE(sameImage(kickText(48000, 44100.0), kick44)); // "1088ms"

    SamplePlayerWaveShower display("sample", kit.processor->getEventAggregator(), kit.processor.get(), 6);
    display.setLookAndFeel(&look.lookAndFeel);
    display.setBounds(0, 0, 300, 101);
    bool wired = true;
    display.anythingLoaded = &wired;
    auto sampleText = [&](int frames, double hostRate) {
        kit.loadSample(6, frames, silence);
        setGlobalSampleRate(hostRate);
        display.repaint();
        auto image = paintNow(display).getClippedImage({ 200, 5, 100, 10 }).createCopy();
        setGlobalSampleRate(44100.0);
        return image;
    };
    const auto sample44 = sampleText(44100, 44100.0);
    EXPECT_TRUE(sameImage(sampleText(48000, 48000.0), sample44));
    EXPECT_FALSE(sameImage(sampleText(48000, 44100.0), sample44));
    display.setLookAndFeel(nullptr);
}

TEST_F(WaveDisplayTest, DrawsNothingForAnotherTypeAWaitingPageOrABusyKick)
{
    TAPLO_REQUIRE_DISPLAY();
    kit.setKick(0, 22050, decayingSine);
    {
        taplo_test::LogCapture log;
        auto hat = kickDisplay(3);
        EXPECT_TRUE(allTransparent(paintNow(*hat)));
        EXPECT_TRUE(log.contains("Not kick, won't draw MainWaveShower"));
        EXPECT_FALSE(hat->isRetryPending());
    }
    auto display = kickDisplay();
    display->skipRepaint = true;
    EXPECT_TRUE(allTransparent(paintNow(*display)));
    display->skipRepaint = false;

    {
        // The slot's lock (the renderer's, a rebuild's) is never taken: it draws.
        HeldLock held(kit.slot(0).slotLock);
        EXPECT_FALSE(allTransparent(paintNow(*display)));
        EXPECT_FALSE(display->isRetryPending());
    }
    {
        HeldLock held(g_thumpLock); // the pre-render copy holds it
        EXPECT_TRUE(allTransparent(paintNow(*display)));
        EXPECT_TRUE(display->isRetryPending());
    }
    EXPECT_TRUE(taplo_test::pumpUntil([&] { return !display->isRetryPending(); }));
    EXPECT_FALSE(allTransparent(paintNow(*display)));
}

//==============================================================================
TEST_F(WaveDisplayTest, RightClickMenuOpensTheSaveDialogOnce)
{
    ScopedHome home(kit.dir.path());
    taplo_test::MenuRecorder menus;
    taplo_test::FileDialogRecorder dialogs;
    taplo_test::AlertRecorder alerts;
    kit.setKick(0, 22050, decayingSine);
    auto display = kickDisplay();

    taplo_test::click(*display, { 10, 10 }, leftButton);
    EXPECT_EQ(menus.count(), 0);
    taplo_test::click(*display, { 10, 10 }, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier
                                                               | juce::ModifierKeys::shiftModifier));
    ASSERT_EQ(menus.count(), 1);
    taplo_test::click(*display, { 10, 10 }, rightButton);
    ASSERT_EQ(menus.count(), 2);
    const auto entries = menus.entries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, 1);
    EXPECT_EQ(entries[0].text, "Save to WAV");
    menus.answer(0, 0); // dismissed
    EXPECT_EQ(dialogs.count(), 0);

    menus.answer(1, 1);
    ASSERT_EQ(dialogs.count(), 1);
    const auto& request = dialogs.at(0).request;
    EXPECT_EQ(request.title, "save as wav file");
    EXPECT_EQ(request.pattern, "*.wav");
    EXPECT_EQ(request.startFolder, kit.dir.path());
    EXPECT_TRUE((request.flags & juce::FileBrowserComponent::saveMode) != 0);
    EXPECT_TRUE((request.flags & juce::FileBrowserComponent::canSelectFiles) != 0);
    EXPECT_TRUE(request.useNativeDialog);
    EXPECT_TRUE(MainWaveShower::isFileDialogOpen());

    {
        taplo_test::LogCapture log;
        display->openSaveFileDialog(); // refused while the first one shows
        EXPECT_TRUE(log.contains("already open, skipping."));
        EXPECT_EQ(dialogs.count(), 1);
    }
    auto out = kit.dir.path().getChildFile("exports");
    ASSERT_TRUE(out.createDirectory());
    dialogs.choose(0, out.getChildFile("kick.wav"));
    EXPECT_FALSE(MainWaveShower::isFileDialogOpen());
    EXPECT_TRUE(out.getChildFile("kick.wav").existsAsFile());
    EXPECT_EQ(alerts.count(), 0);
    EXPECT_EQ(MainWaveShower::getLastDirOpened(), out);

    display->openSaveFileDialog(); // starts where the last file went
    ASSERT_EQ(dialogs.count(), 2);
    EXPECT_EQ(dialogs.at(1).request.startFolder, out);
    dialogs.cancel(1);
    EXPECT_FALSE(MainWaveShower::isFileDialogOpen());
    EXPECT_EQ(namesIn(out), std::set<juce::String>{ "kick.wav" });
}

TEST_F(WaveDisplayTest, ADisplayDeletedWhileItsMenuOrDialogIsOpenIsLeftAlone)
{
    ScopedHome home(kit.dir.path());
    taplo_test::MenuRecorder menus;
    taplo_test::FileDialogRecorder dialogs;
    kit.setKick(0, 22050, decayingSine);

    auto display = kickDisplay();
    taplo_test::click(*display, { 10, 10 }, rightButton);
    display.reset();
    menus.answer(0, 1);
    EXPECT_EQ(dialogs.count(), 0);

    // The save dialog belongs to its display: it closes with it (as when the
    // editor closes), and a later export is served at once.
    display = kickDisplay();
    display->openSaveFileDialog();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_TRUE(dialogs.at(0).owned);
    display.reset();
    EXPECT_TRUE(*dialogs.at(0).closed);
    EXPECT_FALSE(MainWaveShower::isFileDialogOpen());
    display = kickDisplay();
    display->openSaveFileDialog();
    ASSERT_EQ(dialogs.count(), 2);

    // A late answer to the old dialog reaches nobody and leaves the new one open.
    const auto target = kit.dir.file("gone.wav");
    dialogs.choose(0, target);
    EXPECT_FALSE(target.exists());
    EXPECT_TRUE(MainWaveShower::isFileDialogOpen());
    EXPECT_TRUE(display->hasOpenSaveDialog());
    const auto saved = kit.dir.file("saved.wav");
    dialogs.choose(1, saved);
    EXPECT_TRUE(saved.existsAsFile());
    EXPECT_FALSE(MainWaveShower::isFileDialogOpen());
    EXPECT_FALSE(display->hasOpenSaveDialog());
}

// The alert of a failed save is the framework's alert window, in the display's
// look: its OK button closes it, and a display that goes takes its alert along.
TEST_F(WaveDisplayTest, AFailedSaveShowsAnAlertWindowThatGoesWithTheDisplay)
{
    TAPLO_REQUIRE_DISPLAY();
    auto alertWindows = [] {
        std::vector<juce::AlertWindow*> found;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* w = dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)))
                if (w->isVisible())
                    found.push_back(w);
        return found;
    };
    ASSERT_TRUE(alertWindows().empty());
    kit.setKick(0, 0, decayingSine); // nothing rendered
    auto display = kickDisplay();
    const auto target = kit.dir.file("kick.wav");
    EXPECT_FALSE(display->saveToWav(target.getFullPathName().toStdString()));
    auto shown = alertWindows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->getName(), "The kick was not saved");
    EXPECT_EQ(&shown[0]->getLookAndFeel(), &look.lookAndFeel);
    juce::TextButton* ok = nullptr;
    for (auto* child : shown[0]->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(child))
            ok = b;
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(shown[0]->getLocalBounds().contains(ok->getBounds()));
    taplo_test::snapshot(*shown[0], "kick_export_alert");
    taplo_test::click(*ok, ok->getLocalBounds().getCentre().toFloat());
    EXPECT_TRUE(taplo_test::pumpUntil([&] { return !display->isShowingAlert() && alertWindows().empty(); }));

    EXPECT_FALSE(display->saveToWav(target.getFullPathName().toStdString()));
    ASSERT_EQ(alertWindows().size(), 1u);
    display.reset();
    EXPECT_TRUE(alertWindows().empty());
    taplo_test::pumpPending();
}

//==============================================================================
namespace
{
// The times (in samples, linearly interpolated) at which channel 0 of the file
// crosses zero, and the file itself.
struct WrittenFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> audio;
    std::vector<double> crossings;
};

WrittenFile readWritten(const juce::File& file)
{
    WrittenFile w;
    juce::WavAudioFormat wav;
    w.reader.reset(wav.createReaderFor(file.createInputStream().release(), true));
    if (w.reader == nullptr)
        return w;
    const int n = (int) w.reader->lengthInSamples;
    w.audio.setSize((int) w.reader->numChannels, n);
    w.reader->read(&w.audio, 0, n, 0, true, true);
    for (int i = 1; i < n; ++i)
    {
        const float a = w.audio.getSample(0, i - 1), b = w.audio.getSample(0, i);
        if ((a < 0.0f && b >= 0.0f) || (a > 0.0f && b <= 0.0f))
            w.crossings.push_back(i - 1 + a / (a - b));
    }
    return w;
}
} // namespace

// The file is 16 bits, 44100 Hz, both channels, and plays at the pitch and length
// the kick was heard at: 250 ms of a 60 Hz tone rendered at any rate are 11025
// frames crossing zero every 367.5 frames; rendered at 44100 they are written
// sample for sample.
TEST(WavExport, WritesTheKickAt44100WithThePitchAndLengthItWasRenderedWith)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 88200.0 })
    {
        SCOPED_TRACE(rate);
        Kit kit;
        const int frames = (int) std::lround(0.25 * rate);
        auto tone = [rate](int i) { return (float) (0.8 * std::sin(2.0 * juce::MathConstants<double>::pi * 60.0 * i / rate)); };
        kit.setKick(0, frames, tone, rate);
        MainWaveShower display("kick", kit.processor->getEventAggregator(), kit.processor.get(), 0);
        const auto file = kit.dir.file("kick.wav");
        ASSERT_TRUE(display.saveToWav(file.getFullPathName().toStdString()));

        const auto written = readWritten(file);
        ASSERT_NE(written.reader, nullptr);
        EXPECT_EQ(written.reader->numChannels, 2u);
        EXPECT_EQ(written.reader->bitsPerSample, 16u);
        EXPECT_EQ(written.reader->sampleRate, 44100.0);
        EXPECT_FALSE(written.reader->usesFloatingPointData);
        ASSERT_EQ(written.reader->lengthInSamples, 11025);
        ASSERT_EQ(written.crossings.size(), 29u); // 15 periods, the start not counted
        for (size_t k = 0; k < written.crossings.size(); ++k)
            ASSERT_NEAR(written.crossings[k], (double) (k + 1) * 367.5, 0.5) << k;
        for (int i = 0; i < 11025; ++i)
        {
            const double expected = rate == 44100.0 ? tone(i) : 0.8 * std::sin(2.0 * juce::MathConstants<double>::pi * 60.0 * i / 44100.0);
            // Exact at 44100; resampled within 1 %.
            ASSERT_NEAR(written.audio.getSample(0, i), expected, rate == 44100.0 ? 1.0 / 32767.0 : 0.01) << i;
            ASSERT_NEAR(written.audio.getSample(1, i), -0.5 * written.audio.getSample(0, i), 1.0 / 32767.0) << i;
        }
        for (auto& name : namesIn(kit.dir.path()))
            EXPECT_FALSE(name.contains("partial")) << name;
    }
}

// The pre-render records the rate it renders at: a kick rendered by a host at 48000
// is written as long, in seconds, as it was rendered.
TEST(WavExport, ARealKickKeepsItsLengthInSeconds)
{
    Kit kit(48000.0);
    kit.render(512, 512, { { 0, kit.processor->drumSetup.startNoteFor(0) } });
    while (!kit.slot(0).getUpdateKickBufferThread().waitForPass(1000))
    {
    }
    auto kick = kit.slot(0).getKickBuffer();
    const int rendered = kick->length.load();
    ASSERT_GT(rendered, 4800);
    EXPECT_EQ(kick->sampleRate.load(), 48000.0);

    MainWaveShower display("kick", kit.processor->getEventAggregator(), kit.processor.get(), 0);
    const auto file = kit.dir.file("kick.wav");
    ASSERT_TRUE(display.saveToWav(file.getFullPathName().toStdString()));
    const auto written = readWritten(file);
    ASSERT_NE(written.reader, nullptr);
    EXPECT_EQ(written.reader->lengthInSamples, std::lround(rendered * 44100.0 / 48000.0));
}

// With a trash the old file goes there intact; without one it is replaced (kept
// beside the new one only while that is written), so exports over one file leave
// no pile of backups.
TEST(WavExport, AnOldFileGoesToTheTrashOrIsReplacedWithoutABackupPile)
{
    for (bool withTrash : { true, false })
    {
        SCOPED_TRACE(withTrash ? "trash" : "no trash");
        Kit kit;
        taplo_test::TempDir home;
        ScopedHome scopedHome(home.path());
        const auto trash = home.path().getChildFile(".local/share/Trash/files");
        if (withTrash)
            ASSERT_TRUE(trash.createDirectory());
        auto folder = kit.dir.path().getChildFile("out");
        ASSERT_TRUE(folder.createDirectory());
        const auto target = folder.getChildFile("kick.wav");
        ASSERT_TRUE(target.replaceWithText("the old kick, not even a WAV"));
        const auto oldBytes = bytesOf(target);

        kit.setKick(0, 4410, decayingSine);
        MainWaveShower display("kick", kit.processor->getEventAggregator(), kit.processor.get(), 0);
        taplo_test::LogCapture log;
        ASSERT_TRUE(display.saveToWav(target.getFullPathName().toStdString()));
        EXPECT_TRUE(log.contains("already exist, remove and write new"));
        EXPECT_NE(bytesOf(target), oldBytes);
        EXPECT_GT(target.getSize(), 4410 * 4);

        if (withTrash)
        {
            EXPECT_TRUE(log.contains("moved file to trash"));
            EXPECT_EQ(namesIn(folder), std::set<juce::String>{ "kick.wav" });
            ASSERT_EQ(namesIn(trash), std::set<juce::String>{ "kick.wav" });
            EXPECT_EQ(bytesOf(trash.getChildFile("kick.wav")), oldBytes);
        }
        else
        {
            for (int again = 0; again < 3; ++again)
                ASSERT_TRUE(display.saveToWav(target.getFullPathName().toStdString()));
            EXPECT_EQ(namesIn(folder), std::set<juce::String>{ "kick.wav" });
        }
    }
}

// Every failure keeps the old file byte for byte, leaves no temporary file and
// tells the user in an alert over the display, which goes with the display.
TEST(WavExport, EveryFailureKeepsTheOldFileLeavesNoTemporaryFileAndTellsTheUser)
{
    Kit kit;
    taplo_test::AlertRecorder alerts;
    taplo_test::TempDir home;
    ScopedHome scopedHome(home.path());
    ASSERT_TRUE(home.path().getChildFile(".local/share/Trash/files").createDirectory());

    struct Case
    {
        const char* name;
        int slot;
        int length;
        std::function<void(ScriptedFiles&, const juce::File& target)> script;
    };
    auto isFinalRename = [](const juce::File& from, const juce::File&) {
        return from.getFileName().contains(".partial");
    };
    const std::vector<Case> cases = {
        { "the slot is not a kick", 3, 4410, nullptr },
        { "nothing rendered", 0, 0, nullptr },
        { "the file can not be opened", 0, 4410, [](ScriptedFiles& f, const juce::File&) { f.failCreate = true; } },
        { "the header can not be written", 0, 4410, [](ScriptedFiles& f, const juce::File&) { f.writeLimit = 10; } },
        { "a write fails half way", 0, 4410, [](ScriptedFiles& f, const juce::File&) { f.writeLimit = 9000; } },
        { "the final rename fails", 0, 4410,
          [&](ScriptedFiles& f, const juce::File&) { f.failRename = isFinalRename; } },
        { "the final rename fails, no trash", 0, 4410,
          [&](ScriptedFiles& f, const juce::File&) {
              f.failRename = isFinalRename;
              f.noTrash = true;
          } },
        { "the old file can not be moved aside", 0, 4410,
          [](ScriptedFiles& f, const juce::File&) {
              f.noTrash = true;
              f.failRename = [](const juce::File&, const juce::File& to) { return to.getFileName().endsWith(".bak"); };
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto folder = kit.dir.path().getChildFile(juce::String("case") + juce::String(&c - cases.data()));
        ASSERT_TRUE(folder.createDirectory());
        const auto target = folder.getChildFile("kick.wav");
        ASSERT_TRUE(target.replaceWithText(juce::String("old file of ") + c.name));
        const auto oldBytes = bytesOf(target);
        ScriptedFiles files;
        if (c.script != nullptr)
            c.script(files, target);
        ScopedFiles scoped(&files);
        kit.setKick(0, c.length, decayingSine);
        const int alertsBefore = alerts.count();
        {
            MainWaveShower display("kick", kit.processor->getEventAggregator(), kit.processor.get(), c.slot);
            EXPECT_FALSE(display.saveToWav(target.getFullPathName().toStdString()));
            ASSERT_EQ(alerts.count(), alertsBefore + 1);
            EXPECT_EQ(alerts.last().associated.getComponent(), &display);
            EXPECT_EQ(alerts.last().request.title, "The kick was not saved");
            EXPECT_TRUE(alerts.last().request.message.isNotEmpty());
            EXPECT_TRUE(alerts.last().isOpen());
            EXPECT_TRUE(display.isShowingAlert());
        }
        EXPECT_TRUE(*alerts.last().closed);
        EXPECT_EQ(bytesOf(target), oldBytes);
        EXPECT_EQ(namesIn(folder), std::set<juce::String>{ "kick.wav" });
    }

    // The user closes the alert; a second failure shows a new one.
    MainWaveShower display("kick", kit.processor->getEventAggregator(), kit.processor.get(), 0);
    kit.setKick(0, 0, decayingSine);
    const auto target = kit.dir.file("nothing.wav");
    EXPECT_FALSE(display.saveToWav(target.getFullPathName().toStdString()));
    EXPECT_TRUE(alerts.last().request.message.contains("nothing to save"));
    alerts.close(alerts.count() - 1);
    EXPECT_FALSE(display.isShowingAlert());
    EXPECT_FALSE(display.saveToWav(target.getFullPathName().toStdString()));
    EXPECT_TRUE(alerts.last().isOpen());
    EXPECT_FALSE(target.exists());
}

TEST(WavExport, PathsThatCanNotHoldTheFileChangeNothing)
{
    Kit kit;
    taplo_test::AlertRecorder alerts;
    kit.setKick(0, 4410, decayingSine);
    MainWaveShower display("kick", kit.processor->getEventAggregator(), kit.processor.get(), 0);

    // A folder at the path is left alone, its contents too.
    const auto folder = kit.dir.file("folder.wav");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(folder.getChildFile("inside.txt").replaceWithText("x"));
    EXPECT_FALSE(display.saveToWav(folder.getFullPathName().toStdString()));
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(namesIn(folder), std::set<juce::String>{ "inside.txt" });

    // Under a regular file, where nothing can be written, and not a full path.
    const auto plain = kit.dir.file("plain.txt");
    ASSERT_TRUE(plain.replaceWithText("plain"));
    EXPECT_FALSE(display.saveToWav(plain.getChildFile("kick.wav").getFullPathName().toStdString()));
    EXPECT_EQ(plain.loadFileAsString(), "plain");
    EXPECT_FALSE(display.saveToWav("/proc/self/kick.wav"));
    EXPECT_FALSE(display.saveToWav("kick.wav"));
    EXPECT_EQ(namesIn(kit.dir.path()), (std::set<juce::String>{ "folder.wav", "plain.txt" }));
    ASSERT_EQ(alerts.count(), 4); // one for each refusal
    EXPECT_TRUE(alerts.at(0).request.message.contains("is a folder"));
    EXPECT_TRUE(alerts.at(2).request.message.contains("/proc/self"));

    // A name without ".wav" gets the WAV file it names.
    const auto bare = kit.dir.file("kick");
    ASSERT_TRUE(display.saveToWav(bare.getFullPathName().toStdString()));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(bare.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 4410);
}

TEST(WavExport, TheSynthesiserLockIsFreeWhileTheFileIsWritten)
{
    Kit kit;
    kit.setKick(0, 44100, decayingSine);
    std::atomic<int> writes{ 0 };
    bool synthFree = false, thumpFree = false;
    ScriptedFiles files;
    files.onWrite = [&] {
        ++writes;
        std::thread other([&] {
            if (kit.synth()->getLock().tryEnter())
            {
                synthFree = true;
                kit.synth()->getLock().exit();
            }
            if (g_thumpLock.tryEnter())
            {
                thumpFree = true;
                g_thumpLock.exit();
            }
        });
        other.join();
    };
    ScopedFiles scoped(&files);
    MainWaveShower display("kick", kit.processor->getEventAggregator(), kit.processor.get(), 0);
    ASSERT_TRUE(display.saveToWav(kit.dir.file("kick.wav").getFullPathName().toStdString()));
    EXPECT_EQ(writes.load(), 1);
    EXPECT_TRUE(synthFree);
    EXPECT_TRUE(thumpFree);
}

//==============================================================================
TEST_F(WaveDisplayTest, SampleDisplayWithAndWithoutASample)
{
    TAPLO_REQUIRE_DISPLAY();
    SamplePlayerWaveShower display("sample", kit.processor->getEventAggregator(), kit.processor.get(), 6);
    display.setLookAndFeel(&look.lookAndFeel);
    display.setBounds(0, 0, 300, 101);
    auto darkText = [](juce::Colour c) { return c.getAlpha() > 200 && c.getRed() < 60; };
    const juce::Rectangle<int> centre(100, 40, 100, 21);

    {
        taplo_test::LogCapture log;
        EXPECT_TRUE(allTransparent(paintNow(display))); // not wired by its page
        EXPECT_TRUE(log.contains("anythingLoaded is nullptr"));
    }
    bool pagesFlag = true; // the page's pointer only says the display is wired
    display.anythingLoaded = &pagesFlag;
    display.repaint();
    auto image = taplo_test::snapshot(display, "sample_display_empty");
    EXPECT_GT(countPixels(image, centre, darkText), 20); // "Please load a sample"
    EXPECT_TRUE(pixelIs(image, 20, 20, background));

    // First half at 0.5, second half silent: 44100 samples show 1000ms.
    kit.loadSample(6, 44100, [](int i) { return i < 22050 ? 0.5f : 0.0f; });
    std::vector<float> columns;
    int length = 0;
    bool loaded = false, busy = false;
    ASSERT_TRUE(display.readSampleColumns(columns, 300, length, loaded, busy));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(length, 44100);
    EXPECT_NEAR(columns[10], 0.5f, 1e-6);
    EXPECT_NEAR(columns[200], 0.0f, 1e-6);
    display.repaint();
    image = taplo_test::snapshot(display, "sample_display_loaded");
    EXPECT_EQ(countPixels(image, centre, darkText), 0);
    EXPECT_TRUE(pixelIs(image, 40, 75, waveColour, 40)); // 0.5 lies three quarters down
    EXPECT_TRUE(pixelIs(image, 250, 50, waveColour));    // silence on the middle line
    EXPECT_TRUE(pixelIs(image, 40, 30, background));
    auto textLike = [](juce::Colour c) { return c.getAlpha() > 110 && c.getBlue() > 140; };
    EXPECT_GT(countPixels(image, { 200, 5, 99, 10 }, textLike), 8); // "1000ms"
}

// A restore rebuilds the slot: the voice the page once pointed at is gone, and the
// display reads the flag of the slot's new voice.
TEST_F(WaveDisplayTest, SampleDisplayReadsTheFlagOfTheSlotsCurrentVoice)
{
    TAPLO_REQUIRE_DISPLAY();
    kit.loadSample(6, 4410, [](int) { return 0.5f; });
    auto voice = kit.slot(6).getSamplerVoice();
    ASSERT_TRUE(voice->sampleLoaded.load());
    SamplePlayerWaveShower display("sample", kit.processor->getEventAggregator(), kit.processor.get(), 6);
    display.setBounds(0, 0, 300, 101);
    bool* flagOfTheOldVoice = reinterpret_cast<bool*>(&voice->sampleLoaded);
    display.anythingLoaded = flagOfTheOldVoice;

    kit.processor->getEventAggregator()->sendEvent(EVENT_DRUM_TYPE_CHANGED, 6, false); // rebuilt, empty
    voice.reset();                                                                      // the old voice goes
    std::vector<float> columns;
    int length = 0;
    bool loaded = true, busy = false;
    ASSERT_TRUE(display.readSampleColumns(columns, 300, length, loaded, busy));
    EXPECT_FALSE(loaded);
    display.repaint();
    const auto image = paintNow(display);
    EXPECT_GT(countPixels(image, { 100, 40, 100, 21 },
                          [](juce::Colour c) { return c.getAlpha() > 200 && c.getRed() < 60; }),
              20);
}

TEST_F(WaveDisplayTest, PositionMarkerEndsAtThePlayPosition)
{
    TAPLO_REQUIRE_DISPLAY();
    kit.loadSample(6, 44100, [](int) { return 0.25f; });
    SamplePositionShower marker(kit.slot(6));
    marker.setBounds(0, 0, 200, 20);
    EXPECT_TRUE(allTransparent(paintNow(marker))); // -1: nothing plays

    // A hit played half way through the sample.
    struct Starter : juce::Synthesiser
    {
        using juce::Synthesiser::startVoice;
    } starter;
    struct Sound : juce::SynthesiserSound
    {
        bool appliesToNote(int) override { return true; }
        bool appliesToChannel(int) override { return true; }
    };
    std::shared_ptr<BaseVoice> voice;
    {
        const juce::ScopedLock sl(kit.slot(6).slotLock);
        voice = kit.slot(6).getVoices().front();
    }
    starter.startVoice(voice.get(), new Sound(), 1, 60, 1.0f);
    juce::AudioBuffer<float> out(2, 441);
    for (int block = 0; block < 50; ++block)
        voice->renderNextBlock(out, 0, 441);
    ASSERT_FLOAT_EQ(kit.slot(6).getFloatPosition(), 0.5f);

    const auto image = taplo_test::snapshot(marker, "sample_position_marker");
    EXPECT_GT(image.getPixelAt(99, 10).getAlpha(), 200);
    EXPECT_GT(image.getPixelAt(99, 10).getRed(), 220);
    EXPECT_LT(image.getPixelAt(96, 10).getAlpha(), image.getPixelAt(99, 10).getAlpha()); // fades out to the left
    for (int x : { 100, 101, 150, 199, 0, 90, 94 })
        EXPECT_EQ(image.getPixelAt(x, 10).getAlpha(), 0) << x;

    {
        // The slot's lock held elsewhere (the renderer's, a rebuild's) is not taken:
        // the bar is drawn all the same, without waiting.
        HeldLock held(kit.slot(6).slotLock);
        const auto busy = paintNow(marker);
        EXPECT_GT(busy.getPixelAt(99, 10).getAlpha(), 200);
    }
    voice->stopNote(0.0f, false);
}

//==============================================================================
// The span of parameter 10 at 44100 samples a second, on a kick's thump and on a
// snare's texture; values outside 0 .. 1 are drawn as the nearest end.
TEST_F(WaveDisplayTest, ThumpSpanFollowsParameterTenClampedIntoRange)
{
    kit.setThump(0, ramp);
    kit.setTexture(8, ramp);
    ThumpWaveShower thump("thump", kit.processor->getEventAggregator(), kit.processor.get(), 0);
    GrainWaveShower grain("grain", kit.processor->getEventAggregator(), kit.processor.get(),
                          GrainWaveShower::SNARE_GRAIN, 8);

    struct Case
    {
        double p;
        bool longest;
    };
    const Case cases[] = { { 0.0, false }, { 1.0, true }, { 1.5, true }, { 1.0e9, true }, { -0.5, false },
                           { std::nan(""), false }, { -1.0e9, false } };
    for (auto* display : { (ThumpWaveShower*) &thump, (ThumpWaveShower*) &grain })
    {
        const int slot = display == &thump ? 0 : 8;
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(slot) + " p=" + juce::String(c.p));
            kit.setParam(slot * 50 + 10, c.p);
            std::vector<float> columns;
            bool busy = true;
            ASSERT_TRUE(display->readColumns(columns, 200, busy));
            EXPECT_FALSE(busy);
            ASSERT_EQ(columns.size(), 200u);
            for (int j = 0; j < 200; ++j)
            {
                if (c.longest) // 3131.1 samples: about 15.7 a column, each the mean of 16
                    ASSERT_NEAR(columns[(size_t) j], meanOf(ramp, (int) std::floor(j * 15.6555), 16), 1e-5) << j;
                else // 44.1 samples: column j is sample floor(0.2205 j)
                    ASSERT_EQ(columns[(size_t) j], ramp((int) std::floor(j * 0.2205))) << j;
            }
        }
    }
}

TEST_F(WaveDisplayTest, ThumpDisplayFadesTheGrainDisplayDoesNot)
{
    TAPLO_REQUIRE_DISPLAY();
    // 40 / 50.5 puts the unfaded wave on the middle of row 90 of a 101-pixel display.
    const float v = 40.0f / 50.5f;
    kit.setThump(0, [v](int) { return v; });
    kit.setTexture(8, [v](int) { return v; });
    kit.setParam(0 * 50 + 10, 1.0);
    kit.setParam(8 * 50 + 10, 1.0);
    ThumpWaveShower thump("thump", kit.processor->getEventAggregator(), kit.processor.get(), 0);
    GrainWaveShower grain("grain", kit.processor->getEventAggregator(), kit.processor.get(),
                          GrainWaveShower::SNARE_GRAIN, 8);
    for (auto* d : { (juce::Component*) &thump, (juce::Component*) &grain })
    {
        d->setLookAndFeel(&look.lookAndFeel);
        d->setBounds(0, 0, 200, 101);
    }
    const auto faded = taplo_test::snapshot(thump, "thump_wave_display");
    const auto flat = taplo_test::snapshot(grain, "grain_wave_display");

    // y = v x fade x h / 2 + h / 2; column j is faded by 0.5 + 0.5 cos(pi j / w).
    const int y0 = 90;      // 90.5
    const int yMiddle = 70; // 70.5 at j = 100
    const double lastFade = 0.5 + 0.5 * std::cos(juce::MathConstants<double>::pi * 198.0 / 200.0);
    EXPECT_LT(lastFade, 0.001);
    EXPECT_TRUE(pixelIs(faded, 198, 50, waveColour, 6)); // faded to the middle line
    EXPECT_TRUE(pixelIs(faded, 100, yMiddle, waveColour, 40)); // on a slope
    EXPECT_TRUE(pixelIs(faded, 100, 50, background));
    EXPECT_TRUE(pixelIs(flat, 198, 50, background)); // not faded
    EXPECT_TRUE(pixelIs(flat, 100, y0, waveColour, 6));
    EXPECT_TRUE(pixelIs(flat, 198, y0, waveColour, 6));
    EXPECT_TRUE(pixelIs(faded, 5, y0, waveColour, 40)); // faded by 0.998 only
    EXPECT_TRUE(pixelIs(faded, 100, y0, background));
    EXPECT_TRUE(pixelIs(faded, 100, 20, background));

    // Resizing after the first paint keeps the image at its first size.
    thump.setBounds(0, 0, 300, 60);
    paintNow(thump);
    EXPECT_EQ(thump.getWaveImage().getWidth(), 200);
    EXPECT_EQ(thump.getWaveImage().getHeight(), 101);
    thump.setLookAndFeel(nullptr);
    grain.setLookAndFeel(nullptr);
}

TEST_F(WaveDisplayTest, ThumpDisplayOnABusyOrForeignSlot)
{
    TAPLO_REQUIRE_DISPLAY();
    kit.setThump(0, [](int) { return 0.8f; });
    kit.setParam(10, 1.0);
    ThumpWaveShower thump("thump", kit.processor->getEventAggregator(), kit.processor.get(), 0);
    thump.setBounds(0, 0, 200, 101);
    const auto first = paintNow(thump);

    // The slot's lock held elsewhere (the renderer's, a rebuild's) is never taken:
    // the new thump is drawn at once.
    engine_test::EventCounter events(kit.processor->getEventAggregator(),
                                     { EVENT_NEED_REDRAW_WAVES, EVENT_NEED_REDRAW });
    kit.setThump(0, [](int) { return -0.8f; });
    {
        HeldLock held(kit.slot(0).slotLock);
        const auto drawn = paintNow(thump);
        EXPECT_TRUE(pixelIs(drawn, 100, 30, waveColour, 40)); // now above the middle
        EXPECT_FALSE(thump.isRetryPending());
    }
    EXPECT_TRUE(events.received.empty());

    // A busy thump lock keeps the last image, announces the redraw events and asks again.
    kit.setThump(0, [](int) { return 0.8f; });
    {
        HeldLock held(g_thumpLock);
        const auto again = paintNow(thump);
        EXPECT_TRUE(pixelIs(again, 100, 30, waveColour, 40));
        EXPECT_TRUE(thump.isRetryPending());
    }
    ASSERT_EQ(events.received.size(), 2u);
    EXPECT_EQ(events.received[0], std::make_pair(EVENT_NEED_REDRAW_WAVES, 1));
    EXPECT_EQ(events.received[1], std::make_pair(EVENT_NEED_REDRAW, 0));
    EXPECT_TRUE(taplo_test::pumpUntil([&] { return !thump.isRetryPending(); }));
    const auto redrawn = paintNow(thump);
    EXPECT_TRUE(pixelIs(redrawn, 100, 70, first.getPixelAt(100, 70), 0));

    // A tom slot draws nothing; a right click without a chooser does nothing.
    GrainWaveShower tom("tom", kit.processor->getEventAggregator(), kit.processor.get(), GrainWaveShower::HIHAT_GRAIN,
                        5);
    tom.setBounds(0, 0, 200, 101);
    taplo_test::LogCapture log;
    EXPECT_TRUE(allTransparent(paintNow(tom)));
    EXPECT_TRUE(log.contains("WARNING: slot is not a kick ,snare, hihat or cymbal, abort paint"));
    taplo_test::MenuRecorder menus;
    taplo_test::click(tom, { 10, 10 }, rightButton);
    EXPECT_EQ(menus.count(), 0);
}

//==============================================================================
// A restore on another thread rebuilds every slot (and loads the sample again)
// while the audio thread plays and every display repaints in a loop.
TEST(WaveDisplaysThreads, RestoresWhileEveryDisplayRepaints)
{
    Kit kit;
    kit.loadSample(6, 22050, [](int i) { return (float) std::sin(i * 0.01); });
    juce::MemoryBlock state;
    kit.processor->getStateInformation(state);

    auto bus = kit.processor->getEventAggregator();
    auto* processor = kit.processor.get();
    bool wired = true;
    MainWaveShower kick("kick", bus, processor, 0);
    SamplePlayerWaveShower sample("sample", bus, processor, 6);
    sample.anythingLoaded = &wired;
    SamplePositionShower position(kit.slot(6));
    ThumpWaveShower thump("thump", bus, processor, 1);
    GrainWaveShower hat("hat", bus, processor, GrainWaveShower::HIHAT_GRAIN, 3);
    GrainWaveShower snare("snare", bus, processor, GrainWaveShower::SNARE_GRAIN, 8);
    GrainWaveShower cymbal("cymbal", bus, processor, GrainWaveShower::HIHAT_GRAIN, 9);
    std::vector<juce::Component*> displays = { &kick, &sample, &position, &thump, &hat, &snare, &cymbal };
    for (auto* d : displays)
        d->setBounds(0, 0, 120, 40);

    engine_test::AudioThread audio(*processor, 24);
    std::atomic<bool> restoring{ true };
    std::thread restorer([&] {
        for (int i = 0; i < 3; ++i)
            processor->setStateInformation(state.getData(), (int) state.getSize());
        restoring = false;
    });
    int rounds = 0;
    while (restoring.load() || rounds < 5)
    {
        for (auto* d : displays)
        {
            if (d == &sample)
                sample.repaint(); // its image is buffered
            paintNow(*d);
        }
        // No message is dispatched meanwhile: the synthesiser's deferred re-read of
        // the note map would race with the restore's rewrite of it (not the displays').
        ++rounds;
    }
    restorer.join();
    audio.waitForBlocks(2);
    audio.stop();
    EXPECT_FALSE(audio.sawNonFinite());

    std::vector<float> columns;
    int length = 0;
    bool loaded = false, busy = false;
    EXPECT_TRUE(taplo_test::pumpUntil([&] { return sample.readSampleColumns(columns, 120, length, loaded, busy); }));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(length, 22050);
    // A pre-render pass started by the last hits may still hold the thump lock.
    bool thumpBusy = false;
    EXPECT_TRUE(taplo_test::pumpUntil([&] { return thump.readColumns(columns, 120, thumpBusy); }));
    EXPECT_TRUE(taplo_test::pumpUntil([&] { return hat.readColumns(columns, 120, thumpBusy); }));
}
