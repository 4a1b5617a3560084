#pragma once
// Dialog 239: the logger scans for Wi-Fi access points and the user picks a
// network name from what it found. The scan runs over USB or Bluetooth LE by
// the main view's connection mode, always on the logger selected there.
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/timers.h"

// One network of a scan: its name and security kind (3 enterprise, else 0).
struct ScannedAccessPoint {
    QString ssid;
    int security = 0;
};

// What a scan result holds: the rows of the list in the order found, and the
// networks whose line also described their security.
struct AccessPointList {
    QStringList rows;
    std::vector<ScannedAccessPoint> networks;
};
// Parses the logger's text (ANSI code page; lines split at CR or LF, fields at
// commas). Only the `size` bytes given are read, up to the first zero byte:
// a full buffer without a terminator is parsed within its length.
AccessPointList ParseAccessPointText(const char* text, size_t size);

class CSearchAP : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 239;
    static constexpr int kSearch = 1346;
    static constexpr int kHelp = 1054;
    static constexpr int kList = 1455;
    static constexpr int kProgress = 1473;
    static constexpr int kStartTimer = 1233;     // 100 ms, starts one scan
    static constexpr int kProgressTimer = 1238;  // 1000 ms, moves the bar
    static constexpr uint32_t kHelpTopic = 4608020;
    static constexpr int kResultBufferSize = 2048;
    static constexpr int kScanWaitSeconds = 6;

    // The device index plays no part: the scan works on the main view's selection.
    explicit CSearchAP(int deviceIndex);
    ~CSearchAP() override;

    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    QString GetSsid() const { return ssid_; }
    // 1, 2 or 3 as stored; 0 for any other value.
    int GetSecurityType() const;

    // The list as the user sees it; -1 when no row is selected.
    const QStringList& Rows() const { return rows_; }
    int SelectedRow(const qx::ui::DialogContext& dialog) const;
    void SelectRow(qx::ui::DialogContext& dialog, int row);
    int Progress() const { return progress_; }
    qx::ui::WindowTimers& Timers() { return *timers_; }

    void Scan(qx::ui::DialogContext& dialog);

private:
    void OnTimer(int id);
    void ScanUsb(qx::ui::DialogContext& dialog);
    void ScanBle(qx::ui::DialogContext& dialog);
    // Waits, pumping, until the wall clock shows kScanWaitSeconds more.
    void WaitForScan();
    void Fill(qx::ui::DialogContext& dialog, const std::vector<char>& buffer);
    void SetProgress(qx::ui::DialogContext& dialog, int value);
    void ClearRows(qx::ui::DialogContext& dialog);
    uint32_t TargetSerial();

    QString ssid_;
    std::vector<ScannedAccessPoint> networks_;
    int security_ = 0;
    int counter_ = 0;
    QStringList rows_;
    int selected_ = -1;
    int progress_ = 0;
    qx::ui::DialogContext* dialog_ = nullptr;
    std::unique_ptr<QObject> timerOwner_;
    std::unique_ptr<qx::ui::WindowTimers> timers_;
};

// For the Wi-Fi panel: runs the dialog; on IDOK the chosen name and kind.
int RunSearchApDialog(int deviceIndex, QString& ssid, int& securityType);
