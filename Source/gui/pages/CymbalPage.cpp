/*
 * Adapts the hi-hat page to a slot that plays a cymbal by overriding some of HiHatPage's methods.
 * setBoxes fixes the columns and placeKnobs reads their x values, so the boxes have to be set
 * first. The sample's name is read from the synth only after slotIsCymbal has confirmed the drum
 * type, and a newly chosen sample is loaded with that type as a condition.
 */
#include "gui/pages/CymbalPage.h"

#include "core/debug.h"
#include "engine/DrumSlot.h"
#include "engine/PevraSynthesizer.h"
#include "gui/EditorOwner.h"

CymbalPage::CymbalPage(EditorOwner* ownerIn, std::shared_ptr<juce::Font> smallFontIn,
                       std::shared_ptr<juce::Font> bigFontIn, std::shared_ptr<EventAggregator> aggregator,
                       juce::AudioProcessorEditor* editorIn, juce::String pageName, const Images& imagesIn,
                       ParamValue* paramsIn, int sectionNrIn)
    : HiHatPage(ownerIn, std::move(smallFontIn), std::move(bigFontIn), std::move(aggregator), editorIn, pageName,
                imagesIn, paramsIn, sectionNrIn, getCymbalThumps())
{
}

CymbalPage::~CymbalPage()
{
    // Called here while this class's overrides are still in force; once this body ends, virtual
    // calls go to the base class.
    prepareTeardown();
}

void CymbalPage::setBoxes()
{
    grainBox = BoxPos(10, 0, true, 0, 300);
    analogBox = BoxPos(190, 0, true, 0, 200);
    noiseBox = BoxPos(320, 0, true, 0, 200);
}

void CymbalPage::placeKnobs()
{
    const int G = grainBox.x;
    const int A = analogBox.x;
    const int N = noiseBox.x;
    const int offset = getSectionOffset();
    // The parameter numbers are local to the slot and the section offset is passed separately.
    // Numbers 2, 3 and 6 get no knob here.
    placeKnobOrReposition(G + 32, 160, 0, "decay", 50, 0, false, offset);
    placeKnobOrReposition(G + 102, 170, 1, "random", 30, 0, false, offset);
    placeKnobOrReposition(G + 32, 230, 4, "volume", 50, 0, false, offset);
    placeKnobOrReposition(A + 32, 60, 5, "volume", 50, 0, false, offset);
    placeKnobOrReposition(A + 32, 130, 7, "compexity", 50, 0, false, offset);
    placeKnobOrReposition(N + 32, 60, 8, "noise", 50, 0, false, offset);
    placeKnobOrReposition(N + 32, 130, 9, "color", 50, 0, false, offset);
}

bool CymbalPage::slotIsCymbal()
{
    // A missing owner or synth counts as "not a cymbal".
    auto* processor = getOwner();
    auto synth = processor != nullptr ? processor->getSynth() : nullptr;
    return synth != nullptr && synth->getDrumSlot(getSectionNr()).getDrumType() == DRUM_TYPE_CYMBAL;
}

std::string CymbalPage::getThumpNameFromSynth()
{
    if (!slotIsCymbal())
    {
        DBG2("WARNING: drumslot is not a cymbal");
        return {};
    }
    auto synth = getOwner()->getSynth();
    auto buffer = synth->getDrumSlot(getSectionNr()).getGranularBuffer();
    if (buffer == nullptr)
    {
        DBG2("WARNING: no granularBuffer");
        return {};
    }
    const auto name = buffer->getLastLoadedThump().name;
    DBG2("thumpName %s", name.c_str());
    return name;
}

void CymbalPage::fileChooserMultiChoiceChanged(ThumpChooserMultiChoice* chooser)
{
    if (chooser == nullptr)
        return;
    // The type is checked under the lock a type change of the slot waits for, which
    // is not held while the sample loads.
    loadChosenSample(chooser->getSelectedThumpData(), DRUM_TYPE_CYMBAL);
    // The wave is repainted whether or not the sample was loaded, as no result is checked.
    grainWaveShower.repaint();
}

void CymbalPage::endOfInit()
{
    parameterShower.setText("cymbal", false);
}
