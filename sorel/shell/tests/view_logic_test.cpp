// The main view's procedure, headless: details, menus, keys, layout, drag,
// splitter and the settings window through its recording double; the poll
// against simulated loggers on both USB roads.
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/sync/sync.h"
#include "platform/ui/scripted_host.h"
#include "platform/time/time.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/app_state.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/profile.h"
#include "sorel/core/utility.h"
#include "sorel/shell/tests/view_doubles.h"

using namespace sorel::view;
using namespace sorel::testing;

namespace {

// Packs the model from bit 17 and the top digit from bit 28, so low must stay below 0x20000.
// Serial(9) is 0x120123, and Serial(29, 1, 3) is 0x303A0001.
uint32_t Serial(int model, uint32_t low = 0x0123, uint32_t digit = 0) { return (digit << 28) | (uint32_t(model) << 17) | low; }

// A logger that shows no optional adjustment rows: a correctionA of 1000 with an untouched
// correctionB counts as unadjusted. The low part depends on the model, so entries of different
// models differ in it too; two entries of one model and digit share a serial.
DeviceEntry Entry(int model, uint32_t digit = 0) {
    DeviceEntry e;
    e.serial = Serial(model, 0x0100 + uint32_t(model), digit);
    std::strcpy(e.deviceName, "logger");
    // Left at zero these would not mean "no adjustment": the details test sets them to 0 to get
    // the unknown text on code 10.
    e.correctionA[0] = e.correctionA[1] = 1000;
    // -1 is also what a failed timer read leaves in both fields, as ReadFailures checks.
    e.maxMinTimer1[0] = e.maxMinTimer2[0] = -1;
    return e;
}

// A library with no logger behind it.
class NoLoggers : public UsbLoggerLibrary {
public:
    // In this file the name NoLoggers finds this class before the one of the same name in
    // sorel::testing, because the enclosing namespace is searched first. Changes to the header's
    // class do not reach these tests.
    int IsConnect() override { return 0; }
    int GetConctMachInfo(int, uint32_t*, uint16_t*, char*, char*) override { return -2; }
    int GetName(uint32_t, char*, char*, char*, char*) override { return -2; }
    int GetRecTbl_Omvik(uint32_t, uint16_t*, int64_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t*, uint8_t*,
                        uint8_t*, uint8_t*, uint16_t*, uint8_t*) override { return -2; }
    int GetCalibration(uint32_t, uint16_t*, uint16_t*, uint16_t*, uint16_t*) override { return -2; }
    int GetRecTbl(uint32_t, bool, uint16_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t*, uint8_t*,
                  uint16_t*, uint8_t*, uint8_t*, uint16_t*, uint16_t*, uint16_t*) override { return -2; }
    int GetLimit_Omvik(uint32_t, uint16_t*, uint8_t*) override { return -2; }
    int GetLimit(uint32_t, uint16_t*, uint8_t*) override { return -2; }
    int GetBatteryAlarm(uint32_t, int*) override { return -2; }
    int GetBattery(uint32_t, uint16_t*, uint16_t*) override { return -2; }
    int GetRegiCode(uint32_t, uint32_t*) override { return -2; }
    int GetWirelessLan(uint32_t, int, int*) override { return -2; }
    int GetAutoTransmitTime(uint32_t, int*, int*) override { return -2; }
    int GetAutoTransmitTime_Liskar(uint32_t, int*, int*, uint16_t*) override { return -2; }
    int GetMacAddr(uint32_t, uint8_t*) override { return -2; }
    int GetRomRevision(uint32_t, bool, uint16_t*) override { return -2; }
    int GetAutoSendAddress(uint32_t, bool, char*, uint16_t*) override { return -2; }
    int GetMaxMinClearTimer(uint32_t, int, int*, int*, int*) override { return -2; }
};

// Gives each test an empty device list, fake windows and, after make(), a view whose library calls
// are counted. The device list and the last USB count are globals of the program, so they have to
// be reset for each test.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        // A poll that sees the same count as the last time skips the enumeration, so a count left
        // by an earlier test would change what the first poll does.
        g_lastUsbCount = 0;
        // Polling may have been left suspended by a test that stopped halfway.
        ResumeDevicePolling();
        // Lets waits of the program deliver queued UI work, which otherwise would stand still
        // while the test thread waits.
        qx::sync::installPumpHook([] { QCoreApplication::processEvents(); });
    }
    void TearDown() override {
        // The view goes first, while the hook is still installed and before the list is emptied,
        // so that nothing of it is left to work on the cleared state. Its settings window goes
        // with it, and the settings pointer is not valid afterwards.
        logic.reset();
        qx::sync::installPumpHook({});
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    // Builds the view around a counting wrapper of real. With withSettings false the factory stays
    // empty and the view gets no settings window. Calling it again replaces the library and the
    // view, but keeps the fake windows as they are.
    void make(std::shared_ptr<UsbLoggerLibrary> real = std::make_shared<NoLoggers>(), bool withSettings = true) {
        lib = std::make_shared<CountingLibrary>(std::move(real));
        SettingsWindowFactory factory;
        if (withSettings)
            factory = [this](const QString&) {
                auto s = std::make_unique<RecordingSettings>();
                // The view owns the window; the fixture keeps a plain pointer to look inside. It
                // stays null until the view asks for the window, so a null also proves that none
                // was made.
                settings = s.get();
                return s;
            };
        logic = std::make_unique<SorelViewLogic>(w, lib, factory);
    }
    // Puts the entries straight into the program's list and refills the fake rows from it, with no
    // USB call. The mutex is released before the refill, which then runs without it.
    void list(std::vector<DeviceEntry> entries) {
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList = std::move(entries);
        }
        logic->RefillDeviceList();
    }
    // One tick of the poll timer and everything it leads to.
    bool poll() {
        logic->OnTimer(kPollTimerId);
        // A poll is over only when three things hold: the worker is done, the view has taken over
        // its result, and the timer runs again. Waiting for fewer would let the next check read a
        // half-applied list.
        return RunUntil([&] { return w.timer && !logic->pollInFlight() && !g_pollRunning; });
    }
    static QString countFile() { return GetDefaultSaveFolder() + "/_tmp_cnct"; }
    // Gives "<missing>" when the file cannot be opened, which keeps an absent file apart from an
    // empty one.
    static QByteArray readCountFile() {
        QFile f(countFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Copies the serials under the mutex, so the comparison afterwards needs no lock.
    std::vector<uint32_t> listedSerials() {
        std::lock_guard lock(DeviceListMutex());
        std::vector<uint32_t> out;
        for (auto& e : g_deviceList) out.push_back(e.serial);
        return out;
    }

    // Declared before the view, and so destroyed after it: the view holds on to these windows for
    // its whole life.
    FakeWindows w;
    RecordingSettings* settings = nullptr;
    std::shared_ptr<CountingLibrary> lib;
    std::unique_ptr<SorelViewLogic> logic;
};

// ---- details -------------------------------------------------------------------

TEST_F(ViewTest, DetailsRowsFollowTheModelAndShowingTwiceChangesNothing) {
    // Works against a baseline: the 18 labels present before any logger is shown. Each logger adds
    // its own optional rows, and the next one must take them away again, or rows would pile up as
    // the user moves through the list.
    make();
    logic->InitPropertyList();
    ASSERT_EQ(w.PropCount(), 18);
    const QStringList fixed = w.labels();

    DeviceEntry newer = Entry(29);
    logic->ShowLoggerDetails(newer);
    QStringList expected = fixed;
    expected.insert(9, LoadResString(2124));  // after the recording mode
    expected.insert(10, LoadResString(2678));
    // Searched by label because the two insertions above have already moved the rows below them.
    expected.insert(expected.indexOf(LoadResString(2122)) + 1, LoadResString(2679));
    EXPECT_EQ(w.labels(), expected);
    // Showing the same logger again must find its optional rows present and not insert them twice.
    logic->ShowLoggerDetails(newer);
    EXPECT_EQ(w.labels(), expected);

    logic->ShowLoggerDetails(Entry(9));
    EXPECT_EQ(w.labels(), fixed);
    logic->ShowLoggerDetails(Entry(9));
    EXPECT_EQ(w.labels(), fixed);

    // Every optional row at once: a Liskar two-sensor logger with adjustments.
    DeviceEntry all = Entry(87);
    all.correctionA[0] = 1020;
    // The field is unsigned but holds a signed offset: -5 is stored as 65531 and has to be read
    // back as -5.
    all.correctionB[0] = uint16_t(-5);
    logic->ShowLoggerDetails(all);
    EXPECT_EQ(w.PropCount(), 18 + 7);
    EXPECT_NE(w.value(2684), "<none>");
    logic->ShowLoggerDetails(Entry(9));
    EXPECT_EQ(w.labels(), fixed);
}

TEST_F(ViewTest, DetailsValues) {
    make();
    logic->InitPropertyList();
    struct IntervalCase {
        int seconds;
        const char* text;
    } intervals[] = {{90, "1 min. 30 sec."}, {120, "2 min."}, {45, "45 sec."}, {60, "1 min."}, {59, "59 sec."}};
    // A zero part is dropped from the text: 120 gives "2 min." without seconds, and 59 gives
    // seconds alone.
    for (auto c : intervals) EXPECT_EQ(IntervalText(c.seconds), c.text) << c.seconds;

    EXPECT_EQ(FirmwareText(110), "1.10");
    EXPECT_EQ(FirmwareText(1234), "12.34");
    // Zero means that no revision is known, so it shows a dash and not 0.00.
    EXPECT_EQ(FirmwareText(0), "-");

    DeviceEntry e = Entry(9);
    logic->ShowLoggerDetails(e);
    EXPECT_EQ(w.value(2650), "-");
    EXPECT_EQ(w.value(2106), "-");
    // Both channels are unadjusted here, so the row itself is missing, which value() reports
    // differently from an empty value.
    EXPECT_EQ(w.value(2112), "<none>");
    e.registrationCode = 0x00ABCDEF;
    e.correctionA[0] = 1020;
    e.correctionB[0] = uint16_t(-5);
    e.macAddress[0] = 0xAB;
    e.macAddress[5] = 0x01;
    e.batteryLevel = 3;
    e.upperEnabled[1] = 1;
    logic->ShowLoggerDetails(e);
    // Eight digits with leading zeros; a code of 0 showed a dash above.
    EXPECT_EQ(w.value(2650), "00abcdef");
    EXPECT_EQ(w.value(2112), LoadResString(2130) + QString::fromStdString(FormatAdjustmentLine(1020, -5, 0)));
    // Checks the sign separately: read as unsigned, the offset would be 65531 and not -5, and the
    // text would have no "-0.005".
    EXPECT_TRUE(w.value(2112).contains("-0.005")) << w.value(2112).toStdString();
    // Adjusting channel 1 alone brings up the row of channel 2 as well, with the text for an
    // unadjusted channel.
    EXPECT_EQ(w.value(2113), LoadResString(2131));
    EXPECT_EQ(w.value(2668), "ab:00:00:00:00:01");
    EXPECT_EQ(w.value(2140), LoadResString(2146));
    EXPECT_EQ(w.value(2666), "ON");
    EXPECT_EQ(w.value(2114), QString::fromStdString(FormatSerialHex(e.serial)));

    // Zero adjustments: unknown on a first-generation humidity logger, no rows on code 30.
    DeviceEntry h = Entry(10);
    h.correctionA[0] = h.correctionA[1] = 0;
    logic->ShowLoggerDetails(h);
    EXPECT_EQ(w.value(2112), LoadResString(2136));
    EXPECT_EQ(w.value(2113), LoadResString(2136));
    DeviceEntry n = Entry(30);
    n.correctionA[0] = n.correctionA[1] = 0;
    logic->ShowLoggerDetails(n);
    EXPECT_EQ(w.value(2112), "<none>");

    // Fahrenheit: Ch.1 always, Ch.2 unless temperature and humidity.
    DeviceEntry f = Entry(13);
    f.chType[0] = 14;
    f.correctionA[0] = f.correctionA[1] = 1010;
    f.correctionB[0] = f.correctionB[1] = 100;
    logic->ShowLoggerDetails(f);
    EXPECT_EQ(w.value(2113), LoadResString(2130) + QString::fromStdString(FormatAdjustmentLine(1010, 100, 1)));

    // VFC mode sets the flag the record-start page reads.
    DeviceEntry vfc = Entry(31);
    logic->ShowLoggerDetails(vfc);
    EXPECT_EQ(w.value(2678), "ON");
    EXPECT_TRUE(g_vfcMode);
    vfc.warnFlags[1] = 1;
    logic->ShowLoggerDetails(vfc);
    EXPECT_EQ(w.value(2678), "OFF");
    // Planted by hand, so that the false below can come only from showing a logger without the
    // mode.
    g_vfcMode = true;
    logic->ShowLoggerDetails(Entry(9));
    EXPECT_FALSE(g_vfcMode);

    // Sensor letters by generation.
    DeviceEntry s = Entry(31);
    s.sensorType[0] = 2;
    s.sensorType[1] = 3;
    // The same sensor value reads differently by model: 3 is a dash on code 31 and T on code 13,
    // while 2 is J on both.
    EXPECT_EQ(SensorTypeText(s), "Ch.1: J, Ch.2: -");
    s.serial = Serial(13);
    EXPECT_EQ(SensorTypeText(s), "Ch.1: J, Ch.2: T");
}

// The service is named only when host and path both match. The third case has the right host with
// another path and the fourth the right path with another host, and both show the plain address
// with its port.
TEST_F(ViewTest, UploadDestinationNamesTheCloudService) {
    struct Case {
        const char* address;
        QString expected;
    } cases[] = {
        {"cloud.velk.example/dev-sorel-1.php", LoadResString(32827)},
        {"global.velk.example/velk/device/", LoadResString(32828)},
        {"cloud.velk.example/other.php", "cloud.velk.example/other.php:443"},
        {"upload.example.org/velk/device/", "upload.example.org/velk/device/:443"},
    };
    ASSERT_FALSE(LoadResString(2696).isEmpty());
    for (auto& c : cases) {
        DeviceEntry e = Entry(29);
        std::strcpy(e.destination, c.address);
        e.destinationPort = 443;
        EXPECT_EQ(UploadDestinationText(e), c.expected) << c.address;
    }
}

// ---- menus and keys -----------------------------------------------------------

TEST_F(ViewTest, UnitMenuItemByTheSerialsTopDigit) {
    make();
    struct Case {
        uint32_t digit;
        bool present;
    } cases[] = {{3, true}, {4, true}, {6, true}, {5, false}, {0, false}, {0xE, false}};
    for (auto c : cases) {
        logic->UpdateTemperatureUnitMenu(Serial(29, 1, c.digit));
        EXPECT_EQ(w.SettingsMenuHas(kCmdTemperatureUnit), c.present) << c.digit;
        if (c.present) {
            // The item has to stand directly before 32848. The count checked below rules out the
            // item being absent, where indexOf gives -1.
            EXPECT_EQ(w.settingsMenu.indexOf("32793") + 1, w.settingsMenu.indexOf("32848"));
        }
        EXPECT_EQ(w.SettingsMenuCount(), c.present ? 9 : 8);
    }
    logic->UpdateTemperatureUnitMenu(Serial(29, 1, 3));
    // Serial 0 stands for no logger and must remove the item left by the call before.
    logic->UpdateTemperatureUnitMenu(0);
    EXPECT_FALSE(w.SettingsMenuHas(kCmdTemperatureUnit));
}

// The serial matters only for a single logger. With two or three selected the plain menu comes up,
// even for a serial that alone would get the menu with the unit item.
TEST_F(ViewTest, ContextMenuByDigitFamilyAndCount) {
    struct Case {
        int count;
        uint32_t serial;
        int menu;
    } cases[] = {
        {1, Serial(29, 1, 3), kMenuNewerUnit}, {1, Serial(29, 1, 5), kMenuNewerPlain},
        {1, Serial(86, 1, 4), kMenuNewerUnit}, {1, Serial(9, 1, 3), kMenuUnit},
        {1, Serial(9, 1, 5), kMenuPlain},       {1, Serial(27, 1, 6), kMenuUnit},
        {3, Serial(29, 1, 3), kMenuPlain},      {2, Serial(9, 1, 3), kMenuPlain},
        {0, 0, kMenuPlain},
    };
    for (auto c : cases) EXPECT_EQ(ContextMenuFor(c.count, c.serial), c.menu) << c.serial;

    make();
    list({Entry(29, 3), Entry(9, 5), Entry(30, 3)});
    // A right-click selects the row under the pointer first.
    logic->OnContextMenu(true, QPoint(5, 25), QPoint(100, 200), false);
    ASSERT_EQ(w.menusShown.size(), 1u);
    EXPECT_EQ(w.menusShown[0].first, kMenuPlain);  // the Sorel logger, digit 5
    EXPECT_EQ(w.menusShown[0].second, QPoint(100, 200));
    w.select({0, 1, 2});
    logic->OnContextMenu(true, QPoint(5, 5), QPoint(1, 1), false);
    // Clicking a row that is already selected keeps the other rows selected. Had the selection
    // shrunk to row 0, the menu would be kMenuNewerUnit.
    EXPECT_EQ(w.menusShown.back().first, kMenuPlain);
    w.select({});
    logic->OnContextMenu(true, QPoint(5, 5), QPoint(1, 1), false);
    // With nothing selected the click picks row 0, whose model 29 and digit 3 give the newer menu
    // with the unit item.
    EXPECT_EQ(w.menusShown.back().first, kMenuNewerUnit);
    const size_t shown = w.menusShown.size();
    logic->OnContextMenu(true, QPoint(5, 500), QPoint(1, 1), false);  // empty area
    logic->OnContextMenu(false, QPoint(5, 5), QPoint(1, 1), false);   // the property list
    logic->OnContextMenu(true, QPoint(-1, -1), QPoint(-1, -1), true); // the keyboard
    EXPECT_EQ(w.menusShown.size(), shown);
}

TEST_F(ViewTest, SelectionSyncChoosesTheOnlyLoggerForTheUser) {
    make();
    list({Entry(9), Entry(10), Entry(13)});
    w.select({1, 2});
    int first = -1;
    // Returns the number of selected rows, puts the first of them into first, and copies the
    // selection into the entries of the device list.
    EXPECT_EQ(logic->SyncDeviceSelection(first, true), 2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(g_deviceList[0].selected, 0);
    EXPECT_EQ(g_deviceList[2].selected, 1);
    w.select({});
    EXPECT_EQ(logic->SyncDeviceSelection(first, true), 0);
    // With nothing selected first does not stay at its old value 1 but gets an index outside the
    // three rows, so it must not be used when the count is 0.
    EXPECT_EQ(first, 4);
    EXPECT_TRUE(w.redrawsPosted.empty());
    list({Entry(9)});
    // The choice for the user is made only if the second argument allows it and just one logger is
    // listed. This call and the one with three loggers above leave the selection empty.
    EXPECT_EQ(logic->SyncDeviceSelection(first, false), 0);
    EXPECT_EQ(logic->SyncDeviceSelection(first, true), 1);
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(w.ListIsSelected(0));
    EXPECT_EQ(w.redrawsPosted, std::vector<int>{0});
}

// The target stays inside the list: Up on the first row and Down on the last return the row they
// started from. A key that does not navigate returns no target at all.
TEST_F(ViewTest, NavigationKeys) {
    struct Case {
        int key, current, count, target;
    } cases[] = {{Qt::Key_End, 0, 3, 2}, {Qt::Key_Home, 2, 3, 0}, {Qt::Key_Up, 0, 3, 0}, {Qt::Key_Left, 2, 3, 1},
                 {Qt::Key_Down, 2, 3, 2}, {Qt::Key_Right, 0, 3, 1}};
    for (auto c : cases) EXPECT_EQ(KeyTarget(c.key, c.current, c.count), c.target) << c.key;
    EXPECT_FALSE(KeyTarget(Qt::Key_A, 0, 3));

    make();
    logic->OnListKeyDown(Qt::Key_Down);  // empty list: nothing
    logic->InitPropertyList();
    list({Entry(9), Entry(29), Entry(30)});
    logic->OnListKeyDown(Qt::Key_End);
    EXPECT_EQ(logic->currentRow(), 2);
    EXPECT_TRUE(w.ListIsSelected(2));
    EXPECT_FALSE(w.ListIsSelected(0));
    // Row 2674 proves that the details follow the key and now show the logger of the last row.
    EXPECT_EQ(w.value(2674), ModelTextOfSerial(Entry(30).serial));
    logic->OnListKeyDown(Qt::Key_Down);  // stays on the last row, still selected
    EXPECT_EQ(logic->currentRow(), 2);
    EXPECT_TRUE(w.ListIsSelected(2));
    logic->OnListKeyDown(Qt::Key_Home);
    logic->OnListKeyDown(Qt::Key_Up);
    EXPECT_EQ(logic->currentRow(), 0);
    EXPECT_EQ(settings, nullptr);  // no settings window was ever made here
}

// The command runs when the combination becomes complete and is armed again only after Alt goes
// up. Of the first four calls just the first one counts; after the release the next press runs it
// a second time.
TEST_F(ViewTest, HiddenCombinationRunsTheAdjustmentOncePerPress) {
    make();
    logic->OnKeyState(true, true, true, true);
    logic->OnKeyState(true, true, true, true);  // held: no repeat
    logic->OnKeyState(true, true, true, false);
    logic->OnKeyState(true, true, true, true);  // Alt never went up
    EXPECT_EQ(w.commandsRun, std::vector<int>{kCmdAdjustment});
    logic->OnKeyState(true, false, true, false);
    logic->OnKeyState(true, true, true, true);
    EXPECT_EQ(w.commandsRun.size(), 2u);
    logic->OnKeyState(false, false, false, false);
    // The combination must do nothing while another window is active, although the keys are
    // reported as before.
    w.frameActive = false;
    logic->OnKeyState(true, true, true, true);
    EXPECT_EQ(w.commandsRun.size(), 2u);
    logic->OnKeyState(true, true, false, true);  // without Shift
    EXPECT_EQ(w.commandsRun.size(), 2u);
}

// ---- styles, layout, splitter, drag ----------------------------------------------

TEST_F(ViewTest, ListStyleRestoreToggleAndPersistence) {
    make();
    int saved = 2;
    ProfileListViewStyle('w', saved);
    logic->OnInitialUpdate();
    EXPECT_EQ(logic->listStyle(), 0);
    EXPECT_EQ(w.style, 0);
    int stored = -1;
    ProfileListViewStyle('r', stored);
    EXPECT_EQ(stored, 0);
    logic->OnToggleListStyle();
    EXPECT_EQ(w.style, 3);
    ProfileListViewStyle('r', stored);
    EXPECT_EQ(stored, 3);
    logic->OnToggleListStyle();
    ProfileListViewStyle('r', stored);
    EXPECT_EQ(stored, 0);
    logic->SetDeviceListStyle(7);  // ignored
    EXPECT_EQ(logic->listStyle(), 0);
    // The first update's other steps.
    EXPECT_TRUE(w.timer);
    EXPECT_EQ(w.statusText, "");
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->visible);
    EXPECT_EQ(settings->active, SettingsWindow::kPageDownload);
    // The search at startup finds no logger but stays quiet about it.
    EXPECT_TRUE(w.messages.empty());
}

// The saved height is held between 50 and 470, the upper end being the 520 of the settings window
// less 50. The boxes stack from y 33: for 165 the list ends at 198, the splitter at 202, and the
// property list goes on from there to 515.
TEST_F(ViewTest, LayoutClampsTheListHeight) {
    const QSize c(880, 560), f(420, 520);
    struct Case {
        int saved, height;
    } cases[] = {{20, 50}, {165, 165}, {600, 470}, {50, 50}};
    for (auto k : cases) {
        Layout l = ComputeLayout(c, f, k.saved);
        EXPECT_EQ(l.loggerList.bottom - l.loggerList.top, k.height) << k.saved;
        EXPECT_EQ(l.loggerList, (Box{6, 33, 460, 33 + k.height}));
        EXPECT_EQ(l.propertyList, (Box{6, 33 + k.height + 4, 460, 515}));
        EXPECT_EQ(l.splitter, (Box{6, 33 + k.height, 460, 33 + k.height + 4}));
        EXPECT_EQ(l.settings, (Box{461, 1, 881, 521}));
    }
    make(std::make_shared<NoLoggers>(), false);
    // The layout takes its measures from the settings window, so without one it must leave the
    // children where they are.
    logic->LayoutChildren();  // no settings window: nothing moves
    EXPECT_TRUE(w.loggerList.isNull());
}

// Turns a release height into a list height by taking off 10 and clamping to 50 and 470: 210 gives
// 200, 40 gives 30 and so 50, 500 gives 490 and so 470. A y of -20 gives no height at all.
TEST_F(ViewTest, SplitterDrag) {
    EXPECT_FALSE(SplitterHeight(-20, 0, 560, 520));
    EXPECT_EQ(SplitterHeight(40, 0, 560, 520), 50);
    EXPECT_EQ(SplitterHeight(500, 0, 560, 520), 470);
    EXPECT_EQ(SplitterHeight(210, 0, 560, 520), 200);

    make();
    // Needed first, since LayoutChildren does nothing without a settings window and the splitter
    // would have no place.
    logic->ShowSettingsWindow();
    logic->LayoutChildren();
    const Box s = logic->splitterRect();
    const QPoint on(100, s.top + 1);
    EXPECT_FALSE(logic->OnMouseMove(on));
    // The states follow the mouse: 1 while it hovers over the splitter, 2 while the button holds
    // it, 0 after the release. OnMouseMove returns true only in the drag, not when hovering.
    EXPECT_EQ(logic->splitterState(), 1);
    EXPECT_TRUE(w.cursor);
    logic->OnLButtonDown(on);
    EXPECT_EQ(logic->splitterState(), 2);
    EXPECT_TRUE(w.captured);
    EXPECT_TRUE(w.lineShown);
    EXPECT_TRUE(logic->OnMouseMove(QPoint(100, 250)));
    EXPECT_TRUE(w.lineShown);
    EXPECT_EQ(w.lineY, 250);
    logic->OnLButtonUp(QPoint(100, 250));
    EXPECT_FALSE(w.lineShown);
    EXPECT_FALSE(w.captured);
    EXPECT_EQ(logic->splitterState(), 0);
    int h = 0;
    ProfileListHeight('r', h);
    // 250 less 10. The height is both stored in the profile and applied to the list at once.
    EXPECT_EQ(h, 240);
    EXPECT_EQ(w.loggerList.height(), 240);

    // A release far above the view changes nothing.
    logic->OnMouseMove(QPoint(100, logic->splitterRect().top));
    logic->OnLButtonDown(QPoint(100, logic->splitterRect().top));
    logic->OnLButtonUp(QPoint(100, -20));
    ProfileListHeight('r', h);
    EXPECT_EQ(h, 240);
}

TEST_F(ViewTest, DragReorderCases) {
    make();
    auto order = [&] {
        std::vector<int> out;
        // Recovers the model from bits 17 to 23 of the serial, so the order can be written with
        // the model numbers given to Entry.
        for (uint32_t s : listedSerials()) out.push_back(int((s >> 17) & 0x7F));
        return out;
    };
    // Report view: item 0 onto item 2 gives 1, 2, 0; onto the empty area, the end.
    logic->SetDeviceListStyle(3);
    list({Entry(9), Entry(10), Entry(13)});
    // Rows are 20 high, so y 45 hits item 2.
    logic->OnEndOfDrag(0, 5, 45);
    EXPECT_EQ(order(), (std::vector<int>{10, 13, 9}));
    // The three rows end at y 60, so 120 is empty but still inside the 165 of the list: item 0,
    // now model 10, goes to the end.
    logic->OnEndOfDrag(0, 5, 120);
    EXPECT_EQ(order(), (std::vector<int>{13, 9, 10}));
    logic->OnEndOfDrag(0, 5, 400);  // outside the list: nothing
    EXPECT_EQ(order(), (std::vector<int>{13, 9, 10}));

    // Icon view, two columns: item 1 dropped into the left column below item 2
    // and above item 4's bottom goes to index 4.
    logic->SetDeviceListStyle(0);
    w.columns = 2;
    w.itemSize = QSize(50, 30);
    w.pitch = QSize(60, 40);  // items 0, 2, 4 at y 0-30, 40-70, 80-110 on the left
    list({Entry(9), Entry(10), Entry(11), Entry(12), Entry(13)});
    // y 75 falls in the gap between 70 and 80, so the hit test returns -1 and the place has to be
    // worked out from the neighbours in the column.
    logic->OnEndOfDrag(1, 10, 75);  // between item 2 and item 4, left column
    EXPECT_EQ(order(), (std::vector<int>{9, 11, 12, 13, 10}));
}

// ---- settings window through its double ---------------------------------------

TEST_F(ViewTest, WarningLimitsResetWhenHumidityFollowsTemperatureOnly) {
    make();
    logic->ShowSettingsWindow();
    ASSERT_NE(settings, nullptr);
    // The poll path: one logger at a time.
    list({Entry(9)});
    logic->ApplyLoggerToSettings();
    // The first logger is applied without a reset, since it is a temperature logger and no change
    // of kind has taken place.
    EXPECT_EQ(settings->countPrefix("ResetLimitFields"), 0);
    EXPECT_EQ(settings->count("SetChannelUnits(0,0,1,0)"), 1);
    list({Entry(10)});
    logic->ApplyLoggerToSettings();
    EXPECT_EQ(settings->count("ResetLimitFields(1)"), 1);
    EXPECT_EQ(settings->count("SetChannelUnits(0,2,1,0)"), 1);
    EXPECT_EQ(settings->count("SetDevice(" + std::to_string(Entry(10).serial) + ")"), 1);
    list({Entry(10)});
    logic->ApplyLoggerToSettings();
    EXPECT_EQ(settings->count("ResetLimitFields(1)"), 1);
    list({Entry(9)});
    logic->ApplyLoggerToSettings();
    EXPECT_EQ(settings->count("ResetLimitFields(1)"), 2);
    EXPECT_EQ(settings->active, 0);  // the remembered page comes back

    // The selection path.
    settings->calls.clear();
    // Both paths remember the kind shown last. Model 9 was applied just before, so selecting model
    // 10 in row 1 is a change and resets once.
    list({Entry(9), Entry(10)});
    w.select({1});
    logic->OnSelectionChanged();
    EXPECT_EQ(settings->count("ResetLimitFields(1)"), 1);
    EXPECT_EQ(settings->count("SetWarnDeviceIndex(1)"), 1);
    EXPECT_EQ(settings->count("UpdateJudgementTimeControls(1)"), 1);
    // The device is handed over last, after the units and limits have been prepared for it.
    EXPECT_EQ(settings->calls.back(), "SetDevice(" + std::to_string(Entry(10).serial) + ")");
    w.select({0});
    logic->OnSelectionChanged();
    EXPECT_EQ(settings->count("ResetLimitFields(1)"), 2);
    // Without the warning page's window the selection leaves the page alone.
    settings->warningPage = false;
    settings->calls.clear();
    w.select({1});
    logic->OnSelectionChanged();
    EXPECT_EQ(settings->countPrefix("ResetLimitFields"), 0);
    EXPECT_EQ(settings->countPrefix("SetWarnDeviceIndex"), 0);
    EXPECT_EQ(settings->countPrefix("SetBatteryAlarmSupported"), 0);
}

// For models 11, 12 and 14 the battery alarm depends on the firmware. The table sets the values
// around the limit side by side: model 11 lacks it at 110 and has it at 111, and model 14 changes
// between 103 and 104. Model 13 lacks it even at 500.
TEST_F(ViewTest, BatteryAlarmVfcControlsAndDevice) {
    make();
    logic->ShowSettingsWindow();
    struct Case {
        int model;
        uint16_t firmware;
        bool battery;
    } cases[] = {{9, 200, false}, {26, 0, true}, {31, 0, true}, {87, 0, true}, {11, 110, false},
                 {11, 111, true}, {12, 111, true}, {14, 103, false}, {14, 104, true}, {13, 500, false}};
    for (auto c : cases) {
        DeviceEntry e = Entry(c.model);
        e.firmwareRevision = c.firmware;
        list({e});
        settings->calls.clear();
        logic->ApplyLoggerToSettings();
        EXPECT_EQ(settings->count(std::string("SetBatteryAlarmSupported(") + (c.battery ? "1" : "0") + ")"), 1)
            << c.model;
        EXPECT_EQ(settings->count(std::string("ShowBatteryAlarm(") + (c.battery ? "1" : "0") + ")"), 1);
        EXPECT_EQ(settings->count(std::string("ShowSensorTypeGroup(") +
                                  (c.model == 13 || c.model == 14 || c.model == 28 || c.model == 31 || c.model == 87
                                       ? "1"
                                       : "0") +
                                  ")"),
                  1);
    }
    // Needed for the VFC controls: with the flag set, model 29 shows 1445 and 1058 and hides 1008.
    // Model 9 shows the reverse although the flag is still set, so the model decides as well.
    settings->vfcFlag = true;
    list({Entry(29)});
    settings->calls.clear();
    logic->ApplyLoggerToSettings();
    EXPECT_EQ(settings->count("ShowRecordStartControl(1445,1)"), 1);
    EXPECT_EQ(settings->count("ShowRecordStartControl(1058,1)"), 1);
    EXPECT_EQ(settings->count("ShowRecordStartControl(1008,0)"), 1);
    list({Entry(9)});
    settings->calls.clear();
    logic->ApplyLoggerToSettings();
    EXPECT_EQ(settings->count("ShowRecordStartControl(1445,0)"), 1);
    EXPECT_EQ(settings->count("ShowRecordStartControl(1058,0)"), 1);
    EXPECT_EQ(settings->count("ShowRecordStartControl(1008,1)"), 1);
    // Several selected: the sensor group and the VFC check of the record-start page.
    list({Entry(9), Entry(31)});
    settings->calls.clear();
    w.select({0, 1});
    // One capable logger among the selected ones is enough to show the group and the VFC control.
    // The device passed on is still the first selected one, model 9.
    logic->OnSelectionChanged();
    EXPECT_EQ(settings->count("ShowSensorTypeGroup(1)"), 1);
    EXPECT_EQ(settings->count("ShowRecordStartControl(1445,1)"), 1);
    EXPECT_EQ(settings->calls.back(), "SetDevice(" + std::to_string(Entry(9).serial) + ")");
    logic->UpdateRecordStartPage();
    EXPECT_EQ(settings->calls.back(), "UpdateIntervalCombo()");
    logic->EnableSettingsFrame(false);
    EXPECT_EQ(settings->calls.back(), "Enable(0)");
}

// ---- poll without loggers --------------------------------------------------------

TEST_F(ViewTest, FirstPollResetsTheStartupEventAndWritesTheCountOnce) {
    make();
    logic->startupEvent().set();
    // Removes a file left by an earlier test, so the text read below must come from this poll.
    QFile::remove(countFile());
    ASSERT_TRUE(poll());
    EXPECT_FALSE(logic->startupEvent().isSet());
    // The first poll writes the count even though 0 equals the last known count.
    EXPECT_EQ(readCountFile(), "0\n");
    EXPECT_EQ(g_pollCount, 1);
    QFile::remove(countFile());
    lib->resetCounts();
    ASSERT_TRUE(poll());
    // With an unchanged count a poll asks for the number of loggers and stops there. Deleting the
    // file beforehand shows that it is not written again either.
    EXPECT_EQ(lib->total(), 1);
    EXPECT_EQ(lib->calls()["IsConnect"], 1);
    EXPECT_FALSE(QFile::exists(countFile()));
    EXPECT_TRUE(w.messages.empty());
    EXPECT_FALSE(IsCommLockHeld());
}

TEST_F(ViewTest, SearchMessagesOnlyWhenAsked) {
    // The wait for a lock held by somebody else passes in simulated time, so the test does not
    // take real seconds.
    qx::time::ScopedFakeTime time;  // the 1000 ms waits for the lock
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    make();
    list({Entry(9)});
    // The argument decides whether failures are shown. The return value and the emptied list are
    // the same for 0 and 1.
    EXPECT_FALSE(logic->SearchUsbLoggersNow(0));
    EXPECT_TRUE(w.messages.empty());
    EXPECT_TRUE(listedSerials().empty());
    EXPECT_EQ(w.ListCount(), 0);
    EXPECT_FALSE(logic->SearchUsbLoggersNow(1));
    EXPECT_EQ(w.messages, std::vector<int>{kTextNotConnected});
    EXPECT_FALSE(IsCommLockHeld());
    // Another operation holds the lock: the busy message, the list untouched.
    list({Entry(9)});
    // Held by the test itself, which plays the other operation; ReleaseCommLock at the end must
    // follow, or later tests could not poll.
    ASSERT_TRUE(AcquireCommLock(0));
    lib->resetCounts();
    host.answerMessageBox(qx::ui::IDOK);
    EXPECT_FALSE(logic->SearchUsbLoggersNow(1));
    // The busy message comes from the scripted host and not from the fake windows, so it is
    // counted there and needs an answer queued beforehand.
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.text, LoadResString(2066));
    EXPECT_EQ(listedSerials().size(), 1u);
    // The lock is taken before the library is touched, so a busy line sees no USB call at all.
    EXPECT_EQ(lib->total(), 0);
    EXPECT_FALSE(logic->SearchUsbLoggersNow(0));
    EXPECT_EQ(host.messageBoxes().size(), 1u);
    ReleaseCommLock();
}

TEST_F(ViewTest, PollSkipsItsTurnWhileTheLockIsHeldOrPollingSuspended) {
    make();
    ASSERT_TRUE(AcquireCommLock(0));
    logic->StartPollTimer();
    logic->OnTimer(kPollTimerId);
    EXPECT_EQ(lib->total(), 0);
    // A skipped turn leaves the timer running. If it were stopped, no later tick could make up for
    // it.
    EXPECT_TRUE(w.timer);
    ReleaseCommLock();
    SuspendDevicePolling();
    logic->OnTimer(kPollTimerId);
    EXPECT_EQ(lib->total(), 0);
    ResumeDevicePolling();
    // Once the lock is free and polling is resumed, the next tick works normally, so the skipped
    // turns have left nothing blocked.
    ASSERT_TRUE(poll());
    EXPECT_EQ(lib->total(), 1);
}

TEST_F(ViewTest, EnumerationEventHeldElsewhereEmptiesTheListAfterTenTries) {
    qx::time::ScopedFakeTime time;
    make();
    // Differs from the last count of 0, which sends the poll into the enumeration; its wait for
    // the event is what this test measures.
    lib->forcedCount = 2;
    list({Entry(9)});
    // Opened by name and so the same event the enumeration waits for; setting it looks like
    // another program in the middle of its own enumeration.
    qx::sync::NamedEvent other("QxVelkxUCom_APL");
    other.set();
    const int64_t before = time.fake().totalSleptMs();
    ASSERT_TRUE(poll());
    // Ten tries with 1000 ms between them give 10000 ms of simulated sleep, and the upper bound
    // leaves room for less than two further waits.
    EXPECT_GE(time.fake().totalSleptMs() - before, 10 * 1000);
    EXPECT_LT(time.fake().totalSleptMs() - before, 12 * 1000);
    // After the last try the event is cleared, so a holder that has gone away cannot block later
    // polls for ever.
    EXPECT_FALSE(other.isSet());
    EXPECT_TRUE(listedSerials().empty());
    EXPECT_EQ(w.ListCount(), 0);
    EXPECT_EQ(lib->calls()["GetConctMachInfo"], 0);
    EXPECT_EQ(g_lastUsbCount, 0);  // the enumeration runs again next time
}

TEST_F(ViewTest, DestructionDuringAPollEndsQuicklyAndAppliesNothing) {
    make();
    lib->forcedCount = 2;
    qx::sync::NamedEvent other("QxVelkxUCom_APL");
    other.set();
    logic->OnTimer(kPollTimerId);
    // Makes sure that the poll is really under way before the view is destroyed.
    ASSERT_TRUE(RunUntil([&] { return lib->calls()["IsConnect"] == 1; }));
    const auto start = std::chrono::steady_clock::now();
    logic->OnDestroy();
    // No fake time here: the full wait for the event would take ten real seconds, so ending within
    // two shows that it is broken off.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(w.timer);
    EXPECT_FALSE(IsCommLockHeld());
    EXPECT_FALSE(g_pollRunning);
    // Delivers whatever the poll had queued before the end. The restart count of 0 then proves
    // that the result was not applied.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.timerStarts, 0);
    // The event belongs to its name and not to this view, so it is cleared for the tests that
    // follow.
    other.reset();
}

// ---- poll against simulated loggers on both roads -------------------------------

constexpr uint32_t kVendor = (9u << 17) | 0x0123;   // a Sorel Velkan on vendor USB
constexpr uint32_t kSerialLogger = (30u << 17) | 0x0456;  // an Omvik Velkis on USB-serial

// One pair of simulated loggers serves all tests of this class, being built before the first and
// deleted after the last. Tests must therefore not rely on changes made to the loggers; failures
// are injected in the counting library of each test.
class RigViewTest : public ViewTest {
protected:
    static void SetUpTestSuite() { rig_ = new qx::sim::testing::UsbRig(kVendor, 0x0901, kSerialLogger, 0x1E02); }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    static qx::sim::testing::UsbRig* rig_;
};
qx::sim::testing::UsbRig* RigViewTest::rig_ = nullptr;

TEST_F(RigViewTest, StartUpListsBothAndUnchangedPollsMakeOneCall) {
    make(MakeUsbLoggerLibrary());
    logic->startupEvent().set();
    logic->OnInitialUpdate();
    // The initial update searches for itself and has finished when it returns, so both loggers are
    // listed without a poll or any events processed.
    EXPECT_EQ(listedSerials(), (std::vector<uint32_t>{kVendor, kSerialLogger}));
    ASSERT_EQ(w.ListCount(), 2);
    EXPECT_EQ(w.items[0].image, 0);
    EXPECT_EQ(w.items[1].image, 4);
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(lib->calls()["GetName"], 2);
    {
        auto e = CopyDeviceEntry(kSerialLogger);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tableWordC, 0x1E02);
        // The timer was really read: -1 would be the mark of a failed read.
        EXPECT_EQ(e->maxMinTimer1[0] == -1, false);
    }

    // The first poll identifies both again and reads neither.
    lib->resetCounts();
    ASSERT_TRUE(poll());
    // The first poll asks again who is connected, yet both serials are already listed, so their
    // details are kept and no GetName is sent.
    EXPECT_EQ(lib->calls()["GetConctMachInfo"], 2);
    EXPECT_EQ(lib->calls()["GetName"], 0);
    EXPECT_EQ(readCountFile(), "2\n");
    EXPECT_FALSE(logic->startupEvent().isSet());

    lib->resetCounts();
    QFile::remove(countFile());
    ASSERT_TRUE(poll());
    // From the second poll on an unchanged count ends the work after IsConnect.
    EXPECT_EQ(lib->total(), 1);
    EXPECT_FALSE(QFile::exists(countFile()));
    EXPECT_EQ(w.ListCount(), 2);
}

// Sorts the reads into two groups. A failure in the basic ones, up to the battery, keeps the
// logger off the list, while a failure in the others keeps it listed with a marker value. In both
// groups the other logger must not be affected.
TEST_F(RigViewTest, ReadFailures) {
    struct Case {
        uint32_t serial;
        const char* read;
        bool listed;
    } cases[] = {
        {kVendor, "GetName", false},          {kSerialLogger, "GetName", false},
        {kVendor, "GetRecTbl", false},        {kSerialLogger, "GetRecTbl_Omvik", false},
        {kSerialLogger, "GetCalibration", false}, {kVendor, "GetBattery", false},
        {kSerialLogger, "GetBattery", false}, {kVendor, "GetLimit", true},
        {kSerialLogger, "GetLimit_Omvik", true}, {kVendor, "GetRegiCode", true},
        {kSerialLogger, "GetMacAddr", true},  {kSerialLogger, "GetMaxMinClearTimer", true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.read);
        make(MakeUsbLoggerLibrary());
        lib->fail(c.serial, c.read);
        // False as soon as one logger was dropped, even though the other one was read and listed.
        EXPECT_EQ(logic->SearchUsbLoggersNow(1), c.listed);
        auto e = CopyDeviceEntry(c.serial);
        EXPECT_EQ(bool(e), c.listed);
        EXPECT_TRUE(CopyDeviceEntry(c.serial == kVendor ? kSerialLogger : kVendor));
        EXPECT_EQ(w.ListCount(), c.listed ? 2 : 1);
        EXPECT_EQ(w.messages, c.listed ? std::vector<int>{} : std::vector<int>{kTextCommFailed});
        if (c.listed) {
            const std::string r = c.read;
            if (r == "GetLimit" || r == "GetLimit_Omvik") {
                // Failed limits are marked with 0xEEEE and not with 0, which could be taken for a
                // real limit.
                EXPECT_EQ(e->upperLimit[0], 0xEEEE);
                EXPECT_EQ(e->lowerLimit[1], 0xEEEE);
            }
            if (r == "GetRegiCode") {
                EXPECT_EQ(e->registrationCode, 0u);
            }
            if (r == "GetMacAddr") {
                EXPECT_EQ(e->macAddress[0], 0);
            }
            if (r == "GetMaxMinClearTimer") {
                EXPECT_EQ(e->maxMinTimer1[0], -1);
                EXPECT_EQ(e->maxMinTimer2[0], -1);
            }
        } else {
            // Listed at a later poll where it answers; the other is not read again.
            lib->heal();
            lib->resetCounts();
            ASSERT_TRUE(poll());
            EXPECT_TRUE(CopyDeviceEntry(c.serial));
            // Just the one logger that was missing is read; the other is recognised by its serial.
            // The poll goes past the count check although the number of loggers has not changed,
            // because the search before it was incomplete.
            EXPECT_EQ(lib->calls()["GetName"], 1);
            EXPECT_EQ(w.ListCount(), 2);
        }
        // Each case needs a fresh start: the old view goes before its rows and messages are
        // cleared, and the count returns to 0 so that it matches the emptied list.
        logic.reset();
        w.items.clear();
        w.messages.clear();
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        g_lastUsbCount = 0;
    }
}

// The device commands through the view: they read its list and selection.
TEST_F(ViewTest, DeviceCommandsAskTheViewsListAndSelection) {
    make();
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    // Answers must be queued before the box opens. These three serve the two commands without a
    // logger and the refused display command; the No further down is for the question of the
    // factory reset.
    for (int i = 0; i < 3; ++i) host.answerMessageBox(qx::ui::IDOK);
    logic->OnFactoryReset(true);        // no logger listed
    logic->OnClearAlarmDisplay(true);
    list({Entry(9, 5)});                // a Sorel logger: not for the display commands
    logic->OnResetMaxMinDisplay(true);
    host.answerMessageBox(qx::ui::IDNO);
    logic->OnFactoryReset(false);       // the only logger is chosen; No sends nothing
    std::vector<int> texts;
    for (const auto& b : host.messageBoxes()) texts.push_back(b.request.textId);
    // The order of the ids shows which command said what: 2216 twice with no logger listed, 2700
    // for the unsuitable model, 108 for the question. After the No nothing more is shown.
    EXPECT_EQ(texts, (std::vector<int>{2216, 2216, 2700, 108}));
    EXPECT_TRUE(w.ListIsSelected(0));
    EXPECT_TRUE(host.problems().empty());
}

// The display commands over USB take the communication lock, like every USB
// device command. A poll already under way holds it; suspending
// polling does not stop that poll, and the command waits until it is done.
class GatedLibrary : public NoLoggers {
public:
    // Shared by two threads and therefore atomic: the worker reports through entered that it is
    // inside the call, and the test lets it go on through open.
    std::atomic<bool> entered{false}, open{false};
    int IsConnect() override {
        entered = true;
        // The limit keeps the worker from spinning for ever if the test fails before it opens the
        // gate.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!open && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return 0;
    }
};

TEST_F(ViewTest, TheDisplayCommandWaitsForAPollUnderWayWhichSuspendingDoesNotStop) {
    auto gated = std::make_shared<GatedLibrary>();
    make(gated);
    list({Entry(29, 5)});
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    logic->OnTimer(kPollTimerId);
    // From here on the poll is known to be inside IsConnect with the lock taken, so the command
    // below is certain to meet it.
    ASSERT_TRUE(RunUntil([&] { return gated->entered.load(); }));
    EXPECT_TRUE(IsCommLockHeld());
    EXPECT_TRUE(g_pollRunning);
    // The command's first wait lets the poll go on.
    qx::sync::installPumpHook([&] {
        // Opened only from the hook, that is when the command is already waiting. If the command
        // did not wait, the gate would stay closed and the checks below would fail.
        gated->open = true;
        QCoreApplication::processEvents();
    });
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    logic->OnClearAlarmDisplay(true);
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2326);
    // Not "another operation is communicating" (2066): the library was asked,
    // and knows no such logger here.
    EXPECT_EQ(host.messageBoxes()[1].request.textId, 2060);
    EXPECT_FALSE(g_pollRunning);
    EXPECT_FALSE(logic->pollInFlight());
    // The one call is that of the poll; the command goes to its logger without asking for the
    // count.
    EXPECT_EQ(lib->calls()["IsConnect"], 1);
    EXPECT_FALSE(IsCommLockHeld());
    // The command suspends polling for its own time and must switch it on again even when it ends
    // with an error.
    EXPECT_TRUE(IsDevicePollingEnabled());
    EXPECT_TRUE(host.problems().empty());
}

}  // namespace
