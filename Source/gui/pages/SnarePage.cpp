/*
 * Lays out the snare controls, paints the frames around them and loads the samples picked for the
 * grain box. The box positions at file scope feed both placeKnobs and drawBoxes, so a box moved
 * sideways takes its controls along. A sample arrives from the chooser or from the file dialog,
 * and both paths meet in loadChosenSample, which hands it to grain_sample::load. When that load
 * fails, or a chosen path is refused, showPlayingSample brings the chooser back in line with the
 * slot.
 */
#include "gui/pages/SnarePage.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "dsp/DSPCommon.h"
#include "gui/EditorOwner.h"
#include "gui/pages/GrainSample.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Body, grain and noise box: x, then the box's height in the second value (top 10,
// widths 170, 120, 120 fixed). Clap box: x, y, width, height.
BoxPos bodyBox(10, 365, true, 0, 0);
BoxPos grainBox(190, 300, true, 0, 0);
BoxPos noiseBox(320, 200, true, 0, 0);
// Starts 10 below the bottom edge of the body box (10 + 365 = 375) and ends at y 525.
BoxPos clapBox(10, 385, true, 320, 140);

// The open flag of the snare page's sample dialog.
SampleDialogState snareDialog;

} // namespace

SnarePage::SnarePage(EditorOwner* ownerIn, std::shared_ptr<juce::Font> smallFontIn,
                     std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> aggregator,
                     juce::AudioProcessorEditor* editorIn, juce::String pageName, const Images& imagesIn,
                     ParamValue* paramsIn, int sectionNrIn)
    : DrumPage(ownerIn, smallFontIn, std::move(bigFontIn), aggregator, editorIn, pageName, imagesIn, paramsIn,
               sectionNrIn, "parameterShowerHiHatPage"),
      thumpChooser("snaregrain multichoice", getSnareThumps(), smallFontIn, aggregator),
      grainWaveShower("grainWaveShower_snare", aggregator, ownerIn, GrainWaveShower::SNARE_GRAIN, sectionNrIn)
{
    clearComponents();
    // The wave view is given a pointer to the chooser here, and the destructor sets it back to
    // null.
    grainWaveShower.setMultiChoice(&thumpChooser);
    placeKnobs();
    finishConstruction(30, { EVENT_NEED_REDRAW, EVENT_PARAM_UPDATE, EVENT_MULTICHOICE_UPDATE }, "snare");
}

SnarePage::~SnarePage()
{
    // Runs first, while the button, the chooser and the wave view still exist.
    prepareTeardown();
    // The pointer starts empty and is handed to placeTomBody to be filled, hence the null test.
    // The button leaves the page before it is deleted.
    if (lockToNoteButton != nullptr)
        removeChildComponent(lockToNoteButton.get());
    lockToNoteButton.reset();
    // The page itself is the listener, so it is unhooked before its own parts are destroyed.
    thumpChooser.registerListener(nullptr);
    grainWaveShower.setMultiChoice(nullptr);
}

// Positions are counted from the left edge of each box: the grain level knob, for example, lands
// at 190 + 32 = 222. The control numbers are local to the slot, and the section offset is passed
// along beside them.
void SnarePage::placeKnobs()
{
    const int B = bodyBox.x;
    const int G = grainBox.x;
    const int N = noiseBox.x;
    const int Cx = clapBox.x;
    const int Cy = clapBox.y;
    const int offset = getSectionOffset();

    makeLogo({ 120, 520, 220, 80 });
    DBG2("getSectionOffset() %i", offset);

    placeKnobOrReposition(B + 32, 60, 34, "level", 50, 0, false, offset);
    placeTomBody(B, 130, "tune", lockToNoteButton, this, offset);

    grainWaveShower.setBounds(G + 10, 50, 100, 70);
    addAndMakeVisible(grainWaveShower);
    thumpChooser.setParams(params);
    thumpChooser.setBounds(G + 10, 130, 100, 15);
    thumpChooser.registerListener(this);
    addAndMakeVisible(thumpChooser);

    // Makes the chooser start on the sample the slot already holds. When there is none, the
    // chooser's selection is not touched.
    ThumpData sample;
    if (grain_sample::playing(getOwner(), getSectionNr(), sample))
    {
        DBG2("thumpName %s", sample.name.c_str());
        thumpChooser.selectBestMatchingName(sample.name);
    }

    placeKnobOrReposition(G + 32, 160, 31, "level", 50, 0, false, offset);
    placeKnobOrReposition(G + 32, 230, 33, "gr. env", 50, 0, false, offset);

    placeKnobOrReposition(N + 32, 60, 9, "noise", 50, 0, false, offset);
    placeKnobOrReposition(N + 32, 130, 30, "rattle", 50, 0, false, offset);
    placeSliderOrReposition(N + 15, 230, 35, "kEqLow", true, 0, 100, offset);
    placeSliderOrReposition(N + 15, 240, 36, "kEqMid", true, 0, 100, offset);
    placeSliderOrReposition(N + 15, 250, 37, "kEqHigh", true, 0, 100, offset);
    placeKnobOrReposition(N + 32, 265, 7, "", 50, 0, false, offset);
    const auto texts = distortionTexts();
    placeMultiChoiceOrReposition(N + 35, 315, 40, 8, texts, texts, offset);

    // The clap knobs form two rows, at y 385 + 35 = 420 and 385 + 95 = 480. The "random" knobs
    // pass 30 instead of 50 and sit 10 further right, half the difference, which centres them
    // under "length" and "spacing".
    placeKnobOrReposition(Cx + 15, Cy + 35, 40, "nr", 50, 0, false, offset);
    placeKnobOrReposition(Cx + 75, Cy + 35, 41, "length", 50, 0, false, offset);
    placeKnobOrReposition(Cx + 85, Cy + 95, 42, "random", 30, 0, false, offset);
    placeKnobOrReposition(Cx + 135, Cy + 35, 43, "spacing", 50, 0, false, offset);
    placeKnobOrReposition(Cx + 145, Cy + 95, 45, "random", 30, 0, false, offset);
    placeKnobOrReposition(Cx + 195, Cy + 35, 29, "tune", 50, 0, false, offset);
    placeKnobOrReposition(Cx + 255, Cy + 35, 44, "volume", 50, 0, false, offset);

    stereoMultiChoice(390, 570, 39, offset);
    // Leaves 50 free on both sides, so the page must already have its width when this runs.
    parameterShower.setBounds(50, 100, getWidth() - 100, 45);
    repaint();
}

void SnarePage::drawBoxes(juce::Graphics& g)
{
    drawPrettyBox(g, (float) bodyBox.x, 10.0f, 170.0f, (float) bodyBox.y, 5.0f, "body", false, 0.0f);
    drawPrettyBox(g, (float) grainBox.x, 10.0f, 120.0f, (float) grainBox.y, 5.0f, "grain", false, 0.0f);
    drawPrettyBox(g, (float) noiseBox.x, 10.0f, 120.0f, (float) noiseBox.y, 5.0f, "noise", false, 0.0f);
    drawPrettyBox(g, (float) clapBox.x, (float) clapBox.y, (float) clapBox.width, (float) clapBox.height, 5.0f, "clap",
                  false, 0.0f);
    // The captions are tied to control numbers, not coordinates, so they follow the EQ sliders.
    // The heading goes with 35 because it is the topmost of the three.
    textOverComponent(g, 35, "warm eq");
    textLeftOfComponent(g, 35, "l");
    textLeftOfComponent(g, 36, "m");
    textLeftOfComponent(g, 37, "h");
}

void SnarePage::OzmiTextButtonCallback(OzmiTextButton* button)
{
    // Null is tested on its own because it would compare equal to an empty lockToNoteButton and
    // then be dereferenced below.
    if (button == nullptr || button != lockToNoteButton.get())
    {
        DBG2("WARNING, unknwon button");
        return;
    }
    lockToNoteClicked(*button);
}

// Only a failed result puts the chooser back; after any other result the new selection stays.
void SnarePage::loadChosenSample(const ThumpData& sample)
{
    const auto result = grain_sample::load(getOwner(), getSectionNr(), sample, "WARNING: no granular buffer!");
    if (result == grain_sample::LoadResult::failed)
        showPlayingSample();
}

// Leaves the chooser alone when the slot has no sample to report.
void SnarePage::showPlayingSample()
{
    ThumpData now;
    if (grain_sample::playing(getOwner(), getSectionNr(), now))
        grain_sample::show(thumpChooser, now);
}

void SnarePage::fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser)
{
    if (chooser == nullptr)
        return;
    const auto sample = chooser->getSelectedThumpData();
    DBG2("td.name %s", sample.name.c_str());
    loadChosenSample(sample);
    // Repaints whether or not the load took, after loadChosenSample has returned.
    grainWaveShower.repaint();
}

void SnarePage::doDebugThing()
{
    openFileDialog();
}

void SnarePage::openFileDialog()
{
    // The open flag is one per process, so all snare pages share it. The callback captures the
    // page by plain pointer and may run only while the page exists.
    openSampleDialog(snareDialog, juce::File::getSpecialLocation(juce::File::userHomeDirectory),
                     [this](const juce::File& chosen) { sampleFileChosen(chosen); });
}

void SnarePage::sampleFileChosen(const juce::File& chosen)
{
    auto* processor = getOwner();
    // An empty File means nothing was chosen; the sample and the chooser then stay as they are,
    // but the slot is still marked dirty below.
    if (chosen != juce::File())
    {
        const std::string path = chosen.getFullPathName().toStdString();
        // A folder without WAV files is refused (warned) and the chooser left as it was.
        if (thumpChooser.addChosenPath(path))
        {
            // Runs only for an accepted path, so a refused folder is not remembered. The sample is
            // then read back from the chooser, since the path may be a folder and not a single
            // file.
            rememberOpenedPath(path);
            loadChosenSample(thumpChooser.getSelectedThumpData());
        }
        else
            showPlayingSample();
        grainWaveShower.repaint();
    }
    if (processor != nullptr)
        processor->setDirty(-1);
}

juce::String SnarePage::valueText(int paramNr, float value)
{
    // The pitch text does not use the value passed in. Without voiceParams, number 5 falls through
    // to the base class text.
    if (paramNr == 5 && voiceParams != nullptr)
        return tomPitchText();
    if (paramNr >= 35 && paramNr <= 37)
        return eqText(value);
    return DrumPage::valueText(paramNr, value);
}
