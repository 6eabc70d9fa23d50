/*
 * Turns one stored drum pattern into toggle buttons and back, a lane of buttons per drum slot. A
 * click arrives through the lane's button callback, goes to the grid, and ends in a rewrite of the
 * whole shown pattern, read back from the buttons. The buttons are thus the working copy, and a
 * generation number taken under the pattern lock tells whether the store has moved on since they
 * were filled. Copy and paste pass through the same button state. The chance knobs bypass all this
 * and write straight to atomics in the processor's store, while painting reads the engine's
 * atomics for the play head.
 */
#include "gui/editor/SequencerComponet.h"

#include "core/debug.h"
#include "engine/PevraSynthesizer.h"
#include "gui/ColorSet.h"
#include "gui/EditorOwner.h"
#include "gui/OzmiJuceKnob.h"

//==============================================================================
SequencerButtonLine::SequencerButtonLine(DRUM_TYPE drumTypeIn, int drumNrIn, int numberOfSteps,
                                         std::shared_ptr<juce::Font> fontIn,
                                         std::shared_ptr<EventAggregator> eventBus, SequencerComponet* owner,
                                         std::vector<SequencerPoint> points)
    : drumType(drumTypeIn), drumNr(drumNrIn), font(std::move(fontIn)), grid(owner)
{
    // Row 0 holds the open hits of a hi-hat and row 1 the closed ones; other drums have row 0
    // alone.
    const int rows = drumType == DRUM_TYPE_HIHAT ? 2 : 1;
    for (int r = 0; r < rows; ++r)
    {
        buttonRows.emplace_back();
        for (int s = 0; s < numberOfSteps; ++s)
        {
            auto button = std::make_shared<OzmiTextButton>("SequencerButtonLine" + juce::String(s), font, eventBus,
                                                           this, true, false, false);
            // Steps and rows are 25 pixels apart but a button is 24 wide and high, which leaves a
            // one-pixel gap. Step 15 starts at 375 and ends at 399, inside the 400 pixels the grid
            // gives a lane.
            button->setBounds(25 * s, 25 * r, 24, 24);
            addAndMakeVisible(button.get());
            buttonRows.back().push_back(std::move(button));
        }
    }
    // Must follow the loops above: the points are shown by setting buttons that have to exist
    // already.
    setData(points);
}

SequencerButtonLine::~SequencerButtonLine()
{
    for (auto& row : buttonRows)
        for (auto& button : row)
            removeChildComponent(button.get());
}

// Gives null for an index out of range, which includes row 1 of a lane that is no hi-hat.
OzmiTextButton* SequencerButtonLine::getButton(int row, int step) const
{
    if (row < 0 || row >= (int) buttonRows.size() || step < 0 || step >= (int) buttonRows[(size_t) row].size())
        return nullptr;
    return buttonRows[(size_t) row][(size_t) step].get();
}

void SequencerButtonLine::setData(const std::vector<SequencerPoint>& points)
{
    // Everything goes off first, because a hit below sets one row and would leave an old hit
    // standing in the other.
    for (auto& row : buttonRows)
        for (auto& button : row)
            button->setToggleState(false);
    if (buttonRows.empty())
        return;
    const int steps = (int) buttonRows[0].size();
    // A wrong number of points is logged and tolerated: missing steps stay off and surplus points
    // are ignored.
    if ((int) points.size() != steps)
        DBG2("WARNING: %i points for %i steps", (int) points.size(), steps);
    for (int j = 0; j < juce::jmin(steps, (int) points.size()); ++j)
    {
        const auto& point = points[(size_t) j];
        if (isHiHat())
            buttonRows[point.open ? 0 : 1][(size_t) j]->setToggleState(point.trig);
        else
            buttonRows[0][(size_t) j]->setToggleState(point.trig);
    }
}

// Reads row 0 first, so an open hit wins if both rows of a step are on. A step that is off comes
// back with open clear, so an open flag without a trig does not survive a trip through the
// buttons.
std::vector<SequencerPoint> SequencerButtonLine::getSequenceLine() const
{
    std::vector<SequencerPoint> points;
    if (buttonRows.empty())
        return points;
    for (size_t j = 0; j < buttonRows[0].size(); ++j)
    {
        if (buttonRows[0][j]->getToggleState())
            points.emplace_back(true, isHiHat());
        else if (isHiHat() && buttonRows[1][j]->getToggleState())
            points.emplace_back(true, false);
        else
            points.emplace_back(false, false);
    }
    return points;
}

// Finds the step by comparing button addresses, since the callback hands over the button and not
// its index. Switching a button off leaves the other row alone. It has to run before the lane is
// read back: with open already on, a click on closed at the same step would otherwise be read as
// open.
void SequencerButtonLine::excludeOtherRow(OzmiTextButton* button)
{
    if (!isHiHat() || button == nullptr || !button->getToggleState())
        return;
    for (size_t j = 0; j < buttonRows[0].size(); ++j)
    {
        if (buttonRows[0][j].get() == button)
        {
            buttonRows[1][j]->setToggleState(false);
            return;
        }
        if (buttonRows[1][j].get() == button)
        {
            buttonRows[0][j]->setToggleState(false);
            return;
        }
    }
}

void SequencerButtonLine::OzmiTextButtonCallback(OzmiTextButton* button)
{
    if (button == nullptr)
        return;
    // The grid does the row exclusion itself, after it has caught up with the store; doing it here
    // first would work on outdated buttons. A lane without a grid just keeps its rows exclusive
    // and stores nothing.
    if (grid != nullptr)
        grid->applyClick(*this, *button);
    else
        excludeOtherRow(button);
    repaint();
}

//==============================================================================
SequencerComponet::SequencerComponet(EditorOwner* processorIn, std::shared_ptr<EventAggregator> eventBus,
                                     std::shared_ptr<juce::Font> font, std::shared_ptr<juce::Font> bigFontIn,
                                     juce::AudioProcessorEditor* editorIn, const Images& imagesIn, ParamValue* paramsIn)
    : GuiPage(processorIn, font, bigFontIn, eventBus, editorIn, "SequencerComponet", imagesIn, paramsIn),
      processor(processorIn)
{
    // Repainted whole 25 times a second: a cached image would only be redrawn each time.
    setBufferedToImage(false);
    componentHeightNeeded = 0;
    showingPattern = 0;
    for (auto& point : copyPasteBuffer)
        point.reset();
    hasCopyPasteData = false;
    if (processor != nullptr)
        synth = processor->getSynth();

    // One consistent copy of the shown pattern.
    std::vector<SequencerPoint> shown(SEQUENCER_POINTS_PER_PATTERN);
    if (processor != nullptr)
    {
        const juce::ScopedLock sl(processor->getPatternLock());
        std::copy(shownPatternInStore(), shownPatternInStore() + SEQUENCER_POINTS_PER_PATTERN, shown.begin());
        // Taken under the same lock as the copy, so the number belongs to exactly the points that
        // were copied.
        readGeneration = processor->getPatternGeneration();
    }

    for (int i = 0; i < numLanes; ++i)
    {
        auto line = std::make_shared<SequencerButtonLine>(setupTypeOf(i), i, numSteps, smallFont, eventBus, this,
                                                          laneOf(shown.data(), i));
        addAndMakeVisible(line.get());
        lines.push_back(std::move(line));

        // The knobs run from 0 to 1, the chances from 0 to 0.5.
        auto placeChanceKnob = [&](int x, std::atomic<float>* chance) {
            // A stored chance of 0.25 puts the knob at 0.5, and the callback halves it again on
            // the way back.
            const float start = chance != nullptr ? chance->load() / 0.5f : 0.0f;
            auto knob = placeCallbackKnob(
                x, 0, "",
                [chance](OzmiJuceKnob* k) {
                    // The callback keeps a bare pointer into the processor's store, so the
                    // processor must outlive the knob. Relaxed order is enough because no other
                    // data is published along with the chance.
                    if (chance != nullptr)
                        chance->store((float) k->getValue() * 0.5f, std::memory_order_relaxed);
                },
                start, 23, 0, false);
            knob->doubleClickValue = 0.0f;
            return knob;
        };
        extraKnobs.push_back(placeChanceKnob(486, processor != nullptr ? &processor->getSequencerStore().extraProbability[i] : nullptr));
        skipKnobs.push_back(placeChanceKnob(511, processor != nullptr ? &processor->getSequencerStore().skipProbability[i] : nullptr));
    }
    // Needs the finished lanes and knobs: the knobs were placed at height 0 and get their real
    // positions here.
    layOutLanes();

    repaintTimer.addComponent(this);
    repaintTimer.startTimerHz(25);
    repaint();
    joinEventBus();
}

// Without a processor each lane counts as a kick and so has a single row.
DRUM_TYPE SequencerComponet::setupTypeOf(int lane) const
{
    return processor != nullptr ? (DRUM_TYPE) processor->getDrumSetup().drumType[lane].load() : DRUM_TYPE_KICK;
}

// Here h counts the hi-hats above the current lane, each of which pushes later lanes down one
// extra row. With a hi-hat in lane 2, that lane sits at 101 with height 50 and its knobs at 113,
// and lane 3 follows at (3 + 1) * 25 + 51 = 151.
void SequencerComponet::layOutLanes()
{
    int h = 0;
    for (int i = 0; i < (int) lines.size(); ++i)
    {
        const bool hat = lines[(size_t) i]->isHiHat();
        const int y = (i + h) * 25 + 51;
        lines[(size_t) i]->setBounds(80, y, 400, hat ? 50 : 25);
        if (hat)
            ++h;
        // Level with the middle of a hi-hat lane's two rows.
        const int knobY = hat ? y + 12 : y;
        if (i < (int) extraKnobs.size())
            extraKnobs[(size_t) i]->setTopLeftPosition(486, knobY);
        if (i < (int) skipKnobs.size())
            skipKnobs[(size_t) i]->setTopLeftPosition(511, knobY);
    }
    // Ten single-row lanes need 300: 50 pixels of heading and 250 of rows. One hi-hat makes it
    // 325.
    componentHeightNeeded = h * 25 + 300;
}

bool SequencerComponet::followDrumSetup()
{
    if (processor == nullptr || lines.size() != (size_t) numLanes)
        return false;
    bool changed = false;
    for (int i = 0; i < numLanes; ++i)
    {
        const auto type = setupTypeOf(i);
        auto& line = lines[(size_t) i];
        if (line->getDrumType() == type)
            continue;
        DBG2("lane %i follows its slot's drum type %i", i, (int) type);
        // The old lane leaves the child list before the assignment below drops the grid's
        // reference to it. The chance knobs stay, as they belong to the slot whatever its drum
        // type.
        removeChildComponent(line.get());
        // The new lane starts with blank points, one per step; the re-read after the loop fills
        // it.
        line = std::make_shared<SequencerButtonLine>(type, i, numSteps, smallFont, eventAggregator, this,
                                                     std::vector<SequencerPoint>(numSteps));
        addAndMakeVisible(line.get());
        changed = true;
    }
    if (!changed)
        return false;
    // All lanes are placed again, because a lane that gains or loses a row shifts those below it.
    layOutLanes();
    // Every lane shows the stored pattern (a click has stored what the buttons showed).
    reReadData();
    return true;
}

SequencerComponet::~SequencerComponet()
{
    prepareTeardown();
    // The timer lets go of the grid before the lanes it would repaint are released.
    repaintTimer.removeComponent(this);
    repaintTimer.stopAndClear();
    for (auto& line : lines)
        removeChildComponent(line.get());
    lines.clear();
}

// Uses the processor unchecked, so callers test it first. The pointer leads into the live store
// and is to be used while the pattern lock is held.
SequencerPoint* SequencerComponet::shownPatternInStore()
{
    return patternInStore(processor->getSequencerStore().patternData, showingPattern);
}

std::vector<SequencerPoint> SequencerComponet::laneOf(SequencerPoint* pattern, int lane) const
{
    std::vector<SequencerPoint> points;
    points.reserve(numSteps);
    for (int s = 0; s < numSteps; ++s)
        points.push_back(*pointInPattern(pattern, lane, s));
    return points;
}

SequencerButtonLine* SequencerComponet::getLine(int lane) const
{
    return lane >= 0 && lane < (int) lines.size() ? lines[(size_t) lane].get() : nullptr;
}

OzmiJuceKnob* SequencerComponet::getExtraKnob(int lane) const
{
    return lane >= 0 && lane < (int) extraKnobs.size() ? extraKnobs[(size_t) lane].get() : nullptr;
}

OzmiJuceKnob* SequencerComponet::getSkipKnob(int lane) const
{
    return lane >= 0 && lane < (int) skipKnobs.size() ? skipKnobs[(size_t) lane].get() : nullptr;
}

// Compares for difference and not for order. The answer holds only as long as the caller keeps the
// pattern lock, as the click and the copy do.
bool SequencerComponet::storeChangedSinceRead()
{
    return processor != nullptr && processor->getPatternGeneration() != readGeneration;
}

// Overwrites the stored pattern without asking whether it changed since the last read. A caller
// that edits single steps must catch up first, as applyClick does; a paste replaces the whole
// pattern and need not.
void SequencerComponet::updateSequenceData()
{
    // A partly built grid would write a partial pattern, so nothing is stored.
    if (lines.size() != (size_t) numLanes)
    {
        DBG2("bad lines.size() %i", (int) lines.size());
        return;
    }
    if (processor == nullptr)
        return;
    const juce::ScopedLock sl(processor->getPatternLock());
    storeCurrentPatternToPatternData(shownPatternInStore());
    // The shown pattern in the store is what the buttons show now.
    readGeneration = processor->getPatternGeneration();
}

void SequencerComponet::storeCurrentPatternToPatternData(SequencerPoint* pattern)
{
    for (int d = 0; d < (int) lines.size() && d < numLanes; ++d)
    {
        auto v = lines[(size_t) d]->getSequenceLine();
        // A lane built for a hi-hat whose slot is no hi-hat any more (a restore the
        // grid has not followed yet) stores closed hits: an open hit would play the
        // next slot's note.
        const bool slotIsHiHat = processor == nullptr || setupTypeOf(d) == DRUM_TYPE_HIHAT;
        for (int s = 0; s < (int) v.size() && s < numSteps; ++s)
        {
            // The points are a copy, so the buttons keep their rows and just the written hit
            // becomes closed.
            if (!slotIsHiHat)
                v[(size_t) s].open = false;
            *pointInPattern(pattern, d, s) = v[(size_t) s];
        }
    }
}

void SequencerComponet::reReadData()
{
    if (lines.size() != (size_t) numLanes)
    {
        DBG2("WARNING: bad number of lines %i", (int) lines.size());
        return;
    }
    if (processor == nullptr)
        return;
    {
        // May be entered with the lock already held, from a click or a copy; the lock is
        // re-entrant on one thread.
        const juce::ScopedLock sl(processor->getPatternLock());
        auto* pattern = shownPatternInStore();
        for (int d = 0; d < numLanes; ++d)
            lines[(size_t) d]->setData(laneOf(pattern, d));
        readGeneration = processor->getPatternGeneration();
    }
    repaint();
}

// Takes no lock and leaves readGeneration alone, which suits a private buffer such as the copy
// buffer but not the live store.
void SequencerComponet::readFromPatternData(SequencerPoint* pattern)
{
    for (int d = 0; d < (int) lines.size() && d < numLanes; ++d)
        lines[(size_t) d]->setData(laneOf(pattern, d));
    repaint();
}

void SequencerComponet::storePatternToCopyPasteBuffer()
{
    if (processor != nullptr)
    {
        // What the buttons show, brought up to date with a restore first.
        const juce::ScopedLock sl(processor->getPatternLock());
        // Without this the copy could hold hits from before a restore. The lock is held until the
        // buttons have been read.
        if (storeChangedSinceRead())
            reReadData();
        storeCurrentPatternToPatternData(copyPasteBuffer);
    }
    else
    {
        storeCurrentPatternToPatternData(copyPasteBuffer);
    }
    hasCopyPasteData = true;
}

void SequencerComponet::pasteCopyPasteBufferToPattern()
{
    if (!hasCopyPasteData)
    {
        DBG2("WARNING: can't paste without data to paste");
        return;
    }
    // The buttons go first because the store is written from them. An open hit pasted onto a lane
    // that is no hi-hat lands in its single row and is stored as a plain hit. Without a processor
    // the paste is shown but not stored.
    readFromPatternData(copyPasteBuffer);
    updateSequenceData();
}

void SequencerComponet::applyClick(SequencerButtonLine& line, OzmiTextButton& button)
{
    // Remembered now because a re-read sets this button from the store. If a restore left the step
    // empty and the user has just switched it on, the re-read turns it off, and the saved state
    // puts the click back on top of the restored pattern.
    const bool on = button.getToggleState();
    if (processor == nullptr)
    {
        line.excludeOtherRow(&button);
        return;
    }
    // Held through the catch-up and the store: a restore's swap cannot fall in between.
    const juce::ScopedLock sl(processor->getPatternLock());
    if (storeChangedSinceRead())
    {
        DBG2("pattern store restored since the grid read it: re-read before the click");
        reReadData();
        button.setToggleState(on);
    }
    line.excludeOtherRow(&button);
    updateSequenceData();
}

// Gives the left edge of the playing step, so position 3 yields 80 + 75 = 155. It is -1 without an
// engine, when stopped, or while another pattern than the shown one plays.
float SequencerComponet::playHeadX() const
{
    if (synth == nullptr || !synth->sequencerPatternPlaying.load()
        || synth->activeSequencerPattern.load() != showingPattern)
        return -1.0f;
    return 80.0f + 25.0f * (float) synth->sequencerPosition.load();
}

void SequencerComponet::mouseDown(const juce::MouseEvent& e)
{
    DBG2("sequencer grid mouseDown %i %i", e.x, e.y);
}

void SequencerComponet::paint(juce::Graphics& g)
{
    const auto& c = getColors()->colorParts;
    const int height = getHeight();
    if (smallFont != nullptr)
        g.setFont(*smallFont);
    const juce::ColourGradient fadeIn(c[6].withAlpha(0.0f), 0.0f, 0.0f, c[6], 80.0f, 0.0f, false);

    int h = 0;
    for (int i = 0; i < (int) lines.size(); ++i)
    {
        const auto& line = *lines[(size_t) i];
        // One pixel above the lane's own top, which leaves room for the separator line drawn
        // below. The extra-row count h must advance just as in layOutLanes, or the labels drift
        // away from their lanes.
        const int rowY = (i + h) * 25 + 50;
        // Lanes are numbered from 1 in both label forms.
        const juce::String number(i + 1);
        g.setColour(c[11]);
        if (line.isHiHat())
        {
            g.drawFittedText(number + ". " + drumTypeToName(DRUM_TYPE_HIHAT) + "       ", 0, rowY, 50, 50,
                             juce::Justification::centredRight, 1);
            g.drawFittedText("open", 0, rowY, 80, 25, juce::Justification::centredRight, 1);
            g.drawFittedText("closed", 0, rowY + 25, 80, 25, juce::Justification::centredRight, 1);
        }
        else
        {
            g.drawFittedText(number + ". " + drumTypeToName(line.getDrumType()), 0, rowY, 80, 25,
                             juce::Justification::centredRight, 1);
        }
        if (i > 0)
        {
            g.setGradientFill(fadeIn);
            g.fillRect(0, rowY, 80, 1);
        }
        if (line.isHiHat())
            ++h;
    }

    // This translucent white serves the play head and both bands. The bands lie behind the buttons
    // and mark steps 0 to 3 and 8 to 11, four steps of 25 pixels each.
    g.setColour(juce::Colour(255, 255, 255).withAlpha((juce::uint8) 48));
    const float x = playHeadX();
    if (x >= 0.0f)
        g.fillRect(x, 50.0f, 5.0f, (float) (height - 50));
    g.fillRect(80.0f, 50.0f, 100.0f, (float) (height - 50));
    g.fillRect(280.0f, 50.0f, 100.0f, (float) (height - 50));

    // Fades in from the top down to 50, where the lanes begin, and keeps the full colour below
    // that behind the two knob columns.
    g.setGradientFill(juce::ColourGradient(c[6].withAlpha(0.0f), 0.0f, 0.0f, c[6], 0.0f, 50.0f, false));
    g.fillRect(486, 0, 23, height);
    g.fillRect(511, 0, 23, height);

    g.setColour(c[11]);
    g.drawFittedText("e\nx\nt\nr\na", 485, 0, 25, 50, juce::Justification::centredBottom, 10);
    g.drawFittedText("s\nk\ni\np", 510, 0, 25, 50, juce::Justification::centredBottom, 10);
}
