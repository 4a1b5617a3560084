/*
 * Finds the windows and devices a command works on. The main view is reached from a stored window
 * pointer, devices come from the shared list under its mutex, and CollectTargetSerials gathers the
 * chosen serials and sums up the outcome in a code. GetSingleTargetSerial and CheckTargetSerial
 * build on it. It may pump messages while a poll runs, so state that a caller read earlier can
 * have changed when it returns.
 */
#include "sorel/core/targets.h"

#include <QObject>
#include <atomic>
#include <mutex>

#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/text_format.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/utility.h"

using namespace qx::ui;

namespace {

std::atomic<QObject*> g_mainWindow{nullptr};

}  // namespace

void SetMainWindow(QObject* mainWindow) { g_mainWindow = mainWindow; }
QObject* GetMainWindow() { return g_mainWindow; }

MainViewServices* GetMainView() {
    // dynamic_cast passes null through and gives null for an object of another class, so no
    // window, a foreign window and a missing view all end as null.
    auto* frame = dynamic_cast<MainFrameServices*>(GetMainWindow());
    if (!frame) return nullptr;
    return dynamic_cast<MainViewServices*>(frame->ActiveView());
}

int FindDeviceIndex(uint32_t serial) {
    std::lock_guard lock(DeviceListMutex());
    int index;
    FindDeviceIndexIn(g_deviceList, serial, &index);
    return index;
}

DeviceEntry* FindDeviceEntry(uint32_t serial) {
    std::lock_guard lock(DeviceListMutex());
    // FindDeviceIndex locks the same mutex again, so it has to be a recursive one. The pointer
    // returned refers into g_deviceList and is lost with any change that moves the elements.
    const int index = FindDeviceIndex(serial);
    return index < 0 ? nullptr : &g_deviceList[size_t(index)];
}

bool IsBluetoothMode() {
    const MainViewServices* view = GetMainView();
    return view && view->IsBluetoothRadioChecked();
}

// With no main view this is true, since IsBluetoothMode is false then.
bool IsUsbMode() { return !IsBluetoothMode(); }

void PostRedrawDevice(int index) {
    MainViewServices* view = GetMainView();
    if (view && index >= 0) view->PostRedrawZelProperty(index);
}

bool IsDebugMode() { return HasDebugMarker(); }

std::vector<uint32_t> GetSelectedSerials() {
    std::lock_guard lock(DeviceListMutex());
    std::vector<uint32_t> serials;
    // A lone device counts as selected whatever its flag says.
    if (g_deviceList.size() == 1) return {g_deviceList[0].serial};
    for (const DeviceEntry& e : g_deviceList)
        if (e.selected) serials.push_back(e.serial);
    return serials;
}

// The selection is synchronized before GetSelectedSerials reads the flags, so that order must
// stay. out is written only once a view with list items was found; the earlier returns leave it as
// it came.
int CollectTargetSerials(std::vector<uint32_t>& out) {
    if (IsDownloadInProgress()) return kTargetDownloading;
    if (g_pollRunning) WaitPumpingMessages(50);
    MainViewServices* view = GetMainView();
    if (view) {
        int first = 0;
        view->SyncDeviceSelection(first, false);
    }
    if (!view || view->LoggerListItemCount() == 0) return kTargetNoLogger;
    out = GetSelectedSerials();
    if (out.empty()) return kTargetNone;
    return out.size() == 1 ? kTargetOne : kTargetSeveral;
}

void ShowTargetSelectionError(int code) {
    if (code == kTargetNone || code == kTargetSeveral) messageBoxText(2155, MB_OK);
    else if (code == kTargetNoLogger) messageBoxText(2216, MB_OK);
}

uint32_t GetSingleTargetSerial(bool showError) {
    std::vector<uint32_t> serials;
    const int code = CollectTargetSerials(serials);
    if (code == kTargetOne) return serials[0];
    if (showError) ShowTargetSelectionError(code);
    return 0;
}

bool CheckTargetSerial(uint32_t serial, bool showError) {
    std::vector<uint32_t> serials;
    // The code can be ignored: after an early return serials is still empty, and the search below
    // finds nothing.
    CollectTargetSerials(serials);
    for (uint32_t s : serials)
        if (s == serial) return true;
    if (showError) messageBox(sorel::FormatText(LoadResString(2213), serial), MB_ICONINFORMATION, 2213);
    return false;
}

std::vector<uint32_t> GetUsbConnectedSerials() {
    std::vector<uint32_t> serials;
    const int n = UsbRetry_IsConnect();
    for (int i = 0; i < n; ++i) {
        uint32_t serial = 0;
        uint16_t deviceCode = 0;
        char name[65] = {}, group[65] = {};
        // A device whose data cannot be read is left out, so positions in the result need not
        // match the USB indexes.
        if (UsbRetry_GetConctMachInfo(i, &serial, &deviceCode, name, group) == 0) serials.push_back(serial);
    }
    return serials;
}

QString ChooseCertificateFile(QObject*) {
    FileDialogRequest request;
    request.save = false;
    request.mustExist = true;
    request.title = LoadResString(2208);
    request.filter = LoadResString(2355) + LoadResString(2333);
    const std::optional<QString> chosen = host().fileDialog(request);
    return chosen.value_or(QString());
}

std::vector<char> MakeFileDialogFilter(const std::string& filter) {
    // The two extra zeros end the last entry and the whole list: "A|*.a" becomes A, 0, *.a, 0, 0.
    std::vector<char> buffer(filter.size() + 2, '\0');
    for (size_t i = 0; i < filter.size(); ++i) buffer[i] = filter[i] == '|' ? '\0' : filter[i];
    return buffer;
}

void WaitPumped(unsigned ms) { WaitPumpingMessages(ms); }

std::string FormatDateText(int64_t time) { return FormatDateTime(time, -1, true); }

std::string FormatTime(int64_t time, bool withSeconds) {
    const qx::time::LocalTime t = qx::time::toLocal(time);
    std::string text = StringFormat("%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    if (withSeconds) text += StringFormat(":%02d", t.second);
    return text;
}
