#pragma once
// The settings window beside the main view: a child tool window (the mini
// frame) that holds the property sheet with its pages; closing it hides it.
#include <QPointer>
#include <QTabWidget>
#include <QWidget>

#include <memory>

#include "platform/ui/form.h"
#include "platform/ui/messages.h"
#include "sorel/core/controls/page_busy.h"
#include "sorel/recording/download_page.h"
#include "sorel/recording/ui/record_pages.h"
#include "sorel/shell/view_host.h"

class QCursor;

namespace sorel::network {
class NetworkPageWidget;
class UploadPageWidget;
}  // namespace sorel::network

namespace sorel::recording {

// The download page's window: its form (dialog 94) and what the procedure
// needs beyond the form.
class DownloadPageWidget : public QWidget, public DownloadPageWindows {
public:
    explicit DownloadPageWidget(QWidget* parent);
    ~DownloadPageWidget() override;
    CSettingsPage2& procedure() { return page_; }
    qx::ui::Form& form() { return *form_; }

    void SetProgressRange(int id, int low, int high) override;
    void SetProgressPos(int id, int pos) override;
    void StepProgress(int id) override;
    void SetWaitCursor(bool wait) override;
    void EnableSettingsFrame(bool on) override;
    void GuardMainViewControls(bool disable) override;
    bool CursorOverDropTarget() const override;
    void ShowDropCursor() override;
    void ShowFileNameContextMenu(QPoint globalPos) override;
    bool PointInDropTarget(QPoint globalPos) const override;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    CSettingsPage2 page_;
    std::unique_ptr<qx::ui::Form> form_;
    qx::ui::MessageMap messages_;
    PageBusyState busy_;
};

class CSettingsSheet : public QTabWidget {
public:
    explicit CSettingsSheet(QWidget* parent);
    ~CSettingsSheet() override;
    DownloadPageWidget* downloadPage() const { return download_; }
    RecordStartPageWidget* recordStartPage() const { return recordStart_; }
    WarningPageWidget* warningPage() const { return warning_; }
    // The network and upload pages; null in a build without them.
    sorel::network::NetworkPageWidget* networkPage() const { return network_; }
    sorel::network::UploadPageWidget* uploadPage() const { return upload_; }
    // The pages built so far, by index; null for one not built.
    QWidget* page(int index) const;
    void SetDevice(uint32_t serial);

private:
    // Pages 3 and 4: the network and upload pages.
    void AddNetworkPages();
    DownloadPageWidget* download_ = nullptr;
    RecordStartPageWidget* recordStart_ = nullptr;
    WarningPageWidget* warning_ = nullptr;
    sorel::network::NetworkPageWidget* network_ = nullptr;
    sorel::network::UploadPageWidget* upload_ = nullptr;
    int lastIndex_ = 0;
};

class CStPropertyFrame : public QWidget, public SettingsWindow {
public:
    explicit CStPropertyFrame(const QString& caption);
    ~CStPropertyFrame() override;
    CSettingsSheet* sheet() const { return sheet_; }

    bool IsVisible() const override { return isVisible(); }
    void Show() override { show(); }
    QSize ClientSize() const override { return size(); }
    int GetActiveIndex() const override { return sheet_ ? sheet_->currentIndex() : -1; }
    void SetActivePage(int index) override;
    void Enable(bool on) override { setEnabled(on); }
    void SetDevice(uint32_t serial) override;
    QObject* WindowObject() override { return this; }
    // The page's window, off while a device command of the view runs.
    void EnablePageControls(int index, bool on) override;
    int PageCount() const override { return sheet_ ? sheet_->count() : 0; }
    void RunDownloadPage(bool usb) override;
    void RunRecordStartCommand(int command) override;
    QString DownloadPageText(int control) const override;
    void LockPage(int index, bool lock) override;

    bool RecordStartPageExists() const override;
    void ShowSensorTypeGroup(bool show) override;
    void ShowRecordStartControl(int control, bool show) override;
    bool RecordStartVfcFlag() const override;
    void UpdateIntervalCombo() override;
    void ShowChangedRecord(const DeviceEntry& e) override;
    bool WarningPageExists() const override;
    void SetWarnDeviceIndex(int index) override;
    void ResetLimitFields(bool disableEdits) override;
    void SetChannelUnits(int unit, int kind, bool pageExists, int flags) override;
    void SetBatteryAlarmSupported(bool supported) override;
    void ShowBatteryAlarm(bool supported) override;
    void UpdateJudgementTimeControls(int index) override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    CSettingsSheet* sheet_ = nullptr;
};

// Installs the settings window as the main view's, the report lists of the
// dialogs' forms and the widgets of the small device-setting dialogs.
void InstallSettingsWindow();
void InstallReportListAccess();

}  // namespace sorel::recording
