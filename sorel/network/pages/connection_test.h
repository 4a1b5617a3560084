#pragma once
// The connection test (dialog 329) with its result panel (332), and the two
// debug dialogs of the network functions: invented test results (358) and the
// power-saving pause data of a logger (365).
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/dialog.h"
#include "sorel/core/comm/comm_records.h"
#include "sorel/network/pages/page_base.h"

namespace sorel::network {

// A colour of the result panel.
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// ---- result panel, dialog 332 ----
namespace preview {
inline constexpr int kDialog = 332;
inline constexpr int kTitle = 1597;
inline constexpr int kResult = 1598;
// Pictures in row order: logger, first link, access point, second link, server.
inline constexpr int kPictures[5] = {1592, 1595, 1593, 1596, 1594};
inline constexpr int kApLabel = 1648;
inline constexpr int kServerLabel = 1649;
inline constexpr int kDate = 1653;
inline constexpr int kStartPictures[5] = {349, 346, 335, 347, 343};
}  // namespace preview

// The stage of a result: 0 none, 1 success, 2 failure at the logger, 3 between
// logger and access point, 4 beyond the access point, 5 unknown.
int ResultStage(const ApTestResult& r);
// The bitmaps of the five pictures for a stage.
std::array<int, 5> StagePictures(int stage);
// The result text: empty for stage 0; else the main line, and for a code with
// a detail "\n(" detail ")".
QString ResultText(const ApTestResult& r);
Rgb ResultColor(int stage);

class DlgCtrlConnectionPreview : public PanelProcedure {
public:
    DlgCtrlConnectionPreview() : PanelProcedure(preview::kDialog) {}
    void SetCloud(bool cloud) { cloud_ = cloud; }
    void SetResult(const ApTestResult& r) { result_ = r; }
    ApTestResult& Result() { return result_; }
    void Refresh();
    // Bitmap shown on each picture, the result colour (for the view).
    const std::array<int, 5>& Pictures() const { return pictures_; }
    Rgb TextColor() const { return color_; }
    void SetRefreshListener(std::function<void()> l) { listener_ = std::move(l); }
    static Rgb LabelColor() { return {126, 126, 126}; }

    void onInit(qx::ui::DialogContext& dialog) override;

private:
    bool cloud_ = false;
    ApTestResult result_;
    std::array<int, 5> pictures_{349, 346, 335, 347, 343};
    Rgb color_{220, 20, 60};
    std::function<void()> listener_;
};

// ---- the connection test, dialog 329 ----
namespace aptest {
inline constexpr int kDialog = 329;
inline constexpr int kConnection = 1599;
inline constexpr int kSsid = 1648;
inline constexpr int kDestination = 1652;
inline constexpr int kPlace = 1591;
inline constexpr int kProgress = 1472;
inline constexpr int kRunningText = 1654;
inline constexpr int kRun = 1061;
inline constexpr int kHelp = 1054;
inline constexpr int kDebug = 1514;
inline constexpr int kCancel = 2;
inline constexpr int kHelpFromUpload = 0x505015;
inline constexpr int kHelpFromNetwork = 0x465015;
// The clock may be this far off before the user is asked to set it.
inline constexpr int64_t kClockTolerance = 7200;
// A test that stays busy this long (steady clock) ends as a failed poll.
inline constexpr int64_t kBusyLimitMs = 300000;
inline constexpr int kBusyLimitContext = 1009;
}  // namespace aptest

class DlgConnectionTest : public qx::ui::DialogProcedure {
public:
    // opener: 0 the network page, 1 the upload page.
    explicit DlgConnectionTest(int opener);
    ~DlgConnectionTest() override;

    // Reads the three SSIDs, the upload settings and the last result.
    void LoadDevice(uint32_t serial);
    void SetPresetConnection(int index) { preset_ = index; }
    void SetDebug(bool on) { debug_ = on; }
    bool UploadEnabled() const { return uploadEnabled_; }
    int Run();  // through the host, modally

    void OnRun();
    int CheckDeviceClock();
    void Refresh();
    void SetRunning(bool running);
    void OnDebug();
    // The debug dialog's callback: an invented result now.
    void SetDebugResult(uint8_t category, uint8_t code);

    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onOk(qx::ui::DialogContext&) override { return false; }
    bool onCancel(qx::ui::DialogContext& dialog) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    const ApTestResult& LastResult() const { return last_; }
    DlgCtrlConnectionPreview& panel() { return panel_; }
    bool Running() const { return running_; }
    qx::ui::DialogContext* context() const { return dialog_; }

private:
    qx::ui::DialogContext* dialog_ = nullptr;
    int opener_;
    int preset_ = -1;
    bool debug_ = false;
    bool cloud_ = false;
    bool uploadEnabled_ = false;
    bool running_ = false;
    uint32_t serial_ = 0;
    std::array<std::string, 3> ssids_;
    QString destinationText_;
    ApTestResult last_;
    DlgCtrlConnectionPreview panel_;
    bool panelCreated_ = false;
};

// ---- debug: invented results, dialog 358 ----
namespace aptestdebug {
inline constexpr int kDialog = 358;
inline constexpr int kCategory = 1661;
inline constexpr int kCategorySpin = 1662;
inline constexpr int kCode = 1663;
inline constexpr int kCodeSpin = 1664;
}  // namespace aptestdebug

class DlgConnectionTestDebug : public qx::ui::DialogProcedure {
public:
    DlgConnectionTestDebug() : DialogProcedure(aptestdebug::kDialog) {}
    void SetCallback(std::function<void(uint8_t category, uint8_t code)> cb) { callback_ = std::move(cb); }
    // The view's up-down controls exist once it has built them; scripted runs have them at once.
    void SetSpinsReady(bool ready) { spinsReady_ = ready; }
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

private:
    std::function<void(uint8_t, uint8_t)> callback_;
    bool spinsReady_ = true;
};

// ---- debug: pause-time data, dialog 365 ----
namespace pausedebug {
inline constexpr int kDialog = 365;
inline constexpr int kPcDiff = 1671;
inline constexpr int kPcSummer = 1672;
inline constexpr int kGroup = 1695;
inline constexpr int kDiff = 1673;
inline constexpr int kSummer = 1674;
inline constexpr int kPause1 = 1675;
inline constexpr int kPause2 = 1702;
}  // namespace pausedebug

// The PC's time-zone data as the dialog shows it (minutes, Windows signs:
// UTC = local + bias).
struct PcTimeZone {
    int bias = 0;
    int daylightBias = 0;
    bool daylightNow = false;
};
PcTimeZone CurrentPcTimeZone();

class DlgDebugPauseTime : public qx::ui::DialogProcedure {
public:
    DlgDebugPauseTime() : DialogProcedure(pausedebug::kDialog) {}
    void LoadFromDevice(uint32_t serial);
    const UploadSettings& Settings() const { return upload_; }
    void onInit(qx::ui::DialogContext& dialog) override;

private:
    uint32_t serial_ = 0;
    UploadSettings upload_;
    PcTimeZone pc_;
};

// The debug menu's power-saving command: for the single target logger of the
// second revision, reads its settings and shows the dialog.
void OpenDebugPauseTime();

}  // namespace sorel::network
