#pragma once
// What the record-start and warning pages ask of the main view's logger list
// and of the device list behind it. Internal to the recording pages.
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/ui/host.h"
#include "sorel/core/app_state.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/format.h"
#include "sorel/core/targets.h"

namespace sorel::recording::pagelist {

// The newer generation (Omvik and Liskar loggers).
inline bool IsNewer(uint32_t serial) { return IsOmvikModel(serial) || IsLiskarDevice(serial); }
// The model codes that offer the VFC mode.
inline bool IsVfcCode(int m) { return m == 29 || m == 31 || m == 85 || m == 87; }

inline int ListCount() {
    MainViewServices* v = GetMainView();
    return v ? v->LoggerListItemCount() : 0;
}

// The list's selection copied into the device list; first is the first selected index.
inline uint16_t Sync(int& first) {
    MainViewServices* v = GetMainView();
    first = 0;
    return v ? v->SyncDeviceSelection(first, true) : 0;
}

inline std::optional<DeviceEntry> EntryAt(int index) {
    std::lock_guard lock(DeviceListMutex());
    if (index < 0 || size_t(index) >= g_deviceList.size()) return std::nullopt;
    return g_deviceList[size_t(index)];
}

// A page command's selection: -1, with text 2216 shown, when the main view
// lists no logger; else the number of selected loggers, the first in `first`.
inline int SelectedCount(int& first) {
    if (ListCount() == 0) {
        qx::ui::messageBoxText(2216);
        first = 0;
        return -1;
    }
    return Sync(first);
}

// f(entry) under the device list's lock, when the index is in the list.
template <class F>
void WithEntry(int index, F&& f) {
    std::lock_guard lock(DeviceListMutex());
    if (index >= 0 && size_t(index) < g_deviceList.size()) f(g_deviceList[size_t(index)]);
}

}  // namespace sorel::recording::pagelist
