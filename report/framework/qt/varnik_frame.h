#pragma once
// The base of a framework program's main window: the meeting point of other
// threads and the window thread (synchronous calls, queued tasks), the exit
// request, the power events passed to the pages, and the frame-moved notice.
#include "report/framework/core/manager.h"
#include "report/framework/core/task_manager.h"

#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>

#include <memory>

namespace varnik {

namespace cef {
class PowerMonitor;
}

// The framework's private events, numbered after its window messages.
inline constexpr int WM_VARNIK_INVOKE = 0x8BB8;
inline constexpr int WM_VARNIK_RUN_TASK = 0x8BB9;
inline constexpr int WM_VARNIK_BROWSER_CREATED = 0x8BBB;
inline constexpr int WM_VARNIK_EXIT_REQUEST = 0x8BBC;
inline constexpr int WM_VARNIK_FRAME_MOVED = 0x8BBD;

class VarnikEvent : public QEvent {
public:
    VarnikEvent(int message, qint64 wParam) : QEvent(QEvent::Type(QEvent::User + (message - 0x8000))), message(message), wParam(wParam) {}
    static QEvent::Type TypeOf(int message) { return QEvent::Type(QEvent::User + (message - 0x8000)); }
    int message;
    qint64 wParam;
};

class VarnikFrame : public QMainWindow, public cef::WindowThread {
    Q_OBJECT
public:
    explicit VarnikFrame(QWidget* parent = nullptr);
    ~VarnikFrame() override;

    // WindowThread
    void Invoke(const std::function<void()>& f) override;
    void Post(std::function<void()> f) override;
    void PostExitRequest(int attempt) override;
    void PostCloseMainWindow() override;
    void PostAfter(int64_t ms, std::function<void()> f) override;

    // The exit action: an exit request with attempt 0.
    void ExitRequest() { PostExitRequest(0); }
    cef::TaskManager& Tasks() { return *tasks_; }
    // The power events' sources; none once the frame is exiting.
    cef::PowerMonitor* Power() { return power_; }
    bool Exiting() const { return exiting_; }

    // A power event of the system, told to every page.
    virtual void OnPowerBroadcast(unsigned eventCode, const std::optional<cef::PowerSetting>& setting = std::nullopt);

protected:
    virtual void OnExitRequest(int attempt);
    virtual void OnRunTask(uint16_t id);
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    bool exiting_ = false;
    std::shared_ptr<cef::TaskManager> tasks_ = std::make_shared<cef::TaskManager>();
    cef::PowerMonitor* power_ = nullptr;
};

}  // namespace varnik
