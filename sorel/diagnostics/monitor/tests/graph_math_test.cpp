// The trend graph's rules as tables.
#include "sorel/diagnostics/monitor/graph_math.h"

#include <gtest/gtest.h>

#include "platform/time/time.h"

using namespace sorel::graph;

// Checks that a narrow value view is widened around its centre, or against a limit of the full
// range, and that the scale follows the widened span.
TEST(GraphMath, ValueSpanFitting) {
    struct Case {
        double fullMax, fullMin, viewMax, viewMin, wantMax, wantMin, span;
    };
    const Case cases[] = {
        {100, 0, 20.6, 19.4, 21, 19, 2},        // below 2 becomes 2 around the centre
        {100, 19.5, 20.6, 19.4, 21.5, 19.5, 2}, // kept inside the full range at the bottom
        {20.5, 0, 20.4, 19.8, 20.5, 18.5, 2},   // and at the top
        {100, 0, 30, 10, 30, 10, 20},           // 2 or more stays
    };
    for (const Case& c : cases) {
        GraphBuffer b;
        // SetFull overwrites the view, so it has to come before SetView.
        b.SetFull(0, 100, c.fullMax, c.fullMin);
        b.SetView(0, 100, c.viewMax, c.viewMin);
        // FitValueSpan divides by the height plus 1, so 199 gives the divisor of 200 expected
        // below.
        EXPECT_DOUBLE_EQ(b.FitValueSpan(199), c.span);
        EXPECT_DOUBLE_EQ(b.viewValueMax, c.wantMax);
        EXPECT_DOUBLE_EQ(b.viewValueMin, c.wantMin);
        EXPECT_DOUBLE_EQ(b.valuePerPixel, c.span / 200);
    }
}

// The first view has centre 1502 and grows to 1497 to 1507. The other two would pass a limit of
// the full range, so they are placed against its start and its end.
TEST(GraphMath, TimeSpanFitting) {
    GraphBuffer b;
    b.SetFull(1000, 2000, 1, 0);
    b.SetView(1500, 1504, 1, 0);
    EXPECT_EQ(b.FitTimeSpan(200), 10u);
    EXPECT_EQ(b.viewTimeStart, 1497u);
    EXPECT_EQ(b.viewTimeEnd, 1507u);
    EXPECT_DOUBLE_EQ(b.secondsPerPixel, 10.0 / 201);
    // The fit changed the view in place, so each case sets its own again.
    b.SetView(1000, 1002, 1, 0);
    b.FitTimeSpan(200);
    EXPECT_EQ(b.viewTimeStart, 1000u);
    EXPECT_EQ(b.viewTimeEnd, 1010u);
    b.SetView(1998, 2000, 1, 0);
    b.FitTimeSpan(200);
    EXPECT_EQ(b.viewTimeStart, 1990u);
    EXPECT_EQ(b.viewTimeEnd, 2000u);
}

TEST(GraphMath, ValueStepsOneTwoFive) {
    struct Case {
        double span, step;
        int decimals;
    };
    // Several spans sit on or just past a boundary: 2 still fits 2 and gives 0.2, while 2.1 needs
    // 5 and gives 0.5. 5001 is beyond 5 * 1000 and takes the capped step.
    const Case cases[] = {{2, 0.2, 1},     {2.1, 0.5, 1},    {5.1, 1, 1},         {5001, 1000, 1},
                          {0.0005, 0.0001, 4}, {0.003, 0.0005, 4}, {0.05, 0.005, 3}, {120, 20, 1}};
    for (const Case& c : cases) {
        const ValueStep s = CalcValueStep(c.span);
        // The unit is built by repeated multiplication from 0.001, which has no exact binary form,
        // so the step is compared with a tolerance.
        EXPECT_NEAR(s.step, c.step, 1e-12) << c.span;
        EXPECT_EQ(s.decimals, c.decimals) << c.span;
    }
    EXPECT_EQ(ValueLabelFormat(-23.5, -16.8, CalcValueStep(6.7)).format, "%5.1f");
    // The step is 20, so the widest label is "140.0"; 150 itself is not a grid line.
    EXPECT_EQ(ValueLabelFormat(0, 150, CalcValueStep(150)).format, "%5.1f");
}

TEST(GraphMath, SnapToStep) {
    struct Case {
        double x, step, want;
    };
    // The negative case shows the cut toward zero: -1.37 is -13 tenths, the remainder by 2 is -1,
    // and -12 tenths remain.
    const Case cases[] = {{1.237, 0.01, 1.23}, {1.237, 0.05, 1.20}, {1.27, 0.1, 1.2},  {1.37, 0.2, 1.2},
                          {17.3, 0.5, 17.0},   {-1.37, 0.2, -1.2},  {25.0, 5, 25.0}};
    for (const Case& c : cases) EXPECT_NEAR(SnapToStep(c.x, c.step), c.want, 1e-9) << c.x << " " << c.step;
    EXPECT_NEAR(FirstValueLine(19.05, 0.2), 19.2, 1e-9);
    // A negative minimum is truncated toward zero, which moves the first line up into the view.
    EXPECT_NEAR(FirstValueLine(-23.5, 1), -23, 1e-9);
}

TEST(GraphMath, TimeGrid) {
    struct Case {
        uint32_t span, step;
    };
    // 1260 is exactly 7 * 180, and the strict comparison moves it on to 300. The last span runs
    // off the table, and its seventh happens to equal the last entry.
    const Case cases[] = {{1260, 300}, {60, 10}, {69, 10}, {70, 20}, {7, 2}, {86400, 14400},
                          {7u * 315360000u, 315360000u}};
    for (const Case& c : cases) EXPECT_EQ(TimeGridStep(c.span), c.step) << c.span;

    // Grid lines are rounded in local time, so the zone is pinned; this one is nine hours ahead of
    // UTC with no daylight saving.
    qx::time::ScopedTimeZone zone("JST-9");
    const uint32_t start = uint32_t(qx::time::fromLocal(2024, 5, 6, 9, 5, 7));
    EXPECT_EQ(FirstTimeGridLine(start, 300, 0), qx::time::fromLocal(2024, 5, 6, 9, 10, 0, 0));  // 9:10:07 to the minute
    EXPECT_EQ(FirstTimeGridLine(start, 10, 0), qx::time::fromLocal(2024, 5, 6, 9, 5, 10, 0));   // 9:05:17 to the ten seconds
    EXPECT_EQ(FirstTimeGridLine(start, 3600, 0), qx::time::fromLocal(2024, 5, 6, 10, 0, 0, 0));
    EXPECT_EQ(FirstTimeGridLine(start, 86400, 0), qx::time::fromLocal(2024, 5, 7, 0, 0, 0, 0));
    // Thirty days after 6 May is 5 June, which rounds down to the first of that month.
    EXPECT_EQ(FirstTimeGridLine(start, 2592000, 0), qx::time::fromLocal(2024, 6, 1, 0, 0, 0, 0));
    EXPECT_EQ(FirstTimeGridLine(start, 31536000, 0), qx::time::fromLocal(2025, 1, 1, 0, 0, 0, 0));
    // A step that is not in the table has no rounding rule.
    EXPECT_FALSE(FirstTimeGridLine(start, 17, 0));
    EXPECT_EQ(TimeLabel(start), " 9:05'07");
    EXPECT_EQ(TimeLabel(start + 3 * 3600), "12:05'07");
}

TEST(GraphMath, MarkersAndPoints) {
    // One second covers about 0.1 pixel here, while 60 seconds in the next case cover about 9.6,
    // above the limit of 3.
    EXPECT_FALSE(MarkersShown(1, 2000.0 / 201));
    EXPECT_TRUE(MarkersShown(60, 1260.0 / 201));
    EXPECT_FALSE(IsPointValid(int16_t(0x8000), 13));
    EXPECT_TRUE(IsPointValid(1253, 13));
    EXPECT_TRUE(IsPointValid(1253, 14));  // a Fahrenheit series draws where a Celsius one does
    EXPECT_FALSE(IsPointValid(int16_t(0xEEEE), 14));
    EXPECT_TRUE(IsPointValid(1553, 209));
    EXPECT_FALSE(IsPointValid(1553, 42));

    GraphBuffer b;
    // 201 seconds over a width of 200 plus 1 make exactly one second per pixel, so the expected
    // columns can be read off directly.
    b.SetFull(1000, 1201, 10, 0);
    b.FitTimeSpan(200);
    b.FitValueSpan(100);
    const QRect plot(10, 5, 200, 100);
    EXPECT_EQ(TimeToX(b, plot, 1000), 10);
    // The end of the view lands one pixel past the right edge at 210, because the scale divides by
    // the width plus 1.
    EXPECT_EQ(TimeToX(b, plot, 1201), 211);
    EXPECT_EQ(ValueToY(b, plot, 0), 105);
    EXPECT_EQ(ValueToY(b, plot, 10), 105 - 101);
    // A buffer that was never fitted has zero scales, and the results fall back to the left and
    // bottom edges instead of dividing by zero.
    GraphBuffer zero;
    EXPECT_EQ(TimeToX(zero, plot, 5000), 10);
    EXPECT_EQ(ValueToY(zero, plot, 5), 105);
}

TEST(GraphMath, SegmentClipping) {
    const QRect plot(0, 0, 100, 50);  // right edge 100, bottom edge 50
    struct Case {
        QPoint a, b;
        bool drawn;
        QPoint wantA, wantB;
        bool endMoved;
    };
    const Case cases[] = {
        {{10, 10}, {20, 20}, true, {10, 10}, {20, 20}, false},
        {{-10, 10}, {-5, 20}, false, {}, {}, false},             // both beyond the left edge
        {{-10, 10}, {10, 30}, true, {0, 20}, {10, 30}, false},   // start moved onto the left edge
        {{90, 10}, {110, 30}, true, {90, 10}, {100, 20}, true},  // end moved onto the right edge
        {{10, 40}, {30, 60}, true, {10, 40}, {20, 50}, true},    // end below the bottom
        {{40, -20}, {40, 20}, true, {40, 0}, {40, 20}, false},   // a vertical line through the top
        {{10, 60}, {20, 70}, false, {}, {}, false},
    };
    for (const Case& c : cases) {
        const Clipped r = ClipSegment(plot, c.a, c.b);
        EXPECT_EQ(r.drawn, c.drawn);
        // The end points carry no result when nothing is drawn.
        if (!c.drawn) continue;
        EXPECT_EQ(r.a, c.wantA);
        EXPECT_EQ(r.b, c.wantB);
        EXPECT_EQ(r.endMoved, c.endMoved);
    }
}

// The scales come to about 9.95 seconds and 0.5 units per pixel.
TEST(GraphMath, ZoomByDragging) {
    const QRect plot(0, 0, 200, 200);
    GraphBuffer b;
    b.SetFull(1000, 3000, 100, 0);
    b.FitTimeSpan(plot.width());
    b.FitValueSpan(plot.height());
    EXPECT_EQ(ZoomTolerance(b, plot), 20);  // 0.5 / 0.5 = 1, at least 20
    // Movements of 5 and 2 pixels are both within the tolerance of 20.
    EXPECT_FALSE(DragZoom(b, plot, {10, 10}, {15, 12}));
    EXPECT_FALSE(DragZoom(b, plot, {10, 10}, {250, 100}));  // released outside the plot
    const auto v = DragZoom(b, plot, {20, 40}, {120, 140});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->timeStart, 1000u + uint32_t(20 * b.secondsPerPixel));
    EXPECT_EQ(v->timeEnd, 1000u + uint32_t(120 * b.secondsPerPixel));
    EXPECT_NEAR(v->valueMax, 100 - 40 * b.valuePerPixel, 1e-9);
    // The drag ends at row 140, which is 60 pixels above the bottom edge at 200.
    EXPECT_NEAR(v->valueMin, 0 + 60 * b.valuePerPixel, 1e-9);

    GraphBuffer narrow;
    narrow.SetFull(1000, 3000, 2, 0);
    narrow.FitTimeSpan(plot.width());
    narrow.FitValueSpan(plot.height());
    EXPECT_EQ(ZoomTolerance(narrow, plot), 50);
    // A flat drag is widened until it covers 2.5 units: here the whole height at most.
    const auto w = DragZoom(narrow, plot, {10, 100}, {150, 101});
    ASSERT_TRUE(w);
    // At 0.01 units per pixel, 2.5 units would take 250 rows, more than the plot has. The ends
    // stop at rows 0 and 199, which leaves about 1.99 units.
    EXPECT_GT(w->valueMax - w->valueMin, 1.9);
}
