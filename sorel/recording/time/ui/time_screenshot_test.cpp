// Dialogs 248 (compact and with the zone list open), 319, 318, 315 and 314 on a
// display, read from a simulated logger, saved as PNGs under build/.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/form.h"
#include "platform/ui/pump.h"
#include "platform/ui/qt_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/recording/time/time_dialogs.h"
#include "sorel/recording/time/tests/time_test_support.h"

using namespace sorel::recording;
using qx::sim::Transport;

namespace {

// The part above bit 17 is 30 here, which lies in the 29-31 range that RunTimeSettingsDialog gives
// dialog 248; the 9 of kVelkan lies outside it and belongs to dialog 319.
constexpr uint32_t kOmvik = (30u << 17) | 0x0456;
constexpr uint32_t kVelkan = (9u << 17) | 0x0123;

// Runs the event loop by hand, since no exec() is active while a test body runs. The condition is
// checked before the deadline in each round, so it is evaluated at least once, even with ms = 0,
// and a timeout gives false instead of hanging the test.
template <class F>
bool pumpUntil(F done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits the full 300 ms, for repaints and animations that offer no condition to poll with
// pumpUntil.
void settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A null image, a failed write or a file of 2048 bytes or less counts as failure. QImage::save
// creates no directories, so SCREENSHOT_DIR has to exist beforehand.
bool save(const QImage& shot, const char* name) {
    const QString path = QStringLiteral(SCREENSHOT_DIR "/") + name;
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 2 * 1024;
}

// The dialog's part of the screen (popups included).
QImage screenOf(QWidget* w, int extraWidth = 0, int extraHeight = 0) {
    // QWidget::grab() paints only the widget and its children. An open combo list is a window of
    // its own, so it has to be cut from the screen, with extra room on the right and below.
    const QRect r = w->frameGeometry();
    return w->screen()->grabWindow(0, r.x(), r.y(), r.width() + extraWidth, r.height() + extraHeight).toImage();
}

class TimeScreens : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
        // Affects only QSettings objects constructed afterwards, so it has to come before code
        // that opens the settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path() + "/config");
        if (!IsResourceLibraryLoaded()) {
            ASSERT_TRUE(LoadResourceLibraryBesideProgram());
        }
        qx::text::setAnsiCodePage("CP932");
        InitCommLock();
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        // The order fixes the device indexes used in the test: kOmvik is 0, kVelkan is 1.
        for (uint32_t s : {kOmvik, kVelkan}) {
            DeviceEntry e;
            e.serial = s;
            g_deviceList.push_back(e);
        }
    }
    // Shows the procedure's dialog without a modal loop; the caller ends it.
    std::unique_ptr<qx::ui::FormDialog> show(qx::ui::DialogProcedure& p) {
        auto d = std::make_unique<qx::ui::FormDialog>(p);
        d->move(40, 40);
        d->showModeless();
        pumpUntil([&] { return d->windowHandle() && d->windowHandle()->isExposed(); });
        settle();
        return d;
    }

    // Members are built in this order and destroyed in reverse: the host exists before ScopedHost
    // refers to it. The fixed zone keeps the expected clock texts the same on every machine.
    QTemporaryDir home;
    qx::time::ScopedTimeZone tz{"Asia/Tokyo"};
    qx::sim::testing::UsbRig rig{{{kOmvik, 0x1E02, Transport::UsbSerial, "Omvik", {}},
                                  {kVelkan, 0x0901, Transport::VendorUsb, "Velkan", {}}}};
    qx::ui::QtHost host;
    qx::ui::ScopedHost scoped{host};
};

}  // namespace

TEST_F(TimeScreens, AllFive) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    sorel::recording::timetest::ListLoggers(2);
    // Offsets are in minutes: 540 is UTC+09:00, and the -210 given to kVelkan below is UTC-03:30
    // with daylight saving on.
    ASSERT_EQ(UsbRetry_SetTimeInfo(kOmvik, 540, 0, 60), 0);
    ASSERT_EQ(UsbRetry_SetMaxMinClearTimer(kOmvik, 1, 1, 15, 0), 0);
    ASSERT_EQ(UsbRetry_SetMaxMinClearTimer(kOmvik, 2, 0, 6, 30), 0);
    ASSERT_EQ(UsbRetry_SetSntpInfo(kOmvik, 1, "ntp.nict.jp"), 0);
    ASSERT_EQ(UsbRetry_SetTimeInfo(kVelkan, -210, 1, 60), 0);
    {
        // The procedure is declared before its dialog in each block, so the dialog is destroyed
        // first and never outlives it.
        CTimeSettings p(1, 0, 1);
        auto d = show(p);
        // Ticks the clock timer directly instead of waiting for its interval to pass.
        ASSERT_TRUE(p.Timers().tick(CTimeSettings::kTimer));
        settle();
        EXPECT_TRUE(save(d->grab().toImage(), "time-248-compact.png"));
        // 15:00 and 06:30 UTC in Tokyo.
        EXPECT_EQ(d->form().control<QDateTimeEdit>(1454)->text(), "00:00");
        // 06:30 plus nine hours is 15:30, while 15:00 plus nine wraps past midnight to 00:00. The
        // second timer was stored as disabled, yet its time is still shown.
        EXPECT_EQ(d->form().control<QDateTimeEdit>(1101)->text(), "15:30");
        auto* combo = d->form().control<QComboBox>(CTimeSettings::kOffsetCombo);
        ASSERT_NE(combo, nullptr);
        combo->showPopup();
        ASSERT_TRUE(pumpUntil([&] { return combo->view()->isVisible(); }));
        settle();
        // Opened, the combo box has one row for each zone; after the close-up below it must be
        // back to the single offset text.
        EXPECT_EQ(combo->count(), int(p.Combo().Zones().size()));
        EXPECT_TRUE(save(screenOf(d.get(), 200, 200), "time-248-expanded.png"));
        combo->hidePopup();
        settle();
        EXPECT_EQ(combo->count(), 1);
        d->form().endDialog(2);
    }
    {
        CTimeSettingsGALVO p(1);
        auto d = show(p);
        EXPECT_TRUE(save(d->grab().toImage(), "time-319.png"));
        d->form().endDialog(2);
    }
    {
        SetPcTime p(0);
        auto d = show(p);
        ASSERT_TRUE(p.Timers().tick(SetPcTime::kTimer));
        settle();
        EXPECT_TRUE(save(d->grab().toImage(), "time-318.png"));
        d->form().endDialog(2);
    }
    {
        SntpSettings p(0);
        auto d = show(p);
        EXPECT_TRUE(save(d->grab().toImage(), "time-315.png"));
        d->form().endDialog(2);
    }
    {
        MaxMinClear p(0);
        auto d = show(p);
        EXPECT_TRUE(save(d->grab().toImage(), "time-314.png"));
        d->form().endDialog(2);
    }
}

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication picks its platform plugin while it is constructed, so the variable is set
    // first. The overwrite flag 0 keeps a value the caller already exported, for instance to run
    // on a real display.
    QApplication app(argc, argv);
    qx::ui::installGuiPumpHook();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
