/*
 * Gives the time dialogs their common ground: time and text conversion, messages, the wait cursor
 * and access to the device list. The list is reached by index under DeviceListMutex and the index
 * is checked on each access, so a dialog keeps an index rather than a reference.
 */
#include "sorel/recording/time/src/time_common.h"

#include <QCursor>
#include <QGuiApplication>

#include <mutex>

#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "platform/ui/rich_controls.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"
#include "sorel/core/utility.h"
#include "sorel/recording/time/time_dialogs.h"

namespace sorel::recording {

namespace {
std::mutex g_cursorMutex;
std::function<void(bool)> g_cursor;
// Keeps Qt's stack of override cursors at one entry at most: repeated calls with the same state do
// nothing, so one restore is enough.
bool g_waiting = false;  // the hourglass of the GUI program is on

// In a GUI program without a hook of its own: the application's hourglass,
// put on once and taken off once.
void GuiWaitCursor(bool wait) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || wait == g_waiting) return;
    g_waiting = wait;
    if (wait) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else QGuiApplication::restoreOverrideCursor();
}
}  // namespace

void SetTimeDialogCursor(std::function<void(bool wait)> setWait) {
    std::lock_guard lock(g_cursorMutex);
    g_cursor = std::move(setWait);
}

// Returns 0 for an index off the list. The serial is copied under the mutex, so the caller needs
// no lock to use it.
uint32_t SerialAtIndex(int index) {
    std::lock_guard lock(DeviceListMutex());
    if (index < 0 || size_t(index) >= g_deviceList.size()) return 0;
    return g_deviceList[size_t(index)].serial;
}

void DeviceFailures::ShowIfAny() const {
    if (!Empty()) ShowDeviceErrorReport(serials, results);
}

namespace timedetail {

int64_t LocalSeconds(const QDateTime& local) {
    const QDate d = local.date();
    const QTime t = local.time();
    return qx::time::fromLocal(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

// The inverse of LocalSeconds; both work in whole seconds.
QDateTime LocalDateTime(int64_t seconds) {
    const qx::time::LocalTime l = qx::time::toLocal(seconds);
    return QDateTime(QDate(l.year, l.month, l.day), QTime(l.hour, l.minute, l.second));
}

QString FromAnsi(const char* text) {
    const std::u16string w = qx::text::ansiToUtf16(text ? text : "");
    return QString::fromUtf16(w.data(), qsizetype(w.size()));
}

std::string ToAnsi(const QString& text) {
    const std::u16string w(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    return qx::text::utf16ToAnsi(w);
}

// The resource text is itself the format, so it must hold exactly one conversion that fits an
// unsigned int.
QString FormatText(int textId, uint32_t value) {
    return QString::asprintf(LoadResString(textId).toUtf8().constData(), value);
}

void InfoText(int textId) { qx::ui::messageBoxText(textId, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION); }

void InfoMessage(int textId, const QString& text) {
    qx::ui::messageBox(text, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION, textId);
}

void WaitCursor(bool wait) {
    std::function<void(bool)> f;
    {
        std::lock_guard lock(g_cursorMutex);
        // Copied so that the hook runs without the mutex; a hook that called SetTimeDialogCursor
        // would otherwise deadlock.
        f = g_cursor;
    }
    if (f) f(wait);
    else GuiWaitCursor(wait);
}

// The record is state, hour, minute. With keepTime only the state changes. Any timer other than 1
// means the second record.
void SetMaxMinRecord(int index, int timer, int state, int hour, int minute, bool keepTime) {
    std::lock_guard lock(DeviceListMutex());
    if (index < 0 || size_t(index) >= g_deviceList.size()) return;
    int32_t* r = timer == 1 ? g_deviceList[size_t(index)].maxMinTimer1 : g_deviceList[size_t(index)].maxMinTimer2;
    r[0] = state;
    if (!keepTime) {
        r[1] = hour;
        r[2] = minute;
    }
}

qx::ui::RichControls* Rich(qx::ui::DialogContext& d) { return qx::ui::richControls(d); }

bool BeginLockedSend(qx::ui::DialogContext& d) {
    SetPcTime::EnableButtons(d, false);
    if (AcquireCommLock(1000)) return true;
    ShowCommBusyMessage();
    SetPcTime::EnableButtons(d, true);
    return false;
}

}  // namespace timedetail
}  // namespace sorel::recording
