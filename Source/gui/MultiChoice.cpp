/*
 * Keeps one index into two parallel text lists, stored as index / 100, and lets the mouse step it
 * or a menu pick it. Both ways go through setIntValue(), which repaints, and end in sendUpdate(),
 * which tells the page and the callback. Stepping also runs wrapValue(), so that the index lands
 * inside the short texts. Values from the bank come in through updateShownValue() without telling
 * anybody, and painting turns the value back into a text through intValue().
 */
#include "gui/MultiChoice.h"

#include "core/debug.h"
#include "gui/AlvendiLookAndFeel.h"
#include "gui/ColorSet.h"
#include "gui/MenuPresenter.h"

#include <cmath>

MultiChoice::MultiChoice(juce::String componentName, std::shared_ptr<juce::Font> f, int nr,
                         std::shared_ptr<EventAggregator> aggregator)
    : Colorable(componentName, std::move(aggregator)), paramNr(nr), font(std::move(f))
{
    name = "MultiChoice" + componentName;
    joinEventBus();
}

MultiChoice::~MultiChoice()
{
    // Leaves while this class's members and overrides still exist; the base destructor runs only
    // after they are gone.
    leaveEventBus();
}

void MultiChoice::setTexts(const std::vector<juce::String>& newTexts)
{
    if (&newTexts != &texts)
        texts = newTexts;
    textsSet = true;
    updateShownValue();
}

void MultiChoice::setLongTexts(const std::vector<juce::String>& newTexts)
{
    if (&newTexts != &longTexts)
        longTexts = newTexts;
    longTextsSet = true;
    updateShownValue();
}

void MultiChoice::setParams(const ParamValue* p)
{
    params = p;
    updateShownValue();
}

void MultiChoice::updateShownValue()
{
    // The setters can come in any order because each one tries this read and it waits for the
    // last. A chooser with a negative number never reads the bank and keeps its value.
    if (!textsSet || !longTextsSet || params == nullptr || paramNr < 0)
        return;
    fValue = params[paramNr];
    repaint();
}

int MultiChoice::intValue() const
{
    const float scaled = (float) (100.0 * fValue);
    // lroundf of NaN or of a value beyond int is unspecified; such a value is no index.
    if (!std::isfinite(scaled) || std::abs(scaled) > 1.0e6f)
        return -1;
    // Most hundredths have no exact binary form, so the index is recovered by rounding, not by
    // cutting off: a stored 0.07 gives 7.
    return (int) std::lroundf(scaled);
}

void MultiChoice::setIntValue(int index)
{
    if (index < 0)
    {
        DBG2("too small, wrap up");
        // With no texts this gives -1, stored as -0.01; wrapValue() then turns it into 0.
        index = (int) texts.size() - 1;
    }
    fValue = (double) ((float) index / 100.0f);
    repaint();
}

void MultiChoice::previousValue()
{
    setIntValue(intValue() - 1);
    wrapValue();
}

void MultiChoice::nextValue()
{
    // With 3 texts and index 2 this stores 0.03, and wrapValue() brings it back to 3 % 3 = 0.
    setIntValue(intValue() + 1);
    wrapValue();
}

void MultiChoice::wrapValue()
{
    if (texts.size() != longTexts.size())
        DBG2("WARNING: WARNING, texts.size() != longTexts.size()");
    const int index = intValue();
    // As unsigned, a negative index becomes a huge number, so this one test rejects both ends of
    // the range.
    if ((unsigned int) index < (unsigned int) texts.size())
        return;
    if (texts.empty())
    {
        DBG2("WARNING: no texts set when wrapValue");
        setIntValue(0);
        return;
    }
    // The remainder keeps its sign: -1 % 3 is -1, which setIntValue() turns into the last entry.
    setIntValue(index % (int) texts.size());
}

juce::String MultiChoice::getCurrentShortText()
{
    if (texts.empty())
    {
        if (placeHolderText.isEmpty())
            DBG2("WARNING, texts seems empty");
        return placeHolderText;
    }
    const int index = intValue();
    if (index < 0 || index >= (int) texts.size())
    {
        DBG2("texts not long enough");
        DBG2("intValue() %i", index);
        DBG2("texts.size() %i", (int) texts.size());
        // The base onBadText() sets the value to 0, so this call returns an empty text and the
        // next one finds the first entry. A paint can therefore change the value.
        onBadText();
        return {};
    }
    return texts[(size_t) index];
}

const char* MultiChoice::getCurrentLongText() const
{
    const int index = intValue();
    if (index < 0 || index >= (int) longTexts.size())
    {
        DBG2("longTexts not long enough");
        return "";
    }
    return longTexts[(size_t) index].toRawUTF8();
}

void MultiChoice::showMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    const juce::String current = getCurrentShortText();
    // Item ids start at 1 because 0 is the result of a dismissed menu; menuCallback() takes the 1
    // off again.
    for (size_t i = 0; i < longTexts.size(); ++i)
        menu.addItem((int) i + 1, longTexts[i], true, longTexts[i] == current);
    MenuPresenter::showFor<MultiChoice>(*this, menu, juce::PopupMenu::Options(), &MultiChoice::menuCallback);
    repaint();
}

void MultiChoice::menuCallback(int result, MultiChoice* chooser)
{
    if (chooser == nullptr || result == 0)
        return;
    chooser->setIntValue(result - 1);
    chooser->sendUpdate();
}

// The new value must be stored before this call, since a section page answers the event by reading
// getFValue() from the chooser.
void MultiChoice::sendUpdate()
{
    DBG2("sending update on paramNr");
    if (eventAggregator == nullptr)
        DBG2("No eventaggregator");
    else if (paramNr != -1)
        eventAggregator->sendEvent(EVENT_MULTICHOICE_UPDATE, paramNr, false);
    if (callback != nullptr)
        callback(this);
}

void MultiChoice::onBadText()
{
    DBG2("WARNING: something forced an onBadText");
    fValue = 0.0;
}

void MultiChoice::updateStates(bool over, int x, int)
{
    mouseOverLeft = false;
    mouseOverRight = false;
    if (over)
    {
        // The middle counts as left: at a width of 100, x = 50 is left and x = 51 is right.
        mouseOverRight = x > getWidth() / 2;
        mouseOverLeft = !mouseOverRight;
    }
    repaint();
}

void MultiChoice::mouseMove(const juce::MouseEvent& e)
{
    updateStates(true, e.x, e.y);
}

void MultiChoice::mouseEnter(const juce::MouseEvent& e)
{
    mouseMove(e);
    mouseIsDown = false;
}

void MultiChoice::mouseExit(const juce::MouseEvent& e)
{
    updateStates(false, e.x, e.y);
    mouseIsDown = false;
}

void MultiChoice::mouseUp(const juce::MouseEvent& e)
{
    mouseIsDown = false;
    updateStates(true, e.x, e.y);
}

void MultiChoice::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
    {
        DBG2("skip click since disabled");
        return;
    }
    if (texts.empty())
    {
        DBG2("WARNING, skip mousedown since no entries set.");
        if (noEntriesCallback != nullptr)
            noEntriesCallback();
        return;
    }
    if (e.mods.isRightButtonDown())
    {
        showMenu();
        return;
    }
    mouseIsDown = true;
    // The press position sets the half afresh, so the step below follows this click even if no
    // mouse move came before it.
    updateStates(true, e.x, e.y);
    if (mouseOverLeft)
        previousValue();
    else
        nextValue();
    sendUpdate();
}

void MultiChoice::paint(juce::Graphics& g)
{
    const auto& c = getColors()->colorParts;
    const int w = getWidth();
    const int h = getHeight();
    const int half = w / 2;
    // A disabled chooser shows no pointer or press.
    if (!isEnabled())
    {
        mouseOverLeft = false;
        mouseOverRight = false;
        mouseIsDown = false;
    }

    juce::Colour left = c[4], right = c[4];
    if (mouseOverLeft)
        left = mouseIsDown ? c[2] : c[1];
    else if (mouseOverRight)
        right = mouseIsDown ? c[2] : c[1];
    g.setColour(left);
    g.fillRect(0, 0, half, h);
    g.setColour(right);
    // The right half takes the odd pixel: a width of 101 is split into 50 and 51.
    g.fillRect(half, 0, w - half, h);

    g.setColour(c[11]);
    if (font != nullptr)
        g.setFont(*font);
    else
        DBG2("WARNING: no font set, drawing with the default font");
    g.drawFittedText(getCurrentShortText(), 1, 1, w - 2, h - 2, juce::Justification::centred, 1);

    // Translucent light edges at the top and left and dark ones at the bottom and right make the
    // box look raised on any fill colour.
    if (draw_shadows.load())
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 48));
        g.drawLine(0.0f, 0.0f, (float) w, 0.0f);
        g.drawLine(0.0f, 0.0f, 0.0f, (float) h);
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 48));
        g.drawLine(0.0f, (float) h, (float) w, (float) h);
        g.drawLine((float) w, 0.0f, (float) w, (float) h);
    }
}
