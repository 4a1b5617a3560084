#pragma once
// Dialog 142: adjusts the two channels of one logger (one or two reference
// points per channel), resets them to the factory correction, keeps the
// inputs in adjustment files and shows the logger's adjustment history. USB
// through the retry wrappers under the communication lock, Bluetooth LE
// through RunBleOperation.
#include <QString>

#include <array>
#include <optional>
#include <cstdint>

#include "platform/ui/dialog.h"
#include "sorel/diagnostics/adjust/adjustment.h"

class CCalibrateDlg : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 142;
    static constexpr int kAdjust[2] = {1087, 1071};
    static constexpr int kModeRadio[2] = {1060, 1096};  // first button of each group
    static constexpr int kSend = 1210;
    static constexpr int kDefault = 1056;
    static constexpr int kSaveFile = 1100;
    static constexpr int kLoadFile = 1103;
    static constexpr int kClose = 1;
    static constexpr int kHelp = 1054;
    static constexpr int kHistoryList = 1254;
    static constexpr int kClearHistory = 1107;
    static constexpr int kUnitLabels[2][4] = {{1198, 1199, 1200, 1201}, {1202, 1203, 1204, 1205}};
    static constexpr int kLockBusy = -99;

    explicit CCalibrateDlg(int deviceIndex);

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    bool onCancel(qx::ui::DialogContext&) override { return false; }  // Escape does not close
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    bool WasSent() const { return sent_; }
    int InitResult() const { return initResult_; }

    void OnBnClickedSend(qx::ui::DialogContext& dialog);
    void OnBnClickedDefault(qx::ui::DialogContext& dialog);
    void OnBnClickedSaveFile(qx::ui::DialogContext& dialog);
    void OnBnClickedLoadFile(qx::ui::DialogContext& dialog);
    void ClearDeviceHistory(qx::ui::DialogContext& dialog);
    int ReadHistory(qx::ui::DialogContext& dialog);

    const sorel::adjust::Inputs& Inputs() const { return inputs_; }
    const sorel::adjust::Records& History() const { return history_; }
    const sorel::adjust::HistoryList& ShownHistory() const { return shown_; }
    bool Fahrenheit() const { return fahrenheit_; }
    bool IsBusy() const { return busy_; }

private:
    struct EntryView {
        uint32_t serial = 0;
        uint8_t chType[2] = {13, 13};
        std::string deviceName;
        int16_t gain[2] = {1000, 1000};
        int16_t offset[2] = {0, 0};
        bool found = false;
    };
    EntryView Entry() const;
    // adjustedAt: the time of a correction this dialog sent (kept in the entry).
    void UpdateEntryCorrection(const int16_t gain[2], const int16_t offset[2], std::optional<uint32_t> adjustedAt = {});
    bool Velkis() const;
    void SetBusy(qx::ui::DialogContext& dialog, bool busy);
    void UpdateControls(qx::ui::DialogContext& dialog);
    void FillHistoryList(qx::ui::DialogContext& dialog, int readResult);
    // Refreshes the entry's gains and offsets from the logger; false after the
    // failure was shown.
    bool RefreshCalibration(qx::ui::DialogContext& dialog);
    // One send (a correction or the reset); the records carry the typed points.
    void SendAdjustment(qx::ui::DialogContext& dialog, const sorel::adjust::Correction& c, bool reset,
                        const std::array<std::array<int16_t, 4>, 2>& points);
    int SendAdjustmentUsb(qx::ui::DialogContext& dialog, const sorel::adjust::Correction& c, bool reset,
                          const std::array<std::array<int16_t, 4>, 2>& points);
    int SendAdjustmentBle(qx::ui::DialogContext& dialog, const sorel::adjust::Correction& c, bool reset,
                          const std::array<std::array<int16_t, 4>, 2>& points);
    // After the logger took the correction: history, log and the final text.
    void AfterCorrection(qx::ui::DialogContext& dialog, const sorel::adjust::Correction& c, bool reset,
                         const std::array<std::array<int16_t, 4>, 2>& points, uint32_t now, bool ble);
    void ShowUsbFailure(int result);
    void ShowBleFailure(int result);
    void AppendAdjustmentLog(bool reset, const sorel::adjust::CalibrationRecord* ch1,
                             const sorel::adjust::CalibrationRecord* ch2);

    const int deviceIndex_;
    bool fahrenheit_ = false;
    sorel::adjust::Inputs inputs_{};
    sorel::adjust::Records history_{};
    double totalGain_[2] = {1000, 1000};
    std::array<std::array<int16_t, 4>, 2> points_{};
    sorel::adjust::HistoryList shown_;
    bool sent_ = false;
    bool busy_ = false;
    int initResult_ = 0;
};

// Runs the dialog for the logger at the index of the device list; whether a
// correction reached it.
bool RunCalibrateDialog(int deviceIndex);
