/*
 * Lets the user edit a curve kept as a linked list of points and carries it to the sound through a
 * block of doubles. The first paint builds the list, from the block if that is sane and from a
 * default curve otherwise. Mouse handlers and menu results then change the points, and the points
 * write themselves back to the block. updateVoiceWithParams hands the block to a callback or to
 * the slot's sampler voice, at a limited rate while the mouse is pressed. The editor owns the
 * list, and the menus, timer and slider hold bare pointers into it, so these are checked or reset
 * whenever points may have gone.
 */
#include "gui/controls/SplineOscillatorEditor.h"

#include "core/debug.h"
#include "engine/PevraSynthesizer.h"
#include "gui/ColorSet.h"
#include "gui/EditorOwner.h"
#include "gui/MenuPresenter.h"

#include <cmath>

// Shared by all editors. Menu results are handled from a copied PointMenuRecord instead, so a
// second menu that overwrites this data does not redirect the answer to the first. An editor
// resets it on construction, and on destruction if it still refers to that editor or its list.
PointPopupMenuData global_pointPopupMenuData;

namespace
{
const juce::Colour hoverGreen(200, 255, 200);

// The speed a menu value id stands for (note fractions, then beats).
bool menuValue(int res, double& speed)
{
    // Entry i belongs to id 123 + i and to noteTexts[i], so the table and its labels must keep the
    // same order. Id 125 gives index 2, which is 1/8. The next table pairs ids from 133 with
    // thirdTexts in the same way.
    static const double noteValues[] = { 1.0 / 2, 1.0 / 4, 1.0 / 8, 1.0 / 16, 1.0 / 32, 1.0 / 64, 1.0 / 128, 1.0 / 256 };
    static const double thirdValues[] = { 1.0 / 3,  2.0 / 3,  3.0 / 4,   3.0 / 8,   3.0 / 16,
                                          3.0 / 32, 3.0 / 64, 3.0 / 128, 3.0 / 256, 3.0 / 512 };
    // These run upwards while the beat menu lists its labels downwards: "8/1" has menu id 255,
    // which becomes 155 after 100 is taken off, index 5 here, value 8.
    static const double beatValues[] = { 1.0, 2.0, 3.0, 4.0, 6.0, 8.0 };
    if (res >= 123 && res <= 130)
        speed = noteValues[res - 123];
    else if (res >= 133 && res <= 142)
        speed = thirdValues[res - 133];
    else if (res >= 150 && res <= 155)
        speed = beatValues[res - 150];
    else
        return false;
    return true;
}

// The note and the beat submenu both take their labels from these two arrays, and the index also
// forms the item's id. Reordering an entry here without its value in menuValue would make a label
// set another speed.
const char* const noteTexts[] = { "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/128", "1/256" };
const char* const thirdTexts[] = { "1/3", "2/3", "3/4", "3/8", "3/16", "3/32", "3/64", "3/128", "3/256", "3/512" };

bool selectedSub(const SplineOscillatorPoint& p, int j)
{
    // Sub-point 0 is the point itself, 1 its first control point and 2 its second. Any other j is
    // treated as 2.
    return j == 0 ? p.selectedPoint : j == 1 ? p.selectedControl : p.selectedControl2;
}

// The handle of modulation record j: 5 px across the swing, amount x the
// editor's extent along it, to either side of the sub-point.
bool modulationHandleHit(const SplineOscillatorPoint& p, int j, double mx, double my)
{
    // Status 1 swings horizontally and status 2 vertically; with any other status there is no
    // handle to hit. With amount 0.2 and maxX 300, a horizontal handle reaches 60 px to the left
    // and right of the sub-point and 5 px above and below it.
    const auto& m = p.modulationPoint[j];
    if (m.status != 1 && m.status != 2)
        return false;
    double sx = 0.0, sy = 0.0;
    p.getSubPointCoordinate(j, sx, sy);
    if (m.status == 2)
        return std::abs(mx - sx) <= 5.0 && std::abs(my - sy) <= m.amount * p.maxY;
    return std::abs(my - sy) <= 5.0 && std::abs(mx - sx) <= m.amount * p.maxX;
}
} // namespace

//==============================================================================
void UpdateParamsFromPointsTimer::restartCountDown(SplineOscillatorPoint* first)
{
    // Stored before the null check, so passing null also takes the pointer away from a countdown
    // that is already running; its callback then returns without touching a point.
    firstPoint = first;
    if (first == nullptr)
    {
        DBG2("WARNING, no firstpoint");
        return;
    }
    // A running countdown is not started afresh. During a long drag the first write therefore
    // still comes about a second after the first edit, and the flag asks for another run to pick
    // up what changed meanwhile.
    if (isTimerRunning())
        editedWhileRunning = true;
    else
        startTimer(1000);
}

void UpdateParamsFromPointsTimer::timerCallback()
{
    // Makes each countdown a single shot. It starts again only below, for edits that came in while
    // it ran, or through restartCountDown.
    stopTimer();
    if (firstPoint == nullptr)
        return;
    auto* owner = firstPoint->getSplineOscillatorEditor();
    if (owner != nullptr && !owner->isVisible())
    {
        DBG2("invisible so skip");
        return;
    }
    firstPoint->updateParamsValues();
    // The flag is cleared before the 500 ms run starts, so that run is the last one unless further
    // edits set it again.
    if (editedWhileRunning)
    {
        editedWhileRunning = false;
        startTimer(500);
    }
}

//==============================================================================
SplineOscillatorEditor::SplineOscillatorEditor(juce::String name, EventAggregator* aggregator,
                                               const ColorSet* colors, double* block,
                                               EditorOwner* processor, int sectionNr_)
    : juce::Component(name), sectionNr(sectionNr_), audioProcessor(processor), colorSet(colors),
      splineDataParams(block), eventAggregator(aggregator),
      pushClock([] { return juce::Time::getMillisecondCounterHiRes(); })
{
    // Drops whatever an earlier editor's menu left behind. No points are made here, because their
    // coordinates are pixels and the component has no size yet; paint makes them.
    global_pointPopupMenuData = PointPopupMenuData();
    setBufferedToImage(true);
}

SplineOscillatorEditor::~SplineOscillatorEditor()
{
    // Stopped before the points are deleted, because the timer keeps a pointer to the first one.
    updateTimer.stopTimer();
    if (speedSlider != nullptr)
        speedSlider->removeListener(this);
    // Other editors share this record, so it is reset only if it names this editor or this list.
    if (global_pointPopupMenuData.editor == this
        || (firstPoint != nullptr && global_pointPopupMenuData.firstPoint == firstPoint))
        global_pointPopupMenuData = PointPopupMenuData();
    if (firstPoint != nullptr)
    {
        DBG2("got firstPiont, call deleteAllNext");
        // Deletes the points after the first one. The first is left standing and has to be deleted
        // separately, as startNewCurve also does.
        firstPoint->deleteAllNextPoints();
        DBG2("now delete firstPoint");
        delete firstPoint;
        firstPoint = nullptr;
    }
}

void SplineOscillatorEditor::setSplineDataParams(double* block)
{
    splineDataParams = block;
    // The list carries its own pointer to the block, so a new block must be passed on to it. A
    // null block is not passed on: the editor then has no block to push, while the points keep the
    // pointer they had.
    if (firstPoint != nullptr && block != nullptr)
        firstPoint->setParams(block);
}

void SplineOscillatorEditor::setSpeedSlider(juce::Slider* slider)
{
    // The old slider must stop calling this editor before its pointer is replaced, since the
    // destructor unregisters from the current slider only. The new one is listened to once
    // showPointPopupMenu puts it in a menu.
    if (speedSlider != nullptr)
        speedSlider->removeListener(this);
    speedSlider = slider;
}

void SplineOscillatorEditor::setPushClock(Clock clock)
{
    // pushNow calls the clock without a check, so a null one is refused and the present clock
    // stays in use.
    if (clock == nullptr)
        return;
    pushClock = std::move(clock);
    pushedOnce = false; // times of the old clock mean nothing to the new one
}

//==============================================================================
void SplineOscillatorEditor::updateVoiceWithParams()
{
    // A hidden or disabled editor pushes nothing, and it does not mark the push as pending either,
    // so the request is dropped.
    if (!isVisible() || !isEnabled())
    {
        DBG2("is invisible or not enabled so skip");
        return;
    }
    // While the mouse is pressed a push may rebuild a whole sample at every
    // mouse event: at most one per interval, the last one at mouse-up.
    if (mousePressed && pushedOnce && pushClock() - lastPushMs < minPushIntervalMs)
    {
        // mouseUp looks at this flag and sends the block then. It holds the values of that moment,
        // so several skipped pushes need only one.
        pushPending = true;
        return;
    }
    pushNow();
}

void SplineOscillatorEditor::pushNow()
{
    // The interval is counted from the start of a push, not from its end. Clearing pushPending
    // here is right for any push, since it sends the current block and so covers the ones put off
    // before.
    const double start = pushClock();
    lastPushMs = start;
    pushedOnce = true;
    pushPending = false;
    if (splineDataParams == nullptr)
    {
        DBG2("WARNING, no params");
        return;
    }
    // A callback replaces the route to the synth entirely. That path has no success flag, so it
    // does not start the retry countdown below.
    if (voiceUpdateCallback != nullptr)
    {
        voiceUpdateCallback(splineDataParams);
        if (onPush != nullptr)
            onPush(start);
        return;
    }
    bool updated = false;
    if (audioProcessor == nullptr)
    {
        DBG2("WARNING: no processor");
    }
    else if (sectionNr < 0 || sectionNr >= TAPLO_NUM_SLOTS)
    {
        DBG2("WARNING: bad sectionNr %i", sectionNr);
    }
    else if (auto synth = audioProcessor->getSynth())
    {
        updated = synth->getDrumSlot(sectionNr).updateSamplerSplineAmplitudeData(splineDataParams);
    }
    if (onPush != nullptr)
        onPush(start);
    // Also reached when there is no processor, no synth or a slot number out of range. The
    // countdown lets the points write themselves again a second later; with no points yet,
    // restartCountDown just logs and returns.
    if (!updated)
    {
        DBG2("WARNING: failed to update sampler voice");
        updateTimer.restartCountDown(firstPoint);
    }
}

bool SplineOscillatorEditor::paramsValuesIsSane()
{
    return splineBlockIsSane(splineDataParams);
}

//==============================================================================
void SplineOscillatorEditor::makePointsFromParams()
{
    // Overwrites firstPoint without deleting a former list, so it may only be called while there
    // is none, as paint does.
    auto* first = new SplineOscillatorPoint(SPLINE_POINT_START, nullptr, nullptr);
    first->setMaxXY(getWidth(), getHeight());
    first->setEventAggregator(eventAggregator);
    first->setSplineOscillatorEditor(this);
    first->setPointNr(0);
    // The block has to be set before updateValuesFromParams, which reads the points from it, and
    // the size before that, because points hold pixel positions. The start point is set a second
    // time once the list has been read.
    first->setParams(splineDataParams);
    first->setStartPoint(first);
    firstPoint = first;
    first->updateValuesFromParams();
    first->setStartPoint(first);
    global_pointPopupMenuData.firstPoint = first;
    // Needs the finished list, so it comes after the points were read. The modulation limits are
    // then applied to each point that is not off, before the result is written back to the block.
    first->findAndSetEndPoint();
    for (auto* p = first; p != nullptr; p = p->getNextNotOff())
        p->makeSureModulationWithinLimits();
    DBG2("calling firstPoint->updateParamsValues()");
    first->updateParamsValues();
}

SplineOscillatorPoint* SplineOscillatorEditor::startNewCurve(double startY)
{
    // Removes the old curve and leaves a lone start point at the left edge. The caller must add
    // the other points, set the end point and then give the list its block, so that nothing is
    // written from a half-built curve.
    if (firstPoint != nullptr)
    {
        firstPoint->deleteAllNextPoints();
        delete firstPoint;
        firstPoint = nullptr;
    }
    auto* first = new SplineOscillatorPoint(SPLINE_POINT_START, nullptr, nullptr);
    first->setMaxXY(getWidth(), getHeight());
    first->setEventAggregator(eventAggregator);
    first->setSplineOscillatorEditor(this);
    first->x = 0.0;
    first->y = startY;
    firstPoint = first;
    // A pending write-back (a failed push restarts it) writes from the new list:
    // the old one is gone.
    if (updateTimer.firstPoint != nullptr)
        updateTimer.firstPoint = first;
    return first;
}

void SplineOscillatorEditor::makeDefaultPoints()
{
    const double w = getWidth();
    const double h = getHeight();
    // On an editor of 400 by 200 px this gives a line from (0, 0) to (200, 10), then a cubic to
    // (400, 200) with control points (280, 20) and (320, 190). As y grows downwards, the curve
    // starts at the top and ends at the bottom right.
    auto* first = startNewCurve(0.0);
    auto* linear = first->addRandomPointAfterThis(SPLINE_POINT_LINEAR);
    linear->setPoints(0.5 * w, 0.05 * h, 0.0, 0.0, 0.0, 0.0);
    auto* cubic = linear->addRandomPointAfterThis(SPLINE_POINT_CUBIC);
    cubic->setPoints(w, h, 0.7 * w, 0.1 * h, 0.8 * w, 0.95 * h);
    first->setEndPoint(cubic);
    first->setPointNr(0);
    if (splineDataParams == nullptr)
        DBG2("WARNING, no params");
    first->setParams(splineDataParams);
    first->updateParamsValues();
    DBG2("setting firstpoint global %p", static_cast<void*>(first));
    global_pointPopupMenuData.firstPoint = first;
}

void SplineOscillatorEditor::makeRandomPoints()
{
    const double w = getWidth();
    // The curve starts a third of the way down, at y 100 in an editor 300 px high, and gets three
    // quadratic segments after that.
    auto* first = startNewCurve(getHeight() / 3.0);
    auto* last = first;
    for (int i = 0; i < 3; ++i)
        last = last->addRandomPointAfterThis(SPLINE_POINT_QUADRATIC);
    first->setEndPoint(last);
    // Pins the last point to the right edge and to the height of the first, so the curve spans the
    // full width and ends at the level it began.
    last->x = w;
    last->y = first->y;
    first->setPointNr(0);
    first->setParams(splineDataParams);
    first->updateParamsValues();
    DBG2("setting firstpoint global %p", static_cast<void*>(first));
    global_pointPopupMenuData.firstPoint = first;
}

void SplineOscillatorEditor::normalizePoints()
{
    if (firstPoint == nullptr)
    {
        DBG2("WARNING, no firstpoint!");
        return;
    }
    // Makes paint return at once while the heights are being changed. It has to be reset on each
    // way out, or the editor would stop drawing.
    normalizing = true;
    const double h = getHeight();
    const double top = firstPoint->getHighestPoint();
    const double bottom = firstPoint->getLowestPoint();
    // A flat curve has no height to stretch, and the division below would be by zero. The curve
    // stays as it is and nothing is written.
    if (top == bottom)
    {
        DBG2("highest == lowest");
        normalizing = false;
        return;
    }
    // The highest point has the smallest y. With h 300, top 100 and bottom 200 the multiplier is
    // 3, which stretches the curve to y 300 to 600; the move of -300 then brings it to 0 to 300.
    const double multiplier = h / (bottom - top);
    DBG2("highest point %f, lowest %f, multiplier %f, h %f", top, bottom, multiplier, h);
    firstPoint->multiplyYValues(multiplier);
    // Read again after the scaling, because the factor also shifts the top: in the example above
    // it went from 100 to 300.
    const double move = -firstPoint->getHighestPoint();
    DBG2("move %f", move);
    firstPoint->moveYValues(move);
    normalizing = false;
    firstPoint->updateParamsValues();
    repaint();
}

void SplineOscillatorEditor::randomizePoints()
{
    if (firstPoint == nullptr)
    {
        DBG2("WARNING, no firstpoint!");
        return;
    }
    for (auto* p = firstPoint; p != nullptr; p = p->getNextNotOff())
        p->randomValues();
    firstPoint->debugPoints();
    // Spreads the random heights over the full editor, then writes the block and repaints. If the
    // points happen to lie at one height it returns early and does neither.
    normalizePoints();
    for (auto* p = firstPoint; p != nullptr; p = p->getNextNotOff())
        p->makeSureModulationWithinLimits();
}

bool SplineOscillatorEditor::containsPoint(const SplineOscillatorPoint* p, std::uint64_t uid) const
{
    if (p == nullptr)
        return false;
    // p may point to a deleted point, so it is only compared as an address; the uid is read from a
    // node that is known to be in the list. The uid matters because a new point can be given the
    // address of a deleted one.
    for (auto* q = firstPoint; q != nullptr; q = q->nextPoint)
        if (q == p && q->getUid() == uid)
            return true;
    return false;
}

SplineOscillatorPoint* SplineOscillatorEditor::lastNode() const
{
    // Follows the raw nextPoint links to the end, and gives null for an empty list.
    auto* p = firstPoint;
    while (p != nullptr && p->nextPoint != nullptr)
        p = p->nextPoint;
    return p;
}

//==============================================================================
SplineOscillatorPoint* SplineOscillatorEditor::updateStates(const juce::MouseEvent& e)
{
    const double mx = e.position.x;
    const double my = e.position.y;
    // hitTest also sets the hover flags that paint, mouseDown and mouseDrag read. The search stops
    // at the first hit, so where two points overlap the one earlier in the curve is taken.
    for (auto* p = firstPoint; p != nullptr; p = p->getNext())
    {
        if (p->hitTest(mx, my))
        {
            repaint();
            return p;
        }
    }
    return nullptr;
}

void SplineOscillatorEditor::mouseMove(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    mouseIsOver = true;
    updateStates(e);
    repaint();
}

void SplineOscillatorEditor::mouseEnter(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    mouseIsOver = true;
    updateStates(e);
    repaint();
}

void SplineOscillatorEditor::mouseExit(const juce::MouseEvent&)
{
    // Not tied to isEnabled: an editor that was disabled under the mouse still loses its hover
    // marks when the mouse leaves.
    mouseIsOver = false;
    for (auto* p = firstPoint; p != nullptr; p = p->nextPoint)
        p->clearOver();
    repaint();
}

void SplineOscillatorEditor::mouseUp(const juce::MouseEvent& e)
{
    if (firstPoint != nullptr && isEnabled())
    {
        updateStates(e);
        for (auto* p = firstPoint; p != nullptr; p = p->nextPoint)
            for (auto& m : p->modulationPoint)
                m.beingDragged = false;
        mouseIsOver = true;
        repaint();
    }
    else
    {
        DBG2("WARNING, no firstPoint %p", static_cast<void*>(firstPoint));
    }
    // Done outside the branch above so that a press also ends if the editor was disabled or has no
    // points. Otherwise pushes would stay limited as if the mouse were still held.
    mousePressed = false;
    // mousePressed is already false here, so the interval no longer applies and the last state of
    // a drag goes out at once, provided the editor is visible and enabled.
    if (pushPending)
    {
        pushPending = false;
        updateVoiceWithParams();
    }
}

void SplineOscillatorEditor::mouseDown(const juce::MouseEvent& e)
{
    // A disabled editor (or one on a page being retired) ignores the mouse: no
    // hover, press, drag or double click; a release only ends a press begun before.
    if (!isEnabled())
        return;
    mouseIsOver = true;
    // From here until mouseUp, updateVoiceWithParams spaces its pushes by at least
    // minPushIntervalMs.
    mousePressed = true;
    const double mx = e.position.x;
    const double my = e.position.y;
    // A press that arrives while a modulation handle is already being dragged, such as a second
    // button, must not change the selection or grab something else.
    for (auto* p = firstPoint; p != nullptr; p = p->getNext())
    {
        for (auto& m : p->modulationPoint)
        {
            if (m.beingDragged)
            {
                DBG2("modulation point is being dragged");
                return;
            }
        }
    }
    // Handles are tested before points, and only those of the selected sub-point. A handle covers
    // its own sub-point, so pressing there again takes hold of the swing; the point itself is
    // dragged if its hover flag is set, as mouseDrag looks at that first.
    for (auto* p = firstPoint; p != nullptr; p = p->getNext())
    {
        for (int j = 0; j < 3; ++j)
        {
            if (!selectedSub(*p, j) || !modulationHandleHit(*p, j, mx, my))
                continue;
            p->modulationPoint[j].beingDragged = true;
            if (e.mods.isRightButtonDown())
            {
                if (p->getSplineOscillatorEditor() != nullptr)
                    p->getSplineOscillatorEditor()->showPointPopupMenu(p);
                else
                    DBG2("Error opening popup menu!");
            }
            repaint();
            return;
        }
    }
    auto* hit = updateStates(e);
    // The hit is found first and the old selection dropped afterwards, so at most one sub-point
    // ends up selected: the one that was pressed, or none after a press on empty space.
    for (auto* p = firstPoint; p != nullptr; p = p->nextPoint)
        p->clearSelected();
    if (hit != nullptr)
    {
        // If several sub-points lie under the mouse, the main point wins over the first control
        // point. The last branch needs no test, because a hit has set at least one of the three
        // hover flags.
        if (hit->overPoint)
            hit->selectedPoint = true;
        else if (hit->overControl)
            hit->selectedControl = true;
        else
            hit->selectedControl2 = true;
        if (e.mods.isRightButtonDown())
        {
            DBG2("right click, point %i", hit->pointNr);
            showPointPopupMenu(hit);
            return;
        }
    }
    else
    {
        for (auto* p = firstPoint; p != nullptr; p = p->nextPoint)
            for (auto& m : p->modulationPoint)
                m.beingDragged = false;
        if (e.mods.isRightButtonDown())
        {
            // This menu acts on the curve as a whole, so the editor and first point are recorded
            // and the point field is left alone.
            global_pointPopupMenuData.editor = this;
            global_pointPopupMenuData.firstPoint = firstPoint;
            showNonPointPopupMenu();
        }
    }
    repaint();
}

void SplineOscillatorEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (firstPoint == nullptr)
    {
        DBG2("WARNING, no firstPoint");
        return;
    }
    const double mx = e.position.x;
    const double my = e.position.y;
    SplineOscillatorPoint* found = nullptr;
    bool modulationDragged = false;
    // Uses the hover flags from the last move or press and does not test for hits again. A point
    // therefore stays held when the mouse runs ahead of it or its setter keeps it back.
    for (auto* p = firstPoint; p != nullptr; p = p->getNext())
    {
        if (p->anyOver())
        {
            found = p;
            break;
        }
        for (int j = 0; j < 3; ++j)
        {
            if (!p->modulationPoint[j].beingDragged)
                continue;
            DBG2("dragging subpoint %i", j);
            p->setModulationFromCoordinates(mx, my, j);
            repaint();
            modulationDragged = true;
            // Leaves the loop over the sub-points only; the walk along the curve goes on, and a
            // hovered point further along can still be found.
            break;
        }
    }
    bool moved = false;
    if (found != nullptr)
    {
        // Moving a point takes precedence, so any handle drag is called off and the next drag
        // event moves the point alone.
        for (auto* p = firstPoint; p != nullptr; p = p->nextPoint)
            for (auto& m : p->modulationPoint)
                m.beingDragged = false;
        if (found->overPoint)
        {
            found->setY(my);
            found->setX(mx);
            moved = true;
        }
        else if (found->overControl)
        {
            found->setControlX(mx);
            found->setControlY(my);
            moved = true;
        }
        else if (found->overControl2)
        {
            found->setControlX2(mx);
            found->setControlY2(my);
            moved = true;
        }
        repaint();
    }
    // Runs over the curve after the move and before the write below, so the block receives the
    // corrected positions.
    firstPoint->sanityCheckAndFixPoints();
    // The block is written at once for each change, and the countdown writes it once more when it
    // runs out. A drag that moved nothing writes nothing.
    if (moved || modulationDragged)
    {
        firstPoint->updateParamsValues();
        updateTimer.restartCountDown(firstPoint);
    }
}

void SplineOscillatorEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    const double mx = e.position.x;
    const double my = e.position.y;
    DBG2("doubleclick (%i, %i)", juce::roundToInt(mx), juce::roundToInt(my));
    SplineOscillatorPoint* hit = nullptr;
    for (auto* p = firstPoint; p != nullptr; p = p->getNext())
    {
        if (p->hitTest(mx, my))
        {
            hit = p;
            break;
        }
    }
    if (hit != nullptr)
    {
        DBG2("hit point %i", hit->pointNr);
        hit->sanityFixSelectionStatus();
        // The first control point comes before the main point here, unlike in mouseDown. With none
        // of the flags set, the hit counts as the main point.
        const int sub = hit->overControl ? 1 : hit->overPoint ? 0 : hit->overControl2 ? 2 : 0;
        if (sub != 0)
        {
            DBG2("updade point from subPoint to main point");
            // Turning a control point into a point makes the list one longer, and the block has
            // room for SPLINE_BLOCK_POINTS points. The return also skips the push at the end, as
            // nothing has changed.
            if (firstPoint->nrOfPoints() >= SPLINE_BLOCK_POINTS)
            {
                DBG2("have enough points, can't add more, firstPoint->nrOfPoints() %i", firstPoint->nrOfPoints());
                return;
            }
            // This step would move the end point to its control point and add a new point behind
            // it, so another point would become the end of the curve.
            if (sub == 2 && hit->isLastPoint())
            {
                DBG2("can't turn the end point's control point 2 into a point");
                return;
            }
            auto* previous = hit->previousPoint;
            if (sub == 1 && previous != nullptr)
            {
                // The control point becomes a linear point between the previous point and this one.
                const double cx = hit->controlX;
                const double cy = hit->controlY;
                // Position and type are copied before deletePoint, which changes the point. A
                // quadratic has no control point left afterwards and must become linear.
                const bool wasQuadratic = hit->type == SPLINE_POINT_QUADRATIC;
                hit->deletePoint(1);
                if (wasQuadratic)
                    hit->type = SPLINE_POINT_LINEAR;
                // Inserted after the previous point, so the new one lies before the point that was
                // hit. A quadratic from A to B with control C turns into two lines, A to C and C
                // to B.
                if (auto* added = AddSplinePointAfterPoint(previous, SPLINE_POINT_LINEAR))
                    added->setPoints(cx, cy, 0.0, 0.0, 0.0, 0.0);
            }
            else if (sub == 2)
            {
                // Both positions are saved first because the two swap roles: the point moves to
                // its second control point, and a new linear point takes its old place. The curve
                // still passes through the old position.
                const double oldX = hit->x;
                const double oldY = hit->y;
                const double x2 = hit->controlX2;
                const double y2 = hit->controlY2;
                hit->deletePoint(2);
                hit->x = x2;
                hit->y = y2;
                if (auto* added = AddSplinePointAfterPoint(hit, SPLINE_POINT_LINEAR))
                {
                    added->setX(oldX);
                    added->setY(oldY);
                }
            }
        }
        else
        {
            DBG2("hit main point");
            // The curve must keep its end point at the right edge, so the return leaves points,
            // block and voice untouched.
            if (hit->isLastPoint())
            {
                DBG2("not possible on last point!");
                return;
            }
            // linear: removed; quadratic and cubic: the point moves to its last
            // control point and loses it; the first point stays.
            if (!hit->isFirstPoint())
                hit->deletePoint(0); // may delete hit
            repaint();
        }
    }
    else
    {
        makeNewPointAt(e);
    }
    if (firstPoint != nullptr)
    {
        // Starts again from firstPoint, because hit may have been deleted above and must not be
        // used any more.
        for (auto* p = firstPoint; p != nullptr; p = p->nextPoint)
            p->clearSelected();
        updateVoiceWithParams();
        updateTimer.restartCountDown(firstPoint);
    }
    else
    {
        DBG2("WARNING: firstPoint is null");
    }
}

void SplineOscillatorEditor::makeNewPointAt(const juce::MouseEvent& e)
{
    if (firstPoint == nullptr)
    {
        DBG2("WARNING, bad firstPoint %p", static_cast<void*>(firstPoint));
        return;
    }
    // Choosing a segment below relies on points that are in order, so a curve that cannot be put
    // right is left alone.
    if (!firstPoint->sanityCheckAndFixPoints())
    {
        DBG2("WARNING, crazy points");
        return;
    }
    // A curve of 16 points or more is refused, even where the click would only add a control
    // point.
    if (firstPoint->nrOfPoints() > 15)
    {
        DBG2("have enough points, can't add more, firstPoint->nrOfPoints() %i", firstPoint->nrOfPoints());
        return;
    }
    const double mx = e.position.x;
    const double my = e.position.y;
    SplineOscillatorPoint* target = nullptr;
    // A segment belongs to the point at its right end, so the first point at or beyond the mouse
    // names the segment that was clicked. With points at x 0, 100 and 300, a click at 150 picks
    // the one at 300.
    for (auto* p = firstPoint; p != nullptr; p = p->getNext())
    {
        if (p->x >= mx)
        {
            target = p;
            break;
        }
    }
    if (target == nullptr)
    {
        DBG2("WARNING, no point");
        return;
    }
    if (!target->sanityCheckAndFixPoints())
    {
        DBG2("WARNING, bad points");
        return;
    }
    bool changed = false;
    // A double click raises the segment by one order: a line gets a control point, a quadratic
    // gets a second, and a cubic is split in two. The first point has no segment before it and
    // falls to the default.
    switch (target->type)
    {
        case SPLINE_POINT_LINEAR:
            target->type = SPLINE_POINT_QUADRATIC;
            target->controlX = mx;
            target->controlY = my;
            changed = true;
            break;
        case SPLINE_POINT_QUADRATIC:
            // Control points must stay in order from left to right, so the side of the click
            // decides whether it becomes the second or the first one.
            if (mx > target->controlX)
            {
                target->type = SPLINE_POINT_CUBIC;
                // The type is already cubic when the setter is called. If it refuses the position,
                // the type goes back to quadratic, so no cubic is left with an unset second
                // control point.
                if (target->setControlX2(mx))
                {
                    target->setControlY2(my);
                    changed = true;
                }
                else
                {
                    DBG2("WARNING, control point 2 refused, stays quadratic");
                    target->type = SPLINE_POINT_QUADRATIC;
                }
            }
            else
            {
                // The present control point moves up to second place before the click overwrites
                // the first. With a control point at x 60 and a click at 30, the new order is 30,
                // 60.
                target->type = SPLINE_POINT_CUBIC;
                target->controlX2 = target->controlX;
                target->controlY2 = target->controlY;
                target->controlX = mx;
                target->controlY = my;
                changed = true;
            }
            break;
        case SPLINE_POINT_CUBIC:
            if (mx > target->controlX2)
            {
                // With control points at x 40 and 70, the end at 100 and a click at 85, the cubic
                // now ends at 85 and a new line runs from there to 100. The old end is saved first
                // because the point itself moves.
                const double oldX = target->x;
                const double oldY = target->y;
                target->x = mx;
                target->y = my;
                if (auto* added = AddSplinePointAfterPoint(target, SPLINE_POINT_LINEAR))
                    added->setPoints(oldX, oldY, 0.0, 0.0, 0.0, 0.0);
                changed = true;
            }
            else if (mx > target->controlX)
            {
                // With the same numbers and a click at 55, the first half is a quadratic ending at
                // 55 with control point 40, and the second runs to 100 with control point 70. Each
                // half keeps the control point on its side.
                const double oldX = target->x;
                const double oldY = target->y;
                const double oldX2 = target->controlX2;
                const double oldY2 = target->controlY2;
                target->x = mx;
                target->y = my;
                target->type = SPLINE_POINT_QUADRATIC;
                if (auto* added = AddSplinePointAfterPoint(target, SPLINE_POINT_QUADRATIC))
                    added->setPoints(oldX, oldY, oldX2, oldY2, 0.0, 0.0);
                changed = true;
            }
            else if (mx < target->controlX)
            {
                // A click at 20 puts a linear point before the segment: a line runs to 20 and the
                // cubic, with both control points kept, goes on from there to 100.
                if (auto* added = AddSplinePointAfterPoint(target->previousPoint, SPLINE_POINT_LINEAR))
                    added->setPoints(mx, my, 0.0, 0.0, 0.0, 0.0);
                changed = true;
            }
            else
            {
                // Reached when the click has exactly the x of the first control point; the curve
                // stays unchanged.
                DBG2("can't handle this yet");
            }
            break;
        default:
            DBG2("dont know how to handle this. type %i", static_cast<int>(target->type));
            break;
    }
    firstPoint->sanityCheckAndFixPoints();
    // The push is skipped when no case changed the curve, since it may rebuild a whole sample.
    if (changed)
        updateVoiceWithParams();
}

//==============================================================================
void SplineOscillatorEditor::paintPointParts(juce::Graphics& g, SplineOscillatorPoint* p)
{
    const auto& colours = colorSet->colorParts;
    const auto* previous = p->previousPoint;
    // The helper lines start at the previous point, so the first point has none. They run through
    // the control points to show what pulls at the curve.
    if (previous != nullptr && (p->type == SPLINE_POINT_QUADRATIC || p->type == SPLINE_POINT_CUBIC))
    {
        juce::Path polygon;
        polygon.startNewSubPath((float) previous->x, (float) previous->y);
        polygon.lineTo((float) p->controlX, (float) p->controlY);
        if (p->type == SPLINE_POINT_CUBIC)
            polygon.lineTo((float) p->controlX2, (float) p->controlY2);
        polygon.lineTo((float) p->x, (float) p->y);
        g.setColour(juce::Colour(200, 200, 200).withAlpha((juce::uint8) 128));
        g.strokePath(polygon, juce::PathStrokeType(0.5f));
    }
    auto controlHandle = [&](double cx, double cy, bool hovered) {
        g.setColour(hovered ? hoverGreen : colours[2]);
        g.fillRect(juce::Rectangle<float>((float) cx - 4.0f, (float) cy - 4.0f, 8.0f, 8.0f));
        g.setColour(juce::Colours::black);
        g.drawRect(juce::Rectangle<float>((float) cx - 4.25f, (float) cy - 4.25f, 8.5f, 8.5f), 0.5f);
    };
    if (p->type == SPLINE_POINT_QUADRATIC || p->type == SPLINE_POINT_CUBIC)
        controlHandle(p->controlX, p->controlY, p->overControl);
    if (p->type == SPLINE_POINT_CUBIC)
        controlHandle(p->controlX2, p->controlY2, p->overControl2);

    g.setColour(p->overPoint ? hoverGreen : colours[2]);
    g.fillRect(juce::Rectangle<float>((float) p->x - 5.0f, (float) p->y - 5.0f, 10.0f, 10.0f));
    g.setColour(juce::Colours::black);
    g.drawRect(juce::Rectangle<float>((float) p->x - 5.5f, (float) p->y - 5.5f, 11.0f, 11.0f), 1.0f);

    if (showPointLabels)
    {
        juce::String text = " ";
        // The callback gets the height as a fraction of the editor, 0 at the top and 1 at the
        // bottom, and turns it into text. Without a callback the label is a blank.
        if (pointToLabelCallback != nullptr)
            text = pointToLabelCallback((float) (p->y / p->maxY));
        else
            DBG2("WARNING: missing pointToLabelCallback");
        double lx = p->x + 3.0;
        double ly = p->y + 3.0;
        // Moves the label to the other side near the right or bottom edge. With maxX 300 and a
        // point at 260, the label would start at 263 and need to reach 313, so it starts at 213
        // instead.
        if (lx + 50.0 > p->maxX)
            lx -= 50.0;
        if (ly + 20.0 > p->maxY)
            ly -= 20.0;
        g.setColour(juce::Colours::black);
        g.drawText(text, juce::Rectangle<float>((float) lx, (float) ly, 300.0f, 20.0f), juce::Justification::topLeft,
                   true);
    }
}

void SplineOscillatorEditor::paint(juce::Graphics& g)
{
    // normalizePoints is halfway through changing the heights; it asks for a repaint itself when
    // it is done.
    if (normalizing)
        return;
    if (colorSet == nullptr)
    {
        DBG2("bad colors!");
        return;
    }
    // The points are made here and not in the constructor because they need the component's size.
    // This also means a paint can write to the block, as both ways of making the points end with
    // updateParamsValues.
    if (firstPoint == nullptr)
    {
        if (paramsValuesIsSane())
        {
            makePointsFromParams();
            if (firstPoint != nullptr && firstPoint->getNext() == nullptr)
            {
                // A block whose first point reaches the right edge is no curve.
                DBG2("WARNING, a single point read from the block, using the default curve");
                makeDefaultPoints();
            }
        }
        else
        {
            DBG2("should be replaced with call make default points");
            makeDefaultPoints();
        }
    }
    const auto& colours = colorSet->colorParts;
    g.fillAll(mouseIsOver ? juce::Colours::white.withAlpha((juce::uint8) 8)
                          : juce::Colours::black.withAlpha((juce::uint8) 8));
    if (mouseIsOver)
    {
        g.setColour(colours[6]);
        g.drawRect(juce::Rectangle<float>(0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f), 0.7f);
    }

    // Drawn before the curve and the points so that the modulation bands lie beneath them.
    for (auto* p = firstPoint; p != nullptr; p = p->getNext())
    {
        for (int j = 0; j < 3; ++j)
        {
            const auto& m = p->modulationPoint[j];
            if (m.status != 1 && m.status != 2)
                continue;
            double sx = 0.0, sy = 0.0;
            p->getSubPointCoordinate(j, sx, sy);
            // The band is 10 px thick and centred on its sub-point. Its length is the amount times
            // the editor's width or height: 0.2 in an editor 300 px wide gives 60 px.
            const float w = m.status == 2 ? 10.0f : (float) (m.amount * getWidth());
            const float h = m.status == 2 ? (float) (m.amount * getHeight()) : 10.0f;
            const juce::Rectangle<float> zone((float) sx - w / 2.0f, (float) sy - h / 2.0f, w, h);
            const bool selected = selectedSub(*p, j);
            g.setColour(selected ? colours[2] : colours[1]);
            g.fillRoundedRectangle(zone, 3.0f);
            g.setColour(selected ? colours[0] : colours[8]);
            g.drawRoundedRectangle(zone, 3.0f, 1.0f);
        }
    }

    if (firstPoint == nullptr)
        return;
    juce::Path curve;
    curve.startNewSubPath((float) firstPoint->x, (float) firstPoint->y);
    paintPointParts(g, firstPoint);
    for (auto* p = firstPoint->getNext(); p != nullptr; p = p->getNext())
    {
        // Unless the end points are independent, the curve is drawn back to the height of the
        // first point. Only the line is affected; the last point's square is painted at its own y.
        const double endY = (!independentEndPoints && p->isLastPoint()) ? firstPoint->y : p->y;
        switch (p->type)
        {
            case SPLINE_POINT_LINEAR:
                curve.lineTo((float) p->x, (float) endY);
                break;
            case SPLINE_POINT_QUADRATIC:
                curve.quadraticTo((float) p->controlX, (float) p->controlY, (float) p->x, (float) endY);
                break;
            case SPLINE_POINT_CUBIC:
                curve.cubicTo((float) p->controlX, (float) p->controlY, (float) p->controlX2, (float) p->controlY2,
                              (float) p->x, (float) endY);
                break;
            default:
                DBG2("ska inte hit! / inte supportat point type än, type %i", static_cast<int>(p->type));
                break;
        }
        paintPointParts(g, p);
    }
    // Stroked after all the segments are collected, which puts the curve on top of the squares
    // painted along the way.
    g.setColour(colours[0]);
    g.strokePath(curve, juce::PathStrokeType(1.0f));
}

//==============================================================================
void SplineOscillatorEditor::showPointPopupMenu(SplineOscillatorPoint* p)
{
    if (p == nullptr)
    {
        DBG2("WARNING, bad point!");
        return;
    }
    // The answer comes after this method has returned, when the point may be gone. The record
    // therefore takes the uid along with the pointer, for containsPoint to check before the point
    // is used.
    PointMenuRecord record;
    record.data.pointNr = p->pointNr;
    record.data.point = p;
    record.data.editor = this;
    record.data.firstPoint = firstPoint;
    // Taken from the hover flags, so the menu applies to the sub-point under the mouse, with the
    // first control point ahead of the second and the main point as the fallback.
    record.data.subPoint = p->overControl ? 1 : p->overControl2 ? 2 : 0;
    record.pointUid = p->getUid();
    record.editor = this;
    global_pointPopupMenuData = record.data;

    const auto& m = p->modulationPoint[record.data.subPoint];
    // The first and last points hold the ends of the curve in place, so they offer neither
    // "delete" nor a horizontal swing. Their control points are not bound by this.
    const bool fixed = record.data.subPoint == 0 && (p->isFirstPoint() || p->isLastPoint());
    // Sources 0, 1 and 8 run at a speed relative to the note, relative to the beat, or in hz.
    // These have a shape and a speed to choose; sources 2 to 7 are the LFOs and envelopes in the
    // list below.
    const bool ownOscillator = m.source == 0 || m.source == 1 || m.source == 8;

    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    if (!fixed)
        menu.addItem(4, TRANS("delete"));
    if (modulationEnabled)
    {
        menu.addItem(1, TRANS("modulate off"), true, m.status == 0);
        if (!fixed)
            menu.addItem(2, TRANS("modulate horizontal"), true, m.status == 1);
        menu.addItem(3, TRANS("modulate vertical"), true, m.status == 2);
        if (m.status == 1 || m.status == 2)
        {
            menu.addSeparator();
            juce::PopupMenu shapes;
            const char* const sources[] = { "LFO 1", "LFO 2", "amp env.", "filter env.", "amp env. inv.",
                                            "filter env. inv." };
            // Id, source and label share the index: "amp env." is i 2, id 23 and source 4.
            // pointPopupMenuCallback undoes this by taking 19 off the id.
            for (int i = 0; i < 6; ++i)
                shapes.addItem(21 + i, TRANS(sources[i]), true, m.source == 2 + i);
            shapes.addSeparator();
            const char* const shapeTexts[] = { "sine",           "triangle",
                                               "saw",            "reverse saw",
                                               "square",         "this oscillator shape",
                                               "oh snap! shape", "random sample and hold",
                                               "random sample and glide" };
            // Ids 11 to 19 stand for shapes 0 to 8, so the labels must follow the numbering of
            // ModulationShape.
            for (int i = 0; i < 9; ++i)
                shapes.addItem(11 + i, TRANS(shapeTexts[i]), true, ownOscillator && m.shape == i);
            menu.addSubMenu(TRANS("modulation shape"), shapes);

            if (ownOscillator)
            {
                juce::PopupMenu note, beat, hz;
                double value = 0.0;
                // The speed was copied from the same table when the item was chosen, so comparing
                // doubles exactly is enough to find the ticked item. A speed set by the slider
                // usually matches none.
                for (int i = 0; i < 8; ++i)
                    note.addItem(123 + i, TRANS(noteTexts[i]), true,
                                 m.source == 0 && menuValue(123 + i, value) && m.speed == value);
                for (int i = 0; i < 10; ++i)
                    note.addItem(133 + i, TRANS(thirdTexts[i]), true,
                                 m.source == 0 && menuValue(133 + i, value) && m.speed == value);
                const char* const beatTexts[] = { "8/1", "6/1", "4/1", "3/1", "2/1", "1/1" };
                for (int i = 0; i < 6; ++i)
                {
                    // Beat ids are the ids known to menuValue plus 100. They count down here
                    // because the labels start with the largest value: i 0 is "8/1" with id 255,
                    // and i 5 is "1/1" with id 250.
                    const int id = 255 - i;
                    beat.addItem(id, TRANS(beatTexts[i]), true,
                                 m.source == 1 && menuValue(id - 100, value) && 32.0 * m.speed == value);
                }
                // Beat speeds are stored divided by 32, so they are multiplied back before the
                // comparison. A factor that is a power of two changes no digits of a double, and
                // the exact match still holds.
                for (int i = 0; i < 8; ++i)
                    beat.addItem(223 + i, TRANS(noteTexts[i]), true,
                                 m.source == 1 && menuValue(123 + i, value) && 32.0 * m.speed == value);
                for (int i = 0; i < 10; ++i)
                    beat.addItem(233 + i, TRANS(thirdTexts[i]), true,
                                 m.source == 1 && menuValue(133 + i, value) && 32.0 * m.speed == value);
                hz.addItem(300, TRANS("speed in hz"), true, m.source == 8);
                // The slider is offered only once the source is already in hz, so the user first
                // picks "speed in hz" and finds the slider the next time the menu opens.
                if (m.source == 8 && speedSlider != nullptr)
                {
                    speedSlider->setSliderStyle(juce::Slider::RotaryVerticalDrag);
                    speedSlider->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
                    speedSlider->setRotaryParameters(juce::MathConstants<float>::pi * 1.2f,
                                                     juce::MathConstants<float>::pi * 2.8f, false);
                    speedSlider->setBounds(100, 100, 150, 150);
                    speedSlider->setRange(0.0, 1.0, 0.0001);
                    // The notification is asynchronous and arrives after this method has gone on
                    // to store speedSliderRecord, so sliderValueChanged then finds the right
                    // point.
                    speedSlider->setValue(m.speed, juce::sendNotificationAsync);
                    if (auto* listener = dynamic_cast<juce::Slider::Listener*>(getParentComponent()))
                    {
                        DBG2("listener %p", static_cast<void*>(listener));
                        speedSlider->addListener(listener);
                    }
                    else
                    {
                        DBG2("WARNING, no listener!\n\n\n\n");
                    }
                    // The menu may be opened many times; JUCE does not add a listener twice, so
                    // one movement still gives one call.
                    speedSlider->addListener(this);
                    speedSliderRecord = record;
                    juce::PopupMenu speed;
                    // This form of addCustomItem leaves the slider with its owner, so it has to
                    // outlive the open menu.
                    speed.addCustomItem(143, *speedSlider, 50, 50, false);
                    hz.addSubMenu(TRANS("speed"), speed);
                }
                menu.addSubMenu(TRANS("speed relative to note"), note);
                menu.addSubMenu(TRANS("speed relative to beat"), beat);
                menu.addSubMenu(TRANS("speed in hz"), hz);
            }
        }
    }
    if (!p->isLastPoint())
    {
        menu.addSeparator();
        // Checked when the menu is built. Nothing can be added behind the last point at all,
        // because that one marks the right edge.
        if (firstPoint != nullptr && firstPoint->nrOfPoints() < SPLINE_BLOCK_POINTS)
        {
            menu.addItem(1000, "Add Linear after");
            menu.addItem(1001, "Add Quadratic after");
            menu.addItem(1002, "Add Cubic after");
        }
    }
    // The record is captured by value, so the callback does not depend on this stack frame or on
    // the shared global.
    MenuPresenter::showFor<SplineOscillatorEditor>(
        *this, menu, juce::PopupMenu::Options().withTargetComponent(this),
        [record](int result, SplineOscillatorEditor* editor) { pointPopupMenuCallback(result, editor, record); });
}

void SplineOscillatorEditor::showNonPointPopupMenu()
{
    // No point is recorded. The three items here work on the whole curve, and the callback handles
    // them without looking for a point.
    PointMenuRecord record;
    record.data.editor = this;
    record.data.firstPoint = firstPoint;
    record.editor = this;
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addItem(2000, "normalize");
    menu.addItem(2001, "randomize current points");
    menu.addItem(2002, "debug");
    MenuPresenter::showFor<SplineOscillatorEditor>(
        *this, menu, juce::PopupMenu::Options().withTargetComponent(this),
        [record](int result, SplineOscillatorEditor* editor) { pointPopupMenuCallback(result, editor, record); });
}

void SplineOscillatorEditor::sliderValueChanged(juce::Slider* slider)
{
    if (slider == nullptr || slider != speedSlider)
    {
        DBG2("WARNING unknown lider %p", static_cast<void*>(slider));
        return;
    }
    auto* point = speedSliderRecord.data.point;
    // The slider can still report a value after its point was deleted or the curve rebuilt, so the
    // pointer is checked against the list before it is used.
    if (!containsPoint(point, speedSliderRecord.pointUid))
    {
        DBG2("WARNING, the speed slider's point is gone");
        return;
    }
    const int sub = juce::jlimit(0, 2, speedSliderRecord.data.subPoint);
    auto& m = point->modulationPoint[sub];
    m.speed = slider->getValue();
    // The speed is changed in the point at once, while the block follows when the countdown ends,
    // so turning the slider does not cause a write at each step.
    updateTimer.restartCountDown(firstPoint);
    DBG2("mp->speed value %f", m.speed);
}

//==============================================================================
SplineOscillatorPoint* AddSplinePoint(PointPopupMenuData* record, SplinePointType type)
{
    if (record == nullptr || record->point == nullptr)
    {
        DBG2("WARNING, bad point!");
        return nullptr;
    }
    auto* added = AddSplinePointAfterPoint(record->point, type);
    DBG2("added point %p", static_cast<void*>(added));
    return added;
}

void pointPopupMenuCallback(int result, SplineOscillatorEditor* editor, const PointMenuRecord& record)
{
    DBG2("result %i", result);
    // JUCE reports 0 when a menu is closed without a choice.
    if (result == 0)
    {
        DBG2("global_pointPopupMenuData.pointNr %i", global_pointPopupMenuData.pointNr);
        return;
    }
    // The editor may have been deleted while the menu was open. Both the component pointer in the
    // record and the plain one must name the editor that answers.
    if (editor == nullptr || record.editor.getComponent() != editor || record.data.editor != editor)
    {
        DBG2("WARNING: got nullPtr");
        return;
    }
    auto data = record.data;
    // Worked out once, before anything is changed. data.point must not be followed unless this is
    // true.
    const bool pointLive = editor->containsPoint(data.point, record.pointUid);
    const int sub = juce::jlimit(0, 2, data.subPoint);
    // The record's modulation record, or null (logged) when its point is gone.
    auto modulation = [&]() -> ModulationPoint* {
        if (!pointLive)
        {
            DBG2("WARNING, the menu's point is no longer in the curve");
            return nullptr;
        }
        return &data.point->modulationPoint[sub];
    };

    if (result >= 21 && result <= 26)
    {
        if (auto* m = modulation())
            m->source = result - 19;
    }
    else if (result >= 27 && result <= 99)
    {
        DBG2("invalid choice");
    }
    else if (result >= 1000 && result <= 1002)
    {
        if (pointLive)
        {
            const SplinePointType types[] = { SPLINE_POINT_LINEAR, SPLINE_POINT_QUADRATIC, SPLINE_POINT_CUBIC };
            AddSplinePoint(&data, types[result - 1000]);
        }
        else
        {
            // Called just for the message it logs when the point is gone; its result is not
            // needed.
            modulation();
        }
    }
    else if (result == 2000)
    {
        editor->normalizePoints();
    }
    else if (result == 2001)
    {
        editor->randomizePoints();
    }
    else if (result == 2002)
    {
        if (auto* first = editor->getFirstPoint())
            first->debugPoints();
    }
    else if (result > 999)
    {
        // This test must stay behind those for 1000 to 1002 and 2000 to 2002, which it would
        // otherwise swallow.
        DBG2("unknown %i", result);
    }
    else if (result == 1)
    {
        if (auto* m = modulation())
        {
            m->status = 0;
            m->amount = 0.0;
        }
    }
    else if (result == 2)
    {
        if (auto* m = modulation())
        {
            m->status = 1;
            // A swing starts at a fifth of the editor's width. Near an edge that can be too much,
            // so the limits are applied straight away.
            m->amount = 0.2;
            data.point->makeSureModulationWithinLimits();
        }
    }
    else if (result == 3)
    {
        if (auto* m = modulation())
        {
            m->status = 2;
            m->amount = 0.2;
        }
    }
    else if (result == 4)
    {
        // Deletes the sub-point the menu was opened on. For sub-point 0 the point itself may go,
        // so data.point must not be used after this line.
        if (modulation() != nullptr)
            data.point->deletePoint(sub); // may delete the point
    }
    else if (result >= 11 && result <= 19)
    {
        if (auto* m = modulation())
        {
            m->shape = static_cast<ModulationShape>(result - 11);
            // A shape has meaning only for the oscillator's own sources, so choosing one while an
            // LFO or envelope is the source has to switch the source as well.
            SplineOscillatorPoint::setSourceSelfNoteIfNotSourceSelf(m);
        }
    }
    else if (result >= 101 && result <= 299)
    {
        if (auto* m = modulation())
        {
            // Id 225 is a beat item: minus 100 it is 125, which stands for 1/8, and the stored
            // speed is 1/8 / 32 = 1/256. Id 125 itself is a note item and stores 1/8 unchanged.
            const bool beat = result >= 201;
            const int res = beat ? result - 100 : result;
            // Set before the value is looked up, so an id that menuValue does not know still
            // changes the source but keeps the old speed.
            m->source = beat ? 1 : 0;
            double value = 0.0;
            if (menuValue(res, value))
                m->speed = beat ? value / 32.0 : value;
            else
                DBG2("WARNING, unknown value res=%i, result=%i", res, result);
        }
    }
    else if (result == 300)
    {
        if (auto* m = modulation())
        {
            m->source = 8;
            // At speed 0 the modulation would stand still, so a small start value is used. Any
            // other speed is taken over as it is, whatever source it was chosen for.
            if (m->speed == 0.0)
                m->speed = 0.1;
        }
    }
    else
    {
        DBG2("unknown %i", result);
    }

    // Normalizing, deleting or adding may have changed the list, so the recorded first point is
    // compared with the current one and used only if they match. Choices that changed nothing also
    // end here and write the block again.
    if (data.firstPoint != nullptr && data.firstPoint == editor->getFirstPoint())
        data.firstPoint->updateParamsValues();
    else
        DBG2("WARNING, no firstPoint");
    DBG2("global_pointPopupMenuData.pointNr %i", global_pointPopupMenuData.pointNr);
}
