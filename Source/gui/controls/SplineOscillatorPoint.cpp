/*
 * Implements the nodes of an editable curve, a doubly linked list in editor coordinates, and
 * converts them to and from a block of ratios between 0 and 1. Setters and drags change a node
 * after testing it against its neighbours; updateParamsValues then writes one slot per node and
 * lets the last node push the block, while updateValuesFromParams rebuilds the list from the
 * slots. Every node holds its own copy of the start, end, size, editor and block pointers, so a
 * change of the list must be followed by handing these out again from the first node. pointNr
 * doubles as the slot index, so renumbering has to come before writing.
 */
#include "gui/controls/SplineOscillatorPoint.h"

#include "core/debug.h"
#include "core/globalStuff.h"
#include "gui/controls/SplineOscillatorEditor.h"

#include <atomic>
#include <cmath>

namespace
{
// Counts from 1, so 0, the default in a menu record, matches no node. A new node that lands on the
// address of a deleted one still gets another number.
std::atomic<std::uint64_t> nextPointUid{ 1 };

// Nearest integer to 100 v, formed in double and taken in single precision,
// halves away from zero.
int hundredths(double v)
{
    // The step to single precision absorbs the error of the product: 0.29 times 100 is
    // 28.999999999999996 in double, which a plain cast would turn into 28, while the float is 29.
    return static_cast<int>(std::lroundf(static_cast<float>(100.0 * v)));
}

// Takes the raw int, so a code read from a block is tested before it is cast to the enum. Start
// and off are not curve types; readSlot treats them apart.
bool isCurveType(int t)
{
    return t == SPLINE_POINT_LINEAR || t == SPLINE_POINT_QUADRATIC || t == SPLINE_POINT_CUBIC;
}
} // namespace

// Links the node behind previous and copies what the start node knows. Only the forward links are
// completed: the old follower's previousPoint still names previous, and the code that inserts in
// the middle has to set it. endPoint is not handed out here either.
SplineOscillatorPoint::SplineOscillatorPoint(SplinePointType type_, SplineOscillatorPoint* previous,
                                             SplineOscillatorPoint* start)
    : type(type_), uid(nextPointUid.fetch_add(1))
{
    if (previous != nullptr)
    {
        // The old follower has to be taken over before previous is pointed at this node, or the
        // rest of the list would be lost.
        nextPoint = previous->nextPoint;
        previous->nextPoint = this;
        previousPoint = previous;
    }
    // A start node is its own start, whatever was passed in, so the copies below then read its own
    // values.
    if (type == SPLINE_POINT_START)
        start = this;
    if (start != nullptr)
    {
        // Walks the list from the start, which includes this node because it has been linked
        // above.
        start->setStartPoint(start);
        // A start whose maxX is 999.0 hands on no size, and the node keeps the maxX and maxY it
        // was built with.
        if (start->maxX != 999.0)
        {
            maxX = start->maxX;
            maxY = start->maxY;
        }
        if (start->eventAggregator != nullptr)
            eventAggregator = start->eventAggregator;
        if (start->editor != nullptr)
            editor = start->editor;
        if (start->params != nullptr)
            params = start->params;
        // Renumbers the whole list, so the followers of an inserted node move up one slot:
        // inserting after number 1 turns the old 2 into 3.
        start->setPointNr(0);
    }
    else
    {
        DBG2("WARNING, no startPoint");
    }
}

//==============================================================================
void SplineOscillatorPoint::setMaxXY(double w, double h)
{
    // Covers this node and its followers only, so call it on the first one. The coordinates are
    // not rescaled; they keep their values under the new size.
    for (auto* p = this; p != nullptr; p = p->nextPoint)
    {
        p->maxX = w;
        p->maxY = h;
    }
}

void SplineOscillatorPoint::setEventAggregator(EventAggregator* aggregator)
{
    for (auto* p = this; p != nullptr; p = p->nextPoint)
        p->eventAggregator = aggregator;
}

void SplineOscillatorPoint::setSplineOscillatorEditor(SplineOscillatorEditor* owner)
{
    for (auto* p = this; p != nullptr; p = p->nextPoint)
        p->editor = owner;
}

void SplineOscillatorPoint::setStartPoint(SplineOscillatorPoint* start)
{
    // Follows the raw links, so off nodes behind the end get the start as well.
    for (auto* p = this; p != nullptr; p = p->nextPoint)
        p->startPoint = start;
}

void SplineOscillatorPoint::setEndPoint(SplineOscillatorPoint* end)
{
    // Each node stores the end, which makes the test in isLastPoint a comparison of pointers.
    // Nodes before this one keep their old end, hence the calls through the start.
    for (auto* p = this; p != nullptr; p = p->nextPoint)
        p->endPoint = end;
}

void SplineOscillatorPoint::setParams(double* block)
{
    // Null keeps this node's present block and still spreads it to the followers. Only the pointer
    // is stored, the values are neither copied nor read.
    if (block != nullptr)
        params = block;
    for (auto* p = nextPoint; p != nullptr; p = p->nextPoint)
        p->params = params;
}

void SplineOscillatorPoint::setPointNr(int n)
{
    // Off nodes are counted too, since each node in the list takes a slot number.
    for (auto* p = this; p != nullptr; p = p->nextPoint)
        p->pointNr = n++;
}

// The follower within the curve: null at the end even if further nodes are linked behind it.
// Because isLastPoint can move the end, this call can change endPoint throughout the list.
SplineOscillatorPoint* SplineOscillatorPoint::getNext()
{
    if (nextPoint == nullptr || isLastPoint())
        return nullptr;
    return nextPoint;
}

SplineOscillatorPoint* SplineOscillatorPoint::getNextNotOff()
{
    auto* next = getNext();
    if (next == nullptr || next->type == SPLINE_POINT_OFF)
        return nullptr;
    return next;
}

// Not a pure query. If a node that is not off has been linked behind the end, the end moves on to
// it and the answer for this node becomes false. The move is one step per call: with two new nodes
// behind the end, the second becomes the end only when the first is asked.
bool SplineOscillatorPoint::isLastPoint()
{
    if (endPoint == this && nextPoint != nullptr && nextPoint->type != SPLINE_POINT_OFF)
    {
        DBG2("moving endPoint to nextPoint, pointNr %i", nextPoint->pointNr);
        auto* newEnd = nextPoint;
        // Going through the start also updates the nodes before this one; without a start only
        // this node and its followers can be reached.
        if (startPoint != nullptr)
            startPoint->setEndPoint(newEnd);
        else
            setEndPoint(newEnd);
    }
    return endPoint == this;
}

// Walks back over previousPoint, so it depends on the back links being complete. Returns null when
// the chain breaks off before a first point.
SplineOscillatorPoint* SplineOscillatorPoint::getFirstPoint()
{
    for (auto* p = this; p != nullptr; p = p->previousPoint)
        if (p->isFirstPoint())
            return p;
    DBG2("WARNING, no firstPoint!!");
    return nullptr;
}

int SplineOscillatorPoint::nrOfPoints() const
{
    // Counts from this node to the end of the raw links, off nodes included. Called on the start
    // it gives the number of slots in use, which addRandomPointAfterThis compares with the
    // capacity.
    int n = 0;
    for (auto* p = this; p != nullptr; p = p->nextPoint)
        ++n;
    return n;
}

void SplineOscillatorPoint::findAndSetEndPoint()
{
    // The nodes after the first off node (left behind by a bad block) are not
    // part of the curve.
    auto* first = startPoint != nullptr ? startPoint : this;
    // With start, linear, off, linear the end is number 1. If the start is followed directly by an
    // off node, the start itself becomes the end.
    auto* last = first;
    while (last->nextPoint != nullptr && last->nextPoint->type != SPLINE_POINT_OFF)
        last = last->nextPoint;
    DBG2("found and set endpoint to nr %i", last->pointNr);
    first->setEndPoint(last);
}

SplineOscillatorPoint* SplineOscillatorPoint::getPointNr(int n)
{
    // The search below compares the stored numbers from the start onwards, so it relies on
    // setPointNr having run after the last change. It can also return an off node.
    if (n < 0)
    {
        DBG2("WARNING, bad value in operator[] %i", n);
        return nullptr;
    }
    for (auto* p = startPoint != nullptr ? startPoint : this; p != nullptr; p = p->nextPoint)
        if (p->pointNr == n)
            return p;
    DBG2("could not find point %i", n);
    return nullptr;
}

//==============================================================================
void SplineOscillatorPoint::writeSlot()
{
    // A slot is 8 values for the point followed by three modulation records of 5 values each. The
    // caller must have checked params and the range of pointNr, as the pointer is formed without a
    // test.
    double* v = params + SPLINE_BLOCK_VALUES_PER_POINT * pointNr;
    // The replacement goes into the node as well as the block, so both agree afterwards.
    if (modulationPoint[1].speed == 0.0)
        modulationPoint[1].speed = SPLINE_DEFAULT_RECORD_ONE_SPEED;
    v[0] = 1.0;
    // Positions are stored relative to the size, which makes the block independent of it: x 150 at
    // maxX 600 is written as 0.25.
    v[1] = x / maxX;
    v[2] = y / maxY;
    v[3] = controlX / maxX;
    v[4] = controlY / maxY;
    v[5] = controlX2 / maxX;
    v[6] = controlY2 / maxY;
    // Small integer codes are divided by 100 to fit the range 0 to 1, so code 2 becomes 0.02;
    // hundredths turns them back.
    v[7] = static_cast<int>(type) / 100.0;
    for (int j = 0; j < 3; ++j)
    {
        const auto& m = modulationPoint[j];
        double* r = v + 8 + 5 * j;
        r[0] = m.status / 100.0;
        // An amount can reach 2, a swing of the full size to each side, and is halved to stay
        // within 1. The speed below is stored as it is and has to lie between 0 and 1 already.
        r[1] = m.amount / 2.0;
        r[2] = m.source / 100.0;
        r[3] = m.speed;
        r[4] = static_cast<int>(m.shape) / 100.0;
    }
    // Only logs; the values stay in the block. The negated test also catches NaN, for which both
    // comparisons are false.
    for (int f = 0; f < 23; ++f)
        if (!(v[f] >= 0.0 && v[f] <= 1.0))
            DBG2("WARNING, bad params value %f", v[f]);
}

// Writes this node and, by recursion, its followers up to the end. Slots before this node are left
// alone, so call it on the first point to write the whole curve.
void SplineOscillatorPoint::updateParamsValues()
{
    // Corrects what it can before the slot is written. The result is not used: the write goes
    // ahead even when the check fails.
    sanityCheckAndFixPoints();
    if (params == nullptr)
    {
        DBG2("WARNING, no params");
        return;
    }
    // The walk stops at such a node, so its followers are not written and no push takes place.
    if (pointNr < 0 || pointNr >= SPLINE_BLOCK_POINTS)
    {
        DBG2("WARNING, unsupported number of pointNr %i", pointNr);
        return;
    }
    writeSlot();
    // Asked once and kept, because the question itself may move the end to a node just added,
    // which the recursion then has to write.
    const bool last = isLastPoint();
    if (nextPoint != nullptr && !last)
    {
        nextPoint->updateParamsValues();
    }
    else if (last)
    {
        // Only the type value of the unused slots is changed. With the last point in slot 3, slots
        // 4 and up are marked off, so points of an earlier, longer curve cannot return when the
        // block is read.
        for (int k = pointNr + 1; k < SPLINE_BLOCK_POINTS; ++k)
            params[SPLINE_BLOCK_VALUES_PER_POINT * k + 7] = SPLINE_POINT_OFF / 100.0;
        if (editor != nullptr)
        {
            // Only the last node gets here, so a walk over the curve pushes once, after all its
            // slots have been written.
            editor->updateVoiceWithParams();
            editor->repaint();
        }
    }
    else
    {
        DBG2("WARNING: no nextpoint and is not last point?");
    }
    // The recursion has returned by now, so the block is filled to the end. The test also clamps
    // values outside 0 to 1 in place.
    if (isFirstPoint() && !splineBlockIsSane(params))
        DBG2("WARNING, bad values!");
}

// The inverse of writeSlot. maxX and maxY must be set beforehand, since the ratios are scaled with
// them. The active value v[0] is not read; the type alone decides whether a node belongs to the
// curve.
void SplineOscillatorPoint::readSlot()
{
    const double* v = params + SPLINE_BLOCK_VALUES_PER_POINT * pointNr;
    x = v[1] * maxX;
    y = v[2] * maxY;
    controlX = v[3] * maxX;
    controlY = v[4] * maxY;
    controlX2 = v[5] * maxX;
    controlY2 = v[6] * maxY;
    const int code = hundredths(v[7]);
    // The first node has to remain a start whatever the block says. A start code on a later node
    // matches neither branch below and becomes off, which ends the curve there.
    if (isFirstPoint())
    {
        if (code != SPLINE_POINT_START)
            DBG2("WARNING, first point has type %i, using start", code);
        type = SPLINE_POINT_START;
    }
    else if (isCurveType(code) || code == SPLINE_POINT_OFF)
    {
        type = static_cast<SplinePointType>(code);
    }
    else
    {
        DBG2("WARNING, unknown point type %i on point %i, set to off", code, pointNr);
        type = SPLINE_POINT_OFF;
    }
    for (int j = 0; j < 3; ++j)
    {
        const double* r = v + 8 + 5 * j;
        auto& m = modulationPoint[j];
        m.status = hundredths(r[0]);
        // 0 is no modulation, 1 is horizontal and 2 is vertical; the rest of the class tests for
        // these values only.
        if (m.status < 0 || m.status > 2)
        {
            DBG2("WARNING, unknown modulation status %i, set to off", m.status);
            m.status = 0;
        }
        m.amount = r[1] * 2.0;
        m.source = hundredths(r[2]);
        m.speed = r[3];
        m.shape = static_cast<ModulationShape>(hundredths(r[4]));
    }
}

// Builds the list from the block, one node per recursion step. It is meant for a numbered start
// node with size and block set and no followers: each step inserts a new node, so existing
// followers would be pushed further back.
void SplineOscillatorPoint::updateValuesFromParams()
{
    if (params == nullptr)
    {
        DBG2("WARNING, no params");
        return;
    }
    if (pointNr < 0 || pointNr >= SPLINE_BLOCK_POINTS)
    {
        DBG2("unsupported number of pointNr %i", pointNr);
        return;
    }
    readSlot();
    const double relativeX = params[SPLINE_BLOCK_VALUES_PER_POINT * pointNr + 1];
    // A relative x of 1 marks the last point, so x values of 0, 0.4 and 1 give three nodes. The
    // last slot also stops the recursion, which bounds the list even if no x reaches 1.
    if (relativeX < 1.0 && pointNr != SPLINE_BLOCK_POINTS - 1)
    {
        auto* first = startPoint != nullptr ? startPoint : this;
        // Off is only a placeholder until the new node reads its own slot. The constructor
        // renumbers the list, so the node knows its slot before the recursion uses it.
        auto* next = new SplineOscillatorPoint(SPLINE_POINT_OFF, this, first);
        // Completes the back link that the constructor leaves to its caller.
        if (next->nextPoint != nullptr)
            next->nextPoint->previousPoint = next;
        next->setParams(params);
        next->updateValuesFromParams();
    }
    // Runs while the recursion unwinds, when all nodes exist. The end has to be known before the
    // check, which treats the last point differently from the others.
    findAndSetEndPoint();
    sanityCheckAndFixPoints();
}

//==============================================================================
bool SplineOscillatorPoint::sanityCheckAndFixPoints()
{
    // Checks this node and then its followers, and stops at the first problem with false. Some
    // problems are corrected on the spot, others only reported, but at most one per call, so a
    // list with several needs several calls. True means that no node up to the end had to be
    // changed or reported here.
    if (isFirstPoint() && pointNr != 0)
    {
        DBG2("WARNING, firstPoint should be number 0, resetting hard to 0");
        pointNr = 0;
        return false;
    }
    const bool last = isLastPoint();
    // The last point is pinned to the right edge, so a new end or a new width moves it there.
    if (last && x != maxX)
    {
        DBG2("WARNING, x too low %f, maxX %f - pointNr %i", x, maxX, pointNr);
        x = maxX;
        return false;
    }
    if (x < 0.0 || x > maxX)
    {
        DBG2("WARNING, bad x %f", x);
        return false;
    }
    if (y < 0.0 || y > maxY)
    {
        DBG2("WARNING, bad y %f", y);
        return false;
    }
    if (controlX < 0.0 || controlX > maxX)
    {
        DBG2("WARNING, bad controlX %f", controlX);
        return false;
    }
    if (controlY < 0.0 || controlY > maxY)
    {
        DBG2("WARNING, bad controlY %f", controlY);
        controlY = controlY < 0.0 ? 0.0 : maxY;
        return false;
    }
    // A control point may not lie to the right of its point. This is applied to every type, so a
    // linear point carries a valid controlX too.
    if (x < controlX)
    {
        DBG2("WARNING, controlX %f > x %f - pointNr %i", controlX, x, pointNr);
        controlX = x;
        return false;
    }
    // A cubic needs controlX <= controlX2 <= maxX. For the other types controlX2 is unused and not
    // tested.
    if (type == SPLINE_POINT_CUBIC)
    {
        if (controlX > controlX2)
        {
            DBG2("WARNING, controlX2 %f < controlX %f", controlX2, controlX);
            return false;
        }
        if (controlX2 < 0.0 || controlX2 > maxX)
        {
            DBG2("WARNING, bad controlX2 %f", controlX2);
            return false;
        }
    }
    if (controlY2 < 0.0 || controlY2 > maxY)
    {
        DBG2("WARNING, bad controlY2 %f", controlY2);
        controlY2 = controlY2 < 0.0 ? 0.0 : maxY;
        return false;
    }
    // The walk ends here, and only this final node has its swings fitted; for the others
    // makeSureModulationWithinLimits has to be called separately.
    if (nextPoint == nullptr || last)
    {
        makeSureModulationWithinLimits();
        return true;
    }
    if (pointNr >= 0 && pointNr <= 16 && nextPoint->pointNr == pointNr + 1)
    {
        // Equal x values are allowed here and form a vertical step, whereas setX refuses them
        // while dragging.
        if (x > nextPoint->x)
        {
            DBG2("WARNING, wierd point order");
            return false;
        }
        return nextPoint->sanityCheckAndFixPoints();
    }
    DBG2("WARNING, bad pointNr %i", pointNr);
    DBG2("getNext()->pointNr %i", nextPoint->pointNr);
    DBG2("printing all point numbers");
    debugPoints();
    if (nextPoint->pointNr != pointNr + 1)
    {
        // Corrects just the next number; later nodes follow in further calls, or all at once with
        // setPointNr on the first.
        nextPoint->pointNr = pointNr + 1;
        DBG2("WARNING: setting new pointNr on next point to %i", nextPoint->pointNr);
    }
    return false;
}

// Control points lie to the left of their point, so the right edge of the node is the point itself
// plus its horizontal swing.
double SplineOscillatorPoint::rightMostPointWithModulation() const
{
    return x + hSwing(0);
}

// controlX is the leftmost part of a quadratic or cubic node, because controlX2 and x lie to its
// right.
double SplineOscillatorPoint::leftMostPointWithModulation() const
{
    if (type == SPLINE_POINT_QUADRATIC || type == SPLINE_POINT_CUBIC)
        return controlX - hSwing(1);
    return x - hSwing(0);
}

// Gives the room within which part sub (0 the point, 1 and 2 the controls) may swing sideways. The
// nearest part on each side is the limit, in some cases with its own swing taken off.
void SplineOscillatorPoint::getHorizontalModulationLimits(int sub, double* left, double* right)
{
    // An empty range: a horizontal drag on the start point is accepted only with amount 0.
    if (isFirstPoint() || type == SPLINE_POINT_START)
    {
        *left = 0.0;
        *right = 0.0;
        return;
    }
    *left = 0.0;
    *right = maxX;
    auto* next = getNext();
    switch (sub)
    {
        case 0:
            if (type == SPLINE_POINT_CUBIC)
                *left = controlX2;
            else if (type == SPLINE_POINT_QUADRATIC)
                *left = controlX;
            else
                *left = previousPoint != nullptr ? previousPoint->x : 0.0;
            *right = next != nullptr ? next->leftMostPointWithModulation() : maxX;
            break;
        case 1:
            // For a linear point, which has no control, the full width set above stays in force.
            if (type == SPLINE_POINT_CUBIC || type == SPLINE_POINT_QUADRATIC)
            {
                *left = previousPoint != nullptr ? previousPoint->rightMostPointWithModulation() : 0.0;
                *right = type == SPLINE_POINT_CUBIC ? controlX2 - hSwing(2) : x - hSwing(0);
            }
            break;
        case 2:
            *left = controlX;
            *right = x - hSwing(0);
            break;
        default:
            DBG2("WARNING, bad subpoint %i", sub);
            break;
    }
}

// Shrinks horizontal swings until they fit between the neighbours. An amount of 0.5 at maxX 400
// swings 100 each way; with only 90 free it becomes 0.4, which swings 80 and fits. Returns false
// if anything had to shrink, even though it fits afterwards.
bool SplineOscillatorPoint::makeSureModulationWithinLimits()
{
    // The number of parts the type really has; modulation records beyond it are ignored.
    const int subs = type == SPLINE_POINT_CUBIC ? 3 : type == SPLINE_POINT_QUADRATIC ? 2 : 1;
    bool allFitted = true;
    for (int sub = 0; sub < subs; ++sub)
    {
        auto& m = modulationPoint[sub];
        if (m.status == 0 || m.status == 2)
            continue;
        double sx = 0.0, sy = 0.0;
        getSubPointCoordinate(sub, sx, sy);
        double left = 0.0, right = 0.0;
        getHorizontalModulationLimits(0, &left, &right);
        // Neighbours replace the limits just read by their outer edges, swing included. The values
        // read remain only where there is no neighbour, as at the right end of the curve.
        if (previousPoint != nullptr)
            left = previousPoint->rightMostPointWithModulation();
        if (auto* next = getNext())
            right = next->leftMostPointWithModulation();
        // The first control must also stay clear of the part to its right, which may be nearer
        // than the next point.
        if (sub == 1 && (type == SPLINE_POINT_QUADRATIC || type == SPLINE_POINT_CUBIC))
        {
            double l1 = 0.0, r1 = 0.0;
            getHorizontalModulationLimits(1, &l1, &r1);
            if (r1 < right)
                right = r1;
        }
        if (sub == 2 && type == SPLINE_POINT_CUBIC)
        {
            const double c = controlX + hSwing(1);
            if (c > left)
                left = c;
        }
        // Amount 1 means half the width to each side.
        const double half = m.amount * maxX / 2.0;
        if (sx + half <= right && sx - half >= left)
        {
            DBG2("modulation OK");
            continue;
        }
        DBG2("too big/small, rightEdge %f rightLimit %f leftEdge %f leftLimit %f", sx + half, right, sx - half, left);
        allFitted = false;
        // Ends the shrinking when there is no room at all. A start point at x 0 cannot swing to
        // the left, so its horizontal modulation is reduced until it is switched off here.
        if (m.amount < 0.001)
            m.status = 0;
        else
            m.amount *= 0.8;
        // The loop increment makes this 0. Changing one swing changes the limits of the others, so
        // every part is looked at again; the repetition ends because each round shrinks an amount
        // or switches one off.
        sub = -1; // the whole check again
    }
    return allFitted;
}

// Stores first and checks afterwards, so the values stay in place even when the result is false.
// The single setters below refuse a bad value instead.
bool SplineOscillatorPoint::setPoints(double x_, double y_, double cx, double cy, double cx2, double cy2)
{
    x = x_;
    y = y_;
    controlX = cx;
    controlY = cy;
    controlX2 = cx2;
    controlY2 = cy2;
    return sanityCheckAndFixPoints();
}

// An unknown sub leaves both outputs as they were, which is why the callers set them to 0 first.
void SplineOscillatorPoint::getSubPointCoordinate(int sub, double& xOut, double& yOut) const
{
    switch (sub)
    {
        case 0: xOut = x; yOut = y; break;
        case 1: xOut = controlX; yOut = controlY; break;
        case 2: xOut = controlX2; yOut = controlY2; break;
        default: DBG2("WARNING, bad subpoint %i", sub); break;
    }
}

// The successor is read before each delete, as the node's memory is gone afterwards. endPoint
// keeps its value, so a caller that goes on using this node must set the end again.
void SplineOscillatorPoint::deleteAllNextPoints()
{
    auto* p = nextPoint;
    nextPoint = nullptr;
    while (p != nullptr)
    {
        auto* next = p->nextPoint;
        delete p;
        p = next;
    }
}

// Only for a node created with new and already unlinked from its neighbours. No member may be used
// after the call.
void SplineOscillatorPoint::suicide()
{
    delete this;
}

// Looks only at the parts the type has, so a status left in an unused record does not count.
bool SplineOscillatorPoint::anyModulation() const
{
    const int subs = type == SPLINE_POINT_CUBIC ? 3 : type == SPLINE_POINT_QUADRATIC ? 2 : 1;
    for (int j = 0; j < subs; ++j)
        if (modulationPoint[j].status != 0)
            return true;
    return false;
}

// Sources 0, 1 and 8 are the ones described with the point's own shape and speed in
// getModulationInfoString. Any other source is replaced by 0, the speed relative to the note.
void SplineOscillatorPoint::setSourceSelfNoteIfNotSourceSelf(ModulationPoint* m)
{
    if (m != nullptr && m->source != 0 && m->source != 1 && m->source != 8)
        m->source = 0;
}

juce::String SplineOscillatorPoint::getShapeText(ModulationShape shape)
{
    switch (shape)
    {
        case MODULATION_SINE: return "sine";
        case MODULATION_TRIANGLE: return "triangle";
        case MODULATION_SAW: return "saw";
        case MODULATION_REVERSE_SAW: return "rev. saw";
        case MODULATION_SQUARE: return "square";
        case MODULATION_OSC4: return "osc 4";
        case MODULATION_OH_SNAP: return "oh snap";
        case MODULATION_RANDOM_SAMPLE_AND_HOLD: return "random sample and hold";
        case MODULATION_RANDOM_SAMPLE_AND_GLIDE: return "random sample and glide";
        default: break;
    }
    DBG2("WARNING, hit default");
    return {};
}

juce::String SplineOscillatorPoint::getModulationInfoString() const
{
    const int subs = type == SPLINE_POINT_CUBIC ? 3 : type == SPLINE_POINT_QUADRATIC ? 2 : 1;
    const ModulationPoint* m = nullptr;
    // Searches from the last part down, so the highest modulated one is described: for a cubic
    // with modulation on parts 0 and 2 it is part 2.
    for (int j = subs - 1; j >= 0 && m == nullptr; --j)
        if (modulationPoint[j].status != 0)
            m = &modulationPoint[j];
    if (m == nullptr)
    {
        DBG2("WARNING, mp is null");
        return {};
    }
    switch (m->source)
    {
        case 0: return getShapeText(m->shape) + "\n" + decimalToFraction(m->speed) + " rel2note ";
        // Speed 0.125 gives 32 * 0.125 = 4 and is shown as 4/1 beat.
        case 1: return getShapeText(m->shape) + "\n" + decimalToFraction(32.0 * m->speed) + " beat";
        case 2: return "lfo 1";
        case 3: return "lfo 2";
        case 4: return "amp envelope";
        case 5: return "filter envelope";
        case 6: return "amp envelope\ninversed";
        case 7: return "filter envelope\ninversed";
        case 8:
            // The square law of osc4PointSpeedinHzFrom0to1: speed 0.5 is shown as 25 Hz.
            return getShapeText(m->shape) + "\n" + juce::String::formatted("%f", 100.0 * m->speed * m->speed) + " Hz";
        default: break;
    }
    DBG2("WARNING, unknown source %i", m->source);
    return {};
}

void SplineOscillatorPoint::debugPoints()
{
    // Limits the output to 64 nodes, so the dump also ends on a list whose links form a circle.
    int guard = 0;
    for (auto* p = startPoint != nullptr ? startPoint : this; p != nullptr && guard < 64; p = p->nextPoint, ++guard)
        p->printDebugInfo();
}

void SplineOscillatorPoint::printDebugInfo() const
{
    DBG2("point %i type %s x %f y %f c1 %f %f c2 %f %f%s", pointNr, SplinePointType2string(type), x, y, controlX,
         controlY, controlX2, controlY2, endPoint == this ? " (end)" : "");
}

void SplineOscillatorPoint::debugThisCoordinates() const
{
    DBG2("x %f y %f controlX %f controlY %f controlX2 %f controlY2 %f", x, y, controlX, controlY, controlX2, controlY2);
}

//==============================================================================
bool SplineOscillatorPoint::independentEndPoints() const
{
    // Without an editor the two ends count as independent, and setY moves one point only.
    return editor == nullptr || editor->independentEndPoints;
}

void SplineOscillatorPoint::repaintEditor()
{
    if (editor != nullptr)
        editor->repaint();
}

// Moves the point if it and its swing stay clear of everything around them; otherwise returns
// false and changes nothing. With a swing of 20 and controlX at 100, v has to exceed 120, and if
// that control swings by 10 itself, 130.
bool SplineOscillatorPoint::setX(double v)
{
    const double w = maxX;
    const double h = hSwing(0);
    if (v - h < 0.0 || v + h > w)
    {
        DBG2("outsideX");
        return false;
    }
    // The ends keep their x, so the curve spans the whole width.
    if (isFirstPoint() || isLastPoint())
        return false;
    if (previousPoint != nullptr)
    {
        if (v - h <= previousPoint->x)
            return false;
    }
    else
    {
        DBG2("WARNING, no previousPoint");
    }
    if (type == SPLINE_POINT_QUADRATIC || type == SPLINE_POINT_CUBIC)
    {
        if (v - h <= controlX)
            return false;
        if (horizontal(1) && v - h <= controlX + hSwing(1))
            return false;
        if (horizontal(2) && v - h <= controlX2 + hSwing(2))
            return false;
    }
    if (type == SPLINE_POINT_CUBIC && v - h <= controlX2)
        return false;
    if (auto* next = getNext())
    {
        // The next node's nearest part may be its control point, less its swing, rather than its
        // x. Touching counts as a collision.
        if (v + h >= next->leftMostPointWithModulation())
            return false;
    }
    else
    {
        DBG2("WARNING, no nextPoint");
    }
    if (previousPoint != nullptr)
    {
        if (v - h <= previousPoint->rightMostPointWithModulation())
            return false;
    }
    else
    {
        DBG2("WARNING, no previouspoint");
    }
    x = v;
    return true;
}

// Refuses values outside the height, and NaN too because of the negated test.
bool SplineOscillatorPoint::setY(double v)
{
    if (!(v >= 0.0 && v <= maxY))
        return false;
    y = v;
    // With linked ends the first and last point share one height, so moving either moves the
    // other. The partner's y is written directly, as a call of its setY would come back here.
    if (!independentEndPoints())
    {
        if (isFirstPoint())
        {
            if (isLastPoint())
            {
                DBG2("WARNING, start point is endpoint, this should be impossible!");
                return true;
            }
            if (endPoint != nullptr)
                endPoint->y = v;
        }
        else if (isLastPoint() && startPoint != nullptr)
        {
            startPoint->y = v;
        }
    }
    return true;
}

// The control must stay strictly between the previous point and its own point, or controlX2 for a
// cubic, with the swings on both sides respected. A refused value leaves the node unchanged.
bool SplineOscillatorPoint::setControlX(double v)
{
    const double w = maxX;
    const double h = hSwing(1);
    if (v - h < 0.0 || v + h > w)
    {
        DBG2("outsideX");
        return false;
    }
    if (v + h >= x)
        return false;
    if (previousPoint != nullptr && v - h <= previousPoint->x)
        return false;
    if (type == SPLINE_POINT_CUBIC)
    {
        if (v + h >= controlX2)
        {
            DBG2("x_in >= controlX2");
            return false;
        }
        if (horizontal(2) && v + h >= controlX2 - hSwing(2))
        {
            DBG2("inside controlX2's modulation ");
            return false;
        }
    }
    if (horizontal(0) && v + h >= x - hSwing(0))
    {
        DBG2("inside modulation");
        return false;
    }
    if (previousPoint != nullptr && v - h <= previousPoint->rightMostPointWithModulation())
    {
        DBG2("inside previouspoint");
        return false;
    }
    const bool last = isLastPoint();
    // Uses the raw link, so this may be a node behind the end. Its x is compared only if it
    // belongs to the curve.
    if (auto* next = nextPoint)
    {
        if (next->type == SPLINE_POINT_CUBIC && v + h >= next->controlX2)
            return false;
        if ((next->type == SPLINE_POINT_QUADRATIC || next->type == SPLINE_POINT_CUBIC) && v + h >= next->controlX)
            return false;
        if (!last && v + h >= next->x)
            return false;
    }
    else if (!last)
    {
        DBG2("WARNING, no nextPoint");
    }
    controlX = v;
    // May still clamp or shrink something here or further along the curve. The return value only
    // tells that v was accepted, not that the check passed.
    sanityCheckAndFixPoints();
    return true;
}

// Keeps the second control between controlX and x. Later nodes need no test, since they lie to the
// right of x.
bool SplineOscillatorPoint::setControlX2(double v)
{
    if (horizontal(1) && v < controlX + hSwing(1))
    {
        DBG2("trying to drag withon controlX modulation zone");
        return false;
    }
    const double h = hSwing(2);
    if (v - h < 0.0 || v + h > maxX)
    {
        DBG2("WARNING, outsideX");
        return false;
    }
    if (v + h >= x)
    {
        DBG2("WARNING, x_in >= x");
        return false;
    }
    if (v - h <= controlX)
    {
        DBG2("WARNING, x_in <= controlX - %f <= %f", v - h, controlX);
        return false;
    }
    controlX2 = v;
    sanityCheckAndFixPoints();
    return true;
}

// Vertical moves are limited by the height alone; swings are not considered here.
bool SplineOscillatorPoint::setControlY(double v)
{
    if (!(v >= 0.0 && v <= maxY))
        return false;
    controlY = v;
    sanityCheckAndFixPoints();
    return true;
}

bool SplineOscillatorPoint::setControlY2(double v)
{
    if (!(v >= 0.0 && v <= maxY))
        return false;
    controlY2 = v;
    sanityCheckAndFixPoints();
    return true;
}

// Turns the distance between the mouse and part sub into a modulation amount, so that the edge of
// the swing follows the mouse. If the swing does not fit, the previous amount stays.
void SplineOscillatorPoint::setModulationFromCoordinates(double mx, double my, int sub)
{
    if (sub < 0 || sub > 2)
    {
        DBG2("WARNING, bad subpoint %i", sub);
        return;
    }
    double sx = 0.0, sy = 0.0;
    getSubPointCoordinate(sub, sx, sy);
    auto& m = modulationPoint[sub];
    if (m.status == 2)
    {
        // With maxY 200 and the mouse 30 away from the part, the amount is 0.3, and 0.3 * 200 / 2
        // gives the 30 back.
        const double amount = 2.0 * std::abs(my - sy) / maxY;
        if (sy + amount * maxY / 2.0 <= maxY && sy - amount * maxY / 2.0 >= 0.0)
            m.amount = amount < 0.05 ? 0.05 : amount;
        else
            DBG2("too big/small");
    }
    else if (m.status == 1)
    {
        const double amount = 2.0 * std::abs(mx - sx) / maxX;
        double left = 0.0, right = 0.0;
        getHorizontalModulationLimits(sub, &left, &right);
        const double half = amount * maxX / 2.0;
        if (sx + half <= right && sx - half >= left)
            m.amount = amount;
        else
            DBG2("too big/small, rightEdge %f rightLimit %f leftEdge %f leftLimit %f", sx + half, right, sx - half,
                 left);
    }
    else if (m.status != 0)
    {
        DBG2("WARNING, wrong status of point %i", pointNr);
    }
}

//==============================================================================
SplineOscillatorPoint* SplineOscillatorPoint::addRandomPointAfterThis(SplinePointType newType)
{
    // The limit counts all nodes of the list because each needs a slot in the block. A full list
    // returns null and stays unchanged.
    auto* start = startPoint != nullptr ? startPoint : this;
    if (start->nrOfPoints() >= SPLINE_BLOCK_POINTS)
    {
        DBG2("have enough points, can't add more, firstPoint->nrOfPoints() %i", start->nrOfPoints());
        return nullptr;
    }
    auto* p = new SplineOscillatorPoint(newType, this, startPoint);
    // The size has to be in place before the random values are drawn, as it bounds them. It comes
    // from this node, so it is right even if the start handed on none.
    p->maxX = maxX;
    p->maxY = maxY;
    p->randomValues();
    p->eventAggregator = eventAggregator;
    p->editor = editor;
    p->params = params;
    p->setStartPoint(startPoint);
    if (startPoint != nullptr)
    {
        // Hands the present end out again so that the new node knows it too. If the new node
        // stands behind that end, isLastPoint moves the end on later.
        startPoint->setEndPoint(startPoint->endPoint);
        startPoint->setPointNr(0);
        // The new node takes room from its neighbours, so swings that fitted before may have to
        // shrink.
        for (auto* q = startPoint; q != nullptr; q = q->getNextNotOff())
            q->makeSureModulationWithinLimits();
    }
    return p;
}

void SplineOscillatorPoint::randomValues()
{
    // First and last point keep their x and get only a new height.
    if (!isFirstPoint() && !isLastPoint())
    {
        const double p = previousPoint != nullptr ? previousPoint->x : 0.0;
        auto* next = getNext();
        x = randomBetween<double>(p, next != nullptr ? next->leftMostPointWithModulation() : maxX);
        if (type == SPLINE_POINT_CUBIC)
        {
            // Drawn from right to left so that the order holds: between 100 and 300, x may become
            // 240, then controlX2 180 from 100 to 240, then controlX 130 from 100 to 180.
            controlX2 = randomBetween<double>(p, x);
            controlX = randomBetween<double>(p, controlX2);
        }
        else if (type == SPLINE_POINT_QUADRATIC)
        {
            controlX = randomBetween<double>(p, x);
        }
    }
    // Goes through setY so that linked ends stay at the same height.
    setY(randomBetween<double>(0.0, maxY));
    if (isLastPoint() && startPoint == nullptr)
        DBG2("no startpoint!");
    // Set for every type, because the sanity check tests both control heights on linear points as
    // well.
    controlY2 = randomBetween<double>(0.0, maxY);
    controlY = randomBetween<double>(0.0, maxY);
}

// Inserts a node and completes what addRandomPointAfterThis leaves open: the follower's back link,
// and the end and block pointers in all nodes. The block itself is not written, so
// updateParamsValues has to follow. Returns null for a null point or a full list.
SplineOscillatorPoint* AddSplinePointAfterPoint(SplineOscillatorPoint* point, SplinePointType type)
{
    if (point == nullptr)
    {
        DBG2("WARNING, no point");
        return nullptr;
    }
    auto* p = point->addRandomPointAfterThis(type);
    if (p == nullptr)
        return nullptr;
    if (p->nextPoint != nullptr)
        p->nextPoint->previousPoint = p;
    else
        DBG2("WARNING, no nextpoint!");
    if (auto* first = p->getFirstPoint())
    {
        first->setEndPoint(first->endPoint);
        first->setParams(first->params);
        first->sanityCheckAndFixPoints();
    }
    return p;
}

// Removes the point (sub 0) or one of its controls. True means the node has deleted itself and the
// caller's pointer is invalid; false means it still exists, perhaps with a simpler type.
bool SplineOscillatorPoint::deletePoint(int sub)
{
    DBG2("delete subpoint %i", sub);
    // The curve needs its end at the right edge, but the controls of the last point may be
    // removed.
    if (isLastPoint() && sub == 0)
    {
        DBG2("can't delete last point!");
        return false;
    }
    // First point and editor are fetched up front, before type and links are changed.
    auto* first = getFirstPoint();
    auto* owner = editor;
    bool unlinked = false;
    switch (type)
    {
        case SPLINE_POINT_QUADRATIC:
            if (sub == 0)
            {
                // The control takes the place of the point: a quadratic at x 200 with its control
                // at 150 becomes a linear point at 150.
                x = controlX;
                y = controlY;
                type = SPLINE_POINT_LINEAR;
            }
            else if (sub == 1)
            {
                type = SPLINE_POINT_LINEAR;
                repaintEditor();
                if (first != nullptr)
                    first->updateParamsValues();
            }
            // Cleared so that the dropped control's modulation does not come back if the point
            // gets controls again.
            modulationPoint[1].status = 0;
            modulationPoint[2].status = 0;
            break;
        case SPLINE_POINT_CUBIC:
            if (sub == 0)
            {
                x = controlX2;
                y = controlY2;
                type = SPLINE_POINT_QUADRATIC;
            }
            else if (sub == 1)
            {
                // The second control moves into the place of the first. Modulation record 1 stays
                // and now applies to the moved control.
                controlX = controlX2;
                controlY = controlY2;
                type = SPLINE_POINT_QUADRATIC;
            }
            else if (sub == 2)
            {
                type = SPLINE_POINT_QUADRATIC;
            }
            else
            {
                DBG2("not supported case");
            }
            modulationPoint[2].status = 0;
            break;
        case SPLINE_POINT_LINEAR:
            if (sub == 0)
            {
                auto* next = getNext();
                // Only a point with neighbours on both sides can be taken out. The start does not
                // get this far, as its type falls into the default case.
                if (previousPoint != nullptr && next != nullptr)
                {
                    // The node leaves the list before the renumbering, so that the walk from the
                    // first point no longer meets it.
                    previousPoint->nextPoint = next;
                    next->previousPoint = previousPoint;
                    unlinked = true;
                    repaintEditor();
                    if (first != nullptr)
                    {
                        // Closes the gap in the numbers before writing: of points 0 to 4, removing
                        // 2 turns 3 and 4 into 2 and 3, and slot 4 is then marked off.
                        first->setPointNr(0);
                        first->updateParamsValues();
                    }
                }
                else
                {
                    DBG2("WARNING can't delete, %p %p", static_cast<void*>(previousPoint), static_cast<void*>(next));
                }
            }
            else
            {
                DBG2("WARNING, bad case. LINEAR should not have subpoints");
                modulationPoint[1].status = 0;
                modulationPoint[2].status = 0;
            }
            break;
        default:
            DBG2("WARNING, unknown case, don't know how to handle subpoint %i on point %i", sub, pointNr);
            break;
    }
    if (first != nullptr)
        first->sanityCheckAndFixPoints();
    if (owner != nullptr)
    {
        owner->repaint();
        owner->updateVoiceWithParams();
    }
    if (unlinked)
    {
        DBG2("commiting suicide by delete this %p", static_cast<void*>(this));
        // Comes last, because everything above still uses the node or its editor.
        suicide();
        return true;
    }
    return false;
}

//==============================================================================
double SplineOscillatorPoint::getLocalHighestPoint() const
{
    // y grows downwards, so the highest place is the smallest y. An amount of 1 swings by half the
    // height, and only vertical modulation moves the result, which may be below 0.
    const double hY = maxY / 2.0;
    auto reach = [&](double v, int j) { return vertical(j) ? v - modulationPoint[j].amount * hY : v; };
    switch (type)
    {
        case SPLINE_POINT_START:
        case SPLINE_POINT_LINEAR: return reach(y, 0);
        case SPLINE_POINT_QUADRATIC: return smallest(reach(y, 0), reach(controlY, 1));
        case SPLINE_POINT_CUBIC: return smallest(reach(y, 0), smallest(reach(controlY, 1), reach(controlY2, 2)));
        default: break;
    }
    DBG2("WARNING, should not get here");
    return 0.0;
}

double SplineOscillatorPoint::getLocalLowestPoint() const
{
    // The counterpart with the biggest y; the result may exceed maxY when a swing reaches below
    // the bottom edge.
    const double hY = maxY / 2.0;
    auto reach = [&](double v, int j) { return vertical(j) ? v + modulationPoint[j].amount * hY : v; };
    switch (type)
    {
        case SPLINE_POINT_START:
        case SPLINE_POINT_LINEAR: return reach(y, 0);
        case SPLINE_POINT_QUADRATIC: return biggest(reach(y, 0), reach(controlY, 1));
        case SPLINE_POINT_CUBIC: return biggest(reach(y, 0), biggest(reach(controlY, 1), reach(controlY2, 2)));
        default: break;
    }
    DBG2("WARNING, should not come here");
    return 0.0;
}

double SplineOscillatorPoint::getHighestPoint()
{
    // Starts at this node and goes on to the end of the curve, so the first point gives the value
    // for the whole curve.
    double top = getLocalHighestPoint();
    for (auto* p = getNextNotOff(); p != nullptr; p = p->getNextNotOff())
        top = smallest(top, p->getLocalHighestPoint());
    return top;
}

double SplineOscillatorPoint::getLowestPoint()
{
    // Covers the same stretch as getHighestPoint, so the two together give the height the curve
    // takes up with its swings.
    double bottom = getLocalLowestPoint();
    for (auto* p = getNextNotOff(); p != nullptr; p = p->getNextNotOff())
        bottom = biggest(bottom, p->getLocalLowestPoint());
    return bottom;
}

void SplineOscillatorPoint::multiplyYValues(double f)
{
    // Scales about y 0, the top. A curve from 50 to 150 that is first moved by -50 and then
    // multiplied by 2 runs from 0 to 200. Nothing is checked here, so the factor must keep the
    // values within maxY.
    for (auto* p = this; p != nullptr; p = p->getNextNotOff())
    {
        p->y *= f;
        p->controlY *= f;
        p->controlY2 *= f;
        // Vertical swings are relative to the height and have to grow with the curve. Horizontal
        // ones keep their amount.
        for (auto& m : p->modulationPoint)
            if (m.status == 2)
                m.amount *= f;
    }
}

void SplineOscillatorPoint::moveYValues(double d)
{
    // Amounts stay as they are, since a swing is measured from its point and moves along with it.
    for (auto* p = this; p != nullptr; p = p->getNextNotOff())
    {
        p->y += d;
        p->controlY += d;
        p->controlY2 += d;
    }
    sanityCheckAndFixPoints();
}

//==============================================================================
bool SplineOscillatorPoint::hitTest(double mx, double my)
{
    // The target is a square: a point at x 100 is hit from 95 to 105, a control only within 4. The
    // three flags are set independently, so several can be true where parts overlap, and they hold
    // until the next test.
    overPoint = std::abs(x - mx) <= 5.0 && std::abs(y - my) <= 5.0;
    overControl = (type == SPLINE_POINT_QUADRATIC || type == SPLINE_POINT_CUBIC) && std::abs(controlX - mx) <= 4.0
                  && std::abs(controlY - my) <= 4.0;
    overControl2 = type == SPLINE_POINT_CUBIC && std::abs(controlX2 - mx) <= 4.0 && std::abs(controlY2 - my) <= 4.0;
    return anyOver();
}

// After a change of type a flag may still name a control that no longer exists; this drops it
// without needing a mouse position.
void SplineOscillatorPoint::sanityFixSelectionStatus()
{
    if (type != SPLINE_POINT_QUADRATIC && type != SPLINE_POINT_CUBIC)
        overControl = false;
    if (type != SPLINE_POINT_CUBIC)
        overControl2 = false;
}

//==============================================================================
bool splineBlockIsSane(double* block)
{
    // Tests and repairs at once: values outside 0 to 1 are clamped in the caller's block. A block
    // that had to be clamped gives false, though a second call on it may give true.
    if (block == nullptr)
    {
        DBG2("WARNING, no params");
        return false;
    }
    const double active1 = block[0];
    const double active2 = block[SPLINE_BLOCK_VALUES_PER_POINT];
    const double x1 = block[1];
    const double x2 = block[SPLINE_BLOCK_VALUES_PER_POINT + 1];
    // A curve needs at least two active points at different x. Decided on the values as they came
    // in, before any clamping.
    const bool header = active1 != 0.0 && active2 != 0.0 && x1 != x2;
    if (!header)
    {
        DBG2("WARNING, params point values not sane");
        DBG2("active1 %f active2 %f x1 %f x2 %f", active1, active2, x1, x2);
    }
    bool clamped = false;
    for (int i = 0; i < SPLINE_BLOCK_VALUES; ++i)
    {
        double& v = block[i];
        if (v >= 0.0 && v <= 1.0)
            continue;
        DBG2("WARNING, bad value at %i - %f", i, v);
        v = v > 1.0 ? 1.0 : 0.0; // NaN and everything below 0 become 0
        clamped = true;
    }
    return header && !clamped;
}

double osc4PointSpeedinBeatTo0to1(double beats)
{
    // 4 beats become 0.125. The result is not clamped, so more than 32 beats gives a value above
    // 1.
    return beats / 32.0;
}

double osc4PointSpeedinBeatFrom0to1(double speed)
{
    return 32.0 * speed;
}

double osc4PointSpeedinHzTo0to1(double hz)
{
    // The inverse of the square law: 25 Hz gives 0.5, and 400 Hz gives 2, which is cut to 1. A
    // negative frequency makes the root NaN, which the negated test below turns into 0.
    double s = std::sqrt(hz / 100.0);
    if (!(s >= 0.0))
        s = 0.0;
    return s > 1.0 ? 1.0 : s;
}

double osc4PointSpeedinHzFrom0to1(double speed)
{
    // The square spreads the low frequencies: the lower half of the range covers 0 to 25 Hz, the
    // upper half 25 to 100.
    return 100.0 * speed * speed;
}

juce::String decimalToFraction(double v)
{
    // Numerators are tried in rising order, so the reduced form is found first: 0.5 gives 1/2 and
    // not 2/4. Zero, negative numbers and values without a close fraction fall through to the
    // five-digit decimal.
    for (int j = 1; j <= 64; ++j)
        for (int k = 1; k <= 512; ++k)
            if (closeEnough(v, static_cast<double>(j) / k))
                return juce::String(j) + "/" + juce::String(k);
    return juce::String::formatted("%.5f", v);
}

bool closeEnough(double a, double b)
{
    // The tolerance is one ten-thousandth of a, so 0.33333 matches 1/3. For a of 0 or below it is
    // not positive, and only exact equality counts.
    return a == b || std::abs(a - b) < a / 10000.0;
}

double smallest(double a, double b)
{
    // If either value is NaN the comparison is false and b is returned.
    return a < b ? a : b;
}

double biggest(double a, double b)
{
    return a > b ? a : b;
}

bool between(double v, double lo, double hi)
{
    // Both limits belong to the range; NaN, or lo above hi, gives false.
    return lo <= v && v <= hi;
}
