// The main view's dialog, page, download, record and search commands,
// headless: the view's procedure over window doubles, the host scripted, the
// loggers listed by hand or served by simulated loggers.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/recording/ble_download_road.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/download_page.h"
#include "sorel/recording/record_start_page.h"
#include "sorel/shell/confirm_dialogs.h"
#include "sorel/core/app_state.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/utility.h"
#include "sorel/recording/lcd_settings.h"
#include "sorel/shell/filename_rule.h"
#include "sorel/shell/commands/view_commands.h"
#include "sorel/shell/tests/view_doubles.h"

using namespace sorel::view;
using namespace sorel::testing;
using qx::ui::ScriptedHost;

namespace {

// A serial of that model with that top hexadecimal digit.
constexpr uint32_t Serial(int model, uint32_t low, uint32_t digit = 3) {
    // The three parts are ORed without masks: low must stay below 0x20000 and model below 2048, or
    // they spill into the field above. Serial(9, 0x11) gives 0x30120011.
    return (digit << 28) | (uint32_t(model) << 17) | low;
}
constexpr uint32_t kSorel = Serial(9, 0x11);     // first generation
constexpr uint32_t kSorel2 = Serial(10, 0x12);
constexpr uint32_t kGalvo = Serial(26, 0x13);
constexpr uint32_t kOmvik = Serial(30, 0x14);
constexpr uint32_t kLiskar = Serial(85, 0x15);
// The same model as kOmvik but with 5 as its top digit, 0x503C0016, so a refusal that meets just
// this one depends on the digit and not on the model.
constexpr uint32_t kDomestic = Serial(30, 0x16, 5);  // made for the Japanese market

// A list entry with enough filled in for the view to show it. The braces zero the other fields, so
// the group name and save folder are empty until a test sets them.
DeviceEntry Entry(uint32_t serial, bool ble = false) {
    DeviceEntry e{};
    e.serial = serial;
    std::strcpy(e.deviceName, "logger");
    e.correctionA[0] = e.correctionA[1] = 1000;
    e.maxMinTimer1[0] = e.maxMinTimer2[0] = -1;
    e.isBle = ble ? 1 : 0;
    return e;
}

// The windows double whose RunCommand goes to the view's commands, as the
// frame's router does.
class RoutingWindows : public FakeWindows {
public:
    // Null until install() is called; up to then commands are recorded and go no further.
    qx::ui::CommandTarget* target = nullptr;
    void RunCommand(int c) override {
        // Recorded before it is passed on, so a command that is refused further down still shows
        // up in commandsRun.
        FakeWindows::RunCommand(c);
        if (target) target->runCommand(c);
    }
};

// The settings window double with the sheet's page operations.
class CommandSettings : public RecordingSettings {
public:
    // Tests lower this to 3 or 4 to see when the network page can be reached.
    int pages = 5;
    std::map<int, QString> downloadTexts;
    int PageCount() const override { return pages; }
    // The page operations are just written to the call log, so a test can compare which ones ran
    // and in what order. ProcedureSettings further down adds the real work.
    void RunDownloadPage(bool usb) override { log(std::string("RunDownloadPage(") + (usb ? "1" : "0") + ")"); }
    void RunRecordStartCommand(int c) override { log("RunRecordStartCommand(" + std::to_string(c) + ")"); }
    QString DownloadPageText(int control) const override {
        auto it = downloadTexts.find(control);
        // A control that the test has not filled reads as empty text.
        return it == downloadTexts.end() ? QString() : it->second;
    }
    void LockPage(int index, bool lock) override {
        log("LockPage(" + std::to_string(index) + "," + (lock ? "1" : "0") + ")");
        // Locking the download page raises the global download flag and unlocking lowers it; the
        // other pages leave it alone. The search test depends on this when it checks the flag
        // afterwards.
        if (index == kPageDownload) SetDownloadInProgress(lock);
    }
};

// Stands for what surrounds the commands. A test puts its own functions in the hooks for the
// adjustment, the operation log and the monitors, and switches the Bluetooth mode here, even in
// the middle of a test.
class Site : public ViewCommandSite {
public:
    bool bluetooth = false;
    bool BluetoothRadioOn() const override { return bluetooth; }
};

// The view as the core services find it (the selection and the list count).
class ViewAdapter : public QObject, public MainViewServices {
public:
    // Holds references and owns nothing, so it may be called only while the logic lives. TearDown
    // takes the main window away before the logic for that reason.
    ViewAdapter(SorelViewLogic& logic, FakeWindows& w, const Site& site) : logic_(logic), w_(w), site_(site) {}
    int LoggerListItemCount() const override { return w_.ListCount(); }
    uint16_t SyncDeviceSelection(int& first, bool selectOnly) override {
        return logic_.SyncDeviceSelection(first, selectOnly);
    }
    // Reads the same switch as the site, so the core services and the commands cannot disagree
    // about the mode.
    bool IsBluetoothRadioChecked() const override { return site_.bluetooth; }
    void PostRedrawZelProperty(int index) override { w_.PostRedrawZelProperty(index); }

private:
    SorelViewLogic& logic_;
    FakeWindows& w_;
    const Site& site_;
};

// Starts hidden at a place the test picks, and remembers where it was moved and whether it was
// shown.
class FakeMonitor : public MonitorWindow {
public:
    explicit FakeMonitor(QPoint p) : pos(p) {}
    QPoint pos;
    bool shown = false;
    QPoint Position() const override { return pos; }
    void Move(QPoint p) override { pos = p; }
    void Show() override { shown = true; }
};

}  // namespace

// A handle on a monitor the test keeps.
class MonitorHandle : public MonitorWindow {
public:
    // The commands receive ownership of this thin handle, while the FakeMonitor behind it stays in
    // the fixture's vector. The test can therefore read position and visibility whatever the
    // commands do with the handle. The monitors are held by pointer, so a growing vector does not
    // move them.
    explicit MonitorHandle(MonitorWindow& m) : m_(m) {}
    QPoint Position() const override { return m_.Position(); }
    void Move(QPoint p) override { m_.Move(p); }
    void Show() override { m_.Show(); }

private:
    MonitorWindow& m_;
};

// Builds the view's logic and commands over doubles, without widgets. The device list, the
// download flag, the polling state and the main window are global, so both SetUp and TearDown put
// them back; otherwise one test would leak into the next.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The list is shared with the poll, so it is touched under its mutex, which the braces
            // release again at once.
            std::lock_guard lock(DeviceListMutex());
            g_deviceList.clear();
        }
        SetDownloadInProgress(false);
        ResumeDevicePolling();
        qx::sync::installPumpHook([] { QCoreApplication::processEvents(); });
        // The function given here makes the settings window when the logic needs it. The logic
        // owns the window and the fixture keeps a plain pointer, which is null until then and dead
        // after logic.reset().
        logic = std::make_unique<SorelViewLogic>(w, library(), [this](const QString&) {
            auto s = makeSettings();
            settings = s.get();
            return s;
        });
        // Makes the window now, so that settings can be used; the log is then cleared so that
        // tests see just their own calls.
        logic->ShowSettingsWindow();
        settings->calls.clear();
        commands = std::make_unique<ViewCommands>(*logic, w, site);
        adapter = std::make_unique<ViewAdapter>(*logic, w, site);
        frame.view = adapter.get();
        // Last, because from here on the core services can reach the view through the adapter,
        // which needs the finished logic.
        SetMainWindow(&frame);
    }
    void TearDown() override {
        // Taken down in reverse: first the way in for the core services, then the commands, which
        // refer to the logic, and then the logic.
        SetMainWindow(nullptr);
        commands.reset();
        logic.reset();
        SetDownloadInProgress(false);
        ResumeDevicePolling();
        qx::sync::installPumpHook({});
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    // Both functions are called from SetUp and not from a constructor, so the overrides in the
    // derived fixtures take effect.
    virtual std::shared_ptr<UsbLoggerLibrary> library() { return std::make_shared<NoLoggers>(); }
    virtual std::unique_ptr<CommandSettings> makeSettings() { return std::make_unique<CommandSettings>(); }
    // Installs the commands with the diagnostics hooks of the test.
    void install() {
        commands->Install(target);
        // Closes the circle: a command that the logic itself sends through the windows double,
        // such as the one from the key combination, now arrives at the installed handlers.
        w.target = &target;
    }
    // Fills the list by hand. The selected numbers are positions in entries.
    void list(std::vector<DeviceEntry> entries, std::initializer_list<int> selected = {}) {
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList = std::move(entries);
        }
        // The rows are rebuilt first and selected afterwards, since a selection made earlier would
        // refer to the old rows.
        logic->RefillDeviceList();
        w.select(selected);
    }
    // Covers the whole test so far, so a check at the end also notices boxes that an earlier step
    // should not have shown.
    std::vector<int> texts() const {
        std::vector<int> out;
        for (auto& b : host.messageBoxes()) out.push_back(b.request.textId);
        return out;
    }

    // A library without loggers: the list is filled by hand.
    class NoLoggers : public UsbLoggerLibrary {
    public:
        // No logger is connected, and the queries below fail with -2. A search through this
        // library therefore finds nothing.
        int IsConnect() override { return 0; }
        int GetConctMachInfo(int, uint32_t*, uint16_t*, char*, char*) override { return -2; }
        int GetName(uint32_t, char*, char*, char*, char*) override { return -2; }
        int GetRecTbl_Omvik(uint32_t, uint16_t*, int64_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t*,
                            uint8_t*, uint8_t*, uint8_t*, uint16_t*, uint8_t*) override { return -2; }
        int GetCalibration(uint32_t, uint16_t*, uint16_t*, uint16_t*, uint16_t*) override { return -2; }
        int GetRecTbl(uint32_t, bool, uint16_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t*,
                      uint8_t*, uint16_t*, uint8_t*, uint8_t*, uint16_t*, uint16_t*, uint16_t*) override { return -2; }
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

    ScriptedHost host;
    // Must follow host, which it refers to and which has to outlive it.
    qx::ui::ScopedHost scopedHost{host};
    RoutingWindows w;
    CommandSettings* settings = nullptr;
    Site site;
    std::unique_ptr<SorelViewLogic> logic;
    std::unique_ptr<ViewCommands> commands;
    std::unique_ptr<ViewAdapter> adapter;
    FakeMainFrame frame;
    qx::ui::CommandTarget target;
    int adjustments = 0;
    int operationLogs = 0;
    // Keeps the monitors alive for the test after they have been handed to the commands through a
    // MonitorHandle.
    std::vector<std::unique_ptr<FakeMonitor>> monitors;
};

namespace {

// ---- the refusal table ----------------------------------------------------------

struct Refusal {
    // Used in the failure output and also read by the test: a name that contains "bluetooth entry"
    // makes the loggers of that row Bluetooth entries.
    const char* what;
    int command;
    std::vector<uint32_t> listed;
    std::vector<int> selected;
    // May be shorter than texts; boxes without an entry here are answered with OK.
    std::vector<int> answers;  // message box answers, in order
    std::vector<int> texts;    // the texts shown, in order
    // The value 0xFFFF means that the icon is not checked. When it is given, the button type is
    // compared too.
    unsigned iconOfFirst = 0xFFFF;  // the first box's icon bits, when given
};

// Runs each row against a fresh list and selection and expects exactly its texts. The hooks count
// what would have opened, so a refusal that shows its text but goes on is noticed.
TEST_F(CommandsTest, EachCommandRefusesWithItsTextAndOpensNothing) {
    // The comma expression counts the call and then returns false.
    site.runAdjustment = [this](int) { return ++adjustments, false; };
    site.runOperationLog = [this](const DeviceEntry&) { ++operationLogs; };
    site.createMonitor = [this](const DeviceEntry&) -> std::unique_ptr<MonitorWindow> {
        monitors.push_back(std::make_unique<FakeMonitor>(QPoint()));
        return std::make_unique<MonitorHandle>(*monitors.back());
    };
    install();
    // For "time zone, three, No", three loggers are listed and selected, the question 2127 is
    // answered No, and its flags must be question icon plus Yes/No. The rows also fix the order of
    // checks: with two selected the unit command shows 2155, but 2125 when the first is for the
    // Japanese market, so the market comes before the count.
    const std::vector<Refusal> table = {
        // the list is empty
        {"names, empty", 32777, {}, {}, {}, {2216}},
        {"adjustment, empty", 32779, {}, {}, {}, {2216}},
        {"monitor, empty", 32820, {}, {}, {}, {2216}},
        {"time zone, empty", 32827, {}, {}, {}, {2216}},
        {"operation log, empty", 32829, {}, {}, {}, {2216}},
        {"time, empty", 32848, {}, {}, {}, {2216}},
        {"unit, empty", 32793, {}, {}, {}, {2216}},
        {"bluetooth, empty", 32835, {}, {}, {}, {2216}},
        {"certificates, empty", 32864, {}, {}, {}, {2216}},
        // nothing selected (two listed)
        {"names, none", 32777, {kOmvik, kSorel}, {}, {}, {2126}},
        {"unit, none", 32793, {kOmvik, kSorel}, {}, {}, {2126}},
        {"monitor, none", 32820, {kOmvik, kSorel}, {}, {}, {2129}},
        {"time zone, none", 32827, {kOmvik, kSorel}, {}, {}, {2155}},
        {"time, none", 32848, {kOmvik, kSorel}, {}, {}, {2155}},
        {"max/min timer, none", 32844, {kOmvik, kSorel}, {}, {}, {2155}},
        {"time server, none", 32846, {kOmvik, kSorel}, {}, {}, {2155}},
        {"bluetooth, none", 32835, {kOmvik, kSorel}, {}, {}, {2155}},
        {"operation log, none", 32829, {kOmvik, kSorel}, {}, {}, {2182}},
        {"adjustment, none", 32779, {kOmvik, kSorel}, {}, {}, {2296}},
        {"certificates, none", 32864, {kOmvik, kSorel}, {}, {}, {2155}},
        // several selected
        {"names, several", 32777, {kOmvik, kSorel}, {0, 1}, {}, {2155}},
        {"adjustment, several", 32779, {kOmvik, kSorel}, {0, 1}, {}, {2296}},
        {"unit, several", 32793, {kOmvik, kSorel}, {0, 1}, {}, {2155}},
        {"bluetooth, several", 32835, {kOmvik, kSorel}, {0, 1}, {}, {2155}},
        {"max/min timer, several", 32844, {kOmvik, kLiskar}, {0, 1}, {}, {2155}},
        {"operation log, several", 32829, {kOmvik, kSorel}, {0, 1}, {}, {2182}},
        {"time, several", 32848, {kOmvik, kSorel}, {0, 1}, {}, {2155}},
        {"certificates, two", 32864, {kOmvik, kLiskar}, {0, 1}, {}, {2155}},
        {"time zone, three, No", 32827, {kOmvik, kSorel, kLiskar}, {0, 1, 2}, {qx::ui::IDNO}, {2127},
         qx::ui::MB_ICONQUESTION},
        // the model
        {"max/min timer, first generation", 32844, {kSorel}, {0}, {}, {2700}, qx::ui::MB_ICONINFORMATION},
        {"time server, first generation", 32846, {kGalvo}, {0}, {}, {2700}, qx::ui::MB_ICONINFORMATION},
        {"certificates, Sorel family", 32864, {kSorel}, {0}, {}, {2700}, qx::ui::MB_ICONINFORMATION},
        {"bluetooth, Sorel family", 32835, {kSorel2}, {0}, {}, {2324}},
        {"unit, Japanese market", 32793, {kDomestic}, {0}, {}, {2125}},
        {"unit, Japanese market first of several", 32793, {kDomestic, kOmvik}, {0, 1}, {}, {2125}},
        {"unit, E prefix", 32793, {Serial(30, 0x21, 0xE)}, {0}, {}, {2125}},
        {"monitor, bluetooth entry", 32820, {kOmvik}, {0}, {}, {2811}},
    };
    for (const Refusal& r : table) {
        SCOPED_TRACE(r.what);
        std::vector<DeviceEntry> entries;
        for (uint32_t s : r.listed) entries.push_back(Entry(s, std::string(r.what).find("bluetooth entry") != std::string::npos));
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList = entries;
        }
        logic->RefillDeviceList();
        // The refill may leave a selection behind, and the rows with nothing selected need none.
        w.ListClearSelection();
        for (int i : r.selected) w.ListSelect(i);
        // The host collects boxes over the whole table; this index marks where those of the
        // current row begin.
        const size_t before = host.messageBoxes().size();
        // As many answers are queued as texts are expected, so none is left over for the next row
        // when the command behaves.
        for (size_t i = 0; i < r.texts.size(); ++i)
            host.answerMessageBox(i < r.answers.size() ? r.answers[i] : qx::ui::IDOK);
        settings->calls.clear();
        // A refused command still counts as handled. False would mean that no handler is installed
        // for the id, and the row would prove nothing.
        ASSERT_TRUE(target.runCommand(r.command));
        std::vector<int> shown;
        for (size_t i = before; i < host.messageBoxes().size(); ++i) shown.push_back(host.messageBoxes()[i].request.textId);
        EXPECT_EQ(shown, r.texts);
        // Button type and icon are compared together. A row with answers must have asked with
        // Yes/No; one without must have the plain OK type, which is 0.
        if (r.iconOfFirst != 0xFFFF && !shown.empty())
            EXPECT_EQ(host.messageBoxes()[before].request.flags & (qx::ui::MB_ICONMASK | qx::ui::MB_TYPEMASK),
                      r.iconOfFirst | (r.answers.empty() ? 0u : qx::ui::MB_YESNO));
        EXPECT_TRUE(host.modals().empty());
        EXPECT_TRUE(settings->calls.empty());
        // A refusal must also leave polling on and the communication lock free, or the program
        // would stay paused after a mere message.
        EXPECT_TRUE(IsDevicePollingEnabled());
        EXPECT_FALSE(IsCommLockHeld());
    }
    EXPECT_EQ(adjustments, 0);
    EXPECT_EQ(operationLogs, 0);
    EXPECT_TRUE(monitors.empty());
    EXPECT_TRUE(host.problems().empty());
}

TEST_F(CommandsTest, BluetoothModeRefusesTheSearchAndTheMonitorAndTouchesNoPage) {
    site.createMonitor = [this](const DeviceEntry&) -> std::unique_ptr<MonitorWindow> {
        monitors.push_back(std::make_unique<FakeMonitor>(QPoint()));
        return std::make_unique<MonitorHandle>(*monitors.back());
    };
    install();
    list({Entry(kOmvik)}, {0});
    // The listed logger is a USB entry and is selected, so the refusal can come from the mode
    // alone. The table above covers the other case, a Bluetooth entry while the mode is off.
    site.bluetooth = true;
    host.answerMessageBox(qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    target.runCommand(kCmdSearchUsb);
    target.runCommand(kCmdCurrentMonitor);
    EXPECT_EQ(texts(), (std::vector<int>{2811, 2811}));
    EXPECT_TRUE(settings->calls.empty());
    EXPECT_TRUE(monitors.empty());
}

TEST_F(CommandsTest, TheSearchLocksTheActivePageAroundTheEnumeration) {
    install();
    // No logger connected: the search says so (text 2137) while the download
    // page is locked, and unlocks it afterwards.
    settings->active = SettingsWindow::kPageDownload;
    target.runCommand(kCmdSearchUsb);
    // The second number is the lock state: page 0 is locked and then released, even though the
    // search found nothing.
    EXPECT_EQ(settings->calls, (std::vector<std::string>{"LockPage(0,1)", "LockPage(0,0)"}));
    // This message goes through the windows double and not through the scripted host, which is why
    // no answer was queued.
    EXPECT_EQ(w.messages, std::vector<int>{2137});
    EXPECT_FALSE(IsDownloadInProgress());
    settings->calls.clear();
    // Shows that the search asks for the active page at the time of the command: now page 3 is
    // locked and page 0 is left alone.
    settings->active = SettingsWindow::kPageNetwork;
    target.runCommand(kCmdSearchUsb);
    EXPECT_EQ(settings->calls, (std::vector<std::string>{"LockPage(3,1)", "LockPage(3,0)"}));
}

TEST_F(CommandsTest, TheOpenedFileMustStillExist) {
    install();
    QTemporaryDir dir;
    const QString path = dir.filePath("gone.hvz");
    // The page still shows a name and a count above zero, so the missing file is the one thing
    // that can stop the command.
    settings->downloadTexts[kDownloadFileName] = path;
    settings->downloadTexts[kDownloadReadCount] = "120 / 120 Data";
    // Written, then deleted before the command.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QFile::remove(path);
    host.answerMessageBox(qx::ui::IDOK);
    target.runCommand(kCmdOpenDisplayedFile);
    EXPECT_EQ(texts(), std::vector<int>{145});
}

// Text without a blank is taken whole, so "7" gives 7. What is not a number gives 0, as "Data" and
// the empty text do.
TEST_F(CommandsTest, DataCountIsTheNumberBeforeTheFirstBlank) {
    EXPECT_EQ(DataCountOfText("120 / 120 Data"), 120);
    EXPECT_EQ(DataCountOfText("0 / 0 Data"), 0);
    EXPECT_EQ(DataCountOfText("Data"), 0);
    EXPECT_EQ(DataCountOfText(""), 0);
    EXPECT_EQ(DataCountOfText("7"), 7);
}

TEST_F(CommandsTest, OnlyWebAddressesOfTheEditionAreOpened) {
    EXPECT_TRUE(IsWebAddress("https://www.example.org/support/"));
    EXPECT_TRUE(IsWebAddress("http://example.org"));
    // Covers missing and foreign schemes, a bare host name, a local path and a scheme with nothing
    // after it.
    for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "example.org", "https://",
                            "/usr/bin/xterm", "ftp://example.org/"})
        EXPECT_FALSE(IsWebAddress(bad)) << bad;

    install();
    // One answer for each of the four commands below; the host records what it was asked to open.
    for (int i = 0; i < 4; ++i) host.answerOpen(true);
    target.runCommand(kCmdSupportPage);
    target.runCommand(kCmdCloudPage);
    target.runCommand(kCmdProductPage);
    target.runCommand(kCmdDriverHelp);
    ASSERT_EQ(host.opens().size(), 4u);
    // The first three targets come from the string resources and must pass the address check
    // themselves. The fourth command opens a help file and is compared separately.
    const int ids[] = {2646, 2680, 2681};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host.opens()[size_t(i)].kind, ScriptedHost::OpenKind::Url);
        EXPECT_EQ(host.opens()[size_t(i)].target, LoadResString(ids[i]));
        EXPECT_TRUE(IsWebAddress(host.opens()[size_t(i)].target)) << ids[i];
    }
    EXPECT_EQ(host.opens()[3].kind, ScriptedHost::OpenKind::Help);
    EXPECT_EQ(host.opens()[3].target, GetHelpFolder() + "/Driver.chm");
    EXPECT_EQ(host.opens()[3].mapNumber, 0u);
}

// ---- dialogs that open ---------------------------------------------------------

TEST_F(CommandsTest, NamesDialogOpensForTheOnlyLoggerWithPollingOff) {
    install();
    DeviceEntry e = Entry(kOmvik);
    std::strcpy(e.groupName, "group");
    // Listed but not selected: with a single logger the command selects it by itself, as the check
    // on items[0] shows.
    list({e});
    // Starts with the opposite of the expected value, so the test cannot pass if the dialog
    // function never ran. The later tests do the same.
    bool pollingDuring = true;
    QString presetDevice, presetGroup;
    host.answerModal(136, [&](qx::ui::FakeDialog& d) {
        pollingDuring = IsDevicePollingEnabled();
        presetDevice = d.text(1084);
        presetGroup = d.text(1088);
        // Control 2 is the standard Cancel button, so the dialog closes without storing names.
        d.click(2);
    });
    target.runCommand(kCmdDeviceName);
    ASSERT_EQ(host.modals().size(), 1u);
    EXPECT_FALSE(pollingDuring);
    EXPECT_TRUE(IsDevicePollingEnabled());
    EXPECT_TRUE(w.items[0].selected);
    EXPECT_EQ(presetDevice, "logger");
    EXPECT_EQ(presetGroup, "group");
    EXPECT_TRUE(texts().empty());
}

// The hook plays the open dialog and asks for a second one from inside it, once by the keys and
// once by the menu command. Both must end without another call of the hook.
TEST_F(CommandsTest, AdjustmentOpensOnceWhenTheKeysAskAgainWhileItIsOpen) {
    site.runAdjustment = [this](int index) {
        ++adjustments;
        EXPECT_EQ(index, 0);
        EXPECT_FALSE(IsDevicePollingEnabled());
        EXPECT_TRUE(commands->adjustmentOpen());
        // The hidden combination, and the menu, while the dialog is open.
        logic->OnKeyState(true, true, true, true);
        target.runCommand(kCmdAdjustment);
        return true;
    };
    install();
    list({Entry(kOmvik)}, {0});
    target.runCommand(kCmdAdjustment);
    EXPECT_EQ(adjustments, 1);
    // One entry, from the key combination: it goes through the windows double, while
    // target.runCommand does not. So the keys were recognised and the command was sent, and the
    // open dialog was what stopped it.
    EXPECT_EQ(w.commandsRun, std::vector<int>{kCmdAdjustment});
    EXPECT_FALSE(commands->adjustmentOpen());
    EXPECT_TRUE(IsDevicePollingEnabled());
    EXPECT_TRUE(texts().empty());
    // Closed again, the next request opens it.
    w.select({0});
    // The keys are released first, so that the next call counts as a new press of the combination.
    logic->OnKeyState(false, false, false, false);
    logic->OnKeyState(true, true, true, true);
    EXPECT_EQ(adjustments, 2);
}

TEST_F(CommandsTest, MonitorsOpenFortyPixelsApartFromTheirOwnPositions) {
    // A different place for each monitor shows that the shift is added to the window's own
    // position and not to that of the window before.
    const QPoint own[] = {{100, 50}, {300, 60}};
    site.createMonitor = [&](const DeviceEntry&) -> std::unique_ptr<MonitorWindow> {
        // The size is read before the new monitor is added, so the first one takes own[0] and the
        // second own[1].
        monitors.push_back(std::make_unique<FakeMonitor>(own[monitors.size()]));
        return std::make_unique<MonitorHandle>(*monitors.back());
    };
    install();
    list({Entry(kOmvik), Entry(kSorel)}, {0, 1});
    target.runCommand(kCmdCurrentMonitor);
    ASSERT_EQ(monitors.size(), 2u);
    // The first moves by 40, from (100, 50) to (140, 90). The second moves by 80, from (300, 60)
    // to (380, 140).
    EXPECT_EQ(monitors[0]->pos, QPoint(140, 90));
    EXPECT_EQ(monitors[1]->pos, QPoint(380, 140));
    EXPECT_TRUE(monitors[0]->shown && monitors[1]->shown);
    EXPECT_TRUE(IsDevicePollingEnabled());
}

TEST_F(CommandsTest, OperationLogGetsACopyOfTheOneSelectedRecord) {
    uint32_t got = 0;
    site.runOperationLog = [&](const DeviceEntry& e) { got = e.serial; };
    install();
    // Row 1 of two is selected, so a command that simply took the first entry would hand over the
    // wrong serial.
    list({Entry(kOmvik), Entry(kLiskar)}, {1});
    target.runCommand(kCmdOperationLog);
    EXPECT_EQ(got, kLiskar);
}

// ---- download greying -------------------------------------------------------------

TEST_F(CommandsTest, WhileADownloadRunsEveryGuardedCommandIsGreyAndDoesNothing) {
    site.runAdjustment = [this](int) { return ++adjustments, false; };
    site.createMonitor = [this](const DeviceEntry&) -> std::unique_ptr<MonitorWindow> {
        monitors.push_back(std::make_unique<FakeMonitor>(QPoint()));
        return std::make_unique<MonitorHandle>(*monitors.back());
    };
    install();
    // With one logger listed and selected, the running download is the one reason left to refuse.
    list({Entry(kOmvik)}, {0});
    qx::ui::CommandRouter router;
    router.setTargets({&target});
    SetDownloadInProgress(true);
    std::set<int> mine;
    // Checks two barriers: the update handler greys the item, and the handler itself does nothing
    // when called past the router.
    for (int id : kNotDownloadingCommands) {
        EXPECT_FALSE(router.update(id).enabled()) << id;
        // Handlers of this module do nothing when reached anyway.
        if (target.hasCommand(id) && id != kCmdDownloadPage && id != kCmdRecordStartPage && id != kCmdRecordStart &&
            id != kCmdRecordStop && id != kCmdReceiveSettings && id != kCmdOperationLog && id != kCmdTimeSettings &&
            id != kCmdCertificates && id != kCmdSearchUsb) {
            // Goes straight to the target, which does not ask the update handler first.
            target.runCommand(id);
            mine.insert(id);
        }
    }
    EXPECT_FALSE(router.update(kCmdDownload).enabled());
    // With a file name on the page the item would be live, so its greying here comes from the
    // download; it is live again once the flag is down.
    settings->downloadTexts[kDownloadFileName] = "/tmp/x.hvz";
    EXPECT_FALSE(router.update(kCmdOpenDisplayedFile).enabled());
    target.runCommand(kCmdDownload);
    // The exact set guards the loop above: if a handler were no longer installed or an id left the
    // list, the calls would be skipped unnoticed.
    EXPECT_EQ(mine, (std::set<int>{32777, 32779, 32781, 32793, 32820, 32827, 32835}));
    EXPECT_TRUE(host.messageBoxes().empty());
    EXPECT_TRUE(host.modals().empty());
    EXPECT_TRUE(settings->calls.empty());
    EXPECT_EQ(adjustments, 0);
    EXPECT_TRUE(monitors.empty());

    SetDownloadInProgress(false);
    // The same items come back as soon as the flag is down, with nothing else changed.
    for (int id : kNotDownloadingCommands) EXPECT_TRUE(router.update(id).enabled()) << id;
    EXPECT_TRUE(router.update(kCmdOpenDisplayedFile).enabled());
}

// The update handler has a side effect: asking whether the item is live also selects the logger
// when it is the sole one. With two listed it must not choose, so the item stays grey and nothing
// is selected.
TEST_F(CommandsTest, DownloadItemSelectsTheOnlyLoggerAndGreysWithoutOne) {
    install();
    qx::ui::CommandRouter router;
    router.setTargets({&target});
    EXPECT_FALSE(router.update(kCmdDownload).enabled());
    list({Entry(kOmvik)});
    EXPECT_FALSE(w.items[0].selected);
    EXPECT_TRUE(router.update(kCmdDownload).enabled());
    EXPECT_TRUE(w.items[0].selected);
    list({Entry(kOmvik), Entry(kSorel)});
    EXPECT_FALSE(router.update(kCmdDownload).enabled());
    EXPECT_FALSE(w.items[0].selected);
}

TEST_F(CommandsTest, NetworkPageItemNeedsFourPages) {
    install();
    qx::ui::CommandRouter router;
    router.setTargets({&target});
    // The network page has index 3, so it exists from four pages upward.
    settings->pages = 3;
    EXPECT_FALSE(router.update(kCmdNetworkPage).enabled());
    settings->pages = 4;
    EXPECT_TRUE(router.update(kCmdNetworkPage).enabled());
}

// ---- pages ----------------------------------------------------------------------

TEST_F(CommandsTest, PageCommandsBringAClosedSettingsWindowBack) {
    install();
    const std::pair<int, int> pages[] = {{kCmdDownloadPage, 0}, {kCmdRecordStartPage, 1}, {kCmdWarningPage, 2},
                                         {kCmdNetworkPage, 3}};
    for (auto [command, page] : pages) {
        settings->visible = false;
        settings->calls.clear();
        target.runCommand(command);
        // The window is shown before the page is set. When it is already visible, as below, the
        // page is set without a second Show().
        EXPECT_EQ(settings->calls, (std::vector<std::string>{"Show()", "SetActivePage(" + std::to_string(page) + ")"}));
    }
    settings->visible = true;
    settings->calls.clear();
    target.runCommand(kCmdDownloadPage);
    EXPECT_EQ(settings->calls, (std::vector<std::string>{"SetActivePage(0)"}));
}

// The first download runs with USB mode and a hidden window, the second with Bluetooth mode and
// the window already back.
TEST_F(CommandsTest, DownloadAndRecordCommandsGoToTheirPagesOnTheModesRoad) {
    install();
    list({Entry(kOmvik)}, {0});
    settings->visible = false;
    target.runCommand(kCmdDownload);
    site.bluetooth = true;
    target.runCommand(kCmdDownload);
    target.runCommand(kCmdRecordStart);
    target.runCommand(kCmdRecordStop);
    target.runCommand(kCmdReceiveSettings);
    // The argument of RunDownloadPage is 1 for USB and 0 for Bluetooth. The record commands pass
    // their own id on, and no page change is logged for them.
    EXPECT_EQ(settings->calls,
              (std::vector<std::string>{"Show()", "SetActivePage(0)", "RunDownloadPage(1)", "SetActivePage(0)",
                                        "RunDownloadPage(0)", "RunRecordStartCommand(32798)",
                                        "RunRecordStartCommand(32799)", "RunRecordStartCommand(32800)"}));
}

TEST_F(CommandsTest, FileNameRuleKeepsWhatThePollChangedMeanwhile) {
    install();
    list({Entry(kOmvik), Entry(kSorel)}, {1});
    QTemporaryDir folder;
    host.answerFolder(folder.path());
    host.answerModal(139, [&](qx::ui::FakeDialog& d) {
        // The cast holds because dialog 139 is run by a CFilenameRule. The two flags match the two
        // loggers listed when the dialog opened, and mark the second.
        auto& dlg = static_cast<CFilenameRule&>(d.procedure());
        dlg.selection = {false, true};
        d.click(CFilenameRule::kSelectFolder);
        // Meanwhile the poll finds a third logger.
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList.push_back(Entry(kLiskar));
        }
        // Button 1 is OK, which stores the folder after the list has already grown to three.
        d.click(1);
    });
    target.runCommand(kCmdFileNameRule);
    std::lock_guard lock(DeviceListMutex());
    // A dialog that wrote its old copy of the list back would have dropped the third logger. So
    // the new folder must be in the second entry and the third must still be there.
    ASSERT_EQ(g_deviceList.size(), 3u);
    EXPECT_EQ(QString::fromUtf8(g_deviceList[1].saveFolder), folder.path());
    EXPECT_EQ(g_deviceList[2].serial, kLiskar);
}

TEST_F(CommandsTest, AppSettingsOkReadsTheStatusFlagAgain) {
    install();
    int whenZel = 0, showData = 1, whenExec = 1, ondo = 0;
    uint16_t interval = 60;
    // Written to the profile while the flag in the window is set to the opposite by hand. A later
    // true can then have come only from reading the profile again.
    ProfileConnectOptions('w', whenZel, showData, interval, whenExec, ondo);
    logic->SetStatusFlagValue(0);
    logic->UpdateStatusFlag();
    ASSERT_FALSE(w.statusFlag);
    // The dialog is answered with result 2, Cancel, and later with 1, OK; none of its controls are
    // touched in between.
    host.answerModal(138, 2);
    target.runCommand(kCmdAppSettings);
    EXPECT_FALSE(w.statusFlag);  // Cancel changes nothing
    host.answerModal(138, 1);
    target.runCommand(kCmdAppSettings);
    EXPECT_TRUE(w.statusFlag);
}

// ---- against simulated loggers -----------------------------------------------------

class RigCommandsTest : public CommandsTest {
protected:
    // The rig is made once and shared by the tests of this fixture. A test that unplugs a logger
    // has to plug it in again, and settings written to a logger stay for the next test.
    static void SetUpTestSuite() {
        rig_ = new qx::sim::testing::UsbRig({{kGalvoRig, 0x1A01, qx::sim::Transport::VendorUsb, "galvo", {}},
                                             {kOmvikRig, 0x1E02, qx::sim::Transport::UsbSerial, "omvik", {}}});
    }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    // The real library, which finds the simulated loggers of the rig instead of an empty list.
    std::shared_ptr<UsbLoggerLibrary> library() override { return MakeUsbLoggerLibrary(); }
    static constexpr uint32_t kGalvoRig = Serial(26, 0x0301);
    static constexpr uint32_t kOmvikRig = Serial(30, 0x0302);
    static qx::sim::testing::UsbRig* rig_;
};
qx::sim::testing::UsbRig* RigCommandsTest::rig_ = nullptr;

TEST_F(RigCommandsTest, BluetoothSettingsOpenTheFamilysDialog) {
    install();
    ASSERT_TRUE(logic->SearchUsbLoggersNow(0));
    ASSERT_EQ(w.ListCount(), 2);
    // Rows are looked up by serial, so the test does not depend on the order in which the search
    // lists the loggers.
    w.select({FindDeviceIndex(kGalvoRig)});
    bool pollingDuring = true;
    host.answerModal(385, [&](qx::ui::FakeDialog& d) {
        pollingDuring = IsDevicePollingEnabled();
        d.endDialog(2);
    });
    target.runCommand(kCmdBluetoothSettings);
    w.select({FindDeviceIndex(kOmvikRig)});
    host.answerModal(278, [&](qx::ui::FakeDialog& d) { d.endDialog(2); });
    target.runCommand(kCmdBluetoothSettings);
    ASSERT_EQ(host.modals().size(), 2u);
    EXPECT_EQ(host.modals()[0].dialogId, 385);
    EXPECT_FALSE(pollingDuring);
    EXPECT_EQ(host.modals()[1].dialogId, 278);
    EXPECT_TRUE(IsDevicePollingEnabled());
    // The streamed part is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(host.problems().empty()) << host.problems().front();
}

TEST_F(RigCommandsTest, NewerGenerationOpensTheTimerAndServerDialogs) {
    install();
    ASSERT_TRUE(logic->SearchUsbLoggersNow(0));
    // The first search runs with both loggers; after the second, the newer one is alone in the
    // list.
    rig_->unplug(kGalvoRig);
    ASSERT_TRUE(logic->SearchUsbLoggersNow(0));
    // Plugged in again for the later tests. No search follows, so the list of this test keeps its
    // one entry.
    rig_->plug(kGalvoRig);
    ASSERT_EQ(w.ListCount(), 1);
    w.redrawsPosted.clear();
    // Nothing is selected, so the commands must pick the sole logger themselves.
    w.ListClearSelection();
    for (int id : {314, 315})
        host.answerModal(id, [](qx::ui::FakeDialog& d) { d.endDialog(2); });
    target.runCommand(kCmdMaxMinClear);
    target.runCommand(kCmdSntpSettings);
    ASSERT_EQ(host.modals().size(), 2u);
    EXPECT_EQ(host.modals()[0].dialogId, 314);
    EXPECT_EQ(host.modals()[1].dialogId, 315);
    // kCmdSntpSettings adds no entry: the logger is already selected by then, and that command
    // posts no redraw.
    EXPECT_EQ(w.redrawsPosted, (std::vector<int>{0, 0}));  // the only logger selected, then 32844's redraw
}

TEST_F(RigCommandsTest, TimeDialogsByGenerationAndTheLockFreeBeforeTheyOpen) {
    install();
    ASSERT_TRUE(logic->SearchUsbLoggersNow(0));
    ASSERT_EQ(w.ListCount(), 2);
    bool lockedDuring = true;
    auto close = [&](qx::ui::FakeDialog& d) {
        // The lock must be free while the dialog is open, because the logger's times are read
        // before it and the dialog may stay open for as long as the user likes.
        lockedDuring = IsCommLockHeld();
        d.endDialog(2);
    };
    // 32848: the newer generation gets dialog 248 and a redraw, the other 319.
    w.select({FindDeviceIndex(kOmvikRig)});
    host.answerModal(248, close);
    target.runCommand(kCmdTimeSettings);
    EXPECT_FALSE(lockedDuring);
    ASSERT_FALSE(w.redrawsPosted.empty());
    EXPECT_EQ(w.redrawsPosted.back(), FindDeviceIndex(kOmvikRig));
    w.redrawsPosted.clear();
    QCoreApplication::processEvents();
    w.select({FindDeviceIndex(kGalvoRig)});
    host.answerModal(319, close);
    target.runCommand(kCmdTimeSettings);
    // 32827: the same choice by the first selected, with polling off.
    bool pollingDuring = true;
    w.select({FindDeviceIndex(kOmvikRig)});
    host.answerModal(248, [&](qx::ui::FakeDialog& d) {
        pollingDuring = IsDevicePollingEnabled();
        d.endDialog(2);
    });
    target.runCommand(kCmdTimeZoneSettings);
    EXPECT_FALSE(pollingDuring);
    // Both selected: Yes to the question goes on with the first in list order.
    ASSERT_LT(FindDeviceIndex(kGalvoRig), FindDeviceIndex(kOmvikRig));
    w.select({0, 1});
    host.answerMessageBox(qx::ui::IDYES);
    host.answerModal(319, close);
    target.runCommand(kCmdTimeZoneSettings);
    std::vector<int> ids;
    for (const auto& m : host.modals()) ids.push_back(m.dialogId);
    // In turn: time for the Omvik, time for the Galvo, time zone for the Omvik, and time zone with
    // both selected.
    EXPECT_EQ(ids, (std::vector<int>{248, 319, 248, 319}));
    // The question came once, for the double selection; the single selections asked nothing.
    EXPECT_EQ(texts(), std::vector<int>{2127});
    EXPECT_TRUE(IsDevicePollingEnabled());
    EXPECT_FALSE(IsCommLockHeld());
    EXPECT_TRUE(host.problems().empty()) << host.problems().front();
}

TEST_F(RigCommandsTest, CertificatesAreReadUnderTheLockAndShownWithoutIt) {
    install();
    ASSERT_TRUE(logic->SearchUsbLoggersNow(0));
    w.select({FindDeviceIndex(kOmvikRig)});
    bool lockedDuring = true;
    host.answerModal(326, [&](qx::ui::FakeDialog& d) {
        lockedDuring = IsCommLockHeld();
        d.endDialog(2);
    });
    target.runCommand(kCmdCertificates);
    ASSERT_EQ(host.modals().size(), 1u);
    EXPECT_EQ(host.modals()[0].dialogId, 326);
    EXPECT_FALSE(lockedDuring);
    EXPECT_FALSE(IsCommLockHeld());
    // Somebody else holds the lock: the busy message, nothing read.
    ASSERT_TRUE(AcquireCommLock(0));
    host.answerMessageBox(qx::ui::IDOK);
    target.runCommand(kCmdCertificates);
    // Given back before the checks, so that a failing one cannot leave the lock held for later
    // tests.
    ReleaseCommLock();
    EXPECT_EQ(texts(), std::vector<int>{2066});
    // Still the one dialog from the first part: no window opened without data.
    EXPECT_EQ(host.modals().size(), 1u);
    EXPECT_TRUE(host.problems().empty()) << host.problems().front();
}

TEST_F(RigCommandsTest, SearchListsBothRoadsWithThePageLockedAndTheUnitIsSetOnEach) {
    install();
    settings->active = SettingsWindow::kPageRecordStart;
    target.runCommand(kCmdSearchUsb);
    // Page 1 is locked and released around a search that this time does find loggers.
    EXPECT_EQ(settings->calls, (std::vector<std::string>{"LockPage(1,1)", "LockPage(1,0)"}));
    ASSERT_EQ(w.ListCount(), 2);
    for (uint32_t serial : {kGalvoRig, kOmvikRig}) {
        SCOPED_TRACE(serial);
        w.select({FindDeviceIndex(serial)});
        bool pollingDuring = true;
        // Each round needs its own answer for the box 2054 and its own function for the dialog,
        // since both are used up by one command.
        host.answerMessageBox(qx::ui::IDOK);
        host.answerModal(202, [&](qx::ui::FakeDialog& d) {
            pollingDuring = IsDevicePollingEnabled();
            d.chooseRadio(CLcdSettings::kCelsius, 1, CLcdSettings::kFahrenheit);
            d.click(CLcdSettings::kSend);
            d.click(CLcdSettings::kClose);
        });
        target.runCommand(kCmdTemperatureUnit);
        EXPECT_FALSE(pollingDuring);
        EXPECT_EQ(rig_->logger(serial).model->device().unit(), 1);
    }
    EXPECT_EQ(texts(), (std::vector<int>{2054, 2054}));
    EXPECT_TRUE(IsDevicePollingEnabled());
}

// ---- over Bluetooth LE, through the pages' procedures ------------------------------

// The settings window with the download and record-start pages' own
// procedures behind it (their controls without widgets).
class ProcedureSettings : public CommandSettings {
public:
    // Prepares the record-start page without widgets. The controls get their items and radio
    // groups before start() runs, because the page's procedure expects to find them; the entries
    // are plain position numbers.
    ProcedureSettings() {
        QStringList intervals, vfc;
        for (int i = 0; i < 15; ++i) intervals << QString::number(i);
        for (int i = 0; i < 14; ++i) vfc << QString::number(i);
        rec.Attach(&recDialog, nullptr);
        recDialog.setComboItems(sorel::recording::page1::kInterval, intervals);
        recDialog.setComboItems(sorel::recording::page1::kVfcInterval, vfc);
        recDialog.declareRadioGroup(sorel::recording::page1::kScheduled, 2);
        recDialog.declareRadioGroup(sorel::recording::page1::kOneTime, 2);
        rec.start(recDialog);
    }
    void RunDownloadPage(bool usb) override {
        // The base class logs the call first, so the order in the log stays right even if the
        // page's procedure causes further calls.
        CommandSettings::RunDownloadPage(usb);
        if (usb) download.DownloadUsb();
        else download.DownloadBle();
    }
    // Passes the three record commands to the page's own handlers; another id would just be
    // logged.
    void RunRecordStartCommand(int c) override {
        CommandSettings::RunRecordStartCommand(c);
        if (c == kCmdRecordStart) rec.OnRecordStart();
        if (c == kCmdRecordStop) rec.OnRecordStop();
        if (c == kCmdReceiveSettings) rec.OnReceiveSettings();
    }
    sorel::recording::CSettingsPage2 download;
    sorel::recording::CSettingsPage1 rec;
    // Declared after rec, which it is bound to on construction.
    qx::ui::FakeDialog recDialog{rec};
};

class BleCommandsTest : public CommandsTest {
protected:
    static constexpr uint32_t kBle = 0x30000000u | (30u << 17) | 0x0777;  // Omvik Velkis whose unit can change
    std::unique_ptr<CommandSettings> makeSettings() override { return std::make_unique<ProcedureSettings>(); }
    // The simulated logger is registered, found and opened before the base fixture is built, so
    // the connection stands when the commands need it. The entry is listed last, after the
    // handlers are installed.
    void SetUp() override {
        auto& l = rig.add(kBle);
        l.model->device().setReadings(qx::sim::makeReadings(40, qx::sim::ReadingPattern::Ramp));
        rig.registerLogger(kBle, 2);
        ASSERT_TRUE(rig.search());
        ASSERT_EQ(QxVelkBleCom_Open(kBle, 0), 0);
        CommandsTest::SetUp();
        qx::sync::installPumpHook([] { QCoreApplication::processEvents(); });
        ASSERT_TRUE(folder.isValid());
        QString path = folder.path();
        // The folder is given twice, here in the profile and below in the list entry, so both
        // sources name the same place.
        ProfileSaveFolder('w', kBle, path);
        int graph = 0, way = 1, csv = 0, pdf = 0, c1 = 1, c2 = 1;
        QString title = "E2E";
        ProfileGraphAndNaming('w', graph, way);
        ProfileReportOutput('w', csv, pdf, c1, c2, title);
        // The road is a global setting of the download page; TearDown takes it away again before
        // the rest is dismantled.
        sorel::recording::SetBleDownloadRoad(sorel::recording::MakeBleDownloadRoad());
        site.bluetooth = true;
        install();
        // Marked as a Bluetooth entry to match the mode. No search fills this entry, so the
        // interval and the channel types are set by hand.
        DeviceEntry e = Entry(kBle, true);
        e.interval = 60;
        e.chType[0] = e.chType[1] = 13;
        std::strcpy(e.saveFolder, path.toUtf8().constData());
        list({e}, {0});
    }
    void TearDown() override {
        sorel::recording::SetBleDownloadRoad(nullptr);
        CommandsTest::TearDown();
    }
    // The cast is valid because makeSettings() above creates nothing else in this fixture.
    ProcedureSettings& pages() { return static_cast<ProcedureSettings&>(*settings); }
    qx::sim::LoggerModel& model() { return *rig.at(kBle).model; }

    // Belongs to the derived fixture, so it is destroyed after TearDown has run but before the
    // members of the base class.
    sorel::testing::BleSimRig rig;
    QTemporaryDir folder;
};

TEST_F(BleCommandsTest, DownloadThroughThePageWritesTheFile) {
    host.answerModal(sorel::recording::CWarnResult::kDialog, qx::ui::IDOK);
    target.runCommand(kCmdDownload);
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    // A download without trouble shows the result dialog and no message box; one that appears
    // fails the test with its text.
    for (const auto& b : host.messageBoxes()) ADD_FAILURE() << b.request.text.toStdString();
    const QStringList files = QDir(folder.path()).entryList({"*.hvz"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(IsDownloadInProgress());
}

TEST_F(BleCommandsTest, RecordStartReceiveAndStopThroughTheRecordStartPage) {
    // The answers follow the order of the commands: the confirmation and one OK for the start, one
    // OK for the receive, then Yes and OK for the stop.
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    target.runCommand(kCmdRecordStart);
    EXPECT_TRUE(model().recording());
    host.answerMessageBox(qx::ui::IDOK);
    target.runCommand(kCmdReceiveSettings);
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    target.runCommand(kCmdRecordStop);
    EXPECT_FALSE(model().recording());
    const std::vector<int> ids = texts();
    // Four boxes in all; ids[1] belongs to the receive command, and its text is not compared.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], 2186);
    EXPECT_EQ(ids[2], 2187);
    EXPECT_EQ(ids[3], 2189);
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
}

TEST_F(BleCommandsTest, UnitIsSetOverBluetoothAndTheSearchIsRefused) {
    host.answerMessageBox(qx::ui::IDOK);
    host.answerModal(CLcdSettings::kDialogId, [](qx::ui::FakeDialog& d) {
        d.chooseRadio(CLcdSettings::kCelsius, 1, CLcdSettings::kFahrenheit);
        d.click(CLcdSettings::kSend);
        d.click(CLcdSettings::kClose);
    });
    target.runCommand(kCmdTemperatureUnit);
    EXPECT_EQ(model().device().unit(), 1);
    // Queued for the refusal 2811. The call log is cleared next, so that an empty log afterwards
    // proves the refused search locked no page.
    host.answerMessageBox(qx::ui::IDOK);
    settings->calls.clear();
    target.runCommand(kCmdSearchUsb);
    EXPECT_EQ(texts(), (std::vector<int>{2054, 2811}));
    EXPECT_TRUE(settings->calls.empty());
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
}

}  // namespace
