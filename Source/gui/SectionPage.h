#pragma once
// Page base of everything that edits one section (50 parameters) of the bank: the
// drum pages, the mixer rows and the mixer's effect boxes.
//
// A user's move of a bound knob, slider or spline control reaches the host through
// parameter object n: a drag is one gesture (begun at its first value, ended with the
// drag); a value outside a drag (a click's delayed value, a double click, a chooser
// pick) gets a gesture of its own. Loading and re-reading controls never writes.
//
// A redraw request with a value above 0 re-reads every knob and slider on the
// message thread. Derived pages that subscribe to EVENT_PARAM_UPDATE and
// EVENT_MULTICHOICE_UPDATE pass them to handleSectionEvent.

#include "gui/GuiPage.h"

// Taken by the editor for the whole of building a section page or the sequencer page.
extern juce::CriticalSection sectionPageLock;

class SectionPage : public GuiPage
{
public:
    SectionPage(EditorOwner* owner, std::shared_ptr<juce::Font> smallFont,
                std::shared_ptr<juce::Font> bigFont, std::shared_ptr<EventAggregator> eventAggregator,
                juce::AudioProcessorEditor* editor, juce::String name, const Images& images, ParamValue* params,
                int sectionNr);
    ~SectionPage() override;

    int getSectionNr() const { return sectionNr; }
    virtual int getSectionOffset() { return sectionNr * numLocalParams; }
    bool withinSection(int nr) const { return nr >= sectionNr * 50 && nr < sectionNr * 50 + 50; }
    ParamValue* getVoiceParams() { return params != nullptr ? params + getSectionOffset() : nullptr; }

    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderDragEnded(juce::Slider* slider) override;

    virtual void prepareForDestruction() {}
    virtual void setParameterShowerText(int paramNr, float value);

    void textLeftOfComponent(juce::Graphics& g, int paramNr, juce::String text);
    void textOverComponent(juce::Graphics& g, int paramNr, juce::String text);

    // A value the user chose, written to global parameter nr as one gesture of its own.
    void writeUserValue(int nr, float value);
    // EVENT_PARAM_UPDATE of this section: queued; EVENT_MULTICHOICE_UPDATE of this
    // section: the chooser's value written as a user value; then commonEvent.
    void handleSectionEvent(EventType type, int value);

protected:
    void onNeedRedraw() override;

private:
    int localNumberOf(juce::Slider* slider) const;
    juce::Component* sliderOrChooser(int paramNr);
    juce::AudioProcessorParameter* parameterObject(int nr);

    const int sectionNr;
    // Per local number: a drag is under way, and its gesture has begun.
    bool dragging[numLocalParams] = {};
    bool gestureOpen[numLocalParams] = {};
};
