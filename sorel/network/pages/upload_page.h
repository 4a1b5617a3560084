#pragma once
// The upload page (dialog 325) and its three panels: the destination (342),
// the upload interval (345) and the power-saving pause of the second-revision
// loggers (340). The panels only convert between their controls and one part
// of an UploadSettings record; the page checks, sends and receives.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/dialog.h"
#include "sorel/core/certutil/cert_util.h"
#include "sorel/core/comm/comm_records.h"
#include "sorel/network/pages/page_base.h"

namespace sorel::network {

// ---- cloud destinations: the certificate utilities' rules ----

using corvane::CertUtil::IsCloudDestination;
using corvane::CertUtil::IsJapanCloudDestination;
using corvane::CertUtil::IsOverseasCloudDestination;
using corvane::CertUtil::MakeCloudEndpoint;
// corvane::CertUtil::DestinationText for a control: text 32827 or 32828 for a
// cloud destination, else the host; "&" doubled.
QString DestinationText(const DestinationSettings& d);

// ---- destination panel, dialog 342 ----
namespace dest {
inline constexpr int kDialog = 342;
inline constexpr int kGroup = 1600;
inline constexpr int kJapan = 1528;
inline constexpr int kOverseas = 1529;
inline constexpr int kCustom = 1530;
inline constexpr int kHostLabel = 1583;
inline constexpr int kHost = 1531;
inline constexpr int kPortLabel = 1584;
inline constexpr int kPort = 1477;
inline constexpr int kPortSpin = 1532;
inline constexpr int kFixedPort = 1586;
inline constexpr int kHttps = 1589;
inline constexpr int kCertButton = 1588;
}  // namespace dest

class DlgCtrlDestinationSettings : public PanelProcedure {
public:
    DlgCtrlDestinationSettings() : PanelProcedure(dest::kDialog) {}
    // A custom address goes through typed (a local one when none is given).
    DestinationSettings GetSettings(TypedTexts* typed = nullptr) const;
    void SetSettings(const DestinationSettings& d);
    void SetDevice(uint32_t serial);
    void UpdateControls();
    // The port field lost the focus: its value clamped to 1..65535.
    void OnPortKillFocus();

    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

private:
    uint32_t deviceSerial_ = 0;
    int modelCode_ = 0;
};

// ---- interval panel, dialog 345 ----
namespace interval {
inline constexpr int kDialog = 345;
inline constexpr int kCombo = 1533;
}  // namespace interval

class DlgCtrlUploadSettings : public PanelProcedure {
public:
    DlgCtrlUploadSettings() : PanelProcedure(interval::kDialog) {}
    UploadInterval GetSettings() const;
    void SetSettings(const UploadInterval& i);
    void onInit(qx::ui::DialogContext& dialog) override;

};

// ---- pause-time panel, dialog 340 ----
namespace pause {
inline constexpr int kDialog = 340;
inline constexpr int kEnable = 1534;
inline constexpr int kPicker = 1537;
inline constexpr int kDuration = 1660;
inline constexpr int kEndText = 1668;
}  // namespace pause

// The pause window's conversions. The picker shows the logger's local hour of
// the pause start (the UTC minute plus the logger's time difference and, when
// it observes summer time, its bias), by plain arithmetic on minutes of the day;
// it holds the whole minute, so a start that is not on the hour survives a
// round trip. On standard time this is the hour the PC-local picker of old
// showed; the PC's own summer time does not move it.
int PickerMinuteOfPause(uint16_t startMinute, const DeviceTimeInfo& t);
uint16_t PauseStartOfPicker(int pickerMinute, const DeviceTimeInfo& t);
// The last minute of a pause of durationHours from startMinute.
uint16_t PauseEndMinute(uint16_t startMinute, int durationHours);
// The pause's length in minutes: end - start + 1, a whole day added when that
// is zero or below.
int PauseDurationMinutes(uint16_t startMinute, uint16_t endMinute);
// The duration combo's item for a duration in minutes; -1 when none fits.
int PauseDurationItem(int durationMinutes);
// The end label: text 2691 "(%0d:00 まで)" before midnight, else 2690 with the next day's hour.
QString PauseEndText(int pickerHour, int durationHours);

class DlgCtrlPauseTimeSettings : public PanelProcedure {
public:
    DlgCtrlPauseTimeSettings() : PanelProcedure(pause::kDialog) {}
    PauseTimeSettings GetSettings(const DeviceTimeInfo& t) const;
    void SetSettings(const PauseTimeSettings& p, const DeviceTimeInfo& t);
    void UpdateControls();

    // The picker (hour shown, whole minute held): the view reports the user's
    // changes and is told of the program's.
    int PickerMinute() const { return pickerMinute_; }
    void OnPickerChanged(int minuteOfDay);
    void SetPickerListener(std::function<void(int minuteOfDay)> l) { pickerListener_ = std::move(l); }
    int PcBias() const { return pcBias_; }

    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

private:
    void SetPicker(int minuteOfDay);
    int pcBias_ = 0;       // minutes, UTC = PC standard local time + pcBias
    int pickerMinute_ = 0;
    std::function<void(int)> pickerListener_;
};

// ---- the upload page, dialog 325 ----
namespace upload {
inline constexpr int kDialog = 325;
inline constexpr int kPlaceholder = 1600;
inline constexpr int kSend = 1319;
inline constexpr int kReceive = 1320;
inline constexpr int kTest = 1578;
inline constexpr int kTime = 1580;
inline constexpr int kHelp = 1054;
inline constexpr int kIcon = 362;
inline constexpr int kHelpTopic = 5263380;
}  // namespace upload

struct DeviceModelKey {
    uint32_t serial = 0;
    int modelCode = 0;
    uint8_t isOmvikFamily = 0;
    uint8_t isLiskar = 0;
    uint8_t reserved = 0;
    int firstProxySlot = 0;  // 0, or 1 + the first connection slot with a proxy
};

// The host as the device-list entry keeps it: 127 bytes and a terminator, a
// longer host cut there without splitting a double-byte character.
std::string DeviceEntryHost(const std::string& host);

class PageUpload : public qx::ui::DialogProcedure, public PageBase {
public:
    PageUpload();
    ~PageUpload() override;

    bool IsPanelsCreated() const override;
    void OnDeviceChanged(uint32_t serial) override;
    void SetControlsLocked(bool locked) override;

    static DeviceModelKey MakeDeviceModelKey(uint32_t serial);
    UploadSettings BuildSettings(TypedTexts* typed = nullptr) const;
    void ApplySettings(const UploadSettings& u);
    void ReadFromDevice(uint32_t serial);
    void WriteToDevice(uint32_t serial, const UploadSettings& u);
    void ReadDeviceContext(DeviceModelKey& key);
    static int Validate(uint32_t pageSerial, const UploadSettings& u, const DeviceModelKey& key);
    // Beside the codes of Validate: a custom address with a character the ANSI
    // code page cannot hold.
    static constexpr int kRefusedHost = 15;
    void ShowValidationError(int code);
    void UpdateDeviceEntry();
    void UpdateForModel();

    void OnSend();
    void OnReceive();
    void OnConnectionTest();
    void OnTimeSettings();

    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    // The view stacks the panels under the destination panel.
    void SetLayoutListener(std::function<void()> l) { layout_ = std::move(l); }

    DlgCtrlDestinationSettings& destinationPanel() { return destination_; }
    DlgCtrlUploadSettings& intervalPanel() { return interval_; }
    DlgCtrlPauseTimeSettings& pauseTimePanel() { return pause_; }
    const UploadSettings& uploadSettings() const { return upload_; }
    qx::ui::DialogContext* context() const { return dialog_; }

private:
    qx::ui::DialogContext* dialog_ = nullptr;
    UploadSettings upload_;
    DlgCtrlDestinationSettings destination_;
    DlgCtrlUploadSettings interval_;
    DlgCtrlPauseTimeSettings pause_;
    bool destinationCreated_ = false, intervalCreated_ = false, pauseCreated_ = false;
    std::function<void()> layout_;
};

}  // namespace sorel::network
