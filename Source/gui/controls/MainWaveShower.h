#pragma once
// The kick slot's pre-rendered kick, drawn with its length in milliseconds (at the
// rate it was rendered at); a right click (or a click with a modifier key) offers
// "Save to WAV", which writes that kick to a WAV file of the user's choice (16-bit,
// 44100 Hz, every channel; resampled when the host runs at another rate). A save
// that fails tells the user in an alert (AlertPresenter) owned by the display.
//
// The display reads the slot at every paint and keeps no audio. It picks up the kick
// buffer through the slot's getter (never the slot's lock, which the audio thread
// tries), and holds the kick buffer's own lock (g_thumpLock,
// which the pre-render copy holds) only while it reduces the kick to one value per
// column; paths and text are drawn after both are released. A busy lock draws
// nothing this time and asks for another paint a little later. The columns span
// the whole rendered kick.
//
// Menus and the save dialog are asynchronous (MenuPresenter, FileDialogPresenter).
// The save dialog and the alert belong to the display: a display that goes closes
// them (and frees the process-wide "dialog open" flag), and a late answer to its
// dialog reaches nobody.
// Message thread only.

#include <JuceHeader.h>

#include "gui/Colorable.h"
#include "gui/controls/WaveColumns.h"

#include <memory>
#include <string>
#include <vector>

class EditorOwner;
class DrumSlot;

class MainWaveShower : public Colorable
{
public:
    MainWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                   EditorOwner* owner, int sectionNr);
    ~MainWaveShower() override;

    void mouseMove(const juce::MouseEvent&) override {}
    void mouseEnter(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    // Shows the one-item menu "Save to WAV", asynchronously.
    virtual void rightClickPopupMenu();
    static void rightClickMenuCallback(int result, MainWaveShower* display);
    // Shows the save dialog (asynchronously) unless one is open already, and saves
    // the kick to the chosen file.
    void openSaveFileDialog();
    // Writes the kick of the display's slot to path; true when the file is in place.
    // A file already at the path is kept (trash or backup) and replaced only by a
    // complete new one; the synthesiser lock is held only to copy the kick. A
    // failure is told to the user in an alert.
    bool saveToWav(const std::string& path);

    // The kick reduced to one value per column of a display `width` wide, its
    // rendered length and (when sampleRate is given) the rate it was rendered at.
    // False when nothing can be drawn; `busy` tells whether a lock was busy (then
    // another try may work).
    bool readKickColumns(std::vector<float>& columns, int width, int& length, bool& busy,
                         double* sampleRate = nullptr);
    // Copies the rendered kick (every channel) into copy under the synthesiser lock,
    // and the rate it was rendered at; returns the rendered length, or -1 when the
    // slot has no kick.
    int copyKickForExport(juce::AudioBuffer<float>& copy, double& sampleRate);

    // True while a save dialog of any display of the process is showing.
    static bool isFileDialogOpen();
    // True while this display's own save dialog is showing.
    bool hasOpenSaveDialog() const { return dialogGeneration != 0; }
    // True while this display shows an alert.
    bool isShowingAlert() const { return alertHandle != nullptr; }
    // The folder of the last chosen WAV file (process-wide), empty at start.
    static juce::File getLastDirOpened();
    static void setLastDirOpened(const juce::File& folder);

    bool isRetryPending() const { return retry.isPending(); }
    int getSectionNr() const { return sectionNr; }

    // While set, painting draws nothing (the kick page sets it before it goes).
    bool skipRepaint = false;

protected:
    // For derived displays: joins the event bus only when `join` is set (the most
    // derived constructor joins as its last step).
    MainWaveShower(juce::String name, std::shared_ptr<EventAggregator> eventAggregator,
                   EditorOwner* owner, int sectionNr, bool join);

    // The slot shown, or null (logged) when the display has no processor or engine.
    DrumSlot* getSlot();
    // Background (100, 100, 100) at alpha 100 and a black outline.
    void drawBackground(juce::Graphics& g);
    // The two strokes of the wave in (220, 240, 255): 2.5 wide at the given alpha,
    // then 1 wide opaque.
    void strokeWave(juce::Graphics& g, const juce::Path& path, float wideAlpha);
    // "<ms>ms" of a length in samples at the rate, right-aligned into the box.
    void drawLength(juce::Graphics& g, int lengthInSamples, double sampleRate, juce::Rectangle<int> box);
    // Tells the user why the kick was not saved (replaces an alert still showing).
    void showExportFailure(const juce::String& message);

    EditorOwner* owner = nullptr;
    int sectionNr = 0;
    PaintRetry retry{ *this };

private:
    void finishSaveDialog(int generation, const juce::File& chosen);

    // This display's save dialog: its number (0 for none) and its handle, which
    // keeps it open.
    int dialogGeneration = 0;
    std::shared_ptr<void> dialogHandle;
    std::shared_ptr<void> alertHandle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWaveShower)
};
