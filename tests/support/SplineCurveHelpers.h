#pragma once
// Curves for the spline editor tests: a compact description of points in editor
// pixels, written into a spline parameter block the way the editor writes it,
// and read back from an editor's point list.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "gui/controls/SplineOscillatorEditor.h"
#include "gui/controls/SplineOscillatorPoint.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace taplo_test
{
// One point: its type, the point and its control points (pixels).
struct CurvePoint
{
    SplinePointType type;
    double x, y;
    double cx = 0.0, cy = 0.0, cx2 = 0.0, cy2 = 0.0;
};
using Curve = std::vector<CurvePoint>;

// Writes the curve into the block (all else zero; later slots off).
inline void writeCurve(double* block, const Curve& curve, double w, double h)
{
    std::fill(block, block + SPLINE_BLOCK_VALUES, 0.0);
    for (size_t k = 0; k < SPLINE_BLOCK_POINTS; ++k)
    {
        double* v = block + SPLINE_BLOCK_VALUES_PER_POINT * k;
        if (k >= curve.size())
        {
            v[7] = 0.1;
            continue;
        }
        const auto& p = curve[k];
        v[0] = 1.0;
        v[1] = p.x / w;
        v[2] = p.y / h;
        v[3] = p.cx / w;
        v[4] = p.cy / h;
        v[5] = p.cx2 / w;
        v[6] = p.cy2 / h;
        v[7] = static_cast<int>(p.type) / 100.0;
        v[16] = SPLINE_DEFAULT_RECORD_ONE_SPEED;
    }
}

// The editor's curve, from the first point to the end point.
inline Curve curveOf(SplineOscillatorEditor& editor)
{
    Curve c;
    for (auto* p = editor.getFirstPoint(); p != nullptr; p = p->getNext())
        c.push_back({ p->type, p->x, p->y, p->controlX, p->controlY, p->controlX2, p->controlY2 });
    return c;
}

// Same types and positions; control points only where the type has them.
inline ::testing::AssertionResult sameCurve(const Curve& actual, const Curve& expected, double tolerance = 1e-9)
{
    auto near = [tolerance](double a, double b) { return std::abs(a - b) <= tolerance; };
    auto text = [](const Curve& c) {
        juce::String s;
        for (auto& p : c)
            s << (int) p.type << "(" << p.x << "," << p.y << "; " << p.cx << "," << p.cy << "; " << p.cx2 << ","
              << p.cy2 << ") ";
        return s.toStdString();
    };
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i)
    {
        const auto& a = actual[i];
        const auto& e = expected[i];
        same = a.type == e.type && near(a.x, e.x) && near(a.y, e.y);
        if (same && (e.type == SPLINE_POINT_QUADRATIC || e.type == SPLINE_POINT_CUBIC))
            same = near(a.cx, e.cx) && near(a.cy, e.cy);
        if (same && e.type == SPLINE_POINT_CUBIC)
            same = near(a.cx2, e.cx2) && near(a.cy2, e.cy2);
    }
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "curve " << text(actual) << "\n expected " << text(expected);
}
} // namespace taplo_test
