#pragma once
// The trend graph of the current-value monitor: up to 16 series of raw
// samples at a fixed time step, drawn against a clock-time axis and a value
// axis with a 1-2-5 step; the user zooms into a rectangle by dragging with the
// left button until the owner sets new data. Its labels lie inside the
// control, left of and below the plot.
#include <QFont>
#include <QWidget>

#include <cstdint>

#include "sorel/diagnostics/monitor/graph_math.h"

class QPainter;

class CGraArea : public QWidget {
public:
    static constexpr int kSeries = 16;
    static constexpr int16_t kNoValue = int16_t(0x8000);

    // One raw sample of a series and its successor.
    struct GraphPoint {
        int16_t value = kNoValue;
        GraphPoint* next = nullptr;
        // n nodes linked in order; `made` gets the number made.
        static GraphPoint* NewList(int n, int* made);
        static void FreeList(GraphPoint* head);
    };
    struct MonitorSlot {
        uint32_t timeStep = 0;
        uint32_t firstTime = 0;
        GraphPoint* points = nullptr;
        uint16_t pointCount = 0;
        uint8_t typeCode = 13;
        int visible = 0;
        uint32_t colour = 0xFFFFFF;
        int zoomEnabled = 0;
        // Does not free the list.
        void reset();
    };

    explicit CGraArea(QWidget* parent = nullptr);
    ~CGraArea() override;

    void SetFahrenheit(bool on);
    double RawToValue(int16_t raw, int typeCode, int mode) const;
    // Draws the whole control; false when the axes are not valid (only the
    // background is drawn then).
    bool Draw(QPainter& painter, bool full);
    // The plot within the control: the control without its label margins.
    QRect PlotRect() const;
    bool Dragging() const { return dragging_; }
    QRect Selection() const { return selection_; }

    uint32_t backgroundColour = 0xFFFFFF;
    uint32_t gridColour = 0x808080;
    uint32_t dragColour = 0xFFFFFF;
    sorel::graph::GraphBuffer axes;
    MonitorSlot series[kSeries];
    int markerHalfSize = 2;
    uint32_t timeGridStep = 1;
    int64_t timeGridStart = 0;
    double valueStep = 0;
    QString valueLabelFormat;
    int valueLabelWidth = 0;
    bool fahrenheit = false;

    static QColor ToQColor(uint32_t colourRef);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void DrawGrid(QPainter& p, const QRect& plot, int decimals);
    void DrawSeries(QPainter& p, const QRect& plot, const MonitorSlot& s);
    void EndDragZoom(QPoint release);

    QFont font_;
    bool dragging_ = false;
    QPoint dragStart_;
    QRect selection_;
};
