/*
 * Maps a trend graph's time and value ranges onto a pixel rectangle, picks grid lines and labels,
 * clips segments and turns a mouse drag into a new view. GraphBuffer carries the shared state:
 * SetFull or SetView set the ranges, then FitValueSpan and FitTimeSpan widen ranges that are too
 * narrow and derive the per-pixel scales. TimeToX, ValueToY and DragZoom read those scales, so
 * both fits must run again after a range or the plot size changes.
 */
#include "sorel/diagnostics/monitor/graph_math.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/time/time.h"
#include "sorel/core/chtype.h"
#include "sorel/core/numeric.h"

namespace sorel::graph {

namespace {

int rightEdge(const QRect& r) { return r.x() + r.width(); }
int bottomEdge(const QRect& r) { return r.y() + r.height(); }

// Converting an out-of-range double to int is undefined in C++, so large values saturate at the
// int limits and NaN becomes 0.
int clampToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= double(INT_MAX)) return INT_MAX;
    if (v <= double(INT_MIN)) return INT_MIN;
    return int(v);
}

// The right and bottom edges count as outside here, whereas ClipSegment accepts points lying on
// them.
bool inside(const QRect& plot, QPoint p) {
    return p.x() >= plot.x() && p.x() < rightEdge(plot) && p.y() >= plot.y() && p.y() < bottomEdge(plot);
}

}  // namespace

// Also resets the view to the full range, so a narrower view has to be set after this call.
void GraphBuffer::SetFull(uint32_t timeStart, uint32_t timeEnd, double valueMax, double valueMin) {
    fullTimeStart = timeStart;
    fullTimeEnd = timeEnd;
    fullValueMax = valueMax;
    fullValueMin = valueMin;
    SetView(timeStart, timeEnd, valueMax, valueMin);
}

void GraphBuffer::SetView(uint32_t timeStart, uint32_t timeEnd, double valueMax, double valueMin) {
    viewTimeStart = timeStart;
    viewTimeEnd = timeEnd;
    viewValueMax = valueMax;
    viewValueMin = valueMin;
}

// Widens a view narrower than 2 units to exactly 2 around its centre, shifted to start or end at
// the full range's limit where it would pass it. With a full minimum of 19.5, a view of 19.4 to
// 20.6 has centre 20 and becomes 19.5 to 21.5.
double GraphBuffer::FitValueSpan(int plotHeight) {
    double span = std::fabs(viewValueMax - viewValueMin);
    if (span < 2) {
        const double c = (viewValueMax + viewValueMin) / 2;
        if (fullValueMin > c - 1) viewValueMin = fullValueMin, viewValueMax = fullValueMin + 2;
        else if (fullValueMax < c + 1) viewValueMin = fullValueMax - 2, viewValueMax = fullValueMax;
        else viewValueMin = c - 1, viewValueMax = c + 1;
        span = 2;
    }
    // The added 1 keeps the divisor above zero for a plot of no height.
    valuePerPixel = span / (std::abs(plotHeight) + 1);
    return span;
}

uint32_t GraphBuffer::FitTimeSpan(int plotWidth) {
    uint32_t span = viewTimeEnd - viewTimeStart;
    // The order is tested explicitly because the unsigned subtraction wraps to a large span when
    // the end precedes the start.
    if (viewTimeEnd < viewTimeStart || span < 10) {
        // The sum of two 32-bit times can exceed 32 bits, and c - 5 may be negative, hence signed
        // 64-bit arithmetic.
        const int64_t c = (int64_t(viewTimeStart) + int64_t(viewTimeEnd)) / 2;
        if (int64_t(fullTimeStart) > c - 5) viewTimeStart = fullTimeStart, viewTimeEnd = fullTimeStart + 10;
        else if (c + 5 > int64_t(fullTimeEnd)) viewTimeStart = fullTimeEnd - 10, viewTimeEnd = fullTimeEnd;
        else viewTimeStart = uint32_t(c - 5), viewTimeEnd = uint32_t(c + 5);
        span = 10;
    }
    secondsPerPixel = double(span) / (std::abs(plotWidth) + 1);
    return span;
}

// Finds the smallest 1, 2 or 5 times a power of ten that covers the span and returns a tenth of
// it, giving at most ten steps until the cap. A span of 120 passes 100, stops at 200 and yields
// 20. Decimals fall from 4 to 1 as the unit grows.
ValueStep CalcValueStep(double span) {
    double u = 0.001;
    int d = 4;
    for (;;) {
        for (int m : {1, 2, 5})
            if (u * m >= span) return {u * m / 10, d};
        // Ends the search: spans above 5000 all get a step of 1000.
        if (u >= 1000) return {1000, d};
        u *= 10;
        if (d > 1) --d;
    }
}

// Cuts x toward zero to a multiple that depends on the step's size, working in whole tenths or
// hundredths to shed floating-point residue. Steps above 0.2 land on whole units: 17.3 with step
// 0.5 gives 173 - 3 = 170 tenths, so 17.0.
double SnapToStep(double x, double step) {
    const int h = TruncToInt(x * 100);
    const int t = TruncToInt(x * 10);
    if (step <= 0.01) return h / 100.0;
    if (step <= 0.05) return (h - h % 5) / 100.0;
    if (step <= 0.1) return t / 10.0;
    if (step <= 0.2) return (t - t % 2) / 10.0;
    return (t - t % 10) / 10.0;
}

double FirstValueLine(double viewMin, double step) {
    // Adding just under 1 rounds a non-negative quotient up yet leaves an exact multiple alone;
    // for negative ones truncation already moves up. 19.05 / 0.2 = 95.25 becomes 96, so the line
    // is 19.2.
    double s = viewMin >= 0 ? TruncToInt(viewMin / step + 0.999999) * step : TruncToInt(viewMin / step) * step;
    return SnapToStep(s, step);
}

// Formats each grid line once to find the widest text, then builds a printf format of that width
// so the labels align, such as "%5.1f" when the widest is "-23.0".
LabelFormat ValueLabelFormat(double viewMin, double viewMax, const ValueStep& step) {
    LabelFormat f;
    int longest = 0;
    double s = FirstValueLine(viewMin, step.step);
    for (int guard = 0; s <= viewMax && guard < 100000; ++guard, s += step.step) {
        char buf[20];
        // snprintf returns the length the full text would need, so the result is limited to the 19
        // characters that fit in buf.
        const int n = std::snprintf(buf, sizeof buf, "%.*f", step.decimals, s);
        longest = std::max(longest, std::min(n, 19));
    }
    char fmt[16];
    std::snprintf(fmt, sizeof fmt, "%%%d.%df", longest, step.decimals);
    f.format = fmt;
    f.length = longest;
    return f;
}

// Picks the first step whose sevenfold exceeds the span. The comparison is strict: a span of 69
// takes 10, but 70 takes 20.
uint32_t TimeGridStep(uint32_t span) {
    static const uint32_t steps[] = {1,         2,         3,         5,         10,         20,        30,
                                     60,        120,       180,       300,       600,        1200,      1800,
                                     3600,      7200,      10800,     14400,     21600,      28800,     43200,
                                     86400,     172800,    432000,    864000,    1296000,    2592000,   5184000,
                                     7776000,   10368000,  15552000,  31536000,  63072000,   157680000, 315360000};
    for (uint32_t s : steps)
        if (uint64_t(s) * 7 > span) return s;
    // Reached from a span of 7 * 315360000 upward. Once the quotient exceeds the last table entry,
    // FirstTimeGridLine has no rounding rule for it and returns nullopt.
    return span / 7;
}

// Moves one step past the view start, then rounds down in local time to the unit the step belongs
// to. Its cases must cover the steps in TimeGridStep's table.
std::optional<int64_t> FirstTimeGridLine(uint32_t viewStart, uint32_t step, int dstNow) {
    const int64_t t = int64_t(viewStart) + step;
    qx::time::LocalTime l = qx::time::toLocal(t);
    auto build = [&](int month, int day, int hour, int minute, int second) {
        return qx::time::fromLocal(l.year, month, day, hour, minute, second, dstNow);
    };
    switch (step) {
    case 1: case 2: case 3: case 5: case 10: case 20: case 30:
        // Only steps below a minute round to a multiple of themselves: :17 with step 10 becomes
        // :10. Longer steps just clear the smaller fields, so a 300 second step from 9:06:10
        // starts at 9:11:00.
        return build(l.month, l.day, l.hour, l.minute, l.second - l.second % int(step));
    case 60: case 120: case 180: case 300: case 600: case 1200: case 1800:
        return build(l.month, l.day, l.hour, l.minute, 0);
    case 3600: case 7200: case 10800: case 14400: case 21600: case 28800: case 43200:
        return build(l.month, l.day, l.hour, 0, 0);
    case 86400: case 172800: case 432000: case 864000: case 1296000:
        return build(l.month, l.day, 0, 0, 0);
    case 2592000: case 5184000: case 7776000: case 10368000: case 15552000:
        return build(l.month, 1, 0, 0, 0);
    case 31536000: case 63072000: case 157680000: case 315360000:
        return build(1, 1, 0, 0, 0);
    default: return std::nullopt;
    }
}

std::string TimeLabel(int64_t t) {
    const qx::time::LocalTime l = qx::time::toLocal(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2d:%02d'%02d", l.hour, l.minute, l.second);
    return buf;
}

int TimeToX(const GraphBuffer& b, const QRect& plot, int64_t t) {
    if (b.secondsPerPixel == 0) return plot.x();
    // The signed 64-bit difference lets a time before the view start fall left of the plot instead
    // of wrapping.
    return clampToInt(plot.x() + double(t - int64_t(b.viewTimeStart)) / b.secondsPerPixel);
}

int ValueToY(const GraphBuffer& b, const QRect& plot, double v) {
    if (b.valuePerPixel == 0) return bottomEdge(plot);
    // Pixel rows grow downward, so the value's height above the view minimum is subtracted from
    // the bottom edge.
    return clampToInt(bottomEdge(plot) - (v - b.viewValueMin) / b.valuePerPixel);
}

bool MarkersShown(uint32_t timeStep, double secondsPerPixel) {
    return secondsPerPixel > 0 && timeStep / secondsPerPixel > 3;
}

bool IsPointValid(int16_t raw, int typeCode) {
    if (uint16_t(raw) == 0x8000) return false;
    // Type 14 is checked under the rules of type 13.
    return IsValidRawValue(uint16_t(raw), typeCode == 14 ? 13 : typeCode);
}

// Clips against one edge at a time, and each pass works on the ends left by the previous one. With
// the left edge at 0, (-10,10) to (10,30) starts at (0,20) afterwards.
Clipped ClipSegment(const QRect& plot, QPoint a, QPoint b) {
    Clipped c;
    double x1 = a.x(), y1 = a.y(), x2 = b.x(), y2 = b.y();
    const double L = plot.x(), R = rightEdge(plot), B = bottomEdge(plot), T = plot.y();
    auto atX = [&](double edge, double& px, double& py) {
        py = (x2 == x1) ? y1 : y1 + (edge - x1) * (y2 - y1) / (x2 - x1);
        px = edge;
    };
    auto atY = [&](double edge, double& px, double& py) {
        // A slope of 0 stands for a vertical line, which keeps its x. A horizontal line never gets
        // here, since both its ends lie on the same side of the edge.
        const double slope = (x2 == x1) ? 0 : (y2 - y1) / (x2 - x1);
        px = slope == 0 ? x1 : x1 + (edge - y1) / slope;
        py = edge;
    };
    // Left, right, bottom, top.
    for (int edge = 0; edge < 4; ++edge) {
        auto beyond = [&](double x, double y) {
            switch (edge) {
            case 0: return x < L;
            case 1: return x > R;
            case 2: return y > B;
            default: return y < T;
            }
        };
        const bool out1 = beyond(x1, y1), out2 = beyond(x2, y2);
        // An earlier pass may already have set endMoved, so it has meaning only when drawn is
        // true.
        if (out1 && out2) return c;
        if (!out1 && !out2) continue;
        double nx, ny;
        const double e = edge == 0 ? L : edge == 1 ? R : edge == 2 ? B : T;
        if (edge < 2) atX(e, nx, ny);
        else atY(e, nx, ny);
        if (out1) x1 = nx, y1 = ny;
        else x2 = nx, y2 = ny, c.endMoved = true;
    }
    c.drawn = true;
    c.a = QPoint(clampToInt(x1), clampToInt(y1));
    c.b = QPoint(clampToInt(x2), clampToInt(y2));
    return c;
}

// The number of pixels that covers half a unit, but at least 20. A range of 2 over 200 pixels
// gives 0.5 / 0.01 = 50. Without a height or a value range it is INT_MAX, which makes DragZoom
// reject the drag.
int ZoomTolerance(const GraphBuffer& b, const QRect& plot) {
    const double h = std::abs(plot.height());
    const double p = h > 0 ? std::fabs(b.viewValueMax - b.viewValueMin) / h : 0;
    const int t = p > 0 ? TruncToInt(0.5 / p) : INT_MAX;
    return std::max(t, 20);
}

// Only computes the new view; b stays unchanged. Moving past the tolerance on one axis is enough,
// but the release point must lie inside the plot.
std::optional<View> DragZoom(const GraphBuffer& b, const QRect& plot, QPoint start, QPoint end) {
    const double h = std::abs(plot.height());
    const double p = h > 0 ? std::fabs(b.viewValueMax - b.viewValueMin) / h : 0;
    const int tol = ZoomTolerance(b, plot);
    if ((std::abs(end.x() - start.x()) <= tol && std::abs(end.y() - start.y()) <= tol) || !inside(plot, end))
        return std::nullopt;
    if (std::abs(end.y() - start.y()) * p < 2.5) {
        const int dir = end.y() >= start.y() ? 1 : -1;  // from start toward end
        // Pushes both ends apart a pixel at a time until they cover 2.5 units. An end at the
        // plot's border stays there while the other goes on, and the step limit stops the loop
        // when the plot covers less than that.
        for (int steps = 0; std::abs(end.y() - start.y()) * p < 2.5 && steps <= plot.height(); ++steps) {
            const QPoint s(start.x(), start.y() - dir), e(end.x(), end.y() + dir);
            if (inside(plot, s)) start = s;
            if (inside(plot, e)) end = e;
        }
    }
    const int left = std::min(start.x(), end.x()), right = std::max(start.x(), end.x());
    const int top = std::min(start.y(), end.y()), bottom = std::max(start.y(), end.y());
    int64_t t1 = int64_t(b.viewTimeStart) + int64_t((left - plot.x()) * b.secondsPerPixel);
    int64_t t2 = int64_t(b.viewTimeStart) + int64_t((right - plot.x()) * b.secondsPerPixel);
    // Columns that fall in the same second would give an empty view, so the end is moved later, or
    // the start earlier once the end is at the full range's limit.
    while (t2 - t1 < 1) {
        bool moved = false;
        if (t2 < int64_t(b.fullTimeEnd)) ++t2, moved = true;
        if (t2 - t1 < 1 && t1 > int64_t(b.fullTimeStart)) --t1, moved = true;
        if (!moved) break;
    }
    View v;
    v.timeStart = uint32_t(t1);
    v.timeEnd = uint32_t(t2);
    // The maximum is measured down from the top edge and the minimum up from the bottom edge.
    v.valueMax = b.viewValueMax - (top - plot.y()) * b.valuePerPixel;
    v.valueMin = b.viewValueMin + (bottomEdge(plot) - bottom) * b.valuePerPixel;
    return v;
}

}  // namespace sorel::graph
