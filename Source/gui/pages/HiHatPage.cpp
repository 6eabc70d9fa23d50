/*
 * Runs the page of a slot whose sound is grained from a sample: it lays out the knobs in three
 * boxes and carries a sample picked in the chooser or in the file dialog into the slot's granular
 * buffer. The constructor makes members only; init() then runs the virtual steps, because a
 * virtual call made inside the constructor would not reach a derived page. Both ways of picking a
 * sample meet in loadChosenSample(), and a failed load sets the chooser back to what the buffer
 * holds, so the two stay in step. The display stays mute until init() has finished and for a while
 * after.
 */
#include "gui/pages/HiHatPage.h"

#include "core/debug.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/EditorOwner.h"
#include "gui/MultiChoice.h"
#include "gui/pages/GrainSample.h"

#include <cstdio>

namespace
{
// The open flag of the sample dialog of the hi-hat and cymbal pages.
SampleDialogState hiHatDialog;
} // namespace

// The small font and the aggregator are passed on as copies because the chooser and the wave view
// need them after the base class; the big font and the list have no later use here and are moved.
// The boxes stay zero until setBoxes().
HiHatPage::HiHatPage(EditorOwner* ownerIn, std::shared_ptr<juce::Font> smallFontIn,
                     std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> aggregator,
                     juce::AudioProcessorEditor* editorIn, juce::String pageName, const Images& imagesIn,
                     ParamValue* paramsIn, int sectionNrIn, std::shared_ptr<std::list<ThumpData>> thumpList)
    : DrumPage(ownerIn, smallFontIn, std::move(bigFontIn), aggregator, editorIn, pageName, imagesIn, paramsIn,
               sectionNrIn, "parameterShowerHiHatPage"),
      thumpChooser("hihat multichoice", std::move(thumpList), smallFontIn, aggregator),
      grainWaveShower("grainWaveShower_hihat", aggregator, ownerIn, GrainWaveShower::HIHAT_GRAIN, sectionNrIn),
      grainBox{}, analogBox{}, noiseBox{}
{
}

HiHatPage::~HiHatPage()
{
    // Comes first, while all members are still alive, so that nothing is delivered to a page that
    // is half gone.
    prepareTeardown();
    if (!isConstructed())
        DBG2("WARNING: deleting when destructorDone is False, as in init() is not run. This is undefined behaviour");
    // The chooser points to this page as its listener and the wave view points to the chooser;
    // both links are cut before the members are destroyed.
    thumpChooser.registerListener(nullptr);
    grainWaveShower.setMultiChoice(nullptr);
}

void HiHatPage::init()
{
    // A second call leaves before anything is placed, so the events are registered and the bus is
    // joined once per page.
    if (isConstructed())
    {
        DBG2("WARNING: init() already ran");
        return;
    }
    // Must run before placeComponents(): the positions derive from the boxes' x, and with zeroed
    // boxes all three columns would land on top of each other.
    setBoxes();
    clearComponents();
    grainWaveShower.setMultiChoice(&thumpChooser);
    placeComponents();
    // A paint before init() cached a background without the boxes.
    needToRedrawGeneratedBackground = true;
    finishConstruction(30, { EVENT_NEED_REDRAW, EVENT_PARAM_UPDATE, EVENT_MULTICHOICE_UPDATE }, "hihat");
    // The hook runs when the page already counts as constructed and is on the bus, so events may
    // arrive while it works.
    endOfInit();
}

void HiHatPage::setBoxes()
{
    // With the widths used in drawBoxes() the boxes span 10 to 180, 190 to 310 and 320 to 440,
    // which leaves gaps of 10 pixels inside the 460 pixel page.
    grainBox = BoxPos(10, 0, true, 0, 380);
    analogBox = BoxPos(190, 0, true, 0, 200);
    noiseBox = BoxPos(320, 0, true, 0, 200);
}

void HiHatPage::placeComponents()
{
    placeLogo();
    placeKnobs();

    grainWaveShower.setBounds(grainBox.x + 10, 50, 100, 70);
    addAndMakeVisible(grainWaveShower);

    thumpChooser.setParams(params);
    thumpChooser.setBounds(grainBox.x + 10, 130, 100, 15);
    thumpChooser.registerListener(this);
    addAndMakeVisible(thumpChooser);
    // Opens the page on the sample the slot already holds instead of the list's first entry.
    thumpChooser.selectBestMatchingName(getThumpNameFromSynth());

    stereoMultiChoice(390, 570, 39, getSectionOffset());
    repaint();
}

void HiHatPage::placeLogo()
{
    makeLogo({ 120, 520, 220, 80 });
}

void HiHatPage::placeKnobs()
{
    const int G = grainBox.x;
    const int A = analogBox.x;
    const int N = noiseBox.x;
    const int offset = getSectionOffset();
    // Each random knob sits 70 pixels right of and 10 below the decay it belongs to. The third
    // argument is the local number; the offset turns it into the slot's own parameter.
    placeKnobOrReposition(G + 32, 160, 0, "open decay", 50, 0, false, offset);
    placeKnobOrReposition(G + 102, 170, 1, "random", 30, 0, false, offset);
    placeKnobOrReposition(G + 32, 230, 2, "closed decay", 50, 0, false, offset);
    placeKnobOrReposition(G + 102, 240, 3, "random", 30, 0, false, offset);
    placeKnobOrReposition(G + 32, 300, 4, "volume", 50, 0, false, offset);
    placeKnobOrReposition(A + 32, 60, 5, "volume", 50, 0, false, offset);
    placeKnobOrReposition(A + 32, 130, 7, "compexity", 50, 0, false, offset);
    placeKnobOrReposition(N + 32, 60, 8, "noise", 50, 0, false, offset);
    placeKnobOrReposition(N + 32, 130, 9, "color", 50, 0, false, offset);
}

std::string HiHatPage::getThumpNameFromSynth()
{
    std::string result = "unknown";
    auto* processor = getOwner();
    auto synth = processor != nullptr ? processor->getSynth() : nullptr;
    if (synth == nullptr)
        return result;
    auto& slot = synth->getDrumSlot(getSectionNr());
    if (auto buffer = slot.getGranularBuffer())
        result = buffer->getLastLoadedThump().name;
    else
        DBG2("WARNING: no granular buffer");
    DBG2("thumpName %s", result.c_str());
    return result;
}

void HiHatPage::drawBoxes(juce::Graphics& g)
{
    drawPrettyBox(g, (float) grainBox.x, 10.0f, 170.0f, (float) grainBox.height, 5.0f, "grain", false, 0.0f);
    drawPrettyBox(g, (float) analogBox.x, 10.0f, 120.0f, (float) analogBox.height, 5.0f, "analog", false, 0.0f);
    drawPrettyBox(g, (float) noiseBox.x, 10.0f, 120.0f, (float) noiseBox.height, 5.0f, "noise", false, 0.0f);
}

void HiHatPage::OzmiTextButtonCallback(OzmiTextButton* button)
{
    DBG2("button <%s>", button != nullptr ? button->getName().toRawUTF8() : "");
}

void HiHatPage::loadChosenSample(const ThumpData& sample, int requiredType)
{
    // A null text keeps load() silent about a slot without a buffer.
    const char* otherType = requiredType == DRUM_TYPE_CYMBAL ? "WARNING: drumslot is not a cymbal" : nullptr;
    // Only a failed load resets the chooser; when the slot has no matching buffer, the user's
    // choice stays selected.
    if (grain_sample::load(getOwner(), getSectionNr(), sample, otherType, requiredType)
        == grain_sample::LoadResult::failed)
        showPlayingSample();
}

void HiHatPage::showPlayingSample()
{
    ThumpData now;
    // Without a granular buffer there is nothing to follow, so the chooser keeps its entry.
    if (grain_sample::playing(getOwner(), getSectionNr(), now))
        grain_sample::show(thumpChooser, now);
}

void HiHatPage::fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser)
{
    if (chooser == nullptr)
        return;
    // No type is required here, so the sample goes into whatever granular buffer the slot has now.
    loadChosenSample(chooser->getSelectedThumpData());
    grainWaveShower.repaint();
}

void HiHatPage::doDebugThing()
{
    openFileDialog();
}

void HiHatPage::openFileDialog()
{
    openSampleDialog(hiHatDialog, juce::File::getSpecialLocation(juce::File::userHomeDirectory),
                     [this](const juce::File& chosen) { sampleFileChosen(chosen); });
}

void HiHatPage::sampleFileChosen(const juce::File& chosen)
{
    auto* processor = getOwner();
    // An empty file means the user cancelled or the choice was refused: chooser and buffer are
    // left alone.
    if (chosen != juce::File())
    {
        const std::string path = chosen.getFullPathName().toStdString();
        // A folder without WAV files is refused (warned) and the chooser left as it was.
        if (thumpChooser.addChosenPath(path))
        {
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

void HiHatPage::setParameterShowerText(int paramNr, float value)
{
    // With init() finished at 5000 ms, texts are shown from 6000 ms on, so the values set while
    // the page is built do not flash up.
    if (!isConstructed() || now() < getInitTime() + muteMs)
        return;
    if (!haveComponentOnParamNr(paramNr))
        DBG2("WARNING: do not have parameter paramNr %i", paramNr);
    juce::String text;
    if (auto* chooser = getMultiChoice(paramNr))
        text = juce::String::fromUTF8(chooser->getCurrentLongText());
    if (text.isEmpty())
    {
        // Reached for a knob and for a chooser with an empty long text; 0.5 gives "0.500". The
        // largest float needs 43 characters in this format, so 64 bytes hold any value.
        char buffer[64];
        snprintf(buffer, sizeof(buffer), "%.3f", (double) value);
        text = buffer;
    }
    parameterShower.setText(text, false);
}
