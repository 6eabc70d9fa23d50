/*
 * Runs the page on which a slot's sample is picked, shown as a waveform and shaped by an amplitude
 * curve. The constructor copies what it shows of the slot while no state call runs, and remembers
 * the restore count of that moment. New samples and curves are then handed to the processor as
 * self-contained writes, which compare that count and the voice again before they touch the slot.
 * Work that must wait, or that starts on another thread, is left in flags which the page timer or
 * the next paint picks up.
 */
#include "gui/pages/SamplePlayerPage.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/EditorOwner.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "voices/SamplePlayerVoice.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// x (re-centred at construction), height of the "sample" box and base of the EQ
// column (the second value), width.
BoxPos sampleBox(10, 210, true, 440, 0);

// The folder is created on first use and returned by reference, so the setter below changes the
// one value that the pages of this type share.
juce::File& lastDirOpenedStatic()
{
    static juce::File folder;
    return folder;
}

// Asking must not create a message manager as a side effect. Where none exists the answer is
// false, and the caller leaves its work to the page timer.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// What a page hands to the state-call writes: it runs under the state-call lock,
// on whichever thread runs it, after the page may have gone. It changes the slot
// only while no restore came since the page read the slot and the slot still holds
// the page's voice (a restore's sample and curve are never replaced by older edits).
bool slotStillThePages(EditorOwner* processor, int slotNr, int readAt,
                       const std::shared_ptr<SamplePlayerVoice>& voice, DrumSlot*& slot)
{
    // Callers must go by the return value: after the first two refusals this pointer is null, but
    // when the voice differs it already points at the slot.
    slot = nullptr;
    // A page that read the slot at count 4 and finds 5 here has had a restore in between, so its
    // edit is dropped.
    if (processor->getRestoreCount() != readAt)
    {
        DBG2("WARNING: a restore came after the page read slot %i, the edit is dropped", slotNr);
        return false;
    }
    // The synth is fetched again at the time of the write, because a deferred write may run long
    // after the page asked for it.
    auto synth = processor->getSynth();
    if (synth == nullptr || slotNr < 0 || slotNr >= TAPLO_NUM_SLOTS)
        return false;
    slot = &synth->getDrumSlot(slotNr);
    // Compares identity, not content. The caller's shared pointer keeps the old voice alive, so a
    // new voice cannot turn up at the same address and pass for it.
    if (slot->getSamplerVoice() != voice)
    {
        DBG2("WARNING: slot %i has other voices now, the edit is dropped", slotNr);
        return false;
    }
    return true;
}

// The file opens as a WAV file with at least one sample.
bool readableWav(const juce::File& file)
{
    // The stream is null when the file cannot be opened, for instance because it is missing.
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    // The reader takes over the stream, and the true makes JUCE delete it even when no reader can
    // be made, so nothing leaks for a file that is not a WAV.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    return reader != nullptr && reader->lengthInSamples > 0 && reader->numChannels > 0;
}
} // namespace

// One state serves the dialogs of all pages of this type and outlives each of them.
SampleDialogState& SamplePlayerPage::dialogState()
{
    static SampleDialogState state;
    return state;
}

juce::File SamplePlayerPage::getLastDirOpened()
{
    return lastDirOpenedStatic();
}

void SamplePlayerPage::setLastDirOpened(const juce::File& folder)
{
    lastDirOpenedStatic() = folder;
}

// The order matters: the synth leads to the slot, the slot to the voice, and the curve must be
// filled before the spline editor is given it. The chooser starts with an empty list and is filled
// after the state-call lock has been released.
SamplePlayerPage::SamplePlayerPage(EditorOwner* ownerIn, std::shared_ptr<juce::Font> smallFontIn,
                                   std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> aggregator,
                                   juce::AudioProcessorEditor* editorIn, juce::String pageName,
                                   const Images& imagesIn, ParamValue* paramsIn, int sectionNrIn)
    : DrumPage(ownerIn, smallFontIn, std::move(bigFontIn), aggregator, editorIn, pageName, imagesIn, paramsIn,
               sectionNrIn, "parameterShowerHiHatPage"),
      thumpMultiChoice("thumpMultiChoice", std::make_shared<std::list<ThumpData>>(), smallFontIn, aggregator),
      samplePlayerWaveShower("samplePlayerWaveShower", aggregator, ownerIn, sectionNrIn)
{
    // Gets its full size here because the editor is handed a pointer into it below; a later resize
    // could move the block. The curve stays all zeros when the slot cannot be read.
    envelopeCurve.assign((size_t) DrumSlot::splineBlockSize, 0.0);
    if (ownerIn != nullptr)
        synth = ownerIn->getSynth();

    // Centres the box on x = 230: with a width of 440 it starts at 230 - 220 = 10.
    sampleBox.x = 230 - sampleBox.width / 2;
    clearComponents();

    samplePlayerWaveShower.setBounds(20, 50, 420, 100);
    addAndMakeVisible(samplePlayerWaveShower);

    auto* slot = getSlot();
    if (slot != nullptr)
        voice = slot->getSamplerVoice();
    if (voice != nullptr)
        samplePlayerWaveShower.anythingLoaded = &waveWired;
    else
        DBG2("WARNIG: could not get any sample player voice");

    // What the page shows of the slot is read under the state-call lock, so that
    // no restore runs meanwhile. The editor's locks are held here: only try it. A
    // page built while a state call runs is built again afterwards.
    std::string lastOpenedPath, voiceLastDir;
    // Copies taken under the lock, so that the slower chooser work further down runs without it.
    ThumpData voiceSample;
    if (ownerIn != nullptr)
    {
        const juce::ScopedTryLock sl(ownerIn->getStateCallLock());
        if (sl.isLocked())
        {
            // Read under the same lock as the data it stands for. Read earlier, a restore could
            // slip in between and the page would count as stale although it shows the new state.
            restoreGuard.builtAt(ownerIn->getRestoreCount());
            lastOpenedPath = ownerIn->getLastOpenedThumpFileOrDir();
            if (voice != nullptr)
            {
                if (voice->splineParams != nullptr)
                    std::copy(voice->splineParams, voice->splineParams + DrumSlot::splineBlockSize,
                              envelopeCurve.begin());
                voiceLastDir = voice->lastDirOpened;
                voice->copyLastLoadedThumpTo(voiceSample);
            }
        }
        else
        {
            DBG2("WARNING: a state call is running, the page is built again after it");
            // The count stays at -1 and the page is stale from the start, so its edits are refused
            // and the timer asks for a rebuild.
            restoreGuard.markUnread();
        }
    }

    if (slot != nullptr)
    {
        // Lies exactly over the waveform. The repaint timer holds a plain pointer to it, which is
        // why the destructor stops that timer before this goes.
        samplePositionShower = std::make_unique<SamplePositionShower>(*slot);
        samplePositionShower->setBounds(samplePlayerWaveShower.getBounds());
        addAndMakeVisible(samplePositionShower.get());
        repaintTimer.addComponent(samplePositionShower.get());
    }

    // The editor works on the page's own copy of the curve, so a drag does not change what the
    // voice reads until the curve is published.
    splineOscillatorEditor = std::make_unique<SplineOscillatorEditor>(
        "SplineOscillatorEditor", aggregator.get(), getColors(), envelopeCurve.data(), ownerIn, sectionNrIn);
    splineOscillatorEditor->setBounds(samplePlayerWaveShower.getBounds());
    splineOscillatorEditor->setParameterShower(&parameterShower);
    addAndMakeVisible(splineOscillatorEditor.get());
    // The editor's write-back goes through the page, never straight into the slot.
    splineOscillatorEditor->voiceUpdateCallback = [this](double* curve) { publishEnvelope(curve); };
    // A first setting that looks at the sample alone; the visibility update near the end of
    // construction also takes the envelope switch into account.
    if (voice != nullptr)
        splineOscillatorEditor->setVisible(voice->sampleLoaded.load());
    else
        DBG2("WARNING: no voice to get anything_loaded from.");
    splineOscillatorEditor->setSplineDataParams(envelopeCurve.data());

    placeKnobs();

    // Step 9 and 10 of the layout step need what was read under the lock.
    if (voice != nullptr && !voiceLastDir.empty())
        thumpMultiChoice.addDirectory(voiceLastDir);
    else
        DBG2("no last dir opened");
    if (voice != nullptr)
    {
        // Done after the folder has been added, so that the name of the voice's sample can be
        // found among its entries.
        thumpMultiChoice.updateTexts();
        thumpMultiChoice.selectBestMatchingName(voiceSample.getName());
    }
    else
    {
        DBG2("WARNING: could not get voice!");
    }
    if (thumpMultiChoice.getNrOfTexts() == 0)
        thumpMultiChoice.setPlaceHolderText("please load a sample");

    // Choosing a folder stores that same folder in both places, so it is skipped here. Choosing
    // /kicks/one.wav stores the file as the path but /kicks as the folder, so the file is added.
    if (!lastOpenedPath.empty() && juce::File(lastOpenedPath) != getLastDirOpened())
        thumpMultiChoice.addPath(lastOpenedPath);
    else
        DBG2("same dir open, skip.");

    updateSplineOscillatorEditorVisability();
    // Stays last: the events named here lead into receiveEvent, which uses the components built
    // above.
    finishConstruction(30, { EVENT_NEED_REDRAW, EVENT_PARAM_UPDATE, EVENT_MULTICHOICE_UPDATE, EVENT_PRESET_LOADED },
                       "sample player");
}

// Everything that could call back into the page is cut off first: the repaint timer, the chooser's
// listener and its callback. The components are then taken out of the page before they are
// deleted. Writes already queued are not cancelled; they hold no pointer to the page.
SamplePlayerPage::~SamplePlayerPage()
{
    prepareTeardown();
    repaintTimer.stopAndClear();
    thumpMultiChoice.registerListener(nullptr);
    thumpMultiChoice.setNoEntriesCallback(nullptr);
    if (openButton != nullptr)
        removeChildComponent(openButton.get());
    if (ampEnvelopeActiveButton != nullptr)
        removeChildComponent(ampEnvelopeActiveButton.get());
    openButton.reset();
    ampEnvelopeActiveButton.reset();
    if (splineOscillatorEditor != nullptr)
    {
        // This callback captures the page, so it is cleared before the editor is taken apart.
        splineOscillatorEditor->voiceUpdateCallback = nullptr;
        removeChildComponent(splineOscillatorEditor.get());
    }
    splineOscillatorEditor.reset();
    if (samplePositionShower != nullptr)
        removeChildComponent(samplePositionShower.get());
    samplePositionShower.reset();
    removeChildComponent(&samplePlayerWaveShower);
    removeChildComponent(&thumpMultiChoice);
}

// Null when there was no synth at construction or the section number is outside 0 to
// TAPLO_NUM_SLOTS - 1. The synth owns the slot, so callers must not delete it.
DrumSlot* SamplePlayerPage::getSlot() const
{
    const int slot = getSectionNr();
    if (synth == nullptr || slot < 0 || slot >= TAPLO_NUM_SLOTS)
        return nullptr;
    return &synth->getDrumSlot(slot);
}

//==============================================================================
void SamplePlayerPage::placeKnobs()
{
    const int offset = getSectionOffset();
    makeLogo({ 120, 520, 220, 80 });

    const int base = sampleBox.y;
    // On this early return the chooser is not placed and the two buttons are not made, which is
    // one reason why other methods test the buttons for null.
    if (!placeEqAndDistortion(base, offset))
        return;
    stereoMultiChoice(390, 570, 39, offset);

    parameterShower.setBounds(50, 100, getWidth() - 100, 45);

    // The chooser lists user files only and writes no parameter.
    thumpMultiChoice.setParams(params);
    // The rows hang off the waveform, which ends at y = 150: the chooser takes 160 to 175 and the
    // buttons 185 to 210. Moving the waveform moves them all.
    thumpMultiChoice.setBounds(155, samplePlayerWaveShower.getBottom() + 10, 150, 15);
    thumpMultiChoice.registerListener(this);
    addAndMakeVisible(thumpMultiChoice);
    // Captures the page, so the destructor has to clear it.
    thumpMultiChoice.setNoEntriesCallback([this] {
        openFileDialog();
        needWaveRepaint = true;
    });

    // The buttons are made once; a further call only places them again and keeps their state.
    if (openButton == nullptr)
        openButton = std::make_unique<OzmiTextButton>("open", smallFont, eventAggregator, this, false, true, false);
    openButton->setBounds(20, thumpMultiChoice.getBottom() + 10, 75, 25);
    addAndMakeVisible(openButton.get());

    if (ampEnvelopeActiveButton == nullptr)
        ampEnvelopeActiveButton =
            std::make_unique<OzmiTextButton>("amplitude envelope", smallFont, eventAggregator, this, true, true, false);
    // Starts at 20 + 75 + 10 = 105 and ends at 305, level with the right edge of the chooser
    // above.
    ampEnvelopeActiveButton->setBounds(openButton->getRight() + 10, openButton->getY(), 200, 25);
    addAndMakeVisible(ampEnvelopeActiveButton.get());
    if (voice != nullptr)
        ampEnvelopeActiveButton->setToggleState(voice->getAmpEnvelopeActive());

    repaint();
}

//==============================================================================
bool SamplePlayerPage::reachesSlot()
{
    // The gate before each edit of the slot. A retiring page is refused here without being marked
    // stale, so it does not ask for a rebuild on its way out.
    if (waitingForDestruction.load() || isDestructing())
    {
        DBG2("waitingForDestruction, the slot is left alone");
        return false;
    }
    if (voice == nullptr)
    {
        DBG2("WARNING: no voice");
        return false;
    }
    auto* slot = getSlot();
    // This is more than a query: a restore or a replaced voice found here makes the page stale for
    // good, and the timer then asks for the rebuild.
    return restoreGuard.reaches(getOwner(), slot != nullptr && slot->getSamplerVoice() == voice);
}

// Unlike reachesSlot this changes nothing and does not look at the slot's voice, so it can still
// be false when another voice has taken the slot.
bool SamplePlayerPage::isStale() const
{
    return restoreGuard.isStale(owner);
}

// True from the moment a curve is queued until its write has picked it up, which is shortly before
// the curve reaches the voice.
bool SamplePlayerPage::isPublishPending() const
{
    const std::lock_guard<std::mutex> guard(pendingCurve->mutex);
    return pendingCurve->queued;
}

// Keeps at most one curve write waiting, and that write takes whichever curve is the latest when
// it runs.
void SamplePlayerPage::publishEnvelope(const double* curve)
{
    if (curve == nullptr || !reachesSlot())
    {
        DBG2("WARNING: the curve stays on the page");
        return;
    }
    auto* processor = getOwner();
    // The state writer reads the block under the state-call lock and a restore writes
    // it under it: the curve goes in through the state-call writes, at once when no
    // state call runs, else when it ends (whatever happens to the page meanwhile).
    // Edits made while one waits replace its curve.
    bool queue = false;
    {
        // The mutex is released before the write is handed over. The write may run at once on this
        // thread and locks the same mutex, so holding it any longer would deadlock.
        const std::lock_guard<std::mutex> guard(pendingCurve->mutex);
        pendingCurve->curve.assign(curve, curve + DrumSlot::splineBlockSize);
        // With three edits during one state call, the first queues the write and the next two only
        // replace the curve, so a single write brings in the third.
        queue = !pendingCurve->queued;
        pendingCurve->queued = true;
    }
    if (!queue)
        return;
    // The write captures copies and shared pointers instead of the page, so it can run after the
    // page has been deleted.
    auto pending = pendingCurve;
    const int slotNr = getSectionNr();
    const int readAt = restoreGuard.builtCount();
    auto pageVoice = voice;
    const bool now = processor->getStateCallWrites().writeOrDefer([processor, slotNr, readAt, pageVoice, pending] {
        std::vector<double> latest;
        {
            const std::lock_guard<std::mutex> guard(pending->mutex);
            // Taking the curve and clearing the flag under one lock means that a later edit queues
            // its own write. It comes before the checks, so a dropped curve does not block the
            // next one.
            latest.swap(pending->curve);
            pending->queued = false;
        }
        DrumSlot* slot = nullptr;
        if (!slotStillThePages(processor, slotNr, readAt, pageVoice, slot))
            return;
        double* block = pageVoice->splineParams;
        if (block == nullptr || latest.size() != (size_t) DrumSlot::splineBlockSize)
        {
            DBG2("WARNING: no splineParams");
            return;
        }
        // The block must hold the new curve before the slot is told to update from it.
        std::copy(latest.begin(), latest.end(), block);
        if (!slot->updateSamplerSplineAmplitudeData(block))
            DBG2("WARNING: failed to update sampler voice");
    });
    if (!now)
        DBG2("a state call is running, the curve follows when it ends");
}

// Returns true when the write ran at once, even if it found the slot changed and loaded nothing,
// and false when it was deferred. An empty openedPath leaves the saved path alone, as for a pick
// from the chooser.
bool SamplePlayerPage::loadIntoSlot(const ThumpData& sample, const std::string& openedPath, bool folder)
{
    auto* processor = getOwner();
    // A deep copy: the write may run after the chooser's entry has gone.
    auto owned = std::make_shared<ThumpData>();
    sample.deepCopyTo(*owned);
    const int slotNr = getSectionNr();
    const int readAt = restoreGuard.builtCount();
    auto pageVoice = voice;
    // Shared with the page, so the write can set the flag even when the page has gone.
    auto loaded = slotSampleChanged;
    // The load runs under the state-call lock, so no restore comes between the check
    // and the load. The voices decode it outside every lock the audio thread takes.
    const bool now = processor->getStateCallWrites().writeOrDefer(
        [processor, slotNr, readAt, pageVoice, owned, openedPath, folder, loaded] {
            DrumSlot* slot = nullptr;
            if (!slotStillThePages(processor, slotNr, readAt, pageVoice, slot))
                return;
            // The path is saved with the state.
            if (!openedPath.empty())
                processor->getLastOpenedThumpFileOrDir() = openedPath;
            slot->loadThump(*owned);
            // Remembered in the voice so that a page built later can fill its chooser from the
            // same folder.
            if (folder)
                pageVoice->lastDirOpened = openedPath;
            // Set after the load, so that the timer tick which sees it finds the new sample. A
            // dropped write leaves it unset.
            loaded->store(true);
        });
    if (!now)
        DBG2("a state call is running, the sample is loaded when it ends");
    return now;
}

//==============================================================================
void SamplePlayerPage::updateThumpMultiChoice()
{
    auto* processor = getOwner();
    if (processor == nullptr)
        return;
    std::string path;
    {
        // Only tried, so the page does not wait for a running state call. The path is copied and
        // the lock released before the chooser is touched.
        const juce::ScopedTryLock sl(processor->getStateCallLock());
        if (!sl.isLocked())
        {
            // A state call writes the path: the page timer tries again.
            needChooserUpdate = true;
            return;
        }
        path = processor->getLastOpenedThumpFileOrDir();
    }
    if (!path.empty() && juce::File(path) != getLastDirOpened())
        thumpMultiChoice.addPath(path);
    else
        DBG2("same dir open, skip.");
}

void SamplePlayerPage::updateSplineOscillatorEditorVisability()
{
    // Components are touched on the message thread only; elsewhere the page timer does it.
    if (!onMessageThread())
    {
        needVisibilityUpdate = true;
        return;
    }
    doVisibilityUpdate();
}

void SamplePlayerPage::doVisibilityUpdate()
{
    // Cleared before the work, so that a request coming from another thread meanwhile is kept for
    // the next tick.
    needVisibilityUpdate = false;
    if (splineOscillatorEditor == nullptr || ampEnvelopeActiveButton == nullptr)
    {
        DBG2("WARNING: splineOscillatorEditor or ampEnvelopeActiveButton is nullptr");
        return;
    }
    if (voice == nullptr)
    {
        DBG2("WARNIG: could not get any sample player voice");
        return;
    }
    const bool loaded = voice->sampleLoaded.load();
    const bool active = voice->getAmpEnvelopeActive();
    ampEnvelopeActiveButton->setEnabled(loaded);
    // The curve shows only when there is a sample and its envelope is switched on. With a sample
    // but the envelope off, the button stays usable and the curve is hidden.
    splineOscillatorEditor->setVisible(loaded && active);
    ampEnvelopeActiveButton->mouseExit();
    ampEnvelopeActiveButton->repaint();
}

//==============================================================================
void SamplePlayerPage::OzmiTextButtonCallback(OzmiTextButton* button)
{
    // The null test comes first because a null argument would otherwise match a button that has
    // not been made.
    if (button != nullptr && button == openButton.get())
    {
        openFileDialog();
        needWaveRepaint = true;
    }
    else if (button != nullptr && button == ampEnvelopeActiveButton.get())
    {
        if (voice == nullptr)
            DBG2("AWRNING, no voice");
        else if (reachesSlot())
            voice->setAmpEnvelopeActive(button->getToggleState());
    }
    else
    {
        DBG2("WARNING, unknwon button");
    }
    updateSplineOscillatorEditorVisability();
    samplePlayerWaveShower.repaint();
}

void SamplePlayerPage::openFileDialog()
{
    const auto last = getLastDirOpened();
    // Falls back to the home folder when no folder has been chosen yet or the last one has gone.
    const auto start = last.isDirectory() ? last : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    openSampleDialog(dialogState(), start, [this](const juce::File& chosen) { dialogFinished(chosen); });
}

void SamplePlayerPage::dialogFinished(const juce::File& chosen)
{
    auto* processor = getOwner();
    // An empty file means that nothing was chosen: the load is skipped, but the refresh at the end
    // still runs.
    if (chosen != juce::File())
    {
        const auto path = chosen.getFullPathName().toStdString();
        const bool folder = chosen.isDirectory();
        // Tested before the chooser is touched, so an unreadable file leaves no entry behind. A
        // folder is judged by addChosenPath instead.
        if (!folder && !readableWav(chosen))
        {
            DBG2("WARNING: the WAV file cannot be read or is empty, the slot keeps its sample");
        }
        else if (!thumpMultiChoice.addChosenPath(path))
        {
            // A folder without WAV files: refused, the chooser as it was.
            showSlotSample();
        }
        else
        {
            // Relies on addChosenPath having selected the new entry; for a folder, the selected
            // sample is the one that gets loaded.
            const auto sample = thumpMultiChoice.getSelectedThumpData();
            // Deferred past a running state call, the chooser keeps the new entry
            // until the load is done (the page timer then shows what the slot plays).
            const bool now = !reachesSlot() || loadIntoSlot(sample, path, folder);
            // The folder /kicks is remembered as it is, and for /kicks/one.wav its parent /kicks
            // is.
            setLastDirOpened(folder ? chosen : chosen.getParentDirectory());
            if (now)
                showSlotSample();
        }
    }
    if (processor != nullptr)
        processor->setDirty(getSectionNr());
    if (splineOscillatorEditor != nullptr)
        splineOscillatorEditor->updateVoiceWithParams();
    else
        DBG2("WARNING no splineOscillatorEditor");
    updateSplineOscillatorEditorVisability();
    needWaveRepaint = true;
    repaint();
}

// Brings the chooser back in line with the voice, whatever became of the last choice. After a
// successful load both sides agree and nothing is selected anew.
void SamplePlayerPage::showSlotSample()
{
    if (voice == nullptr)
        return;
    ThumpData current;
    voice->copyLastLoadedThumpTo(current);
    const auto selected = thumpMultiChoice.getSelectedThumpData();
    // Both path and name are compared, since samples without a path can be told apart by name
    // alone.
    if (selected.path == current.path && selected.getName() == current.getName())
        return;
    DBG2("WARNING: the slot kept its sample %s", current.str().c_str());
    if (!current.path.empty())
        thumpMultiChoice.selectFirstMatchingPath(current.path);
    else if (!current.getName().empty())
        thumpMultiChoice.selectBestMatchingName(current.getName());
}

void SamplePlayerPage::fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser)
{
    if (chooser == nullptr)
        return;
    const auto sample = chooser->getSelectedThumpData();
    auto* slot = getSlot();
    // A wrong slot type is only logged; the voice check in reachesSlot decides whether the sample
    // goes in.
    if (slot != nullptr && slot->getDrumType() != DRUM_TYPE_SAMPLE)
        DBG2("Drum slot is not sample, wrong type %s", drumTypeToName(slot->getDrumType()).toRawUTF8());
    if (voice == nullptr)
    {
        DBG2("sectionNr %i", getSectionNr());
        DBG2("WARNING: failed to get voice");
        return;
    }
    auto* processor = getOwner();
    // The empty path keeps the saved file or folder, because moving through the chooser opens
    // nothing new. As after the dialog, the chooser is left alone while a load is deferred.
    if (!reachesSlot() || loadIntoSlot(sample, {}, false))
        showSlotSample();
    if (!waitingForDestruction.load())
        needWaveRepaint = true;
    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_PARAM_UPDATE, 0, false);
    if (processor != nullptr)
        processor->setDirty(getSectionNr());
    // From here on components are touched, which a retiring page or one with repaints switched off
    // must not do.
    if (waitingForDestruction.load() || skipRepaint.load())
    {
        DBG2("waitingForDestruction || skipRepaint");
        return;
    }
    updateSplineOscillatorEditorVisability();
    samplePlayerWaveShower.repaint();
}

//==============================================================================
void SamplePlayerPage::receiveEvent(EventType type, int value)
{
    if (isDestructing())
        return;
    if (waitingForDestruction.load())
    {
        DBG2("waiting for destruction, skipping event");
        return;
    }
    // The value is a parameter number for the whole plug-in: with a section offset of 40, 43 means
    // local control 3. Numbers within this section that have no chooser are dropped.
    if (type == EVENT_MULTICHOICE_UPDATE && withinSection(value) && getMultiChoice(value - getSectionOffset()) == nullptr)
    {
        DBG2("WARNING: no multiChoice on paramNr");
        return;
    }
    if (type == EVENT_NEED_REDRAW)
        updateSplineOscillatorEditorVisability();
    if (type == EVENT_PRESET_LOADED)
    {
        // Carried out by the page timer, on the message thread.
        needChooserUpdate = true;
        updateSplineOscillatorEditorVisability();
    }
    // A redraw with value 0 does not redraw the background.
    if (!(type == EVENT_NEED_REDRAW && value <= 0))
        frameEvent(type, value);
    commonEvent(type, value);
}

void SamplePlayerPage::paint(juce::Graphics& g)
{
    // Both early exits also hide the waveform and stop its own painting, since a child component
    // would otherwise still be drawn after the page has returned.
    if (skipRepaint.load())
    {
        DBG2("skiprepaint...");
        samplePlayerWaveShower.setVisible(false);
        samplePlayerWaveShower.skipRepaint = true;
        return;
    }
    if (waitingForDestruction.load())
    {
        DBG2("waitingForDestruction");
        needToRedrawGeneratedBackground = false;
        samplePlayerWaveShower.setVisible(false);
        samplePlayerWaveShower.skipRepaint = true;
        return;
    }
    // Reads and clears the request in one step, so one that arrives just afterwards is kept for
    // the next paint.
    if (needWaveRepaint.exchange(false))
        samplePlayerWaveShower.repaint();
    DrumPage::paint(g);
}

// Runs the work that other threads and deferred writes have left behind. The later steps rely on
// the order, because handling a finished load raises the visibility flag that the last step of the
// same tick reads.
void SamplePlayerPage::timerCallback()
{
    triggerTimeouts();
    GuiPage::timerCallback();
    if (isDestructing())
        return;
    // The request is given out once. While the page is retiring or has no editor it is not used
    // up, so a later tick can still make it.
    if (restoreGuard.takeRebuildRequest(getOwner(), !waitingForDestruction.load() && getEditor() != nullptr))
        askEditorForRebuild();
    if (slotSampleChanged->exchange(false))
    {
        // A load that waited for a state call is done.
        showSlotSample();
        needVisibilityUpdate = true;
        needWaveRepaint = true;
        repaint();
    }
    // The flag is cleared before the call because updateThumpMultiChoice sets it again when a
    // state call holds the lock; clearing it afterwards would lose that retry.
    if (needChooserUpdate.exchange(false))
        updateThumpMultiChoice();
    // Only read here, since doVisibilityUpdate clears the flag itself.
    if (needVisibilityUpdate.load())
        doVisibilityUpdate();
}

// Once the flag is set, reachesSlot refuses edits, events are ignored and paint hides the
// waveform. Writes queued earlier still run, as they do not look at this flag.
void SamplePlayerPage::prepareForDestruction()
{
    samplePlayerWaveShower.setEnabled(false);
    if (splineOscillatorEditor != nullptr)
        splineOscillatorEditor->setEnabled(false);
    waitingForDestruction = true;
}

juce::String SamplePlayerPage::valueText(int paramNr, float value)
{
    // Local parameters 0 to 2 are the three EQ controls that drawBoxes labels l, m and h.
    if (paramNr >= 0 && paramNr <= 2)
        return eqText(value);
    return DrumPage::valueText(paramNr, value);
}

void SamplePlayerPage::drawBoxes(juce::Graphics& g)
{
    // The box runs from y = 10 to 220, which leaves 10 pixels below the buttons that end at 210.
    drawPrettyBox(g, (float) sampleBox.x, 10.0f, (float) sampleBox.width, (float) sampleBox.y, 5.0f, "sample", false,
                  0.0f);
    textOverComponent(g, 0, "warm eq");
    textLeftOfComponent(g, 0, "l");
    textLeftOfComponent(g, 1, "m");
    textLeftOfComponent(g, 2, "h");
}
