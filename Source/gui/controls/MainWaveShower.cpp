/*
 * Paints a slot's kick and exports it, both starting from getSlot, which looks the slot up anew on
 * each use. A paint goes through readKickColumns, which only tries the kick's lock, then strokes
 * the columns. An export runs from the menu through the save dialog to finishSaveDialog and
 * saveToWav, which waits for the locks, copies the kick and writes the file from the copy. The
 * file-level variables let one save dialog at a time exist among the displays, and generation
 * numbers match each answer to the dialog that asked.
 */
#include "gui/controls/MainWaveShower.h"

#include "core/debug.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/AlertPresenter.h"
#include "gui/EditorOwner.h"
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
// Set by openSaveFileDialog; cleared by finishSaveDialog or by the destructor of the display that
// owns the dialog. If a path missed clearing it, no display could open a save dialog again.
bool fileDialogOpen = false;
// Incremented before use, so a real dialog number starts at 1 and 0 can mean "no dialog" in
// dialogGeneration.
int fileDialogGeneration = 0; // the number of the last dialog opened

const juce::Colour waveColour(220, 240, 255);
} // namespace

MainWaveShower::MainWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                               EditorOwner* processor, int slot)
    : MainWaveShower(name, std::move(eventAggregator), processor, slot, true)
{
}

MainWaveShower::MainWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                               EditorOwner* processor, int slot, bool join)
    : Colorable(name, std::move(eventAggregator)), owner(processor), sectionNr(slot)
{
    this->name = "MainWaveShower" + name;
    // Joined last, when the members are set, because events may arrive from then on. A derived
    // class passes false and joins at the end of its own constructor.
    if (join)
        joinEventBus();
}

MainWaveShower::~MainWaveShower()
{
    // Dropping the handle closes the dialog and drops its callback.
    if (dialogGeneration != 0 && dialogGeneration == fileDialogGeneration)
        fileDialogOpen = false;
    // Zeroed before the handle is released: a SafePointer still finds the display while this
    // destructor runs, so an answer arriving during the release is turned away by the number check
    // in finishSaveDialog.
    dialogGeneration = 0;
    dialogHandle.reset();
    alertHandle.reset();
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

// Checks owner, slot range (0 to 11) and synthesiser in turn, since each step relies on the one
// before. The result points to a slot the caller does not own.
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

void MainWaveShower::drawLength(juce::Graphics& g, int lengthInSamples, double sampleRate, juce::Rectangle<int> box)
{
    // The cast selects the overload that takes alpha as 0 to 255, so 128 is about half opaque.
    g.setColour(waveColour.withAlpha((juce::uint8) 128));
    g.setFont(juce::Font(10.0f));
    g.drawText(juce::String(WaveColumns::lengthToMilliseconds(lengthInSamples, sampleRate)) + "ms", box,
               juce::Justification::centredRight, true);
}

void MainWaveShower::showExportFailure(const juce::String& message)
{
    AlertRequest request;
    request.title = "The kick was not saved";
    request.message = message;
    juce::Component::SafePointer<MainWaveShower> safe(this);
    // Released before the next one is made; the assignment alone would create the new alert while
    // the old one still existed.
    alertHandle.reset(); // one alert at a time
    alertHandle = AlertPresenter::showOwned(request, this, [safe] {
        if (auto* display = safe.getComponent())
            display->alertHandle.reset();
    });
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
    double rate = 44100.0;
    // Read before anything is drawn: on failure not even the background is painted. Only a busy
    // lock earns a retry, as the other failures would not pass by waiting a moment.
    if (!readKickColumns(columns, w, length, busy, &rate))
    {
        if (busy)
            retry.request();
        return;
    }

    drawBackground(g);
    strokeWave(g, WaveColumns::makePath(columns, h), 64.0f / 255.0f);
    // The length label sits in the top right corner: at a width of 300 its box spans x 250 to 300
    // and y 5 to 15.
    drawLength(g, length, rate, { w - 50, 5, 50, 10 });
}

bool MainWaveShower::readKickColumns(std::vector<float>& columns, int width, int& length, bool& busy,
                                     double* sampleRate)
{
    // Cleared first, so that a false return with busy unset means there is nothing to draw, not
    // that the lock was taken.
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
    // Channel 0 is read below, so a buffer without channels is refused. The shared pointer keeps
    // the buffer alive for the whole call.
    if (kick == nullptr || kick->getNumChannels() < 1)
    {
        DBG2("WARNING: could not get hold of kickBuffer");
        return false;
    }
    // Sized before the lock is tried, which keeps the allocation out of the locked part.
    columns.assign((size_t) width, 0.0f);
    // The pre-render thread copies a new kick in under g_thumpLock.
    const juce::ScopedTryLock tl(g_thumpLock);
    if (!tl.isLocked())
    {
        DBG2("could not get lock for drum slot %i", sectionNr);
        busy = true;
        return false;
    }
    // Clamped so that the reduction stays inside the buffer: a stored length of 5000 in a buffer
    // of 4096 frames gives 4096, and a negative one gives 0.
    length = juce::jlimit(0, kick->getNumSamples(), kick->length.load());
    if (sampleRate != nullptr)
        *sampleRate = kick->sampleRate.load();
    // The span is the whole rendered kick, whatever its rate.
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
    // JUCE reports 0 for a menu dismissed without a choice, so only item 1 goes on to the dialog.
    if (display == nullptr || result != 1)
        return;
    display->openSaveFileDialog();
}

void MainWaveShower::openSaveFileDialog()
{
    auto start = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // A remembered folder that has since been deleted or unmounted fails isDirectory, and the
    // dialog starts in the home folder instead.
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

    const int generation = ++fileDialogGeneration;
    // Stored before the dialog is shown, because an immediate answer runs finishSaveDialog inside
    // showOwned and must find its number here. That call zeroes it again, which is how the check
    // after showOwned knows not to keep the handle.
    dialogGeneration = generation;
    juce::Component::SafePointer<MainWaveShower> safe(this);
    auto handle = FileDialogPresenter::showOwned(request, [safe, generation](const juce::File& chosen) {
        // A display that went has closed its dialog and cleared the flag already.
        if (auto* display = safe.getComponent())
            display->finishSaveDialog(generation, chosen);
        else
            DBG2("WARNING: the display went while its dialog was open, nothing saved");
    });
    // The presenter may have answered at once.
    if (dialogGeneration == generation)
        dialogHandle = std::move(handle);
}

void MainWaveShower::finishSaveDialog(int generation, const juce::File& chosen)
{
    // Accepts only the answer to the dialog this display is waiting for; a second answer finds 0
    // here and is dropped.
    if (generation != dialogGeneration)
        return;
    dialogGeneration = 0;
    if (generation == fileDialogGeneration)
        fileDialogOpen = false; // on a cancel too
    // The chooser goes after its own callback has returned.
    if (auto handle = std::move(dialogHandle))
        juce::MessageManager::callAsync([handle] {});
    // An empty file is the answer of a cancelled dialog; the state above has been reset by then,
    // so a new dialog can open.
    if (chosen == juce::File())
        return;
    if (chosen.isDirectory())
        DBG2("WARNING, should only be filenames");
    // Remembered before saving, so the next dialog starts in this folder even if the write fails.
    lastDirOpened = chosen.getParentDirectory();
    saveToWav(chosen.getFullPathName().toStdString());
}

int MainWaveShower::copyKickForExport(juce::AudioBuffer<float>& copy, double& sampleRate)
{
    auto* slot = getSlot();
    if (slot == nullptr)
        return -1;
    // No null check is needed: getSlot returned a slot, which it does only with an owner and a
    // synthesiser present.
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
    // Taken after the synthesiser lock and released before it. Code that needs both must keep this
    // order, or two threads could each wait for the other's lock.
    const juce::ScopedLock tl(g_thumpLock);
    // Length, rate and samples are read under the same locks so that they describe one render.
    // Frames past the length stay silent from the clear above.
    const int length = juce::jlimit(0, kick->getNumSamples(), kick->length.load());
    sampleRate = kick->sampleRate.load();
    for (int c = 0; c < kick->getNumChannels(); ++c)
        copy.copyFrom(c, 0, *kick, c, 0, length);
    return length;
}

bool MainWaveShower::saveToWav(const std::string& path)
{
    // The path is UTF-8, as toStdString produces it in finishSaveDialog; building the string from
    // a plain char pointer would not suit accented names.
    const juce::String text(juce::CharPointer_UTF8(path.c_str()));
    // Tested before the juce::File is built, since that constructor expects an absolute path.
    if (!juce::File::isAbsolutePath(text))
    {
        DBG2("WARNING: not a full path <%s>", path.c_str());
        showExportFailure("\"" + text + "\" is not a full path.");
        return false;
    }
    const juce::File target(text);
    juce::AudioBuffer<float> copy;
    double rate = 44100.0;
    const int length = getSlot() != nullptr ? copyKickForExport(copy, rate) : -1;
    // A negative length means no kick at all, while 0, handled further down, means a kick buffer
    // that holds no frames yet. The two get different messages.
    if (length < 0)
    {
        showExportFailure("This slot has no kick to save.");
        return false;
    }
    DBG2("path <%s>", path.c_str());
    DBG2("channels %i", copy.getNumChannels());
    if (length < 1)
    {
        DBG2("WARNING: the kick has no rendered frames, nothing written");
        showExportFailure("The kick has not been rendered yet, so there is nothing to save.");
        return false;
    }
    const auto result = WavFileExport::write(copy, length, rate, target);
    if (result.failed())
    {
        showExportFailure(result.getErrorMessage());
        return false;
    }
    return true;
}
