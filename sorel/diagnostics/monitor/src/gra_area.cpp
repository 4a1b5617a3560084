/*
 * Plots lists of raw samples as lines over a time and value grid, and turns a mouse drag into a
 * zoom. The owner fills the public axes and series and asks for a repaint. Draw then fits the
 * visible spans, derives the grid steps and label format from them, and calls DrawGrid and
 * DrawSeries, which map to pixels through the same axes; the fitting must therefore come first.
 * The mouse handlers only keep a selection rectangle until the release, when EndDragZoom changes
 * the visible range.
 */
#include "sorel/diagnostics/monitor/gra_area.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <new>
#include <vector>

#include "sorel/core/chtype.h"
#include "sorel/core/format.h"

using namespace sorel::graph;

namespace {

// Room for the value labels left of the plot and the time labels below it.
constexpr int kLeftMargin = 44;
constexpr int kBottomMargin = 18;
// The top and right margins hold the parts of labels that stick out: half the height of a value
// label on the top line, and half the width of a time label near the right edge.
constexpr int kTopMargin = 8;
constexpr int kRightMargin = 26;

// One more than QRect::right(): a plot at x = 44 and 100 wide gives 144, not 143. The drawing and
// the mouse code count edges this way.
int rightEdge(const QRect& r) { return r.x() + r.width(); }
int bottomEdge(const QRect& r) { return r.y() + r.height(); }

}  // namespace

// Memory running out ends the list early instead of throwing, so the caller may get fewer than n
// nodes, with the number in made. For n of 0 the result is null.
CGraArea::GraphPoint* CGraArea::GraphPoint::NewList(int n, int* made) {
    GraphPoint* head = nullptr;
    GraphPoint* tail = nullptr;
    int count = 0;
    for (; count < n; ++count) {
        auto* p = new (std::nothrow) GraphPoint;
        if (!p) break;
        (tail ? tail->next : head) = p;
        tail = p;
    }
    if (made) *made = count;
    return head;
}

void CGraArea::GraphPoint::FreeList(GraphPoint* head) {
    while (head) {
        GraphPoint* next = head->next;
        delete head;
        head = next;
    }
}

// The colour is left as it was; the other fields return to their defaults.
void CGraArea::MonitorSlot::reset() {
    timeStep = firstTime = 0;
    pointCount = 0;
    visible = zoomEnabled = 0;
    points = nullptr;
    typeCode = 13;
}

CGraArea::CGraArea(QWidget* parent) : QWidget(parent) {
    for (auto& s : series) s.reset();
    font_.setFamilies({QStringLiteral("MS UI Gothic"), QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic")});
    font_.setPixelSize(12);
    font_.setWeight(QFont::Normal);
    // Tells Qt not to clear the widget before painting, so Draw has to cover the whole area, as it
    // does when full is true.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The graph owns the lists in its series, so the points an owner sets must come from NewList and
// must not be freed elsewhere.
CGraArea::~CGraArea() {
    for (auto& s : series) GraphPoint::FreeList(s.points);
}

QColor CGraArea::ToQColor(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Only the first two series are switched, and only if they hold a temperature; a type such as 208
// stays.
void CGraArea::SetFahrenheit(bool on) {
    fahrenheit = on;
    for (int i = 0; i < 2; ++i)
        if (series[i].typeCode == 13 || series[i].typeCode == 14) series[i].typeCode = on ? 14 : 13;
}

// Types 13 and 14 are both converted by the fahrenheit flag, not by their code. Unlisted types
// give 0.
double CGraArea::RawToValue(int16_t raw, int typeCode, int mode) const {
    switch (typeCode) {
    case 13:
    case 14: return fahrenheit ? FahrenheitRawToDouble(uint16_t(raw)) : CelsiusRawToDouble(uint16_t(raw));
    case 208: return RawToHumidity(uint16_t(raw), mode);
    case 209: return RawToHumidity(uint16_t(raw), 0);
    default: return 0;
    }
}

// A widget of 400 by 200 gives a plot at (44, 8) of 330 by 174. The minimum of 1 keeps the plot
// from being empty in a very small widget.
QRect CGraArea::PlotRect() const {
    return QRect(kLeftMargin, kTopMargin, std::max(1, width() - kLeftMargin - kRightMargin),
                 std::max(1, height() - kTopMargin - kBottomMargin));
}

bool CGraArea::Draw(QPainter& p, bool full) {
    const QRect plot = PlotRect();
    // Integer division: a width of 400 with the plot's edge at 374 gives 1 + 1 = 2.
    markerHalfSize = width() / std::max(1, rightEdge(plot)) + 1;
    if (full) {
        p.fillRect(rect(), palette().window());
        p.setPen(ToQColor(gridColour));
        p.setBrush(ToQColor(backgroundColour));
        p.drawRect(plot.adjusted(0, 0, -1, -1));
        p.fillRect(plot, ToQColor(backgroundColour));
    }
    if (!axes.Valid()) return false;
    // Value scale.
    const double span = axes.FitValueSpan(plot.height());
    const ValueStep step = CalcValueStep(span);
    valueStep = step.step;
    const LabelFormat lf = ValueLabelFormat(axes.viewValueMin, axes.viewValueMax, step);
    valueLabelFormat = QString::fromStdString(lf.format);
    const QFontMetrics fm(font_);
    valueLabelWidth = fm.averageCharWidth() * lf.length;
    // Time step.
    const uint32_t tspan = axes.FitTimeSpan(plot.width());
    timeGridStep = TimeGridStep(tspan);
    // When no first line is given for this step, the previous timeGridStart stays in use.
    if (auto first = FirstTimeGridLine(axes.viewTimeStart, timeGridStep, IsDaylightSavingNow())) timeGridStart = *first;
    if (full) {
        DrawGrid(p, plot, step.decimals);
        p.save();
        // One pixel larger than the plot, because points on the right and bottom edges lie at x +
        // width and y + height.
        p.setClipRect(QRect(plot.x(), plot.y(), plot.width() + 1, plot.height() + 1));
        // Drawn from the last to the first, so series 0 ends up on top.
        for (int i = kSeries - 1; i >= 0; --i)
            if (series[i].visible) DrawSeries(p, plot, series[i]);
        p.restore();
    }
    return true;
}

void CGraArea::DrawGrid(QPainter& p, const QRect& plot, int decimals) {
    (void)decimals;
    p.setFont(font_);
    const QFontMetrics fm(font_);
    const int charW = fm.averageCharWidth();
    const int textH = fm.height();
    const QPen grid(ToQColor(gridColour), 1);
    const QColor text = palette().color(QPalette::WindowText);
    const int left = plot.x(), top = plot.y(), right = rightEdge(plot), bottom = bottomEdge(plot);
    // Time grid.
    for (int64_t t = std::max<int64_t>(timeGridStart, 0); t <= int64_t(axes.viewTimeEnd); t += timeGridStep) {
        // The first line may lie on or before the left edge, and nothing is drawn there.
        if (t <= int64_t(axes.viewTimeStart)) continue;
        const int x = TimeToX(axes, plot, t);
        p.setPen(grid);
        p.drawLine(x, top, x, bottom);
        p.setPen(text);
        const QString label = QString::fromStdString(TimeLabel(t));
        // The label is eight characters wide and starts half of that left of its line, which
        // centres it.
        p.drawText(QRect(x - (8 * charW) / 2, bottom + 2, 8 * charW + 4, textH), Qt::AlignLeft | Qt::AlignTop, label);
    }
    // Value grid.
    const QByteArray fmt = valueLabelFormat.toLatin1();
    // Ends the loop even if the step is too small to move s forward.
    int guard = 0;
    for (double s = FirstValueLine(axes.viewValueMin, valueStep); s <= axes.viewValueMax && guard < 10000;
         s += valueStep, ++guard) {
        const int y = ValueToY(axes, plot, s);
        if (y > bottom) continue;
        p.setPen(grid);
        p.drawLine(left, y, right, y);
        char buf[32];
        std::snprintf(buf, sizeof buf, fmt.constData(), s);
        // A label is centred on its line unless it would pass the bottom edge. With height 13 and
        // bottom 182, a line at y = 100 puts the label top at 93, while one at 180 moves it up to
        // 169.
        const int labelTop = bottom < y + textH / 2 ? bottom - textH : y - (textH + 1) / 2;
        p.setPen(text);
        p.drawText(QRect(std::max(0, left - valueLabelWidth - 3), labelTop, valueLabelWidth + 2, textH),
                   Qt::AlignRight | Qt::AlignTop, QString::fromLatin1(buf));
    }
}

void CGraArea::DrawSeries(QPainter& p, const QRect& plot, const MonitorSlot& s) {
    p.setPen(QPen(ToQColor(s.colour), 1));
    const bool markers = MarkersShown(s.timeStep, axes.secondsPerPixel);
    std::vector<QLine> lines;
    lines.reserve(size_t(s.pointCount) * (markers ? 3 : 1));
    const GraphPoint* node = s.points;
    bool havePrevious = false;
    QPoint previous;
    const int m = markerHalfSize;
    for (int i = 0; i < s.pointCount && node; ++i, node = node->next) {
        if (!IsPointValid(node->value, s.typeCode)) {
            // An invalid sample breaks the line, so the points on either side of it are not
            // joined.
            havePrevious = false;
            continue;
        }
        // The time counts every position, invalid samples included, so a gap keeps its true width.
        const int64_t t = int64_t(s.firstTime) + int64_t(i) * s.timeStep;
        const QPoint pt(TimeToX(axes, plot, t), ValueToY(axes, plot, RawToValue(node->value, s.typeCode, 1)));
        const Clipped c = ClipSegment(plot, havePrevious ? previous : pt, pt);
        if (c.drawn) {
            // The first point after a gap makes a segment without length; it becomes a short
            // diagonal stroke so that it still shows.
            if (c.a == c.b) lines.emplace_back(c.a, c.a + QPoint(1, 1));
            else lines.emplace_back(c.a, c.b);
            // An end moved onto an edge by clipping is not a real sample and gets no marker.
            if (markers && !c.endMoved) {
                lines.emplace_back(QPoint(c.b.x() - m, c.b.y()), QPoint(c.b.x() + m + 1, c.b.y()));
                lines.emplace_back(QPoint(c.b.x(), c.b.y() - m), QPoint(c.b.x(), c.b.y() + m + 1));
            }
        }
        // The unclipped point is kept, so the next segment starts with its true slope.
        previous = pt;
        havePrevious = true;
    }
    p.drawLines(lines.data(), int(lines.size()));
}

void CGraArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Draw(p, true);
    if (dragging_ && !selection_.isNull()) {
        // XOR with the white dragColour inverts what lies beneath, so the frame shows on any plain
        // black or white ground.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.setPen(QPen(ToQColor(dragColour), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(selection_);
    }
}

void CGraArea::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    bool any = false;
    // Dragging works if at least one series allows zooming.
    for (const auto& s : series) any = any || s.zoomEnabled;
    if (!any) return;
    dragStart_ = e->position().toPoint();
    selection_ = QRect();
    dragging_ = true;
    setCursor(Qt::CrossCursor);
    // The grab brings the release here even when the button goes up outside the widget.
    // mouseReleaseEvent must give it back.
    grabMouse();
}

void CGraArea::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return;
    const QPoint pt = e->position().toPoint();
    const QRect plot = PlotRect();
    const bool in = pt.x() >= plot.x() && pt.x() < rightEdge(plot) && pt.y() >= plot.y() && pt.y() < bottomEdge(plot);
    // A move outside the plot, or level with the start point, is ignored and the last rectangle
    // stays on screen.
    if (!in || pt.x() == dragStart_.x() || pt.y() == dragStart_.y()) return;
    selection_ = QRect(dragStart_, pt).normalized();
    update();
}

void CGraArea::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_ || e->button() != Qt::LeftButton) return;
    releaseMouse();
    EndDragZoom(e->position().toPoint());
}

void CGraArea::EndDragZoom(QPoint release) {
    setCursor(Qt::ArrowCursor);
    const QRect plot = PlotRect();
    // The zoom is worked out from the release point, not from selection_. When DragZoom gives
    // nothing the view stays as it is, but the drag still ends below.
    if (auto v = DragZoom(axes, plot, dragStart_, release)) axes.SetView(v->timeStart, v->timeEnd, v->valueMax, v->valueMin);
    dragging_ = false;
    selection_ = QRect();
    if (parentWidget()) parentWidget()->update();
    repaint();
}
