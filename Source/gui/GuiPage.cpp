/*
 * Shows parameters of a bank as knobs, sliders, splines and choosers inside one component, and
 * keeps them in step with changes reported from other threads. updateParameter records just a
 * number in a table of atomics; updateParameters later drains that table and reads the current
 * values from the bank, or re-reads the controls after an overflow or a restore. Look and drag
 * settings live in the owner's property store, and a redraw event tells listening pages that they
 * changed. The place methods create controls under a local parameter number, and the draw methods
 * build up box shapes layer by layer. Teardown has a fixed order: leave the event bus, cancel
 * pending work, stop listening, then delete the controls.
 */
#include "gui/GuiPage.h"

#include "core/PropertyProxy.h"
#include "core/debug.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/ColorSet.h"
#include "gui/CommonImages.h"
#include "gui/EditorOwner.h"
#include "gui/MenuPresenter.h"
#include "gui/MultiChoice.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "gui/SplineComponent.h"

#include <cmath>

// Shared by the whole process, not per page: doDebugThing flips it from whichever page has its
// menu open.
std::atomic<bool> g_debugThing{ false };

namespace
{
// Angles in radians, clockwise from the top. The arc runs from 216 to 504 degrees, so it spans 288
// degrees and its middle, 2 pi, points straight up.
constexpr float knobArcStart = 3.7699115f; // 1.2 pi
constexpr float knobArcEnd = 8.796459f;    // 2.8 pi
// Upper bound for a page's window into the bank: paramsOffset + numLocalParams may reach 2048 but
// not pass it.
constexpr int bankSize = 2048;

// Holds one launcher for the process. It starts as an empty function, which launchWebSite takes to
// mean the default browser; being a local static it is built on first use, whatever the order of
// static initialisation.
GuiPage::WebLauncher& webLauncherSlot()
{
    static GuiPage::WebLauncher launcher;
    return launcher;
}

// The texts are read as UTF-8 through c_str(), so a string with an embedded zero byte ends there.
std::vector<juce::String> toStrings(const std::vector<std::string>& texts)
{
    std::vector<juce::String> out;
    out.reserve(texts.size());
    for (const auto& t : texts)
        out.push_back(juce::String::fromUTF8(t.c_str()));
    return out;
}

// True on the message thread and also on another thread that currently holds the message manager
// lock. It never creates a manager: without one the answer is false.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->currentThreadHasLockedMessageManager();
}
} // namespace

const char* GuiPage::webSiteItemText = "Visit the Ozmi web site";
const char* GuiPage::webSiteAddress = "https://ozmi.example.org";

// NaN fails the comparison and so gives 0 as well.
double returnAtleast0(double v)
{
    return v >= 0.0 ? v : 0.0;
}

// The order matters: the look and feel comes first so colours can be set on it, the tables are
// emptied before any control is placed, and the settings are reloaded before they are read. The
// owner, editor and bank are kept as plain pointers, so they must outlive their use here.
GuiPage::GuiPage(EditorOwner* ownerIn, std::shared_ptr<juce::Font> smallFontIn,
                 std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> aggregator,
                 juce::AudioProcessorEditor* editorIn, juce::String pageName, const Images& imagesIn,
                 ParamValue* paramsIn)
    : Colorable(pageName, aggregator), images(imagesIn), editor(editorIn), params(paramsIn), owner(ownerIn),
      smallFont(std::move(smallFontIn)), bigFont(std::move(bigFontIn))
{
    // Built before it joins its editor: take the editor's palette from the start.
    if (editor != nullptr)
        setLookAndFeel(&editor->getLookAndFeel());

    if (params != nullptr)
        onSetParams();
    else
        DBG2("WARNING: bad params");

    // Nulls the tables without deleting, which fits here because no control has been placed yet.
    clearComponents();
    // -1 marks a free entry. updateParameter looks for a negative number, so the table has to be
    // filled with -1 before the first report arrives.
    for (auto& entry : needUpdateParams)
        entry.store(-1);
    // The controls placed from here on read the bank as it is after the restores ended so far.
    restoreGenerationRead = currentRestoreGeneration();
    // Starts equal to the generation just read, so the first timer tick asks for no repaint unless
    // a restore ends in between.
    restoreGenerationNudged = restoreGenerationRead;

    if (auto* s = settings())
        s->reload();

    // Reads and writes back the same setting, which normalises the store: a saved 2 is no knob
    // drag mode, so it comes back as 7 and 7 is written.
    setKnobSliderStyle(getKnobSliderStyle());

    if (auto* s = settings())
    {
        // When a key is absent the flag keeps its present value. Both flags are shared beyond this
        // page, so an earlier change is not reset by opening another one.
        if (s->containsKey("draw_shadows"))
            draw_shadows = s->getBoolValue("draw_shadows", 1);
        else
            DBG2("WARNING: no draw_shadows in settings");
        if (s->containsKey("thin_line_knobs"))
            thin_line_knobs = s->getBoolValue("thin_line_knobs", 1);
    }

    setKnobVelocityBasedMode(getKnobVelocityBasedMode());

    // The cast fails when the editor uses another kind of look and feel; the scheme is then left
    // alone. Set 7 is the default without a store or without a saved value.
    if (auto* laf = dynamic_cast<AlvendiLookAndFeel*>(&getLookAndFeel()))
        laf->setColorScheme(settings() != nullptr ? settings()->getIntValue("color_set", 7) : 7);

    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_NEED_REDRAW, 1, false);

    // One tick a second is the fallback for repaints that nothing else triggers, see
    // timerCallback.
    startTimer(1000);
    // The page is painted into a cached image, so changed content shows up only after a repaint
    // call invalidates it.
    setBufferedToImage(true);
    name = "GuiPage" + pageName;
}

// The settings are saved while the owner is still reachable, so the owner has to outlive the page.
// The look and feel is detached last, after the controls that inherit it are gone.
GuiPage::~GuiPage()
{
    prepareTeardown();
    if (auto* s = settings())
        s->saveIfNeeded();
    removeDeleteAndClearComponents();
    // removeDeleteAndClearComponents does not cover these choosers, so the page drops its
    // references here. One that a caller still holds lives on.
    callbackMultiChoices.clear();
    setLookAndFeel(nullptr);
}

// May run more than once: the destructor calls it again after an earlier call, and tornDown lets
// the second pass return without touching anything.
void GuiPage::prepareTeardown()
{
    // Set ahead of everything else, so updates, events and wake calls that still come in turn back
    // at their first check.
    destructing = true;
    if (tornDown)
        return;
    tornDown = true;
    stopTimer();
    // After this no delivery runs on another thread, so nothing posts any more.
    leaveEventBus();
    // Must follow leaving the bus. Cancelled earlier, a late event could post a new update that
    // would then reach a page being destroyed.
    cancelPendingUpdate();
    repaintTimer.stopAndClear();
    // Needs the controls alive, so it comes before removeDeleteAndClearComponents.
    stopListenToComponents();
}

// Asks the owner anew on each call and gives null without an owner. Callers test the result and
// fall back to their own default.
PropertyProxy* GuiPage::settings()
{
    return owner != nullptr ? owner->getProperties() : nullptr;
}

EditorOwner* GuiPage::getOwner()
{
    if (owner == nullptr)
        DBG2("WARNING, owner is zero!");
    return owner;
}

// Limits a bank value to the 0..1 range the controls use: 1.3 gives 1, -0.2 and NaN give 0. Only
// the shown value is limited; the bank is not written.
double GuiPage::shownValue(double v)
{
    if (!(v > 0.0)) // NaN, zero and negatives
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

//==============================================================================
void GuiPage::updateParameter(int paramNr)
{
    if (destructing)
    {
        DBG2("WARNING destructing");
        return;
    }
    // The tables belong to the message thread: only there is the lookup made.
    if (onMessageThread() && !haveComponentOnParamNr(paramNr))
        DBG2("WARNING: no such param on paramNr %i", paramNr);
    if (paramNr >= numLocalParams)
    {
        DBG2("WARNING: too high paramNr");
        // Folds a number from a later window of the bank to the local index: 2 * numLocalParams +
        // 3 ends as 3. The window itself is lost, so the drain relies on its paramsOffset to pick
        // the right values.
        while (paramNr >= numLocalParams)
        {
            DBG2("paramNr %i too high, decreasing by %i", paramNr, numLocalParams);
            paramNr -= numLocalParams;
        }
    }
    if (paramNr < 0)
    {
        DBG2("paramNr is negative aborting %i", paramNr);
        return;
    }
    for (auto& entry : needUpdateParams)
    {
        // The load skips taken entries cheaply, and the exchange claims a free one. If another
        // producer takes it in between, the exchange fails and the search goes on with the next
        // entry.
        int expected = entry.load();
        if (expected < 0 && entry.compare_exchange_strong(expected, paramNr))
            return;
    }
    // Full (a restore sends one update per parameter): the number is dropped and
    // the next drain reads every control again.
    fullReReadDue = true;
}

// Without an owner the generation stays 0, so no restore is ever detected.
uint32_t GuiPage::currentRestoreGeneration() const
{
    return owner != nullptr ? owner->getRestoreGeneration() : 0u;
}

// True if numbers were dropped or a restore has ended since the last full read. It only looks:
// updateParameters is what clears both conditions.
bool GuiPage::isFullReReadDue() const
{
    return fullReReadDue.load() || currentRestoreGeneration() != restoreGenerationRead;
}

// Unlike the single update, which stops at the first control found, this checks each table
// separately, so a knob and a slider sharing a number are both refreshed. onControlsReRead runs
// once at the end, when the controls already hold their new values.
void GuiPage::reReadAllControls(int paramsOffset)
{
    if (params == nullptr)
        return;
    for (int n = 0; n < numLocalParams; ++n)
    {
        const double v = params[paramsOffset + n];
        if (knobs[n] != nullptr)
        {
            // Without notification, because the page listens to this knob. A notified change would
            // come back as if the user had turned it.
            knobs[n]->setValue(shownValue(v), juce::dontSendNotification);
            knobs[n]->repaint();
        }
        if (sliders[n] != nullptr)
        {
            sliders[n]->setValue(shownValue(v), juce::dontSendNotification);
            sliders[n]->repaint();
        }
        if (splines[n] != nullptr)
            splines[n]->setValue(shownValue(v), juce::dontSendNotification);
        if (multiChoices[n] != nullptr)
        {
            // Choosers get the bank value as it is, not limited by shownValue.
            multiChoices[n]->setFValue(v);
            multiChoices[n]->repaint();
        }
    }
    onControlsReRead();
}

// Consumer side of the update table. Returns true if it took a number or did a full re-read, even
// when the number had no control. While destructing or without a bank it returns false and leaves
// the entries in place.
bool GuiPage::updateParameters(int paramsOffset)
{
    if (destructing)
    {
        DBG2("WARNING destructing");
        return false;
    }
    if (params == nullptr)
    {
        DBG2("no params");
        return false;
    }
    // The generation is read before the bank: a restore that ends during the
    // re-read leaves a newer one for the next drain.
    const uint32_t generation = currentRestoreGeneration();
    // The flag is cleared before the bank is read. An overflow raised during the re-read sets it
    // again and so leads to another full pass.
    const bool overflowed = fullReReadDue.exchange(false);
    if (overflowed || generation != restoreGenerationRead)
    {
        restoreGenerationRead = generation;
        // Emptied before the re-read, never after it: numbers reported up to here are covered by
        // the values read next, while one stored later stays queued for the next drain.
        for (auto& entry : needUpdateParams)
            entry.exchange(-1);
        reReadAllControls(paramsOffset);
        return true;
    }
    bool found = false;
    // Every entry is looked at: a producer may have filled a later entry while an
    // earlier one was being drained.
    for (auto& entry : needUpdateParams)
    {
        // Takes the number and frees the entry in one atomic step, before the value is read. A
        // change after that read can therefore queue itself again and is not lost.
        const int n = entry.exchange(-1);
        if (n < 0)
            continue;
        found = true;
        if (n >= numLocalParams)
        {
            DBG2("WARNING, too high paramNr %i, skipping", n);
            continue;
        }
        const double v = params[paramsOffset + n];
        if (knobs[n] != nullptr)
        {
            knobs[n]->setValue(shownValue(v), juce::dontSendNotification);
            knobs[n]->repaint();
        }
        else if (sliders[n] != nullptr)
        {
            sliders[n]->setValue(shownValue(v), juce::dontSendNotification);
            sliders[n]->repaint();
        }
        else if (multiChoices[n] != nullptr)
        {
            multiChoices[n]->setFValue(v);
            multiChoices[n]->repaint();
        }
        else if (splines[n] != nullptr)
        {
            splines[n]->setValue(shownValue(v), juce::dontSendNotification);
        }
        else
        {
            DBG2("WARNING: <%s> no parameter to update %i", getName().toRawUTF8(), n);
        }
    }
    return found;
}

// Refreshes knobs and sliders directly from the bank, without touching the update table or the
// restore generation. Choosers are only repainted, and onControlsReRead is not called.
void GuiPage::reReadAndRepaintSlidersAndKnobs(int paramsOffset)
{
    if (params == nullptr)
        return;
    for (int n = 0; n < numLocalParams; ++n)
    {
        const double v = shownValue(params[paramsOffset + n]);
        if (sliders[n] != nullptr)
        {
            sliders[n]->setValue(v, juce::dontSendNotification);
            safeRepaint();
        }
        if (multiChoices[n] != nullptr)
            safeRepaint();
        if (knobs[n] != nullptr)
        {
            knobs[n]->setValue(v, juce::dontSendNotification);
            safeRepaint();
        }
    }
}

// Switches the page to another bank, which stays the caller's and must hold at least paramsOffset
// + numLocalParams values. Passing null leaves the controls showing what they had, and onSetParams
// runs in either case.
void GuiPage::setParams(ParamValue* newParams, int paramsOffset)
{
    params = newParams;
    if (params != nullptr)
    {
        for (int n = 0; n < numLocalParams; ++n)
        {
            const double v = shownValue(params[paramsOffset + n]);
            if (knobs[n] != nullptr)
                knobs[n]->setValue(v, juce::dontSendNotification);
            else if (sliders[n] != nullptr)
                sliders[n]->setValue(v, juce::dontSendNotification);
            else if (splines[n] != nullptr)
                splines[n]->setValue(v, juce::dontSendNotification);
            else if (multiChoices[n] != nullptr)
                multiChoices[n]->setParams(params);
        }
    }
    onSetParams();
}

//==============================================================================
juce::Slider::SliderStyle GuiPage::getKnobSliderStyle()
{
    auto* s = settings();
    const int style = s != nullptr ? s->getIntValue("knobSliderStyle", 7) : 7;
    if (style < juce::Slider::Rotary || style > juce::Slider::RotaryHorizontalVerticalDrag)
    {
        DBG2("WARNING: knobSliderStyle %i is no knob drag mode, using 7", style);
        return juce::Slider::RotaryHorizontalVerticalDrag;
    }
    return (juce::Slider::SliderStyle) style;
}

// Stores first and applies what reads back, so an unsuitable style ends as 7. Without a store
// nothing is remembered and the knobs get 7 whatever was asked for. It does not save the file; the
// menu callback does that.
void GuiPage::setKnobSliderStyle(juce::Slider::SliderStyle style)
{
    if (auto* s = settings())
        s->setValue("knobSliderStyle", (int) style);
    const auto readBack = getKnobSliderStyle();
    for (auto* knob : knobs)
        if (knob != nullptr)
            knob->setSliderStyle(readBack);
}

bool GuiPage::getKnobVelocityBasedMode()
{
    auto* s = settings();
    return s != nullptr && s->getBoolValue("knobVelocitySensitive", 0);
}

void GuiPage::setKnobVelocityBasedMode(bool mode)
{
    if (auto* s = settings())
        s->setValue("knobVelocitySensitive", mode);
    // Sent after the store is updated because receivers fetch the mode from there: receiveEvent
    // leads to updateKnobMode, which reads the setting again.
    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_NEED_REDRAW, 1, false);
    const bool readBack = getKnobVelocityBasedMode();
    for (auto* knob : knobs)
        if (knob != nullptr)
            knob->setVelocityBasedMode(readBack);
}

// Without a store the flag goes to its default, true, whatever is passed in.
void GuiPage::setDrawShadows(bool shadows)
{
    if (auto* s = settings())
    {
        s->setValue("draw_shadows", shadows);
        draw_shadows = s->getBoolValue("draw_shadows", 1);
    }
    else
    {
        draw_shadows = true;
    }
    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_NEED_REDRAW, 0, false);
}

void GuiPage::setThinLineKnobs(bool thin)
{
    if (auto* s = settings())
    {
        s->setValue("thin_line_knobs", thin);
        thin_line_knobs = s->getBoolValue("thin_line_knobs", 1);
    }
    else
    {
        thin_line_knobs = true;
    }
    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_NEED_REDRAW, 0, false);
}

// Brings the knobs in line with the stored mode. It runs on each redraw event, which is how a mode
// chosen on one page reaches the knobs of another.
void GuiPage::updateKnobMode()
{
    if (destructing)
    {
        DBG2("WARNING destructing");
        return;
    }
    const bool velocity = getKnobVelocityBasedMode();
    const auto style = getKnobSliderStyle();
    for (auto* knob : knobs)
        if (knob != nullptr)
        {
            knob->setVelocityBasedMode(velocity);
            knob->setSliderStyle(style);
        }
}

//==============================================================================
void GuiPage::rightClickPopupMenu()
{
    const int style = settings() != nullptr ? settings()->getIntValue("knobSliderStyle", 7) : 7;
    const int colorSet = settings() != nullptr ? settings()->getIntValue("color_set", 7) : 7;
    // Same fallback as getKnobSliderStyle, so a stored value outside 4..7 still ticks one entry,
    // the last.
    const int shownStyle = (style < 4 || style > 7) ? 7 : style;

    juce::PopupMenu knobMode;
    knobMode.addItem(2, TRANS("Use circular dragging"), true, shownStyle == 4);
    knobMode.addItem(3, TRANS("Use left-right dragging"), true, shownStyle == 5);
    knobMode.addItem(4, TRANS("Use up-down dragging"), true, shownStyle == 6);
    knobMode.addItem(5, TRANS("Use left-right/up-down dragging"), true, shownStyle == 7);

    juce::PopupMenu schemes;
    // The callback accepts ids 100 to 108, that is schemes 0 to 8. A longer list of schemes needs
    // a wider range there.
    for (int n = 0; n < ColorSet::numSchemes; ++n)
        schemes.addItem(100 + n, TRANS(ColorSet::schemeName(n)), true, colorSet == n);

    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addItem(1, TRANS("Velocity-sensitive mode"), true, getKnobVelocityBasedMode());
    menu.addSubMenu(TRANS("knob mode"), knobMode);
    menu.addItem(10, TRANS("3d look"), true, draw_shadows.load());
    menu.addItem(11, TRANS("thin knob line"), true, thin_line_knobs.load());
    menu.addSubMenu(TRANS("color schema"), schemes);
    menu.addSeparator();
    menu.addItem(20, TRANS(webSiteItemText), true, false);
    menu.addSeparator();
    menu.addItem(123456, TRANS("debug thing"), true, false);

    MenuPresenter::showFor<GuiPage>(*this, menu, juce::PopupMenu::Options(), &rightClickMenuCallback);
}

// Returns the former launcher so that a caller can put it back later. An empty launcher restores
// the default browser. The slot is shared, so the change applies to every page.
GuiPage::WebLauncher GuiPage::setWebLauncher(WebLauncher launcher)
{
    auto previous = webLauncherSlot();
    webLauncherSlot() = std::move(launcher);
    return previous;
}

void GuiPage::launchWebSite()
{
    const juce::URL url(webSiteAddress);
    if (webLauncherSlot() != nullptr)
        webLauncherSlot()(url);
    else
        url.launchInDefaultBrowser();
}

// Applies a menu choice: change the setting, save it at once, then announce it with a redraw
// event. The page pointer may be null, and so may the owner, the store and the bus, hence the
// separate checks.
void rightClickMenuCallback(int result, GuiPage* page)
{
    if (page == nullptr)
        return;
    auto* owner = page->getOwner();
    auto* settings = owner != nullptr ? owner->getProperties() : nullptr;
    auto bus = page->getEventAggregator();
    auto save = [settings] {
        if (settings != nullptr)
            settings->save();
    };

    if (result >= 100 && result <= 108)
    {
        const int scheme = result - 100;
        // The colours change before the event goes out, so pages that redraw on receiving it
        // already paint with the new scheme.
        if (auto* laf = dynamic_cast<AlvendiLookAndFeel*>(&page->getLookAndFeel()))
            laf->setColorScheme(scheme);
        if (settings != nullptr)
            settings->setValue("color_set", scheme);
        save();
        if (bus != nullptr)
            bus->sendEvent(EVENT_NEED_REDRAW, 1, false);
        return;
    }

    switch (result)
    {
    case 1:
        page->setKnobVelocityBasedMode(!page->getKnobVelocityBasedMode());
        save();
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        // Maps the item to the slider style: 2 becomes 4, circular dragging, and 5 becomes 7, both
        // directions.
        page->setKnobSliderStyle((juce::Slider::SliderStyle) (result + 2));
        save();
        break;
    case 10:
        page->setDrawShadows(!draw_shadows.load());
        save();
        break;
    case 11:
        page->setThinLineKnobs(!thin_line_knobs.load());
        save();
        break;
    case 20:
        DBG2("opening the web site");
        GuiPage::launchWebSite();
        break;
    case 123456:
        DBG2("debug thing");
        page->doDebugThing();
        break;
    // A menu dismissed without a choice reports 0 and ends here, so it causes neither a save nor a
    // redraw.
    default:
        DBG2("bad value %i", result);
        return;
    }
    // Needed for items 10 and 11 above all, whose setters send only the ignored value 0.
    if (bus != nullptr)
        bus->sendEvent(EVENT_NEED_REDRAW, 1, false);
}

//==============================================================================
void GuiPage::receiveEvent(EventType type, int value)
{
    if (destructing)
    {
        DBG2("WARNING destructing");
        return;
    }
    if (type != EVENT_NEED_REDRAW || value <= 0)
        return;
    if (onMessageThread())
    {
        applyRedraw();
        return;
    }
    // Another thread (a restore on the host's thread): record and post.
    redrawPending = true;
    Colorable::safeRepaint(); // marks the repaint for the message thread
    triggerAsyncUpdate();
}

void GuiPage::commonEvent(EventType type, int value)
{
    if (destructing)
    {
        DBG2("WARNING destructing");
        return;
    }
    // The qualified call runs this class's version even if a subclass overrides receiveEvent.
    GuiPage::receiveEvent(type, value);
    safeRepaintIfNeedRepaint();
}

// One delivery serves both kinds of request. Each flag is cleared before its work starts, so a
// request made during the work sets it again and posts a new delivery.
void GuiPage::handleAsyncUpdate()
{
    if (destructing)
        return;
    if (redrawPending.exchange(false))
        applyRedraw();
    if (wakePending.exchange(false))
        onWake();
}

// Calls onWake directly on the message thread, otherwise hands it over. The test is stricter than
// onMessageThread: a thread that merely holds the lock also goes through the posted path.
void GuiPage::wake()
{
    if (destructing)
        return;
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        onWake();
        return;
    }
    // The flag must be set before the trigger, or the delivery could run first and find nothing to
    // do.
    wakePending = true;
    triggerAsyncUpdate();
}

void GuiPage::applyRedraw()
{
    safeRepaint();
    updateKnobMode();
    onNeedRedraw();
}

void GuiPage::timerCallback()
{
    repaintIfReReadDue();
    safeRepaintIfNeedRepaint();
}

// Only asks for a repaint and reads no values. Example: with 4 last read and last nudged,
// generation 5 repaints once and is noted as nudged; the next tick stays quiet even if 5 is still
// unread, and generation 6 repaints again.
void GuiPage::repaintIfReReadDue()
{
    if (destructing || skipRepaint)
        return;
    // A page that drains in its paint catches up there; one repaint per restore
    // (or overflow) is asked for in case nothing else repaints the page.
    const uint32_t generation = currentRestoreGeneration();
    const bool newRestore = generation != restoreGenerationRead && generation != restoreGenerationNudged;
    if (newRestore || fullReReadDue.load())
    {
        restoreGenerationNudged = generation;
        repaint();
    }
}

// The event carries the new state, 1 for on and 0 for off, so receivers need not read the flag.
void GuiPage::doDebugThing()
{
    const bool now = !g_debugThing.load();
    g_debugThing = now;
    if (eventAggregator != nullptr)
        eventAggregator->sendEvent(EVENT_SHOW_SEQUENCER, now ? 1 : 0, false);
}

void GuiPage::buttonClicked(juce::Button* button)
{
    DBG2("buttonClicked <%s>", button != nullptr ? button->getName().toRawUTF8() : "");
}

// The page registers itself with its knobs, sliders and splines, so a subclass has to override
// this to act on user changes.
void GuiPage::sliderValueChanged(juce::Slider* slider)
{
    DBG2("WARNING: should never be reached in GuiPage but in subclass!, called with slider <%s>",
         slider != nullptr ? slider->getName().toRawUTF8() : "");
}

//==============================================================================
void GuiPage::clearComponents()
{
    for (int n = 0; n < numLocalParams; ++n)
    {
        knobs[n] = nullptr;
        knobLabels[n] = nullptr;
        sliders[n] = nullptr;
        multiChoices[n] = nullptr;
        splines[n] = nullptr;
    }
}

// The choosers are absent because the page never registers with them. Removing a listener that was
// not registered has no effect, so the callback knobs can be treated the same way.
void GuiPage::stopListenToComponents()
{
    for (int n = 0; n < numLocalParams; ++n)
    {
        if (knobs[n] != nullptr)
            knobs[n]->removeListener(this);
        if (sliders[n] != nullptr)
            sliders[n]->removeListener(this);
        if (splines[n] != nullptr)
            splines[n]->removeListener(this);
    }
    for (auto& knob : callbackKnobs)
        if (knob != nullptr)
            knob->removeListener(this);
}

// The table entries are owned by the page and deleted. The callback knobs and their captions are
// shared, so they are detached and released, and one still held by a caller survives without a
// parent.
void GuiPage::removeDeleteAndClearComponents()
{
    // Takes a reference to a base pointer, to which a table entry of a derived pointer type cannot
    // bind. The loop therefore copies each entry into c and nulls the entry itself afterwards.
    auto drop = [this](juce::Component*& c) {
        if (c == nullptr)
            return;
        removeChildComponent(c);
        delete c;
        c = nullptr;
    };
    for (int n = 0; n < numLocalParams; ++n)
    {
        juce::Component* c;
        c = knobs[n];
        drop(c);
        knobs[n] = nullptr;
        c = knobLabels[n];
        drop(c);
        knobLabels[n] = nullptr;
        c = sliders[n];
        drop(c);
        sliders[n] = nullptr;
        c = multiChoices[n];
        drop(c);
        multiChoices[n] = nullptr;
        c = splines[n];
        drop(c);
        splines[n] = nullptr;
    }
    for (auto& knob : callbackKnobs)
        if (knob != nullptr)
            removeChildComponent(knob.get());
    callbackKnobs.clear();
    for (auto& label : callbackKnobLabels)
        if (label != nullptr)
            removeChildComponent(label.get());
    callbackKnobLabels.clear();
}

//==============================================================================
void GuiPage::setStepRule(juce::Slider& control, int steps)
{
    // 0 and 1 (no step defined) are continuous.
    if (steps > 1)
        control.setRange(0.0, 1.0, (double) (1.0f / (float) (steps - 1)));
    else
        control.setRange(0.0, 1.0, 0.001);
}

// The caption sits right below the control and sticks out 10 on each side: for x 100, y 50 and
// size 40 it is at 90, 90 and is 60 wide.
std::unique_ptr<juce::Label> GuiPage::makeCaption(const juce::String& title, int x, int y, int size)
{
    auto label = std::make_unique<juce::Label>(title, title);
    label->setColour(juce::Label::textColourId, getColors()->colorParts[11]);
    if (smallFont != nullptr)
        label->setFont(*smallFont);
    label->setBounds(x - 10, y + size, size + 20, 20);
    label->setJustificationType(juce::Justification::centredTop);
    // The caption may overlap neighbouring controls, so clicks have to pass through it.
    label->setInterceptsMouseClicks(false, false);
    return label;
}

// Must run before the value is set, because a slider limits and snaps a value to the range it has
// at that moment.
void GuiPage::applyKnobSettings(juce::Slider& knob, int size, int steps, int x, int y)
{
    knob.setSliderStyle(getKnobSliderStyle());
    knob.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    knob.setRotaryParameters(knobArcStart, knobArcEnd, false);
    knob.setBounds(x, y, size, size);
    knob.setPopupMenuEnabled(false);
    knob.setVelocityBasedMode(getKnobVelocityBasedMode());
    setStepRule(knob, steps);
}

// Can be called again on each layout pass. An existing knob is only moved, together with its
// caption if a title is given; its size, steps and value stay, and those arguments are ignored.
OzmiJuceKnob* GuiPage::placeKnobOrReposition(int x, int y, int paramNr, juce::String title, int size, int steps,
                                             bool bipolar, int paramsOffset)
{
    if (paramNr < 0)
        DBG2("WARNING: negative paramNr %i", paramNr);
    if (paramNr >= numLocalParams)
        DBG2("WARNING: too high paramNr %i", paramNr);
    if (paramsOffset + numLocalParams > bankSize)
        DBG2("WARNING: paramsOffset %i is too big", paramsOffset);
    if (!inRange(paramNr) || paramsOffset < 0 || paramsOffset + numLocalParams > bankSize)
        return nullptr;
    if (knobs[paramNr] != nullptr)
    {
        DBG2("already a knob here paramNr");
        knobs[paramNr]->setTopLeftPosition(x, y);
        if (title.isNotEmpty() && knobLabels[paramNr] != nullptr)
            knobLabels[paramNr]->setBounds(x - 10, y + size, size + 20, 20);
        return knobs[paramNr];
    }
    return placeKnob(x, y, paramNr, title, size, steps, bipolar, paramsOffset);
}

// Creates a knob and replaces any earlier one under the same number, which makes pointers returned
// for that one invalid. The page owns the result, so callers must not delete it. Null means the
// number or the offset was out of range.
OzmiJuceKnob* GuiPage::placeKnob(int x, int y, int paramNr, juce::String title, int size, int steps, bool bipolar,
                                 int paramsOffset)
{
    if (!inRange(paramNr) || paramsOffset < 0 || paramsOffset + numLocalParams > bankSize)
    {
        DBG2("WARNING, too high paramNr %i", paramNr);
        return nullptr;
    }
    if (knobs[paramNr] != nullptr)
    {
        DBG2("WARNING: knobs[paramNr] is not null!");
        removeChildComponent(knobs[paramNr]);
        delete knobs[paramNr];
        knobs[paramNr] = nullptr;
    }
    auto* knob = new OzmiJuceKnob(juce::String(paramNr) + title, bipolar);
    knobs[paramNr] = knob;
    applyKnobSettings(*knob, size, steps, x, y);
    // Loaded before the page listens, and without notification: placing writes nothing.
    if (params != nullptr)
        knob->setValue(shownValue(params[paramsOffset + paramNr]), juce::dontSendNotification);
    else
        DBG2("WARNING: no params");
    knob->addListener(this);
    addAndMakeVisible(knob);

    // Without a title an earlier caption under this number is left as it was.
    if (title.isNotEmpty())
    {
        if (knobLabels[paramNr] != nullptr)
        {
            removeChildComponent(knobLabels[paramNr]);
            delete knobLabels[paramNr];
        }
        knobLabels[paramNr] = makeCaption(title, x, y, size).release();
        addAndMakeVisible(knobLabels[paramNr]);
    }
    return knob;
}

// Like the knob version, but only the position changes on a repeat call. The offset is checked in
// placeSlider, so it matters just for the first placement.
void GuiPage::placeSliderOrReposition(int x, int y, int paramNr, juce::String title, bool bipolar, int steps,
                                      int width, int paramsOffset)
{
    if (!inRange(paramNr))
    {
        DBG2("WARNING, too high paramNr %i", paramNr);
        return;
    }
    if (sliders[paramNr] != nullptr)
    {
        sliders[paramNr]->setTopLeftPosition(x, y);
        sliders[paramNr]->repaint();
        return;
    }
    placeSlider(x, y, paramNr, title, bipolar, steps, width, paramsOffset);
}

// Sliders get no caption; the title only becomes part of the component's name. The height is fixed
// at 10.
void GuiPage::placeSlider(int x, int y, int paramNr, juce::String title, bool bipolar, int steps, int width,
                          int paramsOffset)
{
    if (!inRange(paramNr) || paramsOffset < 0 || paramsOffset + numLocalParams > bankSize)
    {
        DBG2("WARNING, too high paramNr %i", paramNr);
        return;
    }
    if (sliders[paramNr] != nullptr)
    {
        removeChildComponent(sliders[paramNr]);
        delete sliders[paramNr];
    }
    auto* slider = new OzmiJuceSlider(juce::String(paramNr) + title, bipolar);
    sliders[paramNr] = slider;
    slider->setSliderStyle(juce::Slider::LinearHorizontal);
    slider->setBounds(x, y, width, 10);
    setStepRule(*slider, steps);
    slider->setPopupMenuEnabled(false);
    slider->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    if (params != nullptr)
        slider->setValue(shownValue(params[paramsOffset + paramNr]), juce::dontSendNotification);
    else
        DBG2("WARNING: no params");
    slider->addListener(this);
    addAndMakeVisible(slider);
}

// A chooser already in place is moved and keeps its texts and width, so changed texts need
// placeMultiChoice instead.
MultiChoice* GuiPage::placeMultiChoiceOrReposition(int x, int y, int width, int paramNr,
                                                   const std::vector<std::string>& texts,
                                                   const std::vector<std::string>& longTexts, int paramsOffset)
{
    if (paramNr >= numLocalParams)
    {
        DBG2("WARNING too high paramNr");
        return nullptr;
    }
    if (paramNr < 0)
    {
        DBG2("WARNING: too low paramNr %i", paramNr);
        return nullptr;
    }
    if (multiChoices[paramNr] != nullptr)
    {
        multiChoices[paramNr]->setTopLeftPosition(x, y);
        multiChoices[paramNr]->repaint();
        return multiChoices[paramNr];
    }
    return placeMultiChoice(x, y, width, paramNr, texts, longTexts, paramsOffset);
}

MultiChoice* GuiPage::placeMultiChoice(int x, int y, int width, int paramNr, const std::vector<std::string>& texts,
                                       const std::vector<std::string>& longTexts, int paramsOffset)
{
    if (!inRange(paramNr) || paramsOffset < 0 || paramsOffset + numLocalParams > bankSize)
    {
        DBG2("WARNING too high paramNr");
        return nullptr;
    }
    if (eventAggregator == nullptr)
        DBG2("WARNING, no eventAggregator");
    if (multiChoices[paramNr] != nullptr)
    {
        removeChildComponent(multiChoices[paramNr]);
        delete multiChoices[paramNr];
    }
    // The chooser receives its full index and, below, the bank itself, whereas a knob reports to
    // the page. That is why no listener is added here.
    auto* chooser = new MultiChoice("MultiChoice_" + juce::String(paramNr), smallFont, paramsOffset + paramNr,
                                    eventAggregator);
    multiChoices[paramNr] = chooser;
    chooser->setParams(params);
    chooser->setBounds(x, y, width, 11);
    if (params != nullptr)
        chooser->setFValue(params[paramsOffset + paramNr]);
    else
        DBG2("WARNING: no params");
    addAndMakeVisible(chooser);
    chooser->setTexts(toStrings(texts));
    chooser->setLongTexts(toStrings(longTexts));
    return chooser;
}

// The same two words serve as short and long texts.
MultiChoice* GuiPage::stereoMultiChoice(int x, int y, int paramNr, int paramsOffset)
{
    const std::vector<std::string> texts{ "mono", "stereo" };
    return placeMultiChoiceOrReposition(x, y, 50, paramNr, texts, texts, paramsOffset);
}

// Makes a knob that belongs to no parameter: it is in none of the tables, so drains and re-reads
// skip it and the caller must keep its value current. Changes go to the callback instead of to the
// page. Ownership is shared between page and caller.
std::shared_ptr<OzmiJuceKnob> GuiPage::placeCallbackKnob(int x, int y, juce::String title,
                                                         std::function<void(OzmiJuceKnob*)>&& callback,
                                                         float startValue, int size, int steps, bool bipolar)
{
    auto knob = std::make_shared<OzmiJuceKnob>(title, bipolar, std::move(callback));
    // Placed as continuous for now. The real step rule follows once the start value is loaded.
    applyKnobSettings(*knob, size, 0, x, y);
    if (params != nullptr)
        knob->setValue(shownValue(startValue), juce::dontSendNotification);
    else
        DBG2("WARNING: no params");
    addAndMakeVisible(knob.get());
    setStepRule(*knob, steps);
    callbackKnobs.push_back(knob);
    if (title.isNotEmpty())
    {
        std::shared_ptr<juce::Label> label = makeCaption(title, x, y, size);
        addAndMakeVisible(label.get());
        callbackKnobLabels.push_back(label);
    }
    return knob;
}

std::shared_ptr<MultiChoice> GuiPage::placeCallbackMultiChoice(int x, int y, int width,
                                                               const std::vector<std::string>& texts,
                                                               const std::vector<std::string>& longTexts,
                                                               std::function<void(MultiChoice*)>&& callback)
{
    if (eventAggregator == nullptr)
        DBG2("WARNING, no eventAggregator");
    // There is no bank index for this chooser, so -1 is passed in its place, and no start value is
    // set here.
    auto chooser = std::make_shared<MultiChoice>("MultiChoice_with_callback", smallFont, -1, eventAggregator);
    callbackMultiChoices.push_back(chooser);
    chooser->setCallback(std::move(callback));
    chooser->setParams(params);
    chooser->setBounds(x, y, width, 11);
    addAndMakeVisible(chooser.get());
    chooser->setTexts(toStrings(texts));
    chooser->setLongTexts(toStrings(longTexts));
    return chooser;
}

// Splines are continuous, 50 x 40 in size and without a caption. Like the other table controls, a
// new one replaces and deletes the old one under that number.
void GuiPage::placeSpline(int x, int y, int paramNr, juce::String title, float startLevel, float endLevel,
                          bool disabled, int paramsOffset)
{
    if (!inRange(paramNr) || paramsOffset < 0 || paramsOffset + numLocalParams > bankSize)
    {
        DBG2("WARNING, too high paramNr %i", paramNr);
        return;
    }
    if (splines[paramNr] != nullptr)
    {
        removeChildComponent(splines[paramNr]);
        delete splines[paramNr];
    }
    auto* spline = new SplineComponent(juce::String(paramNr) + title, eventAggregator);
    splines[paramNr] = spline;
    spline->setStartLevel(startLevel);
    spline->setEndLevel(endLevel);
    spline->setDisabled(disabled);
    spline->setBounds(x, y, 50, 40);
    spline->setRange(0.0, 1.0, 0.001);
    spline->setPopupMenuEnabled(false);
    spline->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    if (params != nullptr)
        spline->setValue(shownValue(params[paramsOffset + paramNr]), juce::dontSendNotification);
    else
        DBG2("WARNING: no params");
    spline->addListener(this);
    addAndMakeVisible(spline);
}

// If several controls share a number, the first match wins in the order knob, slider, spline,
// chooser. The pointer is borrowed, since the page still owns the control.
juce::Component* GuiPage::getComponentFromParam(int paramNr)
{
    if (paramNr < 0)
    {
        DBG2("WARNING: negative paramNr %i", paramNr);
        return nullptr;
    }
    if (paramNr >= numLocalParams)
    {
        DBG2("WARNING, too high paramNr %i", paramNr);
        return nullptr;
    }
    if (knobs[paramNr] != nullptr)
        return knobs[paramNr];
    if (sliders[paramNr] != nullptr)
        return sliders[paramNr];
    if (splines[paramNr] != nullptr)
        return splines[paramNr];
    if (multiChoices[paramNr] != nullptr)
        return multiChoices[paramNr];
    DBG2("WARNING, could not find component %i", paramNr);
    return nullptr;
}

bool GuiPage::haveComponentOnParamNr(int paramNr)
{
    return getComponentFromParam(paramNr) != nullptr;
}

// Folds high numbers as updateParameter does. Only the first control found is changed, and a knob
// takes its caption along.
void GuiPage::setVisibleComponent(int paramNr, bool visible)
{
    while (paramNr >= numLocalParams)
    {
        DBG2("too high value for paramNr %i, decreasing by %i", paramNr, numLocalParams);
        paramNr -= numLocalParams;
    }
    if (!haveComponentOnParamNr(paramNr))
        DBG2("WARNING: paramNr %i have no component", paramNr);
    // Negative numbers are not folded; they stop here, before they can index the tables.
    if (!inRange(paramNr))
        return;
    if (knobs[paramNr] != nullptr)
    {
        knobs[paramNr]->setVisible(visible);
        if (knobLabels[paramNr] != nullptr)
            knobLabels[paramNr]->setVisible(visible);
    }
    else if (sliders[paramNr] != nullptr)
        sliders[paramNr]->setVisible(visible);
    else if (splines[paramNr] != nullptr)
        splines[paramNr]->setVisible(visible);
    else if (multiChoices[paramNr] != nullptr)
        multiChoices[paramNr]->setVisible(visible);
    else
        DBG2("WARNING, no component to set visible %i", paramNr);
}

// A label keeps the colour it was given when made, so this has to be called after the palette
// changes.
void GuiPage::updateLabelsColors()
{
    const auto colour = getColors()->colorParts[11];
    for (auto* label : knobLabels)
        if (label != nullptr)
            label->setColour(juce::Label::textColourId, colour);
}

//==============================================================================
juce::Path GuiPage::roundedBoxPath(float x, float y, float w, float h, float r)
{
    juce::Path p;
    p.startNewSubPath(x + r, y);
    p.lineTo(x + w - r, y);
    p.quadraticTo(x + w, y, x + w, y + r);
    p.lineTo(x + w, y + h - r);
    p.quadraticTo(x + w, y + h, x + w - r, y + h);
    p.lineTo(x + r, y + h);
    p.quadraticTo(x, y + h, x, y + h - r);
    p.lineTo(x, y + r);
    p.quadraticTo(x, y, x + r, y);
    p.closeSubPath();
    return p;
}

// Has to be drawn before the box is filled, since it relies on the fill covering everything but
// the strip at the lower right.
void GuiPage::drawShadowOfPath(juce::Graphics& g, const juce::Path& path, float offset)
{
    if (!draw_shadows.load())
        return;
    // A copy, because the transform changes the path and the caller still needs the original for
    // its fill and frame.
    juce::Path moved(path);
    moved.applyTransform(juce::AffineTransform::translation(offset, offset));
    g.setColour(getColors()->colorParts[10]);
    g.fillPath(moved);
}

// Lays the metal texture over a finished fill at 5 percent opacity. Callers derive the offset from
// the box position, so the texture starts differently from box to box; a small box at 200, 120
// gets 320 / 40 = 8.
void GuiPage::drawPatternToPath(juce::Graphics& g, const juce::Path& path, float offset)
{
    if (!draw_shadows.load() || !images.metalImage1.isValid())
        return;
    const float anchor = (float) (int) offset;
    g.setTiledImageFill(images.metalImage1, (int) anchor, (int) anchor, 0.05f);
    g.fillPath(path);
}

// A light line up and left and a dark one down and right make the edge look raised. Callers draw
// the frame after it, on top of both.
void GuiPage::drawShadowOfStrokePath(juce::Graphics& g, const juce::Path& path)
{
    if (!draw_shadows.load())
        return;
    juce::Path light(path), dark(path);
    light.applyTransform(juce::AffineTransform::translation(-0.7f, -0.7f));
    dark.applyTransform(juce::AffineTransform::translation(0.7f, 0.7f));
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 150));
    g.strokePath(light, juce::PathStrokeType(0.7f));
    g.setColour(juce::Colours::black.withAlpha((juce::uint8) 128));
    g.strokePath(dark, juce::PathStrokeType(0.7f));
}

// The layers depend on their order: shadow, fill, texture, edge, frame, then title. The fixed
// title "o-scope" also selects a fill colour of its own.
void GuiPage::drawPrettyBox(juce::Graphics& g, float x, float y, float w, float h, float r, juce::String title,
                            bool small, float indent)
{
    const auto& c = getColors();
    const auto path = roundedBoxPath(x, y, w, h, r);
    drawShadowOfPath(g, path, small ? 2.0f : 4.0f);
    juce::Colour fill = small ? c->colorParts[8] : c->colorParts[7];
    if (title == "o-scope")
        fill = c->colorParts[4];
    g.setColour(fill);
    g.fillPath(path);
    drawPatternToPath(g, path, (float) (((double) x + (double) y) / (small ? 40.0 : 80.0)));
    if (small)
    {
        g.setColour(c->frameColorOnSmallBoxes ? c->colorParts[6] : c->colorParts[1]);
        g.strokePath(path, juce::PathStrokeType(1.0f));
    }
    else
    {
        drawShadowOfStrokePath(g, path);
        g.setColour(c->colorParts[6]);
        g.strokePath(path, juce::PathStrokeType(2.0f));
    }
    g.setColour(c->colorParts[11]);
    auto font = small ? smallFont : bigFont;
    if (font != nullptr)
        g.setFont(*font);
    // The indent moves the left side only, so the centre shifts by half of it: x 100, w 200 and
    // indent 20 centre the title at 210 instead of 200.
    g.drawFittedText(title, (int) (x + indent), (int) y, (int) (w - indent), 30, juce::Justification::centredTop, 1);
}

void GuiPage::drawPrettyBox2(juce::Graphics& g, float x, float y, float w, float h, float r,
                             const std::string& label)
{
    const auto& c = getColors();
    const auto path = roundedBoxPath(x, y, w, h, r);
    drawShadowOfPath(g, path, 4.0f);
    g.setColour(c->colorParts[8]);
    g.fillPath(path);
    drawPatternToPath(g, path, (float) (((double) x + (double) y) / 80.0));
    // Painted before the frame, so the frame's stroke covers the outer edge of the label strip.
    if (!label.empty())
        paintPrettyBox2Label(g, x, y, w, h, r, label);
    drawShadowOfStrokePath(g, path);
    g.setColour(c->colorParts[6]);
    g.strokePath(path, juce::PathStrokeType(2.0f));
}

// Joins two boxes of equal height by a narrower waist. With x 0, w1 100, x2 200 and h 80 the
// middle is at 150 and the dip is 20, so the waist runs from 20 to 60, half the height. The lower
// edge mirrors the upper one.
void GuiPage::drawPrettyDoubleBox(juce::Graphics& g, float x, float y, float w1, float h, float x2, float w2,
                                  float r, juce::String title1, juce::String title2, bool small)
{
    const auto& c = getColors();
    const float mid = (x + w1 + x2) / 2.0f;
    const float dip = h / 4.0f;
    const float right = x2 + w2;
    juce::Path path;
    path.startNewSubPath(x + r, y);
    path.lineTo(x + w1, y);
    // Waist: down to the middle and back up, handles running 25 along the edge.
    path.cubicTo(x + w1 + 25.0f, y, mid - 25.0f, y + dip, mid, y + dip);
    path.cubicTo(mid + 25.0f, y + dip, x2 - 25.0f, y, x2, y);
    path.lineTo(right - r, y);
    path.quadraticTo(right, y, right, y + r);
    path.lineTo(right, y + h - r);
    path.quadraticTo(right, y + h, right - r, y + h);
    path.lineTo(x2, y + h);
    path.cubicTo(x2 - 25.0f, y + h, mid + 25.0f, y + h - dip, mid, y + h - dip);
    path.cubicTo(mid - 25.0f, y + h - dip, x + w1 + 25.0f, y + h, x + w1, y + h);
    path.lineTo(x + r, y + h);
    path.quadraticTo(x, y + h, x, y + h - r);
    path.lineTo(x, y + r);
    path.quadraticTo(x, y, x + r, y);
    path.closeSubPath();

    drawShadowOfPath(g, path, 4.0f);
    g.setColour(small ? c->colorParts[8] : c->colorParts[7]);
    g.fillPath(path);
    drawPatternToPath(g, path, (float) (((double) x + (double) y) / 70.0));
    if (small)
    {
        g.setColour(c->colorParts[6]);
        g.strokePath(path, juce::PathStrokeType(1.0f));
    }
    else
    {
        drawShadowOfStrokePath(g, path);
        g.setColour(c->colorParts[6]);
        g.strokePath(path, juce::PathStrokeType(2.0f));
    }
    drawTwoBoxTitles(g, x, y, w1, x2, w2, r, title1, title2);
}

// One box split by a groove from the top. For x 0, w 100, y 0 and h 40 the groove lies between 48
// and 52 and its rounded foot reaches down to 22. The two unnamed strings are not used, so no
// titles are drawn.
void GuiPage::drawPrettyDoubleSubBox(juce::Graphics& g, float x, float y, float w, float h, float r, juce::String,
                                     juce::String)
{
    const auto& c = getColors();
    const float m = x + w / 2.0f;
    const float half = y + h / 2.0f;
    juce::Path path;
    path.startNewSubPath(x + r, y);
    path.lineTo(m - 4.0f, y);
    // The groove: 4 wide, down to half the height, rounded at its foot.
    path.lineTo(m - 2.0f, y + 2.0f);
    path.lineTo(m - 2.0f, half);
    path.quadraticTo(m, half + 4.0f, m + 2.0f, half);
    path.lineTo(m + 2.0f, y + 2.0f);
    path.lineTo(m + 4.0f, y);
    path.lineTo(x + w - r, y);
    path.quadraticTo(x + w, y, x + w, y + r);
    path.lineTo(x + w, y + h - r);
    path.quadraticTo(x + w, y + h, x + w - r, y + h);
    path.lineTo(x + r, y + h);
    path.quadraticTo(x, y + h, x, y + h - r);
    path.lineTo(x, y + r);
    path.quadraticTo(x, y, x + r, y);
    path.closeSubPath();

    drawShadowOfPath(g, path, 2.0f);
    g.setColour(c->colorParts[8]);
    g.fillPath(path);
    drawPatternToPath(g, path, (float) (((double) x + (double) y) / 30.0));
    g.setColour(c->frameColorOnSmallBoxes ? c->colorParts[6] : c->colorParts[1]);
    g.strokePath(path, juce::PathStrokeType(1.0f));
}

// The two parts share their bottom edge: y 10, h1 100 and h2 60 put the bottom at 110 and the
// right part's top at 50. The curve ends in the middle of the gap, and the top is flat from there
// on.
void GuiPage::drawPrettyMultiHeightBox(juce::Graphics& g, float x, float y, float w1, float h1, float x2, float w2,
                                       float h2, float r, juce::String title1, juce::String title2)
{
    const auto& c = getColors();
    const float mid = (x + w1 + x2) / 2.0f;
    const float bottom = y + h1;
    const float top2 = bottom - h2;
    const float right = x2 + w2;
    juce::Path path;
    path.startNewSubPath(x + r, y);
    path.lineTo(x + w1, y);
    // From the left box's top to the right box's top, handles 50 long.
    path.cubicTo(x + w1 + 50.0f, y, mid - 50.0f, top2, mid, top2);
    path.lineTo(right - r, top2);
    path.quadraticTo(right, top2, right, top2 + r);
    path.lineTo(right, bottom - r);
    path.quadraticTo(right, bottom, right - r, bottom);
    path.lineTo(x + r, bottom);
    path.quadraticTo(x, bottom, x, bottom - r);
    path.lineTo(x, y + r);
    path.quadraticTo(x, y, x + r, y);
    path.closeSubPath();

    drawShadowOfPath(g, path, 4.0f);
    g.setColour(c->colorParts[7]);
    g.fillPath(path);
    drawPatternToPath(g, path, (float) (((double) x + (double) y) / 100.0));
    drawShadowOfStrokePath(g, path);
    g.setColour(c->colorParts[6]);
    g.strokePath(path, juce::PathStrokeType(2.0f));
    drawTwoBoxTitles(g, x, y, w1, x2, w2, r, title1, title2);
}

// Each title may reach 0.7 r into the gap between the boxes. For x2 200, w2 100 and r 20 the
// second title's area starts at 186 and is 114 wide, so it still ends at 300.
void GuiPage::drawTwoBoxTitles(juce::Graphics& g, float x, float y, float w1, float x2, float w2, float r,
                               const juce::String& title1, const juce::String& title2)
{
    g.setColour(getColors()->colorParts[11]);
    if (bigFont != nullptr)
        g.setFont(*bigFont);
    g.drawFittedText(title1, (int) x, (int) y, (int) (w1 + 0.7f * r), 30, juce::Justification::centredTop, 1);
    g.drawFittedText(title2, (int) (x2 - 0.7f * r), (int) y, (int) (w2 + 0.7f * r), 30,
                     juce::Justification::centredTop, 1);
}

// Darkens a strip 20 wide along the left side and writes the label on it from bottom to top. The
// text is drawn level into a small image first, and that image is then turned.
void GuiPage::paintPrettyBox2Label(juce::Graphics& g, float x, float y, float, float h, float r,
                                   const std::string& label)
{
    juce::Path tab;
    tab.startNewSubPath(x + r, y);
    tab.lineTo(x + 19.0f, y);
    tab.quadraticTo(x + 20.0f, y, x + 20.0f, y + r);
    tab.lineTo(x + 20.0f, y + h - r);
    tab.quadraticTo(x + 20.0f, y + h, x + 19.0f, y + h);
    tab.lineTo(x + r, y + h);
    tab.quadraticTo(x, y + h, x, y + h - r);
    tab.lineTo(x, y + r);
    tab.quadraticTo(x, y, x + r, y);
    tab.closeSubPath();
    g.setColour(juce::Colours::black.withAlpha((juce::uint8) 64));
    g.fillPath(tab);

    const auto text = juce::String::fromUTF8(label.c_str());
    // The text fits its 50 x 30 box (from x 6 at most): an image just around it
    // (not one of the page's size) keeps the rotated draw cheap.
    juce::Image image(juce::Image::ARGB, juce::jlimit(1, 64, getWidth()), juce::jlimit(1, 40, getHeight()), true);
    {
        // The inner scope ends this drawing context before the image is used as a source below.
        juce::Graphics ig(image);
        ig.setColour(getColors()->colorParts[11]);
        if (smallFont != nullptr)
            ig.setFont(*smallFont);
        // Labels of up to 5 characters start 6 in; longer ones start at 0 to gain room.
        const int t = (int) returnAtleast0(text.length() <= 5 ? 6.0 : 0.0);
        ig.drawFittedText(text, t, 0, 50, 30, juce::Justification::topLeft, 1);
    }
    g.setColour(getColors()->colorParts[11]);
    // A quarter turn to the left sends image point (px, py) to (py, -px), and the shift then puts
    // it in the box. Text starting at 6 begins at y + h - 9, while longer text begins at y + h -
    // 3.
    g.drawImageTransformed(image, juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi)
                                      .translated(x + 5.0f, y + h - 3.0f));
}
