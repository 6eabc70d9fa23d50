#include "gui/editor/PluginEditor.h"

#include "gui/EditorOwner.h"
#include "core/debug.h"
#include "engine/PevraSynthesizer.h"
#include "gui/SectionPage.h"
#include "gui/editor/MixerPage.h"
#include "gui/editor/SequencerPage.h"
#include "gui/pages/DrumPage.h"
#include "gui/editor/DrumPageFactory.h"

juce::CriticalSection pluginEditorLock;

namespace
{
OzmiTaploAudioProcessorEditor::DrumPageFactory& drumPageFactory()
{
    static OzmiTaploAudioProcessorEditor::DrumPageFactory factory = makeDrumPage;
    return factory;
}

bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

OzmiTaploAudioProcessorEditor::DrumPageFactory
OzmiTaploAudioProcessorEditor::setDrumPageFactory(DrumPageFactory factory)
{
    const juce::ScopedLock editorScope(pluginEditorLock);
    auto previous = drumPageFactory();
    drumPageFactory() = factory != nullptr ? std::move(factory) : DrumPageFactory(makeDrumPage);
    return previous;
}

OzmiTaploAudioProcessorEditor::OzmiTaploAudioProcessorEditor(EditorOwner& owner_,
                                                             std::shared_ptr<EventAggregator> aggregator,
                                                             std::shared_ptr<juce::PropertySet> settings_)
    : juce::AudioProcessorEditor(owner_.getAudioProcessor()), EventListener(std::move(aggregator)), owner(owner_),
      settings(std::move(settings_)), lookAndFeel(images)
{
    EventListener::name = "editor";
    const juce::ScopedLock processorScope(owner.getProcessorLock());
    const juce::ScopedLock editorScope(pluginEditorLock);

    const auto typeface = createEmbeddedTypeface();
    smallFont = makeFont(typeface, 9.0f);
    mediumSmallFont = makeFont(typeface, 14.0f);
    mediumFont = makeFont(typeface, 17.0f);
    bigFont = makeFont(typeface, 29.0f);

    lookAndFeel.setMediumFont(mediumFont);
    lookAndFeel.setSmallFont(smallFont);
    lookAndFeel.setMediumSmallFont(mediumSmallFont);

    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    // The default belongs to the editor built last; this editor's pages, menus and
    // dialogs must keep resolving to its own look and feel whatever the default is.
    setLookAndFeel(&lookAndFeel);

    setSize(1000, 600);
    setResizable(false, false);

    createMixerPage();

    if (eventAggregator != nullptr)
        for (auto type :
             { EVENT_NEED_REDRAW, EVENT_SWITCH_PAGE, EVENT_DRUM_TYPE_CHANGED, EVENT_SHOW_SEQUENCER, EVENT_PRESET_LOADED })
            eventAggregator->registerForEvent(type, this);

    startTimerHz(15);
    pageToSwitchTo = 0;
    needSwitchPage = true;
    constructorDone = true;
}

OzmiTaploAudioProcessorEditor::~OzmiTaploAudioProcessorEditor()
{
    isDestructing = true;
    // The constructor's order: one lock order everywhere.
    const juce::ScopedLock processorScope(owner.getProcessorLock());
    const juce::ScopedLock editorScope(pluginEditorLock);
    stopTimer();
    if (eventAggregator != nullptr)
        eventAggregator->deRegisterListener(this);
    // No delivery can post a wake any more.
    cancelPendingUpdate();

    // The pages go before the look and feel, the fonts and the textures they use.
    {
        const juce::ScopedLock pageScope(sectionPageLock);
        if (sequencerPage != nullptr)
            removeChildComponent(sequencerPage.get());
        sequencerPage.reset();
        resetSectionPage();
    }
    if (mixerPage != nullptr)
        removeChildComponent(mixerPage.get());
    mixerPage.reset();
    // A look and feel may not die while a component has it set.
    setLookAndFeel(nullptr);
    eventAggregator.reset();
}

void OzmiTaploAudioProcessorEditor::paint(juce::Graphics& g)
{
    if (!showLoading)
        return;
    showLoading = false;
    g.fillAll(juce::Colour(100, 100, 100));
    g.setColour(juce::Colours::black);
    g.setFont(25.0f);
    g.drawFittedText("Loading", getLocalBounds(), juce::Justification::centred, 1, 0.0f);
}

void OzmiTaploAudioProcessorEditor::receiveEvent(EventType type, int value)
{
    if (!constructorDone.load() || isDestructing.load())
        return;
    wakeTick();
    switch (type)
    {
    case EVENT_NEED_REDRAW:
        if (value == 1)
            needRepaint = true;
        break;
    case EVENT_SWITCH_PAGE:
    case EVENT_DRUM_TYPE_CHANGED:
        if (!slotInRange(value))
        {
            DBG2("WARNING: bad slot %i for event %i", value, (int) type);
            break;
        }
        if (type == EVENT_DRUM_TYPE_CHANGED)
        {
            // The open page is retired at once on the message thread, else by the next tick.
            if (onMessageThread())
                prepareForSwitchPage();
            else
                needRetirePage = true;
        }
        pageToSwitchTo = value;
        needSwitchPage = true;
        needRepaint = true;
        break;
    case EVENT_SHOW_SEQUENCER:
        needSwitchPage = false;
        needShowSequencer = value == 1;
        needHideSequencer = value == 0;
        break;
    case EVENT_PRESET_LOADED:
        needRestoreUpdate = true;
        break;
    default:
        break;
    }
}

void OzmiTaploAudioProcessorEditor::handleCommandMessage(int commandId)
{
    const int slot = commandId - DrumPage::rebuildPageCommand;
    if (!slotInRange(slot) || !constructorDone.load() || isDestructing.load())
        return;
    // Only the page shown now is built anew, and only when no switch is pending: a
    // row the user picked since the request stays the one shown.
    if (sequencerPage != nullptr || needSwitchPage.load() || slot != shownPageSlot)
    {
        DBG2("the page of slot %i is not built anew: slot %i is shown or about to be", slot, pageToSwitchTo.load());
        return;
    }
    pageToSwitchTo = slot;
    needSwitchPage = true;
    needRepaint = true;
    wakeTick();
}

void OzmiTaploAudioProcessorEditor::createMixerPage()
{
    const juce::ScopedLock editorScope(pluginEditorLock);
    if (mixerPage != nullptr)
    {
        DBG2("WARNING, mixerPage already exists, skipping!");
        return;
    }
    mixerPage = std::make_shared<MixerPage>(&owner, smallFont, bigFont, eventAggregator, this, "MixerPage", images,
                                            owner.getParams(), 540);
    mixerPage->setBounds(460, 0, 540, 600);
    mixerPage->setEnabled(true);
    addAndMakeVisible(*mixerPage);
}

void OzmiTaploAudioProcessorEditor::resetSectionPage()
{
    if (sectionPage == nullptr)
        return;
    sectionPage->setWantEvents(false);
    removeChildComponent(sectionPage.get());
    sectionPage.reset();
}

void OzmiTaploAudioProcessorEditor::prepareForSwitchPage()
{
    if (sectionPage == nullptr)
        return;
    sectionPage->setEnabled(false);
    sectionPage->setSkipRepaint();
    sectionPage->prepareForDestruction();
}

void OzmiTaploAudioProcessorEditor::createSectionPage(int section)
{
    if (!constructorDone.load())
    {
        DBG2("WARNING: constructor not done");
        return;
    }
    const juce::ScopedLock editorScope(pluginEditorLock);
    const juce::ScopedLock pageScope(sectionPageLock);
    resetSectionPage();

    const int type = currentTypeOf(section);
    shownPageSlot = section;
    shownPageType = type;

    if (type == DRUM_TYPE_DUMMY)
        DBG2("WARNING: can't make page for dummy voice");
    else if (type >= 0 && type < DRUM_TYPE_DUMMY)
        sectionPage = drumPageFactory()(*this, (DRUM_TYPE) type, section);

    if (sectionPage != nullptr)
    {
        sectionPage->setBounds(0, 0, 460, 600);
        sectionPage->setEnabled(true);
        addAndMakeVisible(*sectionPage);
    }
    else
        DBG2("WARNING: could not create gui for section %i", section);
}

void OzmiTaploAudioProcessorEditor::createSequencerPage()
{
    const juce::ScopedLock pageScope(sectionPageLock);
    resetSectionPage();
    if (mixerPage != nullptr)
        removeChildComponent(mixerPage.get());
    if (sequencerPage != nullptr)
    {
        // A page shown already is replaced: its close callback must not put the
        // mixer back or ask for a drum page over the new one.
        removeChildComponent(sequencerPage.get());
        replacingSequencer = true;
        sequencerPage.reset();
        replacingSequencer = false;
    }
    sequencerPage = std::make_shared<SequencerPage>(&owner, smallFont, bigFont, eventAggregator, this,
                                                    "SequencerPage", images, owner.getParams(),
                                                    [this] { sequencerClosed(); });
    if (sequencerPage != nullptr)
    {
        sequencerPage->setBounds(0, 0, 1000, 600);
        sequencerPage->setEnabled(true);
        addAndMakeVisible(*sequencerPage);
        sequencerPage->toFront(true);
    }
    else
        DBG2("WARNING: could not create sequencerPage");
}

void OzmiTaploAudioProcessorEditor::sequencerClosed()
{
    if (isDestructing.load() || replacingSequencer)
        return;
    needSwitchPage = true;
    needRepaint = true;
    wakeTick();
    if (mixerPage != nullptr)
    {
        pageToSwitchTo = mixerPage->getActiveSection();
        addAndMakeVisible(*mixerPage);
    }
    else
    {
        DBG2("WARNING: bad mixerpage");
        createMixerPage();
    }
}

int OzmiTaploAudioProcessorEditor::currentTypeOf(int slot)
{
    if (!slotInRange(slot))
        return -1;
    auto synth = owner.getSynth();
    return synth != nullptr ? (int) synth->getDrumTypeForSlot(slot) : -1;
}

void OzmiTaploAudioProcessorEditor::rebuildIfTypeChanged()
{
    // A restore or the first prepareToPlay changes slot types without a type-change
    // event: the shown page is rebuilt when its slot's type differs from the type it
    // was built for. Never over the sequencer. The slot's type is an atomic value:
    // no lock is taken (the audio thread tries the processor's locks and would lose
    // a block to a tick that held one).
    if (sequencerPage != nullptr || needSwitchPage.load() || shownPageSlot < 0)
        return;
    const int type = currentTypeOf(shownPageSlot);
    if (type != shownPageType)
    {
        pageToSwitchTo = shownPageSlot;
        needSwitchPage = true;
        needRepaint = true;
    }
}

void OzmiTaploAudioProcessorEditor::switchPage()
{
    // No drum page is laid over a shown sequencer page: a switch waits for it to close.
    const bool switched = sequencerPage == nullptr && needSwitchPage.exchange(false);
    if (switched)
    {
        if (mixerPage != nullptr)
            mixerPage->enableSections(true);
        else
            DBG2("WARNING: no mixerPage");
        createSectionPage(pageToSwitchTo.load());
    }
    lastActiveSection = pageToSwitchTo.load();
    if (mixerPage != nullptr)
        mixerPage->setActiveSection(lastActiveSection);
    // A row this re-assertion activated asks for the page just built: it is built once.
    if (switched && pageToSwitchTo.load() == lastActiveSection)
        needSwitchPage = false;
}

void OzmiTaploAudioProcessorEditor::setTimeout(std::function<void()> callback, long long ms, int id)
{
    ExtendedTimer::setTimeout(std::move(callback), ms, id);
    wakeTick();
}

void OzmiTaploAudioProcessorEditor::wakeTick()
{
    if (!onMessageThread())
    {
        triggerAsyncUpdate();
        return;
    }
    quietTicks = 0;
    if (constructorDone.load() && !isDestructing.load() && !isTimerRunning())
        startTimerHz(15);
}

void OzmiTaploAudioProcessorEditor::handleAsyncUpdate()
{
    wakeTick();
}

bool OzmiTaploAudioProcessorEditor::hasWorkPending()
{
    if (needRepaint.load() || needSwitchPage.load() || needShowSequencer.load() || needHideSequencer.load()
        || needRetirePage.load() || needRestoreUpdate.load() || owner.isRestoring() || getNumPendingTimeouts() > 0)
        return true;
    // A slot still without its drum type (the kit is built at the first preparation,
    // which tells nobody): the tick keeps looking for the type to build the page.
    return sequencerPage == nullptr && (shownPageType < 0 || shownPageType >= DRUM_TYPE_DUMMY);
}

void OzmiTaploAudioProcessorEditor::timerCallback()
{
    tick();
    if (!constructorDone.load() || isDestructing.load())
        return;
    quietTicks = hasWorkPending() ? 0 : quietTicks + 1;
    // A restore ends with an event, a type change and every request come as events
    // or calls that wake the tick again.
    if (quietTicks >= quietTicksBeforeRest)
        stopTimer();
}

void OzmiTaploAudioProcessorEditor::tick()
{
    const juce::ScopedLock editorScope(pluginEditorLock);
    if (!constructorDone.load())
    {
        DBG2("WARNING: constructor not done");
        return;
    }
    triggerTimeouts();

    // Once a second, in one editor of the process.
    static std::atomic<juce::int64> last_periodic_time{ 0 };
    const auto now = juce::Time::currentTimeMillis();
    if (now > last_periodic_time.load() + 1000)
    {
        last_periodic_time = now;
        if (mixerPage != nullptr)
        {
            if (lastActiveSection != -1)
            {
                lastActiveSection = -1;
                mixerPage->enableSections(true);
            }
            mixerPage->selectFirstSectiontIfNoSelection();
        }
        else
            DBG2("WARNING: no mixerPage");
    }
    if (mixerPage == nullptr)
    {
        DBG2("WARNING: no mixerPage");
        return;
    }

    if (needRetirePage.exchange(false))
        prepareForSwitchPage();
    // While a restore runs no page is built or re-read: it would read a half-restored
    // kit. The requests wait for the first tick after it.
    if (!owner.isRestoring())
    {
        if (needRestoreUpdate.exchange(false))
            mixerPage->reReadAfterRestore();
        rebuildIfTypeChanged();
        switchPage();
    }

    if (needRepaint.exchange(false))
    {
        repaint();
        return;
    }
    if (needShowSequencer.exchange(false))
        createSequencerPage();
    else if (needHideSequencer.exchange(false))
    {
        if (sequencerPage != nullptr)
        {
            // The page's destructor calls the close callback (sequencerClosed).
            removeChildComponent(sequencerPage.get());
            sequencerPage.reset();
        }
        if (eventAggregator != nullptr)
            eventAggregator->sendEvent(EVENT_NEED_REDRAW, 1, false);
    }
}
