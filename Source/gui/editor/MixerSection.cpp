/*
 * Runs one mixer row, carrying the user's clicks to the engine and the event bus, and the model's
 * values back to the controls. The button ends in setActive, the two choosers in groupChosen and
 * drumTypeChosen, which change the row or the model and send events. In return, a redraw event
 * passes through receiveEvent to onNeedRedraw, which re-reads knobs, choosers and title. Rows must
 * first be given to each other with addOtherSection, since a row deselects only those in its own
 * list.
 */
#include "gui/editor/MixerSection.h"

#include "core/debug.h"
#include "engine/PevraSynthesizer.h"
#include "gui/EditorOwner.h"

namespace
{
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// Gives null without an owner, for a slot outside 0 to TAPLO_NUM_SLOTS - 1, or while there are no
// buffers, so callers must check. The caller does not own the result.
InstrumentBuffer* bufferOf(EditorOwner* owner, int slot)
{
    if (owner == nullptr || slot < 0 || slot >= TAPLO_NUM_SLOTS)
        return nullptr;
    auto buffers = owner->getInstrumentBuffers();
    return buffers != nullptr ? &(*buffers)[(size_t) slot] : nullptr;
}
} // namespace

MixerSection::MixerSection(EditorOwner* owner_, std::shared_ptr<juce::Font> smallFont_,
                           std::shared_ptr<juce::Font> bigFont_, std::shared_ptr<EventAggregator> aggregator,
                           juce::AudioProcessorEditor* editor_, juce::String name, const Images& images_,
                           ParamValue* params_, int slot)
    : SectionPage(owner_, smallFont_, bigFont_, aggregator, editor_, name, images_, params_, slot),
      drumTypeChoice("", bigFont_, -1, aggregator),
      backgroundImage(juce::Image::ARGB, 500, 60, true)
{
    // With JUCE's image buffer, paint runs again only after this row itself is repainted, and so
    // does the parameter update inside paint.
    setBufferedToImage(true);
    setOpaque(false);
    // The title must be set before placeKnobs, which hands getName() to the new button.
    if (owner != nullptr)
        setName(owner->getDrumSetup().asString(slot));
    placeKnobs();
    if (aggregator != nullptr)
        aggregator->registerForEvent(EVENT_NEED_REDRAW, this);
    joinEventBus();
    repaint();
}

MixerSection::~MixerSection()
{
    prepareTeardown();
    // Both choosers' callbacks capture this, so they are cleared before the row is gone.
    drumTypeChoice.setCallback(nullptr);
    if (auto* chooser = getMultiChoice(groupParam))
        chooser->setCallback(nullptr);
}

void MixerSection::placeKnobs()
{
    // A repeated call keeps the existing button. Its toggle is switched off below while active
    // stays as it was; getActive brings the two together again.
    if (activeButton == nullptr)
        activeButton = std::make_shared<OzmiTextButton>(getName(), smallFont, getEventAggregator(), this, true,
                                                        true, false);
    activeButton->setBounds(10, 9, 50, 25);
    addAndMakeVisible(*activeButton);
    activeButton->setToggleState(false);

    placeKnobOrReposition(313, 6, volumeParam, "", 30, 0, false, getSectionOffset());
    placeKnobOrReposition(348, 6, panParam, "", 30, 0, true, getSectionOffset());

    const std::vector<std::string> groups{ "grp 1", "grp 2" };
    if (auto* chooser = placeMultiChoiceOrReposition(260, 15, 50, groupParam, groups, groups, getSectionOffset()))
        chooser->setCallback([this](MultiChoice* c) { groupChosen(c); });

    drumTypeChoice.setBounds(100, 8, 145, 26);
    addAndMakeVisible(drumTypeChoice);
    std::vector<juce::String> types;
    for (auto t : DRUM_TYPES)
        types.push_back(drumTypeToName(t));
    drumTypeChoice.setTexts(types);
    drumTypeChoice.setLongTexts(types);
    drumTypeChoice.setCallback([this](MultiChoice* c) { drumTypeChosen(c); });
    reReadChoosers();
    repaint();
}

void MixerSection::reReadChoosers()
{
    // The audio routes every group but 0 to bus B: the chooser shows it so.
    if (auto* chooser = getMultiChoice(groupParam))
    {
        // A slot in group 3, for example, shows as 1, "grp 2"; group 0 or a missing buffer shows
        // as 0, "grp 1".
        auto* buffer = bufferOf(owner, getSectionNr());
        chooser->setIntValue(buffer != nullptr && buffer->getGroup() != 0 ? 1 : 0);
    }
    // The type from the atomic drum setup; no lock.
    if (owner != nullptr)
        drumTypeChoice.setIntValue(owner->getDrumSetup().drumType[getSectionNr()].load());
}

void MixerSection::addOtherSection(std::shared_ptr<MixerSection> other)
{
    otherSections.push_back(std::move(other));
}

// Rows that list one another also own one another through these shared pointers, so none is
// destroyed until the lists are cleared.
void MixerSection::clearOtherSections()
{
    otherSections.clear();
}

void MixerSection::sendToBus(EventType type, int value)
{
    if (auto bus = getEventAggregator())
        bus->sendEvent(type, value, false);
}

void MixerSection::setActive(bool makeActive)
{
    // Selecting the selected row again only presses its button back in; no event is sent, so its
    // page is not asked for twice.
    if (active && makeActive)
    {
        DBG2("section %i is already active, one section always have to be active.", getSectionNr());
        if (activeButton != nullptr)
            activeButton->setToggleState(true);
        return;
    }
    active = makeActive;
    if (activeButton != nullptr)
    {
        activeButton->setToggleState(active);
        activeButton->repaint();
    }
    else
        DBG2("WARNING: no activeButton");
    if (!active)
        return;
    // Each other row gets false and returns before reaching its own list, so the calls do not go
    // round in circles.
    for (auto& other : otherSections)
        if (other != nullptr)
            other->setActive(false);
    sendToBus(EVENT_SWITCH_PAGE, getSectionNr());
}

// Not a plain getter: if the row is active but its button is up, the button is pressed again.
bool MixerSection::getActive()
{
    if (!active)
        return false;
    if (activeButton == nullptr)
        DBG2("WARNING: no activeButton");
    else if (!activeButton->getToggleState())
    {
        DBG2("WARNING: conflicting activeButton togglestate and active-state. Forcing this to active");
        setActive(true);
    }
    return true;
}

void MixerSection::enableSwitching(bool enable)
{
    if (activeButton == nullptr)
    {
        DBG2("WARNING: no activeButton");
        return;
    }
    activeButton->setEnabled(enable);
}

void MixerSection::OzmiTextButtonCallback(OzmiTextButton* button)
{
    if (button == nullptr || button != activeButton.get())
        return;
    // When the selected row's button arrives switched off, getActive turns it on again, so the
    // last line passes true and the row stays selected.
    if (getActive() && !button->getToggleState())
    {
        setActive(true);
        DBG2("retoggling button so one section is always active");
    }
    setActive(button->getToggleState());
}

void MixerSection::groupChosen(MultiChoice* choice)
{
    if (auto* buffer = bufferOf(owner, getSectionNr()))
        buffer->setGroup(choice->intValue());
    // On the message thread already: no message-manager lock is needed.
    sendToBus(EVENT_NEED_REDRAW, 1);
}

void MixerSection::drumTypeChosen(MultiChoice* choice)
{
    const int type = choice->intValue();
    if (owner == nullptr || type < 0 || type >= (int) DRUM_TYPES.size())
        return;
    // The chooser's value is a position in DRUM_TYPES, checked above, and not yet the type itself.
    const int chosen = (int) DRUM_TYPES[(size_t) type];
    // The type the slot already has: nothing to rebuild, the slot keeps its values.
    if (owner->getDrumSetup().drumType[getSectionNr()].load() == chosen)
        return;
    // Stored before the events go out, so that a listener reading the setup finds the new type.
    owner->getDrumSetup().drumType[getSectionNr()] = chosen;
    sendToBus(EVENT_DRUM_TYPE_CHANGED, getSectionNr());
    sendToBus(EVENT_NEED_REDRAW, 1);
    setActive(true);
    // Needed when the row was active already, because setActive then sends nothing. Otherwise the
    // slot is requested twice, which the editor merges into one pending switch.
    sendToBus(EVENT_SWITCH_PAGE, getSectionNr());
}

void MixerSection::receiveEvent(EventType type, int value)
{
    if (type != EVENT_NEED_REDRAW || isDestructing())
        return;
    // A value below 1 stops here: the box is redrawn at the next paint, but nothing is re-read.
    backgroundDirty = true;
    if (value >= 1)
        GuiPage::receiveEvent(type, value); // on this thread, or posted to the message thread
}

void MixerSection::onNeedRedraw()
{
    reReadFromModel();
}

void MixerSection::reReadFromModel()
{
    reReadAndRepaintSlidersAndKnobs(getSectionOffset());
    // Must follow the knobs' re-read, which can leave the drum's own value in the group chooser.
    reReadChoosers();
    reReadName();
    repaint();
}

void MixerSection::onControlsReRead()
{
    // The group chooser's number holds the drum's own value, not the group.
    reReadChoosers();
    reReadName();
}

void MixerSection::reReadName()
{
    if (owner == nullptr)
        return;
    auto& stateLock = owner->getStateCallLock();
    // Trying instead of waiting keeps the message thread from blocking during a state call.
    nameStale = !stateLock.tryEnter();
    if (nameStale)
        return;
    const auto name = owner->getDrumSetup().asString(getSectionNr());
    // Released before renaming, so the component's name change runs without the lock.
    stateLock.exit();
    setName(name);
    if (activeButton != nullptr)
    {
        activeButton->setName(name);
        activeButton->repaint();
    }
}

void MixerSection::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() || e.mods.isAnyModifierKeyDown())
        rightClickPopupMenu();
    if (auto* parent = getParentComponent())
        parent->repaint();
}

void MixerSection::paint(juce::Graphics& g)
{
    // The flag is cleared before drawing, so an event arriving meanwhile sets it again and the
    // next paint redraws.
    if (backgroundDirty.exchange(false))
    {
        // The image is transparent around the box; without clearing, soft edges would build up
        // with each redraw. Anything beyond its 500 by 60 pixels is cut off.
        backgroundImage.clear(backgroundImage.getBounds());
        juce::Graphics bg(backgroundImage);
        drawPrettyBox(bg, 5.0f, 5.0f, (float) getWidth() - 10.0f, (float) getHeight() - 10.0f, 3.0f, "", false,
                      0.0f);
    }
    g.drawImageAt(backgroundImage, 0, 0);
    updateParameters(getSectionOffset());
}
