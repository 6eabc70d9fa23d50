#pragma once
// The pages' compact choice control: a small box showing the current choice's text.
// A click on the left half steps back, on the right half forward, both wrapping; a
// right click lists every choice in a popup menu. The value is index / 100, the form
// in which choices live in the parameter bank.
//
// A chooser bound to a parameter number announces each change the user makes with
// EVENT_MULTICHOICE_UPDATE (the page writes the parameter); a chooser with number -1
// only calls its callback. Setters never notify anybody. A disabled chooser (or one
// on a disabled page) ignores presses and shows no pointer. Message thread only; redraw
// events from other threads reach it through the base's deferred repaint.

#include <JuceHeader.h>

#include "core/ParamValue.h"
#include "gui/Colorable.h"

#include <functional>
#include <memory>
#include <vector>

class MultiChoice : public Colorable
{
public:
    using Callback = std::function<void(MultiChoice*)>;

    MultiChoice(juce::String name, std::shared_ptr<juce::Font> font, int paramNr,
                std::shared_ptr<EventAggregator> eventAggregator);
    ~MultiChoice() override;

    void setTexts(const std::vector<juce::String>& texts);
    void setLongTexts(const std::vector<juce::String>& longTexts);
    // The whole parameter bank (2048 values); the value is read at paramNr.
    void setParams(const ParamValue* params);
    // Reads the value from the bank once both text lists, the bank and a number are set.
    void updateShownValue();

    void setCallback(Callback cb) { callback = std::move(cb); }
    void setNoEntriesCallback(std::function<void()> cb) { noEntriesCallback = std::move(cb); }
    void setPlaceHolderText(const juce::String& text) { placeHolderText = text; }

    void setFValue(double value) { fValue = value; }
    double getFValue() const { return fValue; }
    // 100 x value narrowed to float, rounded halves away from zero. A value that is
    // not a finite index (NaN, huge) gives -1, an index outside every list.
    int intValue() const;
    // Negative indices select the last entry; stored as i / 100 in single precision.
    void setIntValue(int index);

    int getNrOfTexts() const { return (int) texts.size(); }
    int getParamNr() const { return paramNr; }
    juce::String getCurrentShortText();
    // Valid until the long texts change.
    const char* getCurrentLongText() const;

    void previousValue();
    void nextValue();
    void wrapValue();
    void showMenu();

    // Announces a change the user made: the event first (bound choosers), then the callback.
    virtual void sendUpdate();
    // Recovers from an index outside the short texts: value 0, nobody told.
    virtual void onBadText();

    void updateStates(bool over, int x, int y);
    static void menuCallback(int result, MultiChoice* chooser);

    bool isMouseOverLeft() const { return mouseOverLeft; }
    bool isMouseOverRight() const { return mouseOverRight; }
    bool isPressed() const { return mouseIsDown; }

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

protected:
    juce::String placeHolderText;
    Callback callback;
    std::function<void()> noEntriesCallback;
    const ParamValue* params = nullptr;
    const int paramNr;
    bool mouseOverLeft = false;
    bool mouseOverRight = false;
    bool mouseIsDown = false;
    std::shared_ptr<juce::Font> font;
    std::vector<juce::String> texts;
    std::vector<juce::String> longTexts;
    double fValue = 0.0;
    bool textsSet = false;
    bool longTextsSet = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MultiChoice)
};
