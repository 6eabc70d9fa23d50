/*
 * Runs the page of a kick slot: it lays out the controls, loads chosen samples into the slot's
 * ThumpPlayer, keeps the wave views current and words the values for the display. Events can
 * arrive on any thread; work that touches components is left in atomic flags, which the page timer
 * and the next paint pick up on the message thread. The timer stops when no such work is left and
 * is woken by new work. Two flags, skipRepaint and waitingForDestruction, make events, ticks and
 * paints return early, and the destructor relies on them to bring the page to rest before its
 * members go.
 */
#include "gui/pages/MainGuiPage.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/EditorOwner.h"
#include "gui/OzmiJuceKnob.h"
#include "voices/ThumpPlayer.h"

#include <string>
#include <vector>

// Held through the whole constructor and destructor, so two kick pages are not built or taken down
// at the same time. JUCE's critical section is re-entrant, so one thread may nest them.
juce::CriticalSection kickPageLock;

namespace
{
// x and height of the three boxes (only the body box's height is read); the body
// box is extended by 60 pixels on every kick page.
BoxPos boxAt(int x, int height)
{
    return BoxPos(x, 0, true, 0, height);
}
// These boxes are file-level state shared by all kick pages in the process, not a page's own
// layout.
BoxPos bodyBox = boxAt(10, 470);
BoxPos thumpBox = boxAt(140, 470);
BoxPos noiseBox = boxAt(270, 470);

juce::File& lastDirOpenedRef()
{
    // A function-local static is made on first use, so it does not depend on the order in which
    // source files are initialised. It starts as an empty file, which is no directory.
    static juce::File folder;
    return folder;
}

SampleDialogState kickDialog;

int extra()
{
    // The width by which the boxes right of the body box move: with 60, the thump box goes from
    // 140 to 200 and the noise box from 270 to 330, ending at 450 of 460 pixels.
    return bodyBox.extended ? bodyBox.extraWidth : 0;
}

bool onMessageThread()
{
    // Asking must not create the message manager as a side effect on some other thread; without
    // one the answer is false, which sends callers down the deferred path.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// The pattern must contain exactly one conversion for a double, since the value is passed on
// unchecked; a result longer than 63 characters is cut off.
juce::String format(const char* pattern, double value)
{
    char text[64];
    snprintf(text, sizeof(text), pattern, value);
    return text;
}

// "+/- 0" style texts of the EQ sliders and the sub envelope: the centre, then the
// distance from it doubled, printed as printf's "%f" prints.
juce::String bipolarText(float value, const char* centre, const char* above, const char* below)
{
    // An exact comparison works because 0.5 has an exact binary form, so a centred control yields
    // precisely this value.
    if (value == 0.5f)
        return centre;
    // With the EQ texts, 0.75 gives "boost 0.500000" and 0.25 gives "cut 0.500000"; the ends 1 and
    // 0 both give a distance of 1.
    char text[64];
    if (value > 0.5f)
        snprintf(text, sizeof(text), "%s%f", above, (double) ((value - 0.5f) * 2.0f));
    else
        snprintf(text, sizeof(text), "%s%f", below, (double) ((0.5f - value) * 2.0f));
    return text;
}
} // namespace

juce::File MainGuiPage::getLastDirOpened()
{
    return lastDirOpenedRef();
}

void MainGuiPage::setLastDirOpened(const juce::File& folder)
{
    // The folder is also what updateThumpMultiChoice() compares with: a remembered path equal to
    // it is not added to the chooser again.
    lastDirOpenedRef() = folder;
}

SampleDialogState& MainGuiPage::sampleDialogState()
{
    return kickDialog;
}

MainGuiPage::MainGuiPage(EditorOwner* ownerIn, std::shared_ptr<juce::Font> smallFontIn,
                         std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> aggregator,
                         juce::AudioProcessorEditor* editorIn, juce::String pageName, const Images& imagesIn,
                         ParamValue* paramsIn, std::shared_ptr<juce::PropertySet>, int sectionNrIn)
    : DrumPage(ownerIn, smallFontIn, bigFontIn, aggregator, editorIn, pageName, imagesIn, paramsIn, sectionNrIn,
               "parameterShowerMainGuiPage"),
      thumpMultiChoice("thumpMultiChoice", getKickThumps(), smallFontIn, aggregator),
      thumpWaveShower("thumpWaveShower", aggregator, ownerIn, sectionNrIn),
      mainWaveShower("mainWaveShower", aggregator, ownerIn, sectionNrIn)
{
    const juce::ScopedLock kickScope(kickPageLock);
    // Set before placeKnobs(), which reads both through extra() to place the columns and to decide
    // whether the side knobs are visible.
    bodyBox.extended = true;
    bodyBox.extraWidth = 60;
    thumpWaveShower.setMultiChoice(&thumpMultiChoice);
    placeKnobs();
    // Made after placeKnobs(), whose own logo step skips a missing logo and serves later layouts.
    makeLogo({ extra() + 140, 410, 220, 80 });
    // Needs the chooser as placeKnobs() set it up, and may only leave a request for the timer
    // started next if a state call holds the lock.
    updateThumpMultiChoice();
    startTimerHz(pageTimerHz);
    EventListener::name = "MainGuiPage" + pageName;
    // Stays last: receiveEvent() drops whatever arrives before the page counts as constructed, and
    // joining the bus earlier would expose a page without its controls.
    finishConstruction(25,
                       { EVENT_PARAM_UPDATE, EVENT_NEED_REDRAW, EVENT_PRESET_LOADED, EVENT_MULTICHOICE_UPDATE,
                         EVENT_NEED_REDRAW_WAVES },
                       "kick");
}

MainGuiPage::~MainGuiPage()
{
    const juce::ScopedLock kickScope(kickPageLock);
    // No delivery, timer tick or control callback reaches the page from here on.
    prepareTeardown();
    // Clears the very flags that ready() waits for; no further paint would do it for a page being
    // destroyed.
    prepareForReady();
    int failures = 0;
    // Checks again every 100 ms and gives up at the 26th failure, so this blocks for about 2.5
    // seconds at most. What usually remains is the minimum age: a page deleted 50 ms after
    // construction fails at 50 and 150 ms and passes at 250.
    while (!ready())
    {
        ++failures;
        if (failures > 25)
        {
            DBG2("WARNING: already tried 25 times, giving up. Hope it wonrt crash!");
            break;
        }
        DBG2("WARNING: not ready and destructor!");
        DrumPage::sleepMs(100);
    }
    for (auto* button : { openButton.get(), invertPhaseButton.get(), lockToNoteButton.get() })
        if (button != nullptr)
            removeChildComponent(button);
    removeChildComponent(&thumpMultiChoice);
    removeChildComponent(&mainWaveShower);
    // The listener is this page, so the pointer is cleared before the page's own part is gone.
    thumpMultiChoice.registerListener(nullptr);
}

//==============================================================================
bool MainGuiPage::ready()
{
    // The checks run from the cheapest reason to wait to the age of the page, and the first that
    // fails is logged.
    if (!constructed.load())
    {
        DBG2("still constructing");
        return false;
    }
    // A pending background counts only while a paint could still draw it; under either stop flag
    // paint() returns before that step, and waiting for it would be pointless.
    if (needToRedrawGeneratedBackground.load() && !skipRepaint.load() && !waitingForDestruction.load())
    {
        DBG2("needToRedrawGeneratedBackground true");
        return false;
    }
    if (needWaveRepaint.load())
    {
        DBG2("needWaveRepaint true");
        return false;
    }
    // An entry of -1 means that no parameter update is queued in it.
    for (auto& entry : needUpdateParams)
        if (entry.load() != -1)
        {
            DBG2("a needUpdateParams is true");
            return false;
        }
    // Even with nothing pending, the page has to be 200 ms old.
    return DrumPage::now() >= initTime + 200;
}

void MainGuiPage::prepareForReady()
{
    // Set before the flags are cleared, so that a wave request or an event starting from now on
    // returns early instead of raising them again.
    skipRepaint = true;
    needToRedrawGeneratedBackground = false;
    needWaveRepaint = false;
    for (auto& entry : needUpdateParams)
        entry.store(-1);
    setVisible(false);
    thumpWaveShower.setVisible(false);
    // Taken out of the page here, ahead of the other children, which the destructor removes after
    // the wait.
    removeChildComponent(&thumpWaveShower);
    waitingForDestruction = true;
}

//==============================================================================
void MainGuiPage::placeKnobs()
{
    // Lays out the whole page and can run again for the same page: knobs, sliders and the chooser
    // are moved if they exist, and the buttons are created only when missing.
    const int offset = getSectionOffset();
    const int e = extra();
    const int bx = bodyBox.x;
    const int tx = thumpBox.x + e;
    const int nx = noiseBox.x + e;

    placeKnobOrReposition(bx + 32, 60, 0, "start pitch", 50, 0, false, offset);
    placeKnobOrReposition(bx + 32, 130, 1, "end pitch", 50, 0, false, offset);
    placeKnobOrReposition(bx + 127, 65, 19, "pm", 30, 0, false, offset);
    placeKnobOrReposition(bx + 127, 105, 20, "tune", 30, 0, false, offset);
    placeKnobOrReposition(bx + 127, 145, 18, "sub mix", 30, 0, false, offset);
    placeKnobOrReposition(bx + 127, 185, 21, "env", 30, 0, true, offset);
    placeKnobOrReposition(bx + 117, 250, 25, "pitch shape", 50, 0, false, offset);
    // These five make up the right-hand column of the body box and have room only while it is
    // extended. A control that could not be placed is null and is passed over.
    for (int local : { 19, 20, 18, 21, 25 })
    {
        if (auto* k = getKnob(local))
            k->setVisible(bodyBox.extended);
        if (auto* l = getKnobLabel(local))
            l->setVisible(bodyBox.extended);
    }
    placeKnobOrReposition(bx + 32, 235, 2, "pitch speed", 50, 0, false, offset);
    placeKnobOrReposition(bx + 32, 305, 3, "time", 50, 0, false, offset);
    placeKnobOrReposition(bx + 32, 375, 8, "click", 50, 0, false, offset);

    if (lockToNoteButton == nullptr)
        lockToNoteButton = std::make_unique<OzmiTextButton>("lock to note", smallFont, eventAggregator, this, true);
    lockToNoteButton->setBounds(bx + 15, 200, 85, 25);
    // The toggles are stored as numbers, where anything above 0 means on; without parameters the
    // button shows off. Local 14 is the note lock, 13 the phase.
    lockToNoteButton->setToggleState(voiceParams != nullptr && voiceParams[14] > 0.0);
    addAndMakeVisible(lockToNoteButton.get());
    if (invertPhaseButton == nullptr)
        invertPhaseButton = std::make_unique<OzmiTextButton>("invert phase", smallFont, eventAggregator, this, true);
    invertPhaseButton->setBounds(bx + 15, 445, 90, 25);
    invertPhaseButton->setToggleState(voiceParams != nullptr && voiceParams[13] > 0.0);
    addAndMakeVisible(invertPhaseButton.get());

    thumpWaveShower.setBounds(tx + 10, 50, 100, 70);
    addAndMakeVisible(thumpWaveShower);
    thumpMultiChoice.setBounds(tx + 10, 130, 100, 15);
    thumpMultiChoice.setParams(params);
    // The page registers itself here, so a later pick in the chooser arrives in
    // fileChooserMultiChoiceChanged().
    thumpMultiChoice.registerListener(this);
    addAndMakeVisible(thumpMultiChoice);
    selectSlotsThump();
    if (openButton == nullptr)
        openButton = std::make_unique<OzmiTextButton>("open", smallFont, eventAggregator, this, false);
    openButton->setBounds(tx + 20, 155, 75, 25);
    addAndMakeVisible(openButton.get());

    placeKnobOrReposition(tx + 32, 190, 9, "volume", 50, 0, false, offset);
    placeKnobOrReposition(tx + 32, 260, 10, "length", 50, 0, false, offset);
    placeKnobOrReposition(tx + 32, 330, 11, "color", 50, 0, false, offset);
    placeKnobOrReposition(nx + 32, 50, 5, "volume", 50, 0, false, offset);
    placeKnobOrReposition(nx + 32, 120, 6, "length", 50, 0, false, offset);
    placeKnobOrReposition(nx + 32, 190, 7, "color", 50, 0, false, offset);
    placeKnobOrReposition(nx + 32, 325, 4, "", 50, 0, false, offset);
    // The same list serves as short and long texts, so the display repeats what the chooser shows.
    const auto texts = distortionTexts();
    placeMultiChoiceOrReposition(nx + 37, 375, 40, 24, texts, texts, offset);
    // The three sliders are stacked 10 pixels apart; drawBoxes() hangs its labels on these local
    // numbers, and valueText() words them by the same numbers.
    placeSliderOrReposition(nx + 15, 290, 15, "kEqLow", true, 0, 100, offset);
    placeSliderOrReposition(nx + 15, 300, 16, "kEqMid", true, 0, 100, offset);
    placeSliderOrReposition(nx + 15, 310, 17, "kEqHigh", true, 0, 100, offset);

    // Starts at 470 + 20 = 490, right under the logo, and ends at 590 of 600 pixels; with the
    // extension it is 440 wide, from 10 to 450.
    mainWaveShower.setBounds(10, bodyBox.height + 20, 380 + e, 100);
    addAndMakeVisible(mainWaveShower);
    if (logo != nullptr)
        logo->setBounds(e + 140, 410, 220, 80);
    // At the page's width of 460 this gives 360, the same bounds that finishConstruction() sets.
    parameterShower.setBounds(50, 100, getWidth() - 100, 45);
    repaint();
}

// Finds the slot's player anew on each call, since the slot may have been rebuilt or changed its
// type while the page is still there. Null means that there is nothing to load into or read from.
// The shared pointer keeps the player alive while the caller uses it.
std::shared_ptr<ThumpPlayer> MainGuiPage::thumpPlayer()
{
    auto* processor = getOwner();
    if (processor == nullptr)
        return nullptr;
    auto synth = processor->getSynth();
    if (synth == nullptr)
        return nullptr;
    auto& slot = synth->getDrumSlot(getSectionNr());
    if (slot.getDrumType() != DRUM_TYPE_KICK)
        return nullptr;
    return slot.getThumpPlayer();
}

void MainGuiPage::selectSlotsThump()
{
    if (auto player = thumpPlayer())
    {
        const auto playing = player->getLastLoadedThump();
        // A user file by its path: two files of one name may be listed.
        if (!playing.path.empty())
        {
            const auto& entries = thumpMultiChoice.getThumps();
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i].path == playing.path)
                {
                    thumpMultiChoice.setIntValue((int) i);
                    return;
                }
        }
        // Used for a sample without a path and also for a user file whose path is not in the list.
        const auto name = playing.getName();
        if (!thumpMultiChoice.selectBestMatchingName(name))
            DBG2("WARNING, did not find thump <%s>", name.c_str());
    }
}

// Adds the last opened file or folder to the chooser, then selects what the slot plays. Message
// thread, because it changes a component.
void MainGuiPage::updateThumpMultiChoice()
{
    auto* processor = getOwner();
    if (processor == nullptr)
        return;
    // A state call on a host thread writes the path; never read it meanwhile, and never
    // wait for the call on the message thread: the page timer tries again.
    std::string path;
    {
        const juce::ScopedTryLock callLock(processor->getStateCallLock());
        if (!callLock.isLocked())
        {
            // The request stays set for the timer, which hasTimerWork() keeps running until the
            // lock was free once.
            chooserUpdatePending = true;
            return;
        }
        // Copied out so that the lock is released before addPath() and the selection do their
        // work.
        path = processor->getLastOpenedThumpFileOrDir();
    }
    // An empty path also takes this exit. The absolute test comes before the conversion because
    // juce::File expects a full path and asserts on a relative one in debug builds.
    if (path.empty() || (juce::File::isAbsolutePath(path) && juce::File(path) == lastDirOpenedRef()))
    {
        DBG2("same dir open, skip.");
        return;
    }
    if (!juce::File::isAbsolutePath(path))
    {
        DBG2("WARNING: not a full path <%s>, skipped", path.c_str());
        return;
    }
    thumpMultiChoice.addPath(path);
    // The list may have changed, so the selection is derived again from the player rather than
    // kept by index.
    selectSlotsThump();
}

//==============================================================================
void MainGuiPage::setNeedWaveRepaint()
{
    // Requests two rounds of wave repaints, one now and one about 100 ms later, because a paint
    // consumes the flag and may come before the sound has been rendered again. Message thread;
    // other threads set waveRequestPending instead.
    if (waitingForDestruction.load() || skipRepaint.load())
    {
        DBG2("Skipping setting needWaveRepaint since either waitingForDestruction of skipRepaint");
        return;
    }
    needWaveRepaint = true;
    repaint();
    setTimeout(
        [this] {
            // Checked again because the page may have been retired during those 100 ms.
            if (waitingForDestruction.load() || skipRepaint.load())
                return;
            needWaveRepaint = true;
            repaint();
        },
        100, 1);
}

void MainGuiPage::timerCallback()
{
    if (isDestructing() || waitingForDestruction.load())
        return;
    // Runs the callbacks that are due before the flags are read, so a request made by one of them
    // is handled in the same tick.
    triggerTimeouts();
    // Reading and clearing in one step keeps a request that another thread sets meanwhile: it
    // stays for the next tick.
    if (waveRequestPending.exchange(false))
        setNeedWaveRepaint();
    // The update may raise this flag again when the lock is taken; it is cleared beforehand so
    // that this retry is not wiped out.
    if (chooserUpdatePending.exchange(false))
        updateThumpMultiChoice();
    repaintIfReReadDue();
    safeRepaintIfNeedRepaint();
    // Nothing left: the timer rests until an event, a deferred callback or a request wakes it.
    if (!hasTimerWork())
        stopTimer();
}

bool MainGuiPage::hasTimerWork() const
{
    // Has to name every kind of work that timerCallback() handles. A new kind of deferred work
    // missing here could be left lying when the timer stops.
    return getNumPendingTimeouts() > 0 || waveRequestPending.load() || chooserUpdatePending.load()
           || isRepaintRetryDue() || isFullReReadDue();
}

void MainGuiPage::setTimeout(std::function<void()> callback, long long ms, int id)
{
    DrumPage::setTimeout(std::move(callback), ms, id);
    // The callback is run by the page timer, which may be at rest, so queuing alone would not be
    // enough.
    wake();
}

void MainGuiPage::onWake()
{
    // A running timer is left alone: starting it again would reset its countdown, and a dense
    // stream of events could keep pushing the tick back.
    if (isDestructing() || waitingForDestruction.load() || isTimerRunning())
        return;
    startTimerHz(pageTimerHz);
}

void MainGuiPage::receiveEvent(EventType type, int value)
{
    // The bus may deliver from another thread, so a half-built page turns events away before
    // touching any control.
    if (!constructed.load())
    {
        DBG2("skip event %i-%i since constructor not finished", (int) type, value);
        return;
    }
    // Whatever the event leaves for the page timer, the timer runs to see it.
    if (!skipRepaint.load())
        wake();
    const bool messageThread = onMessageThread();
    // The editor disables a retired page and sets skipRepaint with it; off the
    // message thread only that flag is read.
    if (skipRepaint.load() || (messageThread && (!isEnabled() || getParentComponent() == nullptr)))
    {
        DBG2("not enabled so skipping this event");
        return;
    }
    if (waitingForDestruction.load() || isDestructing())
    {
        DBG2("receiveEvent but waitingForDestruction is set so ignore");
        return;
    }
    switch (type)
    {
    case EVENT_PARAM_UPDATE:
    {
        // The remainder is the number within a slot: 119 gives local 19.
        const int local = value % 50;
        // Returning instead of breaking also skips commonEvent() for these two numbers.
        if (local == 47 || local == 49)
            return;
        // Set for a change in any slot, before the section test; the control itself is updated
        // only for this page's slot.
        needWaveRepaint = true;
        if (withinSection(value))
            updateParameter(local);
        safeRepaint(); // off the message thread only marked; the page timer repaints
        break;
    }
    case EVENT_NEED_REDRAW:
        needWaveRepaint = true;
        needToRedrawGeneratedBackground = true;
        // value > 0: commonEvent re-reads the controls on the message thread (onNeedRedraw).
        break;
    case EVENT_NEED_REDRAW_WAVES:
        // setNeedWaveRepaint() calls repaint() and queues a timeout, so another thread only leaves
        // flags. Setting needWaveRepaint as well lets a paint that comes before the next tick
        // refresh the waves already.
        if (messageThread)
            setNeedWaveRepaint();
        else
        {
            needWaveRepaint = true;
            waveRequestPending = true;
        }
        break;
    case EVENT_PRESET_LOADED:
        // Fills and selects in the chooser, which is component work, so another thread hands it to
        // the timer.
        if (messageThread)
            updateThumpMultiChoice();
        else
            chooserUpdatePending = true;
        break;
    case EVENT_MULTICHOICE_UPDATE:
    {
        if (!withinSection(value))
        {
            DBG2("not for me, skip %i", value);
            return;
        }
        // Number 0 is the start pitch knob of slot 0 and has no chooser here; nothing is written,
        // but commonEvent() still sees the event.
        if (value == 0)
            break;
        const int local = value % 50;
        if (local > 45)
        {
            DBG2("skip since not intended for mainGuiPage but for generic mixer stuff.");
            return;
        }
        auto* chooser = getMultiChoice(local);
        if (chooser == nullptr)
        {
            DBG2("WARNING: no multiChoice on paramNr %i", local);
            return;
        }
        if (getOwner() == nullptr)
        {
            DBG2("WARNING: no owner");
            return;
        }
        // Announced by a chooser of this page on the message thread.
        writeUserValue(value, (float) chooser->getFValue());
        // The 0 is a placeholder: for a chooser the display takes its long text and not the value.
        setParameterShowerText(value, 0.0f);
        setNeedWaveRepaint();
        break;
    }
    default:
        break;
    }
    // Reached by the cases that break; those that return have kept their event from it on purpose
    // of the early exit.
    commonEvent(type, value);
}

void MainGuiPage::onNeedRedraw()
{
    // The base class re-reads its own controls first; the two toggle buttons are not among the
    // knobs and sliders, so their states are read from the parameters here.
    DrumPage::onNeedRedraw();
    if (waitingForDestruction.load() || skipRepaint.load())
        return;
    if (invertPhaseButton != nullptr)
    {
        invertPhaseButton->setToggleState(voiceParams != nullptr && voiceParams[13] > 0.0);
        invertPhaseButton->repaint();
    }
    if (lockToNoteButton != nullptr)
    {
        lockToNoteButton->setToggleState(voiceParams != nullptr && voiceParams[14] > 0.0);
        lockToNoteButton->repaint();
    }
    repaint();
}

//==============================================================================
void MainGuiPage::hideWaveViews()
{
    // The wave views are components of their own that JUCE paints apart from the page, so leaving
    // the page's paint() early would not stop them.
    thumpWaveShower.setVisible(false);
    thumpWaveShower.skipRepaint = true;
    mainWaveShower.setVisible(false);
    mainWaveShower.skipRepaint = true;
}

void MainGuiPage::drawBoxes(juce::Graphics& g)
{
    const float e = (float) extra();
    // With the extension the boxes span 10 to 190, 200 to 320 and 330 to 450; the inner "sub/fm"
    // box runs from 120 to 180, around the small knobs.
    drawPrettyBox(g, (float) bodyBox.x, 10.0f, 120.0f + e, (float) bodyBox.height, 5.0f, "body", false, 0.0f);
    if (bodyBox.extended)
        drawPrettyBox(g, (float) bodyBox.x + 110.0f, 40.0f, 60.0f, 200.0f, 5.0f, "sub/fm", true, 0.0f);
    drawPrettyBox(g, (float) thumpBox.x + e, 10.0f, 120.0f, 405.0f, 5.0f, "thump", false, 0.0f);
    drawPrettyBox(g, (float) noiseBox.x + e, 10.0f, 120.0f, 260.0f, 5.0f, "noise", false, 0.0f);
    // The heading and the letters are placed relative to the sliders, so they follow when the
    // sliders move.
    textOverComponent(g, 15, "warm eq");
    textLeftOfComponent(g, 15, "l");
    textLeftOfComponent(g, 16, "m");
    textLeftOfComponent(g, 17, "h");
}

void MainGuiPage::paint(juce::Graphics& g)
{
    if (waitingForDestruction.load())
    {
        DBG2("waitingForDestruction");
        // No background will be drawn any more, so the flag is dropped rather than left pending.
        needToRedrawGeneratedBackground = false;
        hideWaveViews();
        return;
    }
    if (skipRepaint.load())
    {
        DBG2("skiprepaint... make thumpwaveshower invisible to skip repaints.");
        hideWaveViews();
        return;
    }
    // Cleared before the drawing starts, so a redraw requested while it runs stays flagged for the
    // next paint.
    if (needToRedrawGeneratedBackground.exchange(false))
        redrawBackgroundImage();
    g.drawImageAt(backgroundImage, 0, 0);
    if (needWaveRepaint.exchange(false))
    {
        thumpWaveShower.repaint();
        mainWaveShower.repaint();
        // Also brings the chooser back in line when the slot plays something other than the entry
        // selected.
        selectSlotsThump();
    }
    // Comes last, after the background and the waves, and moves the controls whose parameters were
    // queued by events.
    updateParameters(getSectionOffset());
}

//==============================================================================
void MainGuiPage::sliderValueChanged(juce::Slider* slider)
{
    SectionPage::sliderValueChanged(slider);
    thumpWaveShower.repaint();
    mainWaveShower.repaint();
    // The repaints above show the change at once; this adds the later round for a sound that is
    // still being rendered.
    setNeedWaveRepaint();
}

void MainGuiPage::writeToggle(int local, OzmiTextButton& button)
{
    // Stored as 1 or 0, which onNeedRedraw() and placeKnobs() read back as above 0 or not.
    writeUserValue(getSectionOffset() + local, button.getToggleState() ? 1.0f : 0.0f);
    // The value 0 does not name the toggle's parameter; it serves as a general notice, since a
    // kick page marks its waves for such an event whatever the slot.
    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_PARAM_UPDATE, 0, false);
    if (auto* processor = getOwner())
        processor->setDirty(getSectionNr());
}

void MainGuiPage::OzmiTextButtonCallback(OzmiTextButton* button)
{
    // The null test matters because a button not yet made is null too, and a null argument would
    // otherwise match it.
    if (button != nullptr && button == openButton.get())
    {
        openFileDialog();
        // The dialog is asynchronous, so this runs before any file is chosen; sampleChosen()
        // requests its own repaint.
        needWaveRepaint = true;
    }
    else if (button != nullptr && button == invertPhaseButton.get())
        writeToggle(13, *button);
    else if (button != nullptr && button == lockToNoteButton.get())
        writeToggle(14, *button);
    else
        DBG2("WARNING, unknwon button");
    mainWaveShower.repaint();
}

void MainGuiPage::fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser)
{
    if (chooser == nullptr)
        return;
    // When the slot is no kick any more there is no player, and the pick loads nothing.
    if (auto player = thumpPlayer())
        player->loadThumpFromThumpData(chooser->getSelectedThumpData());
    // Not raised on a page being destroyed, where ready() would wait for a paint that does not
    // come.
    if (!waitingForDestruction.load())
        needWaveRepaint = true;
    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_PARAM_UPDATE, 0, false);
    if (auto* processor = getOwner())
        processor->setDirty(getSectionNr());
    if (waitingForDestruction.load() || skipRepaint.load())
        DBG2("waitingForDestruction || skipRepaint");
    else
    {
        thumpWaveShower.repaint();
        mainWaveShower.repaint();
    }
}

void MainGuiPage::openFileDialog()
{
    // A folder deleted since, or none opened yet, fails the directory test and the dialog starts
    // in the home folder.
    const auto start = lastDirOpenedRef().isDirectory()
                           ? lastDirOpenedRef()
                           : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    openSampleDialog(kickDialog, start, [this](const juce::File& chosen) { sampleChosen(chosen); });
}

void MainGuiPage::sampleChosen(const juce::File& chosen)
{
    auto* processor = getOwner();
    if (chosen != juce::File())
    {
        const auto path = chosen.getFullPathName().toStdString();
        // A folder without WAV files is refused (warned) and the chooser left as it was.
        if (thumpMultiChoice.addChosenPath(path))
        {
            // Read after the path was added, as that selects the entry to load; for a folder this
            // is one of its files.
            const auto entry = thumpMultiChoice.getSelectedThumpData();
            // A loaded file or an opened folder is kept as the last opened path.
            bool keepPath = chosen.isDirectory();
            if (auto player = thumpPlayer())
            {
                player->loadThumpFromThumpData(entry);
                // The outcome is told by what the player holds afterwards: if its path is not the
                // entry's, the load did not take place. An unreadable single file is then not
                // remembered, while a folder is remembered either way.
                if (player->getLastLoadedThump().path != entry.path)
                    DBG2("WARNING: could not load <%s>, the slot keeps its sample", entry.path.c_str());
                else
                    keepPath = true;
            }
            else
                DBG2("WARNING: slot %i is no kick any more, nothing loaded", getSectionNr());
            // Only folders become the dialog's next starting point; a single file leaves it
            // unchanged.
            if (chosen.isDirectory())
                lastDirOpenedRef() = chosen;
            if (keepPath)
                rememberOpenedPath(path);
        }
    }
    if (processor != nullptr)
        processor->setDirty(getSectionNr());
    // The next paint brings the chooser back to what the slot plays.
    needWaveRepaint = true;
    repaint();
}

void MainGuiPage::doDebugThing()
{
    // The flag flips on each call, and the collected lines are printed whichever way it turned.
    g_debugThing = !g_debugThing.load();
    for (const auto& line : g_debugOutVector)
        DBG2("%s", line.c_str());
}

//==============================================================================
juce::String MainGuiPage::valueText(int paramNr, float value)
{
    const int slot = getSectionNr();
    switch (paramNr)
    {
    case 0:
        // The pitch comes from the stored parameters and not from the value passed in, so the text
        // is right once the change has been written.
        return format("%.1f hz", (double) getKickStartPitchAsHz(params, slot));
    case 1:
    {
        const float e = getKickGoalPitchAsHz(params, slot);
        if (voiceParams != nullptr && voiceParams[14] > 0.0)
        {
            int note = 0;
            // Fills in the note number and returns that note's frequency, so a locked pitch is
            // shown as the note's hertz and not as the knob's own.
            const float f = getClosestNoteAsHz(note, e);
            char text[64];
            snprintf(text, sizeof(text), "%.1f hz - %s", (double) f, noteToString(note).c_str());
            return text;
        }
        return format("%.1f hz", (double) e);
    }
    case 11:
    {
        if (value == 0.5f)
            return "no filter";
        bool lowpass = false;
        // Also reports on which side of the centre the filter works, which picks the pattern
        // below.
        const float f = paramToColorHz(value, lowpass);
        return format(lowpass ? "%.0f hz lowpass" : "%.0f hz highpass", (double) f);
    }
    case 15:
    case 16:
    case 17:
        return bipolarText(value, "+/- 0", "boost ", "cut ");
    case 19:
        return format("phase mod - %.3f", (double) value);
    case 20:
    {
        // Read from the stored parameter: 0 stands for half the frequency, 1 for the full one, and
        // 0.5 in between gives "1/1.500 frequency".
        const double t = voiceParams != nullptr ? (double) voiceParams[20] : 0.0;
        if (t == 0.0)
            return "1 oct down";
        if (t == 1.0)
            return "in tune";
        return format("1/%.3f frequency", 2.0 - t);
    }
    case 21:
        // The upper half fades out and the lower half fades in: 0.75 gives "fade out 0.500000",
        // 0.25 gives "fade in 0.500000".
        return bipolarText(value, "no envelope", "fade out ", "fade in ");
    default:
        return DrumPage::valueText(paramNr, value);
    }
}
