// Frame times of full trend-graph draws (Release build target: 95th percentile
// at most 16 ms per frame, else exit code 2).
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "sorel/diagnostics/monitor/gra_area.h"

namespace {

// Times 200 draws of a CGraArea into an in-memory image, once with one series of 16000 points and
// once with 16 series of 1000, so both loads hold the same number of points. It prints the median
// and 95th percentile of each and returns 2 when either percentile is above 16 ms.
constexpr int kFrames = 200;
constexpr double kTargetMs = 16.0;

struct Result {
    double median, p95;
};

Result measure(int seriesCount, int points) {
    CGraArea g;
    g.resize(436, 250);  // the monitor's graph place
    g.backgroundColour = 0xD0D0D0;
    const uint32_t start = 1700000000;
    for (int s = 0; s < seriesCount; ++s) {
        auto& slot = g.series[s];
        slot.visible = 1;
        slot.colour = 0x101010u * uint32_t(s + 1);
        slot.timeStep = 1;
        slot.firstTime = start;
        // The count is kept in 16 bits, so points must not pass 65535.
        slot.pointCount = uint16_t(points);
        int made = 0;
        slot.points = CGraArea::GraphPoint::NewList(points, &made);
        int i = 0;
        // Follows the linked list to its null end. Series 2 at i = 10 gets 1200 + 20 + 15 + 3 =
        // 1238.
        for (auto* p = slot.points; p; p = p->next, ++i)
            p->value = int16_t(1000 + 200 + s * 10 + int(80 * std::sin(i / 50.0)) + (i % 7));
    }
    g.axes.SetFull(start - 1, start + uint32_t(points), 40, 10);
    QImage image(g.size(), QImage::Format_RGB32);
    std::vector<double> ms;
    for (int f = 0; f < kFrames; ++f) {
        const auto t0 = std::chrono::steady_clock::now();
        QPainter p(&image);
        g.Draw(p, true);
        p.end();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // With 200 sorted frames these are indexes 100 and 190, which leaves nine frames above the
    // percentile.
    return {ms[ms.size() / 2], ms[size_t(ms.size() * 0.95)]};
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Result one = measure(1, 16000);
    const Result many = measure(16, 1000);
    std::printf("1 series x 16000 points: median %.3f ms, 95th percentile %.3f ms\n", one.median, one.p95);
    std::printf("16 series x 1000 points: median %.3f ms, 95th percentile %.3f ms\n", many.median, many.p95);
    const bool ok = one.p95 <= kTargetMs && many.p95 <= kTargetMs;
    std::printf("target: 95th percentile at most %.0f ms per frame: %s\n", kTargetMs, ok ? "met" : "missed");
    return ok ? 0 : 2;
}
