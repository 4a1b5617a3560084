#pragma once
// Dialog 236, the current-value monitor of one USB logger: a modeless window
// that reads the logger's current values every `pollInterval` seconds under
// the communication lock (skipping a turn while the lock is taken), shows them
// with the time, High and Low, and graphs the last readings. Dialog 198 sets
// its interval, point count and colours. Settings live per serial in the
// profile (ProfileCurrentMonitor).
#include <QDialog>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/dialog.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/profile.h"
#include "sorel/diagnostics/monitor/monitor_logic.h"

class QTimer;
class CGraArea;
namespace qx::ui {
class Form;
}

class CCurMonParam : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 198;
    static constexpr int kInterval = 1159;
    static constexpr int kPoints = 1160;
    static constexpr int kSwatches[5] = {1161, 1162, 1163, 1164, 1165};
    static constexpr int kChoose[5] = {1166, 1167, 1169, 1171, 1173};
    static constexpr int kDefaults = 3;
    static constexpr int kHelp = 1054;
    static constexpr uint32_t kHelpTopic = 1372180;

    CCurMonParam();
    QString intervalText, pointsText;
    // Text, text background, graph background, channel-1 line, channel-2 line.
    uint32_t colours[5] = {0, 0, 0, 0, 0};
    // The colour chooser: the chosen colour, or nothing when cancelled. The
    // system's colour dialog unless set.
    std::function<std::optional<uint32_t>(uint32_t current)> chooseColour;

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

private:
    void PaintSwatches(qx::ui::DialogContext& dialog);
};

class CCurrentMonitor : public QDialog, public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 236;
    static constexpr int kStatus = 1062, kValues = 1081, kTime = 1057, kHigh = 1157, kLow = 1158;
    static constexpr int kSettings = 1079, kClose = 2, kReset = 1086, kHelp = 1054, kGraph = 1069, kClear = 1074;
    static constexpr int kGraphPlace = 1155, kGraphFrame = 1156, kLegend1 = 1263, kLegend2 = 1264;
    static constexpr uint32_t kHelpTopic = 1372180;

    // Copies the entry (none: the window says so and closes); the window
    // deletes itself once it is closed.
    CCurrentMonitor(const DeviceEntry* entry, QWidget* parent = nullptr);
    ~CCurrentMonitor() override;

    // One tick of the 1000 ms timer.
    void PollCurrentValue();
    void OnBnClickedSettings();
    void OnBnClickedGraph();
    void OnBnClickedResetHighLow();
    void OnBnClickedClear();

    // For the tests and the owner.
    qx::ui::Form& form() { return *form_; }
    CGraArea& graph() { return *graph_; }
    const CurrentMonitorProfile& settings() const { return settings_; }
    const std::deque<uint16_t>& history(int ch) const { return history_[ch]; }
    double graphMax() const { return graphMax_; }
    double graphMin() const { return graphMin_; }
    int polls() const { return polls_; }
    bool timerRunning() const;
    bool graphShown() const { return settings_.graphOn != 0; }
    bool polling() const { return poller_ && poller_->Polling(); }

protected:
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onCancel(qx::ui::DialogContext&) override;
    bool onOk(qx::ui::DialogContext&) override { return false; }
    bool onHelp(qx::ui::DialogContext& dialog) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void reject() override {}

private:
    void UpdateHighLow(const uint16_t raw[2]);
    void UpdateGraph(const uint16_t raw[2]);
    void SetGraphData(int count, int interval, int64_t lastTime, double max, double min);
    void ApplyGraphPane();
    void ApplyColours();
    void SetupGraph();

    std::optional<DeviceEntry> device_;
    qx::ui::Form* form_ = nullptr;
    CGraArea* graph_ = nullptr;
    QTimer* timer_ = nullptr;
    CurrentMonitorProfile settings_;
    sorel::monitor::ChannelTypes types_;
    bool fahrenheit_ = false;
    std::unique_ptr<sorel::monitor::MonitorPoller> poller_;
    int64_t lastPollWall_ = 0;
    sorel::monitor::HighLow highLow_;
    std::deque<uint16_t> history_[2];
    double graphMax_ = 160.0, graphMin_ = -60.0;
    int fullWidth_ = 0, collapsedWidth_ = 0;
    int polls_ = 0;
};
