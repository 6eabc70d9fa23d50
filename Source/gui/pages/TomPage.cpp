/*
 * Lays out the tom page in a single column and paints the one box behind its upper part. The
 * constructor fixes the box's x first, and placeKnobs and drawBoxes then both read it. The body
 * controls, the handling of the toggle and the pitch text come from the base class, which the
 * snare page uses as well.
 */
#include "gui/pages/TomPage.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "gui/EditorOwner.h"

#include <string>
#include <vector>

namespace
{
// x (set at construction), width 170; the other values are not read.
BoxPos granularBox(10, 540, true, 170, 0);

} // namespace

// Gives 10 until the first tom page is constructed and 145 from then on, as all tom pages share
// the box.
int TomPage::boxX()
{
    return granularBox.x;
}

int TomPage::boxWidth()
{
    return granularBox.width;
}

TomPage::TomPage(EditorOwner* ownerIn, std::shared_ptr<juce::Font> smallFontIn,
                 std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> aggregator,
                 juce::AudioProcessorEditor* editorIn, juce::String pageName, const Images& imagesIn,
                 ParamValue* paramsIn, int sectionNrIn)
    : DrumPage(ownerIn, std::move(smallFontIn), std::move(bigFontIn), aggregator, editorIn, pageName, imagesIn,
               paramsIn, sectionNrIn, "parameterShowerHiHatPage")
{
    // Centres the box on x 230: 230 - 170 / 2 = 145. This has to come before placeKnobs, which
    // reads the result.
    granularBox.x = 230 - granularBox.width / 2;
    clearComponents();
    placeKnobs();
    finishConstruction(30, { EVENT_NEED_REDRAW, EVENT_PARAM_UPDATE, EVENT_MULTICHOICE_UPDATE }, "tom");
}

TomPage::~TomPage()
{
    prepareTeardown();
    if (lockToNoteButton != nullptr)
        removeChildComponent(lockToNoteButton.get());
}

void TomPage::placeKnobs()
{
    const int X = granularBox.x;
    const int offset = getSectionOffset();
    makeLogo({ 120, 520, 220, 80 });
    DBG2("getSectionOffset() %i", offset);

    placeTomBody(X, 60, "pitch", lockToNoteButton, this, offset);

    placeKnobOrReposition(X + 32, 305, 9, "noise", 50, 0, false, offset);
    placeKnobOrReposition(X + 55, 395, 7, "", 50, 0, false, offset);
    const auto texts = distortionTexts();
    placeMultiChoiceOrReposition(X + 57, 445, 40, 8, texts, texts, offset);
    stereoMultiChoice(390, 570, 39, offset);

    parameterShower.setBounds(50, 100, getWidth() - 100, 45);
    repaint();
}

void TomPage::OzmiTextButtonCallback(OzmiTextButton* button)
{
    // A null button would match a lockToNoteButton that is still empty, so it is turned away
    // first.
    if (button == nullptr || button != lockToNoteButton.get())
    {
        DBG2("WARNING, unknwon button");
        return;
    }
    lockToNoteClicked(*button);
}

juce::String TomPage::valueText(int paramNr, float value)
{
    if (paramNr == 5 && voiceParams != nullptr)
        return tomPitchText();
    return DrumPage::valueText(paramNr, value);
}

void TomPage::drawBoxes(juce::Graphics& g)
{
    // The frame ends at y 10 + 370 = 380, so the knob at 395 and the chooser at 445 lie below it.
    drawPrettyBox(g, (float) granularBox.x, 10.0f, (float) granularBox.width, 370.0f, 5.0f, "body", false, 0.0f);
}
