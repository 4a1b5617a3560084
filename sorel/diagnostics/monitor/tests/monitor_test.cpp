// The current-value monitor and its settings dialog offscreen, against a
// simulated Pimra logger on vendor USB through the real library, on the fake
// clock; and the graph control drawn into an image.
#include "sorel/diagnostics/monitor/current_monitor.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/form.h"
#include "platform/ui/qt_host.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/comm/testing/comm_rig.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/diagnostics/monitor/gra_area.h"

using namespace sorel::testing;
using namespace sorel::monitor;
using qx::sim::DeviceState;
using qx::ui::FakeDialog;

namespace {

uint16_t celsius(double v) { return uint16_t(int16_t(v * 10 + (v < 0 ? -0.5 : 0.5)) + 1000); }

// The rig is shared by the whole suite and reset before each test, while the scripted host is new
// for each test. SetUp lists one logger, and open() builds a monitor on it that moves only when a
// test calls PollCurrentValue.
class Monitor : public ::testing::Test {
protected:
    static void SetUpTestSuite() { usb_ = new CommRig; }
    static void TearDownTestSuite() {
        delete usb_;
        usb_ = nullptr;
    }
    void SetUp() override {
        usb_->reset();
        // Waits inside the library run this hook, so Qt events are still delivered while a reading
        // blocks. The test that closes the window in the middle of a retry depends on it.
        qx::sync::installPumpHook([] { QCoreApplication::processEvents(); });
        std::lock_guard lock(DeviceListMutex());
        DeviceEntry e;
        e.serial = kPimraSerial;
        // Type 13 makes both channels temperature channels, which is why the expected texts end in
        // °C.
        e.chType[0] = e.chType[1] = 13;
        std::strcpy(e.deviceName, "rig");
        g_deviceList = {e};
    }
    void TearDown() override {
        qx::sync::installPumpHook({});
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(host.problems().empty()) << host.problems().front();
    }
    DeviceState& state() { return usb_->logger(kPimraSerial).model->device(); }
    // A monitor whose 1000 ms timer stays out of the way: the test ticks it.
    CCurrentMonitor* open(uint32_t serial = kPimraSerial) {
        DeviceEntry e;
        {
            // The entry is copied under the list's lock, and the lock is given up before the
            // monitor is built from the copy.
            std::lock_guard lock(DeviceListMutex());
            e = g_deviceList[0];
        }
        e.serial = serial;
        auto* m = new CCurrentMonitor(&e);
        EXPECT_TRUE(m->timerRunning());
        // With the timers stopped, a call to processEvents cannot slip in a tick of its own and
        // upset the read counts.
        for (QTimer* t : m->findChildren<QTimer*>()) t->stop();
        return m;
    }
    // Declared before the scope that installs it, so on destruction the scope ends first, while
    // the host it refers to still exists.
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    static CommRig* usb_;
};
CommRig* Monitor::usb_ = nullptr;

}  // namespace

TEST_F(Monitor, FirstTickReadsAtOnceThenEveryInterval) {
    qx::time::ScopedFakeTime time;
    // Successive readings take successive entries, so the second reading can be told from the
    // first by its values.
    state().setCurrentPattern({{celsius(21.5), celsius(-12.3)}, {celsius(22.0), celsius(-12.0)}});
    const int before = state().currentReads();
    QPointer<CCurrentMonitor> m = open();
    m->PollCurrentValue();
    // The first tick reads without waiting for the interval to pass.
    EXPECT_EQ(state().currentReads(), before + 1);
    EXPECT_EQ(m->form().text(CCurrentMonitor::kValues), " 21.5°C\n-12.3°C");
    // Nineteen characters is the time alone; a failed reading adds " Error" after it, as checked
    // further down.
    EXPECT_EQ(m->form().text(CCurrentMonitor::kTime).size(), 19);
    // Ticks at 1 to 59 seconds fall short of the default interval of 60, so the count must stand
    // still. The advance after the loop makes the next reading due.
    for (int s = 1; s < 60; ++s) {
        time.fake().advanceMs(1000);
        m->PollCurrentValue();
    }
    EXPECT_EQ(state().currentReads(), before + 1);
    time.fake().advanceMs(1000);
    // The lock is taken: the reading is skipped and tried on the next tick.
    ASSERT_TRUE(AcquireCommLock(0));
    m->PollCurrentValue();
    EXPECT_EQ(state().currentReads(), before + 1);
    ReleaseCommLock();
    // The clock has not moved since the skipped tick, so this read shows that the reading stayed
    // due instead of waiting another 60 seconds.
    m->PollCurrentValue();
    EXPECT_EQ(state().currentReads(), before + 2);
    // Each channel keeps its own extremes: channel 1 saw 21.5 and 22.0, channel 2 saw -12.3 and
    // -12.0.
    EXPECT_EQ(m->form().text(CCurrentMonitor::kHigh), " 22.0°C / -12.0°C");
    EXPECT_EQ(m->form().text(CCurrentMonitor::kLow), " 21.5°C / -12.3°C");
    // Two readings, two samples: the tick that met the taken lock left no entry.
    EXPECT_EQ(m->history(0).size(), 2u);

    // A logger gone from the list: "Error", no values, a gap in the history.
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    time.fake().advanceMs(60000);
    m->PollCurrentValue();
    EXPECT_TRUE(m->form().text(CCurrentMonitor::kTime).endsWith(" Error"));
    EXPECT_EQ(m->form().text(CCurrentMonitor::kValues), "-----\n-----");
    EXPECT_EQ(m->history(0).back(), kInvalidSample);
    // The failed reading leaves the extremes as they were.
    EXPECT_EQ(m->form().text(CCurrentMonitor::kHigh), " 22.0°C / -12.0°C");
    m->close();
    // Deferred deletions wait for an event loop, and the test runs none, so it delivers them
    // itself. The QPointer then turns null, which proves that close() led to deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m.isNull());
}

TEST_F(Monitor, ValueTexts) {
    struct Case {
        uint16_t raw;
        int type;
        bool fahrenheit;
        const char* text;
    };
    // Raw values are tenths plus 1000. 1553 is 55.3, shown with its decimal for type 209 and as 55
    // for type 208; 1996 is 99.6 and gives 99, so the decimal is cut off, not rounded. 1253 is
    // 25.3°C, which is 77.54°F. The value 0xEEEE and the type 0 both give dashes.
    const Case cases[] = {
        {1553, 209, false, "55.3%"}, {1553, 208, false, " 55%"}, {1996, 208, false, " 99%"},
        {877, 13, false, "-12.3°C"}, {1253, 13, true, " 77.5°F"}, {0xEEEE, 13, false, "-----"},
        {1253, 0, false, "-----"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadingText(c.raw, c.type, c.fahrenheit), QString::fromUtf8(c.text)) << c.raw;
    // The number above bit 17 of the serial decides how the type passed in is used: 86 keeps 209
    // but turns 13 into 208, 29 gives 13 even when handed 209, and 60 leaves channel 1 without a
    // type.
    EXPECT_EQ(MonitorChannelTypes((86u << 17) | 1, 209).ch2, 209);
    EXPECT_EQ(MonitorChannelTypes((86u << 17) | 1, 13).ch2, 208);
    EXPECT_EQ(MonitorChannelTypes((29u << 17) | 1, 209).ch2, 13);
    EXPECT_EQ(MonitorChannelTypes((60u << 17) | 1, 13).ch1, 0);
    HighLow hl;
    const uint16_t a[2] = {0xEEEE, 1553}, b[2] = {celsius(3.5), 1400};
    // Channels are judged separately: 0xEEEE leaves channel 1 without extremes, while channel 2
    // takes 55.3 from the same update. The second update brings 3.5 and 40.0, so channel 2 ends
    // with high 55.3 and low 40.0.
    hl.Update(a, {13, 209}, false);
    EXPECT_FALSE(hl.valid[0]);
    hl.Update(b, {13, 209}, false);
    EXPECT_DOUBLE_EQ(hl.high[0], 3.5);
    EXPECT_DOUBLE_EQ(hl.high[1], 55.3);
    EXPECT_DOUBLE_EQ(hl.low[1], 40.0);
}

TEST_F(Monitor, AxisRange) {
    std::deque<uint16_t> h[2];
    double max = 0, min = 0;
    // With no samples at all the axis falls back to a fixed range of -50 to 150.
    GraphRange(h, {13, 13}, false, max, min);
    EXPECT_EQ(max, 150);
    EXPECT_EQ(min, -50);
    // The samples span only 0.7 degrees, from -20.5 to -19.8. The axis still gets 3 degrees of
    // room on each side, giving -23.5 and -16.8.
    for (double v : {-20.5, -19.8, -20.0}) PushSample(h[0], celsius(v), 13, 20);
    // These samples must not pull the range towards their raw value; the expected limits come from
    // channel 1 alone.
    for (int i = 0; i < 3; ++i) PushSample(h[1], 0x8000, 13, 20);  // a channel with no sensor
    GraphRange(h, {13, 13}, false, max, min);
    EXPECT_NEAR(max, -16.8, 1e-9);
    EXPECT_NEAR(min, -23.5, 1e-9);
    // The room above depends on the span: 50 degrees add 5, while the 150 degrees below add 3.75 +
    // 7.5 = 11.25.
    h[0] = {celsius(0), celsius(50)};
    GraphRange(h, {13, 13}, false, max, min);
    EXPECT_NEAR(max, 55, 1e-9);
    h[0] = {celsius(-50), celsius(100)};
    GraphRange(h, {13, 13}, false, max, min);
    EXPECT_NEAR(max, 100 + 150 * 0.025 + 7.5, 1e-9);
}

TEST_F(Monitor, SettingsBoundsAndProfileRoundTrip) {
    struct Case {
        const char* interval;
        const char* points;
        int textId;  // 0 accepted
        int focus;
    };
    // Both ends of each range are accepted: 5 and 3600 for the interval, 1 and 100 for the points.
    // One step outside is refused, and an empty or non-numeric interval is treated like one out of
    // range.
    const Case cases[] = {{"5", "1", 0, 0},          {"3600", "100", 0, 0},     {"4", "20", 2210, 1159},
                          {"3601", "20", 2210, 1159}, {"", "20", 2210, 1159},   {"abc", "20", 2210, 1159},
                          {"60", "0", 2211, 1160},    {"60", "101", 2211, 1160}};
    for (const Case& c : cases) {
        CCurMonParam p;
        FakeDialog d(p);
        p.start(d);
        d.setText(1159, c.interval);
        d.setText(1160, c.points);
        // The answer is queued first because the message box opens inside the click on OK.
        if (c.textId) host.answerMessageBox(qx::ui::IDOK);
        d.click(1);
        EXPECT_EQ(d.ended(), c.textId == 0) << c.interval << " " << c.points;
        if (c.textId) {
            EXPECT_EQ(host.messageBoxes().back().request.textId, c.textId);
            // A refused value keeps the dialog open with the faulty field focused and its text
            // selected, so typing replaces it.
            EXPECT_EQ(d.focused(), c.focus);
            EXPECT_TRUE(d.focusSelectedAll());
        }
    }
    // The first box belongs to the interval "4", the first refused case; both limits are already
    // filled into its text.
    EXPECT_EQ(host.messageBoxes().front().request.text, "取得間隔は 5秒～3600秒の範囲で入力してください。");

    // Through the monitor: 20 points down to 10 keeps the newest ten; the
    // profile holds all eight values afterwards.
    qx::time::ScopedFakeTime time;
    std::vector<DeviceState::Current> pattern;
    // Channel 1 climbs by 0.1 from 20.0 to 21.9, so a sample's value tells its position. After the
    // cut to ten, the front must be the eleventh reading, 21.0.
    for (int i = 0; i < 20; ++i) pattern.push_back({uint16_t(celsius(20 + i * 0.1)), uint16_t(celsius(10))});
    state().setCurrentPattern(pattern);
    QPointer<CCurrentMonitor> m = open();
    m->OnBnClickedGraph();
    // Each pass moves the clock by a full interval, so each poll takes a reading and the history
    // fills to its limit of 20.
    for (int i = 0; i < 20; ++i) {
        m->PollCurrentValue();
        time.fake().advanceMs(60000);
    }
    ASSERT_EQ(m->history(0).size(), 20u);
    // The script is registered before the settings button is pressed, since the modal dialog runs
    // to its end inside that call.
    host.answerModal(CCurMonParam::kDialogId, [](FakeDialog& d) {
        EXPECT_EQ(d.text(1159), "60");
        EXPECT_EQ(d.text(1160), "20");
        d.setText(1160, "10");
        d.click(1);
    });
    m->OnBnClickedSettings();
    ASSERT_EQ(m->history(0).size(), 10u);
    EXPECT_EQ(m->history(0).front(), celsius(21.0));
    // The graph's list of points has to follow the shortened history, in both its length and its
    // first value.
    EXPECT_EQ(m->graph().series[0].pointCount, 10);
    EXPECT_EQ(m->graph().series[0].points->value, int16_t(celsius(21.0)));
    CurrentMonitorProfile read;
    // Read while the window is still open, so the settings must have been stored by now and not
    // only on closing.
    ProfileCurrentMonitor('r', kPimraSerial, read);
    EXPECT_EQ(read.viewDataNum, 10);
    EXPECT_EQ(read.intvl, 60);
    EXPECT_EQ(read.graphOn, 1);
    EXPECT_EQ(read.graBackColor, 0xD0D0D0);
    // The graph's axes: one interval before the first point to one after the last place.
    const uint32_t first = m->graph().series[0].firstTime;
    EXPECT_EQ(m->graph().axes.fullTimeStart, first - 60);
    // Ten places start at first, so the last is 9 * 60 = 540 seconds later; one more interval puts
    // the end at first + 600.
    EXPECT_EQ(m->graph().axes.fullTimeEnd, first + 60 * 9 + 60);
    m->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m.isNull());
    // A new window reads the settings back.
    QPointer<CCurrentMonitor> again = open();
    // The default is 20 points, so 10 can only have come from the stored profile.
    EXPECT_EQ(again->settings().viewDataNum, 10);
    EXPECT_TRUE(again->graphShown());
    again->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Without its graph the window is as wide as the part left of the graph's
// frame: every button it still shows lies wholly inside it, and each button's
// text fits the button at the desktop's font. Pictures of both widths.
TEST_F(Monitor, ButtonsFitTheWindowWithAndWithoutTheGraph) {
    QPointer<CCurrentMonitor> m = open();
    m->show();
    QApplication::processEvents();
    // Controls are found by object name, the letter c followed by the control's id.
    auto* graphFrame = m->findChild<QWidget*>(QStringLiteral("c%1").arg(CCurrentMonitor::kGraphFrame));
    ASSERT_NE(graphFrame, nullptr);
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown);
        // The button toggles, so it is pressed only when the state differs; the window may open
        // with or without its graph.
        if (m->graphShown() != shown) m->OnBnClickedGraph();
        QApplication::processEvents();
        ASSERT_EQ(m->graphShown(), shown);
        const int windowWidth = m->width();
        if (!shown) EXPECT_EQ(windowWidth, graphFrame->mapTo(m, QPoint(0, 0)).x() - 1);
        for (QPushButton* b : m->findChildren<QPushButton*>()) {
            // Positions are mapped to the window because a button may sit inside another widget,
            // where its own coordinates would not compare with the window's width.
            const QRect r(b->mapTo(m, QPoint(0, 0)), b->size());
            SCOPED_TRACE(b->text().toStdString());
            // The style's margin is counted on both sides of the text, so a text that only just
            // fits between the edges still fails.
            const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
            EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 2 * margin, b->width());
            // Either wholly inside the window or wholly outside (the graph's
            // own buttons and the close button when the graph is folded away).
            EXPECT_TRUE(r.right() < windowWidth || r.left() >= windowWidth) << r.left() << ".." << r.right();
        }
        EXPECT_TRUE(m->grab().toImage().save(QStringLiteral(SCREENSHOT_DIR "/") +
                                             (shown ? "monitor-with-graph.png" : "monitor-without-graph.png")));
    }
    m->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Monitor, SettingsColoursAndDefaults) {
    CCurMonParam p;
    p.intervalText = "120";
    p.pointsText = "50";
    // The first call returns a new colour. On the second the current colour is already 0x123456,
    // so it returns nothing, which stands for a cancelled chooser.
    p.chooseColour = [](uint32_t current) -> std::optional<uint32_t> {
        return current == 0x123456 ? std::nullopt : std::optional<uint32_t>(0x123456);
    };
    FakeDialog d(p);
    p.start(d);
    EXPECT_EQ(d.text(1159), "120");
    d.click(1169);  // graph background
    EXPECT_EQ(p.colours[2], 0x123456u);
    d.click(1169);  // cancelled: the colour stays
    EXPECT_EQ(p.colours[2], 0x123456u);
    // Button 3 puts back the default texts and all five colours, including the one just changed.
    d.click(3);
    EXPECT_EQ(d.text(1159), "60");
    EXPECT_EQ(d.text(1160), "20");
    const uint32_t defaults[5] = {0, uint32_t(kButtonFaceColor), 0xD0D0D0, 0xC03010, 0x2010C0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.colours[i], defaults[i]);
    // The defaults must themselves pass the range checks, or OK would not end the dialog.
    d.click(1);
    EXPECT_TRUE(d.ended());
}

TEST_F(Monitor, CloseDuringABusyRetryEndsAfterTheReading) {
    qx::time::ScopedFakeTime time;
    QPointer<CCurrentMonitor> m = open();
    usb_->failNth(kPimraSerial, 0x33, 1, "busy");
    const int64_t start = time.fake().steadyNanos();
    // A zero timer fires only when events are processed. The test does not process any before the
    // poll, so it runs from the pump hook during the busy wait, with PollCurrentValue still on the
    // stack.
    QTimer::singleShot(0, m.data(), [&] {
        EXPECT_TRUE(m->polling());
        m->close();
    });
    m->PollCurrentValue();
    // The wait is measured on the fake clock: at least 5000 ms must have passed there, although
    // the test itself does not sleep that long.
    EXPECT_GE(time.fake().steadyNanos() - start, 5000LL * 1000000);  // the busy wait ran
    EXPECT_FALSE(m.isNull());  // still there while the reading returned
    // Closing may take several rounds of events, so up to ten are run, stopping as soon as the
    // window is gone.
    for (int i = 0; i < 10 && !m.isNull(); ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(m.isNull());
    // Closing in the middle of a reading must not leave the communication lock taken, or later
    // readings would be blocked.
    EXPECT_FALSE(IsCommLockHeld());
}

TEST(GraphDraw, SeriesColourWhereThePointsMap) {
    CGraArea g;
    g.resize(436, 250);
    g.backgroundColour = 0xD0D0D0;
    auto& s = g.series[0];
    s.visible = 1;
    s.colour = 0x2010C0;  // red 0xC0, green 0x10, blue 0x20
    s.timeStep = 60;
    s.firstTime = 1700000000;
    s.pointCount = 10;
    int made = 0;
    s.points = CGraArea::GraphPoint::NewList(10, &made);
    ASSERT_EQ(made, 10);
    int i = 0;
    for (auto* p = s.points; p; p = p->next, ++i) p->value = int16_t(1200);  // 20.0 everywhere
    g.series[1] = s;
    // The assignment copied the pointer too, so it is cleared; otherwise both series would hold
    // the same list.
    g.series[1].points = nullptr;
    g.series[1].typeCode = 14;  // a Fahrenheit series with no points
    // The time axis runs from one step before the first point to one step after the last. With
    // values from 15 to 25, the constant 20.0 lies in the middle of the plot.
    g.axes.SetFull(1700000000 - 60, 1700000000 + 600, 25, 15);
    QImage image(g.size(), QImage::Format_RGB32);
    QPainter p(&image);
    ASSERT_TRUE(g.Draw(p, true));
    p.end();
    const QRect plot = g.PlotRect();
    // 300 seconds is five steps of 60, so this column falls exactly on the sixth point.
    const int x = sorel::graph::TimeToX(g.axes, plot, 1700000000 + 300);
    const int y = sorel::graph::ValueToY(g.axes, plot, 20.0);
    EXPECT_EQ(image.pixel(x, y), QColor(0xC0, 0x10, 0x20).rgb());
    EXPECT_EQ(image.pixel(plot.x() + 3, plot.y() + 3), QColor(0xD0, 0xD0, 0xD0).rgb());
    // Twenty pixels higher the series colour must be absent, which shows a line was drawn and not
    // a filled area.
    EXPECT_NE(image.pixel(x, y - 20), QColor(0xC0, 0x10, 0x20).rgb());
    // Invalid axes: background only.
    g.axes = {};
    QImage empty(g.size(), QImage::Format_RGB32);
    QPainter q(&empty);
    EXPECT_FALSE(g.Draw(q, true));
}

int main(int argc, char** argv) {
    // The platform plugin is chosen while QApplication is constructed, so the variable has to be
    // set before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
