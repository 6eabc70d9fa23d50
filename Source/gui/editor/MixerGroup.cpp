/*
 * Builds one effect box of the mixer from its section number and passes the chooser's picks on as
 * parameter writes. placeKnobs() selects the controls and gives each a local parameter number;
 * receiveEvent() takes a full parameter number from the bus, reduces it to the local one and looks
 * the chooser up by it. Painting waits until placeKnobs() has recognised the section.
 */
#include "gui/editor/MixerGroup.h"

#include "core/debug.h"
#include "dsp/Saturator.h"
#include "gui/EditorOwner.h"
#include "gui/MultiChoice.h"

#include <string>
#include <vector>

namespace
{
// One row of the knob tables in placeKnobs(): the label, the x position in the box, the parameter
// number within the section and whether the knob is bipolar.
struct KnobSpec
{
    const char* title;
    int x;
    int local;
    bool bipolar;
};
} // namespace

MixerGroup::MixerGroup(EditorOwner* owner_, std::shared_ptr<juce::Font> smallFont_,
                       std::shared_ptr<juce::Font> bigFont_, std::shared_ptr<EventAggregator> aggregator,
                       juce::AudioProcessorEditor* editor_, juce::String name, const Images& images_, ParamValue* params_,
                       int section)
    : SectionPage(owner_, smallFont_, bigFont_, aggregator, editor_, name, images_, params_, section)
{
    // Qualified because the constructor's own parameter called name hides the member.
    EventListener::name = "MixerGroup";
    clearComponents();
    placeKnobs();
    if (aggregator != nullptr)
        for (auto type : { EVENT_NEED_REDRAW, EVENT_UNUSED_1016, EVENT_MULTICHOICE_UPDATE })
            aggregator->registerForEvent(type, this);
    setOpaque(false);
    // Comes after placeKnobs(), so the chooser that receiveEvent() looks up is already in place.
    joinEventBus();
}

MixerGroup::~MixerGroup()
{
    // Has to run in this destructor: once its body ends the object is a plain SectionPage, and
    // virtual calls no longer reach the overrides of this class.
    prepareTeardown();
}

void MixerGroup::placeKnobs()
{
    const int offset = getSectionOffset();
    std::vector<std::string> dist;
    for (auto& t : Saturator::getDistTexts())
        dist.push_back(t.toStdString());
    auto knobs = [&](std::initializer_list<KnobSpec> specs) {
        for (auto& k : specs)
            placeKnobOrReposition(k.x, 4, k.local, k.title, 30, 0, k.bipolar, offset);
    };
    switch (getSectionNr())
    {
    case 20:
        // Sections 20 and 21 use the same local numbers in mirrored order: the x positions of each
        // knob add up to 232, such as 30 and 202 for drive. The chooser does not mirror by that
        // sum but stays 5 pixels left of the dist knob's x.
        knobs({ { "drive", 30, 4, true }, { "dist", 73, 2, false }, { "echo", 116, 1, false },
                { "reverb", 159, 0, false }, { "limiter", 202, 5, false } });
        placeMultiChoiceOrReposition(68, 32, 38, 3, dist, dist, offset);
        break;
    case 21:
        knobs({ { "drive", 202, 4, true }, { "dist", 159, 2, false }, { "echo", 116, 1, false },
                { "reverb", 73, 0, false }, { "limiter", 30, 5, false } });
        placeMultiChoiceOrReposition(154, 32, 38, 3, dist, dist, offset);
        break;
    case 22:
        placeSliderOrReposition(40, 11, 7, "kGroupEqLow", true, 0, 100, offset);
        placeSliderOrReposition(40, 21, 8, "kGroupEqMid", true, 0, 100, offset);
        placeSliderOrReposition(40, 31, 9, "kGroupEqHigh", true, 0, 100, offset);
        knobs({ { "dist", 151, 2, false }, { "comp.", 194, 6, false }, { "limiter", 237, 5, false } });
        placeMultiChoiceOrReposition(143, 32, 38, 3, dist, dist, offset);
        knobs({ { "veloc.", 280, 10, false } });
        break;
    case 15:
        knobs({ { "size", 30, 0, false }, { "color", 73, 1, true }, { "gate", 116, 2, false },
                { "ducking", 159, 3, false } });
        break;
    case 16:
        knobs({ { "feedback", 30, 0, false }, { "time", 73, 1, false }, { "color", 116, 3, false },
                { "stereo", 159, 2, false } });
        break;
    default:
        DBG2("WARNING: unknown sectionNr %i", getSectionNr());
        // Leaves placeKnobsDone false, so paint() draws nothing for an unknown section.
        return;
    }
    repaint();
    placeKnobsDone = true;
}

void MixerGroup::receiveEvent(EventType type, int value)
{
    if (isDestructing())
        return;
    if (type == EVENT_NEED_REDRAW)
    {
        if (value >= 1)
            GuiPage::receiveEvent(type, value); // here on the message thread, else posted there
        return;
    }
    if (type != EVENT_MULTICHOICE_UPDATE || value == 0 || !withinSection(value))
        return;
    // A value of k * numLocalParams + 3 gives 3, the local number under which placeKnobs() places
    // the chooser.
    const int local = value % numLocalParams;
    if (local > 45)
        return;
    auto* chooser = getMultiChoice(local);
    if (chooser == nullptr)
    {
        DBG2("WARNING: no multiChoice on paramNr");
        return;
    }
    if (owner == nullptr)
    {
        DBG2("WARNING: no owner");
        return;
    }
    writeUserValue(value, (float) chooser->getFValue());
}

void MixerGroup::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() || e.mods.isAnyModifierKeyDown())
        rightClickPopupMenu();
    // Runs after any click, whether or not the menu was opened.
    if (auto* parent = getParentComponent())
        parent->repaint();
}

void MixerGroup::paint(juce::Graphics& g)
{
    if (!placeKnobsDone)
    {
        DBG2("WARNING, placeKnobsDone is false skip painting");
        return;
    }
    // Local numbers 7, 8 and 9 are the eq sliders that placeKnobs() creates for section 22; a
    // renumbering there has to be repeated here.
    textOverComponent(g, 7, "warm eq");
    textLeftOfComponent(g, 7, "l");
    textLeftOfComponent(g, 8, "m");
    textLeftOfComponent(g, 9, "h");
    updateParameters(getSectionOffset());
}
