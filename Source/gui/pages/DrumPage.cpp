/*
 * Provides what the drum pages have in common: control placement, value texts, a cached background
 * and the sample file dialog. A page places its controls and then calls finishConstruction, which
 * starts the repaint timer, registers for events and marks the page as ready. Each event passes
 * through frameEvent and then commonEvent; a redraw request only raises a flag, and the next paint
 * rebuilds the background image. The dialog methods share a state object and a generation number,
 * so that an answer is matched to the request it belongs to. Time and sleeping go through
 * replaceable hooks that are shared by all pages.
 */
#include "gui/pages/DrumPage.h"

#include "gui/EditorOwner.h"
#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "dsp/Saturator.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/ColorSet.h"
#include "gui/CommonImages.h"
#include "gui/FileDialogPresenter.h"
#include "gui/MultiChoice.h"
#include "gui/controls/OzmiTextButton.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"

#include <cstdio>
#include <thread>

namespace
{
// A static inside a function is built on first use, so the hook is ready whatever the order in
// which other globals are initialised. It starts empty, which makes now() use the system counter.
DrumPage::Clock& clockHook()
{
    static DrumPage::Clock clock;
    return clock;
}

DrumPage::Sleeper& sleeperHook()
{
    static DrumPage::Sleeper sleeper;
    return sleeper;
}
} // namespace

const char* const DrumPage::sampleDialogTitle = "Please select file (.wav) or folder you want to open";
// The framework's browser matches wildcards without regard to letter case.
const char* const DrumPage::sampleDialogPattern = "*.wav";

// The previous clock is returned so that the caller can put it back; setting an empty one brings
// back the system counter.
DrumPage::Clock DrumPage::setClock(Clock clock)
{
    auto previous = clockHook();
    clockHook() = std::move(clock);
    return previous;
}

DrumPage::Sleeper DrumPage::setSleeper(Sleeper sleeper)
{
    auto previous = sleeperHook();
    sleeperHook() = std::move(sleeper);
    return previous;
}

// Milliseconds from an arbitrary starting point, not the time of day, so only differences between
// two calls mean anything. The fraction is cut off.
juce::int64 DrumPage::now()
{
    if (clockHook() != nullptr)
        return clockHook()();
    return (juce::int64) juce::Time::getMillisecondCounterHiRes();
}

void DrumPage::sleepMs(int ms)
{
    if (sleeperHook() != nullptr)
        sleeperHook()(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The shared pointers are copied to the base class and not moved, because the initialiser of
// parameterShower still reads two of them afterwards.
DrumPage::DrumPage(EditorOwner* ownerIn, std::shared_ptr<juce::Font> smallFontIn,
                   std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> aggregator,
                   juce::AudioProcessorEditor* editorIn, juce::String pageName, const Images& imagesIn,
                   ParamValue* paramsIn, int sectionNrIn, const juce::String& showerName)
    : SectionPage(ownerIn, smallFontIn, bigFontIn, aggregator, editorIn, pageName, imagesIn, paramsIn, sectionNrIn),
      parameterShower(showerName, bigFontIn, aggregator),
      backgroundImage(juce::Image::ARGB, pageWidth, pageHeight, true)
{
    setSize(pageWidth, pageHeight);
    // Indexes into voiceParams are local to the slot: with a section offset of 50, voiceParams[10]
    // is paramsIn[60]. It stays null when the page has no parameters.
    voiceParams = paramsIn != nullptr ? paramsIn + getSectionOffset() : nullptr;
    // Deferred callbacks follow the page's clock, so tests decide when they are due.
    setTimeoutClock([] { return DrumPage::now(); });
}

DrumPage::~DrumPage()
{
    prepareTeardown();
    // Closing the dialog also clears the shared open flag, which would otherwise keep later
    // dialogs on the same state from opening.
    dropSampleDialog();
    // The timer holds the parameter shower as one of its components, so it is stopped and emptied
    // before the shower is taken off the page.
    repaintTimer.stopAndClear();
    removeChildComponent(&parameterShower);
    if (logo != nullptr)
        removeChildComponent(logo.get());
    removeDeleteAndClearComponents();
}

void DrumPage::makeLogo(juce::Rectangle<int> bounds)
{
    // The logo is built once; later calls only move it. Without an owner there is no drum setup to
    // build it from, and the method returns before the pointer is used.
    if (logo == nullptr)
    {
        auto* processor = getOwner();
        if (processor == nullptr)
            return;
        logo = std::make_shared<LogoComponent>("Ozmi Audio\nTaplo", bigFont, smallFont, eventAggregator, repaintTimer,
                                               getSectionNr(), processor->getDrumSetup());
    }
    logo->setBounds(bounds);
    addAndMakeVisible(logo.get());
}

std::vector<std::string> DrumPage::distortionTexts()
{
    std::vector<std::string> texts;
    for (const auto& t : Saturator::getDistTexts())
        texts.push_back(t.toStdString());
    return texts;
}

bool DrumPage::placeEqAndDistortion(int base, int offset)
{
    placeSliderOrReposition(180, base + 30, 0, "kEqLow", true, 0, 100, offset);
    placeSliderOrReposition(180, base + 40, 1, "kEqMid", true, 0, 100, offset);
    placeSliderOrReposition(180, base + 50, 2, "kEqHigh", true, 0, 100, offset);
    // The knob and the chooser are stacked from the slider's actual position. With the slider at y
    // 150 the knob goes to 170 and the chooser to 220; if there is no knob, the chooser's place is
    // worked out from the slider and comes to the same 220.
    auto* eqHigh = getSlider(2);
    if (eqHigh == nullptr)
    {
        DBG2("WARNING: could not create eq slider");
        return false;
    }
    auto* knob = placeKnobOrReposition(203, eqHigh->getY() + 20, 3, "", 50, 0, false, offset);
    const auto texts = distortionTexts();
    placeMultiChoiceOrReposition(205, (knob != nullptr ? knob->getY() : eqHigh->getY() + 20) + 50, 40, 4, texts,
                                 texts, offset);
    return true;
}

void DrumPage::placeTomBody(int x, int top, const juce::String& pitchLabel,
                            std::unique_ptr<OzmiTextButton>& lockButton, OzmiTextButtonListener* listener, int offset)
{
    // Each value knob is followed by the knob for its random amount, 70 to the right and 10 lower,
    // using parameters 1 to 6 in pairs. The rows are 70 apart, so with top = 60 they start at 60,
    // 130 and 200, and the lock button sits at 270.
    placeKnobOrReposition(x + 32, top, 1, "decay", 50, 0, false, offset);
    placeKnobOrReposition(x + 102, top + 10, 2, "random", 30, 0, false, offset);
    placeKnobOrReposition(x + 32, top + 70, 3, "FM", 50, 0, false, offset);
    placeKnobOrReposition(x + 102, top + 80, 4, "random", 30, 0, false, offset);
    placeKnobOrReposition(x + 32, top + 140, 5, pitchLabel, 50, 0, false, offset);
    placeKnobOrReposition(x + 102, top + 150, 6, "random", 30, 0, false, offset);

    // The caller owns the button through the reference passed in. It is created on the first call;
    // later calls only move it and read its state from parameter 10 again.
    if (lockButton == nullptr)
        lockButton = std::make_unique<OzmiTextButton>("lock to note", smallFont, eventAggregator, listener, true, true,
                                                      false);
    lockButton->setBounds(x + 15, top + 210, 85, 25);
    addAndMakeVisible(lockButton.get());
    lockButton->setToggleState(voiceParams != nullptr && voiceParams[10] > 0.0);
}

void DrumPage::lockToNoteClicked(const OzmiTextButton& button)
{
    // Parameter 10 holds the lock as 1 or 0, which fits the "> 0.0" tests in placeTomBody and
    // tomPitchText.
    writeUserValue(getSectionOffset() + 10, button.getToggleState() ? 1.0f : 0.0f);
    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_PARAM_UPDATE, 0, false);
    if (auto* processor = getOwner())
        processor->setDirty(getSectionNr());
}

juce::String DrumPage::eqText(float value)
{
    char text[64];
    if (value == 0.5f)
        snprintf(text, sizeof(text), "+/- 0");
    else if (value > 0.5f)
        snprintf(text, sizeof(text), "boost %f", (double) ((value - 0.5f) * 2.0f));
    else
        snprintf(text, sizeof(text), "cut %f", (double) ((0.5f - value) * 2.0f));
    return text;
}

juce::String DrumPage::tomPitchText() const
{
    // voiceParams must not be null here; it is read without a check.
    const float f = getTomHz((float) voiceParams[5]);
    char text[64];
    if (voiceParams[10] > 0.0)
    {
        int note = 0;
        // While the lock is on, the text shows the frequency of the nearest note, not the one the
        // knob stands for.
        const float g = getClosestNoteAsHz(note, f);
        snprintf(text, sizeof(text), "%.1f hz - %s", (double) g, noteToString(note).c_str());
    }
    else
        snprintf(text, sizeof(text), "%.1f hz", (double) f);
    return text;
}

void DrumPage::finishConstruction(int repaintHz, std::initializer_list<EventType> events,
                                  const juce::String& firstText)
{
    repaintTimer.addComponent(&parameterShower);
    repaintTimer.startTimerHz(repaintHz);
    // A new text fades again: the timer, resting since the last fade ended, runs again.
    parameterShower.onNewText = [this] { repaintTimer.wake(); };
    parameterShower.setBounds(50, 100, 360, 45);
    parameterShower.setMouseForwardComponent(this);
    addAndMakeVisible(parameterShower);
    // Clicks on the text fall through to the page, whose mouseDown can still open the menu there.
    parameterShower.setInterceptsMouseClicks(false, false);

    if (eventAggregator != nullptr)
        for (auto type : events)
            eventAggregator->registerForEvent(type, this);

    // The text is set directly because setParameterShowerText stays silent until constructed is
    // true and for muteMs after initTime.
    parameterShower.setText(firstText, false);
    // initTime is stored before constructed, since setParameterShowerText relies on it as soon as
    // it sees the page as constructed.
    initTime = now();
    constructed = true;
    joinEventBus();
}

//==============================================================================
void DrumPage::frameEvent(EventType type, int value)
{
    // Events carry the global parameter number: with a section offset of 50, value 53 becomes
    // local 3. The result means something only once withinSection has accepted the value.
    const int local = value - getSectionOffset();
    if (type == EVENT_PARAM_UPDATE)
    {
        if (withinSection(value))
        {
            updateParameter(local);
            safeRepaint(); // on another thread only marked; the page timer repaints
        }
    }
    else if (type == EVENT_NEED_REDRAW)
    {
        needToRedrawGeneratedBackground = true;
        // value > 0: commonEvent re-reads knobs and sliders on the message thread.
    }
    else if (type == EVENT_MULTICHOICE_UPDATE && withinSection(value))
    {
        // Announced by a chooser of this page on the message thread.
        auto* chooser = getMultiChoice(local);
        if (chooser == nullptr)
        {
            DBG2("WARNING: no multiChoice on paramNr");
            return;
        }
        if (getOwner() == nullptr)
        {
            DBG2("WARNING: no owner");
            return;
        }
        // The store is written under the global number, the text is looked up under the local one.
        // The 0 passed for the text is never shown, because a chooser's own long text is used.
        writeUserValue(value, (float) chooser->getFValue());
        setParameterShowerText(local, 0.0f);
    }
}

void DrumPage::receiveEvent(EventType type, int value)
{
    if (isDestructing())
        return;
    // frameEvent goes first, so the background flag is already up when commonEvent handles the
    // same redraw event.
    frameEvent(type, value);
    commonEvent(type, value);
}

//==============================================================================
void DrumPage::redrawBackgroundImage()
{
    backgroundImage.clear(backgroundImage.getBounds());
    juce::Graphics g(backgroundImage);
    const int w = pageWidth;
    const int h = pageHeight;
    g.fillAll(getColors()->colorParts[3]);
    if (draw_shadows.load() && images.metalImage2.isValid())
    {
        g.setTiledImageFill(images.metalImage2, 0, 0, 0.15f);
        g.fillAll();
    }
    g.setGradientFill(juce::ColourGradient(juce::Colour(255, 255, 255).withAlpha((juce::uint8) 32), (float) (w / 3),
                                           (float) (h / 3), juce::Colour(0, 0, 0).withAlpha((juce::uint8) 16),
                                           (float) w * 2.0f / 3.0f, (float) h / 3.0f, true));
    g.fillAll();
    drawBoxes(g);
}

void DrumPage::paint(juce::Graphics& g)
{
    // This test comes before the flag is cleared, so a skipped paint leaves a pending background
    // redraw for the next one.
    if (skipRepaint.load())
    {
        DBG2("skiprepaint...");
        return;
    }
    // The flag is cleared before the drawing starts; a request that arrives meanwhile raises it
    // again and is served by the next paint.
    if (needToRedrawGeneratedBackground.exchange(false))
        redrawBackgroundImage();
    g.drawImageAt(backgroundImage, 0, 0);
    paintOverlays(g);
    updateParameters(getSectionOffset());
}

void DrumPage::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (e.mods.isPopupMenu() || e.mods.isAnyModifierKeyDown())
        rightClickPopupMenu();
}

void DrumPage::buttonClicked(juce::Button* button)
{
    DBG2("buttonClicked <%s>", button != nullptr ? button->getName().toRawUTF8() : "");
}

//==============================================================================
juce::String DrumPage::valueText(int, float value)
{
    char text[64];
    snprintf(text, sizeof(text), "%.3f", (double) value);
    return text;
}

void DrumPage::setParameterShowerText(int paramNr, float value)
{
    if (!constructed.load() || now() < initTime + muteMs)
        return;
    // Global numbers are accepted as well and reduced to the slot's own range: 103 becomes 53 and
    // then 3.
    while (paramNr > 49)
        paramNr -= 50;
    if (paramNr < 0)
        return;
    if (!haveComponentOnParamNr(paramNr))
    {
        DBG2("WARNING: paramNr %i have no component", paramNr);
        if (!showsTextWithoutControl())
            return;
    }
    juce::String text;
    if (auto* chooser = getMultiChoice(paramNr))
        text = juce::String::fromUTF8(chooser->getCurrentLongText());
    else
        text = valueText(paramNr, value);
    parameterShower.setText(text.substring(0, 63), false);
}

//==============================================================================
bool DrumPage::isWavFileOrFolder(const juce::File& file)
{
    if (file.isDirectory())
        return true;
    // Only the name's ending is checked, in either letter case, not the contents. A path that does
    // not exist is refused.
    return file.existsAsFile() && file.getFileExtension().equalsIgnoreCase(".wav");
}

bool DrumPage::openSampleDialog(SampleDialogState& state, const juce::File& startFolder,
                                std::function<void(const juce::File&)> onResult)
{
    if (state.fileDialogOpen.load())
    {
        DBG2("already open, skipping.");
        return false;
    }
    FileDialogRequest request;
    request.title = sampleDialogTitle;
    request.startFolder = startFolder;
    request.pattern = sampleDialogPattern;
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                    juce::FileBrowserComponent::canSelectDirectories;
    // The framework's own browser: the native ones here pick files or folders, not both.
    request.useNativeDialog = false;

    // The flag, the generation and the page's own record are set before the dialog is shown,
    // because its callback may run inside showOwned. In that case finishSampleDialog has already
    // reset dialogState, and the handle is not kept. The page stores a plain pointer to the state,
    // so the state must live until the dialog is finished or dropped.
    state.fileDialogOpen = true;
    const int generation = ++state.generation;
    dialogState = &state;
    dialogGeneration = generation;

    juce::Component::SafePointer<DrumPage> safeThis(this);
    auto handle = FileDialogPresenter::showOwned(request, [safeThis, generation, onResult](const juce::File& chosen) {
        // A page that went has closed its dialog and cleared the flag already.
        if (auto* page = safeThis.getComponent())
            page->finishSampleDialog(generation, chosen, onResult);
    });
    // The presenter may have answered at once.
    if (dialogState == &state && dialogGeneration == generation)
        dialogHandle = std::move(handle);
    return true;
}

void DrumPage::finishSampleDialog(int generation, const juce::File& chosen,
                                  const std::function<void(const juce::File&)>& onResult)
{
    // An answer counts only if this page still waits for that very request; one from a dropped or
    // earlier dialog ends here.
    if (dialogState == nullptr || dialogGeneration != generation || isDestructing())
        return;
    auto* state = dialogState;
    juce::File accepted;
    if (chosen != juce::File())
    {
        if (isWavFileOrFolder(chosen))
            accepted = chosen;
        else
            DBG2("WARNING: only WAV files or folders can be opened, refused <%s>",
                 chosen.getFullPathName().toRawUTF8());
    }
    // Cancelling and choosing a refused file both hand over an empty File. The open flag is still
    // set during this call, so onResult cannot open another dialog on the same state. The page
    // must outlive the call, as its members are used below.
    if (onResult != nullptr)
        onResult(accepted);
    // The chooser goes after its own callback has returned.
    auto handle = std::move(dialogHandle);
    // The empty lambda keeps a copy of the handle until the message loop runs it, which delays the
    // chooser's end past this callback.
    if (handle != nullptr)
        juce::MessageManager::callAsync([handle] {});
    dialogState = nullptr;
    if (state->generation == generation)
        state->fileDialogOpen = false;
}

void DrumPage::askEditorForRebuild()
{
    // The command is posted, not called, so the editor acts on it after the page's current handler
    // has returned. The slot is part of the number: section 3 sends rebuildPageCommand + 3.
    if (auto* editorComponent = getEditor())
        editorComponent->postCommandMessage(rebuildPageCommand + getSectionNr());
    else
        DBG2("WARNING: no editor to build the page anew");
}

void DrumPage::dropSampleDialog()
{
    if (dialogState == nullptr)
        return;
    // The flag is released only if no newer dialog has taken over the state; otherwise it belongs
    // to that one.
    if (dialogState->generation == dialogGeneration)
        dialogState->fileDialogOpen = false;
    // Cleared before the handle is dropped, so an answer that arrives during closing is turned
    // away by finishSampleDialog.
    dialogState = nullptr;
    // Dropping the chooser closes its dialog and drops its callback.
    dialogHandle.reset();
}

void DrumPage::rememberOpenedPath(const std::string& path)
{
    auto* processor = getOwner();
    if (processor == nullptr)
        return;
    // The path is captured by copy and the processor by pointer, so a deferred write needs neither
    // this page nor the caller's string, but the processor must still exist. A result of false
    // means the write was put off.
    const bool now = processor->getStateCallWrites().writeOrDefer(
        [processor, path] { processor->getLastOpenedThumpFileOrDir() = path; });
    if (!now)
        DBG2("a state call is running, the last opened path %s is stored when it ends", path.c_str());
}
