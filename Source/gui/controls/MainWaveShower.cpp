#include "gui/controls/MainWaveShower.h"

#include "core/PluginProcessor.h"
#include "core/debug.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/FileDialogPresenter.h"
#include "gui/MenuPresenter.h"
#include "gui/controls/WavFileExport.h"
#include "voices/ThumpPlayer.h"

#include <algorithm>
#include <vector>

namespace
{
// Shared by every kick display of the process (message thread only).
juce::File lastDirOpened;
bool fileDialogOpen = false;

const juce::Colour waveColour(220, 240, 255);
} // namespace

MainWaveShower::MainWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                               OzmiTaploAudioProcessor* processor, int slot)
    : MainWaveShower(name, std::move(eventAggregator), processor, slot, true)
{
}

MainWaveShower::MainWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                               OzmiTaploAudioProcessor* processor, int slot, bool join)
    : Colorable(name, std::move(eventAggregator)), owner(processor), sectionNr(slot)
{
    this->name = "MainWaveShower" + name;
    if (join)
        joinEventBus();
}

MainWaveShower::~MainWaveShower()
{
    leaveEventBus();
}

bool MainWaveShower::isFileDialogOpen()
{
    return fileDialogOpen;
}

juce::File MainWaveShower::getLastDirOpened()
{
    return lastDirOpened;
}

void MainWaveShower::setLastDirOpened(const juce::File& folder)
{
    lastDirOpened = folder;
}

DrumSlot* MainWaveShower::getSlot()
{
    if (owner == nullptr)
    {
        DBG2("WARNING, no owner should be impossible!");
        return nullptr;
    }
    if (sectionNr < 0 || sectionNr >= 12)
    {
        DBG2("WARNING: no drum slot %i", sectionNr);
        return nullptr;
    }
    auto synth = owner->getSynth();
    if (synth == nullptr)
    {
        DBG2("WARNING: no synth");
        return nullptr;
    }
    return &synth->getDrumSlot(sectionNr);
}

void MainWaveShower::drawBackground(juce::Graphics& g)
{
    g.fillAll(juce::Colour((juce::uint8) 100, (juce::uint8) 100, (juce::uint8) 100, (juce::uint8) 100));
    g.setColour(juce::Colours::black);
    g.drawRect(getLocalBounds(), 1);
}

void MainWaveShower::strokeWave(juce::Graphics& g, const juce::Path& path, float wideAlpha)
{
    g.setColour(waveColour.withAlpha(wideAlpha));
    g.strokePath(path, juce::PathStrokeType(2.5f));
    g.setColour(waveColour);
    g.strokePath(path, juce::PathStrokeType(1.0f));
}

void MainWaveShower::drawLength(juce::Graphics& g, int lengthInSamples, juce::Rectangle<int> box)
{
    g.setColour(waveColour.withAlpha((juce::uint8) 128));
    g.setFont(juce::Font(10.0f));
    g.drawText(juce::String(WaveColumns::lengthToMilliseconds(lengthInSamples)) + "ms", box,
               juce::Justification::centredRight, true);
}

void MainWaveShower::paint(juce::Graphics& g)
{
    if (skipRepaint)
    {
        DBG2("skipRepaint == true");
        return;
    }
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
        return;

    std::vector<float> columns;
    int length = 0;
    bool busy = false;
    if (!readKickColumns(columns, w, length, busy))
    {
        if (busy)
            retry.request();
        return;
    }

    drawBackground(g);
    strokeWave(g, WaveColumns::makePath(columns, h), 64.0f / 255.0f);
    drawLength(g, length, { w - 50, 5, 50, 10 });
}

bool MainWaveShower::readKickColumns(std::vector<float>& columns, int width, int& length, bool& busy)
{
    busy = false;
    auto* slot = getSlot();
    if (slot == nullptr || width <= 0)
        return false;
    if (slot->getDrumType() != DRUM_TYPE_KICK)
    {
        DBG2("Not kick, won't draw MainWaveShower");
        return false;
    }
    // The getter, not the slot's lock: the audio thread tries that lock.
    std::shared_ptr<KickBuffer> kick = slot->getKickBuffer();
    if (kick == nullptr || kick->getNumChannels() < 1)
    {
        DBG2("WARNING: could not get hold of kickBuffer");
        return false;
    }
    columns.assign((size_t) width, 0.0f);
    // The pre-render thread copies a new kick in under g_thumpLock.
    const juce::ScopedTryLock tl(g_thumpLock);
    if (!tl.isLocked())
    {
        DBG2("could not get lock for drum slot %i", sectionNr);
        busy = true;
        return false;
    }
    length = juce::jlimit(0, kick->getNumSamples(), kick->length.load());
    WaveColumns::reduce(kick->getReadPointer(0), length, width, length / 44100.0, columns.data(), 0, width);
    return true;
}

void MainWaveShower::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (e.mods.isRightButtonDown() || e.mods.isAnyModifierKeyDown())
    {
        DBG2("open the right click menu");
        rightClickPopupMenu();
    }
}

void MainWaveShower::rightClickPopupMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addItem(1, TRANS("Save to WAV"));
    MenuPresenter::showFor<MainWaveShower>(*this, menu, juce::PopupMenu::Options(),
                                           [](int result, MainWaveShower* display) {
                                               rightClickMenuCallback(result, display);
                                           });
}

void MainWaveShower::rightClickMenuCallback(int result, MainWaveShower* display)
{
    if (display == nullptr || result != 1)
        return;
    display->openSaveFileDialog();
}

void MainWaveShower::openSaveFileDialog()
{
    auto start = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    if (lastDirOpened != juce::File() && lastDirOpened.isDirectory())
        start = lastDirOpened;
    if (fileDialogOpen)
    {
        DBG2("already open, skipping.");
        return;
    }
    fileDialogOpen = true;

    FileDialogRequest request;
    request.title = "save as wav file";
    request.startFolder = start;
    request.pattern = "*.wav";
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
    request.useNativeDialog = true;
    request.treatFilePackagesAsDirectories = false;

    juce::Component::SafePointer<MainWaveShower> safe(this);
    FileDialogPresenter::show(request, [safe](const juce::File& chosen) {
        fileDialogOpen = false; // on a cancel too
        if (chosen == juce::File())
            return;
        auto* display = safe.getComponent();
        if (display == nullptr)
        {
            DBG2("WARNING: the display went while its dialog was open, nothing saved");
            return;
        }
        if (chosen.isDirectory())
            DBG2("WARNING, should only be filenames");
        lastDirOpened = chosen.getParentDirectory();
        display->saveToWav(chosen.getFullPathName().toStdString());
    });
}

int MainWaveShower::copyKickForExport(juce::AudioBuffer<float>& copy)
{
    auto* slot = getSlot();
    if (slot == nullptr)
        return -1;
    auto synth = owner->getSynth();
    auto kick = slot->getKickBuffer();
    if (kick == nullptr)
    {
        DBG2("WARNING: could not get hold of kickBuffer");
        return -1;
    }
    // Allocated before the locks: the kick buffer's size never changes.
    copy.setSize(kick->getNumChannels(), kick->getNumSamples(), false, false, false);
    copy.clear(); // touches the new memory here, not under the locks
    // The audio thread waits for the synthesiser lock: it is held (with the kick's
    // own lock) only for this copy; the file is written from the copy.
    const juce::ScopedLock sl(synth->getLock());
    const juce::ScopedLock tl(g_thumpLock);
    const int length = juce::jlimit(0, kick->getNumSamples(), kick->length.load());
    for (int c = 0; c < kick->getNumChannels(); ++c)
        copy.copyFrom(c, 0, *kick, c, 0, length);
    return length;
}

bool MainWaveShower::saveToWav(const std::string& path)
{
    const juce::String text(juce::CharPointer_UTF8(path.c_str()));
    if (!juce::File::isAbsolutePath(text))
    {
        DBG2("WARNING: not a full path <%s>", path.c_str());
        return false;
    }
    const juce::File target(text);
    auto* slot = getSlot();
    if (slot == nullptr)
        return false;
    juce::AudioBuffer<float> copy;
    const int length = copyKickForExport(copy);
    if (length < 0)
        return false;
    DBG2("path <%s>", path.c_str());
    DBG2("channels %i", copy.getNumChannels());
    if (length < 1)
    {
        DBG2("WARNING: the kick has no rendered frames, nothing written");
        return false;
    }
    return WavFileExport::write(copy, length, target);
}
