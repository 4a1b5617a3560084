#pragma once
// The trend graph's rules as pure functions: fitting the visible spans to the
// plot, the 1-2-5 value steps and their labels, the time grid and its first
// line, the point mapping, segment clipping, markers and the zoom by dragging.
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <optional>
#include <string>

namespace sorel::graph {

// Full and visible ranges of both axes (values in display units, maximum at
// the top edge) and the scales the span fitting sets.
struct GraphBuffer {
    uint32_t fullTimeStart = 0, fullTimeEnd = 0, viewTimeStart = 0, viewTimeEnd = 0;
    double fullValueMax = 0, fullValueMin = 0, viewValueMax = 0, viewValueMin = 0;
    double secondsPerPixel = 0, valuePerPixel = 0;

    // The full range and the visible range alike (ends a zoom).
    void SetFull(uint32_t timeStart, uint32_t timeEnd, double valueMax, double valueMin);
    void SetView(uint32_t timeStart, uint32_t timeEnd, double valueMax, double valueMin);
    bool Valid() const { return fullTimeStart < fullTimeEnd && viewTimeStart < viewTimeEnd; }

    // A visible value span below 2 becomes 2 wide (kept inside the full range);
    // valuePerPixel = span / (|h| + 1). Returns the span.
    double FitValueSpan(int plotHeight);
    // A visible time span below 10 s becomes 10 s (kept inside the full range);
    // secondsPerPixel = span / (|w| + 1). Returns the span.
    uint32_t FitTimeSpan(int plotWidth);
};

struct ValueStep {
    double step = 0;
    int decimals = 1;
};
// The 1-2-5 step of a visible value span, with the decimals of its labels.
ValueStep CalcValueStep(double span);
// A value lowered onto the grid of the step.
double SnapToStep(double x, double step);
// The first value grid line at or near the visible minimum.
double FirstValueLine(double viewMin, double step);
// "%N.Df" for the widest label of the lines from the first to the maximum.
struct LabelFormat {
    std::string format;
    int length = 0;
};
LabelFormat ValueLabelFormat(double viewMin, double viewMax, const ValueStep& step);

// The time grid step for a visible span in seconds.
uint32_t TimeGridStep(uint32_t span);
// The first grid line: the local calendar time of viewStart + step rounded down
// as the step asks (with the daylight flag given); nullopt for a step outside
// the list (the caller keeps its previous line).
std::optional<int64_t> FirstTimeGridLine(uint32_t viewStart, uint32_t step, int dstNow);
// " 9:05'07": the local clock time of t in eight characters.
std::string TimeLabel(int64_t t);

// The point mapping, cut to whole pixels.
int TimeToX(const GraphBuffer& b, const QRect& plot, int64_t t);
int ValueToY(const GraphBuffer& b, const QRect& plot, double v);
// Markers are drawn when points lie more than 3 pixels apart.
bool MarkersShown(uint32_t timeStep, double secondsPerPixel);
// A point of a series of this type code counts (type 14 as 13).
bool IsPointValid(int16_t raw, int typeCode);

// A segment clipped to the plot (left, right, bottom, top edges in turn).
struct Clipped {
    bool drawn = false;
    QPoint a, b;
    bool endMoved = false;  // the end point was moved onto an edge
};
Clipped ClipSegment(const QRect& plot, QPoint a, QPoint b);

// The zoom tolerance in pixels: 0.5 / (value units per pixel), at least 20.
int ZoomTolerance(const GraphBuffer& b, const QRect& plot);
// The visible range a drag from start to end asks for; nothing when the drag
// is too small or ends outside the plot.
struct View {
    uint32_t timeStart, timeEnd;
    double valueMax, valueMin;
};
std::optional<View> DragZoom(const GraphBuffer& b, const QRect& plot, QPoint start, QPoint end);

}  // namespace sorel::graph
