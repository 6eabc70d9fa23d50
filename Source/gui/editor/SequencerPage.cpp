/*
 * Builds and runs the step sequencer's page around a grid whose height decides where most of the
 * other controls go. The constructor creates the controls from the stored sequencer settings,
 * calls layOut once they exist, and only then lets events in. User actions travel from the button,
 * knob and chooser callbacks into the sequencer store and the synth. Changes made elsewhere arrive
 * in receiveEvent and are picked up in onNeedRedraw, which refits the layout before it refreshes
 * the controls. The background is drawn into an image that is reused until layOut marks it stale.
 */
#include "gui/editor/SequencerPage.h"

#include "core/debug.h"
#include "engine/PevraSynthesizer.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/ColorSet.h"
#include "gui/CommonImages.h"
#include "gui/EditorOwner.h"
#include "gui/MultiChoice.h"
#include "gui/OzmiJuceKnob.h"

namespace
{
// Height and top of the framed area, written by every constructor from the grid's height.
int sequencerBoxHeight = 450;
int sequencerBoxYOffset = 75;
} // namespace

// The frame values are shared by all page objects, so this returns what the latest layOut of any
// of them left, or 75 before the first one.
int SequencerPage::boxYOffset()
{
    return sequencerBoxYOffset;
}

int SequencerPage::boxHeight()
{
    return sequencerBoxHeight;
}

SequencerPage::SequencerPage(EditorOwner* processor, std::shared_ptr<juce::Font> font,
                             std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> eventBus,
                             juce::AudioProcessorEditor* editorIn, juce::String pageName, const Images& imagesIn,
                             ParamValue* paramsIn, std::function<void()> onCloseIn)
    : GuiPage(processor, font, bigFontIn, eventBus, editorIn, pageName, imagesIn, paramsIn),
      backgroundImage(juce::Image::ARGB, 1000, 600, true),
      sequencerComponent(processor, eventBus, font, bigFontIn, editorIn, imagesIn, paramsIn),
      autoplayButton("autoplay", font, eventBus, this, true, true, false),
      copyButton("copy pattern", font, eventBus, this, false, true, false),
      pasteButton("paste pattern", font, eventBus, this, false, true, false), onClose(std::move(onCloseIn)),
      sequencerModeButton("sequencer mode", font, eventBus, this, true, true, true),
      mainPageButton("main page", font, eventBus, this, false, true, true)
{
    // The background is cached by the page itself.
    setBufferedToImage(false);
    // An opaque component must cover its whole area itself; paint does so with the 1000 x 600
    // cached image.
    setOpaque(true);
    needsBackgroundRedraw = true;

    // The controls whose places follow the grid's height are placed by layOut.
    addAndMakeVisible(sequencerComponent);

    autoplayButton.setToggleState(owner != nullptr && owner->getSequencerStore().sequencerAutoPlayMode.load());
    addAndMakeVisible(autoplayButton);

    addAndMakeVisible(copyButton);
    copyButton.setEnabled(true);
    addAndMakeVisible(pasteButton);
    pasteButton.setEnabled(false);

    // A restore ends with EVENT_PRESET_LOADED: the page then re-reads what it restored.
    if (eventAggregator != nullptr)
    {
        // Events may arrive from here on, but receiveEvent drops them until constructed is set at
        // the end.
        eventAggregator->registerForEvent(EVENT_NEED_REDRAW, this);
        eventAggregator->registerForEvent(EVENT_PRESET_LOADED, this);
    }

    const std::vector<std::string> loopTexts{ "one shot", "loop" };
    // The y of 0 is provisional, here and for the knob below: layOut moves both once it knows the
    // grid's height.
    loopChoice = placeCallbackMultiChoice(725, 0, 0, loopTexts, loopTexts, [this](MultiChoice* choice) {
        if (owner != nullptr)
            owner->getSequencerStore().sequencerLoopMode = choice->intValue();
    });
    loopChoice->setIntValue(owner != nullptr ? owner->getSequencerStore().sequencerLoopMode.load() : 0);

    shownShuffle = owner != nullptr ? owner->getSequencerStore().sequencerShuffle.load() : 0.0f;
    shuffleKnob = placeCallbackKnob(
        185, 0, "shuffle", [this](OzmiJuceKnob* knob) { shuffleTouched(knob); }, shownShuffle, 35, 0, false);
    // The label is taken from the back of the list right after its knob is placed. Another
    // callback knob placed in between could hand layOut the wrong label.
    shuffleLabel = callbackKnobLabels.empty() ? nullptr : callbackKnobLabels.back();

    activePatternButton = std::make_shared<OzmiTextMultiButton>("activePatternButton", font, eventBus,
                                                                [this] { patternChosen(); });
    activePatternButton->nrOfButtons = SEQUENCER_PATTERNS;
    addAndMakeVisible(activePatternButton.get());
    activePatternButton->activeNr = sequencerComponent.showingPattern;

    sequencerModeButton.setBounds(970, 40, 25, 150);
    sequencerModeButton.setToggleState(owner != nullptr && owner->getSequencerStore().sequencerMode.load());
    addAndMakeVisible(sequencerModeButton);

    mainPageButton.setBounds(970, 200, 25, 120);
    addAndMakeVisible(mainPageButton);

    // layOut dereferences the knob, the chooser and the pattern selector without a null check, so
    // it has to come after all three are created.
    layOut();
    constructed = true;
    joinEventBus();
}

SequencerPage::~SequencerPage()
{
    prepareTeardown();
    removeChildComponent(&sequencerComponent);
    if (activePatternButton != nullptr)
        removeChildComponent(activePatternButton.get());
    // The callback runs while the page's members still exist; they are destroyed after this body
    // ends.
    if (onClose != nullptr)
        onClose();
    DBG2("bye");
}

void SequencerPage::receiveEvent(EventType type, int value)
{
    if (!constructed.load() || isDestructing())
        return;
    if (type == EVENT_PRESET_LOADED)
    {
        // Recorded here; the re-read runs on the message thread with the redraw.
        restorePending = true;
        // The flag goes up before the redraw is requested, so the redraw that follows finds it.
        // The base class gets an ordinary redraw event in place of EVENT_PRESET_LOADED.
        GuiPage::receiveEvent(EVENT_NEED_REDRAW, 1);
        return;
    }
    GuiPage::receiveEvent(type, value);
}

void SequencerPage::layOut()
{
    // For N = 350 the frame is 450 high and starts at 75, which keeps its middle at 300, half of
    // the page's 600. The grid begins 40 below the frame's top, leaving 60 free beneath it.
    const int N = sequencerComponent.componentHeightNeeded;
    sequencerBoxHeight = N + 100;
    sequencerBoxYOffset = (500 - N) / 2;
    const int Y = sequencerBoxYOffset;
    sequencerComponent.setBounds(165, Y + 40, 540, N);
    shuffleKnob->setTopLeftPosition(185, Y + 40);
    if (shuffleLabel != nullptr)
        shuffleLabel->setTopLeftPosition(shuffleKnob->getX() - 10, shuffleKnob->getBottom());
    // The selector spans x 245 to 645, inside the grid's 165 to 705, and shares its top, so it
    // lies over the grid's uppermost 40 pixels.
    activePatternButton->setBounds(245, Y + 40, 400, 40);
    autoplayButton.setBounds(715, Y + 40, 100, 40);
    copyButton.setBounds(715, Y + 90, 100, 40);
    pasteButton.setBounds(715, Y + 140, 100, 40);
    loopChoice->setBounds(725, Y + 190, 80, 15);
    needsBackgroundRedraw = true;
}

void SequencerPage::onNeedRedraw()
{
    // A restore may have changed slot types: the lanes, and the page around them, follow.
    if (sequencerComponent.followDrumSetup())
        layOut();
    catchUpWithRestore();
    syncToggles();
    sequencerComponent.repaint();
    repaint();
}

void SequencerPage::syncToggles()
{
    if (owner == nullptr)
        return;
    autoplayButton.setToggleState(owner->getSequencerStore().sequencerAutoPlayMode.load());
    sequencerModeButton.setToggleState(owner->getSequencerStore().sequencerMode.load());
    autoplayButton.repaint();
    sequencerModeButton.repaint();
}

void SequencerPage::catchUpWithRestore()
{
    // The exchange tests and clears the flag in one step: several restores before one redraw cost
    // a single re-read, and a restore that ends after this line raises the flag again for the next
    // redraw.
    if (!restorePending.exchange(false) || owner == nullptr)
        return;
    // shownShuffle has to follow the store, or the next knob move would fail the comparison in
    // shuffleTouched and be undone. The knob is set without a notification, so showing the value
    // does not count as a touch.
    shownShuffle = owner->getSequencerStore().sequencerShuffle.load();
    shuffleKnob->setValue(shownValue(shownShuffle), juce::dontSendNotification);
    sequencerComponent.reReadData();
}

void SequencerPage::shuffleTouched(OzmiJuceKnob* knob)
{
    if (owner == nullptr || knob == nullptr)
        return;
    float expected = shownShuffle;
    const float value = (float) knob->getValue();
    // With 0.2 shown and the knob moved to 0.5, the store goes from 0.2 to 0.5. If a restore has
    // put 0.8 there meanwhile, the exchange fails, expected becomes 0.8 and the knob jumps to it.
    // The strong form matters: the weak one may fail without a changed value and would drop the
    // user's move.
    if (owner->getSequencerStore().sequencerShuffle.compare_exchange_strong(expected, value))
    {
        shownShuffle = value;
        return;
    }
    // A restore stored another value since the knob last read or wrote it: the
    // knob takes that value instead of writing its own over it.
    shownShuffle = expected;
    knob->setValue(shownValue(expected), juce::dontSendNotification);
}

void SequencerPage::patternChosen()
{
    // The index is limited before anything uses it and written back to the selector, so selector,
    // grid and synth agree on the pattern.
    const int n = juce::jlimit(0, SEQUENCER_PATTERNS - 1, activePatternButton->activeNr);
    activePatternButton->activeNr = n;
    sequencerComponent.showingPattern = n;
    sequencerComponent.reReadData();
    if (owner != nullptr)
        if (auto synth = owner->getSynth())
            synth->setAutoplaySequencerPattern(n);
    activePatternButton->repaint();
}

void SequencerPage::OzmiTextButtonCallback(OzmiTextButton* button)
{
    if (owner == nullptr)
        return;
    if (button == &sequencerModeButton)
    {
        owner->getSequencerStore().sequencerMode = sequencerModeButton.getToggleState();
    }
    else if (button == &mainPageButton)
    {
        if (eventAggregator != nullptr)
            eventAggregator->sendEvent(EVENT_SHOW_SEQUENCER, 0, false);
    }
    else if (button == &autoplayButton)
    {
        // Auto-play needs sequencer mode.
        owner->getSequencerStore().sequencerMode = true;
        // The mode button is set by hand because the store changed without a click on it.
        sequencerModeButton.setToggleState(true);
        sequencerModeButton.repaint();
        const bool on = autoplayButton.getToggleState();
        owner->getSequencerStore().sequencerAutoPlayMode = on;
        // Only switching on calls the synth, with the pattern the grid shows; switching off just
        // clears the stored flag.
        if (on)
            if (auto synth = owner->getSynth())
                synth->startSequencerAutoPlay(sequencerComponent.getShowingPattern());
    }
    else if (button == &copyButton)
    {
        sequencerComponent.storePatternToCopyPasteBuffer();
        // Paste opens up only after a copy on this page object, since the constructor disables the
        // button.
        pasteButton.setEnabled(true);
        repaint();
    }
    else if (button == &pasteButton)
    {
        sequencerComponent.pasteCopyPasteBufferToPattern();
        repaint();
    }
}

void SequencerPage::mouseDown(const juce::MouseEvent& e)
{
    // A click with a modifier key counts like a right click. A plain click opens the menu only in
    // the top right 30 x 30 corner, where drawBackground paints three dots.
    if (e.mods.isRightButtonDown() || e.mods.isAnyModifierKeyDown())
        rightClickPopupMenu();
    else if (e.x > getWidth() - 30 && e.y < 30)
        rightClickPopupMenu();
}

void SequencerPage::drawBackground(juce::Graphics& g)
{
    const auto& c = getColors()->colorParts;
    const int w = getWidth();
    const int h = getHeight();
    // The solid fill comes first because the metal tile covers it at only 15% opacity.
    g.fillAll(c[3]);
    if (draw_shadows.load() && images.metalImage2.isValid())
        g.setTiledImageFill(images.metalImage2, 0, 0, 0.15f);
    else
        g.setColour(c[3]);
    g.fillAll();
    g.setGradientFill(juce::ColourGradient(juce::Colour(255, 255, 255).withAlpha((juce::uint8) 32), (float) (w / 3),
                                           (float) (h / 3), juce::Colour(0, 0, 0).withAlpha((juce::uint8) 16),
                                           (float) (w * 2 / 3), (float) (h / 3), true));
    g.fillAll();
    // The frame is drawn from the values layOut stored, which is why layOut has to mark the
    // background stale.
    drawPrettyBox(g, 145.0f, (float) sequencerBoxYOffset, 710.0f, (float) sequencerBoxHeight, 5.0f, "Sequencer",
                  false, 0.0f);
    g.setColour(juce::Colour(255, 255, 255).withAlpha((juce::uint8) 20));
    g.fillRoundedRectangle((float) (w - 30), 0.0f, 30.0f, 30.0f, 2.0f);
    g.setColour(juce::Colour(0, 0, 0).withAlpha((juce::uint8) 128));
    for (int k = 0; k < 3; ++k)
        g.fillEllipse((float) w - 24.5f + 8.0f * (float) k, 12.5f, 5.0f, 5.0f);
}

void SequencerPage::paint(juce::Graphics& g)
{
    if (needsBackgroundRedraw)
    {
        needsBackgroundRedraw = false;
        backgroundImage.clear(backgroundImage.getBounds());
        juce::Graphics bg(backgroundImage);
        drawBackground(bg);
    }
    g.drawImageAt(backgroundImage, 0, 0);
}
