/*
 * Links the controls of one section to the host's parameters. A slider callback is traced to its
 * local number, the section offset is added, and the value goes to that parameter object inside a
 * change gesture. The arrays dragging and gestureOpen, indexed by local number, carry a gesture
 * from its first value to the end of the drag. Events take a similar path: those of this section
 * are reduced to a local number and handled, and then every event goes on to commonEvent().
 */
#include "gui/SectionPage.h"

#include "core/debug.h"
#include "gui/ColorSet.h"
#include "gui/EditorOwner.h"
#include "gui/MultiChoice.h"
#include "gui/OzmiJuceKnob.h"
#include "gui/OzmiJuceSlider.h"
#include "gui/SplineComponent.h"

juce::CriticalSection sectionPageLock;

SectionPage::SectionPage(EditorOwner* ownerIn, std::shared_ptr<juce::Font> smallFontIn,
                         std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> aggregator,
                         juce::AudioProcessorEditor* editorIn, juce::String pageName, const Images& imagesIn,
                         ParamValue* paramsIn, int sectionNrIn)
    : GuiPage(ownerIn, std::move(smallFontIn), std::move(bigFontIn), std::move(aggregator), editorIn, pageName,
              imagesIn, paramsIn),
      sectionNr(sectionNrIn)
{
    setOpaque(true);
    name = "SectionPage" + pageName;
}

SectionPage::~SectionPage()
{
    // Leave the bus and stop listening before any control goes.
    prepareTeardown();
    // A page destroyed in the middle of a drag gets no drag end from its slider, so gestures still
    // open are ended here; the host would otherwise see them as never finished.
    for (int j = 0; j < numLocalParams; ++j)
        if (gestureOpen[j])
            if (auto* p = parameterObject(getSectionOffset() + j))
                p->endChangeGesture();
    removeDeleteAndClearComponents();
}

juce::AudioProcessorParameter* SectionPage::parameterObject(int nr)
{
    auto* processor = getOwner();
    if (processor == nullptr)
        return nullptr;
    const auto& all = processor->getAudioProcessor().getParameters();
    if (nr < 0 || nr >= all.size())
    {
        DBG2("WARNING: no parameter %i", nr);
        return nullptr;
    }
    return all[nr];
}

int SectionPage::localNumberOf(juce::Slider* slider) const
{
    // Unused slots hold null, so a null slider would match the first of them and pass for a real
    // control.
    if (slider == nullptr)
        return -1;
    for (int j = 0; j < numLocalParams; ++j)
        if (slider == knobs[j] || slider == sliders[j] || slider == splines[j])
            return j;
    return -1;
}

void SectionPage::writeUserValue(int nr, float value)
{
    if (auto* p = parameterObject(nr))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost(value);
        p->endChangeGesture();
    }
}

void SectionPage::sliderDragStarted(juce::Slider* slider)
{
    const int j = localNumberOf(slider);
    // Only noted here: a press that moves nothing then opens no gesture at the host.
    if (j >= 0)
        dragging[j] = true;
}

void SectionPage::sliderDragEnded(juce::Slider* slider)
{
    const int j = localNumberOf(slider);
    if (j < 0)
        return;
    dragging[j] = false;
    // False when the drag gave no value or no parameter object was found; an end without a begin
    // must not be sent.
    if (gestureOpen[j])
    {
        gestureOpen[j] = false;
        if (auto* p = parameterObject(getSectionOffset() + j))
            p->endChangeGesture();
    }
}

void SectionPage::sliderValueChanged(juce::Slider* slider)
{
    const int j = localNumberOf(slider);
    if (j < 0)
    {
        GuiPage::sliderValueChanged(slider);
        return;
    }
    const float value = (float) slider->getValue();
    // With 50 parameters to a section, local number 7 of section 3 is global parameter 157.
    const int nr = getSectionOffset() + j;
    if (dragging[j])
    {
        // The drag's gesture begins with its first value and ends with the drag.
        if (auto* p = parameterObject(nr))
        {
            if (!gestureOpen[j])
            {
                gestureOpen[j] = true;
                p->beginChangeGesture();
            }
            p->setValueNotifyingHost(value);
        }
    }
    else
    {
        writeUserValue(nr, value);
    }
    setParameterShowerText(j, value);
}

// Called after each value change of a control of this section, with the local number; a derived
// page overrides it to show the value as text.
void SectionPage::setParameterShowerText(int, float)
{
    DBG2("DUMMY, child class need to reimplement");
}

void SectionPage::handleSectionEvent(EventType type, int value)
{
    if (isDestructing())
    {
        DBG2("WARNING destructing");
        return;
    }
    // Section 3 covers 150 to 199, so parameter 157 passes here and is updated as local number 7.
    if (type == EVENT_PARAM_UPDATE && withinSection(value))
        updateParameter(value % numLocalParams);
    else if (type == EVENT_MULTICHOICE_UPDATE && withinSection(value))
    {
        // Sent by a chooser of this page on the message thread.
        auto* chooser = getMultiChoice(value % numLocalParams);
        if (chooser == nullptr)
            DBG2("WARNING: no multiChoice on paramNr");
        else
            writeUserValue(value, (float) chooser->getFValue());
    }
    commonEvent(type, value);
}

void SectionPage::onNeedRedraw()
{
    reReadAndRepaintSlidersAndKnobs(getSectionOffset());
}

juce::Component* SectionPage::sliderOrChooser(int paramNr)
{
    // Global numbers are accepted too: 157 goes through 107 and 57 to 7, with a warning at each
    // step.
    while (paramNr > 49)
    {
        DBG2("WARNING: too high value for paramNr %i, decreasing by %i", paramNr, 50);
        paramNr -= 50;
    }
    if (paramNr < 0)
        return nullptr;
    // A slider wins over a chooser with the same number. Knobs are not looked up, so the text
    // methods draw nothing for a number that has only a knob.
    if (sliders[paramNr] != nullptr)
        return sliders[paramNr];
    return multiChoices[paramNr];
}

void SectionPage::textLeftOfComponent(juce::Graphics& g, int paramNr, juce::String text)
{
    auto* c = sliderOrChooser(paramNr);
    if (c == nullptr)
        return;
    g.setColour(getColors()->colorParts[11]);
    if (smallFont != nullptr)
        g.setFont(*smallFont);
    // The box starts 100 pixels to the left and is 96 wide, which leaves a gap of 4 before the
    // control.
    g.drawFittedText(text, c->getX() - 100, c->getY() - 1, 96, 10, juce::Justification::centredRight, 1);
}

void SectionPage::textOverComponent(juce::Graphics& g, int paramNr, juce::String text)
{
    auto* c = sliderOrChooser(paramNr);
    if (c == nullptr)
        return;
    g.setColour(getColors()->colorParts[11]);
    if (smallFont != nullptr)
        g.setFont(*smallFont);
    // Starting 11 pixels higher with a height of 10 leaves one free row above the control.
    g.drawFittedText(text, c->getX(), c->getY() - 11, c->getWidth(), 10, juce::Justification::centredLeft, 1);
}
